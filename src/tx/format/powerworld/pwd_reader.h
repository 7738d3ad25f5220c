// The PowerWorld display reader (`.pwd`): the canvas size, save stamp and substation positions of
// a display file. The drawing's object stream is not parsed: a short fixed header is validated,
// then the substation identity table and the drawing records that repeat the save stamp are found
// by search, and a group of drawing records is taken only when it links record by record to the
// identity rows. Wherever the bytes allow two readings, the reader refuses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tx/collect/case_error.h"

namespace kelvane::tx {

inline constexpr std::string_view k_powerworld_pwd_label = "PowerWorld .pwd";

struct PwdSubstation {
  std::uint32_t number = 0;
  std::string name;
  double x = 0;
  double y = 0;
};

struct PwdDisplay {
  std::vector<PwdSubstation> substations;  // identity-table order
  std::uint32_t stamp = 0;
  std::uint16_t canvas_width = 0;
  std::uint16_t canvas_height = 0;
  // Whether a substation identity table was found (a display without one has no substations).
  bool identity_table_found = false;
};

// Reads the display from its bytes; refusals are `FormatRead` "PowerWorld .pwd" errors (header
// word, zero canvas or stamp, spent probe or retention budget, competing identity tables, no or
// several linking drawing record groups).
CaseResult<PwdDisplay> read_powerworld_pwd(std::string_view bytes);

}  // namespace kelvane::tx
