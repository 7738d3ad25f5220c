#include "tx/format/psse/reader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <span>

#include "core/validation/folded_items.h"
#include "core/validation/text.h"
#include "tx/collect/number_text.h"
#include "tx/format/mod/text_cells.h"
#include "tx/format/psse/findings.h"
#include "tx/format/psse/record_ids.h"
#include "tx/format/psse/reader_internal.h"
#include "tx/format/psse/substation.h"
#include "tx/indexed/island_references.h"
#include "tx/network/reference_check.h"
#include "tx/network/uids.h"

namespace kelvane::tx {
namespace psse_detail {

std::size_t PsseLineCounter::line_of(std::size_t offset) {
  offset = std::min(offset, text_.size());
  if (offset < counted_to_) {
    counted_to_ = 0;
    line_ = 1;
  }
  line_ += static_cast<std::size_t>(std::count(text_.data() + counted_to_, text_.data() + offset, '\n'));
  counted_to_ = offset;
  return line_;
}

std::size_t psse_last_text_line(std::string_view text) {
  std::size_t last = text.size();
  while (last > 0 && (text[last - 1] == ' ' || (text[last - 1] >= '\t' && text[last - 1] <= '\r'))) --last;
  return last == 0 ? 1 : PsseLineCounter{text}.line_of(last - 1);
}

void note_psse_text_cut(FindingCollector& context, std::size_t line, std::string_view inside, bool partial_line) {
  record_finding(context, k_read_psse_source_truncated,
                 core::str_cat("PSS/E text ends at line ", line, " inside ", inside,
                               ", with neither the section's terminator nor the final Q record after it; the case may "
                               "have been cut short",
                               partial_line ? "; that line has no line end after it and was not read" : ""));
}

void note_psse_open_quote(FindingCollector& context, std::string_view section, std::size_t line) {
  record_finding(context, k_read_psse_source_malformed,
                 core::str_cat("PSS/E ", section, " DATA record at line ", line,
                               " opens a quoted field that is never closed; the field runs to the end of the line"));
}

}  // namespace psse_detail

namespace {


enum class Section : std::uint8_t {
  bus,
  load,
  fixed_shunt,
  switched_shunt,
  generator,
  branch,
  switching_device,
  transformer,
  two_terminal_dc,
  area,
  system_wide,
  substation,
  unmodelled,
};

// One section of a revision's fixed order: the reader of its records, the name findings give it,
// and the other names a terminator's comment may give it.
struct OrderedSection {
  Section kind;
  std::string_view name;
  std::array<std::string_view, 4> aliases{};
};

constexpr OrderedSection k_system_wide_section{Section::system_wide, "SYSTEM-WIDE", {"SYSTEM WIDE"}};
constexpr OrderedSection k_bus_section{Section::bus, "BUS"};
constexpr OrderedSection k_load_section{Section::load, "LOAD"};
constexpr OrderedSection k_fixed_shunt_section{Section::fixed_shunt, "FIXED SHUNT", {"FIXED BUS SHUNT"}};
constexpr OrderedSection k_generator_section{Section::generator, "GENERATOR", {"GEN"}};
constexpr OrderedSection k_branch_section{
    Section::branch, "BRANCH", {"NON-TRANSFORMER BRANCH", "NON TRANSFORMER BRANCH"}};
constexpr OrderedSection k_switching_device_section{Section::switching_device, "SYSTEM SWITCHING DEVICE"};
constexpr OrderedSection k_transformer_section{Section::transformer, "TRANSFORMER", {"TRANSFORMER BRANCH"}};
constexpr OrderedSection k_area_section{Section::area, "AREA", {"AREA INTERCHANGE"}};
constexpr OrderedSection k_two_terminal_dc_section{
    Section::two_terminal_dc, "TWO-TERMINAL DC", {"TWO TERMINAL DC", "2-TERMINAL DC", "2 TERMINAL DC"}};
constexpr OrderedSection k_vsc_section{
    Section::unmodelled, "VSC DC LINE", {"VSC DC", "VOLTAGE SOURCE CONVERTER", "VOLTAGE SOURCE CONVERTER DC LINE"}};
constexpr OrderedSection k_impedance_correction_section{
    Section::unmodelled, "IMPEDANCE CORRECTION", {"TRANSFORMER IMPEDANCE CORRECTION"}};
constexpr OrderedSection k_multi_terminal_section{Section::unmodelled, "MULTI-TERMINAL DC", {"MULTI TERMINAL DC"}};
constexpr OrderedSection k_multi_section_line_section{
    Section::unmodelled, "MULTI-SECTION LINE", {"MULTI SECTION LINE", "MULTI-SECTION LINE GROUPING"}};
constexpr OrderedSection k_zone_section{Section::unmodelled, "ZONE"};
constexpr OrderedSection k_inter_area_section{
    Section::unmodelled, "INTER-AREA TRANSFER", {"INTERAREA TRANSFER", "INTER AREA TRANSFER"}};
constexpr OrderedSection k_owner_section{Section::unmodelled, "OWNER"};
constexpr OrderedSection k_facts_section{Section::unmodelled, "FACTS DEVICE", {"FACTS CONTROL DEVICE", "FACTS"}};
constexpr OrderedSection k_switched_shunt_section{Section::switched_shunt, "SWITCHED SHUNT"};
constexpr OrderedSection k_gne_section{Section::unmodelled, "GNE DEVICE", {"GNE"}};
constexpr OrderedSection k_induction_machine_section{Section::unmodelled, "INDUCTION MACHINE"};
constexpr OrderedSection k_substation_section{Section::substation, "SUBSTATION"};

// The sections of revisions 32 and 33, and of revisions 34 and 35 (which add the system switching
// devices after the branches and the substation block last), in the order a file holds them. Each
// terminator ends one section and begins the next of the order, whatever its comment says; the
// SYSTEM-WIDE records that open revision 34 and 35 files (and that some tools write before the
// buses of older revisions) come first when the file holds them.
constexpr std::array<OrderedSection, 20> k_order_33{
    k_system_wide_section,         k_bus_section,          k_load_section,
    k_fixed_shunt_section,         k_generator_section,    k_branch_section,
    k_transformer_section,         k_area_section,         k_two_terminal_dc_section,
    k_vsc_section,                 k_impedance_correction_section, k_multi_terminal_section,
    k_multi_section_line_section,  k_zone_section,         k_inter_area_section,
    k_owner_section,               k_facts_section,        k_switched_shunt_section,
    k_gne_section,                 k_induction_machine_section};
constexpr std::array<OrderedSection, 22> k_order_35{
    k_system_wide_section,         k_bus_section,          k_load_section,
    k_fixed_shunt_section,         k_generator_section,    k_branch_section,
    k_switching_device_section,    k_transformer_section,  k_area_section,
    k_two_terminal_dc_section,     k_vsc_section,          k_impedance_correction_section,
    k_multi_terminal_section,      k_multi_section_line_section, k_zone_section,
    k_inter_area_section,          k_owner_section,        k_facts_section,
    k_switched_shunt_section,      k_gne_section,          k_induction_machine_section,
    k_substation_section};

std::span<const OrderedSection> section_order(std::uint32_t revision) {
  if (revision >= 34) return k_order_35;
  return k_order_33;
}

// Whether a name a terminator's comment gives (upper case, trimmed) is the section's.
bool names_section(const OrderedSection& section, std::string_view name) {
  if (name == section.name) return true;
  return std::any_of(section.aliases.begin(), section.aliases.end(),
                     [&](std::string_view alias) { return !alias.empty() && alias == name; });
}

// The name a finding gives the section ("BUS" ...), or none for an unmodelled section without one.
std::optional<std::string_view> section_label(Section section, const std::optional<std::string>& tally_key) {
  switch (section) {
    case Section::bus: return "BUS";
    case Section::load: return "LOAD";
    case Section::fixed_shunt: return "FIXED SHUNT";
    case Section::switched_shunt: return "SWITCHED SHUNT";
    case Section::generator: return "GENERATOR";
    case Section::branch: return "BRANCH";
    case Section::switching_device: return "SYSTEM SWITCHING DEVICE";
    case Section::transformer: return "TRANSFORMER";
    case Section::two_terminal_dc: return "TWO-TERMINAL DC";
    case Section::area: return "AREA";
    case Section::system_wide: return "SYSTEM-WIDE";
    case Section::substation: return "SUBSTATION";
    case Section::unmodelled:
      if (tally_key) return std::string_view{*tally_key};
      return std::nullopt;
  }
  return std::nullopt;
}

// Identical findings raised more than once (same code and message) are kept once, where the first
// was raised, with the number of records that raised it; findings before `first` are not touched.
void fold_repeated_findings(std::vector<core::Diagnostic>& findings, std::size_t first) {
  if (findings.size() - first < 2) return;
  std::map<std::pair<std::string, std::string>, std::size_t> kept_at;
  std::vector<core::Diagnostic> kept;
  std::vector<std::uint64_t> counts;
  for (std::size_t i = first; i < findings.size(); ++i) {
    const auto [at, inserted] =
        kept_at.try_emplace(std::pair{std::string{findings[i].code()}, findings[i].message}, kept.size());
    if (inserted) {
      kept.push_back(std::move(findings[i]));
      counts.push_back(1);
    } else {
      ++counts[at->second];
    }
  }
  findings.erase(findings.begin() + static_cast<std::ptrdiff_t>(first), findings.end());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (counts[i] > 1) kept[i].message += core::str_cat(" (", counts[i], " records)");
    findings.push_back(std::move(kept[i]));
  }
}

// Whether a record line opens with an empty field that the splitter would drop: one comma, then
// (past white space) a field. Two commas keep an empty first field, as the RAWX reader writes one.
bool opens_with_dropped_field(std::string_view trimmed) {
  if (trimmed.empty() || trimmed.front() != ',') return false;
  const std::size_t next = trimmed.find_first_not_of(" \t", 1);
  return next != std::string_view::npos && trimmed[next] != ',';
}

// The byte range of a trimmed line within the text.
std::pair<std::size_t, std::size_t> trimmed_range(const PsseLine& line, std::string_view trimmed) {
  const std::size_t start = line.offset + static_cast<std::size_t>(trimmed.data() - line.text.data());
  return {start, start + trimmed.size()};
}

class RawReader {
 public:
  RawReader(std::string_view text, std::optional<std::string_view> source_name, FindingCollector& context,
            psse_detail::PsseReread* reread)
      : text_(text), source_name_(source_name), context_(context), reread_(reread) {}

