// The reference bus the IIDM reader chose itself, for a document that names no slack terminal:
// the calculation view needs one, while a write of the network states none the document did not.
#pragma once

#include <string_view>

#include "core/json/value.h"
#include "tx/network/records.h"

namespace kelvane::tx {

// The bus extra that marks the reader's own reference, with its one value.
inline constexpr std::string_view k_xiidm_reference_extra = "xiidm_reference";
inline constexpr std::string_view k_xiidm_reference_defaulted = "defaulted";

// Marks `bus` as the reference the reader chose; a bus that carries other extras keeps them.
void mark_defaulted_reference(Bus& bus);

// Whether `bus` carries the reader's mark.
bool is_defaulted_reference(const Bus& bus) noexcept;

}  // namespace kelvane::tx
