// The PowerModels table and row readers.
#include "tx/format/powermodels/rows.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <utility>

#include "core/json/record.h"
#include "core/json/writer.h"

namespace kelvane::tx {
namespace {

using core::json::Expected;
using core::json::NumberKind;
using core::json::Reader;
using core::json::Status;
using core::json::ValueKind;
using C = PowerModelsValueClass;

// Turns one table of the document into rows, pulling values straight from the reader. The lists
// below give a table's known member names with the class of value each takes, and a name's place
// in its list is its slot in `values`, `present` and `refused`, so reordering a list moves its
// values. For each row the reader looks a name up in the list, then among the cost members where
// the shape has them, and keeps what is left for `extras`. Values go through
// `peek_powermodels_value`, which also recognises non-finite words. The accessors decode a slot
// again, giving nothing when its `present` bit is clear.
constexpr PowerModelsMember k_powermodels_bus_members[] = {
    {"bus_i", C::unsigned_integer}, {"index", C::signed_integer}, {"bus_type", C::signed_integer},
    {"vm", C::number},              {"va", C::number},            {"base_kv", C::number},
    {"vmax", C::number},            {"vmin", C::number},          {"area", C::unsigned_integer},
    {"zone", C::unsigned_integer},  {"name", C::text},            {"source_id", C::ignored},
};
constexpr PowerModelsMember k_powermodels_load_members[] = {
    {"load_bus", C::unsigned_integer}, {"index", C::signed_integer}, {"pd", C::number},
    {"qd", C::number},                 {"source_id", C::ignored},     {"status", C::status_flag},
};
constexpr PowerModelsMember k_powermodels_shunt_members[] = {
    {"shunt_bus", C::unsigned_integer}, {"index", C::signed_integer}, {"gs", C::number},
    {"bs", C::number},                  {"source_id", C::ignored},     {"status", C::status_flag},
};
constexpr PowerModelsMember k_storage_members[] = {
    {"storage_bus", C::unsigned_integer},
    {"index", C::signed_integer},
    {"ps", C::number},
    {"qs", C::number},
    {"energy", C::number},
    {"energy_rating", C::number},
    {"charge_rating", C::number},
    {"discharge_rating", C::number},
    {"charge_efficiency", C::number},
    {"discharge_efficiency", C::number},
    {"thermal_rating", C::number},
    {"current_rating", C::number},
    {"qmin", C::number},
    {"qmax", C::number},
    {"r", C::number},
    {"x", C::number},
    {"p_loss", C::number},
    {"q_loss", C::number},
    {"source_id", C::ignored},
    {"status", C::status_flag},
};
// `transformer` is of the strict boolean class, so a number there is refused, while `br_status`
// takes either form: `"transformer": 1` sets a refusal bit, `"br_status": true` stores 1.
constexpr PowerModelsMember k_powermodels_branch_members[] = {
    {"f_bus", C::unsigned_integer}, {"t_bus", C::unsigned_integer}, {"index", C::signed_integer},
    {"br_r", C::number},            {"br_x", C::number},             {"b_fr", C::number},
    {"b_to", C::number},            {"g_fr", C::number},             {"g_to", C::number},
    {"rate_a", C::number},          {"rate_b", C::number},           {"rate_c", C::number},
    {"c_rating_a", C::number},      {"c_rating_b", C::number},       {"c_rating_c", C::number},
    {"tap", C::number},             {"shift", C::number},            {"angmin", C::number},
    {"angmax", C::number},          {"pf", C::number},               {"qf", C::number},
    {"pt", C::number},              {"qt", C::number},               {"br_status", C::status_flag},
    {"transformer", C::boolean},    {"source_id", C::ignored},
};
constexpr PowerModelsMember k_switch_members[] = {
    {"f_bus", C::unsigned_integer}, {"t_bus", C::unsigned_integer}, {"index", C::signed_integer},
    {"thermal_rating", C::number},  {"current_rating", C::number},  {"pf", C::number},
    {"qf", C::number},              {"pt", C::number},              {"qt", C::number},
    {"state", C::status_flag},      {"status", C::status_flag},     {"source_id", C::ignored},
};
// `source_id` is not listed here, so a generator's goes to `extras` instead of being skipped. The
// cost members are missing too, because they are matched separately through the shape's cost
// group.
constexpr PowerModelsMember k_powermodels_gen_members[] = {
    {"gen_bus", C::unsigned_integer}, {"index", C::signed_integer}, {"pg", C::number},   {"qg", C::number},
    {"pmax", C::number},              {"pmin", C::number},          {"qmax", C::number}, {"qmin", C::number},
    {"vg", C::number},                {"mbase", C::number},         {"gen_status", C::status_flag},
};
constexpr PowerModelsMember k_dcline_members[] = {
    {"f_bus", C::unsigned_integer}, {"t_bus", C::unsigned_integer}, {"index", C::signed_integer},
    {"br_status", C::status_flag},  {"source_id", C::ignored},      {"pf", C::number},
    {"pt", C::number},              {"qf", C::number},              {"qt", C::number},
    {"vf", C::number},              {"vt", C::number},              {"pmin", C::number},
    {"pmax", C::number},            {"pminf", C::number},           {"pmaxf", C::number},
    {"pmint", C::number},           {"pmaxt", C::number},           {"qminf", C::number},
    {"qmaxf", C::number},           {"qmint", C::number},           {"qmaxt", C::number},
    {"loss0", C::number},           {"loss1", C::number},           {"mp_pmin", C::number},
    {"mp_pmax", C::number},
};

// The cost members' places among the seen flags of a row, after the table's own members.
constexpr std::size_t k_cost_seen_base = k_powermodels_max_members;

// Kept unsigned so that the comparison with a u64 number mixes no signs: 9223372036854775807 still
// fits a signed slot, one more is refused.
constexpr std::uint64_t k_signed_max = std::numeric_limits<std::int64_t>::max();

// The slot must be below 64, since a wider shift is undefined. This bounds the table slots, the
// refusal slots and the cost flags placed after them alike.
std::uint64_t bit(std::size_t slot) noexcept { return std::uint64_t{1} << slot; }

// Returns the position in the shape's list, which is the slot. The sizes are compared first, so
// the first characters are read only when the lengths agree, and `memcmp` runs only on likely
// matches.
std::optional<std::size_t> find_powermodels_member(const PowerModelsRowShape& shape, std::string_view name) noexcept {
  for (std::size_t slot = 0; slot < shape.members.size(); ++slot) {
    const std::string_view candidate = shape.members[slot].name;
    if (candidate.size() == name.size() && candidate[0] == name[0] &&
        std::memcmp(candidate.data(), name.data(), name.size()) == 0) {
      return slot;
    }
  }
  return std::nullopt;
}

// Value and `present` bit are set together, because the accessors trust the bit alone. Text is the
// exception: it sets the bit but keeps its value in `row.name`.
void store(PowerModelsRow& row, std::size_t slot, std::uint64_t value) noexcept {
  row.values[slot] = value;
  row.present |= bit(slot);
}

// The double's bit pattern is stored, not a converted integer, so fractions, NaN and infinities
// come back unchanged through `number`.
void store_number(PowerModelsRow& row, std::size_t slot, double value) noexcept {
  store(row, slot, std::bit_cast<std::uint64_t>(value));
}

// One member's value by its class: stored, absent (null) or refused (another kind).
Status read_powermodels_member(Reader& reader, PowerModelsValueClass value_class, PowerModelsRow& row, std::size_t slot) {
  if (value_class == C::ignored) return skip_powermodels_value(reader);
  // When the peek reports a non-finite word, that word is already consumed, so the branch below
  // must return without reading. Otherwise the value still stands unread.
  KEL_ASSIGN_OR_RETURN(const PowerModelsValuePeek peek, peek_powermodels_value(reader));
  bool taken = false;
  if (peek.non_finite) {
    if (value_class == C::number) {
      store_number(row, slot, *peek.non_finite);
    } else if (value_class == C::status_flag) {
      store(row, slot, 1);  // a NaN or an infinity is not zero
    } else {
      row.refused |= bit(slot);
    }
    return {};
  }
  switch (peek.kind) {
    // Null sets neither `present` nor `refused`, so the member looks as if it had not been given
    // and raises no refusal.
    case ValueKind::null: return reader.read_null();
    case ValueKind::number: {
      // The number is read before its class is looked at, so the reader has moved past it even
      // when it ends up refused.
      KEL_ASSIGN_OR_RETURN(const core::json::Number number, reader.read_number());
      switch (value_class) {
        case C::number: store_number(row, slot, number.as_double()); taken = true; break;
        case C::unsigned_integer:
          // Only a number the reader classes as u64 is taken. A bus number of -3 has another kind
          // and is refused, not wrapped to a huge value.
          if (number.kind == NumberKind::u64) {
            store(row, slot, number.u64);
            taken = true;
          }
          break;
        case C::signed_integer:
          if (number.kind == NumberKind::i64 || (number.kind == NumberKind::u64 && number.u64 <= k_signed_max)) {
            // A negative value is stored as its two's complement pattern, and `signed_integer`
            // casts it back: -5 is held as 2^64 - 5 and read as -5.
            store(row, slot, number.kind == NumberKind::i64 ? static_cast<std::uint64_t>(number.i64) : number.u64);
            taken = true;
          }
          break;
        // The test is on the double value, so 0.5 and -1 both count as set, and only zero gives 0.
        case C::status_flag: store(row, slot, number.as_double() != 0.0 ? 1 : 0); taken = true; break;
        case C::boolean:
        case C::text:
        case C::ignored: break;
      }
      break;
    }
    case ValueKind::boolean: {
      KEL_ASSIGN_OR_RETURN(const bool value, reader.read_bool());
      if (value_class == C::status_flag || value_class == C::boolean) {
        store(row, slot, value ? 1 : 0);
        taken = true;
      }
      break;
    }
    case ValueKind::string:
      if (value_class == C::text) {
        KEL_ASSIGN_OR_RETURN(const std::string_view text, reader.read_string());
        // The characters are copied into the row because the view belongs to the reader, while the
        // row lives on in the table.
        row.name = std::string(text);
        row.present |= bit(slot);
        return {};
      }
      // A string for a member that is not text is handled like an array or object: skipped whole,
      // then judged by class.
      [[fallthrough]];
    case ValueKind::array:
    case ValueKind::object:
      KEL_TRY(reader.skip_value());
      // For a status flag, being there and not null is enough here: a string, array or object
      // stores 1 whatever it contains, so the text "0" does too.
      if (value_class == C::status_flag) {
        store(row, slot, 1);
        taken = true;
      }
      break;
  }
  // The value has been consumed by now, so a refusal only marks the slot and reading goes on. A
  // wrong type is therefore no failure at this level; malformed JSON still returns early.
  if (!taken) row.refused |= bit(slot);
  return {};
}

// The model code of a `model` value: an integer of 0 or more, capped at 255; anything else 2.
Status read_cost_model(Reader& reader, PowerModelsCostMembers& cost) {
  KEL_ASSIGN_OR_RETURN(const PowerModelsValuePeek peek, peek_powermodels_value(reader));
  // Null leaves `cost.model` as it was, unlike other unsuitable values, which set code 2.
  if (peek.kind == ValueKind::null) return reader.read_null();
  std::uint8_t code = 2;
  if (peek.non_finite) {
    // a non-finite model is no integer
  } else if (peek.kind == ValueKind::number) {
    KEL_ASSIGN_OR_RETURN(const core::json::Number number, reader.read_number());
    // The cap comes before the narrowing cast: without it 257 would become 1 and pass for another
    // model, whereas now it becomes 255. Negative and fractional numbers keep the default of 2.
    if (number.kind == NumberKind::u64) code = static_cast<std::uint8_t>(std::min<std::uint64_t>(number.u64, 255));
  } else {
    KEL_TRY(reader.skip_value());
  }
  cost.model = code;
  return {};
}

// The coefficients of a `cost` value: each element of an array, a number as a float and anything
// else NaN; another kind gives none.
Status read_cost_list(Reader& reader, PowerModelsCostMembers& cost) {
  KEL_ASSIGN_OR_RETURN(const PowerModelsValuePeek peek, peek_powermodels_value(reader));
  // Cleared before the kind is known, so a null, a string or a lone non-finite word leaves an
  // empty list.
  cost.cost.clear();
  if (peek.non_finite) return {};
  if (peek.kind != ValueKind::array) return reader.skip_value();
  KEL_TRY(reader.begin_array());
  while (true) {
    KEL_ASSIGN_OR_RETURN(const bool more, reader.next_element());
    if (!more) return {};
    KEL_ASSIGN_OR_RETURN(const PowerModelsValuePeek element, peek_powermodels_value(reader));
    if (element.non_finite) {
      cost.cost.push_back(*element.non_finite);
    } else if (element.kind == ValueKind::number) {
      KEL_ASSIGN_OR_RETURN(const core::json::Number number, reader.read_number());
      cost.cost.push_back(number.as_double());
    } else {
      KEL_TRY(reader.skip_value());
      // A NaN holds the place of an element that is no number, so later coefficients keep their
      // positions: [1, "x", 3] gives 1, NaN, 3.
      cost.cost.push_back(std::numeric_limits<double>::quiet_NaN());
    }
  }
}

// `ncost`, `startup` and `shutdown` go through a scratch slot and their refusal slots.
Status read_cost_member(Reader& reader, PowerModelsCostMember member, PowerModelsRow& row) {
  PowerModelsCostMembers& cost = row.cost;
  if (member == PowerModelsCostMember::model) return read_cost_model(reader, cost);
  if (member == PowerModelsCostMember::cost) return read_cost_list(reader, cost);
  // The general member reader writes into slot 0 of a throwaway row, which gives these members the
  // same rules for null, non-finite words and wrong kinds without taking up a value slot in the
  // real row.
  PowerModelsRow scratch;
  const PowerModelsValueClass value_class =
      member == PowerModelsCostMember::ncost ? C::unsigned_integer : C::number;
  KEL_TRY(read_powermodels_member(reader, value_class, scratch, 0));
  const std::size_t refusal = member == PowerModelsCostMember::ncost     ? k_powermodels_ncost_slot
                              : member == PowerModelsCostMember::startup ? k_powermodels_startup_slot
                                                                         : k_powermodels_shutdown_slot;
  // The scratch refusal is carried over to the member's own bit in the real row. These refusal
  // slots share one word with the table's members, so they must not coincide with any slot of a
  // shape that has the cost group.
  if (scratch.refused != 0) row.refused |= bit(refusal);
  if (member == PowerModelsCostMember::ncost) {
    // Null and refused values both arrive as an empty optional; only the refusal bit tells them
    // apart.
    cost.ncost = scratch.unsigned_integer(0);
  } else if (member == PowerModelsCostMember::startup) {
    cost.startup = scratch.number(0);
  } else {
    cost.shutdown = scratch.number(0);
  }
  return {};
}

using UnknownMembers = std::vector<std::pair<std::string, core::json::ValueTree>>;

// Counts, per name, the earlier values of members a row gives more than once (the later is kept):
// the names in order, each run of one name counting all but one. `order` is scratch.
void count_repeated(const UnknownMembers& unknown, std::vector<std::string_view>& order,
                    std::map<std::string, std::uint64_t, std::less<>>& repeated) {
  // The views of the previous row point into strings that are gone, so they are dropped before
  // anything is compared. The new ones stay valid because `unknown` does not change during the
  // count.
  order.clear();
  order.reserve(unknown.size());
  for (const auto& member : unknown) order.push_back(member.first);
  std::sort(order.begin(), order.end());
  for (std::size_t i = 1; i < order.size(); ++i) {
    // Sorting puts equal names side by side, so each match with the neighbour before is one
    // surplus value: a, a, a, b adds 2 for a and nothing for b.
    if (order[i] != order[i - 1]) continue;
    const auto found = repeated.find(order[i]);
    if (found != repeated.end()) {
      // The map belongs to the table, so counts add up over its rows: two rows that each give one
      // name twice make 2.
      ++found->second;
    } else {
      repeated.emplace(std::string(order[i]), 1);
    }
  }
}

// Fills `row` from one object. A repeated known or cost member ends the read with an error, while
// a repeated unknown member is kept and counted. `unknown` and `order` are buffers the caller
// lends, so their capacity is reused from row to row.
Status read_powermodels_row(Reader& reader, const PowerModelsRowShape& shape, PowerModelsRow& row, UnknownMembers& unknown,
                std::vector<std::string_view>& order, std::map<std::string, std::uint64_t, std::less<>>& repeated) {
  KEL_TRY(reader.begin_object(Expected::structure(shape.row_type)));
  // Kept apart from `row.present`, which stays clear after a null or a refusal. A second `vm` is
  // thus a duplicate even when the first was null, and an ignored `source_id` may not repeat
  // either.
  std::uint64_t seen = 0;
  unknown.clear();
  std::string_view name;
  while (true) {
    KEL_ASSIGN_OR_RETURN(const bool more, reader.next_member_name(name));
    if (!more) break;
    if (!name.empty()) {
      if (const std::optional<std::size_t> slot = find_powermodels_member(shape, name)) {
        // Name and colon are read in separate steps so that this check falls between them and the
        // error is located right after the repeated name.
        if ((seen & bit(*slot)) != 0) return reader.locate_at_next_character(core::json::duplicate_field(name));
        seen |= bit(*slot);
        KEL_TRY(reader.read_colon());
        KEL_TRY(read_powermodels_member(reader, shape.members[*slot].value_class, row, *slot));
        continue;
      }
    }
    if (shape.cost_group) {
      const PowerModelsCostMember member = match_powermodels_cost_field(name);
      if (member != PowerModelsCostMember::ignored) {
        // The cost flags start after the largest table's slots, so they cannot clash with a
        // member's flag. The base plus the highest cost member must stay below 64.
        const std::uint64_t flag = bit(k_cost_seen_base + static_cast<std::size_t>(member));
        if ((seen & flag) != 0) return reader.locate_at_next_character(core::json::duplicate_field(name));
        seen |= flag;
        KEL_TRY(reader.read_colon());
        KEL_TRY(read_cost_member(reader, member, row));
        continue;
      }
    }
    // An owned copy is needed, since `name` is overwritten by the next member while the key is
    // kept until the row ends.
    std::string key(name);
    KEL_TRY(reader.read_colon());
    KEL_ASSIGN_OR_RETURN(const PowerModelsValuePeek peek, peek_powermodels_value(reader));
    // The peek has consumed the word, so the free value reader must not run. The number is built
    // as a tree of its own, which keeps a NaN or an infinity in `extras`.
    if (peek.non_finite) {
      core::json::TreeBuilder number;
      number.f64_number(*peek.non_finite);
      unknown.emplace_back(std::move(key), number.finish());
      continue;
    }
    KEL_ASSIGN_OR_RETURN(core::json::ValueTree value, core::json::read_free_value(reader));
    unknown.emplace_back(std::move(key), std::move(value));
  }
  // A single unknown member cannot repeat, so the sort is skipped for it.
  if (unknown.size() > 1) count_repeated(unknown, order, repeated);
  if (!unknown.empty()) {
    core::json::TreeBuilder builder(core::json::ObjectOrder::sorted);
    builder.begin_object();
    // Members are added in document order, which lets the later of two equal names be the one that
    // is kept. Rows without unknown members leave `extras` at its default.
    for (const auto& [key, value] : unknown) {
      builder.key(key);
      builder.value(value.root());
    }
    builder.end_object();
    row.extras = core::Extras(builder.finish());
  }
  return {};
}

}  // namespace

// The second name is what `begin_object` is told to expect, so it describes the row when something
// other than an object stands there. The shapes refer to the member lists above, not to copies of
// them.
const PowerModelsRowShape k_powermodels_bus_shape{"bus", "BusRow", k_powermodels_bus_members};
const PowerModelsRowShape k_powermodels_load_shape{"load", "LoadRow", k_powermodels_load_members};
const PowerModelsRowShape k_powermodels_shunt_shape{"shunt", "ShuntRow", k_powermodels_shunt_members};
const PowerModelsRowShape k_powermodels_storage_shape{"storage", "StorageRow", k_storage_members};
const PowerModelsRowShape k_powermodels_branch_shape{"branch", "BranchRow", k_powermodels_branch_members};
const PowerModelsRowShape k_powermodels_switch_shape{"switch", "SwitchRow", k_switch_members};
// The final `true` turns on the cost group, as it does for `dcline`. In the other tables names
// such as `cost` or `startup` are unknown members and go to `extras`.
const PowerModelsRowShape k_powermodels_gen_shape{"gen", "GenRow", k_powermodels_gen_members, true};
const PowerModelsRowShape k_powermodels_dcline_shape{"dcline", "DclineRow", k_dcline_members, true};

// Only meaningful for a slot of the number class, because the stored bits carry no type: asking
// this of an integer slot would reinterpret its bits as a double.
std::optional<double> PowerModelsRow::number(std::size_t slot) const noexcept {
  if ((present & bit(slot)) == 0) return std::nullopt;
  return std::bit_cast<double>(values[slot]);
}

std::optional<std::uint64_t> PowerModelsRow::unsigned_integer(std::size_t slot) const noexcept {
  if ((present & bit(slot)) == 0) return std::nullopt;
  return values[slot];
}

std::optional<std::int64_t> PowerModelsRow::signed_integer(std::size_t slot) const noexcept {
  if ((present & bit(slot)) == 0) return std::nullopt;
  return static_cast<std::int64_t>(values[slot]);
}

// Serves both status flags and strict booleans, which are stored as 0 or 1. An absent flag is
// empty, not false, so the caller chooses the default.
std::optional<bool> PowerModelsRow::flag(std::size_t slot) const noexcept {
  if ((present & bit(slot)) == 0) return std::nullopt;
  return values[slot] != 0;
}

// Not a pure peek: with `non_finite` set the word has been consumed and its kind is reported as
// number; without it the value is still to be read. Each caller has to test `non_finite` before it
// reads or skips.
core::json::Result<PowerModelsValuePeek> peek_powermodels_value(Reader& reader) {
  core::json::Result<ValueKind> kind = reader.peek_kind();  // stands at the value's first byte
  if (kind.ok() && kind.value() != ValueKind::number) return PowerModelsValuePeek{kind.value(), std::nullopt};
  // Tried both for a number and after a failed peek, since a bare word such as NaN is no JSON
  // value. The error from the peek is held back until this has had its turn.
  if (const std::optional<double> word = take_non_finite_word(reader)) {
    return PowerModelsValuePeek{ValueKind::number, word};
  }
  if (!kind.ok()) return std::move(kind).error();
  return PowerModelsValuePeek{kind.value(), std::nullopt};
}

Status skip_powermodels_value(Reader& reader) {
  KEL_ASSIGN_OR_RETURN(const PowerModelsValuePeek peek, peek_powermodels_value(reader));
  if (peek.non_finite) return {};
  return reader.skip_value();
}

// Reads an object of rows in document order. Another kind is no failure: it is consumed, noted in
// `other_kind` and returned with no rows, so the caller can report it and carry on with the next
// member.
core::json::Result<PowerModelsTable> read_powermodels_table(Reader& reader, const PowerModelsRowShape& shape) {
  PowerModelsTable table;
  KEL_ASSIGN_OR_RETURN(const PowerModelsValuePeek peek, peek_powermodels_value(reader));
  const ValueKind kind = peek.kind;
  if (peek.non_finite) {
    table.other_kind = kind;
    return table;
  }
  if (kind == ValueKind::array) {
    table.other_kind = kind;
    KEL_TRY(reader.begin_array());
    while (true) {
      KEL_ASSIGN_OR_RETURN(const bool more, reader.next_element());
      if (!more) break;
      KEL_TRY(reader.skip_value());
      // An array's elements are counted but not read as rows, so [{}, {}] gives `other_elements` 2
      // and an empty `rows`.
      ++table.other_elements;
    }
    return table;
  }
  if (kind != ValueKind::object) {
    table.other_kind = kind;
    KEL_TRY(reader.skip_value());
    return table;
  }
  KEL_TRY(reader.begin_object());
  UnknownMembers unknown;
  std::vector<std::string_view> order;
  std::string_view key;
  while (true) {
    KEL_ASSIGN_OR_RETURN(const bool more, reader.next_member(key));
    if (!more) break;
    // The reference holds only until the next `emplace_back`, which may move the rows, so it is
    // taken afresh in each pass. The row is filled in place, and an error part way abandons the
    // whole table.
    PowerModelsRow& row = table.rows.emplace_back();
    row.key = std::string(key);
    KEL_TRY(read_powermodels_row(reader, shape, row, unknown, order, table.repeated_members));
  }
  return table;
}

// This and the functions after it bind the general reader to one shape each, which gives them a
// common signature taking only the reader.
core::json::Result<PowerModelsTable> read_powermodels_bus_table(Reader& reader) {
  return read_powermodels_table(reader, k_powermodels_bus_shape);
}
core::json::Result<PowerModelsTable> read_powermodels_load_table(Reader& reader) {
  return read_powermodels_table(reader, k_powermodels_load_shape);
}
core::json::Result<PowerModelsTable> read_powermodels_shunt_table(Reader& reader) {
  return read_powermodels_table(reader, k_powermodels_shunt_shape);
}
core::json::Result<PowerModelsTable> read_powermodels_storage_table(Reader& reader) {
  return read_powermodels_table(reader, k_powermodels_storage_shape);
}
core::json::Result<PowerModelsTable> read_powermodels_branch_table(Reader& reader) {
  return read_powermodels_table(reader, k_powermodels_branch_shape);
}
core::json::Result<PowerModelsTable> read_powermodels_switch_table(Reader& reader) {
  return read_powermodels_table(reader, k_powermodels_switch_shape);
}
core::json::Result<PowerModelsTable> read_powermodels_gen_table(Reader& reader) {
  return read_powermodels_table(reader, k_powermodels_gen_shape);
}
core::json::Result<PowerModelsTable> read_powermodels_dcline_table(Reader& reader) {
  return read_powermodels_table(reader, k_powermodels_dcline_shape);
}

}  // namespace kelvane::tx