  CaseResult<BalancedNetwork> read();

 private:
  void note_open_quote(const PsseRecord& record, std::size_t line_offset);
  void note_early_end();
  CaseResult<void> read_header();
  CaseResult<void> read_sections();
  CaseResult<bool> end_section(const PsseLine& line, std::string_view trimmed);
  void enter_section(std::size_t at, std::optional<std::string> named);
  void open_first_section(bool terminator);
  void note_misnamed_terminators();
  CaseResult<void> dispatch(const PsseLine& line, std::string_view trimmed);
  CaseResult<void> dispatch_record(const PsseLine& line, std::string_view trimmed);
  CaseResult<void> continuation(std::string_view record_label, std::string_view part_label, PsseRecord& out);
  CaseResult<void> read_transformer();
  CaseResult<void> read_dc_line();
  void check_rev32(const PsseRecord& record, std::string_view label, std::size_t count, std::string_view last);
  // `fits`: the revision whose layout the records have, when it is one the reader reads.
  CaseError layout_misfit(std::string_view record_label, std::size_t offset, std::string_view reason,
                          std::optional<std::uint32_t> fits = std::nullopt);
  CaseResult<void> check_load_fits(const PsseRecord& record, std::size_t offset);
  CaseResult<void> check_first_field(std::string_view trimmed, std::size_t offset);
  CaseResult<void> check_generator_fits(const PsseRecord& record, std::size_t offset);
  CaseResult<void> check_bus_fits(const PsseRecord& record, std::size_t offset);
  CaseResult<void> check_branch_fits(const PsseRecord& record, std::size_t offset);
  void note_unmodelled_sections();
  void note_converter_reactive_power();
  void reserve_lists();
  CaseResult<BalancedNetwork> assemble();
  CaseResult<void> attach_retained_generator_fields(BalancedNetwork& network);

  std::string_view text_;
  std::optional<std::string_view> source_name_;
  FindingCollector& context_;
  psse_detail::PsseReread* reread_;  // set when the text was generated by the RAWX reader
  std::size_t cursor_ = 0;
  std::size_t record_line_offset_ = 0;  // where the record being dispatched begins
  std::optional<std::size_t> open_quote_line_;  // the first line of that record leaving a quote open
  // Where the substation block begins: the line after the terminator that begins it (revisions 34
  // and 35 only).
  std::optional<std::size_t> substation_start_;
  std::size_t loop_end_ = 0;

  psse_detail::ReadTables tables_;
  bool revision_stated_ = false;  // the header states REV (else 33 is taken)
  double base_frequency_ = 60.0;
  std::string name_;
  // Where the read is in the revision's order of sections: `at_` indexes `order_` (its size once
  // the order's last section has ended); before the first data line the file may or may not open
  // with SYSTEM-WIDE records.
  std::span<const OrderedSection> order_;
  std::size_t at_ = 0;
  bool opened_ = false;
  Section section_ = Section::bus;
  std::size_t section_lines_ = 0;  // data lines read since the last terminator
  bool after_terminator_ = false;  // a terminator has been read
  bool partial_line_ = false;      // the text stopped inside a data record's line
  core::FoldedItems misnamed_;     // terminators whose comment names other sections than the order's
  std::optional<std::pair<std::uint64_t, std::uint64_t>> first_misnamed_span_;
  psse_detail::PsseLineCounter lines_{text_};
  std::optional<std::string> tally_key_;
  std::map<std::string, std::uint64_t> tally_;
  SolverParams solver_;

  PsseRecord record_;
  std::array<PsseRecord, 4> more_;  // further lines of multi-line records
  std::deque<std::string> leading_empty_;
  core::FoldedItems dc_lines_drawing_;  // two-terminal DC lines in service, whose converters draw reactive power  // further lines opening with an empty field, made splittable

  std::vector<Bus> buses_;
  std::vector<Load> loads_;
  std::vector<Shunt> shunts_;
  std::vector<Branch> branches_;
  std::vector<Switch> switches_;
  std::vector<Generator> generators_;
  std::vector<Hvdc> hvdc_;
  std::vector<Transformer3W> transformers_3w_;
  std::vector<Area> areas_;
  std::vector<PsseProperties> retained_;
  std::vector<psse_detail::PendingPsseNode> pending_;
  std::vector<PsseEquipmentRecord> equipment_;

