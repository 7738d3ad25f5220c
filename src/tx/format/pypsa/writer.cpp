#include "tx/format/pypsa/writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "core/validation/text.h"
#include "tx/collect/findings.h"
#include "tx/collect/number_text.h"
#include "tx/format/mod/dc_link_ends.h"
#include "tx/format/mod/emit_vocabulary.h"
#include "tx/format/mod/format_utilities.h"
#include "tx/format/mod/numeric_constants.h"
#include "tx/format/mod/storage_state.h"
#include "tx/format/mod/writer_checks.h"
#include "tx/format/pypsa/findings.h"
#include "tx/format/pypsa/table.h"
#include "tx/indexed/union_find.h"
#include "tx/network/isolated_bus_ends.h"
#include "tx/network/to_side_admittance.h"
#include "tx/network/identity_hash.h"

namespace kelvane::tx {
namespace {

// Values count as non-zero, and as different, above 2^-52.

bool nonzero(double value) { return std::fabs(value) > k_epsilon; }
bool differs(double a, double b) { return std::fabs(a - b) > k_epsilon; }
bool is_transformer(const Branch& branch) { return branch.tap != 0.0 || branch.shift != 0.0; }
// A rating of 0 is no rating (MATPOWER's rateA 0, PSS/E's RATE1 0): the branch has no flow limit.
bool unrated(const Branch& branch) { return branch.rate_a == 0.0; }

// --- Text of the files ---

void put_number(std::string& out, double value) { append_message_float(out, value); }
void put_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

// A text field: quoted, with inner quotes doubled, when it holds a comma or a double quote (line
// breaks were replaced before).
void put_text(std::string& out, std::string_view text) {
  if (text.find_first_of(",\"\n") == std::string_view::npos) {
    out += text;
    return;
  }
  out += '"';
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// The text with carriage returns and line feeds replaced by blanks; `changed` tells whether any was.
std::string single_line(std::string_view text, bool& changed) {
  std::string line{text};
  changed = false;
  for (char& c : line) {
    if (c == '\r' || c == '\n') {
      c = ' ';
      changed = true;
    }
  }
  return line;
}

// An element name: the prefix and a 1-based counter, then the separator.
void put_name(std::string& out, std::string_view prefix, std::size_t position) {
  out += prefix;
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, position + 1).ptr;
  out.append(digits, end);
  out += ',';
}

// --- Bus labels ---

// The label of every bus, unique in the folder: a folder joins its tables by these texts, so no
// bus may be written under a text another bus has as its name or label.
struct BusLabels {
  std::vector<std::string> labels;        // per bus, in list order
  BusMap<std::size_t> positions;          // bus number to its first position
  std::vector<std::string> remapped;      // names of buses written under another label, sorted, unique
  std::vector<std::size_t> suffixed;      // positions of buses labelled by a suffixed form of their number
  std::size_t substituted_texts = 0;      // bus names whose line breaks were replaced
  // The buses of kind ISOLATED (out of service): a PyPSA bus has no status, so what is connected to
  // such a bus is written inactive, as the source's power flow leaves it out.
  IsolatedBusEnds isolated;
  // Per bus: no element written active reaches it. PyPSA's power flow takes such a bus as a
  // sub-network of its own without a generator, which it cannot solve, so it is left out with what
  // (out of service) stands at it.
  std::vector<bool> dead;

  bool dead_bus(std::uint64_t bus) const {
    const auto found = positions.find(bus);
    return found != positions.end() && dead[found->second];
  }

