/*
 * Turns a balanced network into PowerWorld auxiliary text, building it in one AuxOutput that is
 * passed by reference through the block writers. Each writer settles its optional columns and its
 * identifiers over the whole element list before it opens its block, because the field list stands
 * ahead of the rows. The values of a row must then follow in exactly the order of that list.
 * Branch charging that one LineC cannot state is split beforehand into EndShuntRows, which the
 * Shunt block, the Branch block and the findings share. The findings come last, since they report
 * counters that the block writers fill as they go.
 */
#include "tx/format/powerworld/auxiliary_writer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "core/validation/text.h"
#include "tx/collect/findings.h"
#include "tx/collect/number_text.h"
#include "tx/format/mod/numeric_constants.h"
#include "tx/format/mod/text_cells.h"
#include "tx/format/mod/writer_checks.h"
#include "tx/format/powerworld/findings.h"
#include "tx/network/to_side_admittance.h"

namespace kelvane::tx {
namespace {

constexpr double k_sentinel = 1e10;
constexpr std::size_t k_listed_extras = 6;

constexpr std::string_view k_bus_fields =
    "[BusNum, BusName, BusNomVolt, BusPUVolt, BusAngle, AreaNum, ZoneNum, BusVMax, BusVMin, BusCat]";
// The two coordinate columns come latitude first, so a row writes location y before location x.
constexpr std::string_view k_bus_fields_located =
    "[BusNum, BusName, BusNomVolt, BusPUVolt, BusAngle, AreaNum, ZoneNum, BusVMax, BusVMin, BusCat, Latitude:1, "
    "Longitude:1]";
constexpr std::string_view k_load_fields = "[BusNum, LoadID, LoadMW, LoadMVR, LoadStatus]";
constexpr std::string_view k_shunt_fields = "[BusNum, ShuntID, ShuntMW, ShuntMVR, ShuntStatus]";
// Unlike the other lists this one has no brackets: write_powerworld_generators appends the
// optional AVR and cost columns and then closes the list itself.
constexpr std::string_view k_gen_fields =
    "BusNum, GenID, GenMW, GenMVR, GenMWMax, GenMWMin, GenMVRMax, GenMVRMin, GenVoltSet, GenMVABase, GenStatus";
constexpr std::string_view k_gen_avr_field = ", GenAVRAble";
constexpr std::string_view k_gen_cost_fields = ", GenCostModel, GenFuelCost, GenFixedCost, GenIOB, GenIOC, GenIOD";
constexpr std::string_view k_branch_fields =
    "[BusNum, BusNum:1, LineCircuit, LineR, LineX, LineC, LineAMVA, LineBMVA, LineCMVA, LineXFRatio, LinePhase, "
    "LineStatus, BranchDeviceType]";

// The state of one write: the text, the substitution counters and the findings.
struct AuxOutput {
  std::string text;
  // Stays set once any value passed to real was not finite, so a whole write gives one finding
  // however many values were replaced.
  bool non_finite = false;
  std::uint64_t renamed_buses = 0;
  std::uint64_t rewritten_texts = 0;   // extras texts with quotes or line breaks
  std::uint64_t reclaimed_keys = 0;    // extras identifiers already taken at their bus or pair
  FindingCollector findings;

  // Appends a value with its leading space. Infinity becomes 1e10, minus infinity -1e10 and NaN 0,
  // so the row keeps a number in that column.
  void real(double value) {
    if (!std::isfinite(value)) {
      non_finite = true;
      value = std::isnan(value) ? 0.0 : (value > 0 ? k_sentinel : -k_sentinel);
    }
    text += ' ';
    append_message_float(text, value);
  }
  void integer(std::uint64_t value) {
    text += ' ';
    text += std::to_string(value);
  }
  // Writes the text as it stands, without escaping. A double quote inside it would end the value
  // early, so text from the network must first go through clean or sanitize_text_field.
  void quoted(std::string_view value) {
    text += " \"";
    text += value;
    text += '"';
  }
  void status(bool in_service) { quoted(in_service ? "Closed" : "Open"); }
  // Starts a row: two spaces and the first value (an integer).
  void row(std::uint64_t first) {
    // The first value follows the indent directly, while the later ones bring their own leading
    // space. Bus 7 with identifier 1 therefore starts as two spaces, 7, one space and the quoted
    // 1.
    text += "  ";
    text += std::to_string(first);
  }
  void end_row() { text += '\n'; }
  void open_block(std::string_view type, std::string_view fields) {
    text += core::str_cat("DATA (", type, ", ", fields, ")\n{\n");
  }
  void close_block() { text += "}\n\n"; }