  // The first record of each load, machine, line and transformer identity, so that a record
  // stating one again replaces it in place.
  struct Stated {
    std::size_t element = 0;
    std::size_t equipment = 0;
    std::size_t offset = 0;  // where the record's line begins; its number is counted for a finding only
    std::optional<std::size_t> pending;  // the first of its node references
    std::uint8_t pending_count = 1;      // how many follow from there (one per winding)
  };
  using StatedIds = psse_detail::RecordIds<Stated>;
  StatedIds load_ids_;
  StatedIds machine_ids_;
  StatedIds circuit_ids_;
  StatedIds two_winding_ids_;
  StatedIds three_winding_ids_;
  // The repeats of each kind (load, machine, line, two- and three-winding transformer), reported in
  // one finding per kind, with the span of the first.
  enum Repeated : std::uint8_t { load_repeat, machine_repeat, line_repeat, two_winding_repeat, three_winding_repeat };
  std::array<core::FoldedItems, 5> repeats_;
  std::array<std::optional<std::pair<std::uint64_t, std::uint64_t>>, 5> first_repeat_span_;
  std::optional<Stated*> repeat(Repeated kind, std::uint64_t first_bus, std::uint64_t second_bus, std::string_view id,
                                const Stated& stated, std::uint64_t third_bus = 0);
  void drop_pending(Stated& earlier);
  void note_repeats();
  CaseResult<void> read_generator(const PsseRecord& record);
  CaseResult<void> read_branch(const PsseRecord& record);
};

// The earlier record of the identity (buses and trimmed identifier; an empty one is PSS/E's "1"),
// the repeat noted; nothing, and the identity noted, for its first record.
std::optional<RawReader::Stated*> RawReader::repeat(Repeated kind, std::uint64_t first_bus, std::uint64_t second_bus,
                                                    std::string_view id, const Stated& stated,
                                                    std::uint64_t third_bus) {
  id = trim_white_space(id);
  if (id.empty()) id = "1";
  std::array<StatedIds*, 5> by_kind{&load_ids_, &machine_ids_, &circuit_ids_, &two_winding_ids_, &three_winding_ids_};
  const auto [earlier, inserted] = by_kind[kind]->try_emplace(first_bus, second_bus, id, stated, third_bus);
  if (inserted) return std::nullopt;
  // Line numbers are counted for the repeats the finding names only (a count from the top each).
  if (repeats_[kind].count() < core::FoldedItems::k_kept) {
    std::string between;
    switch (kind) {
      case load_repeat:
      case machine_repeat: between = core::str_cat("at bus ", first_bus); break;
      case line_repeat:
      case two_winding_repeat: between = core::str_cat("between buses ", first_bus, " and ", second_bus); break;
      case three_winding_repeat:
        between = core::str_cat("between buses ", first_bus, ", ", second_bus, " and ", third_bus);
        break;
    }
    repeats_[kind].add(core::str_cat(psse_quoted(id), " ", between, " at line ",
                                     psse_detail::PsseLineCounter{text_}.line_of(stated.offset), " (first at line ",
                                     psse_detail::PsseLineCounter{text_}.line_of(earlier->offset), ")"));
  } else {
    repeats_[kind].add({});
  }
  if (!first_repeat_span_[kind] && context_.source_cursor) first_repeat_span_[kind] = context_.source_cursor->current_span;
  return earlier;
}

// The node references of the earlier record go with it (node 0 marks one dropped).
void RawReader::drop_pending(Stated& earlier) {
  if (earlier.pending) {
    for (std::size_t i = 0; i < earlier.pending_count; ++i) pending_[*earlier.pending + i].node = 0;
  }
  earlier.pending.reset();
}

// One finding per kind of record stated again, at the first repeat.
void RawReader::note_repeats() {
  constexpr std::array<std::pair<std::string_view, std::string_view>, 5> names{
      {{"LOAD", "load"},
       {"GENERATOR", "machine"},
       {"BRANCH", "line"},
       {"TRANSFORMER", "two-winding transformer"},
       {"TRANSFORMER", "three-winding transformer"}}};
  for (std::size_t kind = 0; kind < repeats_.size(); ++kind) {
    if (repeats_[kind].empty()) continue;
    if (context_.source_cursor) context_.source_cursor->current_span = first_repeat_span_[kind];
    record_finding(context_, k_read_psse_value_substituted,
                   core::str_cat("PSS/E ", names[kind].first, " DATA states ", repeats_[kind].count(), " ",
                                 names[kind].second, "(s) again, each later record replacing the earlier one: ",
                                 repeats_[kind].samples()));
  }
  psse_detail::clear_record_span(context_);
}

CaseResult<BalancedNetwork> RawReader::read() {
  PSSE_TRY(read_header());
  PSSE_TRY(read_sections());
  note_repeats();
  note_unmodelled_sections();
  note_converter_reactive_power();
  return assemble();
}

CaseResult<void> RawReader::read_header() {
  std::optional<PsseLine> header;
  std::string_view trimmed;
  while (auto line = next_line_with_offset(text_, cursor_)) {
    trimmed = trim_white_space(line->text);
    if (trimmed.empty() || trimmed.front() == '@') continue;
    header = line;
    break;
  }
  if (!header) return psse_format_error("empty file");
  const auto [start, end] = trimmed_range(*header, trimmed);
  psse_detail::set_record_span(context_, start, end);
  split_psse_record(trimmed, record_);
  if (record_.size() < 2 || record_.field(1).empty()) return psse_format_error("missing SBASE in header");
  const auto sbase = parse_number_cell(record_.field(1));
  if (!sbase) return psse_format_error("header SBASE is not a number");
  if (!(*sbase > 0.0) || !std::isfinite(*sbase)) {
    return psse_format_error(core::str_cat("header SBASE must be positive and finite, got ", message_float(*sbase)));
  }
  tables_.sbase = *sbase;
  PSSE_ASSIGN_OR_RETURN(tables_.revision,
                        parse_psse_revision(record_.size() > 2 ? std::optional{record_.field(2)} : std::nullopt));
  revision_stated_ = record_.stated(2);
  if (tables_.revision == 32) {
    record_finding(context_, k_read_psse_value_defaulted,
                   "PSS/E revision 32 file read with the revision 33 layout, which its records fit: the fields "
                   "revision 33 adds (bus voltage limits NVHI, NVLO, EVHI, EVLO and the like) take their defaults");
  }
  if (record_.size() > 5 && !record_.field(5).empty()) {
    const auto frequency = parse_number_cell(record_.field(5));
    if (!frequency) {
      return psse_format_error(core::str_cat("header BASFRQ ", psse_quoted(record_.field(5)), " is not a number"));
    }
    if (!(*frequency > 0.0) || !std::isfinite(*frequency)) {
      return psse_format_error(core::str_cat("header BASFRQ must be positive and finite when present, got ",
                                             message_float(*frequency)));
    }
    base_frequency_ = *frequency;
  }
  const auto title = next_line_with_offset(text_, cursor_);
  if (title) name_ = std::string{trim_white_space(title->text)};
  if (name_.empty()) name_ = source_name_ ? std::string{*source_name_} : std::string{"case"};
  // The second title line has no place in the network: it stays in the retained source only.
  if (const auto second = next_line_with_offset(text_, cursor_)) {
    const std::string_view title = trim_white_space(second->text);
    if (!title.empty()) {
      const auto [start, end] = trimmed_range(*second, title);
      psse_detail::set_record_span(context_, start, end);
      record_finding(context_, k_read_psse_field_dropped,
                     "PSS/E second title line is not retained in the balanced network; retained only in the same "
                     "format source");
    }
  }
  psse_detail::clear_record_span(context_);
  return {};
}

CaseResult<void> RawReader::read_sections() {
  order_ = section_order(tables_.revision);
  reserve_lists();
  while (auto line = next_line_with_offset(text_, cursor_)) {
    const std::string_view trimmed = trim_white_space(line->text);
    if (trimmed.empty() || trimmed.front() == '@') continue;
    if (trimmed == "Q") {
      loop_end_ = cursor_;
      note_misnamed_terminators();
      return {};
    }
    split_psse_record(trimmed, record_);
    // A line opening with one comma states no first field (the splitter drops it): a second field
    // of 0 there is no terminator, and the record is judged as a record.
    const bool terminator = !record_.empty() && record_.field(0) == "0" && !opens_with_dropped_field(trimmed);
    if (!opened_) open_first_section(terminator);
    if (terminator) {
      psse_detail::clear_record_span(context_);
      PSSE_ASSIGN_OR_RETURN(const bool block, end_section(*line, trimmed));
      if (block) {
        // The substation block, last of the order, holds terminators of its own parts: its reader
        // takes the text from here to the block's end.
        substation_start_ = cursor_;
        loop_end_ = cursor_;
        note_misnamed_terminators();
        return {};
      }
      continue;
    }
    if (cursor_ >= text_.size() && text_.back() != '\n') {
      // The text stops inside this line, with no line end and nothing after: a record cut short,
      // whose missing fields would read as defaults. It is left out, and the cut reported.
      partial_line_ = true;
      break;
    }
    ++section_lines_;
    PSSE_TRY(dispatch(*line, trimmed));
  }
  loop_end_ = cursor_;
  note_misnamed_terminators();
  note_early_end();
  return {};
}

// The first data line tells whether the file opens with SYSTEM-WIDE records: a record that names
// one does, in any revision, and so does a terminator, which ends an empty SYSTEM-WIDE section (a
// BUS section cannot be empty).
void RawReader::open_first_section(bool terminator) {
  opened_ = true;
  const bool system_wide = terminator || is_system_wide_keyword(record_);
  if (system_wide && !terminator) check_rev32(record_, "BUS DATA", 9, "VA");
  enter_section(system_wide ? 0 : 1, std::nullopt);
}

// Makes the section at `at` of the order current (past the order's end: the records that follow
// are counted under the name the comment gives, as data the revision does not hold).
void RawReader::enter_section(std::size_t at, std::optional<std::string> named) {
  at_ = at;
  section_lines_ = 0;
  tally_key_.reset();
  if (at_ >= order_.size()) {
    section_ = Section::unmodelled;
    tally_key_ = named ? std::move(*named) : std::string{"UNNAMED"};
    return;
  }
  const OrderedSection& section = order_[at_];
  section_ = section.kind;
  if (section_ == Section::unmodelled) {
    // The comment's own name for the section, where it names this one, else the order's.
    tally_key_ = named && names_section(section, *named) ? std::move(*named) : std::string{section.name};
  }
}

// A terminator ends the current section and begins the next of the order; a comment that names
// other sections is noted, never followed. `true` when the next section is the substation block.
CaseResult<bool> RawReader::end_section(const PsseLine& line, std::string_view trimmed) {
  after_terminator_ = true;
  std::optional<std::string> begun = psse_begin_section_name(trimmed);
  if (begun && begun->starts_with("TRANSFORMER ADJUSTMENT")) {
    return layout_misfit("TRANSFORMER ADJUSTMENT DATA section", line.offset,
                         "the section belongs to the layouts before revision 31, whose transformers are "
                         "branch records");
  }
  if (at_ >= order_.size()) {
    enter_section(order_.size(), std::move(begun));
    return false;
  }
  const OrderedSection& ending = order_[at_];
  const std::optional<std::string> ended = psse_end_section_name(trimmed);
  const bool last = at_ + 1 >= order_.size();
  const bool end_misnamed = ended && !names_section(ending, *ended);
  const bool begin_misnamed = begun && !last && !names_section(order_[at_ + 1], *begun);
  if (end_misnamed || begin_misnamed) {
    if (misnamed_.count() < core::FoldedItems::k_kept) {
      misnamed_.add(core::str_cat(
          "line ", lines_.line_of(line.offset), " `", trimmed, "` ends ", ending.name,
          last ? std::string{" DATA, the last section"}
               : core::str_cat(" DATA and begins ", order_[at_ + 1].name, " DATA there")));
    } else {
      misnamed_.add({});
    }
    if (!first_misnamed_span_) {
      const auto [start, end] = trimmed_range(line, trimmed);
      first_misnamed_span_ = std::pair<std::uint64_t, std::uint64_t>{start, end};
    }
  }
  enter_section(at_ + 1, std::move(begun));
  return section_ == Section::substation;
}

void RawReader::note_misnamed_terminators() {
  if (misnamed_.empty()) return;
  if (first_misnamed_span_) psse_detail::set_record_span(context_, first_misnamed_span_->first, first_misnamed_span_->second);
  record_finding(context_, k_read_psse_source_malformed,
                 core::str_cat("PSS/E section terminator(s) whose comment names another section than the order of "
                               "revision ", tables_.revision, " gives (", misnamed_.count(),
                               "); the sections were read in that order, as the format defines it: ",
                               misnamed_.samples()));
  psse_detail::clear_record_span(context_);
}

// A quoted field left open runs to the end of its line, as the splitter reads it; the record is
// read that way, and the finding says where.
void RawReader::note_open_quote(const PsseRecord& record, std::size_t line_offset) {
  if (!record.open_quote()) return;
  if (!open_quote_line_) open_quote_line_ = line_offset;
  const auto label = section_label(section_, tally_key_);
  psse_detail::note_psse_open_quote(context_, label ? *label : std::string_view{"unnamed section"}, lines_.line_of(line_offset));
}

// The text ended without the final Q record. That is quiet right after a terminator past the last
// section the reader models (the form files take when they simply leave out Q and the empty
// sections after their last one); anywhere else the text was cut, and what followed is lost.
void RawReader::note_early_end() {
  if (section_lines_ == 0 && after_terminator_ && !partial_line_) {
    const auto modelled = [](const OrderedSection& section) {
      return section.kind != Section::unmodelled && section.kind != Section::substation;
    };
    if (at_ >= order_.size() || std::none_of(order_.begin() + static_cast<std::ptrdiff_t>(at_), order_.end(), modelled)) {
      return;
    }
  }
  const auto label = section_label(section_, tally_key_);
  psse_detail::note_psse_text_cut(context_, psse_detail::psse_last_text_line(text_),
                                  label ? core::str_cat(*label, " DATA") : std::string{"an unnamed section"},
                                  partial_line_);
}

// Sizes the element lists once from a quick count of the data lines of each section (a line whose
// first character is '0' followed by a separator may end a section), so that large lists are not
// moved while they grow.
void RawReader::reserve_lists() {
  std::array<std::size_t, 13> lines{};
  // The sections as the read will take them, a file that opens with SYSTEM-WIDE records counted
  // as one that does not (the counts only size the lists).
  std::size_t at = 1;
  std::size_t offset = cursor_;
  while (offset < text_.size() && at < order_.size()) {
    const std::size_t line_start = offset;
    const void* found = std::memchr(text_.data() + offset, '\n', text_.size() - offset);
    offset = found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - text_.data()) + 1
                              : text_.size();
    std::size_t start = line_start;
    while (start < offset && (text_[start] == ' ' || text_[start] == '\t')) ++start;
    if (start >= offset) continue;
    const char first = text_[start];
    const char next = start + 1 < offset ? text_[start + 1] : '\n';
    const bool ends = next == ' ' || next == '\t' || next == ',' || next == '/' || next == '\n' || next == '\r';
    if (first == 'Q' && ends) break;
    if (first == '0' && ends) {
      ++at;
      continue;
    }
    ++lines[static_cast<std::size_t>(order_[at].kind)];
  }
  const auto count = [&](Section kind) { return lines[static_cast<std::size_t>(kind)]; };
  buses_.reserve(count(Section::bus));
  loads_.reserve(count(Section::load));
  shunts_.reserve(count(Section::fixed_shunt) + count(Section::switched_shunt));
  generators_.reserve(count(Section::generator));
  load_ids_.reserve(count(Section::load));
  machine_ids_.reserve(count(Section::generator));
  circuit_ids_.reserve(count(Section::branch));
  two_winding_ids_.reserve(count(Section::transformer) / 4);
  retained_.reserve(count(Section::generator));
  branches_.reserve(count(Section::branch) + count(Section::transformer) / 4);
  switches_.reserve(count(Section::switching_device));
  transformers_3w_.reserve(count(Section::transformer) / 5);
  hvdc_.reserve(count(Section::two_terminal_dc) / 3);
  areas_.reserve(count(Section::area));
  equipment_.reserve(count(Section::load) + count(Section::fixed_shunt) + count(Section::switched_shunt) +
                     count(Section::generator) + count(Section::branch) + count(Section::transformer) / 4 +
                     count(Section::two_terminal_dc) / 3);
}

