// Lookups that neighbouring formats' readers and writers share: the coordinate source a variant
// names, the XIIDM writer's boundary-line index, and the searches of the CGMES writer over
// detailed connectivity and the generator list. None keeps state between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/validation/envelope_checks.h"
#include "tx/format/egret/coordinate_source.h"
#include "tx/network/detailed_connectivity.h"
#include "tx/network/records.h"

namespace kelvane::tx {

struct XiidmBoundaryLineEntry;

// Boundary-line entries by identifier. The keys and values borrow from the entries, which must
// outlive the index.
using XiidmBoundaryLineIndex =
    std::unordered_map<std::string_view, const XiidmBoundaryLineEntry*, core::SeededHash, std::equal_to<>>;

// Each entry under its identifier; of two entries with one identifier the later is kept.
XiidmBoundaryLineIndex build_xiidm_boundary_line_index(std::span<const XiidmBoundaryLineEntry> entries);

// Whether a metadata entry is the end `end` of a CGMES transformer named in `transformers`: its
// "cgmes_class" is "PowerTransformerEnd", its "PowerTransformerEnd.PowerTransformer" one of the
// names (byte for byte; an empty set matches nothing) and its "TransformerEnd.endNumber" a finite
// decimal number without fraction equal to `end` (1, 1.0 and 1e0 all denote end 1).
bool is_cgmes_transformer_end(const ComponentMetadata& entry, std::span<const std::string_view> transformers,
                              std::uint64_t end);

// The next entry from `position` on that is such an end, or null. On a match `position` stands
// just after the entry, otherwise at the end of the list. The second form walks a list of entries
// already narrowed down (by owner, say) with the same test.
const ComponentMetadata* find_cgmes_transformer_end(std::span<const ComponentMetadata> entries, std::size_t& position,
                                                    std::span<const std::string_view> transformers, std::uint64_t end);
const ComponentMetadata* find_cgmes_transformer_end(std::span<const ComponentMetadata* const> entries,
                                                    std::size_t& position,
                                                    std::span<const std::string_view> transformers, std::uint64_t end);

// Whether a converter from `position` on has the identity; `position` advances as above.
bool has_voltage_source_converter(std::span<const VoltageSourceConverter> converters, std::size_t& position,
                                  const ComponentId& component);

// Whether a generator from `position` on has the uid; `position` advances as above.
bool has_generator_with_uid(std::span<const Generator> generators, std::size_t& position, std::string_view uid);

}  // namespace kelvane::tx