  // A text taken from extras, with double quotes and line breaks replaced by spaces.
  std::string clean(std::string_view value) {
    // sanitize_text_field gives a value only when it replaced something, so the counter rises just
    // for texts that changed. Calling clean twice on one text would count it twice.
    if (auto replaced = sanitize_text_field(value, "\"", ' ')) {
      ++rewritten_texts;
      return std::move(*replaced);
    }
    return std::string{value};
  }
};

// A missing key and a value that is not a string give the same empty result, so an identifier held
// as a JSON number is not used and the element takes its default.
std::optional<std::string_view> extra_string(const Extras& extras, std::string_view key) {
  const auto value = extras.find(key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->as_string();
}

// Identifier claims of one block: per bus (or ordered bus pair), the trimmed identifiers taken.
// Texts from extras are claimed first, in list order; the elements left take their default when it
// is still free, else the first free decimal.
template <class Key>
class IdentifierClaims {
 public:
  IdentifierClaims(std::size_t count) : chosen_(count) {}

  // Claims the preferred text for element `index`; false (and nothing claimed) when it is taken.
  bool prefer(std::size_t index, const Key& key, std::string text) {
    // Uniqueness is judged on the trimmed text, while the row later shows the text as given. At
    // one bus " 1" and "1" therefore collide, and the one offered second is refused.
    std::string trimmed{trim_white_space(text)};
    if (!taken_[key].insert(std::move(trimmed)).second) return false;
    chosen_[index] = std::move(text);
    return true;
  }
  // Gives element `index` its default, or the first free decimal when that is taken.
  void fallback(std::size_t index, const Key& key, std::string text) {
    auto& taken = taken_[key];
    // The default is tried first, then 1, 2, 3 and so on. With 1 and 2 taken and a default of 2,
    // the tries are 2, 1, 2, 3 and the result is 3. The insert copies the text, so the string
    // still holds the winning value when it is moved afterwards. The loop ends because the set of
    // taken texts is finite.
    for (std::uint64_t next = 1; !taken.insert(text).second; ++next) text = std::to_string(next);
    chosen_[index] = std::move(text);
  }
  bool chosen(std::size_t index) const { return chosen_[index].has_value(); }
  // Requires that the element already has an identifier, since an empty optional is dereferenced
  // without a check. The claim functions meet this by running fallback for each index that prefer
  // left open.
  const std::string& text(std::size_t index) const { return *chosen_[index]; }

 private:
  std::map<Key, std::set<std::string>> taken_;
  // One slot per element in list order, empty until prefer or fallback fills it.
  std::vector<std::optional<std::string>> chosen_;
};

// LoadID or ShuntID of every element of a one-bus block.
template <class Element>
IdentifierClaims<std::uint64_t> claim_bus_ids(const std::vector<Element>& elements, std::string_view key,
                                              AuxOutput& out) {
  IdentifierClaims<std::uint64_t> claims(elements.size());
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const auto preferred = extra_string(elements[i].extras, key);
    if (!preferred) continue;
    // A refused text leaves the slot empty, so the second loop gives the element a number and the
    // counter makes the change visible in the findings.
    if (!claims.prefer(i, elements[i].bus, out.clean(*preferred))) ++out.reclaimed_keys;
  }
  // Defaults wait until all kept texts are claimed. Take two loads at one bus, the first without a
  // LoadID and the second with "1": the second keeps its 1 and the first gets 2. In a single pass
  // the first would take 1 and push the second off its own identifier. The default is the position
  // in the whole list, not at the bus, so the third load is offered 3 even when it is alone at its
  // bus.
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (!claims.chosen(i)) claims.fallback(i, elements[i].bus, std::to_string(i + 1));
  }
  return claims;
}

using BusPair = std::pair<std::uint64_t, std::uint64_t>;

IdentifierClaims<BusPair> claim_circuits(const std::vector<Branch>& branches, AuxOutput& out) {
  IdentifierClaims<BusPair> claims(branches.size());
  for (std::size_t i = 0; i < branches.size(); ++i) {
    const auto preferred = extra_string(branches[i].extras, "LineCircuit");
    if (!preferred) continue;
    if (!claims.prefer(i, {branches[i].from, branches[i].to}, out.clean(*preferred))) ++out.reclaimed_keys;
  }
  // Counts branches per ordered pair, so 1 to 2 and 2 to 1 are numbered separately. Branches that
  // kept their own circuit text count too: the third branch from 1 to 2 is offered 3 whatever the
  // first two are called.
  std::map<BusPair, std::uint32_t> parallel;
  for (std::size_t i = 0; i < branches.size(); ++i) {
    const BusPair pair{branches[i].from, branches[i].to};
    const std::uint32_t count = ++parallel[pair];
    if (!claims.chosen(i)) claims.fallback(i, pair, std::to_string(count));
  }
  return claims;
}

std::string_view bus_category(BusKind kind) noexcept {
  switch (kind) {
    case BusKind::pq: return "PQ";
    case BusKind::pv: return "PV";
    case BusKind::ref: return "Slack";
    case BusKind::isolated: return "Disconnected";
  }
  // Reached only by a value outside the enumerators, which is then written as a PQ bus.
  return "PQ";
}

void write_powerworld_buses(const BalancedNetworkTables& net, AuxOutput& out) {
  const std::vector<Bus>& buses = net.buses.get();
  // One located bus is enough to add the coordinate columns for the whole block, so this must be
  // known before the field list is written.
  const bool located = std::any_of(buses.begin(), buses.end(), [](const Bus& bus) { return bus.location.has_value(); });
  out.open_block("Bus", located ? k_bus_fields_located : k_bus_fields);
  for (const Bus& bus : buses) {
    out.row(bus.id);
    const std::string_view name = bus.name ? std::string_view{*bus.name} : std::string_view{};
    // Calls sanitize_text_field directly rather than clean, because changed bus names are counted
    // apart from changed extras texts and have a finding of their own.
    if (auto replaced = sanitize_text_field(name, "\"", ' ')) {
      ++out.renamed_buses;
      out.quoted(*replaced);
    } else {
      out.quoted(name);
    }
    out.real(bus.base_kv);
    out.real(bus.vm);
    out.real(bus.va);
    out.integer(bus.area);
    out.integer(bus.zone);
    out.real(bus.vmax);
    out.real(bus.vmin);
    out.quoted(bus_category(bus.kind));
    if (located) {
      if (bus.location) {
        out.real(bus.location->y);
        out.real(bus.location->x);
      } else {
        // A bus without a location still fills both columns, which keeps the number of values in
        // its row equal to the number of fields.
        out.text += " \"\" \"\"";
      }
    }
    out.end_row();
  }
  out.close_block();
}

// Writes the Load and Shunt blocks, whose rows share one shape: bus, identifier, two reals and
// status. The callable `values` returns the two reals as a pair in column order, p and q for a
// load, g and b for a shunt.
template <class Element, class Values>
void write_one_bus_block(const std::vector<Element>& elements, std::string_view type, std::string_view fields,
                         std::string_view key, AuxOutput& out, Values values) {
  const IdentifierClaims<std::uint64_t> ids = claim_bus_ids(elements, key, out);
  out.open_block(type, fields);
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const Element& element = elements[i];
    out.row(element.bus);
    out.quoted(ids.text(i));
    const auto [p, q] = values(element);
    out.real(p);
    out.real(q);
    out.status(element.in_service);
    out.end_row();
  }
  out.close_block();
}

