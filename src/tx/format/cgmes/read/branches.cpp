// Line segments, series compensators and power transformers.
#include "tx/format/cgmes/read/branches.h"

#include <string>

#include "core/validation/text.h"
#include "tx/format/cgmes/read/limits.h"
#include "tx/format/cgmes/read/transformers.h"

namespace kelvane::tx {
namespace {

// The series (and, for line segments, shunt) properties of one line-like class.
struct LineClass {
  std::string_view name;
  // These are property names to look up, not values; an empty name makes number_or_zero return 0
  // without reading the store.
  std::string_view r;
  std::string_view x;
  std::string_view bch;  // empty: no shunt admittance
  std::string_view gch;
  // Joined straight after the object's name in the finding, so the text has to begin with its own
  // colon.
  std::string_view skip_note;
};

constexpr LineClass k_line_segment{"ACLineSegment", "ACLineSegment.r", "ACLineSegment.x", "ACLineSegment.bch",
                                   "ACLineSegment.gch",
                                   ": terminals do not land on two topological nodes (boundary line without its "
                                   "boundary set?); skipped"};
constexpr LineClass k_series_compensator{"SeriesCompensator", "SeriesCompensator.r", "SeriesCompensator.x", "", "",
                                         ": terminals do not land on two topological nodes; skipped"};
// An equivalent branch: the series impedance r, x from end 1 to end 2; `r21`, `x21` state the
// other way where the two differ, which a balanced branch cannot hold.
constexpr LineClass k_equivalent_branch{"EquivalentBranch", "EquivalentBranch.r", "EquivalentBranch.x", "", "",
                                        ": terminals do not land on two topological nodes; skipped"};
// The skip note of a line segment in a set that holds its boundary set: no hint that one is missing.
constexpr std::string_view k_unlanded_note = ": terminals do not land on two topological nodes; skipped";

// Whether the set holds boundary nodes (a ConnectivityNode or TopologicalNode that lies in a Line),
// as a set read with its boundary set does.
bool holds_boundary_nodes(const CgmesObjectStore& store) {
  // Both node classes are searched because either alone is enough to answer yes. A container
  // reference that does not resolve is passed over, since the class of its target cannot be looked
  // up, and a store with no such nodes gives false.
  for (const std::string_view node_class : {"ConnectivityNode", "TopologicalNode"}) {
    const std::string_view property = node_class == "ConnectivityNode" ? "ConnectivityNode.ConnectivityNodeContainer"
                                                                        : "TopologicalNode.ConnectivityNodeContainer";
    for (const std::size_t position : objects_of_class(store, node_class)) {
      const std::optional<CgmesReferenceHit> container = read_reference_at(store, position, property);
      if (container && container->resolved() && class_at(store, container->target) == "Line") return true;
    }
  }
  return false;
}

// An absent property counts as 0, so a line without a stated bch simply has no charging, while a
// failed read is returned as an error and is not turned into 0.
CaseResult<double> number_or_zero(const CgmesObjectStore& store, std::string_view identity, std::string_view property) {
  if (property.empty()) return 0.0;
  KEL_ASSIGN_OR_RETURN(const std::optional<double> value, read_number(store, identity, property));
  return value.value_or(0.0);
}

// A line whose ends sit at buses of different base voltages: the series impedance on the base
// kV_from x kV_to / 100, and the difference that base leaves in each end's self admittance carried
// by that end's charging, so the physical admittances of both ends and between them are kept.
void set_line_between_levels(Branch& branch, double r, double x, double gch, double bch, double kv_from,
                             double kv_to) {
  // With r and x in ohm and gch and bch in siemens, everything here is per unit on 100 MVA. For
  // 110 kV to 100 kV and x = 11 ohm the scale is 100 / 11000, giving branch.x = 0.1.
  const double scale = 100.0 / (kv_from * kv_to);
  branch.r = r * scale;
  branch.x = x * scale;
  const double magnitude = r * r + x * x;
  // A zero impedance has no finite admittance. Taking 0 here keeps the division out, and the
  // charging then holds just the halves of gch and bch.
  const double gs = magnitude == 0.0 ? 0.0 : r / magnitude;
  const double bs = magnitude == 0.0 ? 0.0 : -x / magnitude;
  BranchCharging charging;
  // End 1 needs kv_from² · gs / 100 in its self admittance, but the series element supplies only
  // kv_from · kv_to · gs / 100; the first term is that difference. With 110 kV, 100 kV and x = 11
  // ohm, b_fr = -1 and b_to = 0.909. Added to the series -10 they give -11 and -9.091, which are
  // -1/11 S on each end's own base.
  charging.g_fr = ((kv_from - kv_to) * kv_from * gs + gch / 2.0 * kv_from * kv_from) / 100.0;
  charging.b_fr = ((kv_from - kv_to) * kv_from * bs + bch / 2.0 * kv_from * kv_from) / 100.0;
  charging.g_to = ((kv_to - kv_from) * kv_to * gs + gch / 2.0 * kv_to * kv_to) / 100.0;
  charging.b_to = ((kv_to - kv_from) * kv_to * bs + bch / 2.0 * kv_to * kv_to) / 100.0;
  // The total has to stay the sum of the two ends, which are unequal here, unlike the even split
  // used for ends at one voltage.
  branch.b = charging.b_fr + charging.b_to;
  branch.charging = charging;
}

// Appends one branch per object of the class whose two terminals both reach a bus. Others are
// noted and skipped, whereas a value that fails to read ends the whole mapping with that error.
CaseResult<void> map_line_class(const CgmesReaderContext& context, const LineClass& line_class,
                                CgmesRelease release, std::vector<Branch>& branches,
                                std::vector<OpenBranchEnd>& open_ends) {
  const CgmesObjectStore& store = context.store;
  // Filled at the first skipped object and reused for the later ones, so the node scan runs at
  // most once per call and not at all when every object lands.
  std::optional<bool> boundary_held;
  std::size_t asymmetric = 0;
  std::string first_asymmetric;
  for (const std::size_t position : objects_of_class(store, line_class.name)) {
    const std::string_view identity = store.objects()[position].identity;
    const std::optional<std::uint64_t> from = terminal_bus(context, identity, 0);
    const std::optional<std::uint64_t> to = terminal_bus(context, identity, 1);
    if (!from || !to) {
      if (!boundary_held) boundary_held = holds_boundary_nodes(store);
      context.findings.add(*context.findings.record_unmapped_code,
                           core::str_cat(line_class.name, " ", object_name(store, identity),
                                         *boundary_held ? k_unlanded_note : line_class.skip_note));
      continue;
    }
    const double kv = bus_base_kv(context, *from);
    const double kv_to = bus_base_kv(context, *to);
    KEL_ASSIGN_OR_RETURN(const double r, number_or_zero(store, identity, line_class.r));
    KEL_ASSIGN_OR_RETURN(const double x, number_or_zero(store, identity, line_class.x));
    KEL_ASSIGN_OR_RETURN(const double bch, number_or_zero(store, identity, line_class.bch));
    KEL_ASSIGN_OR_RETURN(const double gch, number_or_zero(store, identity, line_class.gch));
    // Compares addresses, not names, so the caller must pass k_equivalent_branch itself; a copy
    // would miss this check.
    if (&line_class == &k_equivalent_branch) {
      KEL_ASSIGN_OR_RETURN(const std::optional<double> r21, read_number(store, identity, "EquivalentBranch.r21"));
      KEL_ASSIGN_OR_RETURN(const std::optional<double> x21, read_number(store, identity, "EquivalentBranch.x21"));
      // A missing r21 or x21 takes the forward value and so counts as symmetric. The comparison is
      // exact, without a tolerance.
      if (r21.value_or(r) != r || x21.value_or(x) != x) {
        // Only the first case is spelled out; the rest are counted, and one finding after the loop
        // covers them all.
        if (asymmetric++ == 0) {
          first_asymmetric = core::str_cat("`", object_name(store, identity), "`: r ", cgmes_number_text(r), ", x ",
                                           cgmes_number_text(x), "; r21 ", cgmes_number_text(r21.value_or(r)),
                                           ", x21 ", cgmes_number_text(x21.value_or(x)), " ohm");
        }
      }
    }
    Branch branch;
    branch.from = *from;
    branch.to = *to;
    // A second base voltage that is not positive is unusable for scaling, so such a line is put on
    // the base of its first end like one with equal levels.
    if (kv_to > 0.0 && kv_to != kv) {
      set_line_between_levels(branch, r, x, gch, bch, kv, kv_to);
    } else {
      // At 110 kV the impedance base is 121 ohm, so x = 12.1 ohm becomes 0.1 and bch = 0.0001 S
      // becomes 0.0121.
      const double impedance_base = kv * kv / 100.0;
      const double admittance_base = 100.0 / (kv * kv);
      branch.r = r / impedance_base;
      branch.x = x / impedance_base;
      branch.b = bch / admittance_base;
      const double g = gch / admittance_base;
      // Without conductance, branch.b alone describes the charging. With it, the per-end record is
      // needed, and its two halves of b still add up to branch.b.
      if (g != 0.0) branch.charging = BranchCharging{g / 2.0, branch.b / 2.0, g / 2.0, branch.b / 2.0};
    }
    const std::vector<std::string_view> terminals = terminals_of(context, identity);
    // branches.size() is the index this branch takes when pushed below. Nothing may be appended in
    // between, or a recorded open end would point to another branch.
    KEL_ASSIGN_OR_RETURN(branch.in_service,
                         branch_in_service(context, identity, {terminals[0], terminals[1]}, branches.size(), open_ends));
    branch.uid = std::string(identity);
    BranchRatings ratings;
    if (auto applied = equipment_branch_ratings(context, identity, kv, release, ratings); !applied.ok()) {
      return std::move(applied).error();
    }
    branch.rate_a = ratings.rate_a;
    branch.rate_b = ratings.rate_b;
    branch.rate_c = ratings.rate_c;
    branches.push_back(std::move(branch));
  }
  if (asymmetric > 0) {
    context.findings.add(k_read_cgmes_value_approximated,
                         core::str_cat(asymmetric, " ", line_class.name,
                                       "(s) state an impedance from end 2 to end 1 (r21, x21) other than from end 1 to "
                                       "end 2 (first ", first_asymmetric,
                                       "); a balanced branch is symmetric and holds r, x"));
  }
  return {};
}

}  // namespace

// Each open end moves to a new bus, so a branch with both ends open gets two. The indices in
// open_ends must still match the branches, so no branch may be removed or reordered before this
// call.
void open_branch_ends(std::span<const OpenBranchEnd> open_ends, std::vector<Bus>& buses, std::vector<Branch>& branches,
                      CgmesFindings& findings) {
  if (open_ends.empty()) return;
  for (const OpenBranchEnd& end : open_ends) {
    Branch& branch = branches[end.branch];
    std::uint64_t& at = end.to_end ? branch.to : branch.from;
    Bus bus;
    // Bus ids are positions counted from 1, hence the at - 1. An id outside that range has no bus
    // to copy from, and the new bus keeps its default values.
    if (at >= 1 && at <= buses.size()) {
      const Bus& like = buses[at - 1];
      bus.base_kv = like.base_kv;
      bus.vm = like.vm;
      bus.va = like.va;
      bus.vmax = like.vmax;
      bus.vmin = like.vmin;
      bus.area = like.area;
      bus.zone = like.zone;
    }
    // Continues the numbering: with 5 buses the first open end gets id 6 and the next 7. The id
    // must be taken before the push.
    bus.id = buses.size() + 1;
    bus.uid = std::string(end.terminal);
    at = bus.id;
    buses.push_back(std::move(bus));
  }
  const OpenBranchEnd& first = open_ends.front();
  findings.add(k_read_cgmes_value_approximated,
               core::str_cat(open_ends.size(), " branch end(s) in service with a disconnected terminal read open, each on "
                             "a bus of its own that the branch alone reaches (first `",
                             branches[first.branch].uid.value_or(""), "`, terminal `", first.terminal,
                             "`), so that the branch's other end carries what the branch puts there (a line's charging); "
                             "the balanced branch holds no status per end"));
}

// Collects the branches and only records their open ends; open_branch_ends later gives those ends
// buses. The first error is returned in place of the mapping.
CaseResult<BranchMapping> map_line_segments(const CgmesReaderContext& context, CgmesRelease release) {
  BranchMapping mapping;
  // Room for a branch per line, series compensator and transformer: records are large to move.
  mapping.branches.reserve(objects_of_class(context.store, "ACLineSegment").size() +
                           objects_of_class(context.store, "SeriesCompensator").size() +
                           objects_of_class(context.store, "EquivalentBranch").size() +
                           objects_of_class(context.store, "PowerTransformer").size());
  // This order fixes the branch positions: line segments, series compensators, then equivalent
  // branches. All share one branch list and one list of open ends, so recorded indices hold across
  // the classes.
  for (const LineClass* line_class : {&k_line_segment, &k_series_compensator, &k_equivalent_branch}) {
    if (auto mapped = map_line_class(context, *line_class, release, mapping.branches, mapping.open_ends);
        !mapped.ok()) {
      return std::move(mapped).error();
    }
  }
  // Transformers receive the same two lists, already holding the line-like branches, so their
  // indices must count from the current size and not from 0.
  KEL_ASSIGN_OR_RETURN(mapping.transformers_3w,
                       map_power_transformers(context, mapping.branches, mapping.open_ends, release));
  return mapping;
}

}  // namespace kelvane::tx
