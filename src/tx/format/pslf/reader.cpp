// The PSLF .epc reader: its entry, the field readers every section uses, buses and generators.
#include "tx/format/pslf/reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <numeric>

#include "core/json/writer.h"
#include "core/validation/text.h"
#include "tx/format/mod/format_helpers.h"
#include "tx/format/mod/format_utilities.h"
#include "tx/format/mod/numeric_constants.h"
#include "tx/format/mod/text_cells.h"
#include "tx/format/pslf/findings.h"
#include "tx/format/pslf/reader_internal.h"
#include "tx/format/pslf/writer_internal.h"
#include "tx/network/reference_check.h"
#include "tx/network/uids.h"

namespace kelvane::tx {
namespace pslf_detail {
namespace {

// Turns the text of a case into a network in three stages: the text is scanned into sections, one
// reader per section fills the shared PslfRead state, and the filled vectors are moved into the
// network's tables. Buses have to be read before generators, which take their voltage setpoint
// from bus_voltage. The field readers share one rule: an optional field that is absent or empty
// gives its fallback, while one that cannot be read ends the whole read with an error. Values
// without a member either go through ExtrasBuilder or are tallied by count_unread and reported
// once per section by note_unread.
CaseError invalid_field(std::string_view label, std::size_t index, std::string_view token, std::uint64_t line) {
  return pslf_error(core::str_cat(label, " field ", index, " value ", token, " is invalid at line ", line));
}

// Tests for an absent or zero-length token only, so the index may lie past the end of a short
// record. The readers with a fallback use it to tell "not given" from "given but unreadable".
bool stated(Tokens tokens, std::size_t index) noexcept { return index < tokens.size() && !tokens[index].empty(); }

// The first solution parameter line whose first token is the keyword and whose second reads as a number.
std::optional<double> solution_parameter(const EpcScan& scan, std::string_view keyword) {
  for (const std::string& line : scan.solution_parameter_lines) {
    const EpcTokens tokens = epc_text_tokens(line);
    if (tokens.tokens.size() < 2 || !ascii_case_equal(tokens.tokens[0], keyword)) continue;
    // A matching line with an unreadable value does not end the search: after "sbase abc", a later
    // "sbase 100" still supplies 100.
    if (auto value = parse_number_cell(tokens.tokens[1])) return value;
  }
  return std::nullopt;
}

// A plain decimal integer with an optional sign, within 64 signed bits.
std::optional<std::int64_t> parse_bus_type(std::string_view text) noexcept {
  std::string_view digits = text;
  // std::from_chars takes a minus sign but refuses a plus sign, so the plus is removed first.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || digits == "-") return std::nullopt;
  std::int64_t value = 0;
  const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The number must use up the whole token. "2" is read, while "2.0" stops at the point and is
  // refused.
  if (parsed.ec != std::errc{} || parsed.ptr != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// Every type without a case of its own becomes a PQ bus, so 1 and -2 both give pq and no integer
// is refused.
BusKind pslf_bus_kind(std::int64_t type) noexcept {
  switch (type) {
    case 0: return BusKind::ref;
    case 2: return BusKind::pv;
    case 4: return BusKind::isolated;
    default: return BusKind::pq;
  }
}

// Joins runs of neighbouring positions, which requires them in ascending order without repeats.
// With side "rhs", the positions 8, 9, 10 and 14 give "rhs 8 to 10, rhs 14": the inner loop moves
// j to the 10, and the next round starts at the 14. An empty list gives an empty text.
std::string ranges_text(std::string_view side, const std::vector<std::size_t>& positions) {
  std::string out;
  for (std::size_t i = 0; i < positions.size();) {
    std::size_t j = i;
    while (j + 1 < positions.size() && positions[j + 1] == positions[j] + 1) ++j;
    if (!out.empty()) out.append(", ");
    out.append(core::str_cat(side, " ", positions[i]));
    if (j > i) out.append(core::str_cat(" to ", positions[j]));
    i = j + 1;
  }
  return out;
}

}  // namespace

CaseError pslf_error(std::string message) { return CaseError{CaseError::FormatRead{k_label, std::move(message)}}; }

// Reads an identifier by one of two routes. Plain digits are parsed as an integer, which keeps
// large values exact where a double would round them above 2^53. Anything else goes through the
// number parser and is accepted only if it is a whole, non-negative value below 2^63.
std::optional<std::uint64_t> parse_epc_id(std::string_view text) noexcept {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  bool all_digits = !digits.empty();
  for (char c : digits) all_digits = all_digits && c >= '0' && c <= '9';
  if (all_digits) {
    std::uint64_t value = 0;
    const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Digits too long for 64 bits do not fail here but fall through to the number route, where the
    // upper bound applies.
    if (parsed.ec == std::errc{}) {
      // Both routes share this limit, so an accepted identifier also fits a signed 64-bit integer.
      if (value >= (std::uint64_t{1} << 63)) return std::nullopt;
      return value;
    }
  }
  const std::optional<double> number = parse_number_cell(text);
  if (!number) return std::nullopt;
  const double x = *number;
  // The conditions are negated so that NaN is refused as well; infinity minus its own truncation
  // is NaN and fails the same way. A value of 12.5 leaves 0.5 and is refused. The range has to be
  // tested before the cast, because converting an out-of-range double to an integer is undefined.
  if (!(x - std::trunc(x) == 0.0) || !(x >= 0.0 && x < k_two_pow_63)) return std::nullopt;
  return static_cast<std::uint64_t>(x);
}

// Has no fallback. A record too short to hold the field gets the "missing" error, and a field that
// is present but is no identifier gets the "invalid" error with its zero-based position.
CaseResult<std::uint64_t> read_epc_required_id(Tokens tokens, std::size_t index, std::string_view label,
                                               std::uint64_t line) {
  if (index >= tokens.size()) return pslf_error(core::str_cat(label, " missing at line ", line));
  if (auto id = parse_epc_id(tokens[index])) return *id;
  return invalid_field(label, index, tokens[index], line);
}

// Only an absent or empty field takes the fallback. A bus area left empty becomes 1, but one that
// holds unreadable text is an error and not 1.
CaseResult<std::uint64_t> read_epc_optional_id(Tokens tokens, std::size_t index, std::uint64_t fallback,
                                               std::string_view label, std::uint64_t line) {
  if (!stated(tokens, index)) return fallback;
  if (auto id = parse_epc_id(tokens[index])) return *id;
  return invalid_field(label, index, tokens[index], line);
}

// Checks that the field can be read, not that the value makes sense; no range is applied here.
CaseResult<double> read_epc_number(Tokens tokens, std::size_t index, double fallback, std::string_view label,
                                   std::uint64_t line) {
  if (!stated(tokens, index)) return fallback;
  if (auto value = parse_number_cell(tokens[index])) return *value;
  return invalid_field(label, index, tokens[index], line);
}

// Looks at the first token of the side it is given, so the caller must pass the side that starts
// with the status. A missing status means in service, and so does a nonzero value such as 2 or -1.
CaseResult<bool> read_epc_status(Tokens tokens, std::string_view label, std::uint64_t line) {
  if (!stated(tokens, 0)) return true;
  const std::optional<double> value = parse_number_cell(tokens[0]);
  if (!value) return invalid_field(label, 0, tokens[0], line);
  return *value != 0.0;  // NaN is in service
}

// Unreadable text counts as zero here and raises no error. NaN counts as nonzero.
bool nonzero_token(std::string_view token) noexcept {
  const std::optional<double> value = parse_number_cell(token);
  return value && *value != 0.0;
}

// ---- Extras ----

void ExtrasBuilder::texts(std::string key, Tokens values) {
  // The kind tells finish which slot of the entry to read; the other slots stay empty.
  Entry entry{std::move(key), Kind::texts, {}, 0, {}};
  entry.texts.assign(values.begin(), values.end());
  entries_.push_back(std::move(entry));
}

void ExtrasBuilder::text(std::string key, std::string_view value) {
  Entry entry{std::move(key), Kind::text, {}, 0, {}};
  entry.texts.emplace_back(value);
  entries_.push_back(std::move(entry));
}

void ExtrasBuilder::number(std::string key, double value) {
  entries_.push_back(Entry{std::move(key), Kind::number, {}, value, {}});
}

void ExtrasBuilder::object(std::string key, const core::json::ValueTree& value) {
  entries_.push_back(Entry{std::move(key), Kind::object, {}, 0, value});
}

// Removes every entry with this key. The adding methods do not look for an earlier entry, so a
// caller that wants to replace a value has to erase it first.
void ExtrasBuilder::erase(std::string_view key) {
  std::erase_if(entries_, [&](const Entry& entry) { return entry.key == key; });
}

Extras ExtrasBuilder::finish() {
  // An element without extras gets a default Extras and not an empty JSON object.
  if (entries_.empty()) return Extras{};
  core::json::TreeBuilder builder(core::json::ObjectOrder::sorted);
  builder.begin_object();
  for (const Entry& entry : entries_) {
    builder.key(entry.key);
    switch (entry.kind) {
      case Kind::texts: builder.value(json_string_array(entry.texts).root()); break;
      case Kind::text: builder.string_value(entry.texts.front()); break;
      case Kind::number:
        // JSON has no notation for infinity or NaN, so such a number is kept as null under its
        // key.
        if (std::isfinite(entry.number)) {
          builder.f64_number(entry.number);
        } else {
          builder.null_value();
        }
        break;
      case Kind::object: builder.value(entry.tree.root()); break;
    }
  }
  builder.end_object();
  // Leaves the builder empty, so that using it again does not carry fields over to the next
  // element.
  entries_.clear();
  return Extras{builder.finish()};
}

// Keeps the tail of each side from the given position onwards. With lhs_from 3, a left side of
// five tokens stores tokens 3 and 4, while one of three tokens stores no key at all.
void attach_epc_extras(ExtrasBuilder& extras, const EpcTokens& record, std::size_t lhs_from, std::size_t rhs_from) {
  const Tokens lhs = record.lhs();
  const Tokens rhs = record.rhs();
  // The size test also guards subspan, whose offset must not lie past the end.
  if (lhs.size() > lhs_from) extras.texts("pslf_lhs_extra", lhs.subspan(lhs_from));
  if (rhs.size() > rhs_from) extras.texts("pslf_rhs_extra", rhs.subspan(rhs_from));
}

// Stores the identifier only when it differs from "1", so a missing "id" extra stands for "1", a
// blank field or a record too short to have one.
void attach_epc_device_id(ExtrasBuilder& extras, Tokens lhs) {
  if (lhs.size() < 4) return;
  const std::string_view id = trim_white_space(lhs[3]);
  if (id.empty() || id == "1") return;
  extras.text("id", id);
}

// ---- Read state ----

std::span<const EpcRecord> PslfRead::records(std::string_view section) const {
  const auto found = scan.sections.find(section);
  if (found == scan.sections.end()) return {};
  return found->second.records;
}

// Looks a bus up by number through an index of positions sorted by id, built on first use. Where a
// number occurs twice, the later bus wins: ids 5, 3, 5 give the positions 1, 0, 2, and a search
// for 5 ends just past position 2.
BusVoltage PslfRead::bus_voltage(std::uint64_t bus) {
  // The index is rebuilt when the number of buses has changed. Changing an id in place would go
  // unnoticed.
  if (buses_by_number_.size() != buses.size()) {
    buses_by_number_.resize(buses.size());
    std::iota(buses_by_number_.begin(), buses_by_number_.end(), std::size_t{0});
    // The stable sort keeps buses with equal ids in reading order, which the "later one wins" rule
    // depends on.
    std::stable_sort(buses_by_number_.begin(), buses_by_number_.end(),
                     [&](std::size_t a, std::size_t b) { return buses[a].id < buses[b].id; });
  }
  const auto after = std::upper_bound(buses_by_number_.begin(), buses_by_number_.end(), bus,
                                      [&](std::uint64_t id, std::size_t position) { return id < buses[position].id; });
  // The test for the beginning comes first, since there is no element before it to look at when
  // every id is larger or the list is empty.
  if (after == buses_by_number_.begin() || buses[*(after - 1)].id != bus) return BusVoltage{};
  const std::size_t position = *(after - 1);
  return BusVoltage{buses[position].vm, bus_vsched[position], buses[position].base_kv, true};
}

void PslfRead::release(std::string_view section) {
  const auto found = scan.sections.find(section);
  // Swapping with an empty vector gives the memory back, whereas clear would keep the capacity.
  if (found != scan.sections.end()) std::vector<EpcRecord>().swap(found->second.records);
}

// True the first time a key is given and false from then on, so a caller can report a repeated
// condition once.
bool PslfRead::first_notice(std::string_view key) { return notices.emplace(key).second; }

void PslfRead::set_span(const EpcRecord& record) {
  // The cursor is optional; without one, no position is tracked.
  if (findings.source_cursor) {
    findings.source_cursor->current_span =
        std::pair<std::uint64_t, std::uint64_t>{record.start, record.start + record.source.size()};
  }
}

void PslfRead::clear_span() {
  if (findings.source_cursor) findings.source_cursor->current_span.reset();
}

// Tallies fields that hold something but have no member to go to. Positions are pooled over the
// records of a section, and each record counts once however many such fields it has.
void PslfRead::count_unread(const EpcTokens& tokens, const UnreadFields& fields) {
  bool any = false;
  const auto visit = [&](Tokens side, int which, const std::vector<std::pair<std::size_t, std::size_t>>& ranges) {
    for (const auto& [first, last] : ranges) {
      // Ranges include their last position and are cut off at the end of the record, so a very
      // large upper bound simply means "to the end".
      for (std::size_t i = first; i <= last && i < side.size(); ++i) {
        const std::string_view token = trim_white_space(side[i]);
        if (token.empty()) continue;
        const std::optional<double> value = parse_number_cell(token);
        // A blank or zero field is taken to state nothing. Text that is not a number is kept in
        // the tally.
        if (value && *value == 0.0) continue;
        unread_positions_.emplace(which, i);
        any = true;
      }
    }
  };
  visit(tokens.lhs(), 0, fields.lhs);
  visit(tokens.rhs(), 1, fields.rhs);
  if (any) ++unread_records_;
}

// Makes one finding from the tally. If three records used rhs 8 and 9 between them, it names "rhs
// 8 to 9" of 3 records, even if no single record used both.
void PslfRead::note_unread(std::string_view section) {
  if (unread_records_ > 0) {
    std::vector<std::size_t> lhs;
    std::vector<std::size_t> rhs;
    for (const auto& [which, index] : unread_positions_) (which == 0 ? lhs : rhs).push_back(index);
    std::string positions = ranges_text("lhs", lhs);
    const std::string right = ranges_text("rhs", rhs);
    if (!positions.empty() && !right.empty()) positions.append(", ");
    positions.append(right);
    record_finding(findings, k_read_pslf_retained_source_only,
                   core::str_cat(section, ": field(s) ", positions, " of ", unread_records_,
                                 " record(s) retained in source text only"));
  }
  // The tally is shared by the section readers, so it must start empty for the next section.
  unread_positions_.clear();
  unread_records_ = 0;
}

// ---- Buses ----

CaseResult<void> read_epc_buses(PslfRead& read) {
  // Splits the right side past the mapped fields: positions 8 to 20 are only reported when they
  // hold something, and those from 21 on are kept as extras.
  const UnreadFields unread{{}, {{8, 20}}};
  const std::span<const EpcRecord> records = read.records("bus data");
  read.buses.reserve(records.size());
  read.bus_vsched.reserve(records.size());
  // One token buffer is refilled for each record, so lhs and rhs are valid only until the next
  // call of epc_record_tokens.
  EpcTokens tokens;
  for (const EpcRecord& record : records) {
    read.set_span(record);
    epc_record_tokens(record, tokens);
    const Tokens lhs = tokens.lhs();
    const Tokens rhs = tokens.rhs();
    const std::uint64_t line = record.line;
    Bus bus;
    PSLF_ASSIGN_OR_RETURN(bus.id, read_epc_required_id(lhs, 0, "bus id", line));
    if (lhs.size() >= 2) bus.name = std::string(trim_white_space(lhs[1]));
    // Without a type the bus keeps the kind it was constructed with.
    if (stated(rhs, 0)) {
      const std::optional<std::int64_t> type = parse_bus_type(rhs[0]);
      if (!type) return invalid_field("bus type", 0, rhs[0], line);
      bus.kind = pslf_bus_kind(*type);
    }
    PSLF_ASSIGN_OR_RETURN(bus.vm, read_epc_number(rhs, 2, 1.0, "bus voltage", line));
    PSLF_ASSIGN_OR_RETURN(bus.va, read_epc_number(rhs, 3, 0.0, "bus angle", line));
    PSLF_ASSIGN_OR_RETURN(bus.base_kv, read_epc_number(lhs, 2, 0.0, "bus nominal kV", line));
    PSLF_ASSIGN_OR_RETURN(bus.vmax, read_epc_number(rhs, 6, 1.1, "bus vmax", line));
    PSLF_ASSIGN_OR_RETURN(bus.vmin, read_epc_number(rhs, 7, 0.9, "bus vmin", line));
    PSLF_ASSIGN_OR_RETURN(bus.area, read_epc_optional_id(rhs, 4, 1, "bus area", line));
    PSLF_ASSIGN_OR_RETURN(bus.zone, read_epc_optional_id(rhs, 5, 1, "bus zone", line));
    ExtrasBuilder extras;
    attach_epc_extras(extras, tokens, 3, 21);
    bus.extras = extras.finish();
    // Must follow the reading of bus.vm, which is its fallback: a bus at 1.02 without a scheduled
    // voltage gets 1.02.
    PSLF_ASSIGN_OR_RETURN(const double vsched, read_epc_number(rhs, 1, bus.vm, "bus vsched", line));
    read.count_unread(tokens, unread);
    // Both lists grow together, and only once every field has been read, because bus_voltage uses
    // one position for both.
    read.bus_vsched.push_back(vsched);
    read.buses.push_back(std::move(bus));
  }
  // The error returns above skip this call, which leaves the span on the failing record.
  read.clear_span();
  read.note_unread("bus data");
  return {};
}

// ---- Generators ----

CaseResult<void> read_epc_generators(PslfRead& read) {
  // The long identifier has no member of a generator; the bus name and base voltage (lhs 1 and 2)
  // repeat the bus record. The identifier (lhs 3) is kept where the writer would not give it back.
  const UnreadFields unread{{{4, 4}}, {{1, 2}, {4, 7}, {15, 1'000'000}}};
  const std::span<const EpcRecord> records = read.records("generator data");
  read.generators.reserve(records.size());
  BusIdTable written_ids;  // what the writer gives the generators read so far, per bus
  EpcTokens tokens;
  for (const EpcRecord& record : records) {
    read.set_span(record);
    epc_record_tokens(record, tokens);
    const Tokens lhs = tokens.lhs();
    const Tokens rhs = tokens.rhs();
    const std::uint64_t line = record.line;
    Generator generator;
    PSLF_ASSIGN_OR_RETURN(generator.bus, read_epc_required_id(lhs, 0, "generator bus", line));
    // The unit holds the scheduled voltage of the bus it regulates (the record's "no", its own bus
    // when it names none the case holds), in per unit.
    const std::optional<std::uint64_t> regulated = rhs.size() > 1 ? parse_epc_id(rhs[1]) : std::nullopt;
    BusVoltage voltage = regulated ? read.bus_voltage(*regulated) : BusVoltage{};
    if (!voltage.known) voltage = read.bus_voltage(generator.bus);
    // A scheduled voltage that is zero, negative or NaN gives way to the solved one: 0 scheduled
    // and 1.01 solved give 1.01.
    generator.vg = voltage.vsched > 0.0 ? voltage.vsched : voltage.volt;
    PSLF_ASSIGN_OR_RETURN(generator.pg, read_epc_number(rhs, 8, 0.0, "generator pgen", line));
    PSLF_ASSIGN_OR_RETURN(generator.qg, read_epc_number(rhs, 11, 0.0, "generator qgen", line));
    PSLF_ASSIGN_OR_RETURN(generator.pmax, read_epc_number(rhs, 9, 0.0, "generator pmax", line));
    PSLF_ASSIGN_OR_RETURN(generator.pmin, read_epc_number(rhs, 10, 0.0, "generator pmin", line));
    PSLF_ASSIGN_OR_RETURN(generator.qmax, read_epc_number(rhs, 12, 0.0, "generator qmax", line));
    PSLF_ASSIGN_OR_RETURN(generator.qmin, read_epc_number(rhs, 13, 0.0, "generator qmin", line));
    PSLF_ASSIGN_OR_RETURN(generator.mbase, read_epc_number(rhs, 14, 100.0, "generator mbase", line));
    PSLF_ASSIGN_OR_RETURN(generator.in_service, read_epc_status(rhs, "generator status", line));
    generator.energy_source = EnergySource::other;
    generator.voltage_regulation_on = true;
    const std::string_view id = lhs.size() > 3 ? trim_white_space(lhs[3]) : std::string_view{};
    // The free number has to be asked for before claim_bus_id enters this unit in the table, or
    // the comparison would be made against the number after it.
    const bool kept = !id.empty() && id != first_free_number(written_ids[generator.bus]);
    // Units whose identifier is not kept are claimed as well, so that the numbering for later
    // units on the same bus takes them into account.
    claim_bus_id(kept ? std::optional<std::string_view>{id} : std::nullopt, generator.bus, written_ids);
    // The current size is the position this generator is about to take, so this has to come before
    // the push_back: the third unit is stored under 2.
    if (kept) read.generator_ids.emplace_back(read.generators.size(), std::string(id));
    read.count_unread(tokens, unread);
    read.generators.push_back(std::move(generator));
  }
  read.clear_span();
  read.note_unread("generator data");
  return {};
}


}  // namespace pslf_detail

CaseResult<BalancedNetwork> read_pslf_epc(std::string_view text, std::optional<std::string_view> case_name,
                                          FindingCollector& findings) {
  using namespace pslf_detail;
  EpcScan scan = scan_epc_sections(text, findings);
  PslfRead read(scan, findings);

  if (auto base = solution_parameter(scan, "sbase")) {
    read.base_mva = *base;
  } else {
    record_finding(findings, k_read_pslf_value_defaulted,
                   "no PSLF sbase solution parameter found; defaulting baseMVA to 100");
  }
  std::string name = "case";
  bool named = false;
  for (const std::string& line : scan.title_lines) {
    const std::string_view trimmed = trim_white_space(line);
    if (trimmed.empty()) continue;
    name = std::string(trimmed);
    named = true;
    break;
  }
  // The caller's name serves only when no title line has text; an existing title takes precedence.
  if (!named && case_name) name = std::string(*case_name);

  // Each section's records go as soon as they are mapped, before the next section's elements grow.
  const auto step = [&](CaseResult<void> result, std::string_view section) {
    read.release(section);
    return result;
  };
  if (auto r = step(read_epc_buses(read), "bus data"); !r.ok()) return std::move(r).error();
  if (auto r = step(read_epc_loads(read), "load data"); !r.ok()) return std::move(r).error();
  if (auto r = step(read_epc_shunts(read), "shunt data"); !r.ok()) return std::move(r).error();
  if (auto r = step(read_epc_svds(read), "svd data"); !r.ok()) return std::move(r).error();
  // Set before the branch reader is called with this state; it stays empty when no such parameter
  // can be read.
  read.jump = solution_parameter(scan, "jump");
  if (auto r = step(read_epc_branches(read), "branch data"); !r.ok()) return std::move(r).error();
  if (auto r = step(read_epc_transformers(read), "transformer data"); !r.ok()) return std::move(r).error();
  if (auto r = step(read_epc_generators(read), "generator data"); !r.ok()) return std::move(r).error();
  read_epc_dc_links(read);
  note_retained_epc_sections(scan, findings);

  BalancedNetworkTables tables;
  tables.name = std::move(name);
  tables.base_mva = read.base_mva;
  // A fixed value; the frequency is not taken from the text.
  tables.base_frequency = 60.0;
  tables.source_format = SourceFormat::pslf;
  tables.generated_uids = SharedValue<UidSet>{UidSet{}};
  // From here on the lists in the read state are moved away, so bus_voltage can no longer be used.
  tables.buses = SharedList<Bus>(std::move(read.buses));
  tables.loads = SharedList<Load>(std::move(read.loads));
  tables.shunts = SharedList<Shunt>(std::move(read.shunts));
  tables.branches = SharedList<Branch>(std::move(read.branches));
  tables.generators = SharedList<Generator>(std::move(read.generators));
  tables.hvdc = SharedList<Hvdc>(std::move(read.hvdc));
  tables.transformers_3w = SharedList<Transformer3W>(std::move(read.transformers_3w));
  BalancedNetwork network(std::move(tables));
  // The identifiers were stored by position in the generator list, so they can be attached only
  // now that the network exists and holds the list in the same order.
  if (!read.generator_ids.empty()) {
    auto kept = keep_generator_ids(network, k_label, k_generator_id_property, std::move(read.generator_ids));
    if (!kept.ok()) return std::move(kept).error();
  }
  // The generator reader accepts a bus number that no bus record has; such references are judged
  // here, on the finished network.
  if (auto checked = check_network_references(network, k_label); !checked.ok()) return std::move(checked).error();
  return network;
}

}  // namespace kelvane::tx