// A file whose records do not fit the revision read is refused: read by the wrong layout, its
// values land in other fields (loads of the old bus records read as base voltages, branches out of
// service) and the network is not the file's.
CaseError RawReader::layout_misfit(std::string_view record_label, std::size_t offset, std::string_view reason,
                                    std::optional<std::uint32_t> fits) {
  const std::string_view stated =
      revision_stated_ ? ", the revision the header states" : ", the revision taken where the header states none";
  if (fits) {
    return psse_format_error(core::str_cat("PSS/E ", record_label, " at line ", lines_.line_of(offset),
                                           " does not fit revision ", tables_.revision, stated, ": ", reason,
                                           "; the records are of the revision ", *fits,
                                           " layout, and a file is read by the revision its header states"));
  }
  return psse_format_error(core::str_cat(
      "PSS/E ", record_label, " at line ", lines_.line_of(offset), " does not fit revision ", tables_.revision, stated,
      ": ", reason,
      "; files of the layouts before revision 31 (loads in the bus records, 16-field branch records, TRANSFORMER "
      "ADJUSTMENT DATA) are not read"));
}

// Revisions 32 to 35 hold one text in a bus record, NAME (field 1, counted from 0), and numbers
// in the fields after it; the old layout holds IDE in field 1, the loads after it and the name in
// field 9. A quoted field other than NAME, or a text in field 9 after a numeric field 1, is that
// layout.
CaseResult<void> RawReader::check_bus_fits(const PsseRecord& record, std::size_t offset) {
  const bool old_name = record.stated(9) && !psse_finite_number(record.field(9)) && psse_finite_number(record.field(1));
  for (std::size_t k = 0; k < record.size(); ++k) {
    if (k == 1 || !(record.quoted(k) || (k == 9 && old_name))) continue;
    return layout_misfit(core::str_cat("BUS DATA record beginning ", psse_quoted(record.field(0))), offset,
                         core::str_cat("field ", k, " is the text ", psse_quoted(record.field(k)),
                                       " where the revision holds a number"));
  }
  return {};
}