// A Branch row states one LineC, split evenly between its ends, and no terminal conductance. An
// in-service branch whose ends carry other admittances is written with the susceptance both ends
// share as its LineC, and what each end carries beyond it as a fixed shunt at that end's bus (the
// from end's inside the tap, as the branch model places it), so the admittance matrix is kept.
struct EndShuntRows {
  std::vector<Shunt> shunts;                    // the network's shunts, then the end shunts
  std::vector<std::optional<double>> line_c;    // per branch, the LineC of a branch written so
  // The number of entries set in line_c. It counts branches, not added shunts, since one branch
  // can add none, one or two.
  std::uint64_t branches = 0;
};

EndShuntRows end_shunt_rows(const BalancedNetworkTables& net) {
  EndShuntRows rows;
  rows.shunts = net.shunts.get();
  const std::vector<Branch>& branches = net.branches.get();
  // Sized for the full branch list, with empty entries for the branches written normally, because
  // write_powerworld_branches and write_findings index it by branch position.
  rows.line_c.resize(branches.size());
  std::unordered_set<std::uint64_t> buses;
  for (const Bus& bus : net.buses.get()) buses.insert(bus.id);
  // Takes per-unit admittance and stores it in MW and MVAr at nominal voltage: 0.05 on a 100 MVA
  // base becomes 5. An end with nothing left over adds no row. The new shunt is given no ShuntID
  // here, so it is numbered by its place after the network's own shunts or by the first free
  // number.
  const auto add = [&](std::uint64_t bus, double g, double b) {
    if (g == 0.0 && b == 0.0) return;
    Shunt shunt;
    shunt.bus = bus;
    shunt.g = g * net.base_mva;
    shunt.b = b * net.base_mva;
    shunt.in_service = true;
    rows.shunts.push_back(std::move(shunt));
  };
  for (std::size_t i = 0; i < branches.size(); ++i) {
    const Branch& branch = branches[i];
    const std::optional<EndShunts> ends = uneven_charging_as_end_shunts(branch);
    // Both end buses must exist, since a shunt row at an unknown bus would have nothing to attach
    // to. A branch passed over here keeps an empty line_c, is written with its total susceptance
    // and is counted as collapsed in the findings.
    if (!ends || buses.count(branch.from) == 0 || buses.count(branch.to) == 0) continue;
    // Relies on uneven_charging_as_end_shunts returning a value only for a branch that has a
    // charging record.
    const BranchCharging& c = *branch.charging;
    if (!std::isfinite(c.g_fr) || !std::isfinite(c.b_fr) || !std::isfinite(c.g_to) || !std::isfinite(c.b_to)) continue;
    // The smaller of the two susceptances is what both ends have in common. With b_fr 0.03 and
    // b_to 0.05 the shared part is 0.03 and LineC is 0.06, which the even split turns back into
    // 0.03 per end. If ends->b_to is 0.05, the to bus gets a shunt of 0.02, or 2 MVAr on a 100 MVA
    // base.
    const double shared = std::min(c.b_fr, c.b_to);
    // A tap of 0 stands for ratio 1. The from end lies inside the tap, so the shared part is
    // divided by the tap squared before it is subtracted there, and a raw 0 would divide by zero.
    const double tap = branch.tap != 0.0 ? branch.tap : 1.0;
    add(branch.from, ends->g_from, ends->b_from - shared / (tap * tap));
    add(branch.to, ends->g_to, ends->b_to - shared);
    rows.line_c[i] = 2.0 * shared;
    ++rows.branches;
  }
  return rows;
}

