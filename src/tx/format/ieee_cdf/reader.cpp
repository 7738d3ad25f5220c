/*
 * Turns the text of a case into a BalancedNetwork in one pass over its cards, followed by a pass
 * that resolves bus references. The pass is a small state machine whose state is section_: a
 * header card opens a section, a terminator closes it, and other cards go to the handler of the
 * open section. The handlers append to the table vectors, count defaulted or dropped values in
 * summary_, and park references in pending_, because a bus may be declared after the card that
 * names it. A CaseError stops the read, while a finding is recorded and the read goes on.
 */
#include "tx/format/ieee_cdf/reader.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/json/writer.h"
#include "core/validation/folded_items.h"
#include "core/validation/text.h"
#include "tx/collect/number_text.h"
#include "tx/format/ieee_cdf/cards.h"
#include "tx/format/ieee_cdf/probe.h"
#include "tx/format/mod/numeric_constants.h"
#include "tx/format/mod/text_cells.h"
#include "tx/network/reference_check.h"

namespace kelvane::tx {
namespace {

using core::str_cat;

// --- Lines and tokens ---

// The lines of the text: split at line feeds, trailing carriage returns and line feeds removed, no
// empty line after a final line feed. Line numbers count from 1.
std::vector<CdfCard> split_cards(std::string_view text, std::size_t start) {
  // Blank lines are kept as empty cards so that line numbers stay true. For "A\r\n\nB" read from
  // 0, the cards cover bytes 0 to 1, 3 to 3 and 4 to 5 and are numbered 1, 2 and 3. Offsets count
  // from the beginning of the whole text, not from start.
  std::vector<CdfCard> cards;
  std::size_t position = start;
  std::uint64_t number = 0;
  while (position < text.size()) {
    const std::size_t feed = text.find('\n', position);
    const std::size_t end = feed == std::string_view::npos ? text.size() : feed;
    std::size_t content_end = end;
    while (content_end > position && (text[content_end - 1] == '\r' || text[content_end - 1] == '\n')) --content_end;
    cards.push_back(make_cdf_card(text.substr(position, content_end - position),
                                  CdfRecord{++number, position, content_end}));
    position = feed == std::string_view::npos ? text.size() : feed + 1;
  }
  return cards;
}

// Byte length of the Unicode white-space character at `at`, or 0.
std::size_t white_space_length(std::string_view text, std::size_t at) noexcept {
  // Reads past the end give 0, so a sequence cut off by the end of the text matches nothing.
  const auto byte = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
  const unsigned c0 = byte(at);
  if (c0 == ' ' || (c0 >= '\t' && c0 <= '\r')) return 1;
  // Multi-byte white space has to match whole; a no-break space is the bytes C2 A0 and gives 2.
  if (c0 == 0xC2 && (byte(at + 1) == 0x85 || byte(at + 1) == 0xA0)) return 2;
  if (c0 == 0xE1 && byte(at + 1) == 0x9A && byte(at + 2) == 0x80) return 3;
  if (c0 == 0xE2 && byte(at + 1) == 0x80) {
    const unsigned c2 = byte(at + 2);
    if ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF) return 3;
  }
  if (c0 == 0xE2 && byte(at + 1) == 0x81 && byte(at + 2) == 0x9F) return 3;
  if (c0 == 0xE3 && byte(at + 1) == 0x80 && byte(at + 2) == 0x80) return 3;
  return 0;
}

// The runs of non-white-space characters, in order.
std::vector<std::string_view> tokens_of(std::string_view text) {
  // The tokens are views into text, so they are valid for as long as it is. Stepping through a
  // token one byte at a time is sound because no white-space test accepts a UTF-8 continuation
  // byte as its first byte.
  std::vector<std::string_view> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    if (const std::size_t skip = white_space_length(text, i); skip > 0) {
      i += skip;
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && white_space_length(text, i) == 0) ++i;
    tokens.push_back(text.substr(start, i - start));
  }
  return tokens;
}

// Gives what tokens_of would put first, without building the vector, and an empty view when the
// text is blank.
std::string_view first_token(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t skip = white_space_length(text, i);
    if (skip == 0) break;
    i += skip;
  }
  const std::size_t start = i;
  while (i < text.size() && white_space_length(text, i) == 0) ++i;
  return text.substr(start, i - start);
}