// Branch records of the other layouts, read by the revision taken, put their values in other
// fields: the old 16-field record's GJ and BJ (reals) land in ST and MET (integer codes); a
// revision 32 or 33 record (RATEA, RATEB, RATEC, then GI ...) read as revision 34 or 35 (NAME, then
// twelve ratings, then GI ...) takes its owner fractions for conductances; a revision 34 or 35
// record read as 33 takes its NAME for RATEA and a rating for ST.
CaseResult<void> RawReader::check_branch_fits(const PsseRecord& record, std::size_t offset) {
  const auto label = [&] {
    return core::str_cat("BRANCH DATA record beginning ", psse_quoted(record.field(0)), ", ", psse_quoted(record.field(1)));
  };
  if (tables_.revision >= 34) {
    // NAME (field 6) is text; a record of 24 fields or more, read by this layout, holding the
    // number RATEA there is of the older layout (shorter ones are read by that layout anyway).
    if (record.size() < 24 || !record.stated(6) || record.quoted(6) || !psse_finite_number(record.field(6))) {
      return {};
    }
    return layout_misfit(label(), offset,
                         core::str_cat("it holds the number ", psse_quoted(record.field(6)),
                                       " (RATEA) where the revision holds the text NAME, so its ratings and end "
                                       "admittances would land in other fields"),
                         33);
  }
  if (record.quoted(6)) {
    return layout_misfit(label(), offset,
                         core::str_cat("field 6 is the text ", psse_quoted(record.field(6)),
                                       " (the NAME of the revision 34 and 35 branch record) where the revision holds "
                                       "the number RATEA, so its ratings and end admittances would land in other "
                                       "fields"),
                         35);
  }
  const auto real_text = [&](std::size_t k) {
    return record.field(k).find_first_of(".eE") != std::string_view::npos;
  };
  if (record.size() != 16 || !real_text(13) || !real_text(14)) return {};
  return layout_misfit(label(), offset,
                       core::str_cat("it has the 16 fields of the old branch record, reals ",
                                     psse_quoted(record.field(13)), " and ", psse_quoted(record.field(14)),
                                     " where the revision holds the codes ST and MET"));
}

// A whole generator record has 28 fields in revisions 32 to 34 and 30 in revision 35 (NREG after
// IREG, BASLOD after PB): a whole record of the other count, read by this layout, would take MBASE
// for NREG (or NREG for MBASE) and every field after it from its neighbour.
CaseResult<void> RawReader::check_generator_fits(const PsseRecord& record, std::size_t offset) {
  const bool layout35 = tables_.revision >= 35;
  const std::size_t other = layout35 ? 28 : 30;
  if (record.size() != other) return {};
  return layout_misfit(core::str_cat("GENERATOR DATA record beginning ", psse_quoted(record.field(0)), ", ",
                                     psse_quoted(record.field(1))),
                       offset,
                       core::str_cat("it has the ", other, " fields of a whole revision ", layout35 ? 33 : 35,
                                     " generator record, where the revision's record has ", layout35 ? 30 : 28,
                                     layout35 ? " (NREG after IREG, BASLOD after PB)" : " (no NREG, no BASLOD)"),
                       layout35 ? 33 : 35);
}

// A load record of revision 32 or 33 holds one text, ID (field 1); revision 35 adds the text
// LOADTYPE after its distributed generation fields. A quoted field past ID is that layout.
CaseResult<void> RawReader::check_load_fits(const PsseRecord& record, std::size_t offset) {
  if (tables_.revision >= 34) return {};
  for (std::size_t k = 2; k < record.size(); ++k) {
    if (!record.quoted(k)) continue;
    return layout_misfit(core::str_cat("LOAD DATA record beginning ", psse_quoted(record.field(0)), ", ",
                                       psse_quoted(record.field(1))),
                         offset,
                         core::str_cat("field ", k, " is the text ", psse_quoted(record.field(k)),
                                       " where the revision holds a number (revision 35 loads state LOADTYPE as "
                                       "text in field 17)"),
                         35);
  }
  return {};
}

// Fields are read by position, so a record whose first field is empty (the line opens with a
// comma, which the splitter takes as no field at all) would be read with every field one place
// early: it is refused, as the bus or element its first field names is not stated (as the peers
// refuse it).
CaseResult<void> RawReader::check_first_field(std::string_view trimmed, std::size_t offset) {
  if (!opens_with_dropped_field(trimmed)) return {};
  const std::string_view section = section_label(section_, tally_key_).value_or("unnamed");
  return psse_format_error(core::str_cat("PSS/E ", section, " DATA record at line ", lines_.line_of(offset),
                                         " begins with an empty field: fields are read by position and its first "
                                         "one is not stated"));
}

