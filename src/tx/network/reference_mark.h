// The reference bus a reader chose itself, for an island its source gives none (an IIDM document
// without a slack terminal, a PSS/E file without a swing bus, a UCTE file without a slack node):
// the calculation view needs one, while a write to a format that can leave the choice to its
// reader (IIDM's slack terminal is optional) states none the source did not. The extra keeps the
// name the IIDM reader first gave it, which stored modules hold.
#pragma once

#include <string_view>

#include "core/json/value.h"
#include "tx/network/records.h"

namespace kelvane::tx {

// The bus extra that marks the reader's own reference, with its one value.
inline constexpr std::string_view k_xiidm_reference_extra = "xiidm_reference";
inline constexpr std::string_view k_xiidm_reference_defaulted = "defaulted";

// Marks `bus` as the reference a reader chose; a bus that carries other extras keeps them.
void mark_defaulted_reference(Bus& bus);

// Whether `bus` carries the reader's mark.
bool is_defaulted_reference(const Bus& bus) noexcept;

}  // namespace kelvane::tx
