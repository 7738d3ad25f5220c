// The element tables of a PowerModels JSON document, read straight from the text into keyed rows.
//
// A table is an object whose members map a key to one row object. Every member of a row is
// optional and is converted by its value class; a value the class does not take reads as absent
// (never an error) and is marked refused, so that the document reader can report it. Members a row
// does not name are kept, in ascending name order with the later of repeated names (counted per
// table), in its `extras`; generator and DC line rows also take their cost group out of them. A
// table given as anything but an object reads as empty, its kind and element count kept for the
// report.
//
// Failures are the JSON reader's, with their position: malformed JSON anywhere in the table, a row
// that is not an object ("invalid type: ..., expected struct BusRow" and so on), a named member
// given twice ("duplicate field `vm`", also when the first value was null), nesting beyond the
// reader's limit inside a kept value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/reader.h"
#include "core/records/shared_records.h"
#include "tx/format/mod/json_case_members.h"

namespace kelvane::tx {

enum class PowerModelsValueClass : std::uint8_t {
  number,            // any JSON number, as a float
  unsigned_integer,  // an integer literal of 0 .. 2^64 - 1 (no fraction or exponent)
  signed_integer,    // an integer literal of -2^63 .. 2^63 - 1
  status_flag,       // true, false; a number true unless 0; a string, array or object true
  boolean,           // true and false only
  text,              // a string
  ignored,           // any value, read past and kept nowhere
};

struct PowerModelsMember {
  std::string_view name;
  PowerModelsValueClass value_class;
};

// The members one table's rows name, in row order (the slot of a member is its position).
struct PowerModelsRowShape {
  std::string_view table;     // the document member, "bus"
  std::string_view row_type;  // the expectation of a row that is not an object, "BusRow"
  std::span<const PowerModelsMember> members;
  bool cost_group = false;    // generator and DC line rows: the cost members are taken from the rest
};

inline constexpr std::size_t k_powermodels_max_members = 32;

// Slots of the members, per table.
namespace pm_bus {
enum : std::size_t { bus_i, index, bus_type, vm, va, base_kv, vmax, vmin, area, zone, name, source_id };
}
namespace pm_load {
enum : std::size_t { load_bus, index, pd, qd, source_id, status };
}
namespace pm_shunt {
enum : std::size_t { shunt_bus, index, gs, bs, source_id, status };
}
namespace pm_storage {
enum : std::size_t {
  storage_bus, index, ps, qs, energy, energy_rating, charge_rating, discharge_rating, charge_efficiency,
  discharge_efficiency, thermal_rating, current_rating, qmin, qmax, r, x, p_loss, q_loss, source_id, status
};
}
namespace pm_branch {
enum : std::size_t {
  f_bus, t_bus, index, br_r, br_x, b_fr, b_to, g_fr, g_to, rate_a, rate_b, rate_c, c_rating_a, c_rating_b,
  c_rating_c, tap, shift, angmin, angmax, pf, qf, pt, qt, br_status, transformer, source_id
};
}
namespace pm_switch {
enum : std::size_t { f_bus, t_bus, index, thermal_rating, current_rating, pf, qf, pt, qt, state, status, source_id };
}
namespace pm_gen {
enum : std::size_t { gen_bus, index, pg, qg, pmax, pmin, qmax, qmin, vg, mbase, gen_status };
}
namespace pm_dcline {
enum : std::size_t {
  f_bus, t_bus, index, br_status, source_id, pf, pt, qf, qt, vf, vt, pmin, pmax, pminf, pmaxf, pmint, pmaxt,
  qminf, qmaxf, qmint, qmaxt, loss0, loss1, mp_pmin, mp_pmax
};
}

extern const PowerModelsRowShape k_powermodels_bus_shape;
extern const PowerModelsRowShape k_powermodels_load_shape;
extern const PowerModelsRowShape k_powermodels_shunt_shape;
extern const PowerModelsRowShape k_powermodels_storage_shape;
extern const PowerModelsRowShape k_powermodels_branch_shape;
extern const PowerModelsRowShape k_powermodels_switch_shape;
extern const PowerModelsRowShape k_powermodels_gen_shape;
extern const PowerModelsRowShape k_powermodels_dcline_shape;

// One row: each member's value in its slot (float bits, an integer or a flag), which members hold
// one and which were given a value their class does not take.
struct PowerModelsRow {
  std::string key;
  std::array<std::uint64_t, k_powermodels_max_members> values{};
  std::uint64_t present = 0;
  std::uint64_t refused = 0;
  std::optional<std::string> name;  // the one text member (bus rows)
  PowerModelsCostMembers cost;      // generator and DC line rows
  core::Extras extras;

  std::optional<double> number(std::size_t slot) const noexcept;
  std::optional<std::uint64_t> unsigned_integer(std::size_t slot) const noexcept;
  std::optional<std::int64_t> signed_integer(std::size_t slot) const noexcept;
  std::optional<bool> flag(std::size_t slot) const noexcept;
};

// Refusal slots of the cost members, after every table's own members.
inline constexpr std::size_t k_powermodels_ncost_slot = k_powermodels_max_members;
inline constexpr std::size_t k_powermodels_startup_slot = k_powermodels_max_members + 1;
inline constexpr std::size_t k_powermodels_shutdown_slot = k_powermodels_max_members + 2;

struct PowerModelsTable {
  std::vector<PowerModelsRow> rows;
  // The kind of a table value that is not an object (null included), and the elements of an array.
  std::optional<core::json::ValueKind> other_kind;
  std::uint64_t other_elements = 0;
  // Unnamed members a row gives more than once: per name, the earlier values dropped over all rows.
  std::map<std::string, std::uint64_t, std::less<>> repeated_members;
};

// The kind of the value at the reader, which stands at it afterwards. The bare words `Infinity`,
// `-Infinity` and `NaN` that Python and Julia JSON writers give non-finite floats are taken as
// numbers here (and consumed, their value in `non_finite`), wherever a member's value begins; kept
// among a row's extras, such a value is held as the stored text "Infinity", "-Infinity" or "NaN".
struct PowerModelsValuePeek {
  core::json::ValueKind kind = core::json::ValueKind::null;
  std::optional<double> non_finite;
};
core::json::Result<PowerModelsValuePeek> peek_powermodels_value(core::json::Reader& reader);
// Reads past one member value, taking the bare non-finite words as above.
core::json::Status skip_powermodels_value(core::json::Reader& reader);

// Reads one table at the reader (positioned at its value) and leaves the reader after it.
core::json::Result<PowerModelsTable> read_powermodels_table(core::json::Reader& reader,
                                                            const PowerModelsRowShape& shape);

core::json::Result<PowerModelsTable> read_powermodels_bus_table(core::json::Reader& reader);
core::json::Result<PowerModelsTable> read_powermodels_load_table(core::json::Reader& reader);
core::json::Result<PowerModelsTable> read_powermodels_shunt_table(core::json::Reader& reader);
core::json::Result<PowerModelsTable> read_powermodels_storage_table(core::json::Reader& reader);
core::json::Result<PowerModelsTable> read_powermodels_branch_table(core::json::Reader& reader);
core::json::Result<PowerModelsTable> read_powermodels_switch_table(core::json::Reader& reader);
core::json::Result<PowerModelsTable> read_powermodels_gen_table(core::json::Reader& reader);
core::json::Result<PowerModelsTable> read_powermodels_dcline_table(core::json::Reader& reader);

}  // namespace kelvane::tx