void RawReader::check_rev32(const PsseRecord& record, std::string_view label, std::size_t count,
                            std::string_view last) {
  if (tables_.revision != 32 || record.size() >= count) return;
  record_finding(context_, k_read_psse_value_defaulted,
                 core::str_cat("PSS/E revision 32 ", label, " record beginning ", psse_quoted(record.field(0)),
                               " has ", record.size(), " field(s); the revision 32 layout reads ", count,
                               " fields through ", last, ", so the missing fields took their defaults"));
}

CaseResult<void> RawReader::continuation(std::string_view record_label, std::string_view part_label,
                                         PsseRecord& out) {
  while (true) {
    const auto line = next_line_with_offset(text_, cursor_);
    if (!line) return psse_format_error(core::str_cat("PSS/E ", record_label, " record ended before ", part_label));
    const std::string_view trimmed = trim_white_space(line->text);
    if (trimmed.empty() || trimmed.front() == '@') continue;
    const auto terminator = [&]() {
      return psse_format_error(core::str_cat("PSS/E ", record_label, " record ended before ", part_label,
                                             ": found section terminator `", trimmed, "`"));
    };
    if (trimmed == "Q" || trimmed == "q") return terminator();
    if (opens_with_dropped_field(trimmed)) {
      // A further line of a record names no element: its empty first field takes its default, as
      // every other empty field does (the splitter takes an opening comma for no field at all, so
      // the line is read with a second comma before it).
      record_finding(context_, k_read_psse_value_defaulted,
                     core::str_cat("PSS/E ", section_label(section_, tally_key_).value_or("unnamed"), " DATA ",
                                   part_label, " at line ", lines_.line_of(line->offset),
                                   " begins with an empty field, which took its default"));
      split_psse_record(leading_empty_.emplace_back(core::str_cat(",", trimmed)), out);
    } else {
      split_psse_record(trimmed, out);
    }
    note_open_quote(out, line->offset);
    if (!out.empty() && out.field(0) == "0") {
      const std::string upper = core::ascii_upper(trimmed);
      if (out.size() == 1 || upper.find("END OF") != std::string::npos || upper.find("BEGIN ") != std::string::npos ||
          upper.find("START OF ") != std::string::npos) {
        return terminator();
      }
    }
    psse_detail::extend_record_span(context_, trimmed_range(*line, trimmed).second);
    return {};
  }
}

// A record whose quote is never closed has its later fields run into the quoted one: where it then
// cannot be read, the quote is what the refusal names, not what the fields that ran together seem
// to say (a layout of another revision, a number that is not one).
CaseResult<void> RawReader::dispatch(const PsseLine& line, std::string_view trimmed) {
  open_quote_line_.reset();
  CaseResult<void> read = dispatch_record(line, trimmed);
  if (read.ok() || !open_quote_line_) return read;
  const auto label = section_label(section_, tally_key_);
  const std::size_t at = lines_.line_of(*open_quote_line_);
  std::string_view text = text_.substr(*open_quote_line_);
  text = trim_white_space(text.substr(0, text.find('\n')));
  return psse_format_error(core::str_cat("PSS/E ", label ? *label : std::string_view{"unnamed"}, " DATA record at line ",
                                         at, " holds an unbalanced quote (`", text,
                                         "`): the quoted field it opens is never closed, so the fields after it run "
                                         "together and the record cannot be read"));
}

CaseResult<void> RawReader::dispatch_record(const PsseLine& line, std::string_view trimmed) {
  record_line_offset_ = line.offset;
  const auto [start, end] = trimmed_range(line, trimmed);
  psse_detail::set_record_span(context_, start, end);
  const std::uint32_t revision = tables_.revision;
  const PsseRecord& record = record_;
  if (section_ != Section::unmodelled) note_open_quote(record, line.offset);
  if (section_ != Section::unmodelled && section_ != Section::system_wide) {
    PSSE_TRY(check_first_field(trimmed, line.offset));
  }
  switch (section_) {
    case Section::system_wide:
      psse_detail::read_psse_system_wide_record(record, solver_, context_);
      return {};
    case Section::bus: {
      PSSE_TRY(check_bus_fits(record, line.offset));
      check_rev32(record, "BUS DATA", 9, "VA");
      PSSE_ASSIGN_OR_RETURN(Bus bus, psse_detail::read_psse_bus(record, revision));
      tables_.base_kv.insert_or_assign(bus.id, bus.base_kv);
      tables_.area_zone.insert_or_assign(bus.id, std::pair{bus.area, bus.zone});
      buses_.push_back(std::move(bus));
      return {};
    }
    case Section::load: {
      PSSE_TRY(check_load_fits(record, line.offset));
      check_rev32(record, "LOAD DATA", 13, "SCALE");
      PSSE_ASSIGN_OR_RETURN(Load load, psse_detail::read_psse_load(record, revision, tables_, context_));
      const Stated stated{loads_.size(), equipment_.size(), line.offset, std::nullopt};
      if (const auto earlier = repeat(load_repeat, load.bus, 0, record.field(1), stated)) {
        loads_[(*earlier)->element] = std::move(load);
        return {};
      }
      equipment_.push_back(PsseEquipmentRecord{"L", std::string{record.field(1)}, {0, 0, load.bus},
                                               PsseEquipmentList::loads, loads_.size()});
      loads_.push_back(std::move(load));
      return {};
    }
    case Section::fixed_shunt: {
      check_rev32(record, "FIXED SHUNT DATA", 5, "BL");
      PSSE_ASSIGN_OR_RETURN(Shunt shunt, psse_detail::read_psse_fixed_shunt(record));
      equipment_.push_back(PsseEquipmentRecord{"F", std::string{record.field(1)}, {0, 0, shunt.bus},
                                               PsseEquipmentList::shunts, shunts_.size()});
      shunts_.push_back(std::move(shunt));
      return {};
    }
    case Section::switched_shunt: {
      check_rev32(record, "SWITCHED SHUNT DATA", 10, "BINIT");
      PSSE_ASSIGN_OR_RETURN(psse_detail::SwitchedShuntRead read, psse_detail::read_psse_switched_shunt(record, revision, context_));
      if (read.nreg != 0) pending_.push_back(psse_detail::PendingPsseNode{1, shunts_.size(), 0, read.nreg});
      equipment_.push_back(PsseEquipmentRecord{"S", revision >= 35 ? std::string{record.field(1)} : std::string{"1"},
                                               {0, 0, read.shunt.bus}, PsseEquipmentList::shunts, shunts_.size()});
      shunts_.push_back(std::move(read.shunt));
      return {};
    }
    case Section::generator: {
      PSSE_TRY(check_generator_fits(record, line.offset));
      check_rev32(record, "GENERATOR DATA", 18, "PB");
      return read_generator(record);
    }
    case Section::branch: {
      PSSE_TRY(check_branch_fits(record, line.offset));
      check_rev32(record, "BRANCH DATA", 14, "ST");
      return read_branch(record);
    }
    case Section::switching_device: {
      PSSE_ASSIGN_OR_RETURN(Switch device, psse_detail::read_psse_switching_device(record));
      switches_.push_back(std::move(device));
      return {};
    }
    case Section::transformer:
      return read_transformer();
    case Section::two_terminal_dc:
      return read_dc_line();
    case Section::area: {
      check_rev32(record, "AREA DATA", 4, "PTOL");
      PSSE_ASSIGN_OR_RETURN(Area area, psse_detail::read_psse_area(record));
      areas_.push_back(std::move(area));
      return {};
    }
    case Section::substation:
    case Section::unmodelled:
      if (tally_key_) ++tally_[*tally_key_];
      return {};
  }
  return {};
}