  // The label of a referenced bus number, or its decimal text when no bus has it.
  std::string_view of(std::uint64_t bus, std::string& scratch) const {
    const auto found = positions.find(bus);
    if (found != positions.end()) return labels[found->second];
    scratch = core::str_cat(bus);
    return scratch;
  }
};

// The status written for an element at one bus, and for a branch: out of service with its bus.
bool written_active(const BusLabels& labels, bool in_service, std::uint64_t bus) {
  return in_service && !labels.isolated.opens(in_service, bus);
}
bool written_active(const BusLabels& labels, const Branch& branch) {
  return branch.in_service && !labels.isolated.opens(branch);
}

// PyPSA's power flow takes every shunt impedance of the folder whatever its `active` flag, so a
// shunt out of service (or at a bus out of service) is left out of "shunt_impedances.csv".
bool shunt_written(const BusLabels& labels, const Shunt& shunt) {
  return written_active(labels, shunt.in_service, shunt.bus);
}

// Whether a re-read keys the buses by the labels' values: every label is a numeric bus name and no
// two values are equal.
bool labels_read_as_numbers(const std::vector<std::string>& labels) {
  BusSet values;
  values.reserve(labels.size());
  for (const std::string& label : labels) {
    const auto value = pypsa_numeric_bus_name(label);
    if (!value || !values.insert(*value).second) return false;
  }
  return true;
}

// A bus keeps its name when no other bus has the same name. Otherwise, and when every label would
// be numeric (a re-read then takes the labels as bus numbers) for a bus whose numeric label is not
// its own number, the bus takes the decimal text of its number, unless a bus has that text as its
// name or label; then it takes "{number}_{k}" with the smallest k from 1 that is free.
BusLabels make_bus_labels(const SharedList<Bus>& buses) {
  BusLabels result;
  const std::size_t count = buses.size();
  std::vector<std::optional<std::string>> names(count);
  TextMap<std::size_t> name_counts;
  name_counts.reserve(count);
  result.positions.reserve(count);
  result.isolated = IsolatedBusEnds(buses);
  for (std::size_t i = 0; i < count; ++i) {
    const Bus& bus = buses[i];
    result.positions.try_emplace(bus.id, i);
    if (bus.name) {
      bool changed = false;
      names[i] = single_line(*bus.name, changed);
      if (changed) ++result.substituted_texts;
      ++name_counts[*names[i]];
    }
  }

  // Every bus name stays taken, whatever label its bus ends with.
  TextSet taken;
  taken.reserve(2 * count);
  for (const auto& [name, uses] : name_counts) taken.insert(name);
  const auto own_label = [&](std::size_t i) {
    const std::string number = core::str_cat(buses[i].id);
    if (taken.insert(number).second) return number;
    for (std::size_t k = 1;; ++k) {
      std::string candidate = core::str_cat(number, "_", k);
      if (taken.insert(candidate).second) {
        result.suffixed.push_back(i);
        return candidate;
      }
    }
  };

  result.labels.resize(count);
  std::vector<bool> named(count, false);
  for (std::size_t i = 0; i < count; ++i) {
    named[i] = names[i] && !names[i]->empty() && name_counts[*names[i]] == 1;
    if (named[i]) result.labels[i] = *names[i];
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (!named[i]) result.labels[i] = own_label(i);
  }
  if (labels_read_as_numbers(result.labels)) {
    for (std::size_t i = 0; i < count; ++i) {
      if (named[i] && pypsa_numeric_bus_name(result.labels[i]) != buses[i].id) result.labels[i] = own_label(i);
    }
  }

  for (std::size_t i = 0; i < count; ++i) {
    if (names[i] && result.labels[i] != *names[i]) result.remapped.push_back(*names[i]);
  }
  std::sort(result.remapped.begin(), result.remapped.end());
  result.remapped.erase(std::unique(result.remapped.begin(), result.remapped.end()), result.remapped.end());
  std::sort(result.suffixed.begin(), result.suffixed.end());
  return result;
}

// The READ.PYPSA.NAME_REMAPPED message: the names of the buses written under another label, then
// the buses whose number text was taken.
std::optional<std::string> remapped_message(const SharedList<Bus>& buses, const BusLabels& labels) {
  if (labels.remapped.empty() && labels.suffixed.empty()) return std::nullopt;
  std::string message = "buses.csv: ";
  if (!labels.remapped.empty()) {
    message += "bus names ";
    for (std::size_t i = 0; i < labels.remapped.size(); ++i) {
      if (i > 0) message += ", ";
      message += core::str_cat("`", labels.remapped[i], "`");
    }
    message += " collide with another bus name or id; those buses are keyed by their numeric id instead";
  }
  if (!labels.suffixed.empty()) {
    if (!labels.remapped.empty()) message += "; ";
    message += "bus ids that another bus has as its name are keyed by a suffixed form: ";
    for (std::size_t i = 0; i < labels.suffixed.size(); ++i) {
      if (i > 0) message += ", ";
      const std::size_t position = labels.suffixed[i];
      message += core::str_cat(buses[position].id, " as `", labels.labels[position], "`");
    }
  }
  return message;
}

// --- Line columns kept in extras ---

// The position of an extras key in `k_pypsa_line_extras`, if it is one of them.
std::optional<std::size_t> line_extra_position(std::string_view key) {
  for (std::size_t i = 0; i < k_pypsa_line_extras.size(); ++i) {
    if (k_pypsa_line_extras[i].key == key) return i;
  }
  return std::nullopt;
}

// Whether the branch holds an extras entry the folder does not write: every entry of a transformer;
// for a line, every entry but the kept line columns holding a text or a number.
bool extras_unreplayed(const Branch& branch) {
  if (branch.extras.empty()) return false;
  if (is_transformer(branch)) return true;
  const core::json::Value object = branch.extras.object();
  for (std::size_t i = 0; i < object.size(); ++i) {
    const core::json::Value value = object.member_value(i);
    if (!line_extra_position(object.member_name(i)) || !(value.is_string() || value.is_number())) return true;
  }
  return false;
}

// The field texts of the kept line columns, per branch (empty for transformers and lines without
// them); `any` tells whether some line states one, which adds the columns to "lines.csv".
struct LineExtraCells {
  std::vector<std::array<std::string, k_pypsa_line_extras.size()>> cells;
  bool any = false;
  std::size_t substituted_texts = 0;  // texts whose line breaks were replaced
};

LineExtraCells line_extra_cells(const SharedList<Branch>& branches) {
  LineExtraCells result;
  result.cells.resize(branches.size());
  for (std::size_t i = 0; i < branches.size(); ++i) {
    const Branch& branch = branches[i];
    if (branch.extras.empty() || is_transformer(branch)) continue;
    const core::json::Value object = branch.extras.object();
    for (std::size_t m = 0; m < object.size(); ++m) {
      const auto position = line_extra_position(object.member_name(m));
      if (!position) continue;
      const core::json::Value value = object.member_value(m);
      std::string& cell = result.cells[i][*position];
      if (value.is_number()) {
        put_number(cell, value.as_number().as_double());
      } else if (value.is_string()) {
        bool changed = false;
        put_text(cell, single_line(value.as_string(), changed));
        if (changed) ++result.substituted_texts;
      } else {
        continue;
      }
      result.any = true;
    }
  }
  return result;
}

// --- Findings raised before the files are built ---

template <class List>
std::size_t count_pypsa_items(const List& list, auto predicate) {
  return static_cast<std::size_t>(std::count_if(list.begin(), list.end(), predicate));
}

// One finding per element kind that loses fields the folder has no column for, naming the fields.
class DroppedFields {
 public:
  explicit DroppedFields(std::string_view element) : element_(element) {}
  // Notes one element with the flags of the fields it states, in the order of `names`.
  template <std::size_t N>
  void note(const std::array<std::string_view, N>& names, const std::array<bool, N>& stated) {
    bool any = false;
    for (std::size_t i = 0; i < N; ++i) {
      if (!stated[i]) continue;
      any = true;
      if (std::find(fields_.begin(), fields_.end(), names[i]) == fields_.end()) fields_.push_back(names[i]);
    }
    if (any) ++elements_;
  }
  void report(std::string_view table, FindingCollector& findings) const {
    if (elements_ == 0) return;
    std::string message = core::str_cat(elements_, " ", element_, " record(s) lose fields ", table, " has no column for: ");
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (i > 0) message += ", ";
      message += fields_[i];
    }
    record_finding(findings, emit_entry(EmitFamily::pypsa, EmitSlot::field_dropped), std::move(message));
  }

