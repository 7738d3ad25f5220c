// Whether a source without a declared format is a CGMES profile set, decided cheaply by names and
// by a few markers at the start of XML documents. Nothing here fails.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/source/source.h"

namespace kelvane::tx {

inline constexpr std::size_t CGMES_SNIFF_BYTES = 16'384;

// Within the first 16,384 bytes: "rdf:RDF", "CIM-schema-cim16" or "CIM100#", and "FullModel".
bool has_cgmes_markers(std::string_view bytes) noexcept;

// A directory with a member named as a ZIP archive, or an XML member (byte-order mark removed)
// with the markers, members taken in listing order; a file or in-memory source named as a ZIP
// archive, or named as XML with the markers. A refused listing or buffer answers false; a refused
// member is passed over.
bool is_cgmes_source(const core::Source& source);

}  // namespace kelvane::tx
