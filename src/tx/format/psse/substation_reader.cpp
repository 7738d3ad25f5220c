// The SUBSTATION DATA block of a .raw case read into the network's detailed connectivity.
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "core/json/float_text.h"
#include "core/json/writer.h"
#include "core/validation/text.h"
#include "tx/collect/number_text.h"
#include "tx/format/mod/text_cells.h"
#include "tx/format/psse/findings.h"
#include "tx/format/psse/reader_internal.h"
#include "tx/format/psse/substation.h"
#include "tx/format/psse/text.h"
#include "tx/indexed/bus_split.h"
#include "tx/network/uids.h"

namespace kelvane::tx {

CaseError rawx_format_error(std::string message) { return CaseError::FormatRead{k_rawx_label, std::move(message)}; }

// A lookup searches `fields` for the name and uses the position found there as the index into the
// row, so rows must keep the column order of `fields`. Null covers two cases that callers cannot
// tell apart: a column the table does not list, and a row too short to reach it. The pointer
// refers into `row` and lasts no longer than that vector's contents.
const RawxCell* RawxTable::cell(const std::vector<RawxCell>& row, std::string_view field) const {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i] == field) return i < row.size() ? &row[i] : nullptr;
  }
  return nullptr;
}

namespace {

// An optional sign and decimal digits that fit a signed 64-bit integer.
std::optional<std::int64_t> integer_literal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // A lone sign also ends here, because the sign has already been removed.
  if (text.empty()) return std::nullopt;
  unsigned long long magnitude = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const unsigned digit = static_cast<unsigned>(c - '0');
    // The test comes before the multiplication because unsigned arithmetic would wrap without a
    // sign of it. At magnitude 1844674407370955161 a digit 5 passes, since the limit is that same
    // number, while a digit 6 lowers the limit to 1844674407370955160 and is refused.
    if (magnitude > (18446744073709551615ull - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  if (negative) {
    // The negative side reaches one further than the positive. Its last magnitude, 2^63, has no
    // positive signed counterpart to negate, so it is mapped to the minimum directly.
    if (magnitude > 9223372036854775808ull) return std::nullopt;
    return magnitude == 9223372036854775808ull ? std::numeric_limits<std::int64_t>::min()
                                               : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > 9223372036854775807ull) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

}  // namespace

// The kind of column decides first: a text column keeps its text unchanged, even when it is empty
// or looks like a number, so an identifier `01` keeps its leading zero. In other columns an empty
// field becomes an empty cell, a whole number stays an integer, and the rest must parse as a real:
// `12` gives an integer cell, `12.0` a real one.
CaseResult<RawxCell> rawx_cell_from_field(std::string_view column, std::string_view text, bool text_column) {
  if (text_column) return RawxCell{std::string{text}};
  if (text.empty()) return RawxCell{};
  if (const auto integer = integer_literal(text)) return RawxCell{*integer};
  // Digit strings too large for a signed 64-bit integer also arrive here and are tried as reals.
  const auto value = parse_number_cell(text);
  if (!value) return rawx_format_error(core::str_cat("internal PSS/E field `", column, "` is not numeric"));
  // A number that parses to infinity or NaN counts as not stated, so later readers use their
  // fallback or report the value as missing.
  if (!std::isfinite(*value)) return RawxCell{};
  return RawxCell{*value};
}

// The fallback stands in only for a missing or empty cell; text that does not parse is an error
// even when a fallback is given. Without a fallback the value is required. A value taken from a
// cell is finite on return, which the integer and bus readers rely on when they compare and
// convert it.
CaseResult<double> rawx_number(const RawxCell* cell, std::string_view label, std::optional<double> fallback) {
  if (cell == nullptr || std::holds_alternative<std::monostate>(*cell)) {
    if (fallback) return *fallback;
    return rawx_format_error(core::str_cat("missing `", label, "`"));
  }
  double value = 0;
  if (const auto* integer = std::get_if<std::int64_t>(cell)) {
    value = static_cast<double>(*integer);
  } else if (const auto* real = std::get_if<double>(cell)) {
    value = *real;
  } else {
    const auto parsed = parse_number_cell(trim_white_space(std::get<std::string>(*cell)));
    if (!parsed) return rawx_format_error(core::str_cat("`", label, "` is not a finite number"));
    value = *parsed;
  }
  if (!std::isfinite(value)) return rawx_format_error(core::str_cat("`", label, "` is not a finite number"));
  return value;
}

// An empty cell gives the word null and a string comes back in its JSON form, not as bare text. A
// caller that wants the bare text must take it from the variant, as identifier_cell does.
std::string rawx_cell_json_text(const RawxCell& cell) {
  if (std::holds_alternative<std::monostate>(cell)) return "null";
  if (const auto* integer = std::get_if<std::int64_t>(&cell)) return std::to_string(*integer);
  if (const auto* real = std::get_if<double>(&cell)) {
    return core::json::float_text(*real, core::json::FloatStyle::stored);
  }
  std::string out;
  core::json::append_json_string(out, std::get<std::string>(cell));
  return out;
}

namespace {

// ---- Cell readers of the node-breaker tables ----

CaseResult<std::int64_t> psse_integer_cell(const RawxCell* cell, std::string_view label,
                                      std::optional<std::int64_t> fallback) {
  // The fallback takes the same path through double as a stated value, so it passes the same
  // checks below.
  std::optional<double> fallback_real;
  if (fallback) fallback_real = static_cast<double>(*fallback);
  PSSE_ASSIGN_OR_RETURN(const double value, rawx_number(cell, label, fallback_real));
  // Fractions and magnitudes above 2^63 are refused. A value of exactly 2^63 gets through the
  // comparison although a signed 64-bit integer cannot hold it, which is why the conversion that
  // follows is the saturating one and not a plain cast.
  if (std::trunc(value) != value || std::fabs(value) > 9223372036854775808.0) {
    return rawx_format_error(core::str_cat("`", label, "` is not an integer"));
  }
  return psse_saturating_int(value);
}

// A missing or empty cell reads as 0, which the equipment matching below treats as "no bus". That
// lets a terminal row leave out its second and third bus without an error.
CaseResult<std::uint64_t> bus_cell(const RawxCell* cell, std::string_view label) {
  PSSE_ASSIGN_OR_RETURN(const double value, rawx_number(cell, label, 0.0));
  // The range is tested before the cast because converting a double outside the target's range is
  // undefined behaviour.
  if (!(value >= 0.0 && value < 9223372036854775808.0)) {
    return rawx_format_error(core::str_cat("`", label, "` value ", psse_debug_float(value),
                                           " is outside the id range 0..2^63"));
  }
  return static_cast<std::uint64_t>(value);
}

// There are three outcomes: the text, an empty optional for a missing or empty cell, and an error
// for a numeric cell. An empty string counts as stated and is returned as it is.
CaseResult<std::optional<std::string>> string_cell(const RawxCell* cell, std::string_view label) {
  if (cell == nullptr || std::holds_alternative<std::monostate>(*cell)) return std::optional<std::string>{};
  if (const auto* text = std::get_if<std::string>(cell)) return std::optional<std::string>{*text};
  return rawx_format_error(core::str_cat("`", label, "` is not a string"));
}

// Unlike string_cell this accepts numbers, because an identifier may be written without quotes: an
// integer cell 1 and a text cell ` 1 ` both give `1`. The fallback applies to a missing or empty
// cell, not to a text cell that is blank after trimming.
CaseResult<std::string> identifier_cell(const RawxCell* cell, std::string_view fallback) {
  if (cell == nullptr || std::holds_alternative<std::monostate>(*cell)) return std::string{fallback};
  if (const auto* text = std::get_if<std::string>(cell)) return std::string{trim_white_space(*text)};
  return rawx_cell_json_text(*cell);
}

// The cast checks nothing itself; the caller must have tested the value with fits_i32.
std::int32_t checked_node(std::int64_t value) { return static_cast<std::int32_t>(value); }
bool fits_i32(std::int64_t value) {
  return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

// ---- Equipment keys ----

struct EquipmentKey {
  std::string type;
  std::string id;
  // Ascending order, with 0 in the unused places, so the zeros come first. The defaulted
  // comparison looks at the buses last, after type and id.
  std::array<std::uint64_t, 3> buses{};
  friend auto operator<=>(const EquipmentKey&, const EquipmentKey&) = default;
};

// Sorting makes a key independent of the end from which a row names the equipment: buses 20, 10, 0
// and 10, 20, 0 both become 0, 10, 20. The type is upper-cased so that `d` matches `D`, while the
// id is compared as given. Build every key here, because DcLineOwners tests the zero places by
// index.
EquipmentKey make_key(std::string_view type, std::string id, std::array<std::uint64_t, 3> buses) {
  std::sort(buses.begin(), buses.end());
  return EquipmentKey{core::ascii_upper(type), std::move(id), buses};
}

// Type `B`, id `1` and buses 0, 10, 20 give `B.0.10.20.1`. The text is used in messages and also
// as the local id of equipment that matches no record, so a change of format changes those ids.
std::string equipment_identity(const EquipmentKey& key) {
  return core::str_cat(key.type, ".", key.buses[0], ".", key.buses[1], ".", key.buses[2], ".", key.id);
}

// The branch list holds both lines and two-winding transformers, and the record's type `2` tells
// them apart. Three-winding transformers share the name `transformer`, so a transformer's
// component type alone does not say which network list it came from.
std::string_view component_type_of(const PsseEquipmentRecord& record) {
  switch (record.list) {
    case PsseEquipmentList::loads: return "load";
    case PsseEquipmentList::shunts: return "shunt";
    case PsseEquipmentList::generators: return "generator";
    case PsseEquipmentList::branches: return record.type == "2" ? "transformer" : "branch";
    case PsseEquipmentList::transformers_3w: return "transformer";
    case PsseEquipmentList::hvdc: return "hvdc";
  }
  return "equipment";
}

// The reference points into the network's own lists and is valid only while those stay unchanged.
// An index beyond its list gives the empty optional, which the caller treats like an element
// without a uid.
const std::optional<std::string>& uid_of(const BalancedNetwork& network, const PsseEquipmentRecord& record) {
  // Never destroyed: a read may still be running while the process exits.
  static const std::optional<std::string>& none = *new std::optional<std::string>;
  switch (record.list) {
    case PsseEquipmentList::loads: return record.index < network->loads.size() ? network->loads[record.index].uid : none;
    case PsseEquipmentList::shunts: return record.index < network->shunts.size() ? network->shunts[record.index].uid : none;
    case PsseEquipmentList::generators:
      return record.index < network->generators.size() ? network->generators[record.index].uid : none;
    case PsseEquipmentList::branches:
      return record.index < network->branches.size() ? network->branches[record.index].uid : none;
    case PsseEquipmentList::transformers_3w:
      return record.index < network->transformers_3w.size() ? network->transformers_3w[record.index].uid : none;
    case PsseEquipmentList::hvdc: return record.index < network->hvdc.size() ? network->hvdc[record.index].uid : none;
  }
  return none;
}

// An equipment record's component, and its buses in the record's own order (the order of its
// terminals).
struct EquipmentOwner {
  PsseComponent component;
  // Kept unsorted, unlike the buses in the key, because terminal numbers are derived from this
  // order.
  std::array<std::uint64_t, 3> buses{};
};

// Pairs each record's sorted key with the component it became in the network. Terminal rows know
// equipment only by type, id and buses, so this map is what links them to uids.
CaseResult<std::map<EquipmentKey, EquipmentOwner>> map_psse_equipment(const BalancedNetwork& network,
                                                                       const std::vector<PsseEquipmentRecord>& records) {
  std::map<EquipmentKey, EquipmentOwner> map;
  for (const PsseEquipmentRecord& record : records) {
    const auto& uid = uid_of(network, record);
    // An element without a uid cannot be named as a component and is left out, so its terminal
    // rows would find no owner. This is why read_psse_substation_block assigns missing uids first.
    if (!uid) continue;
    auto identity = core::new_component_id(std::string{component_type_of(record)}, *uid);
    if (!identity.ok()) return rawx_format_error(identity.error().diagnostics().front().message);
    EquipmentKey key = make_key(record.type, record.id, record.buses);
    // The text is made before the key is moved into the map, because the message for a repeated
    // key still needs it.
    const std::string text = equipment_identity(key);
    const EquipmentOwner owner{PsseComponent{std::string{component_type_of(record)}, *uid}, record.buses};
    // Since the buses are sorted, two records of the same type and id from 10 to 20 and from 20 to
    // 10 collide here and fail the read.
    if (!map.emplace(std::move(key), owner).second) {
      return rawx_format_error(core::str_cat("RAWX equipment identity `", text, "` is repeated"));
    }
  }
  return map;
}

// The owner a terminal row of a two-terminal DC line names by its converter bus alone (PSS/E writes
// "I, NI, 'D', NAME": the bus of the converter the node holds, no other): the one DC line of that
// name with a converter at the bus, or none.
class DcLineOwners {
 public:
  // Stores pointers to the map's values, grouped by line name. The map must outlive this object
  // and keep its entries; std::map does not move them when others are added.
  explicit DcLineOwners(const std::map<EquipmentKey, EquipmentOwner>& map) {
    for (const auto& [key, owner] : map) {
      if (key.type == "D") by_name_[key.id].push_back(&owner);
    }
  }

  std::optional<EquipmentOwner> find(const EquipmentKey& key, std::uint64_t bus) const {
    // Sorted buses put the zeros first, so two leading zeros mean that the row stated at most one
    // bus. Rows that state more are left to the exact lookup in the equipment map.
    if (key.type != "D" || key.buses[0] != 0 || key.buses[1] != 0 || bus == 0) return std::nullopt;
    const auto named = by_name_.find(key.id);
    if (named == by_name_.end()) return std::nullopt;
    const EquipmentOwner* found = nullptr;
    for (const EquipmentOwner* owner : named->second) {
      if (std::find(owner->buses.begin(), owner->buses.end(), bus) == owner->buses.end()) continue;
      // A second line of that name at the same bus makes the row ambiguous, so no owner is given
      // instead of an arbitrary one.
      if (found != nullptr) return std::nullopt;
      found = owner;
    }
    if (found == nullptr) return std::nullopt;
    return *found;
  }

 private:
  std::map<std::string, std::vector<const EquipmentOwner*>, std::less<>> by_name_;
};

// ---- The block's rows ----

bool psse_listed(std::initializer_list<std::string_view> list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// Converts a record with the given field list into cells (missing fields as empty ones).
CaseResult<std::vector<RawxCell>> convert_record(const PsseRecord& record, std::initializer_list<std::string_view> names,
                                                 std::initializer_list<std::string_view> text_names) {
  std::vector<RawxCell> cells;
  cells.reserve(names.size());
  std::size_t position = 0;
  for (std::string_view name : names) {
    // The field's position in the record and the name's position in the list advance together, so
    // `names` must follow the record's written order.
    PSSE_ASSIGN_OR_RETURN(RawxCell cell, rawx_cell_from_field(name, record.field(position), psse_listed(text_names, name)));
    cells.push_back(std::move(cell));
    ++position;
  }
  return cells;
}

using BlockRows = PsseNodeBreakerRows;

// Steps through the block, which begins at `search_from` (the line after the terminator that
// begins it): `true` when it holds at least one substation. Each substation record is followed by
// its nodes, its switching devices and its equipment terminals, each part ended by a terminator,
// in that fixed order whatever the terminators' comments say; a terminator where a substation
// record would begin ends the block. A record that leaves a quote open, and text that ends before
// the block's terminator or Q, are reported.
CaseResult<bool> collect_block_rows(std::string_view text, std::size_t search_from, BlockRows& rows,
                                    FindingCollector& context) {
  enum class Expect { substation, node, device, terminal };
  constexpr std::string_view k_labels[] = {"SUBSTATION", "SUBSTATION NODE", "SUBSTATION SWITCHING DEVICE",
                                           "SUBSTATION TERMINAL"};
  psse_detail::PsseLineCounter lines{text};
  // An offset past the end is brought back to the end of the text, which then yields no lines and
  // an empty block.
  std::size_t cursor = std::min(search_from, text.size());
  PsseRecord record;
  Expect expect = Expect::substation;
  bool in_substation = false;
  bool ended = false;
  // Number of the substation being read. Node, device and terminal records do not repeat it, so it
  // is put at the front of each of their rows.
  std::int64_t current = 0;
  // Records with fields beyond their layout, per record kind (the extra fields are dropped).
  constexpr std::size_t k_layout_sizes[] = {5, 6, 11, 6};
  std::size_t beyond[4] = {0, 0, 0, 0};
  bool any_line = false;
  while (auto line = next_line_with_offset(text, cursor)) {
    const std::string_view trimmed = trim_white_space(line->text);
    // Blank lines and lines that begin with `@` or `/` are passed over before the terminator test,
    // so they neither end a part nor count as content.
    if (trimmed.empty() || trimmed.front() == '@' || trimmed.front() == '/') continue;
    // Q ends the block at whatever part is being read, and the text does not then count as cut
    // short.
    if (trimmed == "Q") {
      ended = true;
      break;
    }
    any_line = true;
    split_psse_record(trimmed, record);
    // A node or switching device record may begin with node 0: there only a lone 0 (no other field
    // stated) ends the part.
    const bool numbered_part = expect == Expect::node || expect == Expect::device;
    // In a node part, `0` or `0,,` is a lone zero and ends the part, while `0,'A',10` is the
    // record of node 0. Substation and terminal records have no such case, so there a leading 0
    // ends the part whatever follows it.
    bool lone = true;
    for (std::size_t k = 1; lone && k < record.size(); ++k) lone = record.field(k).empty();
    if (!record.empty() && record.field(0) == "0" && (lone || !numbered_part)) {
      switch (expect) {
        case Expect::substation: ended = true; break;
        case Expect::node: expect = Expect::device; break;
        case Expect::device: expect = Expect::terminal; break;
        case Expect::terminal:
          in_substation = false;
          expect = Expect::substation;
          break;
      }
      // The break inside the switch leaves only the switch, so this second test is what leaves the
      // line loop.
      if (ended) break;
      continue;
    }
    if (record.open_quote()) {
      // Moves from the start of the line to the start of the trimmed text, so that the reported
      // span leaves out the surrounding blanks. The span is set for this one finding and cleared
      // at once, and the record is still converted afterwards.
      const std::size_t start = line->offset + static_cast<std::size_t>(trimmed.data() - line->text.data());
      psse_detail::set_record_span(context, start, start + trimmed.size());
      psse_detail::note_psse_open_quote(context, k_labels[static_cast<std::size_t>(expect)], lines.line_of(line->offset));
      psse_detail::clear_record_span(context);
    }
    const auto kind = static_cast<std::size_t>(expect);
    if (record.size() > k_layout_sizes[kind]) ++beyond[kind];
    switch (expect) {
      case Expect::substation: {
        PSSE_ASSIGN_OR_RETURN(std::vector<RawxCell> cells,
                              convert_record(record, {"isub", "name", "lati", "long", "srg"}, {"name"}));
        const auto* number = std::get_if<std::int64_t>(&cells[0]);
        // Only an integer literal is accepted here: `5` is a substation number, but `5.0` became a
        // real cell and is refused, as is a blank field.
        if (number == nullptr) return rawx_format_error("PSS/E substation record has no integer IS value");
        current = *number;
        in_substation = true;
        rows.sub.rows.push_back(std::move(cells));
        // The substation part holds one record at a time: after it the reader expects nodes at
        // once, without a terminator between them.
        expect = Expect::node;
        break;
      }
      case Expect::node: {
        if (!in_substation) return rawx_format_error("PSS/E substation node has no enclosing substation");
        PSSE_ASSIGN_OR_RETURN(std::vector<RawxCell> cells,
                              convert_record(record, {"inode", "name", "ibus", "stat", "vm", "va"}, {"name"}));
        // The substation number goes in front of the converted fields, so these rows are one cell
        // longer than the record's own layout.
        cells.insert(cells.begin(), RawxCell{current});
        rows.subnode.rows.push_back(std::move(cells));
        break;
      }
      case Expect::device: {
        if (!in_substation) return rawx_format_error("PSS/E substation switching device has no enclosing substation");
        PSSE_ASSIGN_OR_RETURN(std::vector<RawxCell> cells,
                              convert_record(record,
                                             {"inode", "jnode", "swdid", "name", "type", "stat", "nstat", "xpu",
                                              "rate1", "rate2", "rate3"},
                                             {"swdid", "name"}));
        cells.insert(cells.begin(), RawxCell{current});
        rows.subswd.rows.push_back(std::move(cells));
        break;
      }
      case Expect::terminal: {
        if (!in_substation) return rawx_format_error("PSS/E substation terminal has no enclosing substation");
        const std::size_t count = record.size();
        // The field count alone tells the three terminal layouts apart, so another count cannot be
        // read at all and is an error, where the other record kinds drop their extra fields.
        if (count < 4 || count > 6) {
          return rawx_format_error(
              core::str_cat("PSS/E substation terminal has ", count, " fields; expected 4, 5, or 6"));
        }
        std::vector<RawxCell> cells;
        if (count == 4) {
          PSSE_ASSIGN_OR_RETURN(cells, convert_record(record, {"ibus", "inode", "type", "eqid"}, {"type", "eqid"}));
        } else if (count == 5) {
          PSSE_ASSIGN_OR_RETURN(cells,
                                convert_record(record, {"ibus", "inode", "type", "jbus", "eqid"}, {"type", "eqid"}));
        } else {
          PSSE_ASSIGN_OR_RETURN(cells, convert_record(record, {"ibus", "inode", "type", "jbus", "kbus", "eqid"},
                                                      {"type", "eqid"}));
        }
        // isub, inode, type, eqid, ibus, jbus, kbus.
        std::vector<RawxCell> row{RawxCell{current}, cells[1], cells[2], cells[count - 1], cells[0]};
        // The id is the last field in each layout and the further buses stand between type and id.
        // With five fields cells[3] is the second bus; with six, cells[3] and cells[4] are the
        // second and third. Buses not stated stay empty and are later read as 0.
        row.push_back(count >= 5 ? cells[3] : RawxCell{});
        row.push_back(count == 6 ? cells[4] : RawxCell{});
        rows.subterm.rows.push_back(std::move(row));
        break;
      }
    }
  }
  // A block with no content lines at all is not reported as cut. Once a record or terminator has
  // been seen, the block must be closed by its terminator or by Q.
  if (!ended && any_line) {
    psse_detail::note_psse_text_cut(context, psse_detail::psse_last_text_line(text), "SUBSTATION DATA");
  }
  // Stops before the terminal kind, whose records fail the read when they have more than six
  // fields and so cannot reach this finding.
  for (std::size_t kind = 0; kind < 3; ++kind) {
    if (beyond[kind] == 0) continue;
    record_finding(context, k_read_psse_field_dropped,
                   core::str_cat("PSS/E ", k_labels[kind], " DATA: ", beyond[kind], " record(s) hold fields beyond the ",
                                 k_layout_sizes[kind], " of their layout; the extra fields were dropped"));
  }
  return !rows.sub.rows.empty();
}

// ---- The node-breaker records ----

struct PsseNodeEntry {
  PsseComponent node;
  PsseComponent level;
};

struct LevelEntry {
  PsseComponent substation;
  double nominal = 0;
  std::optional<double> low;
  std::optional<double> high;
  std::set<std::uint64_t> buses;
};

// std::min compares with `<`, which is false for NaN, so its result would depend on the argument
// order. Here a number wins over NaN from either side, and the result is NaN only when both are.
double nan_losing_min(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}
double nan_losing_max(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::max(a, b);
}

// A missing column writes nothing. An empty cell writes nothing either unless `null_text` is set,
// in which case the property holds the word null and records that the column was there without a
// value. Stated values are kept as JSON text.
void put_property(PsseProperties& properties, std::string key, const RawxCell* cell, bool null_text) {
  if (cell == nullptr) return;
  if (std::holds_alternative<std::monostate>(*cell) && !null_text) return;
  properties.insert_or_assign(std::move(key), rawx_cell_json_text(*cell));
}

// ---- Equipment the substations cut off ----

// Whether the element an end names is in service, and its name for messages.
std::pair<bool, std::string> element_state(const BalancedNetwork& network, const ElementEnd& end) {
  // The index is used without a bounds test, so an end must come from a plan made for this same
  // network with its lists unchanged since. An element without a uid is named by its place in the
  // list, such as `#3` after the type.
  const auto of = [&](const auto& records, std::string_view type) {
    const auto& record = records[end.index];
    return std::pair{record.in_service,
                     core::str_cat(type, "/", record.uid ? *record.uid : core::str_cat("#", end.index))};
  };
  switch (end.list) {
    case ElementEnd::List::loads: return of(network->loads.get(), k_load_type);
    case ElementEnd::List::shunts: return of(network->shunts.get(), k_shunt_type);
    case ElementEnd::List::static_var_compensators:
      return of(network->static_var_compensators.get(), k_static_var_compensator_type);
    case ElementEnd::List::generators: return of(network->generators.get(), k_generator_type);
    case ElementEnd::List::storage: return of(network->storage.get(), k_storage_type);
    case ElementEnd::List::branches: return of(network->branches.get(), k_branch_type);
    case ElementEnd::List::hvdc: return of(network->hvdc.get(), k_hvdc_type);
    case ElementEnd::List::transformers_3w: return of(network->transformers_3w.get(), k_transformer_3w_type);
  }
  return {false, {}};
}

// An element stated in service with a terminal on nodes that open switching devices cut off from
// every bus (nodes with neither a busbar section and another terminal, nor a branch end and another
// terminal) carries nothing: it reads out of service, as the calculation view and other tools read
// it, so that writers without substations keep it out. One finding names them.
void take_cut_off_elements_out_of_service(BalancedNetwork& network, FindingCollector& context) {
  auto planned = plan_bus_splits(network);
  if (!planned.ok()) return;  // the calculation view reports the failure
  // Only the disconnected ends are copied into this second plan. Anything else in the computed
  // plan is left behind, so applying this one does not carry out the planned splits.
  BusSplitPlan cut;
  std::set<std::pair<ElementEnd::List, std::uint64_t>> seen;
  std::string names;
  constexpr std::size_t k_named = 10;
  for (const ElementEnd& end : planned.value().disconnected) {
    // An element with several ends can appear more than once, for example a branch cut off at both
    // sides. Keeping the first occurrence makes the count below one of elements, not of ends.
    if (!seen.emplace(end.list, end.index).second) continue;
    auto [in_service, name] = element_state(network, end);
    if (!in_service) continue;
    // The size is read before the element is added, so the first ten are named. With 12 elements
    // the message lists ten and ends with "and 2 more".
    if (cut.disconnected.size() < k_named) names += core::str_cat(names.empty() ? "" : ", ", "`", name, "`");
    cut.disconnected.push_back(end);
  }
  if (cut.disconnected.empty()) return;
  const std::size_t count = cut.disconnected.size();
  apply_bus_splits(network, cut);
  record_finding(context, k_read_psse_value_substituted,
                 core::str_cat(count, " PSS/E element(s) stated in service stand on substation nodes that open ",
                               "switching devices cut off from every bus; read out of service: ", names,
                               count > k_named ? core::str_cat(" and ", count - k_named, " more") : ""));
}

}  // namespace

// Builds a complete connectivity from the rows in a fixed order: substations, nodes with their
// voltage levels, switches, terminals, then busbar sections. Each step looks up what the earlier
// ones registered, so a row that refers to an unknown substation or node fails the read. The
// network's connectivity is replaced only after the new one has been built without error.
CaseResult<void> read_psse_node_breaker(BalancedNetwork& network, const PsseNodeBreakerRows& rows,
                                        const std::vector<PsseEquipmentRecord>& equipment,
                                        FindingCollector& context) {
  std::map<PsseComponent, PsseMetadataRecord> metadata;
  if (network->detailed_connectivity) {
    // Of a connectivity already on the network only the component metadata is carried over; its
    // substations, nodes and switches are superseded by those built here.
    PsseConnectivity current = parse_psse_connectivity(network->detailed_connectivity->get());
    for (PsseMetadataRecord& record : current.component_metadata) {
      PsseComponent key = record.component;
      metadata.insert_or_assign(std::move(key), std::move(record));
    }
  }
  // Replaces the whole record, so a name or property carried over for the same component does not
  // survive. The terminal step avoids this helper for that reason and adds to the record it finds.
  const auto put_metadata = [&](const PsseComponent& component, std::optional<std::string> name,
                                PsseProperties properties) {
    PsseMetadataRecord record;
    record.component = component;
    record.name = std::move(name);
    record.properties = std::move(properties);
    metadata.insert_or_assign(component, std::move(record));
  };
  PsseConnectivity built;
  std::map<std::int64_t, PsseComponent> substations;

  // Substations.
  for (const auto& row : rows.sub.rows) {
    PSSE_ASSIGN_OR_RETURN(const std::int64_t isub, psse_integer_cell(rows.sub.cell(row, "isub"), "sub.isub", std::nullopt));
    PsseComponent component{"substation", std::to_string(isub)};
    if (!substations.emplace(isub, component).second) {
      return rawx_format_error(core::str_cat("RAWX substation ", isub, " is repeated"));
    }
    built.substations.push_back(PsseSubstationRecord{component, std::nullopt, std::nullopt, {}});
    PsseProperties properties;
    properties.emplace("psse_isub", std::to_string(isub));
    put_property(properties, "psse_lati", rows.sub.cell(row, "lati"), false);
    put_property(properties, "psse_long", rows.sub.cell(row, "long"), false);
    put_property(properties, "psse_srg", rows.sub.cell(row, "srg"), false);
    PSSE_ASSIGN_OR_RETURN(auto name, string_cell(rows.sub.cell(row, "name"), "sub.name"));
    put_metadata(component, std::move(name), std::move(properties));
  }

  // Nodes.
  const OrderedBusIndex buses = build_ordered_bus_index(network->buses.get());
  // Keyed by substation and node number together, because node numbers repeat from one substation
  // to the next.
  std::map<std::pair<std::int64_t, std::int64_t>, PsseNodeEntry> nodes;
  std::map<std::string, LevelEntry> levels;  // by voltage level local id
  for (const auto& row : rows.subnode.rows) {
    PSSE_ASSIGN_OR_RETURN(const std::int64_t isub,
                          psse_integer_cell(rows.subnode.cell(row, "isub"), "subnode.isub", std::nullopt));
    const auto substation = substations.find(isub);
    if (substation == substations.end()) {
      return rawx_format_error(core::str_cat("RAWX node refers to unknown substation ", isub));
    }
    PSSE_ASSIGN_OR_RETURN(const std::int64_t inode,
                          psse_integer_cell(rows.subnode.cell(row, "inode"), "subnode.inode", std::nullopt));
    if (!fits_i32(inode)) return rawx_format_error("RAWX subnode.inode is outside the i32 range");
    PSSE_ASSIGN_OR_RETURN(const std::uint64_t ibus, bus_cell(rows.subnode.cell(row, "ibus"), "subnode.ibus"));
    const auto bus = buses.find(ibus);
    // A blank bus field was read as 0, so it fails here too unless the case has a bus 0.
    if (bus == buses.end()) return rawx_format_error(core::str_cat("RAWX node refers to unknown bus ", ibus));
    const double base = bus->second->base_kv;
    // A voltage level is one base voltage within one substation. Nodes on different buses share it
    // when their base voltages give the same text, and equal voltages in two substations remain
    // two levels.
    PsseComponent level{"voltage_level", core::str_cat(isub, "/", message_float(base))};
    PsseComponent node{"connectivity_node", core::str_cat(isub, "/", inode)};
    if (!nodes.emplace(std::pair{isub, inode}, PsseNodeEntry{node, level}).second) {
      return rawx_format_error(core::str_cat("RAWX substation ", isub, " repeats node ", inode));
    }
    // The first node of a level creates the entry and later ones widen it. `fresh` tells the two
    // cases apart, so the stored limits are read only after they have been set.
    auto [entry, fresh] = levels.try_emplace(level.local_id);
    LevelEntry& held = entry->second;
    held.buses.insert(ibus);
    held.substation = substation->second;
    held.nominal = base;
    const double low = base * bus->second->vmin;
    const double high = base * bus->second->vmax;
    // The level takes the widest band of its buses. With a base of 100 and lower limits 0.95 and
    // 0.9 per unit the products are 95 and 90, and the level keeps 90. A NaN product gives way to
    // a number.
    held.low = fresh ? low : nan_losing_min(*held.low, low);
    held.high = fresh ? high : nan_losing_max(*held.high, high);
    built.connectivity_nodes.push_back(PsseNodeRecord{node, level, checked_node(inode), ibus});
    PsseProperties properties;
    put_property(properties, "psse_stat", rows.subnode.cell(row, "stat"), false);
    // For the voltage magnitude and angle an empty cell is recorded as null, whereas an empty
    // status leaves no property.
    put_property(properties, "psse_vm", rows.subnode.cell(row, "vm"), true);
    put_property(properties, "psse_va", rows.subnode.cell(row, "va"), true);
    PSSE_ASSIGN_OR_RETURN(auto name, string_cell(rows.subnode.cell(row, "name"), "subnode.name"));
    put_metadata(node, std::move(name), std::move(properties));
  }
  // The levels can be written only after the last node, when their limits and bus sets are
  // complete. They come out in the text order of their ids, so one in substation 10 precedes one
  // in substation 2.
  for (const auto& [local_id, entry] : levels) {
    PsseVoltageLevelRecord record;
    record.component = PsseComponent{"voltage_level", local_id};
    record.substation = entry.substation;
    record.nominal_kv = entry.nominal;
    record.low_voltage_limit_kv = entry.low;
    record.high_voltage_limit_kv = entry.high;
    record.node_breaker = true;
    record.buses.assign(entry.buses.begin(), entry.buses.end());
    built.voltage_levels.push_back(std::move(record));
  }

  // Switching devices.
  for (const auto& row : rows.subswd.rows) {
    PSSE_ASSIGN_OR_RETURN(const std::int64_t isub,
                          psse_integer_cell(rows.subswd.cell(row, "isub"), "subswd.isub", std::nullopt));
    PSSE_ASSIGN_OR_RETURN(const std::int64_t inode,
                          psse_integer_cell(rows.subswd.cell(row, "inode"), "subswd.inode", std::nullopt));
    PSSE_ASSIGN_OR_RETURN(const std::int64_t jnode,
                          psse_integer_cell(rows.subswd.cell(row, "jnode"), "subswd.jnode", std::nullopt));
    if (!fits_i32(inode)) return rawx_format_error("RAWX subswd.inode is outside the i32 range");
    if (!fits_i32(jnode)) return rawx_format_error("RAWX subswd.jnode is outside the i32 range");
    const auto first = nodes.find(std::pair{isub, inode});
    if (first == nodes.end()) {
      return rawx_format_error(core::str_cat("RAWX switch refers to unknown node ", isub, "/", inode));
    }
    const auto second = nodes.find(std::pair{isub, jnode});
    if (second == nodes.end()) {
      return rawx_format_error(core::str_cat("RAWX switch refers to unknown node ", isub, "/", jnode));
    }
    // A switch record carries a single voltage level, taken from its first node, so the second
    // node must be in the same one.
    if (first->second.level != second->second.level) {
      return rawx_format_error(core::str_cat("RAWX switch joins nodes ", isub, "/", inode, " and ", isub, "/", jnode,
                                             " in different voltage levels"));
    }
    PSSE_ASSIGN_OR_RETURN(const std::string swdid, identifier_cell(rows.subswd.cell(row, "swdid"), "1"));
    // The smaller node number comes first, so the id does not depend on the direction the row is
    // written in: nodes 7 and 3 of substation 4 with device id 1 give `4/3-7/1`. The endpoints
    // below keep the row's own direction.
    PsseComponent component{"switch", core::str_cat(isub, "/", std::min(inode, jnode), "-", std::max(inode, jnode),
                                                    "/", swdid)};
    PSSE_ASSIGN_OR_RETURN(const std::int64_t type, psse_integer_cell(rows.subswd.cell(row, "type"), "subswd.type", 1));
    PSSE_ASSIGN_OR_RETURN(const std::int64_t stat, psse_integer_cell(rows.subswd.cell(row, "stat"), "subswd.stat", 1));
    PsseSwitchRecord record;
    record.component = component;
    record.voltage_level = first->second.level;
    // Only type 2 becomes a breaker; the default 1 and other values become disconnectors. A stated
    // type is also kept as a property, so the distinction lost here can still be read there.
    record.kind = type == 2 ? PsseSwitchKind::breaker : PsseSwitchKind::disconnector;
    record.endpoint1 = PsseEndpoint{true, first->second.node};
    record.endpoint2 = PsseEndpoint{true, second->second.node};
    // Only status 1 means closed. A missing status defaults to 1 and so reads as closed, while any
    // other number reads as open.
    record.open = stat != 1;
    record.retained = false;
    built.switches.push_back(std::move(record));
    PsseProperties properties;
    properties.emplace("psse_swdid", swdid);
    // A column the table lacks gives a null cell and no property, so the list may name fields that
    // not every source provides.
    for (std::string_view field : {"type", "stat", "nstat", "xpu", "rate1", "rate2", "rate3", "rsetnam"}) {
      put_property(properties, core::str_cat("psse_", field), rows.subswd.cell(row, field), false);
    }
    PSSE_ASSIGN_OR_RETURN(auto name, string_cell(rows.subswd.cell(row, "name"), "subswd.name"));
    put_metadata(component, std::move(name), std::move(properties));
  }

  // Equipment terminals.
  PSSE_ASSIGN_OR_RETURN(const auto equipment_map, map_psse_equipment(network, equipment));
  const DcLineOwners dc_lines(equipment_map);
  // Rows seen so far for the same equipment at the same bus. This tells repeated rows apart when
  // they are numbered below.
  std::map<std::pair<EquipmentKey, std::uint64_t>, std::uint64_t> counters;
  std::set<PsseComponent> terminal_nodes;
  for (const auto& row : rows.subterm.rows) {
    PSSE_ASSIGN_OR_RETURN(const std::int64_t isub,
                          psse_integer_cell(rows.subterm.cell(row, "isub"), "subterm.isub", std::nullopt));
    PSSE_ASSIGN_OR_RETURN(const std::int64_t inode,
                          psse_integer_cell(rows.subterm.cell(row, "inode"), "subterm.inode", std::nullopt));
    if (!fits_i32(inode)) return rawx_format_error("RAWX subterm.inode is outside the i32 range");
    const auto node = nodes.find(std::pair{isub, inode});
    if (node == nodes.end()) {
      return rawx_format_error(core::str_cat("RAWX equipment terminal refers to unknown node ", isub, "/", inode));
    }
    PSSE_ASSIGN_OR_RETURN(const std::string type, identifier_cell(rows.subterm.cell(row, "type"), ""));
    if (type.empty()) return rawx_format_error("RAWX subterm.type is empty");
    PSSE_ASSIGN_OR_RETURN(std::string eqid, identifier_cell(rows.subterm.cell(row, "eqid"), "1"));
    PSSE_ASSIGN_OR_RETURN(const std::uint64_t ibus, bus_cell(rows.subterm.cell(row, "ibus"), "subterm.ibus"));
    PSSE_ASSIGN_OR_RETURN(const std::uint64_t jbus, bus_cell(rows.subterm.cell(row, "jbus"), "subterm.jbus"));
    PSSE_ASSIGN_OR_RETURN(const std::uint64_t kbus, bus_cell(rows.subterm.cell(row, "kbus"), "subterm.kbus"));
    const EquipmentKey key = make_key(type, std::move(eqid), {ibus, jbus, kbus});
    PsseComponent owner;
    // Terminals are numbered in the equipment's own bus order (from, to; windings 1, 2, 3).
    std::array<std::uint64_t, 3> ordered = key.buses;
    // The exact key is tried first. Only when it fails is the row tried as a DC line named by one
    // converter bus, and a match there supplies the line's full bus order, so the terminal gets
    // the same number as if both buses had been written.
    if (const auto found = equipment_map.find(key); found != equipment_map.end()) {
      owner = found->second.component;
      ordered = found->second.buses;
    } else if (const auto converter = dc_lines.find(key, ibus)) {
      owner = converter->component;
      ordered = converter->buses;
    } else {
      // Unmatched equipment does not fail the read. Its terminal is kept under a component made
      // from the key, with a finding, and its terminals are numbered in the key's sorted bus
      // order.
      const std::string identity = equipment_identity(key);
      record_finding(context, k_read_psse_retained_source_only,
                     core::str_cat("PSS/E RAWX terminal refers to equipment `", identity,
                                   "` outside the typed balanced calculation view"));
      owner = PsseComponent{"equipment", identity};
    }
    std::optional<std::size_t> position;
    std::size_t nonzero = 0;
    for (std::uint64_t bus : ordered) {
      // Zeros are unused places and do not count towards the terminal number. A row whose own bus
      // is 0 therefore matches nothing and is refused below.
      if (bus == 0) continue;
      if (bus == ibus) {
        position = nonzero;
        break;
      }
      ++nonzero;
    }
    if (!position) return rawx_format_error("RAWX subterm.ibus is absent from its equipment buses");
    // For buses 10, 20, 0 a row at bus 20 has position 1 and becomes terminal 2. When both ends
    // stand on bus 10, each row finds position 0, and the counter makes the first terminal 1 and
    // the second terminal 2.
    std::uint64_t& counter = counters[std::pair{key, ibus}];
    const std::uint64_t number = *position + counter + 1;
    ++counter;
    // The terminal number is stored in eight bits, so a larger one would wrap round in the cast
    // below.
    if (number > 255) return rawx_format_error("RAWX equipment has more than 255 terminals");
    PsseTerminalRecord terminal;
    terminal.equipment = owner;
    terminal.terminal = static_cast<std::uint8_t>(number);
    terminal.voltage_level = node->second.level;
    terminal.node = node->second.node;
    terminal.connected = true;
    built.terminals.push_back(std::move(terminal));
    terminal_nodes.insert(node->second.node);
    // Equipment may have several terminal rows or metadata carried over from before, so an
    // existing record is kept with its name and other properties, and only the keys set below are
    // overwritten.
    auto [held, fresh] = metadata.try_emplace(owner);
    if (fresh) held->second.component = owner;
    PsseProperties& properties = held->second.properties;
    properties.insert_or_assign("psse_type", key.type);
    properties.insert_or_assign("psse_eqid", key.id);
    for (std::size_t k = 0; k < 3; ++k) {
      // These are the key's sorted buses, so for a two-bus element `psse_bus_1` is 0. They do not
      // give the order of the terminals.
      properties.insert_or_assign(core::str_cat("psse_bus_", k + 1), std::to_string(key.buses[k]));
    }
  }

  // Busbar sections on the nodes no equipment stands on.
  for (const auto& [number, entry] : nodes) {
    // This needs the complete set of terminal nodes, so the loop must follow the terminal rows.
    // Each node then has at least one terminal, either of equipment or of its busbar section.
    if (terminal_nodes.contains(entry.node)) continue;
    PsseComponent busbar{"busbar_section", entry.node.local_id};
    built.busbar_sections.push_back(PsseBusbarRecord{busbar, entry.level, entry.node});
    PsseTerminalRecord terminal;
    terminal.equipment = busbar;
    terminal.terminal = 1;
    terminal.voltage_level = entry.level;
    terminal.node = entry.node;
    terminal.connected = true;
    built.terminals.push_back(std::move(terminal));
    std::optional<std::string> name;
    // The section takes over the node's name, which is copied because the node keeps its own
    // metadata record.
    if (const auto found = metadata.find(entry.node); found != metadata.end()) name = found->second.name;
    put_metadata(busbar, std::move(name), {});
  }

  // The records are moved out here, so `metadata` must not be read after this loop. It comes last
  // because the steps above still add to the map.
  for (auto& [component, record] : metadata) built.component_metadata.push_back(std::move(record));
  auto built_connectivity = build_psse_connectivity(built);
  if (!built_connectivity.ok()) return rawx_format_error(built_connectivity.error().diagnostics().front().message);
  reset_detailed_connectivity(network) = SharedValue<DetailedConnectivity>(std::move(built_connectivity).value());
  // Must follow the assignment above, because the bus split plan is made from the network and has
  // to see the new switches and terminals.
  take_cut_off_elements_out_of_service(network, context);
  return {};
}

// Returns false when the block holds no substation, and the network is then left as it was. True
// means that the connectivity was replaced. Errors from collecting or building the rows are passed
// on.
CaseResult<bool> read_psse_substation_block(std::string_view text, BalancedNetwork& network,
                                            FindingCollector& context,
                                            const std::vector<PsseEquipmentRecord>& equipment,
                                            std::size_t search_from) {
  BlockRows rows;
  PSSE_ASSIGN_OR_RETURN(const bool found, collect_block_rows(text, search_from, rows, context));
  if (!found) return false;
  // Comes before the build because equipment is linked to its terminals by uid, and elements
  // without one would be treated as unknown.
  assign_missing_uids(network);
  PSSE_TRY(read_psse_node_breaker(network, rows, equipment, context));
  return true;
}

// The index holds pointers into the given span, so it is usable only while that bus list is
// neither changed nor freed.
OrderedBusIndex build_ordered_bus_index(std::span<const Bus> buses) {
  std::vector<std::pair<std::uint64_t, const Bus*>> pairs;
  pairs.reserve(buses.size());
  for (const Bus& bus : buses) pairs.emplace_back(bus.id, &bus);
  // The sort must be stable: for the numbers 7, 3, 7 the two entries of bus 7 keep their list
  // order, and the loop below can then take the later one by keeping the last of each run.
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  OrderedBusIndex index;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    // Of a run of equal numbers only the last (the latest in list order) enters.
    if (i + 1 < pairs.size() && pairs[i + 1].first == pairs[i].first) continue;
    // The pairs arrive in ascending order, so the end is the right hint each time and each
    // insertion avoids a search.
    index.emplace_hint(index.end(), pairs[i]);
  }
  return index;
}

}  // namespace kelvane::tx