CaseResult<void> RawReader::read_generator(const PsseRecord& record) {
  Generator& generator = generators_.emplace_back();
  PSSE_ASSIGN_OR_RETURN(psse_detail::GeneratorRead read,
                        psse_detail::read_psse_generator(record, tables_.revision, tables_.machine_ids, generator));
  const std::size_t index = generators_.size() - 1;
  Stated stated{index, equipment_.size(), record_line_offset_, std::nullopt};
  if (read.nreg != 0) stated.pending = pending_.size();
  if (const auto found = repeat(machine_repeat, generator.bus, 0, record.field(1), stated)) {
    Stated& earlier = **found;
    generators_[earlier.element] = std::move(generator);
    generators_.pop_back();
    // The identifier is the earlier record's: whether it is kept does not change with the repeat.
    PsseProperties& kept = retained_[earlier.element];
    read.retained.erase("psse_eqid");
    if (const auto eqid = kept.find("psse_eqid"); eqid != kept.end()) read.retained.insert(*eqid);
    kept = std::move(read.retained);
    drop_pending(earlier);
    if (read.nreg != 0) {
      earlier.pending = pending_.size();
      pending_.push_back(psse_detail::PendingPsseNode{0, earlier.element, 0, read.nreg});
    }
    return {};
  }
  if (read.nreg != 0) pending_.push_back(psse_detail::PendingPsseNode{0, index, 0, read.nreg});
  equipment_.push_back(PsseEquipmentRecord{"M", std::string{record.field(1)}, {0, 0, generator.bus},
                                           PsseEquipmentList::generators, index});
  retained_.push_back(std::move(read.retained));
  return {};
}

// A line is the same line stated from either end.
CaseResult<void> RawReader::read_branch(const PsseRecord& record) {
  Branch& branch = branches_.emplace_back();
  PSSE_TRY(psse_detail::read_psse_branch(record, tables_.revision, branch));
  const Stated stated{branches_.size() - 1, equipment_.size(), record_line_offset_, std::nullopt};
  const auto [low, high] = std::minmax(branch.from, branch.to);
  if (const auto found = repeat(line_repeat, low, high, record.field(2), stated)) {
    const Stated& earlier = **found;
    equipment_[earlier.equipment].buses = {0, branch.from, branch.to};
    equipment_[earlier.equipment].id = std::string{record.field(2)};
    branches_[earlier.element] = std::move(branch);
    branches_.pop_back();
    return {};
  }
  equipment_.push_back(PsseEquipmentRecord{"B", std::string{record.field(2)}, {0, branch.from, branch.to},
                                           PsseEquipmentList::branches, branches_.size() - 1});
  return {};
}

CaseResult<void> RawReader::read_transformer() {
  const PsseRecord& line1 = record_;
  check_rev32(line1, "TRANSFORMER DATA", 12, "STAT");
  PSSE_ASSIGN_OR_RETURN(const std::int64_t k, psse_int_field(line1, 2, 0));
  const bool three = k != 0;
  PSSE_TRY(continuation("transformer", "transformer impedance line", more_[0]));
  PSSE_TRY(continuation("transformer", "winding data line 1", more_[1]));
  PSSE_TRY(continuation("transformer", "winding data line 2", more_[2]));
  if (three) PSSE_TRY(continuation("transformer", "winding data line 3", more_[3]));
  if (three) {
    check_rev32(more_[0], "TRANSFORMER DATA impedance line", 11, "ANSTAR");
    for (std::size_t i = 1; i <= 3; ++i) check_rev32(more_[i], "TRANSFORMER DATA winding line", 13, "NTP");
  } else {
    check_rev32(more_[0], "TRANSFORMER DATA impedance line", 3, "SBASE1-2");
    check_rev32(more_[1], "TRANSFORMER DATA winding line", 13, "NTP");
    check_rev32(more_[2], "TRANSFORMER DATA winding 2 line", 2, "NOMV2");
  }
  psse_detail::TransformerContext context{tables_.revision, tables_.sbase, tables_.base_kv, context_};
  const std::size_t line = record_line_offset_;
  if (!three) {
    Branch& branch = branches_.emplace_back();
    std::size_t index = branches_.size() - 1;
    PSSE_ASSIGN_OR_RETURN(const std::int32_t node,
                          psse_detail::read_psse_two_winding_transformer({&line1, &more_[0], &more_[1], &more_[2]}, context, branch));
    // A transformer is the same transformer stated from either end; the later record replaces the earlier.
    const auto [low, high] = std::minmax(branch.from, branch.to);
    Stated stated{index, equipment_.size(), line, std::nullopt};
    if (node != 0) stated.pending = pending_.size();
    if (const auto found = repeat(two_winding_repeat, low, high, line1.field(3), stated)) {
      Stated& earlier = **found;
      equipment_[earlier.equipment].buses = {0, branch.from, branch.to};
      equipment_[earlier.equipment].id = std::string{line1.field(3)};
      branches_[earlier.element] = std::move(branch);
      branches_.pop_back();
      drop_pending(earlier);
      index = earlier.element;
      if (node != 0) earlier.pending = pending_.size();
    } else {
      equipment_.push_back(PsseEquipmentRecord{"2", std::string{line1.field(3)}, {0, branch.from, branch.to},
                                               PsseEquipmentList::branches, index});
    }
    if (node != 0) pending_.push_back(psse_detail::PendingPsseNode{2, index, 0, node});
    return {};
  }
  Transformer3W& transformer = transformers_3w_.emplace_back();
  std::size_t index = transformers_3w_.size() - 1;
  PSSE_ASSIGN_OR_RETURN(const auto nodes, psse_detail::read_psse_three_winding_transformer(
                                              {&line1, &more_[0], &more_[1], &more_[2], &more_[3]}, context, transformer));
  const auto& windings = transformer.windings;
  const std::array<std::uint64_t, 3> buses{windings[0].bus, windings[1].bus, windings[2].bus};
  std::array<std::uint64_t, 3> sorted = buses;
  std::sort(sorted.begin(), sorted.end());
  const auto stated_nodes = static_cast<std::uint8_t>(std::count_if(nodes.begin(), nodes.end(), [](auto n) { return n != 0; }));
  Stated stated{index, equipment_.size(), line, std::nullopt, stated_nodes};
  if (stated_nodes != 0) stated.pending = pending_.size();
  if (const auto found = repeat(three_winding_repeat, sorted[0], sorted[1], line1.field(3), stated, sorted[2])) {
    Stated& earlier = **found;
    equipment_[earlier.equipment].buses = buses;
    equipment_[earlier.equipment].id = std::string{line1.field(3)};
    transformers_3w_[earlier.element] = std::move(transformer);
    transformers_3w_.pop_back();
    drop_pending(earlier);
    index = earlier.element;
    earlier.pending_count = stated_nodes;
    if (stated_nodes != 0) earlier.pending = pending_.size();
  } else {
    equipment_.push_back(PsseEquipmentRecord{"3", std::string{line1.field(3)}, buses, PsseEquipmentList::transformers_3w,
                                             index});
  }
  for (std::uint8_t winding = 0; winding < 3; ++winding) {
    if (nodes[winding] != 0) pending_.push_back(psse_detail::PendingPsseNode{3, index, winding, nodes[winding]});
  }
  return {};
}

