// The PSLF .epc writer.
#include "tx/format/pslf/writer.h"

#include <cmath>
#include <limits>
#include <map>
#include <unordered_map>
#include <vector>

#include "core/validation/text.h"
#include "tx/collect/number_text.h"
#include "tx/format/mod/text_cells.h"
#include "tx/format/mod/writer_checks.h"
#include "tx/format/pslf/core.h"
#include "tx/format/pslf/findings.h"
#include "tx/format/pslf/writer_internal.h"
#include "tx/network/to_side_admittance.h"

namespace kelvane::tx {
namespace pslf_detail {
namespace {

// Builds the whole .epc text in one string, section by section, from the tables of a balanced
// network. Lookup tables by bus and the extra shunts are prepared before any section is written,
// because a section header states its record count and the shunt section comes before the lines
// whose uneven charging it takes up. Records are put together from small token helpers that share
// one flag for the blank between tokens. Identifiers are claimed from tables kept per section, so
// that a repeated one gets a free number. Whatever cannot be written as it stands is counted or
// recorded on the way, and the summary findings follow after the last section.
constexpr std::string_view k_quoted_forbidden = "\"";
// A colon, blank or tab inside an unquoted token would split it, and a slash at the end of a line
// would continue the record.
constexpr std::string_view k_circuit_forbidden = "\": \t/";

// What records repeat about a bus. The defaults are what a bus number missing from the tables is
// written with: an empty name, 0 kV, area 1 and zone 1. The name is a view into the network.
struct BusEntry {
  std::string_view name;
  double base_kv = 0.0;
  std::uint64_t area = 1;
  std::uint64_t zone = 1;
};

// Treats a missing key, a value that is no number and a number that is not finite alike, so
// callers need only one fallback.
std::optional<double> finite_extra(const Extras& extras, std::string_view key) {
  const auto value = extras.find(key);
  if (!value || !value->is_number()) return std::nullopt;
  const double number = value->as_number().as_double();
  if (!std::isfinite(number)) return std::nullopt;
  return number;
}

std::optional<std::string_view> text_extra(const Extras& extras, std::string_view key) {
  const auto value = extras.find(key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->as_string();
}

// The admittance at the primary bus whose value times the squared ratio is the branch's from-side
// admittance again, as the reader forms it: the quotient, or a neighbour of it where rounding parts
// the two.
double at_primary(double behind_tap, double squared_ratio) noexcept {
  const double quotient = behind_tap / squared_ratio;
  // A quotient that is not finite cannot be improved by stepping and goes back as it is. With a
  // ratio of 2, 0.02 / 4 = 0.005 gives 0.02 again when multiplied, and no search is needed.
  if (!std::isfinite(quotient) || quotient * squared_ratio == behind_tap) return quotient;
  // Tries up to four neighbouring doubles above the quotient, then up to four below it. If none
  // reproduces the admittance exactly, the plain quotient is used.
  for (const double direction : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    double candidate = quotient;
    for (int step = 0; step < 4; ++step) {
      candidate = std::nextafter(candidate, direction);
      if (candidate * squared_ratio == behind_tap) return candidate;
    }
  }
  return quotient;
}

// A fixed shunt the writer adds for admittance a branch record cannot carry, in per unit.
struct AddedShunt {
  std::uint64_t bus = 0;
  double g = 0;
  double b = 0;
  bool in_service = true;
};

// The one susceptance a line record carries at each end where its ends differ: the end value of
// smaller magnitude when both ends have the same sign, else none.
double even_part(double b_from, double b_to) noexcept {
  // Written as a negated comparison so that a NaN product gives 0 too. Ends of 0.03 and 0.05 share
  // 0.03; ends of -0.01 and 0.05 share nothing.
  if (!(b_from * b_to > 0.0)) return 0.0;
  return std::fabs(b_from) <= std::fabs(b_to) ? b_from : b_to;
}

// The tolerance is 1e-9 for magnitudes up to 1 and grows in proportion above that: a load of 500
// may differ by 5e-7.
bool components_match(double sum, double typed) noexcept {
  const double scale = std::max({1.0, std::fabs(sum), std::fabs(typed)});
  return std::fabs(sum - typed) <= 1e-9 * scale;  // a NaN fails
}

// Returns an identifier that was not in the set and adds it. With "1" in use, a request for "1"
// sets `taken` and yields "2". A call without a preference also gets the first free number, but
// does not count as taken, since no wish was refused.
std::string claim(std::optional<std::string_view> preferred, std::set<std::string, std::less<>>& used, bool* taken) {
  if (taken) *taken = false;
  if (preferred) {
    if (!used.contains(*preferred)) {
      used.emplace(*preferred);
      return std::string(*preferred);
    }
    if (taken) *taken = true;
  }
  std::string text = first_free_number(used);
  used.insert(text);
  return text;
}

// Serves one network and one run(), which moves the text and the findings out. It keeps references
// and views into the network, so the network must outlive it.
class EpcWriter {
 public:
  explicit EpcWriter(const BalancedNetwork& network) : network_(network), tables_(network.tables()) {}

  // The first two calls must come before the sections: shunts() needs the planned shunts and
  // lines() the charging left to each line. The notes come after the sections because they read
  // counters that the sections fill, and the loss report needs the finished counts as well.
  CaseText run() {
    build_directories();
    plan_added_shunts();
    header_block();
    buses();
    loads();
    shunts();
    lines();
    transformers();
    generators();
    dc_links();
    out_.append("end\n");
    note_substitutions();
    note_added_shunts();
    report_pslf_losses(network_, counts_, findings_);
    return CaseText{std::move(out_), std::move(findings_.findings), true};
  }

 private:
  // ---- Tokens ----

  void separate() {
    // Puts the blank before a token instead of after it, so lines neither begin nor end with one.
    // Code that writes to the text directly has to leave the flag right for the next token.
    if (!fresh_) out_.push_back(' ');
    fresh_ = false;
  }
  void raw(std::string_view token) {
    separate();
    out_.append(token);
  }
  void number(double value) {
    separate();
    append_epc_number(out_, value, counts_.non_finite);
  }
  void unsigned_number(std::uint64_t value) {
    separate();
    out_.append(std::to_string(value));
  }
  void status(bool in_service) { raw(in_service ? "1" : "0"); }
  void zeros(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) raw("0");
  }
  void quoted_raw(std::string_view text) {
    // Writes the text unchanged, so the caller must pass one without double quotes; a quote inside
    // would end the field early.
    separate();
    out_.push_back('"');
    out_.append(text);
    out_.push_back('"');
  }
  // Quoted text: double quotes and line breaks become blanks, counted.
  void quoted_text(std::string_view text) {
    // A result from the sanitiser means the text had to change, which is the case that is counted;
    // otherwise the original is written without a copy.
    if (auto cleaned = sanitize_text_field(text, k_quoted_forbidden, ' ')) {
      ++counts_.quoted_fields;
      quoted_raw(*cleaned);
    } else {
      quoted_raw(text);
    }
  }
  void colon() { raw(":"); }
  void end_line() {
    out_.push_back('\n');
    fresh_ = true;
  }
  // The scanner reads a last slash outside quotes as a sign that the record goes on. The next
  // token starts the new line, so it gets no blank in front.
  void continue_line() {
    out_.append(" /\n");
    fresh_ = true;
  }

  bool is_line(const Branch& branch) const noexcept { return written_as_line(tables_, branch); }

  // ---- Directories ----

  void build_directories() {
    for (const Bus& bus : tables_.buses) {
      // If a bus number occurs twice, the later bus decides what records at that number repeat.
      directory_.insert_or_assign(bus.id,
                                  BusEntry{bus.name ? std::string_view{*bus.name} : std::string_view{}, bus.base_kv,
                                           bus.area, bus.zone});
    }
    for (const Generator& generator : tables_.generators) {
      // emplace keeps the first entry, so the first generator at a bus with a finite, positive set
      // point decides for the whole bus.
      if (std::isfinite(generator.vg) && generator.vg > 0.0) setpoints_.emplace(generator.bus, generator.vg);
    }
    if (tables_.detailed_connectivity) {
      for (const ComponentMetadata& record : tables_.detailed_connectivity->get().component_metadata) {
        if (record.component.component_type() != "generator") continue;
        // Keys and values are views of texts held by the network's metadata. The first record for
        // a generator wins.
        const auto found = record.properties.find(k_generator_id_property);
        if (found != record.properties.end()) generator_ids_.try_emplace(record.component.local_id(), found->second);
      }
    }
  }

  // The identifier a generator's source gave it, when the network retains one.
  std::optional<std::string_view> retained_generator_id(const Generator& generator) const {
    if (!generator.uid || generator_ids_.empty()) return std::nullopt;
    const auto found = generator_ids_.find(std::string_view{*generator.uid});
    if (found == generator_ids_.end()) return std::nullopt;
    return found->second;
  }

  // Returns a copy, so an unknown bus can be answered with the defaults and a record that names it
  // is still written in full.
  BusEntry entry(std::uint64_t bus) const {
    const auto found = directory_.find(bus);
    return found == directory_.end() ? BusEntry{} : found->second;
  }

  // Impedances go back on the transformer's own base when it has a usable one of its own: the
  // system base over that base, else 1.
  double system_per_transformer_base(double tbase) const noexcept {
    // With a system base of 100 and a transformer base of 50 the factor is 2, and callers divide
    // by it: 0.1 on the system base becomes 0.05 on the transformer's. A base that is zero,
    // negative or not finite leaves impedances unscaled.
    const double sbase = tables_.base_mva;
    if (tbase != sbase && tbase > 0.0 && std::isfinite(tbase) && std::isfinite(sbase) && sbase > 0.0) {
      return sbase / tbase;
    }
    return 1.0;
  }

  // A winding's rated voltage: its bus's base voltage, or 0 (the bus's base) where it has none.
  double rated_kv(std::uint64_t bus) const {
    const double kv = entry(bus).base_kv;
    return std::isfinite(kv) && kv > 0.0 ? kv : 0.0;
  }

  // The number, name and base voltage by which the records here refer to a bus. Three tokens come
  // out even for an unknown bus, so the columns after them stay in place.
  void bus_triple(std::uint64_t bus) {
    const BusEntry found = entry(bus);
    unsigned_number(bus);
    quoted_text(found.name);
    number(found.base_kv);
  }

  // ---- Identifiers ----

  void note_taken(std::string_view kind, std::uint64_t bus, std::string_view preferred, std::string_view claimed) {
    // Counts each replacement but keeps the text of the first five only, which bounds the length
    // of the summary finding.
    ++taken_count_;
    if (taken_examples_.size() < 5) {
      taken_examples_.push_back(core::str_cat(kind, " at bus ", bus, " asked for ", preferred, ", got ", claimed));
    }
  }

  // Cleans the requested identifier before claiming it, so uniqueness is judged on the text that
  // is really written. A blank request counts as none. If two loads at one bus both ask for "1",
  // the second gets "2" and is noted.
  std::string choose_element_id(std::string_view kind, std::optional<std::string_view> requested, std::uint64_t bus,
                                BusIdTable& table) {
    std::optional<std::string> preferred;
    if (auto id = requested) {
      const std::string_view trimmed = trim_white_space(*id);
      if (!trimmed.empty()) {
        if (auto cleaned = sanitize_text_field(trimmed, k_quoted_forbidden, ' ')) {
          ++counts_.quoted_fields;
          preferred = std::move(*cleaned);
        } else {
          preferred = std::string(trimmed);
        }
      }
    }
    bool taken = false;
    std::string claimed = claim_bus_id(preferred, bus, table, &taken);
    // `taken` is set only when there was a preference, so `preferred` holds a value here.
    if (taken) note_taken(kind, bus, *preferred, claimed);
    return claimed;
  }

  // ---- Blocks and sections ----

  void header_block() {
    out_.append("title\n");
    // The name must stay on one line: with a line break in it, the rest would be read as further
    // title lines, and a lone "!" among them would close the block early.
    if (auto cleaned = sanitize_text_field(tables_.name, k_quoted_forbidden, ' ')) {
      out_.append(*cleaned);
    } else {
      out_.append(tables_.name);
    }
    out_.append("\n!\ncomments\nkelvane export\n!\nsolution parameters\nsbase ");
    append_epc_number(out_, tables_.base_mva, counts_.non_finite);
    out_.append("\n!\n");
  }

  // The count must equal the number of records that follow. A reader that goes by it would
  // otherwise take the next header as the end of a short section, or leave surplus records
  // outside.
  void section_header(std::string_view name, std::size_t count, std::string_view columns) {
    out_.append(core::str_cat(name, " [", count, "]"));
    if (!columns.empty()) out_.append(core::str_cat(" ", columns));
    out_.push_back('\n');
    fresh_ = true;
  }

  void buses() {
    // Written even when there are no buses, unlike the other sections, which are left out when
    // empty.
    section_header("bus data", tables_.buses.size(), "ty vsched volt angle ar zone vmax vmin");
    for (const Bus& bus : tables_.buses) {
      unsigned_number(bus.id);
      quoted_text(bus.name ? std::string_view{*bus.name} : std::string_view{});
      number(bus.base_kv);
      colon();
      // The type code is 0 for the reference bus, 1 for pq, 2 for pv and 4 for an isolated bus.
      switch (bus.kind) {
        case BusKind::pq: raw("1"); break;
        case BusKind::pv: raw("2"); break;
        case BusKind::ref: raw("0"); break;
        case BusKind::isolated: raw("4"); break;
      }
      // A unit's voltage set point is its bus's scheduled voltage.
      double vsched = bus.vm;
      // A generator set point of 1.02 at a bus solved at 1.0 gives a scheduled voltage of 1.02
      // beside an actual one of 1.0. Without a usable set point both columns hold the bus voltage.
      if (auto found = setpoints_.find(bus.id); found != setpoints_.end()) vsched = found->second;
      number(vsched);
      number(bus.vm);
      number(bus.va);
      unsigned_number(bus.area);
      unsigned_number(bus.zone);
      number(bus.vmax);
      number(bus.vmin);
      end_line();
    }
  }

  void loads() {
    if (tables_.loads.empty()) return;
    section_header("load data", tables_.loads.size(), "id long_id st mw mvar mw_i mvar_i mw_z mvar_z ar zone");
    // A new table for each section, so a load and a generator at the same bus can both be "1".
    BusIdTable ids;
    for (const Load& load : tables_.loads) {
      const std::string id = choose_element_id("load", text_extra(load.extras, "id"), load.bus, ids);
      const auto powers = load_powers(load);
      bus_triple(load.bus);
      quoted_raw(id);
      quoted_raw("load");
      colon();
      status(load.in_service);
      for (double value : powers) number(value);
      const BusEntry found = entry(load.bus);
      unsigned_number(found.area);
      unsigned_number(found.zone);
      end_line();
    }
  }

  // Splits a load into constant power, current and impedance parts, with active values at even
  // places and reactive ones at odd places. A typed voltage model comes first, then the kept
  // extras, then p and q alone. The parts are used only if they still add up to the load's p and
  // q: parts of 60, 30 and 10 fit a p of 100, but after p is changed to 120 the writer puts 120
  // down as constant power and reports it.
  std::array<double, 6> load_powers(const Load& load) {
    const std::array<double, 6> typed{load.p, load.q, 0.0, 0.0, 0.0, 0.0};
    const auto matches = [&](const std::array<double, 6>& parts) {
      return components_match(parts[0] + parts[2] + parts[4], load.p) &&
             components_match(parts[1] + parts[3] + parts[5], load.q);
    };
    const auto substituted = [&](std::string_view what) {
      record_finding(findings_, k_emit_pslf_value_substituted,
                     core::str_cat("PSLF load at bus ", load.bus, ": ", what,
                                   " did not match typed p/q; wrote typed p/q as constant power"));
      return typed;
    };
    if (load.voltage_model) {
      if (const auto* zip = std::get_if<ZipLoadModel>(&*load.voltage_model)) {
        const std::array<double, 6> parts{zip->p_constant_power,     zip->q_constant_power,
                                          zip->p_constant_current,   zip->q_constant_current,
                                          zip->p_constant_impedance, zip->q_constant_impedance};
        if (!matches(parts)) return substituted("stale voltage model components");
        // Dropped fields are reported only past the check, since for mismatched parts the whole
        // model is set aside under its own finding.
        if (zip->v_nom) {
          record_finding(findings_, k_emit_pslf_field_dropped,
                         core::str_cat("PSLF load at bus ", load.bus,
                                       ": nominal voltage has no load data field; dropped"));
        }
        if (zip->load_type || zip->scaling) {
          record_finding(findings_, k_emit_pslf_field_dropped,
                         core::str_cat("PSLF load at bus ", load.bus,
                                       ": PSS/E load type/scaling has no load data field; dropped"));
        }
        return parts;
      }
      if (std::holds_alternative<ExponentialLoadModel>(*load.voltage_model)) {
        record_finding(findings_, k_emit_pslf_field_dropped,
                       core::str_cat("PSLF load at bus ", load.bus,
                                     ": exponential voltage model has no PSLF load data columns; wrote typed p/q as "
                                     "constant power"));
        return typed;
      }
    }
    static constexpr std::array<std::string_view, 6> k_keys = {"pslf_mw",     "pslf_mvar",   "pslf_mw_i",
                                                               "pslf_mvar_i", "pslf_mw_z",   "pslf_mvar_z"};
    // Starting from the typed values means a missing key keeps p or q for the constant power part
    // and 0 for the others. With p = 100, extras of 70 constant power and 30 constant current fit;
    // 30 constant current alone makes 130 and is refused.
    std::array<double, 6> parts = typed;
    bool any = false;
    for (std::size_t i = 0; i < k_keys.size(); ++i) {
      any = any || load.extras.find(k_keys[i]).has_value();
      if (auto value = finite_extra(load.extras, k_keys[i])) parts[i] = *value;
    }
    if (any && !matches(parts)) return substituted("stale PSLF load extras");
    return parts;
  }

  void shunts() {
    // The planned shunts count too: a network without shunts of its own still needs the section
    // when a line or transformer has passed one on.
    if (tables_.shunts.empty() && added_shunts_.empty()) return;
    section_header("shunt data", tables_.shunts.size() + added_shunts_.size(),
                   "id ck se long_id st ar zone pu_mw pu_mvar");
    BusIdTable ids;
    const double base = tables_.base_mva;
    const bool usable_base = std::isfinite(base) && base != 0.0;
    for (const Shunt& shunt : tables_.shunts) {
      const std::string id = choose_element_id("shunt", text_extra(shunt.extras, "id"), shunt.bus, ids);
      const auto per_unit = [&](std::string_view first, std::string_view second, double value) {
        // A per-unit value kept in the extras, under either key, goes before the one derived from
        // the table. Otherwise the value is divided by the system base, so 50 on a base of 100
        // gives 0.5, and a base of zero or one that is not finite gives 0.
        if (auto kept = finite_extra(shunt.extras, first)) return *kept;
        if (auto kept = finite_extra(shunt.extras, second)) return *kept;
        return usable_base ? value / base : 0.0;
      };
      shunt_record(shunt.bus, id, shunt.in_service, per_unit("pslf_pu_mw", "pslf_pu_g", shunt.g),
                   per_unit("pslf_pu_mvar", "pslf_pu_b", shunt.b));
    }
    // Written after the network's own shunts, so those claim their identifiers first and the added
    // ones take free numbers. Their values are per unit already and are not divided by the base.
    for (const AddedShunt& shunt : added_shunts_) {
      shunt_record(shunt.bus, choose_element_id("shunt", std::nullopt, shunt.bus, ids), shunt.in_service, shunt.g,
                   shunt.b);
    }
  }

  // Shared by both kinds of shunt so that their columns agree. Area and zone come from the bus, as
  // the shunt brings none here.
  void shunt_record(std::uint64_t bus, std::string_view id, bool in_service, double pu_mw, double pu_mvar) {
    bus_triple(bus);
    quoted_raw(id);
    colon();
    status(in_service);
    const BusEntry found = entry(bus);
    unsigned_number(found.area);
    unsigned_number(found.zone);
    number(pu_mw);
    number(pu_mvar);
    end_line();
  }

  // The admittances branch records cannot carry, as fixed shunts at the buses where they stand: the
  // uneven part of an in-service line's end charging (a line record holds one susceptance, split
  // evenly), and a transformer's admittance at its to side (a transformer record holds its
  // magnetising admittance at the primary only), in service with the transformer.
  void plan_added_shunts() {
    // Drops a shunt with nothing to carry, so an end whose charging the line record covers
    // completely adds no record.
    const auto add = [&](std::uint64_t bus, double g, double b, bool in_service) {
      if (g != 0.0 || b != 0.0) added_shunts_.push_back(AddedShunt{bus, g, b, in_service});
    };
    // One entry per branch, transformers included, so that lines() can use the branch index
    // directly. The entries of transformers stay 0 and are not read.
    line_charging_.assign(tables_.branches.size(), 0.0);
    for (std::size_t i = 0; i < tables_.branches.size(); ++i) {
      const Branch& branch = tables_.branches[i];
      if (!is_line(branch)) {
        if (const auto to_side = transformer_to_side_admittance(branch)) {
          add(branch.to, to_side->first, to_side->second, branch.in_service);
          ++moved_to_side_;
        }
        continue;
      }
      if (const std::optional<EndShunts> ends = uneven_charging_as_end_shunts(branch)) {
        const double even = even_part(ends->b_from, ends->b_to);
        line_charging_[i] = 2.0 * even;
        add(branch.from, ends->g_from, ends->b_from - even, true);
        add(branch.to, ends->g_to, ends->b_to - even, true);
        ++uneven_lines_;
      } else {
        // With explicit end values the record takes their sum, otherwise the branch's total
        // susceptance.
        line_charging_[i] = branch.charging ? branch.charging->b_fr + branch.charging->b_to : branch.b;
      }
    }
  }

  void note_added_shunts() {
    // One finding for all such lines, with their number, so a large network does not repeat it
    // line by line.
    if (uneven_lines_ > 0) {
      record_finding(findings_, k_emit_pslf_value_substituted,
                     core::str_cat(uneven_lines_,
                                   " line(s) with conductance or uneven end charging written with the charging both "
                                   "ends share and the rest as fixed shunts at the ends that carry it: a PSLF line "
                                   "record holds one susceptance, split evenly (Y_bus exact)"));
    }
    if (moved_to_side_ > 0) {
      record_finding(findings_, k_emit_pslf_value_substituted,
                     core::str_cat(moved_to_side_,
                                   " transformer(s) have an admittance at their to side, which a PSLF transformer "
                                   "record cannot state (its gmag and bmag stand at the primary): each was written as "
                                   "a fixed shunt at its to bus, in service with the transformer"));
    }
  }

  void lines() {
    std::size_t count = 0;
    // Counted with the same test that selects the records below; a different one would make the
    // header disagree with them.
    for (const Branch& branch : tables_.branches) count += is_line(branch) ? 1 : 0;
    if (count == 0) return;
    section_header("branch data", count, "ck se long_id st resist react charge rate1 rate2 rate3");
    CircuitTable circuits;
    for (std::size_t i = 0; i < tables_.branches.size(); ++i) {
      const Branch& branch = tables_.branches[i];
      if (!is_line(branch)) continue;
      // Stays empty when the branch has no kept circuit; the claim then gives the first free
      // number for its pair of buses, so parallel lines come out as 1, 2 and so on.
      std::optional<std::string> preferred;
      if (auto circuit = text_extra(branch.extras, "pslf_circuit")) {
        if (auto cleaned = sanitize_text_field(*circuit, k_circuit_forbidden, '_')) {
          ++circuits_rewritten_;
          preferred = std::move(*cleaned);
        } else {
          preferred = std::string(*circuit);
        }
      }
      bool taken = false;
      // Claimed after cleaning, because two circuits that differ only in a replaced character
      // become equal and must still be told apart.
      const std::string circuit = claim_branch_circuit(preferred, branch.from, branch.to, circuits, &taken);
      if (taken) note_taken(core::str_cat("line to bus ", branch.to), branch.from, *preferred, circuit);
      bus_triple(branch.from);
      bus_triple(branch.to);
      quoted_raw(circuit);
      section_id(branch.extras);
      quoted_raw("line");
      colon();
      status(branch.in_service);
      number(branch.r);
      number(branch.x);
      // The index is that of the branch in its table, not the number of lines written so far.
      number(line_charging_[i]);
      number(branch.rate_a);
      number(branch.rate_b);
      number(branch.rate_c);
      end_line();
    }
  }

  // Keeps a number a number and writes a text without quotes after replacing the characters that
  // would break the token. An empty text needs the quotes, or the column would vanish and the ones
  // after it would shift. A value that is missing or of no usable kind becomes 1.
  void section_id(const Extras& extras) {
    const auto value = extras.find("pslf_section_id");
    if (value && value->is_number() && std::isfinite(value->as_number().as_double())) {
      number(value->as_number().as_double());
    } else if (value && value->is_string()) {
      const std::string_view text = value->as_string();
      if (text.empty()) {
        quoted_raw("");
      } else if (auto cleaned = sanitize_text_field(text, k_circuit_forbidden, '_')) {
        raw(*cleaned);
      } else {
        raw(text);
      }
    } else {
      raw("1");
    }
  }

  // The circuit defaults to "1" when the extras hold none. Replacing the forbidden characters also
  // keeps a double quote from ending the quoted field early.
  void transformer_circuit(const Extras& extras) {
    const std::string_view circuit = text_extra(extras, "pslf_circuit").value_or("1");
    if (auto cleaned = sanitize_text_field(circuit, k_circuit_forbidden, '_')) {
      quoted_raw(*cleaned);
    } else {
      quoted_raw(circuit);
    }
  }

  // The 21 first-line values and the 20 second-line values of a transformer record (vnomp vnoms
  // vnomt anglp gmag bmag rate1 rate2 rate3 rate4 aloss tmax tmin vtmax vtmin stepp tapp tapfp tapfs
  // tapft).
  void transformer_values(const std::array<std::optional<double>, 21>& first, const std::array<double, 20>& second) {
    // Columns are found by position, so a value that is not set must still put a "0" in its place.
    for (const auto& value : first) {
      if (value) {
        number(*value);
      } else {
        raw("0");
      }
    }
    continue_line();
    for (double value : second) number(value);
    end_line();
  }

  void transformers() {
    // Both kinds of transformer share the section, so the header needs their sum before the first
    // record is written.
    std::size_t count = tables_.transformers_3w.size();
    for (const Branch& branch : tables_.branches) count += is_line(branch) ? 0 : 1;
    if (count == 0) return;
    section_header("transformer data", count, "");
    for (const Branch& branch : tables_.branches) {
      if (is_line(branch)) continue;
      bus_triple(branch.from);
      bus_triple(branch.to);
      transformer_circuit(branch.extras);
      raw("1");
      quoted_raw("xfmr");
      colon();
      std::array<std::optional<double>, 21> first{};
      first[0] = branch.in_service ? 1.0 : 0.0;
      // The base written and the factor that scales the impedance come from the same value. With a
      // kept base of 50 on a system base of 100, an r of 0.02 is written as 0.01.
      const double tbase = finite_extra(branch.extras, "pslf_tbase").value_or(tables_.base_mva);
      const double to_system = system_per_transformer_base(tbase);
      first[14] = tbase;
      first[15] = branch.r / to_system;
      first[16] = branch.x / to_system;
      // The windings are rated at their buses' base voltages with nominal fixed taps, so the ratio
      // is the moving tap and the impedance base the secondary bus's. The from-side admittance
      // stands behind the tap; gmag and bmag state it at the primary bus.
      const double ratio = branch.tap == 0.0 ? 1.0 : branch.tap;
      const double squared_ratio = ratio * ratio;
      const double g_from = branch.charging ? branch.charging->g_fr : 0.0;
      // Without explicit end values the from side holds half of the branch's susceptance, so 0.04
      // gives 0.02.
      const double b_from = branch.charging ? branch.charging->b_fr : branch.b * 0.5;
      std::array<double, 20> second{};
      second[0] = rated_kv(branch.from);
      second[1] = rated_kv(branch.to);
      second[3] = branch.shift;
      second[4] = at_primary(g_from, squared_ratio);
      second[5] = at_primary(b_from, squared_ratio);
      second[6] = branch.rate_a;
      second[7] = branch.rate_b;
      second[8] = branch.rate_c;
      // The ratio goes into tapp, while tapfp and tapfs are held at 1 so that they do not change
      // it.
      second[16] = ratio;
      second[17] = 1.0;
      second[18] = 1.0;
      transformer_values(first, second);
    }
    for (const Transformer3W& transformer : tables_.transformers_3w) {
      const auto& [w1, w2, w3] = transformer.windings;
      // The record wants the pairs in another order than this one: the first pair, then z31, then
      // z23. The assignments below take care of that.
      const auto& [z12, z23, z31] = transformer.z;
      bus_triple(w1.bus);
      bus_triple(w2.bus);
      transformer_circuit(transformer.extras);
      raw("1");
      quoted_raw("xf3");
      colon();
      std::array<std::optional<double>, 21> first{};
      first[0] = transformer.in_service ? 1.0 : 0.0;
      // The record has one base column, filled from the first pair, and its factor scales all
      // three impedances.
      const double to_system = system_per_transformer_base(z12.base_mva);
      first[14] = z12.base_mva;
      first[15] = z12.r / to_system;
      first[16] = z12.x / to_system;
      first[17] = z31.r / to_system;
      first[18] = z31.x / to_system;
      first[19] = z23.r / to_system;
      first[20] = z23.x / to_system;
      // The tertiary bus is an unsigned number, written through the token rule directly.
      for (std::size_t i = 0; i < first.size(); ++i) {
        // Place 9 is left empty in the array because a bus number passed as a double would lose
        // digits above 2^53.
        if (i == 9) {
          unsigned_number(w3.bus);
        } else if (first[i]) {
          number(*first[i]);
        } else {
          raw("0");
        }
      }
      continue_line();
      // Ends at tapp, three values earlier than the second line of a two-winding record. The rated
      // voltages stay 0, which stands for the base voltage of each bus.
      std::array<double, 17> second{};
      second[3] = w1.shift;
      // gmag and bmag: the magnetising admittance at the primary bus, per unit on the system base,
      // ahead of the primary's ratio: the star point's admittance referred back through it.
      const double primary = w1.tap == 0.0 ? 1.0 : w1.tap;
      second[4] = transformer.mag_g / (primary * primary);
      second[5] = transformer.mag_b / (primary * primary);
      second[6] = w1.rate_a;
      second[7] = w1.rate_b;
      second[8] = w1.rate_c;
      second[16] = w1.tap;
      for (double value : second) number(value);
      end_line();
    }
  }

  void generators() {
    if (tables_.generators.empty()) return;
    section_header("generator data", tables_.generators.size(),
                   "id long_id st no reg_name reg_kv prf qrf ar zone pgen pmax pmin qgen qmax qmin mbase");
    BusIdTable ids;
    for (const Generator& generator : tables_.generators) {
      const std::string id = choose_element_id("generator", retained_generator_id(generator), generator.bus, ids);
      const BusEntry found = entry(generator.bus);
      // The bus schedules the set point of its first unit; another set point at the bus is not
      // written.
      if (std::isfinite(generator.vg)) {
        // Two units at a bus with 1.02 and 1.03 schedule 1.02, and the second is reported.
        // Differences up to 1e-9 are taken as equal.
        const auto scheduled = setpoints_.find(generator.bus);
        if (scheduled != setpoints_.end() && std::fabs(scheduled->second - generator.vg) > 1e-9) {
          record_finding(findings_, k_emit_pslf_value_substituted,
                         core::str_cat("PSLF generator at bus ", generator.bus, ": voltage setpoint ",
                                       message_float(generator.vg),
                                       " p.u. could not be written because the bus schedules a different setpoint "
                                       "(that of its first unit)"));
        }
      }
      bus_triple(generator.bus);
      quoted_raw(id);
      quoted_raw("gen");
      colon();
      status(generator.in_service);
      bus_triple(generator.bus);  // the regulated bus
      raw("1");
      raw("1");
      unsigned_number(found.area);
      unsigned_number(found.zone);
      // The order follows the column list in the header, each output ahead of its upper and lower
      // limit.
      for (double value : {generator.pg, generator.pmax, generator.pmin, generator.qg, generator.qmax, generator.qmin,
                           generator.mbase}) {
        number(value);
      }
      end_line();
    }
  }

  // Turns each link into two converter records and one line record, tied together by the numbers
  // of their DC buses. Link k, counted from 0, uses 2k + 1 for its from end and 2k + 2 for its to
  // end, so the second link has 3 and 4.
  void dc_links() {
    if (tables_.hvdc.empty()) return;
    const std::size_t links = tables_.hvdc.size();
    section_header("dc converter data", 2 * links, "id name kv dc_bus");
    std::uint64_t k = 0;
    for (const Hvdc& hvdc : tables_.hvdc) {
      // The from end must come first, since its place in the array decides which DC bus number it
      // gets.
      const std::array<std::tuple<std::uint64_t, double, double>, 2> ends{
          std::tuple{hvdc.from, hvdc.pf, hvdc.qf}, std::tuple{hvdc.to, hvdc.pt, hvdc.qt}};
      for (std::uint64_t side = 0; side < 2; ++side) {
        const auto& [bus, p, q] = ends[side];
        bus_triple(bus);
        unsigned_number(2 * k + 1 + side);
        colon();
        status(hvdc.in_service);
        continue_line();
        raw("0");
        raw("0");
        number(p);
        number(q);
        end_line();
      }
      ++k;
    }
    section_header("dc line data", links, "from name kv to st rate1");
    // Starts again at 0 and goes through the links in the same order, so each line meets the
    // numbers its converters were given.
    k = 0;
    for (const Hvdc& hvdc : tables_.hvdc) {
      unsigned_number(2 * k + 1);
      quoted_raw("dc");
      raw("0");
      unsigned_number(2 * k + 2);
      colon();
      status(hvdc.in_service);
      // Fills the places between the status and the limit, which would otherwise be read in the
      // wrong column.
      zeros(5);
      number(hvdc.pmax);
      end_line();
      ++k;
    }
  }

  void note_substitutions() {
    if (circuits_rewritten_ > 0) {
      record_finding(findings_, k_emit_pslf_value_substituted,
                     core::str_cat(circuits_rewritten_,
                                   " line circuit(s) held a double quote, colon, blank, tab, slash or line break that "
                                   "would corrupt an EPC record; replaced with underscores"));
    }
    if (taken_count_ > 0) {
      std::string examples;
      for (const std::string& example : taken_examples_) {
        if (!examples.empty()) examples.append("; ");
        examples.append(example);
      }
      record_finding(findings_, k_emit_pslf_value_substituted,
                     core::str_cat(taken_count_,
                                   " identifier(s) or circuit(s) were already used by an earlier record of the same "
                                   "key and were replaced by the first free number (",
                                   examples, taken_count_ > taken_examples_.size() ? "; ..." : "", ")"));
    }
  }

  const BalancedNetwork& network_;
  const BalancedNetworkTables& tables_;
  std::string out_;
  // True at the start of an output line, where the next token needs no blank before it.
  bool fresh_ = true;
  WriterCounts counts_;
  FindingCollector findings_;
  std::unordered_map<std::uint64_t, BusEntry> directory_;
  // The voltage each bus schedules, read by both buses() and generators() so that the two agree on
  // which unit decides.
  std::unordered_map<std::uint64_t, double> setpoints_;
  std::map<std::string_view, std::string_view, std::less<>> generator_ids_;  // by generator uid
  std::vector<AddedShunt> added_shunts_;
  std::vector<double> line_charging_;  // the susceptance each line record carries, by branch
  std::size_t uneven_lines_ = 0;
  std::size_t moved_to_side_ = 0;
  std::size_t circuits_rewritten_ = 0;
  std::size_t taken_count_ = 0;
  std::vector<std::string> taken_examples_;
};

}  // namespace

// Decides between the line and the transformer section, and the planning, counting and writing
// steps all go through it, so a branch lands in exactly one. A phase shift makes a transformer
// whatever the tap is. A tap of exactly 1 counts as a line only for a network read from MATPOWER;
// from another source it stays a transformer.
bool written_as_line(const BalancedNetworkTables& network, const Branch& branch) noexcept {
  if (branch.shift != 0.0) return false;
  return branch.tap == 0.0 || (branch.tap == 1.0 && network.source_format == SourceFormat::matpower);
}

// Compares texts, not values: an identifier "01" does not occupy "1". With "1" and "3" in use the
// result is "2". The set is finite, so a free number is found.
std::string first_free_number(const std::set<std::string, std::less<>>& used) {
  for (std::uint64_t n = 1;; ++n) {
    std::string text = std::to_string(n);
    if (!used.contains(text)) return text;
  }
}

std::string claim_bus_id(std::optional<std::string_view> preferred, std::uint64_t bus, BusIdTable& table,
                         bool* taken) {
  // The index operator creates an empty set at the first use of a bus, so identifiers need to
  // differ only within one bus.
  return claim(preferred, table[bus], taken);
}

std::string claim_branch_circuit(std::optional<std::string_view> preferred, std::uint64_t from, std::uint64_t to,
                                 CircuitTable& table, bool* taken) {
  // The same for a pair of buses: lines between different pairs may share a circuit.
  return claim(preferred, table[{from, to}], taken);
}

}  // namespace pslf_detail

// The writer lives for this one call, during which the network its views point into stays in
// place.
CaseText write_pslf_epc(const BalancedNetwork& network) { return pslf_detail::EpcWriter(network).run(); }

}  // namespace kelvane::tx