// Model 2 is what this writer treats as polynomial. Any other model is counted as piecewise in
// write_findings and leaves zeros in the cost columns.
bool has_polynomial_cost(const Generator& generator) noexcept { return generator.cost && generator.cost->model == 2; }

// GenID of every generator: the one its source gave it, kept in component metadata, else its
// position.
IdentifierClaims<std::uint64_t> claim_generator_ids(const BalancedNetworkTables& net, AuxOutput& out) {
  const std::vector<Generator>& generators = net.generators.get();
  IdentifierClaims<std::uint64_t> claims(generators.size());
  if (net.detailed_connectivity) {
    // Maps a generator uid to its kept GenID. The entries are views into the component metadata
    // and must not outlive it. If two records name the same generator, try_emplace keeps the
    // first.
    std::map<std::string_view, std::string_view> kept;
    for (const ComponentMetadata& record : net.detailed_connectivity->get().component_metadata) {
      if (record.component.component_type() != "generator") continue;
      const auto found = record.properties.find(k_aux_generator_id_property);
      if (found != record.properties.end()) kept.try_emplace(record.component.local_id(), found->second);
    }
    for (std::size_t i = 0; i < generators.size() && !kept.empty(); ++i) {
      // Metadata is matched by uid alone, so a generator without one falls through to its
      // position.
      if (!generators[i].uid) continue;
      const auto found = kept.find(*generators[i].uid);
      if (found == kept.end()) continue;
      if (!claims.prefer(i, generators[i].bus, out.clean(found->second))) ++out.reclaimed_keys;
    }
  }
  for (std::size_t i = 0; i < generators.size(); ++i) {
    if (!claims.chosen(i)) claims.fallback(i, generators[i].bus, std::to_string(i + 1));
  }
  return claims;
}