// Does not depend on the locale, and accepts a negative char, which std::isalpha does not.
bool is_ascii_letter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Empty text is not a number, so callers that strip a sign first also reject a bare sign.
bool cdf_all_digits(std::string_view text) noexcept {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// An unsigned decimal number with an optional leading '+', within `max`.
template <class Unsigned>
std::optional<Unsigned> unsigned_of(std::string_view text) noexcept {
  // std::from_chars accepts no leading plus, so one is removed here. The digit test then refuses
  // "++5" and "+-5".
  if (text.starts_with('+')) text.remove_prefix(1);
  if (!cdf_all_digits(text)) return std::nullopt;
  Unsigned value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // A value too large for the type gives nothing rather than wrapping: 4294967296 has no 32-bit
  // result.
  if (result.ec != std::errc{} || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// --- Sections ---

enum class SectionKind : std::uint8_t { bus, branch, loss_zone, interchange, tie_line };

// The keyword is compared with the upper-cased first token of a card, the name is used in
// messages, and the terminator is compared as text, sign included.
struct SectionInfo {
  SectionKind kind;
  std::string_view keyword;
  std::string_view name;
  std::string_view terminator;
};

// An open section keeps a pointer to its entry here, so the table must have static lifetime. The
// terminators differ in length by section, and a wrong one still closes the section, with a
// finding.
constexpr std::array<SectionInfo, 5> k_sections{{
    {SectionKind::bus, "BUS", "bus data", "-999"},
    {SectionKind::branch, "BRANCH", "branch data", "-999"},
    {SectionKind::loss_zone, "LOSS", "loss zone", "-99"},
    {SectionKind::interchange, "INTERCHANGE", "interchange data", "-9"},
    {SectionKind::tie_line, "TIE", "tie line", "-999"},
}};

// State of the section being read. open_section sets info before storing the object in section_,
// so code that finds section_ engaged may dereference info without a test. The header record is
// kept so that a wrong item count is reported at the header rather than at the end.
struct OpenSection {
  const SectionInfo* info = nullptr;
  CdfRecord header;
  std::optional<std::uint64_t> declared;
  std::uint64_t records = 0;
};

// A reference to a bus that is resolved once every card is read.
struct PendingReference {
  enum class Kind : std::uint8_t { generator, transformer, area } kind;
  // Index into generators_, branches_ or areas_, as kind says. Those vectors grow while cards are
  // read, which would invalidate a pointer or reference but leaves an index right.
  std::size_t element = 0;
  std::uint64_t bus = 0;
  CdfRecord card;
};

// Cards of one stray kind after the first: the first is reported where it stands, the rest in one
// finding after the read, so a file of many stray cards still reads.
struct FurtherStrayCards {
  core::FoldedItems lines;
  // Meaningful once lines holds something; it gives the later finding its place in the source.
  CdfRecord first;

  void add(const CdfRecord& record) {
    // This test has to come before the add below, which ends the empty state.
    if (lines.empty()) first = record;
    lines.add(std::to_string(record.line));
  }
};

// Counters of the summary findings.
struct Summary {
  // The counters let report_summary record one finding per subject instead of one per card.
  std::uint64_t default_voltage_limits = 0;
  std::uint64_t unit_ratio_transformers = 0;
  // Tap limits, bands and steps are counted apart, so one transformer can add to all three
  // counters.
  std::uint64_t default_tap_limits = 0;
  std::uint64_t default_bands = 0;
  std::uint64_t default_steps = 0;
  std::uint64_t type0_limits = 0;
  std::uint64_t named_loss_zones = 0;
  std::uint64_t area_names_and_codes = 0;
  std::uint64_t tie_lines = 0;
};

// Reads one text once: nothing resets the tables or counters, and read moves the tables out at its
// end. The text and the context are held by view and by reference, so both must outlive the
// reader.
class CdfReader {
 public:
  CdfReader(std::string_view text, CdfReadContext& context) : text_(text), context_(context) {}

  CaseResult<BalancedNetwork> read(std::optional<std::string_view> name);

 private:
  CaseResult<void> read_title(const CdfCard& card);
  void open_section(const SectionInfo& info, const CdfCard& card);
  void close_section(const CdfCard& closing, bool with_terminator, bool at_end = false);
  bool partial_card_ = false;  // the text stopped inside a record card of an open section
  bool bus_section_ = false;     // a BUS DATA header was read
  bool branch_section_ = false;  // a BRANCH DATA header was read
  void check_item_count();
  CaseResult<void> read_record(const CdfCard& card);
  CaseResult<void> read_bus(const CdfCard& card);
  CaseResult<void> read_branch(const CdfCard& card);
  CaseResult<void> read_loss_zone(const CdfCard& card);
  CaseResult<void> read_interchange(const CdfCard& card);
  CaseResult<void> read_tie_line(const CdfCard& card);
  CaseResult<void> finish_references();
  void report_summary();

  std::string_view text_;
  CdfReadContext& context_;
  // Set by read_title before any other card is handled. Shunts, generators and transformer
  // controls take it over while their cards are read, so it must not change later.
  double base_mva_ = 100.0;
  std::optional<std::string> case_date_;
  std::optional<std::string> case_identification_;
  // Empty while the read stands between sections.
  std::optional<OpenSection> section_;

  std::map<std::uint64_t, std::uint64_t> declared_buses_;  // bus number -> line of its first card
  std::vector<Bus> buses_;
  std::vector<Load> loads_;
  std::vector<Shunt> shunts_;
  std::vector<Generator> generators_;
  std::vector<Branch> branches_;
  // Parallel to branches_: entry i is the card of branch i, which finish_references needs to place
  // its error.
  std::vector<CdfRecord> branch_cards_;
  std::vector<Area> areas_;
  std::vector<PendingReference> pending_;
  Summary summary_;
  // Counts include the first stray card, which is reported at once; the collections below take the
  // ones after it.
  std::uint64_t stray_records_ = 0;
  std::uint64_t stray_terminators_ = 0;
  FurtherStrayCards further_stray_records_;
  FurtherStrayCards further_stray_terminators_;
};

// Unwraps a result into a new variable, or returns its error from the enclosing method. It expands
// to several statements and declares two names, so it cannot be the body of an unbraced if, and
// each name can be used once per scope.
#define CDF_ASSIGN(lhs, expression)                   \
  auto lhs##_result = (expression);                   \
  if (!lhs##_result.ok()) return std::move(lhs##_result).error(); \
  auto lhs = std::move(lhs##_result).value()

// Reads the one value the case cannot do without, the MVA base, and fails without it. The other
// title fields are optional: a bad date costs a finding, and a blank field is passed over.
CaseResult<void> CdfReader::read_title(const CdfCard& card) {
  const auto base = cdf_field(card, 32, 37);
  if (!base) return cdf_record_error(context_, card.record, "title card has no MVA base in columns 32-37");
  const auto value = parse_number_cell(*base);
  // Later cards are scaled by this base, so zero, negative and non-finite values end the read
  // here.
  if (!value || !std::isfinite(*value) || !(*value > 0.0)) {
    return cdf_record_error(context_, card.record, str_cat("title card MVA base `", *base, "` is not a positive number"));
  }
  base_mva_ = *value;

  if (const auto date = cdf_field(card, 2, 9)) {
    // Splits at each slash and keeps empty parts, so "1/2/3/4" gives four parts and is then
    // refused by the count of three.
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
      const std::size_t slash = date->find('/', start);
      parts.push_back(date->substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
    std::optional<std::string> formatted;
    if (parts.size() == 3) {
      // Each part is trimmed by itself, so a padded date such as "8/ 1/93" is still read.
      const auto month = unsigned_of<std::uint32_t>(trim_white_space(parts[0]));
      const auto day = unsigned_of<std::uint32_t>(trim_white_space(parts[1]));
      const auto year = unsigned_of<std::uint32_t>(trim_white_space(parts[2]));
      if (month && day && year && *month >= 1 && *month <= 12 && *day >= 1 && *day <= 31) {
        std::uint64_t full_year = *year;
        // Two-digit years turn at 70: 69 becomes 2069 and 70 becomes 1970, while 100 and above
        // stay as written. "08/19/93" is stored as 1993-08-19.
        if (*year < 70) {
          full_year += 2000;
        } else if (*year < 100) {
          full_year += 1900;
        }
        // A 32-bit year has at most ten digits and the checked month and day have two each, so the
        // text fits with room to spare.
        char buffer[48];
        std::snprintf(buffer, sizeof buffer, "%04llu-%02u-%02u", static_cast<unsigned long long>(full_year), *month,
                      *day);
        formatted = buffer;
      }
    }
    if (formatted) {
      case_date_ = std::move(formatted);
    } else {
      // The date is metadata that no calculation in this reader uses, so a bad one does not stop
      // the read.
      push_cdf_source_finding(context_, card.record,
                              str_cat("title card date `", *date, "` is not MM/DD/YY; no case date recorded"));
    }
  }

  std::string retained;
  // These fields have no place in the network. The ones present are joined into a single finding,
  // for example: originator `ABC`, season `S`.
  const std::pair<std::string_view, std::optional<std::string_view>> retained_fields[] = {
      {"originator", cdf_field(card, 11, 30)},
      {"year", cdf_field(card, 39, 42)},
      {"season", cdf_field(card, 44, 44)}};
  for (const auto& [field_name, field] : retained_fields) {
    if (!field) continue;
    if (!retained.empty()) retained += ", ";
    retained += str_cat(field_name, " `", *field, "`");
  }
  if (!retained.empty()) {
    push_cdf_record_finding(context_, k_read_ieee_cdf_retained_source_only, card.record,
                            str_cat("title card ", retained, " survive in the retained source only"));
  }

  // Kept as a fallback name; read uses it when the caller passes none.
  if (const auto identification = cdf_field(card, 46, 73)) case_identification_ = std::string{*identification};
  return {};
}

// Needs an open section. A header without a readable count leaves declared empty and is not
// checked; a header that declares 14 items over 13 read records gives a finding but no error.
void CdfReader::check_item_count() {
  const OpenSection& open = *section_;
  if (open.declared && *open.declared != open.records) {
    push_cdf_source_finding(context_, open.header,
                            str_cat(open.info->name, " header declares ", *open.declared, " item(s); ", open.records,
                                    " record(s) follow"));
  }
}

// Ends the open section and does nothing when there is none, so callers need not test first. The
// flags choose the finding: none after a terminator, a plain one when a header or END comes too
// early, and a truncation when the text runs out. The last case is tested first and wins over
// with_terminator.
void CdfReader::close_section(const CdfCard& closing, bool with_terminator, bool at_end) {
  if (!section_) return;
  if (at_end) {
    // The text ends inside the section: the records after the cut, and every section after it,
    // are lost.
    push_cdf_record_finding(context_, k_read_ieee_cdf_source_truncated, closing.record,
                            str_cat(section_->info->name, " section is not closed by `", section_->info->terminator,
                                    "`: the text ends inside it, so the case may have been cut short",
                                    partial_card_ ? "; its last card has no line end after it and was not read" : ""));
  } else if (!with_terminator) {
    push_cdf_source_finding(context_, closing.record,
                            str_cat(section_->info->name, " section is not closed by `", section_->info->terminator, "`"));
  }
  // Must run before the reset, because it reads the section.
  check_item_count();
  section_.reset();
}

// Makes the header's section the current one. A section still open is closed first as
// unterminated, which checks its item count before the state is replaced.
void CdfReader::open_section(const SectionInfo& info, const CdfCard& card) {
  close_section(card, false);
  OpenSection open;
  open.info = &info;
  open.header = card.record;
  const std::vector<std::string_view> tokens = tokens_of(card.line);
  // The count is the token just before the first one that starts with ITEM: "BUS DATA FOLLOWS 14
  // ITEMS" declares 14. If that token is no unsigned number, nothing is declared.
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (!core::ascii_upper(tokens[i]).starts_with("ITEM")) continue;
    if (i > 0) open.declared = unsigned_of<std::uint64_t>(tokens[i - 1]);
    break;
  }
  // These flags stay set after the section closes; read consults them at the end to tell whether
  // the branch section was ever reached.
  bus_section_ = bus_section_ || info.kind == SectionKind::bus;
  branch_section_ = branch_section_ || info.kind == SectionKind::branch;
  section_ = open;
}

// Sends the card to the handler of the open section. Callers must make sure that section_ is
// engaged.
CaseResult<void> CdfReader::read_record(const CdfCard& card) {
  switch (section_->info->kind) {
    case SectionKind::bus: return read_bus(card);
    case SectionKind::branch: return read_branch(card);
    case SectionKind::loss_zone: return read_loss_zone(card);
    case SectionKind::interchange: return read_interchange(card);
    case SectionKind::tie_line: return read_tie_line(card);
  }
  return {};
}

// One card can yield a bus, a load, a shunt and a generator. The fields are parsed before any
// table is touched, so an unreadable field cannot leave a half-filled bus behind.
CaseResult<void> CdfReader::read_bus(const CdfCard& card) {
  CDF_ASSIGN(number, read_cdf_id(context_, card, 1, 4, "bus number"));
  if (const auto found = declared_buses_.find(number); found != declared_buses_.end()) {
    return cdf_record_error(context_, card.record,
                            str_cat("bus ", number, " is declared twice; the first record is at line ", found->second));
  }
  // The line is stored so that a second card with the same number can point to the first.
  declared_buses_.emplace(number, card.record.line);

  const auto name = cdf_field(card, 6, 17);
  CDF_ASSIGN(area, read_cdf_int_or(context_, card, 19, 20, "area number", 1));
  CDF_ASSIGN(zone, read_cdf_int(context_, card, 21, 23, "loss zone number"));
  CDF_ASSIGN(stated_type, read_cdf_int_or(context_, card, 25, 26, "bus type", 0));
  CDF_ASSIGN(vm, read_cdf_real_or_zero(context_, card, 28, 33, "final voltage"));
  CDF_ASSIGN(va, read_cdf_real_or_zero(context_, card, 34, 40, "final angle"));
  CDF_ASSIGN(load_p, read_cdf_real_or_zero(context_, card, 41, 49, "load MW"));
  CDF_ASSIGN(load_q, read_cdf_real_or_zero(context_, card, 50, 58, "load MVAr"));
  CDF_ASSIGN(generation_p, read_cdf_real_or_zero(context_, card, 59, 67, "generation MW"));
  CDF_ASSIGN(generation_q, read_cdf_real_or_zero(context_, card, 68, 75, "generation MVAr"));
  CDF_ASSIGN(base_kv, read_cdf_real(context_, card, 77, 83, "base kV"));
  CDF_ASSIGN(desired_voltage, read_cdf_real(context_, card, 85, 90, "desired voltage"));
  CDF_ASSIGN(maximum, read_cdf_real(context_, card, 91, 98, "maximum limit"));
  CDF_ASSIGN(minimum, read_cdf_real(context_, card, 99, 106, "minimum limit"));
  CDF_ASSIGN(conductance, read_cdf_real_or_zero(context_, card, 107, 114, "shunt conductance"));
  CDF_ASSIGN(susceptance, read_cdf_real_or_zero(context_, card, 115, 122, "shunt susceptance"));
  CDF_ASSIGN(remote, read_cdf_positive_int(context_, card, 124, 127, "remote controlled bus"));

  // A type outside the range is replaced before use, so the code below can rely on 0 through 3.
  std::int64_t type = stated_type;
  if (type < 0 || type > 3) {
    push_cdf_record_finding(context_, k_read_ieee_cdf_value_substituted, card.record,
                            str_cat("bus ", number, " type ", type, " is outside 0 through 3; read as type 0 (PQ)"));
    type = 0;
  }
  const double maximum_limit = maximum.value_or(0.0);
  const double minimum_limit = minimum.value_or(0.0);

  Bus& bus = buses_.emplace_back();
  bus.id = number;
  if (name) bus.name = std::string{*name};
  bus.kind = type == 2 ? BusKind::pv : type == 3 ? BusKind::ref : BusKind::pq;
  bus.vm = vm;
  bus.va = va;
  bus.base_kv = base_kv.value_or(0.0);
  // Values below 1 become 0 before the cast, which would turn -1 into a huge unsigned number.
  bus.area = area < 1 ? 0 : static_cast<std::uint64_t>(area);
  // A missing zone becomes 1, but a stated zone below 1 becomes 0.
  bus.zone = !zone ? 1 : *zone < 1 ? 0 : static_cast<std::uint64_t>(*zone);
  // The two limit columns change meaning with the type: voltages for type 1, reactive power for
  // types 2 and 3. They set the voltage range for type 1 alone, and only if the maximum is
  // strictly larger; blank limits count as 0 and 0 and so take the defaults.
  if (type == 1 && maximum_limit > minimum_limit) {
    bus.vmax = maximum_limit;
    bus.vmin = minimum_limit;
  } else {
    bus.vmax = 1.1;
    bus.vmin = 0.9;
    ++summary_.default_voltage_limits;
  }
  // Type 0 uses the limits neither as voltages nor as reactive power, so they are counted as
  // dropped.
  if (type == 0 && (maximum_limit != 0.0 || minimum_limit != 0.0)) ++summary_.type0_limits;

  // A load exists if either part is nonzero; negative values count as well.
  if (load_p != 0.0 || load_q != 0.0) {
    Load& load = loads_.emplace_back();
    load.bus = number;
    load.p = load_p;
    load.q = load_q;
  }
  if (conductance != 0.0 || susceptance != 0.0) {
    Shunt& shunt = shunts_.emplace_back();
    shunt.bus = number;
    // The card value is multiplied by the MVA base: 0.25 at a base of 100 is stored as 25.
    shunt.g = conductance * base_mva_;
    shunt.b = susceptance * base_mva_;
  }
  // Types 1, 2 and 3 get a generator even at zero output, so that a regulating bus has a unit to
  // carry its setpoint and limits. A type 0 bus gets one only if it states generation.
  if (type != 0 || generation_p != 0.0 || generation_q != 0.0) {
    Generator& generator = generators_.emplace_back();
    generator.bus = number;
    generator.pg = generation_p;
    generator.qg = generation_q;
    generator.pmax = 9999.0;
    generator.pmin = 0.0;
    // For other types the limit columns are not reactive limits, so the range is closed to the
    // stated output: 12 MVAr gives qmin and qmax of 12.
    if (type == 2 || type == 3) {
      generator.qmax = maximum_limit;
      generator.qmin = minimum_limit;
    } else {
      generator.qmax = generation_q;
      generator.qmin = generation_q;
    }
    // Without a positive desired voltage, the setpoint falls back to the final voltage on the
    // card.
    generator.vg = desired_voltage && *desired_voltage > 0.0 ? *desired_voltage : vm;
    generator.mbase = base_mva_;
    generator.energy_source = EnergySource::other;
    generator.voltage_regulation_on = type == 2 || type == 3;
    // A remote bus equal to this one needs no entry. Another may not be declared yet, so it waits
    // in pending_ under the index of the generator just added.
    if (remote && static_cast<std::uint64_t>(*remote) != number) {
      pending_.push_back({PendingReference::Kind::generator, generators_.size() - 1,
                          static_cast<std::uint64_t>(*remote), card.record});
    }
  }
  return {};
}

// Adds one branch per card and, for types 2 through 4, a transformer control. Whether the two end
// buses exist is left to finish_references, since their cards may come later.
CaseResult<void> CdfReader::read_branch(const CdfCard& card) {
  CDF_ASSIGN(tap_bus, read_cdf_id(context_, card, 1, 4, "tap bus number"));
  CDF_ASSIGN(z_bus, read_cdf_id(context_, card, 6, 9, "Z bus number"));
  CDF_ASSIGN(circuit, read_cdf_int(context_, card, 17, 17, "circuit"));
  CDF_ASSIGN(stated_type, read_cdf_int(context_, card, 19, 19, "branch type"));
  CDF_ASSIGN(r, read_cdf_real_or_zero(context_, card, 20, 29, "resistance"));
  CDF_ASSIGN(x, read_cdf_real_or_zero(context_, card, 30, 39, "reactance"));
  CDF_ASSIGN(b, read_cdf_real_or_zero(context_, card, 41, 49, "line charging"));
  CDF_ASSIGN(rate_a, read_cdf_real(context_, card, 51, 55, "MVA rating 1"));
  CDF_ASSIGN(rate_b, read_cdf_real(context_, card, 57, 61, "MVA rating 2"));
  CDF_ASSIGN(rate_c, read_cdf_real(context_, card, 63, 67, "MVA rating 3"));
  CDF_ASSIGN(control_bus, read_cdf_positive_int(context_, card, 69, 72, "control bus number"));
  CDF_ASSIGN(stated_side, read_cdf_int(context_, card, 74, 74, "side"));
  CDF_ASSIGN(ratio, read_cdf_real(context_, card, 77, 82, "turns ratio"));
  CDF_ASSIGN(shift, read_cdf_real(context_, card, 84, 90, "phase shift angle"));
  CDF_ASSIGN(stated_minimum_tap, read_cdf_real(context_, card, 91, 97, "minimum tap"));
  CDF_ASSIGN(stated_maximum_tap, read_cdf_real(context_, card, 98, 104, "maximum tap"));
  CDF_ASSIGN(stated_step, read_cdf_real(context_, card, 105, 111, "step size"));
  CDF_ASSIGN(limits, read_cdf_branch_limits(context_, card));

  // A blank type is read as 0, without a finding.
  std::int64_t type = stated_type.value_or(0);
  if (type < 0 || type > 4) {
    push_cdf_record_finding(context_, k_read_ieee_cdf_value_substituted, card.record,
                            str_cat("branch ", tap_bus, "-", z_bus, " type ", type,
                                    " is outside 0 through 4; read as a line when the turns ratio is zero and as a "
                                    "fixed tap transformer otherwise"));
    type = 0;
  }
  // The branch is kept and the read goes on; the finding is the only effect here.
  if (r == 0.0 && x == 0.0) {
    push_cdf_source_finding(context_, card.record,
                            str_cat("branch ", tap_bus, "-", z_bus,
                                    " states zero series impedance, which the format forbids; the matrix builders "
                                    "reject the branch"));
  }
  std::int64_t side = stated_side.value_or(0);
  if (side < 0 || side > 2) {
    push_cdf_record_finding(context_, k_read_ieee_cdf_value_substituted, card.record,
                            str_cat("branch ", tap_bus, "-", z_bus, " side ", side,
                                    " is outside 0 through 2; read as 0 (the controlled bus is one of the terminals)"));
    side = 0;
  }

  // The branch and its card must be appended together, or the two vectors lose their common index.
  Branch& branch = branches_.emplace_back();
  branch_cards_.push_back(card.record);
  branch.from = tap_bus;
  branch.to = z_bus;
  branch.r = r;
  branch.x = x;
  branch.b = b;
  branch.rate_a = rate_a.value_or(0.0);
  branch.rate_b = rate_b.value_or(0.0);
  branch.rate_c = rate_c.value_or(0.0);
  branch.shift = shift.value_or(0.0);
  branch.tap = ratio.value_or(0.0);
  // Type 0 keeps a ratio of 0, while a transformer with no ratio gets 1.0. An out-of-range type
  // has become 0 by now, so it is not given a ratio either.
  if (type >= 1 && branch.tap == 0.0) {
    branch.tap = 1.0;
    ++summary_.unit_ratio_transformers;
  }
  branch.angmin = -360.0;
  branch.angmax = 360.0;
  branch.in_service = true;
  // The branch has no field set for the circuit number, so a number other than 1 goes into the
  // extras: circuit 2 becomes {"ieee_cdf_circuit":2}. Blank and 1 leave the extras untouched.
  if (circuit && *circuit != 1) {
    core::json::TreeBuilder builder;
    builder.begin_object();
    builder.key("ieee_cdf_circuit");
    if (*circuit >= 0) {
      builder.u64_value(static_cast<std::uint64_t>(*circuit));
    } else {
      builder.i64_value(*circuit);
    }
    builder.end_object();
    branch.extras = Extras(builder.finish());
  }

  // Types 0 and 1 have no control: a line and a fixed tap.
  if (type >= 2) {
    TransformerControl control;
    control.mode = type == 2   ? TransformerControlMode::voltage
                   : type == 3 ? TransformerControlMode::reactive_flow
                               : TransformerControlMode::active_flow;
    control.enabled = true;
    control.mva_base = base_mva_;
    // A stated control bus wins over the side. Otherwise side 1 means the tap bus and side 2 the Z
    // bus, and side 0 leaves the controlled bus unset.
    if (control_bus) {
      control.controlled_bus = static_cast<std::uint64_t>(*control_bus);
    } else if (side == 1) {
      control.controlled_bus = tap_bus;
    } else if (side == 2) {
      control.controlled_bus = z_bus;
    }
    // Terminals are checked for each branch anyway, so only a third bus has to wait for
    // resolution.
    if (control_bus && static_cast<std::uint64_t>(*control_bus) != tap_bus &&
        static_cast<std::uint64_t>(*control_bus) != z_bus) {
      pending_.push_back({PendingReference::Kind::transformer, branches_.size() - 1,
                          static_cast<std::uint64_t>(*control_bus), card.record});
    }
    const double minimum_tap = stated_minimum_tap.value_or(0.0);
    const double maximum_tap = stated_maximum_tap.value_or(0.0);
    const double step = stated_step.value_or(0.0);
    // The maximum must be strictly larger; equal or missing limits take the defaults.
    if (maximum_tap > minimum_tap) {
      control.tap_min = minimum_tap;
      control.tap_max = maximum_tap;
    } else {
      // For type 4 the range is an angle, hence -180 to 180; types 2 and 3 use a ratio from 0.9 to
      // 1.1.
      control.tap_min = type == 4 ? -180.0 : 0.9;
      control.tap_max = type == 4 ? 180.0 : 1.1;
      ++summary_.default_tap_limits;
    }
    // Judged apart from the tap limits, so a card can state one range and take the default for the
    // other.
    if (limits.maximum > limits.minimum) {
      control.band_min = limits.minimum;
      control.band_max = limits.maximum;
    } else {
      control.band_min = 0.9;
      control.band_max = 1.1;
      ++summary_.default_bands;
    }
    if (maximum_tap > minimum_tap && step > 0.0) {
      // Counts the steps in the tap range. Rounding absorbs floating-point error: 0.9 to 1.1 in
      // steps of 0.00625 divides to about 32, and 32 steps have 33 positions.
      double positions = std::round((maximum_tap - minimum_tap) / step);
      if (!(positions >= 0.0)) positions = 0.0;
      // Converting a double beyond the integer's range is undefined, and the cap leaves room for
      // the added 1: the largest result is 4294967295.
      if (positions > 4294967294.0) positions = 4294967294.0;
      const auto n = static_cast<std::uint32_t>(positions);
      // Even a range of less than one step has two ends, so 2 is the least number of positions.
      control.ntp = n < 2 ? 2 : n + 1;
    } else {
      // Also used when a step is stated but the tap range is not, since the step cannot be counted
      // without it.
      control.ntp = 33;
      ++summary_.default_steps;
    }
    branch.control = control;
  }
  return {};
}

// Checks and counts the card but adds nothing to the network. A card without a number gives a
// finding, not an error, and its name is still counted.
CaseResult<void> CdfReader::read_loss_zone(const CdfCard& card) {
  CDF_ASSIGN(number, read_cdf_int(context_, card, 1, 3, "loss zone number"));
  if (!number) {
    push_cdf_record_finding(context_, k_read_ieee_cdf_record_truncated, card.record,
                            "record has no loss zone number in columns 1-3; read as no zone");
  }
  if (cdf_field(card, 5, 16)) ++summary_.named_loss_zones;
  return {};
}

// Adds one area per card. The slack bus is left unset here and filled in by finish_references once
// the bus is known to exist.
CaseResult<void> CdfReader::read_interchange(const CdfCard& card) {
  CDF_ASSIGN(number, read_cdf_id(context_, card, 1, 2, "area number"));
  CDF_ASSIGN(slack, read_cdf_int(context_, card, 4, 7, "interchange slack bus"));
  const auto alternate_swing = cdf_field(card, 9, 20);
  CDF_ASSIGN(net_interchange, read_cdf_real_or_zero(context_, card, 21, 28, "interchange export"));
  CDF_ASSIGN(tolerance, read_cdf_real_or_zero(context_, card, 29, 35, "interchange tolerance"));
  const auto code = cdf_field(card, 38, 43);
  const auto area_name = cdf_field(card, 46, 75);

  Area& area = areas_.emplace_back();
  area.number = number;
  // The area name is preferred and the code stands in for it when the name is blank.
  if (area_name) {
    area.name = std::string{*area_name};
  } else if (code) {
    area.name = std::string{*code};
  }
  area.net_interchange = net_interchange;
  area.tolerance = tolerance;
  // Counts areas that lose something: an alternate swing name, or a code displaced by a name. A
  // code used as the name is not lost, and an area losing both counts once.
  if (alternate_swing || (area_name && code)) ++summary_.area_names_and_codes;
  // Zero and negative numbers mean no slack bus, and the test also keeps the cast from wrapping.
  if (slack && *slack > 0) {
    pending_.push_back({PendingReference::Kind::area, areas_.size() - 1, static_cast<std::uint64_t>(*slack), card.record});
  }
  return {};
}

// The two bus numbers are read to see that they are there and then only counted. They are not
// looked up among the declared buses.
CaseResult<void> CdfReader::read_tie_line(const CdfCard& card) {
  CDF_ASSIGN(metered, read_cdf_int(context_, card, 1, 4, "metered bus number"));
  CDF_ASSIGN(non_metered, read_cdf_int(context_, card, 11, 14, "non-metered bus number"));
  if (metered && non_metered) {
    ++summary_.tie_lines;
  } else {
    // Name the columns of the number that is missing (the metered one first).
    push_cdf_record_finding(context_, k_read_ieee_cdf_record_truncated, card.record,
                            metered ? "record has no tie line bus numbers in columns 11-14; read as no tie line"
                                    : "record has no tie line bus numbers in columns 1-4; read as no tie line");
  }
  return {};
}

#undef CDF_ASSIGN

// Runs after the last card, when declared_buses_ is complete. An undeclared branch end is an
// error, because a branch cannot exist without its ends; an undeclared regulated, control or slack
// bus costs a finding, and the element is kept without it.
CaseResult<void> CdfReader::finish_references() {
  for (std::size_t i = 0; i < branches_.size(); ++i) {
    const Branch& branch = branches_[i];
    for (std::uint64_t bus : {branch.from, branch.to}) {
      if (!declared_buses_.contains(bus)) {
        return cdf_record_error(context_, branch_cards_[i],
                                str_cat("branch ", branch.from, "-", branch.to, " references undeclared bus ", bus));
      }
    }
  }
  for (const PendingReference& reference : pending_) {
    const bool declared = declared_buses_.contains(reference.bus);
    switch (reference.kind) {
      case PendingReference::Kind::generator: {
        Generator& generator = generators_[reference.element];
        if (declared) {
          // Set nowhere else, so an undeclared bus needs no undoing: the field simply stays unset.
          generator.regulated_bus = reference.bus;
        } else {
          push_cdf_source_finding(context_, reference.card,
                                  str_cat("remote controlled bus ", reference.bus,
                                          " is not declared; the generator at bus ", generator.bus,
                                          " regulates its own bus"));
        }
        break;
      }
      case PendingReference::Kind::transformer: {
        Branch& branch = branches_[reference.element];
        if (!declared) {
          push_cdf_source_finding(context_, reference.card,
                                  str_cat("control bus ", reference.bus, " is not declared; transformer ", branch.from,
                                          "-", branch.to, " regulates its own terminal"));
          // Unlike the other two kinds, read_branch has already stored this bus, so an undeclared
          // one must be taken back. The control is present, because such an entry is made only for
          // a branch that is given a control in the same call.
          branch.control->controlled_bus.reset();
        }
        break;
      }
      case PendingReference::Kind::area: {
        Area& area = areas_[reference.element];
        if (declared) {
          // As with generators, the bus is stored only once it is known to be declared.
          area.slack_bus = reference.bus;
        } else {
          push_cdf_source_finding(context_, reference.card,
                                  str_cat("interchange slack bus ", reference.bus, " of area ", area.number,
                                          " is not declared; the area has no slack bus"));
        }
        break;
      }
    }
  }
  return {};
}

// Turns the counters into findings, one per subject, and skips the subjects with a count of 0. It
// reads the sizes of generators_ and branches_, so it must run before read moves those vectors
// into the tables.
void CdfReader::report_summary() {
  FindingCollector& collector = context_.collector;
  // Shared wording for the three transformer control defaults; a count of 0 records nothing.
  const auto defaulted_control = [&](std::uint64_t count, std::string_view what) {
    if (count == 0) return;
    record_finding(collector, k_read_ieee_cdf_value_defaulted,
                   str_cat(count, " regulating transformer(s) state no ", what,
                           "; the PSS/E default control block values assumed"));
  };
  if (summary_.default_voltage_limits > 0) {
    record_finding(collector, k_read_ieee_cdf_value_defaulted,
                   str_cat(summary_.default_voltage_limits,
                           " bus(es) state no voltage limits; vmax 1.1 and vmin 0.9 p.u. assumed"));
  }
  // Uses the table size rather than a counter, because each generator gets these limits and this
  // machine base.
  if (!generators_.empty()) {
    record_finding(collector, k_read_ieee_cdf_value_defaulted,
                   str_cat(generators_.size(),
                           " generator(s): the format states no active power limits or machine base; pmin ",
                           message_float(0.0), " MW, pmax ", message_float(9999.0), " MW, and mbase equal to the ",
                           message_float(base_mva_), " MVA system base assumed"));
  }
  if (summary_.unit_ratio_transformers > 0) {
    record_finding(collector, k_read_ieee_cdf_value_defaulted,
                   str_cat(summary_.unit_ratio_transformers,
                           " transformer(s) of type 1 through 4 state no turns ratio; unity ratio assumed"));
  }
  defaulted_control(summary_.default_tap_limits, "tap limits");
  defaulted_control(summary_.default_bands, "controlled quantity band");
  defaulted_control(summary_.default_steps, "step size");
  if (summary_.type0_limits > 0) {
    record_finding(collector, k_read_ieee_cdf_retained_source_only,
                   str_cat(summary_.type0_limits,
                           " unregulated (type 0) bus(es) state MVAr or voltage limits, which survive in the "
                           "retained source only"));
  }
  // Likewise counts each branch, whether or not its card fills those columns.
  if (!branches_.empty()) {
    record_finding(collector, k_read_ieee_cdf_retained_source_only,
                   str_cat("branch area, loss zone, and sequence columns of ", branches_.size(),
                           " branch(es) survive in the retained source only"));
  }
  if (summary_.named_loss_zones > 0) {
    record_finding(collector, k_read_ieee_cdf_retained_source_only,
                   str_cat(summary_.named_loss_zones,
                           " loss zone name(s) survive in the retained source only; each bus keeps its zone number"));
  }
  if (summary_.area_names_and_codes > 0) {
    record_finding(collector, k_read_ieee_cdf_retained_source_only,
                   str_cat("alternate swing bus names and area codes of ", summary_.area_names_and_codes,
                           " area(s) survive in the retained source only"));
  }
  if (summary_.tie_lines > 0) {
    record_finding(collector, k_read_ieee_cdf_retained_source_only,
                   str_cat(summary_.tie_lines,
                           " tie line record(s) survive in the retained source only; the balanced model has no "
                           "metered tie line table"));
  }
}

// Drives the whole read. The order matters: title first for the MVA base, then the cards, then the
// references, then the summary, and last the move of the tables into the network.
CaseResult<BalancedNetwork> CdfReader::read(std::optional<std::string_view> name) {
  // The mark is skipped by starting later instead of trimming the text, so the records keep
  // offsets into the text as given.
  const std::size_t start = text_.starts_with(k_byte_order_mark) ? k_byte_order_mark.size() : 0;
  const std::vector<CdfCard> cards = split_cards(text_, start);
  if (cards.empty()) {
    return CaseError{CaseError::FormatRead{k_ieee_cdf_format_label,
                                           "the source is empty; a CDF case opens with a title card"}};
  }
  // The first line is taken as the title whatever it holds, and the loop below starts at the
  // second.
  auto title = read_title(cards.front());
  if (!title.ok()) return std::move(title).error();

  bool ended = false;
  for (std::size_t i = 1; i < cards.size(); ++i) {
    const CdfCard& card = cards[i];
    const std::string_view trimmed = trim_white_space(card.line);
    if (trimmed.empty()) continue;
    // One finding covers the rest of the text; blank lines after the end do not trigger it.
    if (ended) {
      push_cdf_source_finding(context_, card.record, "text after END OF DATA is ignored");
      break;
    }
    const std::string_view token = first_token(trimmed);
    // A terminator is a minus sign followed by digits alone, so -999 and -9 qualify but -9.5 does
    // not. This test comes before the record handlers, which therefore never see such a card.
    if (token.size() >= 2 && token.front() == '-' && cdf_all_digits(token.substr(1))) {
      if (!section_) {
        // The first stray terminator is reported in place and later ones are gathered, so that a
        // text full of them does not produce a finding for each.
        if (stray_terminators_++ == 0) {
          push_cdf_source_finding(context_, card.record, str_cat("terminator `", token, "` outside a section is ignored"));
        } else {
          further_stray_terminators_.add(card.record);
        }
        continue;
      }
      // Closes the section all the same: -9 at the end of the bus data gives a finding and is not
      // read as a record.
      if (token != section_->info->terminator) {
        push_cdf_source_finding(context_, card.record,
                                str_cat(section_->info->name, " section ends with `", token, "` rather than `",
                                        section_->info->terminator, "`"));
      }
      close_section(card, true);
      continue;
    }
    // Looks at the untrimmed line, so a header or END has to begin in the first column; an
    // indented one is treated as an ordinary card.
    const bool starts_with_letter = !card.line.empty() && is_ascii_letter(card.line.front());
    if (starts_with_letter) {
      const std::string upper = core::ascii_upper(token);
      if (upper == "END") {
        // A section still open at END lacks its terminator, which is reported before the flag is
        // set.
        close_section(card, false);
        ended = true;
        continue;
      }
      const SectionInfo* header = nullptr;
      for (const SectionInfo& info : k_sections) {
        // The whole first token must match: "bus" opens the bus section and "BUSES" does not.
        if (upper == info.keyword) header = &info;
      }
      if (header) {
        open_section(*header, card);
        continue;
      }
    }
    // Comes after the terminator, END and header tests, so a last line such as -999 still counts
    // without a line end. Only a record of an open section is left out.
    if (section_ && i + 1 == cards.size() && !text_.ends_with('\n')) {
      // The text stops inside this card, with no line end and nothing after: a record cut short,
      // whose missing columns would read as defaults. It is left out, and the cut reported.
      partial_card_ = true;
      break;
    }
    if (section_) {
      auto record = read_record(card);
      if (!record.ok()) return std::move(record).error();
      // Counted after a successful read, so the item check compares the header with records really
      // taken in; a card left out as partial is not among them.
      ++section_->records;
      continue;
    }
    if (stray_records_++ == 0) {
      push_cdf_source_finding(context_, card.record, "record outside a section is ignored");
    } else {
      further_stray_records_.add(card.record);
    }
  }
  // The first card of each kind was reported in the loop; here the others share one finding each,
  // placed at the second stray card.
  for (const auto& [further, kind] : {std::pair{&further_stray_records_, "records"},
                                      std::pair{&further_stray_terminators_, "terminators"}}) {
    if (further->lines.empty()) continue;
    push_cdf_source_finding(context_, further->first,
                            str_cat(further->lines.count(), " more ", kind, " outside a section are ignored (lines ",
                                    further->lines.samples(), ")"));
  }
  if (section_) {
    // An empty card at the very end of the text, carrying the last card's line number, so the
    // truncation is reported where the text stops.
    const CdfCard end_of_text{std::string_view{}, CdfRecord{cards.back().record.line, text_.size(), text_.size()}};
    // Must come after the loop has set partial_card_, which adds to the message.
    close_section(end_of_text, false, true);
  } else if (!ended && bus_section_ && !branch_section_) {
    // The text stops after the bus section, before END OF DATA and before the branch section
    // every case holds (with no cards where it has none): the branches, and the sections after
    // them, are lost.
    push_cdf_record_finding(context_, k_read_ieee_cdf_source_truncated, cards.back().record,
                            "the text ends after the bus data section, without END OF DATA and before any branch "
                            "data section, so the case may have been cut short");
  }

  // Comes before the summary and the move, since it still changes generators, branches and areas
  // in place.
  auto references = finish_references();
  if (!references.ok()) return std::move(references).error();
  report_summary();

  BalancedNetworkTables tables;
  // The caller's name comes first, then the identification from the title card, then the fixed
  // word "case".
  if (name) {
    tables.name = std::string{*name};
  } else if (case_identification_) {
    tables.name = *case_identification_;
  } else {
    tables.name = "case";
  }
  tables.base_mva = base_mva_;
  // A fixed value; no card handler reads a frequency.
  tables.base_frequency = 60.0;
  tables.case_metadata.case_date = case_date_;
  tables.source_format = SourceFormat::ieee_cdf;
  tables.generated_uids = SharedValue<UidSet>(UidSet{});
  // From here on the vectors are moved from, so nothing below may read them.
  tables.buses = SharedList<Bus>(std::move(buses_));
  tables.loads = SharedList<Load>(std::move(loads_));
  tables.shunts = SharedList<Shunt>(std::move(shunts_));
  tables.generators = SharedList<Generator>(std::move(generators_));
  tables.branches = SharedList<Branch>(std::move(branches_));
  tables.areas = SharedList<Area>(std::move(areas_));
  BalancedNetwork network(std::move(tables));

  // The finished network gets one more check, and a failure there is returned in place of the
  // network.
  auto checked = check_network_references(network, k_ieee_cdf_format_label);
  if (!checked.ok()) return std::move(checked).error();
  return network;
}

}  // namespace

// Builds a new reader for each call, so no table, flag or counter carries over from an earlier
// text.
CaseResult<BalancedNetwork> read_ieee_cdf(std::string_view text, std::optional<std::string_view> name,
                                          CdfReadContext& context) {
  CdfReader reader(text, context);
  return reader.read(name);
}

}  // namespace kelvane::tx