CaseResult<void> RawReader::read_dc_line() {
  const PsseRecord& line1 = record_;
  check_rev32(line1, "TWO-TERMINAL DC DATA", 5, "VSCHD");
  PSSE_TRY(continuation("two-terminal DC", "rectifier line", more_[0]));
  PSSE_TRY(continuation("two-terminal DC", "inverter line", more_[1]));
  PSSE_ASSIGN_OR_RETURN(Hvdc hvdc, psse_detail::read_psse_two_terminal_dc({&line1, &more_[0], &more_[1]}, hvdc_.size(),
                                                                            tables_.revision, context_));
  if (hvdc.in_service) {
    dc_lines_drawing_.add(core::str_cat(psse_quoted(line1.field(0)), " (", hvdc.from, " to ", hvdc.to, ")"));
  }
  equipment_.push_back(PsseEquipmentRecord{"D", std::string{line1.field(0)}, {0, hvdc.from, hvdc.to},
                                           PsseEquipmentList::hvdc, hvdc_.size()});
  hvdc_.push_back(std::move(hvdc));
  return {};
}

// A line-commutated converter draws reactive power from its AC bus (about P tan(phi), the power
// factor set by its firing or extinction angle and commutating reactance); the records state the
// angles' limits and the schedule, not the operating angles a solution settles, so the draw is
// not derived and the links hold none: one finding names them.
void RawReader::note_converter_reactive_power() {
  if (dc_lines_drawing_.empty()) return;
  record_finding(context_, k_read_psse_value_unheld,
                 core::str_cat("PSS/E two-terminal DC line(s) in service (", dc_lines_drawing_.count(),
                               ") are read without the reactive power their converters draw from the AC buses (qf "
                               "and qt are 0), which PSS/E derives from the firing and extinction angles and the "
                               "commutating reactances: ",
                               dc_lines_drawing_.samples()));
}

void RawReader::note_unmodelled_sections() {
  const bool substation_block = tables_.revision >= 34;
  const std::string_view note = tables_.revision == 32
                                    ? "retained only in the module source; fresh output uses revision 33 or later and "
                                      "drops it"
                                    : "preserved only in a same-format .raw echo, dropped on any other write";
  for (const auto& [name, count] : tally_) {
    if (substation_block && name.starts_with("SUBSTATION")) continue;
    record_finding(context_, k_read_psse_section_unsupported,
                   core::str_cat("PSS/E ", name, " section (", count, " record line(s)) is not modeled: ", note));
  }
}

CaseResult<void> RawReader::attach_retained_generator_fields(BalancedNetwork& network) {
  assign_missing_uids(network);
  PsseConnectivity connectivity;
  if (network->detailed_connectivity) connectivity = parse_psse_connectivity(network->detailed_connectivity->get());
  std::map<PsseComponent, std::size_t> entries;
  for (std::size_t i = 0; i < connectivity.component_metadata.size(); ++i) {
    entries.try_emplace(connectivity.component_metadata[i].component, i);
  }
  std::vector<PsseComponent> identities;
  identities.reserve(network->generators.size());
  for (const Generator& generator : network->generators) {
    if (!generator.uid) return psse_format_error("generator identity assignment failed");
    auto identity = core::new_component_id(std::string{k_generator_type}, *generator.uid);
    if (!identity.ok()) return psse_format_error(identity.error().diagnostics().front().message);
    identities.push_back(PsseComponent{std::string{k_generator_type}, *generator.uid});
  }
  for (std::size_t i = 0; i < retained_.size(); ++i) {
    if (retained_[i].empty()) continue;
    const auto found = entries.find(identities[i]);
    if (found != entries.end()) {
      for (auto& [key, text] : retained_[i]) {
        connectivity.component_metadata[found->second].properties.insert_or_assign(key, std::move(text));
      }
      continue;
    }
    PsseMetadataRecord record;
    record.component = identities[i];
    record.properties = std::move(retained_[i]);
    entries.emplace(identities[i], connectivity.component_metadata.size());
    connectivity.component_metadata.push_back(std::move(record));
  }
  auto built_connectivity = build_psse_connectivity(connectivity);
  if (!built_connectivity.ok()) return psse_format_error(built_connectivity.error().diagnostics().front().message);
  reset_detailed_connectivity(network) = SharedValue<DetailedConnectivity>(std::move(built_connectivity).value());
  return {};
}

CaseResult<BalancedNetwork> RawReader::assemble() {
  BalancedNetworkTables tables;
  tables.name = std::move(name_);
  tables.base_mva = tables_.sbase;
  tables.base_frequency = base_frequency_;
  tables.generated_uids = SharedValue<UidSet>{UidSet{}};
  tables.buses = SharedList<Bus>{std::move(buses_)};
  tables.loads = SharedList<Load>{std::move(loads_)};
  tables.shunts = SharedList<Shunt>{std::move(shunts_)};
  tables.branches = SharedList<Branch>{std::move(branches_)};
  tables.switches = SharedList<Switch>{std::move(switches_)};
  tables.generators = SharedList<Generator>{std::move(generators_)};
  tables.hvdc = SharedList<Hvdc>{std::move(hvdc_)};
  tables.transformers_3w = SharedList<Transformer3W>{std::move(transformers_3w_)};
  tables.areas = SharedList<Area>{std::move(areas_)};
  tables.static_var_compensators = SharedList<StaticVarCompensator>{std::vector<StaticVarCompensator>{}};
  tables.storage = SharedList<Storage>{std::vector<Storage>{}};
  if (solver_ != SolverParams{}) tables.solver = solver_;
  tables.source_format = SourceFormat::psse;
  BalancedNetwork network{std::move(tables)};

  bool any_retained = false;
  for (const PsseProperties& fields : retained_) any_retained = any_retained || !fields.empty();
  if (any_retained) PSSE_TRY(attach_retained_generator_fields(network));
  if (substation_start_) {
    auto block = read_psse_substation_block(text_, network, context_, equipment_, *substation_start_);
    if (!block.ok()) return std::move(block).error();
  }
  std::erase_if(pending_, [](const psse_detail::PendingPsseNode& entry) { return entry.node == 0; });
  if (reread_ != nullptr) {
    reread_->equipment = std::move(equipment_);
    reread_->pending = std::move(pending_);
  } else {
    psse_detail::resolve_psse_pending_nodes(network, pending_, context_);
  }
  psse_detail::drop_missing_psse_control_buses(network, context_);
  PSSE_TRY(check_network_references(network, k_psse_label));
  return network;
}

}  // namespace

namespace {

CaseResult<BalancedNetwork> run_raw_reader(std::string_view text, std::optional<std::string_view> source_name,
                                           FindingCollector& context, psse_detail::PsseReread* reread) {
  const std::size_t first = context.findings.size();
  RawReader reader(text, source_name, context, reread);
  CaseResult<BalancedNetwork> network = reader.read();
  fold_repeated_findings(context.findings, first);
  return network;
}

}  // namespace

CaseResult<BalancedNetwork> read_psse_raw(std::string_view text, std::optional<std::string_view> source_name,
                                          FindingCollector& context, bool reread) {
  psse_detail::PsseReread left;
  CaseResult<BalancedNetwork> read = run_raw_reader(text, source_name, context, reread ? &left : nullptr);
  if (!read.ok()) return read;
  BalancedNetwork network = std::move(read).value();
  psse_detail::assign_missing_swing_buses(network, context);
  return network;
}

namespace psse_detail {

void assign_missing_swing_buses(BalancedNetwork& network, FindingCollector& context) {
  // An island without a swing bus (a file written by a tool that names none) takes the bus of its
  // largest generator as its reference.
  for (const IslandReference& island : assign_island_references(network)) {
    record_finding(context, k_read_psse_value_defaulted,
                   core::str_cat("no swing bus (type 3) there: ", island_reference_note(network.tables(), island)));
  }
}

CaseResult<BalancedNetwork> reread_psse_raw(std::string_view text, std::optional<std::string_view> source_name,
                                            FindingCollector& context, PsseReread& reread) {
  return run_raw_reader(text, source_name, context, &reread);
}

}  // namespace psse_detail

}  // namespace kelvane::tx