// Whether each generator holds a voltage: not on a PQ bus (which fixes its reactive power), nor with
// its regulation off on a PV bus. PowerWorld holds the reactive power of one whose AVR is off.
std::vector<bool> generators_regulating(const BalancedNetworkTables& net) {
  std::unordered_map<std::uint64_t, BusKind> kinds;
  kinds.reserve(net.buses.get().size());
  for (const Bus& bus : net.buses.get()) kinds.try_emplace(bus.id, bus.kind);
  const std::vector<Generator>& generators = net.generators.get();
  std::vector<bool> regulating(generators.size(), true);
  for (std::size_t i = 0; i < generators.size(); ++i) {
    const auto kind = kinds.find(generators[i].bus);
    // A generator whose bus is not in the network stays marked as regulating.
    if (kind == kinds.end()) continue;
    // On a PQ bus the result is false whatever the generator's own flag says, and on a PV bus the
    // flag decides. On a reference or isolated bus it is true even with the flag off.
    regulating[i] = kind->second != BusKind::pq && (kind->second != BusKind::pv || generators[i].voltage_regulation_on);
  }
  return regulating;
}

void write_powerworld_generators(const BalancedNetworkTables& net, AuxOutput& out) {
  const std::vector<Generator>& generators = net.generators.get();
  const IdentifierClaims<std::uint64_t> ids = claim_generator_ids(net, out);
  const bool costed = std::any_of(generators.begin(), generators.end(), has_polynomial_cost);
  const std::vector<bool> regulating = generators_regulating(net);
  // The AVR column only when a machine has it off: YES is PowerWorld's own default.
  const bool avr = std::find(regulating.begin(), regulating.end(), false) != regulating.end();
  out.open_block("Gen", core::str_cat("[", k_gen_fields, avr ? k_gen_avr_field : "", costed ? k_gen_cost_fields : "",
                                      "]"));
  for (std::size_t i = 0; i < generators.size(); ++i) {
    const Generator& generator = generators[i];
    out.row(generator.bus);
    out.quoted(ids.text(i));
    // The order here must match GenMW through GenMVABase in k_gen_fields. Note that each maximum
    // comes before its minimum.
    for (double value : {generator.pg, generator.qg, generator.pmax, generator.pmin, generator.qmax, generator.qmin,
                         generator.vg, generator.mbase}) {
      out.real(value);
    }
    out.status(generator.in_service);
    if (avr) out.quoted(regulating[i] ? "YES" : "NO");
    if (costed) {
      // These two values fill GenCostModel and GenFuelCost. Once the block has cost columns each
      // row must fill them, so a generator without a polynomial cost gets four zero coefficients.
      out.text += " \"Cubic\" 1";
      std::array<double, 4> cubic{0.0, 0.0, 0.0, 0.0};  // constant, linear, quadratic, cubic
      if (has_polynomial_cost(generator)) {
        const std::vector<double>& coeffs = generator.cost->coeffs;
        // Coefficients are stored highest power first, so they are read from the back. The curve
        // 0.02, 20, 100 becomes constant 100, linear 20, quadratic 0.02 and cubic 0. With five
        // coefficients the first, the fourth power, is left out. The size test also keeps the
        // index from wrapping below zero.
        for (std::size_t k = 0; k < 4 && k < coeffs.size(); ++k) cubic[k] = coeffs[coeffs.size() - 1 - k];
      }
      for (double value : cubic) out.real(value);
    }
    out.end_row();
  }
  out.close_block();
}

// `ends` must come from the same branch list, since line_c is read by position. Its LineC is
// correct only together with the shunts written from the same EndShuntRows.
void write_powerworld_branches(const std::vector<Branch>& branches, const EndShuntRows& ends, AuxOutput& out) {
  const IdentifierClaims<BusPair> circuits = claim_circuits(branches, out);
  out.open_block("Branch", k_branch_fields);
  for (std::size_t i = 0; i < branches.size(); ++i) {
    const Branch& branch = branches[i];
    out.row(branch.from);
    out.integer(branch.to);
    out.quoted(circuits.text(i));
    out.real(branch.r);
    out.real(branch.x);
    if (ends.line_c[i]) {
      out.real(*ends.line_c[i]);
    } else {
      // The total of both ends when the branch has a charging record, otherwise its single b
      // value.
      out.real(branch.charging ? branch.charging->b_fr + branch.charging->b_to : branch.b);
    }
    out.real(branch.rate_a);
    out.real(branch.rate_b);
    out.real(branch.rate_c);
    // A tap of 0 is written as ratio 1, which alone would hide the difference from a stated tap of
    // 1. The device type below keeps it: tap 0 without a shift gives Line, tap 1 gives
    // Transformer. A device type text in the extras overrides this choice.
    out.real(branch.tap == 0.0 ? 1.0 : branch.tap);
    out.real(branch.shift);
    out.status(branch.in_service);
    if (const auto device = extra_string(branch.extras, "BranchDeviceType")) {
      out.quoted(out.clean(*device));
    } else {
      out.quoted(branch.tap != 0.0 || branch.shift != 0.0 ? "Transformer" : "Line");
    }
    out.end_row();
  }
  out.close_block();
}