 private:
  std::string_view element_;
  std::vector<std::string_view> fields_;
  std::size_t elements_ = 0;
};

bool pypsa_voltage_dependent(const Load& load) {
  if (!load.voltage_model) return false;
  if (std::holds_alternative<ExponentialLoadModel>(*load.voltage_model)) return true;
  if (const auto* zip = std::get_if<ZipLoadModel>(&*load.voltage_model)) {
    return nonzero(zip->p_constant_current) || nonzero(zip->q_constant_current) ||
           nonzero(zip->p_constant_impedance) || nonzero(zip->q_constant_impedance) || zip->v_nom.has_value() ||
           zip->load_type.has_value() || zip->scaling.has_value();
  }
  return false;
}

// The buses that an in-service generator regulating its voltage stands at.
BusSet regulated_buses(const BalancedNetworkTables& network) {
  BusSet regulated;
  for (const Generator& g : network.generators) {
    if (g.in_service && g.voltage_regulation_on) regulated.insert(g.bus);
  }
  return regulated;
}

// The control a generator is written with: that of its bus (PV, Slack) where it is in service,
// except that an injection regulating nothing, at a bus another generator regulates, keeps its
// reactive power (PQ), as the source's power flow holds it; PQ everywhere else.
std::string_view pypsa_control(const BalancedNetworkTables& network, const BusLabels& labels, const BusSet& regulated,
                               const Generator& g) {
  const auto found = labels.positions.find(g.bus);
  if (!g.in_service || found == labels.positions.end()) return "PQ";
  const BusKind kind = network.buses[found->second].kind;
  if (kind != BusKind::ref && kind != BusKind::pv) return "PQ";
  if (!g.voltage_regulation_on && regulated.contains(g.bus)) return "PQ";
  return kind == BusKind::ref ? "Slack" : "PV";
}

bool caps_stated(const GeneratorCaps& caps) { return caps != GeneratorCaps{}; }

// PyPSA's lines and pi-model transformers both put half their shunt at each end.
bool admittance_collapsed(const Branch& branch) {
  return branch.charging &&
         (differs(branch.charging->g_fr, branch.charging->g_to) || differs(branch.charging->b_fr, branch.charging->b_to));
}

// A branch PyPSA's power flow takes, whose ends' admittances differ: it is written without shunt
// admittance, and its ends' admittances as shunt impedances at its end buses, which keeps the
// admittance matrix. One out of service keeps the even split of their sum.
bool charging_as_shunts(const BusLabels& labels, const Branch& branch) {
  return admittance_collapsed(branch) && written_active(labels, branch);
}

// A DC link in service between two buses the folder holds is a "links.csv" row.
bool link_written(const BusLabels& labels, const Hvdc& link) {
  return link.in_service && labels.positions.contains(link.from) && labels.positions.contains(link.to) &&
         !labels.dead_bus(link.from) && !labels.dead_bus(link.to) && !labels.isolated.opens(link);
}

bool storage_collapsed(const Storage& unit) {
  return unit.charge_rating != unit.discharge_rating ||
         unit.thermal_rating != std::max(unit.charge_rating, unit.discharge_rating) || std::isfinite(unit.qmin) ||
         std::isfinite(unit.qmax) || unit.r != 0.0 || unit.x != 0.0 || unit.p_loss != 0.0 || unit.q_loss != 0.0;
}

// The constant term of a polynomial cost, which the marginal cost columns cannot carry.
bool cost_constant_stated(const GenCost& cost) {
  return cost.model == 2 && !cost.coeffs.empty() && cost.coeffs.back() != 0.0;
}

void report_before_files(const BalancedNetwork& handle, const BusLabels& labels, std::size_t substituted_texts,
                         FindingCollector& findings) {
  const BalancedNetworkTables& network = handle.tables();
  if (auto note = grid_exchange_context_note(handle, k_pypsa_csv_label)) {
    record_finding(findings, emit_entry(EmitFamily::pypsa, EmitSlot::field_dropped), std::move(*note));
  }
  if (auto message = remapped_message(network.buses, labels)) {
    record_finding(findings, k_read_pypsa_name_remapped, std::move(*message));
  }
  if (substituted_texts > 0) {
    record_finding(findings, emit_entry(EmitFamily::pypsa, EmitSlot::value_substituted),
                   core::str_cat(substituted_texts,
                                 " text field(s) written with their line breaks replaced by blanks: PyPSA CSV rows "
                                 "hold single-line texts"));
  }
  const auto record_count = [&](const core::DiagnosticInfo& entry, std::size_t count, std::string_view text) {
    if (count > 0) record_finding(findings, entry, core::str_cat(count, text));
  };
  record_count(emit_entry(EmitFamily::pypsa, EmitSlot::record_dropped),
               count_pypsa_items(network.hvdc, [&](const Hvdc& link) { return !link_written(labels, link); }),
               " dcline(s) dropped: out of service, or at a bus the folder leaves out (links.csv holds the links "
               "PyPSA's power flow takes)");
  record_count(emit_entry(EmitFamily::pypsa, EmitSlot::record_dropped), network.transformers_3w.size(),
               " 3-winding transformer(s) dropped: the PyPSA CSV writer emits no 3-winding transformer");
  record_count(emit_entry(EmitFamily::pypsa, EmitSlot::record_dropped), network.switches.size(),
               " switch(es) dropped: the PyPSA CSV writer emits no switch");
  record_count(emit_entry(EmitFamily::pypsa, EmitSlot::record_dropped), network.static_var_compensators.size(),
               " static var compensator(s) dropped: the PyPSA CSV writer emits no static var compensator");
  record_count(emit_entry(EmitFamily::pypsa, EmitSlot::record_dropped),
               count_pypsa_items(network.shunts, [&](const Shunt& shunt) { return !shunt_written(labels, shunt); }),
               " shunt(s) out of service (or at a bus out of service) dropped: PyPSA's power flow takes every shunt "
               "impedance, whatever its active flag");

  const auto& buses = network.buses;
  const auto& branches = network.branches;
  if (count_pypsa_items(buses, [](const Bus& bus) { return bus.evhi || bus.evlo; }) > 0) {
    record_finding(findings, emit_entry(EmitFamily::pypsa, EmitSlot::field_dropped),
                   "emergency voltage band(s) (EVHI/EVLO) dropped: this writer carries one voltage band");
  }
  if (count_pypsa_items(network.generators, [](const Generator& g) { return caps_stated(g.caps); }) > 0) {
    record_finding(findings, emit_entry(EmitFamily::pypsa, EmitSlot::field_dropped),
                   "generator capability/ramp columns dropped: a PyPSA generators.csv row states p_nom and no reactive "
                   "capability curve point");
  }
  record_count(emit_entry(EmitFamily::pypsa, EmitSlot::field_dropped), count_pypsa_items(network.loads, pypsa_voltage_dependent),
               " voltage dependent load model(s) dropped: PyPSA loads.csv carries static p_set/q_set only");
  // Isolated buses are left out with the buses nothing in service reaches, unless no bus is reached.
  const std::size_t isolated = count_pypsa_items(
      buses, [&](const Bus& bus) { return bus.kind == BusKind::isolated && !labels.dead_bus(bus.id); });
  if (isolated > 0) {
    // What is in service at them would read back live: it is written inactive.
    const IsolatedBusEnds& at_isolated = labels.isolated;
    const std::size_t deactivated =
        count_pypsa_items(network.loads, [&](const Load& l) { return at_isolated.opens(l.in_service, l.bus); }) +
        count_pypsa_items(network.generators, [&](const Generator& g) { return at_isolated.opens(g.in_service, g.bus); }) +
        count_pypsa_items(network.storage, [&](const Storage& u) { return at_isolated.opens(u.in_service, u.bus); }) +
        count_pypsa_items(branches, [&](const Branch& b) { return at_isolated.opens(b); });
    std::string message = core::str_cat(isolated, " isolated bus(es) written without status: PyPSA buses carry no "
                                                  "active flag, they read back in service");
    if (deactivated > 0) {
      message += core::str_cat("; the ", deactivated, " load(s), generator(s), storage unit(s) and branch(es) in "
                                                      "service at them are written inactive");
    }
    record_finding(findings, emit_entry(EmitFamily::pypsa, EmitSlot::field_dropped), std::move(message));
  }
  record_count(emit_entry(EmitFamily::pypsa, EmitSlot::field_dropped), count_pypsa_items(branches, [](const Branch& branch) {
                 return is_transformer(branch) && (branch.angmin > -360.0 || branch.angmax < 360.0);
               }),
               " transformer angle limit(s) dropped: transformers.csv carries no v_ang_min/v_ang_max");
  record_count(emit_entry(EmitFamily::pypsa, EmitSlot::field_dropped), count_pypsa_items(branches, [](const Branch& branch) {
                 return (nonzero(branch.rate_b) && differs(branch.rate_b, branch.rate_a)) ||
                        (nonzero(branch.rate_c) && differs(branch.rate_c, branch.rate_a));
               }),
               " branch rate_b/rate_c value set(s) dropped: PyPSA carries one s_nom rating");
  record_count(emit_entry(EmitFamily::pypsa, EmitSlot::field_dropped),
               count_pypsa_items(branches, [](const Branch& branch) { return branch.current_ratings.has_value(); }),
               " branch current rating record(s) dropped: a PyPSA lines.csv row states s_nom in MVA and no current "
               "rating");
  const EmitVocabulary& vocabulary = emit_vocabulary(EmitFamily::pypsa);
  warn_dropped_rating_sets(vocabulary, k_pypsa_csv_label, branches.get(), findings);
  warn_dropped_area_fields(vocabulary, k_pypsa_csv_label, false, handle, findings);
  record_count(emit_entry(EmitFamily::pypsa, EmitSlot::field_dropped),
               count_pypsa_items(branches, [](const Branch& branch) { return branch.solution.has_value(); }),
               " branch solution value set(s) dropped: a PyPSA component CSV states case data, and a flow belongs to a "
               "result time series over snapshots this profile does not state");
  record_count(emit_entry(EmitFamily::pypsa, EmitSlot::value_substituted),
               count_pypsa_items(branches, [&](const Branch& branch) { return charging_as_shunts(labels, branch); }),
               " branch(es) with uneven terminal admittances written without shunt admittance, their terminal "
               "admittances as shunt impedances at their end buses: a PyPSA line or transformer splits its shunt "
               "evenly between its ends (Y_bus exact)");
  record_count(emit_entry(EmitFamily::pypsa, EmitSlot::value_collapsed),
               count_pypsa_items(branches, [&](const Branch& branch) {
                 return admittance_collapsed(branch) && !charging_as_shunts(labels, branch);
               }),
               " branch terminal admittance record(s) collapsed: PyPSA CSV supports symmetric line and "
               "transformer shunts only");
  if (count_pypsa_items(buses, [](const Bus& bus) { return bus.kind == BusKind::ref; }) == 0) {
    record_finding(findings, emit_entry(EmitFamily::pypsa, EmitSlot::reference_missing),
                   "no reference (slack) bus in the source network; power flow tools reject such cases; to_normalized "
                   "synthesizes a slack at the largest pmax in service generator bus");
  }
  if (network.source_format == SourceFormat::normalized) {
    const std::size_t unit_taps =
        count_pypsa_items(branches, [](const Branch& branch) { return branch.tap == 1.0 && branch.shift == 0.0; });
    if (unit_taps > 0) {
      record_finding(findings, emit_entry(EmitFamily::pypsa, EmitSlot::element_relabeled),
                     core::str_cat("normalized network: ", unit_taps,
                                   " branch(es) have unit tap and no phase shift, so the line/transformer label is not "
                                   "preserved (the power flow is identical)"));
    }
  }
  record_count(emit_entry(EmitFamily::pypsa, EmitSlot::value_collapsed), count_pypsa_items(network.storage, storage_collapsed),
               " storage units lose fields PyPSA storage_units cannot carry (asymmetric charge/discharge ratings "
               "collapse to p_nom = max; thermal_rating, qmin/qmax, r/x, p_loss/q_loss dropped)");

  // What the folder cannot carry beyond the fixed list above.
  std::size_t extras = 0;
  const auto tally_extras = [&](const auto& list) {
    extras += count_pypsa_items(list, [](const auto& element) { return !element.extras.empty(); });
  };
  tally_extras(buses);
  tally_extras(network.loads);
  tally_extras(network.shunts);
  extras += count_pypsa_items(branches, extras_unreplayed);
  tally_extras(network.storage);
  record_count(emit_entry(EmitFamily::pypsa, EmitSlot::extras_dropped), extras,
               " element extras map(s) dropped: the PyPSA CSV writer replays only the line columns type, length and "
               "num_parallel");
  if (std::fabs(network.base_frequency - 60.0) > 1e-9) {
    record_finding(findings, emit_entry(EmitFamily::pypsa, EmitSlot::field_dropped),
                   core::str_cat("system base frequency ", message_float(network.base_frequency), " Hz dropped: ",
                                 k_pypsa_csv_label, " has no frequency field (reads back as 60 Hz)"));
  }

  // An out-of-service generator is written PQ: it keeps no bus PV or slack.
  BusSet generator_buses;
  for (const Generator& generator : network.generators) {
    if (generator.in_service) generator_buses.insert(generator.bus);
  }
  DroppedFields bus_fields{"bus"};
  for (const Bus& bus : buses) {
    bus_fields.note(std::array<std::string_view, 5>{"voltage angle", "area number", "zone number", "location source",
                                                    "PV/REF type of a bus without generator in service"},
                    std::array<bool, 5>{bus.va != 0.0, bus.area != 1, bus.zone != 1,
                                        bus.location && bus.location->kind.has_value(),
                                        (bus.kind == BusKind::pv || bus.kind == BusKind::ref) &&
                                            !generator_buses.contains(bus.id)});
  }
  bus_fields.report("buses.csv", findings);
  DroppedFields generator_fields{"generator"};
  const BusSet regulated = regulated_buses(network);
  for (const Generator& g : network.generators) {
    // A generator written PQ regulates nothing in the peer, as in the source.
    const bool regulation_lost = !g.voltage_regulation_on && pypsa_control(network, labels, regulated, g) != "PQ";
    generator_fields.note(
        std::array<std::string_view, 7>{"energy source", "voltage regulation off", "regulated bus",
                                        "regulating terminal", "active power control", "startup/shutdown cost",
                                        "cost constant term"},
        std::array<bool, 7>{g.energy_source != EnergySource::other, regulation_lost, g.regulated_bus.has_value(),
                            g.regulating_terminal.has_value(), g.active_power_control.has_value(),
                            g.cost && (g.cost->startup != 0.0 || g.cost->shutdown != 0.0),
                            g.cost && cost_constant_stated(*g.cost)});
  }
  generator_fields.report("generators.csv", findings);
  DroppedFields branch_fields{"branch"};
  for (const Branch& branch : branches) {
    branch_fields.note(std::array<std::string_view, 3>{"name", "transformer control", "route"},
                       std::array<bool, 3>{branch.name.has_value(), branch.control.has_value(), branch.route.has_value()});
  }
  branch_fields.report("lines.csv/transformers.csv", findings);
  DroppedFields shunt_fields{"shunt"};
  for (const Shunt& shunt : network.shunts) {
    shunt_fields.note(std::array<std::string_view, 2>{"switched shunt control", "section count"},
                      std::array<bool, 2>{shunt.control.has_value(), shunt.section_count.has_value()});
  }
  shunt_fields.report("shunt_impedances.csv", findings);
  DroppedFields storage_fields{"storage"};
  for (const Storage& unit : network.storage) {
    storage_fields.note(std::array<std::string_view, 2>{"current rating", "active power control"},
                        std::array<bool, 2>{unit.current_rating.has_value(), unit.active_power_control.has_value()});
  }
  storage_fields.report("storage_units.csv", findings);
  record_count(emit_entry(EmitFamily::pypsa, EmitSlot::value_defaulted), count_pypsa_items(branches, [](const Branch& branch) {
                 return is_transformer(branch) && !(branch.rate_a > 0.0);
               }),
               " transformer rating(s) without a positive rate_a written with s_nom = base MVA: transformers.csv needs "
               "a positive s_nom to rebase impedances; those rated 0 have s_max_pu infinite (no flow limit)");
  record_count(emit_entry(EmitFamily::pypsa, EmitSlot::value_defaulted), count_pypsa_items(buses, [](const Bus& bus) {
                 return !(std::isfinite(bus.base_kv) && bus.base_kv > 0.0);
               }),
               " bus(es) carry no base_kv; written with v_nom = 1 kV so PyPSA's per-unit conversion stays defined "
               "(the per-unit impedances of their branches and shunts are kept)");
  record_count(emit_entry(EmitFamily::pypsa, EmitSlot::value_defaulted), network.storage.size(),
               " storage unit(s) written with cyclic_state_of_charge false: the network states no cyclic state of "
               "charge");
  record_count(emit_entry(EmitFamily::pypsa, EmitSlot::value_defaulted),
               count_pypsa_items(network.storage, storage_energy_unstated),
               " storage unit(s) state no state of charge: written with state_of_charge_initial the energy their "
               "stated discharge takes out in one hour (0 where they charge), so that optimize() can run them at "
               "their stated power");
}

// --- Voltage set points ---

// PyPSA holds a PV or slack bus at the bus's v_mag_pu_set and has no generator set point: each such
// bus with an in-service generator takes the set point of its regulating generator (the first in
// service that regulates, else the first in service), every other bus its voltage magnitude. An
// out-of-service generator is written PQ, so it holds no bus.
struct BusSetPoints {
  std::vector<double> values;           // per bus, in list order
  std::size_t bus_voltages_replaced = 0;  // PV/slack buses whose magnitude differs from the set point
  std::size_t generators_dropped = 0;     // generators whose set point the folder does not carry
};

BusSetPoints bus_set_points(const BalancedNetworkTables& network, const BusLabels& labels) {
  BusSetPoints result;
  const std::size_t count = network.buses.size();
  result.values.resize(count);
  std::vector<const Generator*> regulating(count, nullptr);
  std::vector<int> rank(count, -1);
  for (const Generator& g : network.generators) {
    const auto found = labels.positions.find(g.bus);
    if (found == labels.positions.end()) continue;
    if (!g.in_service) continue;
    const int own = g.voltage_regulation_on ? 2 : 1;
    if (own > rank[found->second]) {
      rank[found->second] = own;
      regulating[found->second] = &g;
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    const Bus& bus = network.buses[i];
    const bool held = bus.kind == BusKind::pv || bus.kind == BusKind::ref;
    result.values[i] = held && regulating[i] ? regulating[i]->vg : bus.vm;
    if (held && regulating[i] && differs(bus.vm, result.values[i])) ++result.bus_voltages_replaced;
  }
  for (const Generator& g : network.generators) {
    const auto found = labels.positions.find(g.bus);
    const bool held = g.in_service && found != labels.positions.end() &&
                      (network.buses[found->second].kind == BusKind::pv ||
                       network.buses[found->second].kind == BusKind::ref);
    // A re-read gives an in-service generator of a PV or slack bus the bus's set point, any other 1.0.
    const double carried = held ? result.values[found->second] : 1.0;
    if (differs(g.vg, carried) || std::isnan(g.vg) != std::isnan(carried)) ++result.generators_dropped;
  }
  return result;
}

void report_set_points(const BusSetPoints& set_points, FindingCollector& findings) {
  if (set_points.bus_voltages_replaced > 0) {
    record_finding(findings, emit_entry(EmitFamily::pypsa, EmitSlot::value_substituted),
                   core::str_cat(set_points.bus_voltages_replaced,
                                 " PV/slack bus voltage magnitude(s) written as their generator's set point: PyPSA "
                                 "holds a PV or slack bus at the bus v_mag_pu_set"));
  }
  if (set_points.generators_dropped > 0) {
    record_finding(findings, emit_entry(EmitFamily::pypsa, EmitSlot::field_dropped),
                   core::str_cat(set_points.generators_dropped,
                                 " generator voltage set point(s) dropped: PyPSA carries one set point per PV or slack "
                                 "bus (the bus v_mag_pu_set) and none on a generator"));
  }
}

// PyPSA keeps one slack per sub-network, the bus of its first "Slack" generator in generators.csv
// (lines and transformers in service join buses), and runs every other "Slack" generator
// there as PV at its p_set. One finding names the reference buses that lose their role so, with the
// active power they will hold: the sum of the p_set written for their generators in service.
void report_shared_slacks(const BalancedNetworkTables& network, const BusLabels& labels, FindingCollector& findings) {
  const std::size_t count = network.buses.size();
  std::vector<std::size_t> slack_generators;  // positions in `generators`
  for (std::size_t i = 0; i < network.generators.size(); ++i) {
    const Generator& g = network.generators[i];
    const auto found = labels.positions.find(g.bus);
    if (g.in_service && found != labels.positions.end() && network.buses[found->second].kind == BusKind::ref) {
      slack_generators.push_back(i);
    }
  }
  if (slack_generators.size() < 2) return;
  UnionFind sets(static_cast<std::uint32_t>(count));
  for (const Branch& branch : network.branches) {
    if (!written_active(labels, branch)) continue;  // written inactive: PyPSA's topology leaves it out
    const auto from = labels.positions.find(branch.from);
    const auto to = labels.positions.find(branch.to);
    if (from != labels.positions.end() && to != labels.positions.end()) {
      sets.unite(static_cast<std::uint32_t>(from->second), static_cast<std::uint32_t>(to->second));
    }
  }
  constexpr std::size_t k_none = static_cast<std::size_t>(-1);
  std::vector<std::size_t> kept(count, k_none);  // by set root: the bus PyPSA takes as slack
  std::vector<std::size_t> held;                 // bus positions run as PV, in generator order
  std::vector<double> power(count, 0.0);
  for (const std::size_t i : slack_generators) {
    const Generator& g = network.generators[i];
    const std::size_t bus = labels.positions.find(g.bus)->second;
    const std::uint32_t root = sets.find(static_cast<std::uint32_t>(bus));
    if (kept[root] == k_none) kept[root] = bus;
    if (kept[root] == bus) continue;
    if (std::find(held.begin(), held.end(), bus) == held.end()) held.push_back(bus);
    power[bus] += g.pg;
  }
  if (held.empty()) return;
  std::string listed;
  for (std::size_t n = 0; n < held.size() && n < 6; ++n) {
    const std::size_t bus = held[n];
    const std::size_t slack = kept[sets.find(static_cast<std::uint32_t>(bus))];
    listed += core::str_cat(n == 0 ? "" : ", ", "`", core::display_cut(labels.labels[bus]), "` at ",
                            message_float(power[bus]), " MW (slack `", core::display_cut(labels.labels[slack]), "`)");
  }
  if (held.size() > 6) listed += core::str_cat(" and ", held.size() - 6, " more");
  record_finding(findings, emit_entry(EmitFamily::pypsa, EmitSlot::value_collapsed),
                 core::str_cat(held.size(),
                               " reference bus(es) share a sub-network with another: PyPSA keeps the first Slack "
                               "generator of a sub-network as its slack and runs the others as PV at their p_set, so "
                               "these buses hold the active power written: ",
                               listed));
}

// Marks the buses no element written active reaches, and names them with what stands at them.
void mark_dead_buses(const BalancedNetworkTables& network, BusLabels& labels, FindingCollector& findings) {
  const std::size_t count = network.buses.size();
  std::vector<bool> live(count, false);
  const auto reach = [&](std::uint64_t bus) {
    if (const auto found = labels.positions.find(bus); found != labels.positions.end()) live[found->second] = true;
  };
  for (const Branch& branch : network.branches) {
    if (!written_active(labels, branch)) continue;
    reach(branch.from);
    reach(branch.to);
  }
  for (const Generator& g : network.generators) {
    if (written_active(labels, g.in_service, g.bus)) reach(g.bus);
  }
  for (const Load& load : network.loads) {
    if (written_active(labels, load.in_service, load.bus)) reach(load.bus);
  }
  for (const Shunt& shunt : network.shunts) {
    if (shunt_written(labels, shunt)) reach(shunt.bus);
  }
  for (const Storage& unit : network.storage) {
    if (written_active(labels, unit.in_service, unit.bus)) reach(unit.bus);
  }
  labels.dead.assign(count, false);
  // A folder without buses would not read back: with none reached, every bus is written.
  if (std::none_of(live.begin(), live.end(), [](bool reached) { return reached; })) return;
  std::size_t dead = 0;
  std::string listed;
  for (std::size_t i = 0; i < count; ++i) {
    // Only the first bus of a number is written; a repeated one is reached as it is.
    if (live[i] || labels.positions.find(network.buses[i].id)->second != i) continue;
    labels.dead[i] = true;
    if (dead < 6) listed += core::str_cat(dead == 0 ? "`" : ", `", core::display_cut(labels.labels[i]), "`");
    ++dead;
  }
  if (dead == 0) return;
  std::size_t elements = 0;
  for (const Branch& branch : network.branches) elements += labels.dead_bus(branch.from) || labels.dead_bus(branch.to);
  for (const Generator& g : network.generators) elements += labels.dead_bus(g.bus);
  for (const Load& load : network.loads) elements += labels.dead_bus(load.bus);
  for (const Storage& unit : network.storage) elements += labels.dead_bus(unit.bus);
  record_finding(findings, emit_entry(EmitFamily::pypsa, EmitSlot::record_dropped),
                 core::str_cat(dead, " bus(es) that no element in service reaches left out, with the ", elements,
                               " element(s) at them (out of service, or at a bus out of service): PyPSA's power flow takes such a bus as a "
                               "sub-network without a generator, which it cannot solve: ",
                               listed, dead > 6 ? core::str_cat(" and ", dead - 6, " more") : std::string{}));
}

// --- The files ---

// The bus's v_nom: its base kV, or 1 kV where it states none PyPSA can divide by (0, negative or not
// finite); the impedances of the branches and shunts there are scaled to that base, so their per-unit
// values stay the network's.
double written_kv(const Bus& bus) { return std::isfinite(bus.base_kv) && bus.base_kv > 0.0 ? bus.base_kv : 1.0; }

std::string buses_file(const BalancedNetworkTables& network, const BusLabels& labels, const BusSetPoints& set_points) {
  const bool located = std::any_of(network.buses.begin(), network.buses.end(),
                                   [](const Bus& bus) { return bus.location.has_value(); });
  std::string out = located ? "name,v_nom,v_mag_pu_set,v_mag_pu_min,v_mag_pu_max,x,y\n"
                            : "name,v_nom,v_mag_pu_set,v_mag_pu_min,v_mag_pu_max\n";
  for (std::size_t i = 0; i < network.buses.size(); ++i) {
    if (labels.dead[i]) continue;
    const Bus& bus = network.buses[i];
    put_text(out, labels.labels[i]);
    for (const double value : {written_kv(bus), set_points.values[i], bus.vmin, bus.vmax}) {
      out += ',';
      put_number(out, value);
    }
    if (located) {
      out += ',';
      if (bus.location) {
        put_number(out, bus.location->x);
        out += ',';
        put_number(out, bus.location->y);
      } else {
        out += ',';
      }
    }
    out += '\n';
  }
  return out;
}

std::string generators_file(const BalancedNetworkTables& network, const BusLabels& labels, FindingCollector& findings) {
  std::string out =
      "name,bus,control,p_nom,p_set,q_set,p_min_pu,p_max_pu,marginal_cost,marginal_cost_quadratic,active\n";
  std::size_t costs_dropped = 0;
  std::size_t costs_truncated = 0;
  std::size_t costs_empty = 0;
  std::size_t limits_defaulted = 0;
  std::size_t reactive_limits = 0;
  std::size_t machine_bases = 0;
  std::size_t nominal_from_limit = 0;
  // A PyPSA source's p_nom was multiplied by p_max_pu (of one snapshot, for a series) into pmax.
  const bool pypsa_source = network.source_format == SourceFormat::pypsa_csv;
  std::string scratch;
  const BusSet regulated = regulated_buses(network);
  for (std::size_t i = 0; i < network.generators.size(); ++i) {
    const Generator& g = network.generators[i];
    if (labels.dead_bus(g.bus)) continue;
    const std::string_view control = pypsa_control(network, labels, regulated, g);
    double p_nom = 1.0;
    if (std::isfinite(g.pmax) && g.pmax > 0.0) {
      p_nom = g.pmax;
      if (pypsa_source) ++nominal_from_limit;
    } else if (std::fabs(g.pg) > 1.0) p_nom = std::fabs(g.pg);
    // An unbounded limit stays unbounded: PyPSA reads an infinite p_min_pu or p_max_pu, and its
    // optimize() leaves the dispatch open there. A NaN takes PyPSA's default.
    const auto per_unit = [&](double limit, double fallback) {
      if (!std::isnan(limit)) return limit / p_nom;
      ++limits_defaulted;
      return fallback;
    };
    const double p_min_pu = per_unit(g.pmin, 0.0);
    const double p_max_pu = per_unit(g.pmax, 1.0);
    double marginal = 0.0;
    double quadratic = 0.0;
    if (g.cost) {
      const std::vector<double>& c = g.cost->coeffs;
      if (g.cost->model != 2) {
        ++costs_dropped;
      } else if (c.empty()) {
        ++costs_empty;
      } else if (c.size() == 2) {
        marginal = c[0];
      } else if (c.size() >= 3) {
        quadratic = c[c.size() - 3];
        marginal = c[c.size() - 2];
        if (c.size() > 3) ++costs_truncated;
      }
    }
    if (std::isfinite(g.qmax) || std::isfinite(g.qmin)) ++reactive_limits;
    if (g.mbase != 0.0 && g.mbase != network.base_mva) ++machine_bases;

    put_name(out, "gen_", i);
    put_text(out, labels.of(g.bus, scratch));
    out += ',';
    out += control;
    for (const double value : {p_nom, g.pg, g.qg, p_min_pu, p_max_pu, marginal, quadratic}) {
      out += ',';
      put_number(out, value);
    }
    out += ',';
    put_bool(out, written_active(labels, g.in_service, g.bus));
    out += '\n';
  }
  const auto note = [&](const core::DiagnosticInfo& entry, std::size_t count, std::string_view text) {
    if (count > 0) record_finding(findings, entry, core::str_cat(count, text));
  };
  note(emit_entry(EmitFamily::pypsa, EmitSlot::field_dropped), costs_dropped,
       " generator costs dropped: PyPSA carries marginal_cost/marginal_cost_quadratic (model 2) only");
  note(emit_entry(EmitFamily::pypsa, EmitSlot::value_truncated), costs_truncated,
       " generator costs truncated to quadratic for PyPSA marginal cost columns");
  note(emit_entry(EmitFamily::pypsa, EmitSlot::value_defaulted), costs_empty, " generator costs had no coefficients and were written as zero");
  note(emit_entry(EmitFamily::pypsa, EmitSlot::value_defaulted), limits_defaulted,
       " NaN generator p limit(s) written as the PyPSA defaults (p_min_pu 0, p_max_pu 1)");

  note(emit_entry(EmitFamily::pypsa, EmitSlot::field_dropped), reactive_limits,
       " generator reactive limit(s) dropped: PyPSA generators carry no q bounds");
  note(emit_entry(EmitFamily::pypsa, EmitSlot::field_dropped), machine_bases,
       " generator machine base(s) (mbase) dropped: PyPSA carries no per generator MVA base");
  note(emit_entry(EmitFamily::pypsa, EmitSlot::value_collapsed), nominal_from_limit,
       " generator p_nom value(s) written from pmax with p_max_pu 1: the network keeps one active power limit, the "
       "source's p_nom times p_max_pu (of the one snapshot read), not the nominal power");
  return out;
}

std::string loads_file(const BalancedNetworkTables& network, const BusLabels& labels) {
  std::string out = "name,bus,p_set,q_set,active\n";
  std::string scratch;
  for (std::size_t i = 0; i < network.loads.size(); ++i) {
    const Load& load = network.loads[i];
    if (labels.dead_bus(load.bus)) continue;
    put_name(out, "load_", i);
    put_text(out, labels.of(load.bus, scratch));
    out += ',';
    put_number(out, load.p);
    out += ',';
    put_number(out, load.q);
    out += ',';
    put_bool(out, written_active(labels, load.in_service, load.bus));
    out += '\n';
  }
  return out;
}

double bus_kv(const BalancedNetworkTables& network, const BusLabels& labels, std::uint64_t bus) {
  const auto found = labels.positions.find(bus);
  return found == labels.positions.end() ? 1.0 : written_kv(network.buses[found->second]);
}

// "lines.csv" and, when a branch is a transformer, "transformers.csv".
std::pair<std::string, std::string> branch_files(const BalancedNetworkTables& network, const BusLabels& labels,
                                                const LineExtraCells& kept) {
  std::string lines = kept.any ? "name,bus0,bus1,r,x,b,g,s_nom,v_ang_min,v_ang_max,active,type,length,num_parallel\n"
                               : "name,bus0,bus1,r,x,b,g,s_nom,v_ang_min,v_ang_max,active\n";
  std::string transformers;
  const double base = network.base_mva;
  // An unrated transformer keeps s_nom as its impedance base; s_max_pu, the limit per unit of s_nom,
  // is then infinite. The column is written only where one needs it.
  const bool unrated_transformers = std::any_of(network.branches.begin(), network.branches.end(), [&](const Branch& b) {
    return is_transformer(b) && unrated(b) && !labels.dead_bus(b.from) && !labels.dead_bus(b.to);
  });
  std::string scratch;
  for (std::size_t i = 0; i < network.branches.size(); ++i) {
    const Branch& branch = network.branches[i];
    if (labels.dead_bus(branch.from) || labels.dead_bus(branch.to)) continue;
    const bool transformer = is_transformer(branch);
    std::string& out = transformer ? transformers : lines;
    // "pi": the branch model of the network (half the shunt at each end); PyPSA's default "t" would
    // split the series impedance around the shunt.
    if (transformer && out.empty()) {
      out = unrated_transformers ? "name,bus0,bus1,r,x,b,g,s_nom,s_max_pu,tap_ratio,phase_shift,active,model\n"
                                 : "name,bus0,bus1,r,x,b,g,s_nom,tap_ratio,phase_shift,active,model\n";
    }
    put_name(out, transformer ? "transformer_" : "line_", i);
    put_text(out, labels.of(branch.from, scratch));
    out += ',';
    put_text(out, labels.of(branch.to, scratch));
    if (!transformer) {
      const double kv = bus_kv(network, labels, branch.from);
      const double z = base > 0.0 ? kv * kv / base : 1.0;
      const bool ends = charging_as_shunts(labels, branch);
      const double b = ends ? 0.0 : branch.charging ? (branch.charging->b_fr + branch.charging->b_to) / z : branch.b / z;
      const double g = ends ? 0.0 : branch.charging ? (branch.charging->g_fr + branch.charging->g_to) / z : 0.0;
      // A rating of 0 states no limit, which PyPSA's optimize() takes from an infinite s_nom.
      const double s_nom = unrated(branch) ? std::numeric_limits<double>::infinity() : branch.rate_a;
      for (const double value : {branch.r * z, branch.x * z, b, g, s_nom, branch.angmin, branch.angmax}) {
        out += ',';
        put_number(out, value);
      }
    } else {
      const double rating = branch.rate_a > 0.0 ? branch.rate_a : base;
      // The pi model's total shunt; unequal ends go to the end buses' shunts (or, out of service, are
      // written as their sum, counted as collapsed).
      const bool ends = charging_as_shunts(labels, branch);
      const double b = ends                ? 0.0
                       : branch.charging ? (branch.charging->b_fr + branch.charging->b_to) * base / rating
                                         : branch.b * base / rating;
      const double g = ends ? 0.0 : branch.charging ? (branch.charging->g_fr + branch.charging->g_to) * base / rating : 0.0;
      const double tap = branch.tap == 0.0 ? 1.0 : branch.tap;
      for (const double value : {branch.r * rating / base, branch.x * rating / base, b, g, rating}) {
        out += ',';
        put_number(out, value);
      }
      if (unrated_transformers) {
        out += ',';
        put_number(out, unrated(branch) ? std::numeric_limits<double>::infinity() : 1.0);
      }
      for (const double value : {tap, branch.shift}) {
        out += ',';
        put_number(out, value);
      }
    }
    out += ',';
    put_bool(out, written_active(labels, branch));
    if (transformer) out += ",pi";
    if (!transformer && kept.any) {
      for (const std::string& cell : kept.cells[i]) {
        out += ',';
        out += cell;
      }
    }
    out += '\n';
  }
  return {std::move(lines), std::move(transformers)};
}

std::string shunts_file(const BalancedNetworkTables& network, const BusLabels& labels) {
  std::string out = "name,bus,g,b,active\n";
  const double base = network.base_mva;
  std::string scratch;
  // One row of a shunt of `g` and `b` in per unit of `unit` MVA (MW and Mvar at 1 pu for the base
  // power, per unit for 1): siemens are those over the bus's impedance base and the unit.
  const auto row = [&](std::string_view prefix, std::size_t position, std::uint64_t bus, double g, double b,
                       double unit) {
    const double kv = bus_kv(network, labels, bus);
    const double divisor = (base > 0.0 ? kv * kv / base : 1.0) * unit;
    put_name(out, prefix, position);
    put_text(out, labels.of(bus, scratch));
    out += ',';
    put_number(out, g / divisor);
    out += ',';
    put_number(out, b / divisor);
    out += ",true\n";
  };
  for (std::size_t i = 0; i < network.shunts.size(); ++i) {
    const Shunt& shunt = network.shunts[i];
    if (shunt_written(labels, shunt)) row("shunt_", i, shunt.bus, shunt.g, shunt.b, base);
  }
  // The end admittances (per unit) of the branches written without their own.
  for (std::size_t i = 0; i < network.branches.size(); ++i) {
    const Branch& branch = network.branches[i];
    if (labels.dead_bus(branch.from) || labels.dead_bus(branch.to) || !charging_as_shunts(labels, branch)) continue;
    const std::optional<EndShunts> ends = uneven_charging_as_end_shunts(branch);
    if (!ends) continue;
    if (ends->g_from != 0.0 || ends->b_from != 0.0) row("branch_from_", i, branch.from, ends->g_from, ends->b_from, 1.0);
    if (ends->g_to != 0.0 || ends->b_to != 0.0) row("branch_to_", i, branch.to, ends->g_to, ends->b_to, 1.0);
  }
  return out;
}

// "links.csv": each link's active power as PyPSA's power flow takes it, `p_set` drawn at bus0 and
// `p_set` times `efficiency` delivered at bus1, the link's limits as per-unit bounds of `p_nom`.
std::string links_file(const BalancedNetworkTables& network, const BusLabels& labels) {
  std::string out = "name,bus0,bus1,p_nom,p_set,efficiency,p_min_pu,p_max_pu,active\n";
  std::string scratch;
  for (std::size_t i = 0; i < network.hvdc.size(); ++i) {
    const Hvdc& link = network.hvdc[i];
    if (!link_written(labels, link)) continue;
    // The largest finite one of the limits and the power; a limit not stated (infinite) stays so per unit.
    double p_nom = 0.0;
    for (const double value : {link.pmin, link.pmax, link.pf}) {
      if (std::isfinite(value)) p_nom = std::max(p_nom, std::fabs(value));
    }
    const double efficiency = link.pf != 0.0 ? link.pt / link.pf : 1.0 - link.loss1;
    put_name(out, "link_", i);
    put_text(out, labels.of(link.from, scratch));
    out += ',';
    put_text(out, labels.of(link.to, scratch));
    for (const double value : {p_nom, link.pf, efficiency, p_nom > 0.0 ? link.pmin / p_nom : 0.0,
                               p_nom > 0.0 ? link.pmax / p_nom : 1.0}) {
      out += ',';
      put_number(out, value);
    }
    out += ",true\n";
  }
  return out;
}

std::string storage_file(const BalancedNetworkTables& network, const BusLabels& labels) {
  std::string out =
      "name,bus,p_nom,max_hours,p_set,q_set,state_of_charge_initial,efficiency_store,efficiency_dispatch,"
      "cyclic_state_of_charge,active\n";
  std::string scratch;
  for (std::size_t i = 0; i < network.storage.size(); ++i) {
    const Storage& unit = network.storage[i];
    if (labels.dead_bus(unit.bus)) continue;
    const double p_nom = std::max(unit.charge_rating, unit.discharge_rating);
    const double max_hours = p_nom > 0.0 ? unit.energy_rating / p_nom : 0.0;
    put_name(out, "storage_", i);
    put_text(out, labels.of(unit.bus, scratch));
    // PyPSA's p_set and q_set have the generator sign; the network's storage power the load sign.
    for (const double value : {p_nom, max_hours, 0.0 - unit.ps, 0.0 - unit.qs, written_storage_energy(unit),
                               unit.charge_efficiency, unit.discharge_efficiency}) {
      out += ',';
      put_number(out, value);
    }
    out += ",false,";
    put_bool(out, written_active(labels, unit.in_service, unit.bus));
    out += '\n';
  }
  return out;
}

PypsaCsvOutput write_pypsa_tables(const BalancedNetwork& handle, std::size_t controlled_links) {
  const BalancedNetworkTables& network = handle.tables();
  FindingCollector findings;
  BusLabels labels = make_bus_labels(network.buses);
  mark_dead_buses(network, labels, findings);
  bool name_changed = false;
  const std::string name = single_line(network.name, name_changed);
  const LineExtraCells kept = line_extra_cells(network.branches);
  report_before_files(handle, labels, labels.substituted_texts + kept.substituted_texts + (name_changed ? 1 : 0),
                      findings);
  if (controlled_links > 0) {
    record_finding(findings, emit_entry(EmitFamily::pypsa, EmitSlot::value_substituted),
                   core::str_cat(controlled_links,
                                 " DC line(s) written as links.csv rows of their active power, with generators of no "
                                 "active power holding the voltage at the ends whose converters hold it and loads of "
                                 "the reactive power the other ends take: a PyPSA link carries active power only"));
  }

  PypsaCsvOutput output;
  std::string network_file = "name,srid,kelvane_base_mva\n";
  put_text(network_file, name);
  network_file += ",4326,";
  put_number(network_file, network.base_mva);
  network_file += '\n';
  output.files.push_back({"network.csv", std::move(network_file)});
  output.files.push_back({"snapshots.csv", ",snapshot\n0,now\n"});
  const BusSetPoints set_points = bus_set_points(network, labels);
  report_set_points(set_points, findings);
  report_shared_slacks(network, labels, findings);
  output.files.push_back({"buses.csv", buses_file(network, labels, set_points)});
  output.files.push_back({"generators.csv", generators_file(network, labels, findings)});
  output.files.push_back({"loads.csv", loads_file(network, labels)});
  auto [lines, transformers] = branch_files(network, labels, kept);
  output.files.push_back({"lines.csv", std::move(lines)});
  if (!transformers.empty()) output.files.push_back({"transformers.csv", std::move(transformers)});
  if (std::any_of(network.shunts.begin(), network.shunts.end(),
                  [&](const Shunt& shunt) { return shunt_written(labels, shunt); }) ||
      std::any_of(network.branches.begin(), network.branches.end(), [&](const Branch& branch) {
        return !labels.dead_bus(branch.from) && !labels.dead_bus(branch.to) && charging_as_shunts(labels, branch);
      })) {
    output.files.push_back({"shunt_impedances.csv", shunts_file(network, labels)});
  }
  if (!network.storage.empty()) output.files.push_back({"storage_units.csv", storage_file(network, labels)});
  if (std::any_of(network.hvdc.begin(), network.hvdc.end(), [&](const Hvdc& link) { return link_written(labels, link); })) {
    output.files.push_back({"links.csv", links_file(network, labels)});
  }
  // The power flow needs every generator's p_set (a PV or PQ generator without one has no output);
  // PyPSA's optimize() takes a stated p_set as a fixed dispatch.
  const std::size_t fixed_dispatch = count_pypsa_items(
      network.generators, [&](const Generator& g) { return written_active(labels, g.in_service, g.bus); });
  if (fixed_dispatch > 0) {
    record_finding(findings, emit_entry(EmitFamily::pypsa, EmitSlot::value_collapsed),
                   core::str_cat(fixed_dispatch,
                                 " generator(s) in service written with the p_set PyPSA's power flow needs: PyPSA's "
                                 "optimize() holds a generator with a p_set at that dispatch (clear generators.p_set "
                                 "for a dispatch within p_min_pu and p_max_pu)"));
  }
  output.findings = std::move(findings.findings);
  return output;
}

}  // namespace

PypsaCsvOutput write_pypsa_csv(const BalancedNetwork& handle) {
  // A DC link's active power goes into "links.csv"; what its converters do at its ends beyond that
  // is written as generators and loads of no active power.
  if (std::none_of(handle->hvdc.begin(), handle->hvdc.end(), [](const Hvdc& link) { return link.in_service; })) {
    return write_pypsa_tables(handle, 0);
  }
  BalancedNetwork copy = handle;
  const std::size_t controlled = add_dc_link_end_controls(copy);
  return write_pypsa_tables(copy, controlled);
}

std::vector<core::Artifact> pypsa_csv_artifacts(std::vector<PypsaCsvFile> files) {
  std::vector<core::Artifact> artifacts;
  artifacts.reserve(files.size());
  for (PypsaCsvFile& file : files) {
    // The writer's file names are fixed portable names.
    if (auto path = artifact_path_or_none(file.name)) artifacts.push_back({std::move(*path), std::move(file.text)});
  }
  return artifacts;
}

}  // namespace kelvane::tx