// ---- Findings ----

void note_aux(AuxOutput& out, EmitSlot slot, std::string message) {
  record_finding(out.findings, emit_entry(EmitFamily::powerworld, slot), std::move(message));
}

// The count is put directly in front of the message, so messages passed here start with a space. A
// count of zero records nothing.
void counted(AuxOutput& out, EmitSlot slot, std::uint64_t count, std::string_view message) {
  if (count > 0) note_aux(out, slot, core::str_cat(count, message));
}

// Tells whether a load has a model its row cannot show. An exponential model always counts. A ZIP
// model counts when a current or impedance part is nonzero or its load type, nominal voltage or
// scaling is set, so a purely constant-power one is not reported.
bool aux_voltage_dependent(const Load& load) {
  if (!load.voltage_model) return false;
  if (std::holds_alternative<ExponentialLoadModel>(*load.voltage_model)) return true;
  const auto* zip = std::get_if<ZipLoadModel>(&*load.voltage_model);
  if (zip == nullptr) return false;
  const auto nonzero = [](double value) { return value != 0.0; };
  return nonzero(zip->p_constant_current) || nonzero(zip->q_constant_current) ||
         nonzero(zip->p_constant_impedance) || nonzero(zip->q_constant_impedance) || zip->load_type ||
         zip->v_nom || zip->scaling;
}

bool aux_states_caps(const GeneratorCaps& caps) {
  return caps.pc1 || caps.pc2 || caps.qc1min || caps.qc1max || caps.qc2min || caps.qc2max || caps.ramp_agc ||
         caps.ramp_10 || caps.ramp_30 || caps.ramp_q || caps.apf;
}

struct DroppedExtras {
  // An ordered set, so repeated keys are listed once and the finding text does not depend on
  // element order.
  std::set<std::string, std::less<>> keys;
  std::uint64_t elements = 0;

  void scan(const Extras& extras) {
    const core::json::Value object = extras.object();
    bool any = false;
    for (std::size_t i = 0; i < extras.size(); ++i) {
      const std::string_view key = object.member_name(i);
      // The writer looks up these four keys itself, so they are not counted as dropped.
      if (key == "LoadID" || key == "ShuntID" || key == "LineCircuit" || key == "BranchDeviceType") continue;
      keys.emplace(key);
      any = true;
    }
    // An element counts once, however many of its keys are dropped.
    if (any) ++elements;
  }
  template <class Element>
  void scan_all(const std::vector<Element>& elements) {
    for (const Element& element : elements) scan(element.extras);
  }
};

void write_findings(const BalancedNetwork& network, const EndShuntRows& ends, AuxOutput& out) {
  const BalancedNetworkTables& net = network.tables();
  std::uint64_t piecewise = 0, truncated = 0, commitment = 0, padded = 0;
  bool caps = false;
  for (const Generator& generator : net.generators.get()) {
    caps = caps || aux_states_caps(generator.caps);
    if (!generator.cost) continue;
    const GenCost& cost = *generator.cost;
    if (cost.model != 2) ++piecewise;
    // Four coefficients fit the row exactly and raise neither finding. Five or more count as
    // truncated, three or fewer as padded. Startup and shutdown costs are tested separately, so
    // one generator can appear in several findings.
    if (cost.model == 2 && cost.coeffs.size() >= 5) ++truncated;
    if (cost.startup != 0.0 || cost.shutdown != 0.0) ++commitment;
    if (cost.model == 2 && cost.coeffs.size() <= 3) ++padded;
  }
  counted(out, EmitSlot::field_dropped, piecewise,
          " piecewise generator cost curve(s) dropped: a PowerWorld .aux Gen row states its cost as a cubic "
          "input-output curve and has no breakpoint field");
  counted(out, EmitSlot::value_truncated, truncated,
          " generator cost curve(s) truncated to a cubic: a PowerWorld .aux Gen row states GenFixedCost, GenIOB, "
          "GenIOC, and GenIOD and no higher power of MW");
  counted(out, EmitSlot::field_dropped, commitment,
          " generator startup and shutdown cost(s) dropped: a PowerWorld .aux Gen row states a running cost curve "
          "and no commitment cost");
  counted(out, EmitSlot::value_defaulted, padded,
          " generator cost curve(s) read back as four coefficients: a PowerWorld .aux Gen row states GenFixedCost, "
          "GenIOB, GenIOC, and GenIOD and no coefficient count, so a shorter curve returns padded with leading "
          "zeros");
  counted(out, EmitSlot::record_dropped, net.hvdc.get().size(),
          " dcline(s) dropped: a PowerWorld DC line is a separate object family, and no vendored .aux export states "
          "its field names, so writing one would invent a vocabulary");
  counted(out, EmitSlot::record_dropped, net.transformers_3w.get().size(),
          " 3-winding transformer(s) dropped: a PowerWorld .aux Branch row states two terminals, so a three winding "
          "record needs the star bus and three branches a projection would synthesize");
  if (std::any_of(net.buses.get().begin(), net.buses.get().end(),
                  [](const Bus& bus) { return bus.evhi.has_value() || bus.evlo.has_value(); })) {
    note_aux(out, EmitSlot::field_dropped,
         "emergency voltage band(s) (EVHI/EVLO) dropped: a PowerWorld .aux Bus row states one BusVMax/BusVMin pair");
  }
  counted(out, EmitSlot::record_dropped, net.storage.get().size(),
          " storage unit(s) dropped: a PowerWorld energy storage object is a separate object family, and no vendored "
          ".aux export states its field names, so writing one would invent a vocabulary");
  counted(out, EmitSlot::record_dropped, net.static_var_compensators.get().size(),
          " static var compensator(s) dropped: a PowerWorld .aux file written here has no block for them");
  counted(out, EmitSlot::record_dropped, net.switches.get().size(),
          " switch(es) dropped: a PowerWorld .aux file written here has no block for them");
  counted(out, EmitSlot::field_dropped,
          std::count_if(net.loads.get().begin(), net.loads.get().end(), aux_voltage_dependent),
          " voltage dependent load model(s) dropped: a PowerWorld .aux Load row states constant MW/MVR, constant "
          "current, and constant impedance components and no exponential model or model nominal voltage");
  const std::vector<Branch>& branches = net.branches.get();
  // The shunt list in `ends` starts as a copy of the network's and is only appended to, so the
  // difference in size is the number of shunts added for branch ends.
  counted(out, EmitSlot::value_substituted, ends.branches,
          core::str_cat(" branch(es) with terminal conductance or uneven terminal charging written with the "
                        "susceptance their ends share as LineC and the rest as ",
                        ends.shunts.size() - net.shunts.get().size(),
                        " fixed shunt(s) at their end buses: a PowerWorld .aux Branch row states one LineC, split "
                        "evenly, and no terminal conductance (admittance matrix kept)"));
  std::uint64_t collapsed = 0;
  for (std::size_t i = 0; i < branches.size(); ++i) {
    if (!ends.line_c[i] && has_uneven_charging(branches[i])) ++collapsed;
  }
  // Out of service, at a bus the network lacks, or not finite: the admittances of a branch that
  // carries none.
  counted(out, EmitSlot::value_collapsed, collapsed,
          " branch terminal admittance record(s) collapsed to total susceptance: a PowerWorld .aux Branch row states "
          "one LineC and no terminal conductance");
  counted(out, EmitSlot::field_dropped,
          std::count_if(branches.begin(), branches.end(),
                        [](const Branch& branch) { return branch.current_ratings.has_value(); }),
          " branch current rating record(s) dropped: a PowerWorld .aux Branch row states its ratings in MVA through "
          "LineAMVA, LineBMVA, and LineCMVA");
  warn_dropped_rating_sets(emit_vocabulary(EmitFamily::powerworld), k_powerworld_emit_label, branches, out.findings);

  DroppedExtras dropped;
  dropped.scan_all(net.buses.get());
  dropped.scan_all(net.loads.get());
  dropped.scan_all(net.shunts.get());
  dropped.scan_all(branches);
  dropped.scan_all(net.switches.get());
  dropped.scan_all(net.storage.get());
  dropped.scan_all(net.hvdc.get());
  dropped.scan_all(net.transformers_3w.get());
  if (dropped.elements > 0) {
    std::string keys;
    std::size_t listed = 0;
    for (const std::string& key : dropped.keys) {
      // Stops at the seventh key. With eight distinct keys, six are named and the message goes on
      // with "and 2 more". The separator carries the inner backticks, and the message adds the
      // outer pair.
      if (listed++ == k_listed_extras) break;
      if (!keys.empty()) keys += "`, `";
      keys += key;
    }
    const std::string more = dropped.keys.size() > k_listed_extras
                                 ? core::str_cat(" and ", dropped.keys.size() - k_listed_extras, " more")
                                 : std::string{};
    note_aux(out, EmitSlot::extras_dropped,
         core::str_cat(dropped.elements, " element(s) state field(s) `", keys, "`", more, " that no ",
                       k_powerworld_emit_label, " record holds; dropped"));
  }
  warn_dropped_area_fields(emit_vocabulary(EmitFamily::powerworld), k_powerworld_emit_label, true, network,
                           out.findings);
  counted(out, EmitSlot::field_dropped,
          std::count_if(branches.begin(), branches.end(),
                        [](const Branch& branch) { return branch.solution.has_value(); }),
          " branch solution value set(s) dropped: a PowerWorld .aux flow field is a case result, and no vendored .aux "
          "export states its field names, so writing one would invent a vocabulary");
  if (std::any_of(branches.begin(), branches.end(),
                  [](const Branch& branch) { return branch.angmin > -360.0 || branch.angmax < 360.0; })) {
    note_aux(out, EmitSlot::field_dropped,
         "branch angle limits (angmin/angmax) dropped: a PowerWorld .aux Branch row states no angle difference limit");
  }
  if (caps) {
    note_aux(out, EmitSlot::field_dropped,
         "generator ramp/capability columns dropped: a PowerWorld .aux Gen row states no reactive capability curve "
         "point, and its ramp rate fields are named by no vendored export");
  }
  // This flag and the three counters below are filled while the blocks are written, so calling
  // write_findings before the last block would miss substitutions.
  if (out.non_finite) note_aux(out, EmitSlot::not_a_number, "non-finite values written as ±1e10 sentinels");
  counted(out, EmitSlot::value_substituted, out.renamed_buses,
          " bus name(s) contained a double quote that would corrupt a PowerWorld value; replaced with spaces");
  counted(out, EmitSlot::value_substituted, out.rewritten_texts,
          " identifier, circuit or device type text(s) from extras contained a double quote or line break that "
          "would corrupt a PowerWorld value; replaced with spaces");
  counted(out, EmitSlot::value_substituted, out.reclaimed_keys,
          " identifier or circuit text(s) from extras were already taken at their bus or bus pair, where the "
          "PowerWorld .aux reader would merge the two records; written as the first free number");
}

}  // namespace

CaseText write_powerworld_aux(const BalancedNetwork& network) {
  const BalancedNetworkTables& net = network.tables();
  AuxOutput out;
  // The name goes into a one-line comment at the top of the text. A line break left in it would
  // end that comment and put the rest of the name where data is expected.
  const std::string name = sanitize_text_field(net.name, "\"", ' ').value_or(net.name);
  out.text += core::str_cat("// PowerWorld auxiliary file \xE2\x80\x94 kelvane export: ", name, "\n// baseMVA ");
  append_message_float(out.text, net.base_mva);
  out.text += "\n\n";
  write_powerworld_buses(net, out);
  write_one_bus_block(net.loads.get(), "Load", k_load_fields, "LoadID", out,
                      [](const Load& load) { return std::pair{load.p, load.q}; });
  // Computed once, before the Shunt block, and handed to the Branch block and the findings as
  // well, so the susceptance taken out of LineC is the same that appears as shunts.
  const EndShuntRows ends = end_shunt_rows(net);
  write_one_bus_block(ends.shunts, "Shunt", k_shunt_fields, "ShuntID", out,
                      [](const Shunt& shunt) { return std::pair{shunt.g, shunt.b}; });
  write_powerworld_generators(net, out);
  write_powerworld_branches(net.branches.get(), ends, out);
  write_findings(network, ends, out);
  return CaseText{std::move(out.text), std::move(out.findings.findings), true};
}

}  // namespace kelvane::tx
