// Neutral Kron reduction of distribution networks.
#include "dist/kron/neutral_kron.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/json/writer.h"
#include "core/validation/text.h"
#include "dist/convert/shared_routines.h"
#include "dist/kron/complex_matrix.h"
#include "dist/model/terminal_roles.h"

namespace kelvane::dist {
namespace {

using core::str_cat;

// Removes the neutral conductor from a network in one pass: it picks the neutral of each bus,
// checks how lines carry it, folds its impedance into the line codes, then drops it from terminal
// maps, limits and buses. The steps run in a fixed order and share the list of eliminations,
// looked up by folded bus id. A step reports failure as a message, which ends the pass and becomes
// the error result. Choosing neutrals and classifying lines only read; the later steps edit the
// tables. A single line code can be reduced alone through the same arithmetic.
constexpr std::array<const core::DiagnosticInfo*, 3> k_entries{&k_transform_dist_neutral_kron_reduced,
                                                               &k_transform_dist_neutral_kron_forced_ground,
                                                               &k_transform_dist_kron_untyped_retained};

// Extras member consulted when telling phases from neutrals and, near the end of the pass,
// stripped of the eliminated names.
constexpr std::string_view k_terminal_conventions_key = "bmopf_terminal_conventions";

// A failure message of the pass; empty optional on success.
using Failure = std::optional<std::string>;

// Positions where the map holds exactly `name`: none, one, or a failure for more than one.
Failure find_neutral_position(const StringList& map, std::string_view name, std::string_view label,
                              std::optional<std::size_t>& position) {
  // Clearing first means an absent name leaves the position empty instead of holding a caller's
  // earlier value. Absence is not a failure, so callers must look at the optional as well as at
  // the returned message.
  position.reset();
  for (std::size_t i = 0; i < map.size(); ++i) {
    if (map[i] != name) continue;
    // The scan goes on after a hit because a second one has to be reported: {"a", "n", "n"} fails
    // rather than losing index 1 and keeping index 2.
    if (position) return str_cat(label, " repeats neutral terminal `", name, "`");
    position = i;
  }
  return std::nullopt;
}

// Removes the neutral from a map that must keep at least one other terminal. A map without the
// name succeeds with `removed` false, and a repeated name fails before `removed` is written, so
// the flag counts only after success. The position is not handed back, so callers that also cut
// per-terminal lists search for it themselves.
Failure drop_neutral_terminal(TerminalList& map, std::string_view name, std::string_view label, bool& removed) {
  std::optional<std::size_t> position;
  if (Failure failure = find_neutral_position(map, name, label, position)) return failure;
  removed = position.has_value();
  if (!removed) return std::nullopt;
  // Tested before the erase, so a map holding just the neutral is still intact when the failure is
  // returned.
  if (map.size() == 1) return str_cat(label, " has no retained terminal after neutral elimination");
  map.erase_at(*position);
  return std::nullopt;
}

// A per-conductor limit list of exactly `count` entries loses the entry at `position`, which must
// be +infinity; a list of any other length stays.
template <class OptionalList>
Failure drop_neutral_current_limit(OptionalList& limits, std::size_t count, std::size_t position,
                                   std::string_view label) {
  // With count 4 and position 3, a four-entry list goes on to the check below, while a three-entry
  // list is taken as already free of the neutral and left alone.
  if (!limits || limits->size() != count || position >= count) return std::nullopt;
  const double value = (*limits)[position];
  // The negated form also refuses NaN, and the sign test refuses minus infinity. A finite neutral
  // limit would vanish without trace if it were dropped, so it stops the pass instead.
  if (!(std::isinf(value) && value > 0)) {
    return str_cat(label, " has a neutral current limit that the reduced network cannot represent");
  }
  limits->erase(limits->begin() + static_cast<std::ptrdiff_t>(position));
  return std::nullopt;
}

// For lists that may be absent. The constraint leaves a plain FloatList to the overload below,
// because this body needs something it can test and dereference. Unlike the current limit, the
// dropped value is not looked at.
template <class OptionalList>
  requires(!std::is_same_v<OptionalList, FloatList>)
void drop_entry_if_sized(OptionalList& values, std::size_t count, std::size_t position) {
  if (values && values->size() == count && position < count) {
    values->erase(values->begin() + static_cast<std::ptrdiff_t>(position));
  }
}

// With no optional to test, the length alone decides here, so an empty list stays empty.
void drop_entry_if_sized(FloatList& values, std::size_t count, std::size_t position) {
  if (values.size() == count && position < count) values.erase(values.begin() + static_cast<std::ptrdiff_t>(position));
}

// Indices 0 to n-1 in rising order without the eliminated one: n = 4 with 1 eliminated gives {0,
// 2, 3}. Rising order keeps reduced matrices aligned with terminal maps, where erasing the neutral
// shifts the later entries down in the same way.
std::vector<std::size_t> retained_indices(std::size_t n, std::size_t eliminated) {
  std::vector<std::size_t> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (i != eliminated) out.push_back(i);
  }
  return out;
}

// The square matrix of entries (positions[a], positions[b]); the caller has checked the matrix
// covers every position.
FloatMatrix select_submatrix(const FloatMatrix& matrix, const std::vector<std::size_t>& positions) {
  // Rows and columns are picked by the same list: positions {0, 2} of a 3 by 3 matrix keep its
  // four corner entries.
  FloatMatrix out(positions.size(), FloatList(positions.size(), 0.0));
  for (std::size_t a = 0; a < positions.size(); ++a) {
    const FloatList& row = matrix[positions[a]];
    for (std::size_t b = 0; b < positions.size(); ++b) out[a][b] = row[positions[b]];
  }
  return out;
}

// n rows of n entries, every entry finite.
Failure check_kron_conductor_matrix(const FloatMatrix& matrix, std::size_t n, std::string_view label) {
  // The shape is settled before any value is read, and the row loop stops at the first row of the
  // wrong length. Callers rely on both results, since the code after this check indexes up to n-1
  // without testing again.
  bool square = matrix.size() == n;
  for (std::size_t i = 0; square && i < matrix.size(); ++i) square = matrix[i].size() == n;
  if (!square) return str_cat(label, " is not a ", n, " by ", n, " conductor matrix");
  for (const FloatList& row : matrix) {
    for (double value : row) {
      if (!std::isfinite(value)) return str_cat(label, " contains a non-finite value");
    }
  }
  return std::nullopt;
}

// (a + jb) / (c + jd) by the conjugate: both parts divided by c² + d².
std::pair<double, double> complex_divide(double a, double b, double c, double d) {
  // The divisor must not be zero; reduce_line_code ensures that with its near-singular test. For
  // (1 + 2j) / (0 + 2j) the denominator is 4, giving (1·0 + 2·2) / 4 = 1 and (2·0 - 1·2) / 4 =
  // -0.5.
  const double denominator = c * c + d * d;
  return {(a * c + b * d) / denominator, (b * c - a * d) / denominator};
}

// The names as a bracketed list of quoted, escaped names: ["n", "g"].
std::string quoted_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    core::json::append_json_string(out, names[i]);
  }
  out += "]";
  return out;
}

// How one line uses its line code: the index of that code and the conductor position of the
// neutral, empty when neither end carries one.
struct LineNeutral {
  std::size_t linecode = 0;
  std::optional<std::size_t> position;
};

// State of a single pass. The options are held by reference and must outlive the object, and run()
// moves the network and the report out, so an instance serves one run. `eliminations_` and
// `eliminated_bus_indices_` are parallel and must grow together.
class Reduction {
 public:
  Reduction(MulticonductorNetwork network, const NeutralKronOptions& options, bool record)
      : network_(std::move(network)), options_(options), record_(record) {}

  // Runs the steps in the order their data needs: neutrals first, then the findings and the line
  // positions while the network still has its original terminals, and only then the changes. Any
  // failure message becomes a reduction error and no network is returned.
  std::variant<KronReductionOutcome, DistError> run() {
    if (Failure failure = identify_neutrals()) return DistError::kron_reduction(std::move(*failure));
    // When no bus has a neutral, the network goes back with an empty report and no findings, and
    // nothing is added to its extras even if recording is on.
    if (eliminations_.empty()) return KronReductionOutcome{{}, {}, std::move(network_)};
    std::vector<core::Diagnostic> findings = make_findings();
    if (Failure failure = classify_lines()) return DistError::kron_reduction(std::move(*failure));
    // The later steps all write through this pointer, so it has to be set before the first of
    // them. Taking it only here keeps the read-only checks ahead of any change.
    tables_ = &network_make_mut(network_);
    // Bus terminals go last because the connection steps append their actions before the bus
    // actions, which is the order the report promises. The first failing step ends the loop.
    for (auto step : {&Reduction::reduce_line_codes, &Reduction::eliminate_neutral_connections,
                      &Reduction::remove_neutral_bus_terminals}) {
      if (Failure failure = (this->*step)()) return DistError::kron_reduction(std::move(*failure));
    }
    prune_terminal_conventions();
    // Moved only now, because pruning the conventions and each lookup by bus read this list.
    report_.buses = std::move(eliminations_);
    // The stored report is built once buses, recoveries and actions are all in place, and before
    // the report is moved into the outcome.
    if (record_) {
      tables_->extras = extras_with_member(tables_->extras, k_neutral_kron_key, kron_report_value(report_).root());
    }
    return KronReductionOutcome{std::move(report_), std::move(findings), std::move(network_)};
  }

  // The line code with the conductor at `position` eliminated, as `reduce_line_code` does it.
  static Failure reduce_one_line_code(const DistLineCode& source, std::size_t position, DistLineCode& reduced) {
    // The recovery factors come out of the same computation and are discarded here; the reduced
    // code keeps the source's name.
    NeutralCurrentRecovery recovery;
    return reduce_line_code(source, position, source.name, reduced, recovery);
  }

 private:
  // The elimination a bus reference names (ignoring ASCII case), if any.
  const NeutralElimination* eliminated(std::string_view bus) const {
    // A null result means the bus has no elimination. The pointer refers into `eliminations_`, so
    // it holds only while that list is unchanged, which is the case from the end of
    // identify_neutrals until run() moves the list away.
    auto found = eliminated_by_bus_.find(core::ascii_lower(bus));
    return found == eliminated_by_bus_.end() ? nullptr : &eliminations_[found->second];
  }

  // Settles one neutral per bus, from an override or as the single terminal that is not a phase,
  // and records its index and grounding. A bus that cannot be settled ends the step, so later
  // steps can count on each recorded name matching exactly one terminal of its bus.
  Failure identify_neutrals() {
    const MulticonductorNetworkTables& tables = *network_;
    // The first override (in key order) of each folded key.
    std::map<std::string, const std::pair<const std::string, std::string>*, std::less<>> overrides;
    // Binding by reference matters: the map keeps pointers to the caller's entries. When two keys
    // differ only in case, such as "B1" and "b1", emplace ignores the later one.
    for (const auto& entry : options_.neutral_overrides) overrides.emplace(core::ascii_lower(entry.first), &entry);
    std::set<std::string, std::less<>> matched;
    const std::optional<core::json::Value> conventions = tables.extras.find(k_terminal_conventions_key);
    for (std::size_t b = 0; b < tables.buses.size(); ++b) {
      const DistBus& bus = tables.buses[b];
      std::string name;
      bool overridden = false;
      if (!overrides.empty()) {
        std::string folded = core::ascii_lower(bus.id);
        auto found = overrides.find(folded);
        if (found != overrides.end()) {
          name = found->second->second;
          overridden = true;
          // Remembered so that overrides matching no bus can be reported after the loop.
          matched.insert(std::move(folded));
        }
      }
      if (!overridden) {
        const std::vector<std::size_t> phases = phase_terminal_positions(bus.terminals, conventions);
        std::vector<std::string> candidates;
        // Walks the terminals and the phase positions side by side, which relies on the positions
        // being in rising order. For terminals {a, b, c, n} and phases {0, 1, 2}, index 3 is the
        // only candidate.
        std::size_t next_phase = 0;
        for (std::size_t i = 0; i < bus.terminals.size(); ++i) {
          if (next_phase < phases.size() && phases[next_phase] == i) {
            ++next_phase;
            continue;
          }
          candidates.push_back(bus.terminals[i]);
        }
        // A bus made up of phases alone has nothing to eliminate and keeps its terminals.
        if (candidates.empty()) continue;
        // Two non-phase terminals, such as n and g, are not chosen between; an override for the
        // bus skips this search and settles it.
        if (candidates.size() > 1) {
          return str_cat("bus `", bus.id, "` has multiple candidate neutral terminals ", quoted_list(candidates));
        }
        name = std::move(candidates.front());
      }
      std::optional<std::size_t> position;
      // Names found by the search go through the same count as overrides. The comparison respects
      // case, unlike the one for bus ids: an override of "N" does not match a terminal "n".
      std::size_t count = 0;
      for (std::size_t i = 0; i < bus.terminals.size(); ++i) {
        if (bus.terminals[i] != name) continue;
        ++count;
        position = i;
      }
      if (count != 1) {
        return str_cat("bus `", bus.id, "` neutral override `", name, "` does not name exactly one declared terminal");
      }
      NeutralGrounding grounding = NeutralGrounding::perfect;
      // The elimination takes the neutral's voltage as zero. That holds when the bus grounds this
      // terminal; otherwise it is an idealization the caller has to permit, and the elimination is
      // marked as forced.
      if (std::find(bus.grounded.begin(), bus.grounded.end(), name) == bus.grounded.end()) {
        if (!options_.allow_forced_ideal_ground) {
          return str_cat("bus `", bus.id, "` neutral terminal `", name,
                         "` is not perfectly grounded; set allow_forced_ideal_ground only when idealizing it is "
                         "intended");
        }
        grounding = NeutralGrounding::forced_ideal;
      }
      // The stored value is the index the push_back below is about to fill, so this line must come
      // before it. If two bus ids differ only in case, both buses get an elimination but lookups
      // by name find the first.
      eliminated_by_bus_.emplace(core::ascii_lower(bus.id), eliminations_.size());
      eliminated_bus_indices_.push_back(b);
      eliminations_.push_back(NeutralElimination{bus.id, std::move(name), *position, grounding});
    }
    // Runs once all buses have been seen. Keys are folded again here, so an override shadowed by
    // another spelling of the same bus is not reported as unknown.
    for (const auto& [key, terminal] : options_.neutral_overrides) {
      if (!matched.contains(core::ascii_lower(key))) return str_cat("neutral override names unknown bus `", key, "`");
    }
    return std::nullopt;
  }

  // Gives one finding per eliminated bus, in bus order, and at most one more for untyped objects,
  // hence the extra slot reserved. A forced ideal ground has its own diagnostic, so it can be told
  // apart from a grounded neutral.
  std::vector<core::Diagnostic> make_findings() const {
    std::vector<core::Diagnostic> findings;
    findings.reserve(eliminations_.size() + 1);
    for (const NeutralElimination& elimination : eliminations_) {
      const core::DiagnosticInfo& entry = elimination.grounding == NeutralGrounding::perfect
                                              ? k_transform_dist_neutral_kron_reduced
                                              : k_transform_dist_neutral_kron_forced_ground;
      core::Diagnostic finding = core::new_diagnostic(
          entry, str_cat("bus `", elimination.bus, "` neutral terminal `", elimination.neutral_terminal,
                         "` was eliminated"));
      bound_diagnostic_target(finding, str_cat("/buses/", elimination.bus, "/terminals"));
      auto detailed = core::insert_diagnostic_detail(finding, "neutral_terminal",
                                                     core::DetailValue::string(elimination.neutral_terminal));
      (void)detailed;  // one fixed key beside at most "dropped_target_bytes"
      findings.push_back(std::move(finding));
    }
    // The pass does not search untyped objects for the neutral, so a single finding tells the
    // caller how many were left as they are.
    if (const std::size_t untyped = network_->untyped.size(); untyped > 0) {
      findings.push_back(core::new_diagnostic(
          k_transform_dist_kron_untyped_retained,
          str_cat(untyped, " untyped source object(s) were retained unchanged")));
    }
    return findings;
  }

  // Resolves the line code of each line and finds the conductor its neutral sits on, changing
  // nothing in the network. Only ends whose bus has an elimination are searched; the result
  // decides how the line codes are grouped later.
  Failure classify_lines() {
    const MulticonductorNetworkTables& tables = *network_;
    for (std::size_t c = 0; c < tables.linecodes.size(); ++c) {
      // Names are compared without regard to ASCII case, and when two codes share a folded name
      // emplace keeps the first, so lines resolve to that one.
      linecode_by_name_.emplace(core::ascii_lower(tables.linecodes[c].name), c);
    }
    line_neutrals_.reserve(tables.lines.size());
    for (const DistLine& line : tables.lines) {
      auto code = linecode_by_name_.find(core::ascii_lower(line.linecode));
      if (code == linecode_by_name_.end()) {
        return str_cat("line `", line.name, "` references unknown linecode `", line.linecode, "`");
      }
      std::optional<std::size_t> from;
      std::optional<std::size_t> to;
      if (const NeutralElimination* at = eliminated(line.bus_from)) {
        if (Failure failure = find_neutral_position(line.terminal_map_from, at->neutral_terminal,
                                                    str_cat("line `", line.name, "` from map"), from)) {
          return failure;
        }
      }
      if (const NeutralElimination* at = eliminated(line.bus_to)) {
        if (Failure failure = find_neutral_position(line.terminal_map_to, at->neutral_terminal,
                                                    str_cat("line `", line.name, "` to map"), to)) {
          return failure;
        }
      }
      // One index in a line code stands for the same conductor at both ends, so the neutral must
      // sit at the same index in both maps. From {"a", "n"} to {"n", "a"} gives 1 and 0 and fails.
      if (from && to && *from != *to) {
        return str_cat("line `", line.name, "` maps its neutral at different conductor positions ", *from, " and ", *to);
      }
      // This also catches a line whose other end is on a bus without an elimination. Dropping the
      // neutral at one end would shorten only one of the two maps.
      if (from.has_value() != to.has_value()) return str_cat("line `", line.name, "` carries a neutral at only one endpoint");
      // After the two checks both ends agree, so the from position speaks for both. One entry is
      // pushed per line, which makes the index in this list the line's own index.
      line_neutrals_.push_back(LineNeutral{code->second, from});
    }
    return std::nullopt;
  }

  // Gives each line with a neutral a line code without that conductor. If all users of a code have
  // the neutral at one position, the code is overwritten and its name kept. Otherwise each
  // position gets an appended code and its lines are pointed to it, while the original stays in
  // the list for lines without a neutral.
  Failure reduce_line_codes() {
    struct Groups {
      // Set when some line uses the code with all its conductors, in which case the full code must
      // survive.
      bool without_neutral = false;
      std::map<std::size_t, std::vector<std::size_t>> by_position;  // neutral position to lines
    };
    std::map<std::size_t, Groups> groups;  // by linecode index
    for (std::size_t l = 0; l < line_neutrals_.size(); ++l) {
      Groups& group = groups[line_neutrals_[l].linecode];
      if (line_neutrals_[l].position) {
        group.by_position[*line_neutrals_[l].position].push_back(l);
      } else {
        group.without_neutral = true;
      }
    }
    std::set<std::string, std::less<>> taken;  // folded names of every linecode, new ones included
    for (const DistLineCode& code : tables_->linecodes) taken.insert(core::ascii_lower(code.name));
    for (const auto& [index, group] : groups) {
      // Codes used only by lines without a neutral are left as they are. A code that no line uses
      // has no group at all and stays unreduced too.
      if (group.by_position.empty()) continue;
      const bool in_place = group.by_position.size() == 1 && !group.without_neutral;
      for (const auto& [position, lines] : group.by_position) {
        // Looked up afresh for each position, because the push_back below can move the vector's
        // storage and leave a reference taken outside this loop dangling.
        const DistLineCode& source = tables_->linecodes[index];
        std::string name = source.name;
        if (!in_place) {
          // Positions are counted from one in names: code "lc" with its neutral at index 3 becomes
          // "lc__kron_4". If that name is taken in any case, the next tries are "lc__kron_4_2" and
          // "lc__kron_4_3".
          const std::string first = str_cat(source.name, "__kron_", position + 1);
          name = first;
          for (std::uint64_t k = 2; taken.contains(core::ascii_lower(name)); ++k) name = str_cat(first, "_", k);
          taken.insert(core::ascii_lower(name));
        }
        DistLineCode reduced;
        NeutralCurrentRecovery recovery;
        if (Failure failure = reduce_line_code(source, position, std::move(name), reduced, recovery)) return failure;
        if (in_place) {
          tables_->linecodes[index] = std::move(reduced);
        } else {
          // The lines must copy the new name before the next statement moves the reduced code
          // away.
          for (std::size_t l : lines) tables_->lines[l].linecode = reduced.name;
          tables_->linecodes.push_back(std::move(reduced));
        }
        report_.recoveries.push_back(std::move(recovery));
      }
    }
    return std::nullopt;
  }

  // Eliminates conductor p from one line code: validates the series matrices, derives the recovery
  // factors, computes the reduced impedance, then cuts the shunt matrices and limits. Both outputs
  // are filled along the way, so after a failure they may be half written and must not be used.
  static Failure reduce_line_code(const DistLineCode& source, std::size_t p, std::string name, DistLineCode& reduced,
                                  NeutralCurrentRecovery& recovery) {
    const std::size_t n = source.n_conductors;
    // Comes first because p indexes the matrices below. The position was taken from a line's
    // terminal map, which may be longer than the code's conductor count.
    if (p >= n) {
      return str_cat("linecode `", source.name, "` has ", n, " conductors but a line maps its neutral at position ", p);
    }
    const std::string label = str_cat("linecode `", source.name, "`");
    const FloatMatrix& r = source.r_series;
    const FloatMatrix& x = source.x_series;
    // The series matrices are measured against the conductor count, so that every position below
    // indexes inside them and inside the shunt matrices alike.
    if (Failure failure = check_kron_conductor_matrix(r, n, str_cat(label, " resistance"))) return failure;
    if (Failure failure = check_kron_conductor_matrix(x, n, str_cat(label, " reactance"))) return failure;
    // The largest impedance magnitude, but at least 1, sets what counts as zero. With a largest
    // entry of 0.5 a neutral self impedance of 1e-12 or less is refused; with a largest entry of
    // 1000 the limit is 1e-9.
    double scale = 1.0;
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j < n; ++j) scale = std::max(scale, std::hypot(r[i][j], x[i][j]));
    }
    const double r_pp = r[p][p];
    const double x_pp = x[p][p];
    const double self = std::hypot(r_pp, x_pp);
    // Two finite parts can still overflow to infinity in hypot, hence the first test. The second
    // keeps the divisions below away from a zero or negligible divisor.
    if (!std::isfinite(self) || self <= 1e-12 * scale) {
      return str_cat(label, " neutral self impedance is singular or near-singular");
    }
    const std::vector<std::size_t> retained = retained_indices(n, p);
    // Reached when the neutral is the only conductor, that is n = 1.
    if (retained.empty()) return str_cat(label, " has no retained conductor after eliminating its neutral");
    for (std::size_t i : retained) {
      // With no voltage drop along the neutral, 0 = Z[p][p]·I[p] + the sum of Z[p][i]·I[i], so
      // conductor i contributes -Z[p][i] / Z[p][p]. For Z[p][i] = 0.1j and Z[p][p] = 0.4j the
      // factor is -0.25. Walking the retained indices in order keeps the factors parallel to the
      // retained positions.
      const auto [re, im] = complex_divide(-r[p][i], -x[p][i], r_pp, x_pp);
      recovery.k_re.push_back(re);
      recovery.k_im.push_back(im);
    }
    // The kept block minus the coupling through the neutral: Z[ra][rb] - Z[ra][p] · Z[p][rb] / Z[p][p].
    const std::size_t m = retained.size();
    ComplexMatrix kept(m, std::vector<std::complex<double>>(m));
    ComplexMatrix coupling(m, std::vector<std::complex<double>>(m));
    for (std::size_t a = 0; a < m; ++a) {
      const std::size_t ra = retained[a];
      for (std::size_t b = 0; b < m; ++b) {
        const std::size_t rb = retained[b];
        // Complex product of the two couplings, written out in parts. With resistances only,
        // Z[ra][rb] = 0.5, both couplings 0.2 and Z[p][p] = 0.4, the product is 0.04, the quotient
        // 0.1 and the reduced entry 0.4.
        const double product_re = r[ra][p] * r[p][rb] - x[ra][p] * x[p][rb];
        const double product_im = r[ra][p] * x[p][rb] + x[ra][p] * r[p][rb];
        const auto [quotient_re, quotient_im] = complex_divide(product_re, product_im, r_pp, x_pp);
        kept[a][b] = {r[ra][rb], x[ra][rb]};
        coupling[a][b] = {quotient_re, quotient_im};
      }
    }
    // Both operands are m by m, so the common shape used by the subtraction is the whole matrix.
    const ComplexMatrix difference = subtract_complex_matrices(kept, coupling);
    reduced.r_series.assign(m, FloatList(m, 0.0));
    reduced.x_series.assign(m, FloatList(m, 0.0));
    for (std::size_t a = 0; a < m; ++a) {
      for (std::size_t b = 0; b < m; ++b) {
        const std::complex<double> value = difference[a][b];
        // Finite inputs can still overflow in the products and quotients, so each result is tested
        // before it is stored.
        if (!std::isfinite(value.real()) || !std::isfinite(value.imag())) {
          return str_cat(label, " produced a non-finite reduced impedance");
        }
        reduced.r_series[a][b] = value.real();
        reduced.x_series[a][b] = value.imag();
      }
    }
    const std::pair<const FloatMatrix*, std::string_view> shunts[] = {{&source.g_from, "from conductance"},
                                                                       {&source.b_from, "from susceptance"},
                                                                       {&source.g_to, "to conductance"},
                                                                       {&source.b_to, "to susceptance"}};
    // All four matrices must pass before the cuts below, since select_submatrix indexes by
    // position without checks of its own.
    for (const auto& [matrix, word] : shunts) {
      if (Failure failure = check_kron_conductor_matrix(*matrix, n, str_cat(label, " ", word))) return failure;
    }
    reduced.name = std::move(name);
    reduced.n_conductors = m;
    // The shunt matrices need no correction term. With the neutral at zero voltage its column adds
    // no current to the other conductors, and its row describes only the neutral's own current, so
    // dropping both is enough.
    reduced.g_from = select_submatrix(source.g_from, retained);
    reduced.b_from = select_submatrix(source.b_from, retained);
    reduced.g_to = select_submatrix(source.g_to, retained);
    reduced.b_to = select_submatrix(source.b_to, retained);
    reduced.i_max = source.i_max;
    // The length is compared with n, the conductor count before the reduction. A finite limit on
    // the neutral makes the whole line code fail.
    if (Failure failure = drop_neutral_current_limit(reduced.i_max, n, p, label)) return failure;
    reduced.s_max = source.s_max;
    // The neutral's power limit is dropped whatever its value; only the current limit has to be
    // infinite.
    drop_entry_if_sized(reduced.s_max, n, p);
    reduced.source = "kron_reduction";
    reduced.extras = source.extras;
    // Read from the reduced code because `name` has already been moved into it.
    recovery.linecode = reduced.name;
    recovery.source_linecode = source.name;
    recovery.retained_positions.assign(retained.begin(), retained.end());
    recovery.eliminated_position = p;
    return std::nullopt;
  }

  // Takes the neutral out of each kind of connected element in turn. The order of the last three
  // steps fixes the order of their actions in the report, and the first failure skips the rest.
  Failure eliminate_neutral_connections() {
    for (auto step : {&Reduction::eliminate_line_neutrals, &Reduction::eliminate_device_neutrals,
                      &Reduction::eliminate_shunt_neutrals, &Reduction::eliminate_switch_neutrals,
                      &Reduction::eliminate_winding_neutrals}) {
      if (Failure failure = (this->*step)()) return failure;
    }
    return std::nullopt;
  }

  // Searches the maps again; they have not changed since classify_lines, so the positions match
  // those used for the line codes. The limits belong to the line and not to an end, so they are
  // cut once, together with the from map.
  Failure eliminate_line_neutrals() {
    for (DistLine& line : tables_->lines) {
      if (const NeutralElimination* at = eliminated(line.bus_from)) {
        std::optional<std::size_t> position;
        if (Failure failure = find_neutral_position(line.terminal_map_from, at->neutral_terminal,
                                                    str_cat("line `", line.name, "` from map"), position)) {
          return failure;
        }
        if (position) {
          const std::size_t count = line.terminal_map_from.size();
          line.terminal_map_from.erase_at(*position);
          line.terminal_map_from.shrink_to_fit();
          if (Failure failure = drop_neutral_current_limit(line.i_max, count, *position,
                                                           str_cat("line `", line.name, "`"))) {
            return failure;
          }
          drop_entry_if_sized(line.s_max, count, *position);
        }
      }
      if (const NeutralElimination* at = eliminated(line.bus_to)) {
        std::optional<std::size_t> position;
        if (Failure failure = find_neutral_position(line.terminal_map_to, at->neutral_terminal,
                                                    str_cat("line `", line.name, "` to map"), position)) {
          return failure;
        }
        if (position) {
          line.terminal_map_to.erase_at(*position);
          line.terminal_map_to.shrink_to_fit();
        }
      }
      // Tested for each line, including those without a neutral, so a line that arrives with an
      // empty map is refused here as well.
      if (line.terminal_map_from.empty() || line.terminal_map_to.empty()) {
        return str_cat("line `", line.name, "` has no retained conductor after neutral elimination");
      }
    }
    return std::nullopt;
  }

  // Loads, generators, voltage sources, then the IBRs and capacitors that may not touch a neutral.
  Failure eliminate_device_neutrals() {
    for (DistLoad& load : tables_->loads) {
      const NeutralElimination* at = eliminated(load.bus);
      if (at == nullptr) continue;
      // Needed by the helper's signature; nothing more has to be adjusted for a load, whether or
      // not a terminal was removed.
      bool removed = false;
      if (Failure failure = drop_neutral_terminal(load.terminal_map, at->neutral_terminal,
                                                  str_cat("load `", load.name, "` terminal map"), removed)) {
        return failure;
      }
    }
    for (DistGenerator& generator : tables_->generators) {
      const NeutralElimination* at = eliminated(generator.bus);
      if (at == nullptr) continue;
      std::optional<std::size_t> position;
      if (Failure failure = find_neutral_position(generator.terminal_map, at->neutral_terminal,
                                                  str_cat("generator `", generator.name, "` terminal map"), position)) {
        return failure;
      }
      // Without the neutral in its map, a generator on a reduced bus keeps its limits untouched,
      // even if a list happens to have one entry per terminal.
      if (!position) continue;
      // Must be read before the erase. Limit lists are matched against the original size, so with
      // the shorter size a four-entry list of a four-terminal generator would be skipped and keep
      // its neutral entry.
      const std::size_t count = generator.terminal_map.size();
      generator.terminal_map.erase_at(*position);
      if (Failure failure = drop_neutral_current_limit(generator.i_max, count, *position,
                                                       str_cat("generator `", generator.name, "`"))) {
        return failure;
      }
      drop_entry_if_sized(generator.s_max, count, *position);
      if (generator.terminal_map.empty()) {
        return str_cat("generator `", generator.name, "` has no retained terminal after neutral elimination");
      }
    }
    for (VoltageSource& source : tables_->sources) {
      const NeutralElimination* at = eliminated(source.bus);
      if (at == nullptr) continue;
      std::optional<std::size_t> position;
      if (Failure failure = find_neutral_position(source.terminal_map, at->neutral_terminal,
                                                  str_cat("voltage source `", source.name, "` terminal map"),
                                                  position)) {
        return failure;
      }
      if (!position) continue;
      const std::size_t count = source.terminal_map.size();
      source.terminal_map.erase_at(*position);
      // The three lists are cut at the same index as the map, so each remaining entry still
      // belongs to its terminal. A list of another length is left as it is.
      drop_entry_if_sized(source.v_magnitude, count, *position);
      drop_entry_if_sized(source.v_angle, count, *position);
      drop_entry_if_sized(source.energy_cost_rate, count, *position);
      if (source.terminal_map.empty()) {
        return str_cat("voltage source `", source.name, "` has no retained terminal after neutral elimination");
      }
    }
    const auto holds = [](const StringList& map, std::string_view name) {
      return std::find(map.begin(), map.end(), name) != map.end();
    };
    // Inverter resources and capacitors are only inspected, never reduced: the neutral in their
    // map fails the pass, while one connected between phases goes through unchanged. Presence is
    // all that matters here, so a repeated name gets no message of its own.
    for (const DistIbr& ibr : tables_->ibrs) {
      const NeutralElimination* at = eliminated(ibr.bus);
      if (at != nullptr && holds(ibr.terminal_map, at->neutral_terminal)) {
        return str_cat("IBR `", ibr.name,
                       "` contains an active neutral leg; this projection cannot preserve neutral-current physics");
      }
    }
    for (const DistCapacitor& capacitor : tables_->capacitors) {
      const NeutralElimination* at = eliminated(capacitor.bus);
      if (at != nullptr && holds(capacitor.terminal_map, at->neutral_terminal)) {
        return str_cat("capacitor `", capacitor.name,
                       "` contains an explicit neutral; convert it to a typed shunt before neutral reduction");
      }
    }
    return std::nullopt;
  }

  // Reduces the shunts and closes the gaps left by removed ones in the same sweep. `kept` is the
  // slot for the next survivor: if B of {A, B, C} goes, C moves to slot 1 and the last slot is
  // erased at the end, so the order is preserved.
  Failure eliminate_shunt_neutrals() {
    std::vector<DistShunt>& shunts = tables_->shunts;
    std::size_t kept = 0;
    for (std::size_t s = 0; s < shunts.size(); ++s) {
      DistShunt& shunt = shunts[s];
      if (const NeutralElimination* at = eliminated(shunt.bus)) {
        std::optional<std::size_t> position;
        if (Failure failure = find_neutral_position(shunt.terminal_map, at->neutral_terminal,
                                                    str_cat("shunt `", shunt.name, "` terminal map"), position)) {
          return failure;
        }
        // A shunt connected to nothing but the neutral has no part left in the reduced network. It
        // is recorded as removed, and the continue leaves `kept` where it is so that its slot is
        // reused.
        if (position && shunt.terminal_map.size() == 1) {
          report_.actions.push_back(KronAction{str_cat("shunt/", shunt.name), "removed_neutral_only_shunt", {}});
          continue;
        }
        if (position) {
          const std::size_t m = shunt.terminal_map.size();
          if (Failure failure = check_kron_conductor_matrix(shunt.g, m, str_cat("shunt `", shunt.name, "` conductance"))) {
            return failure;
          }
          if (Failure failure = check_kron_conductor_matrix(shunt.b, m, str_cat("shunt `", shunt.name, "` susceptance"))) {
            return failure;
          }
          // Built from the size before the erase, which is the size both matrices were just
          // checked against. One index list cuts both, so they stay aligned with the shortened
          // map.
          const std::vector<std::size_t> retained = retained_indices(m, *position);
          shunt.terminal_map.erase_at(*position);
          shunt.g = select_submatrix(shunt.g, retained);
          shunt.b = select_submatrix(shunt.b, retained);
        }
      }
      // The test avoids moving an element onto itself as long as nothing has been removed yet.
      if (kept != s) shunts[kept] = std::move(shunt);
      ++kept;
    }
    shunts.erase(shunts.begin() + static_cast<std::ptrdiff_t>(kept), shunts.end());
    return std::nullopt;
  }

  // Sweeps the switches with the same gap closing as the shunts. Both ends are looked up before
  // anything is erased, so a neutral found at only one end fails while the maps are still whole.
  Failure eliminate_switch_neutrals() {
    std::vector<DistSwitch>& switches = tables_->switches;
    std::size_t kept = 0;
    for (std::size_t s = 0; s < switches.size(); ++s) {
      DistSwitch& element = switches[s];
      std::optional<std::size_t> from;
      std::optional<std::size_t> to;
      if (const NeutralElimination* at = eliminated(element.bus_from)) {
        if (Failure failure = find_neutral_position(element.terminal_map_from, at->neutral_terminal,
                                                    str_cat("switch `", element.name, "` from map"), from)) {
          return failure;
        }
      }
      if (const NeutralElimination* at = eliminated(element.bus_to)) {
        if (Failure failure = find_neutral_position(element.terminal_map_to, at->neutral_terminal,
                                                    str_cat("switch `", element.name, "` to map"), to)) {
          return failure;
        }
      }
      if (from.has_value() != to.has_value()) {
        return str_cat("switch `", element.name, "` carries a neutral at only one endpoint");
      }
      // When the neutral is the single conductor at both ends, the whole switch goes and the
      // removal is recorded. If only one end has a single terminal, the switch falls through and
      // fails the emptiness test below.
      if (from && element.terminal_map_from.size() == 1 && element.terminal_map_to.size() == 1) {
        report_.actions.push_back(KronAction{str_cat("switch/", element.name), "removed_neutral_only_switch", {}});
        continue;
      }
      // Testing `from` is enough: the endpoint check above guarantees that `to` is present too, so
      // both can be dereferenced.
      if (from) {
        const std::size_t count = element.terminal_map_from.size();
        element.terminal_map_from.erase_at(*from);
        element.terminal_map_to.erase_at(*to);
        if (Failure failure = drop_neutral_current_limit(element.i_max, count, *from,
                                                         str_cat("switch `", element.name, "`"))) {
          return failure;
        }
        // An end left without a terminal would be a switch that connects nothing there.
        if (element.terminal_map_from.empty() || element.terminal_map_to.empty()) {
          return str_cat("switch `", element.name, "` has no retained terminal after neutral elimination");
        }
      }
      if (kept != s) switches[kept] = std::move(element);
      ++kept;
    }
    switches.erase(switches.begin() + static_cast<std::ptrdiff_t>(kept), switches.end());
    return std::nullopt;
  }

  // Drops the neutral terminal from the windings on reduced buses. A winding whose map holds no
  // neutral, such as one connected between phases, keeps all its data.
  Failure eliminate_winding_neutrals() {
    for (DistTransformer& transformer : tables_->transformers) {
      for (std::size_t w = 0; w < transformer.windings.size(); ++w) {
        DistWinding& winding = transformer.windings[w];
        const NeutralElimination* at = eliminated(winding.bus);
        if (at == nullptr) continue;
        bool removed = false;
        if (Failure failure = drop_neutral_terminal(
                winding.terminal_map, at->neutral_terminal,
                str_cat("transformer `", transformer.name, "` winding ", w + 1, " terminal map"), removed)) {
          return failure;
        }
        if (!removed) continue;
        // Has to be read before the two resets. Once the terminal is gone the grounding impedance
        // has nothing to attach to, so it is cleared, and an action is recorded only if at least
        // one part was set. Windings are counted from one in the locator.
        const bool had_impedance = winding.r_neutral.has_value() || winding.x_neutral.has_value();
        winding.r_neutral.reset();
        winding.x_neutral.reset();
        if (had_impedance) {
          report_.actions.push_back(KronAction{str_cat("transformer/", transformer.name, "/winding/", w + 1),
                                               "removed_neutral_grounding_impedance", {}});
        }
      }
    }
    return std::nullopt;
  }

  // Finishes each eliminated bus by turning bounds that refer to the neutral into plain phase
  // bounds and then dropping the terminal. The bounds come first because their expected lengths
  // are derived from a terminal list that still includes the neutral.
  Failure remove_neutral_bus_terminals() {
    report_.actions.reserve(report_.actions.size() + eliminations_.size());
    for (std::size_t e = 0; e < eliminations_.size(); ++e) {
      const NeutralElimination& elimination = eliminations_[e];
      DistBus& bus = tables_->buses[eliminated_bus_indices_[e]];
      const std::size_t u = bus.terminals.size();
      const std::size_t q = elimination.source_position;
      const std::pair<BoxedOptional<FloatList>*, std::string_view> phase_bounds[] = {
          {&bus.v_min_phase, "phase minimum bound"}, {&bus.v_max_phase, "phase maximum bound"}};
      // A phase bound may have one entry per terminal or one per phase. With four terminals, a
      // list of four loses the entry at q, a list of three stays, and any other length fails. The
      // neutral is itself a terminal, so u is at least 1 and u - 1 cannot wrap.
      for (const auto& [bound, word] : phase_bounds) {
        if (!*bound) continue;
        if ((*bound)->size() == u) {
          (*bound)->erase((*bound)->begin() + static_cast<std::ptrdiff_t>(q));
        } else if ((*bound)->size() != u - 1) {
          return str_cat("bus `", bus.id, "` ", word, " has ", (*bound)->size(), " entries; expected ", u - 1,
                         " phase entries or ", u, " terminal entries");
        }
      }
      // Follows the cut above, so the phase lists already have one entry per phase and line up
      // with the phase-to-neutral bounds by index.
      if (Failure failure = fold_neutral_bound(bus, bus.vpn_min, bus.v_min_phase, bus.v_min,
                                               -std::numeric_limits<double>::infinity(), "vpn_min", true)) {
        return failure;
      }
      if (Failure failure = fold_neutral_bound(bus, bus.vpn_max, bus.v_max_phase, bus.v_max,
                                               std::numeric_limits<double>::infinity(), "vpn_max", false)) {
        return failure;
      }
      // Folding tightens both sides and can make them cross: a minimum raised from 0.9 to 1.1
      // against a maximum of 1.05 fails here. Equal bounds pass, and so does a NaN on either side,
      // because the comparison is then false.
      if (bus.v_min_phase && bus.v_max_phase) {
        const std::size_t shorter = std::min(bus.v_min_phase->size(), bus.v_max_phase->size());
        for (std::size_t i = 0; i < shorter; ++i) {
          if ((*bus.v_min_phase)[i] > (*bus.v_max_phase)[i]) {
            return str_cat("bus `", bus.id, "` has contradictory voltage bounds after neutral elimination");
          }
        }
      }
      bus.vn_max.reset();
      // The index was recorded before the reduction and still fits, because this is the first
      // change made to this bus's terminals.
      bus.terminals.erase_at(q);
      // A neutral that was forced to ideal ground is not in this list, so the list is not opened
      // for editing in that case.
      if (std::find(bus.grounded.begin(), bus.grounded.end(), elimination.neutral_terminal) != bus.grounded.end()) {
        std::erase(bus.grounded.edit(), elimination.neutral_terminal);
      }
      // Every bus loses a terminal: the lists keep no room they will not use again.
      bus.terminals.shrink_to_fit();
      bus.grounded.shrink_to_fit();
      KronAction action{str_cat("bus/", bus.id), "removed_neutral_terminal", {}};
      core::json::TreeBuilder terminal;
      terminal.string_value(elimination.neutral_terminal);
      action.details.emplace("terminal", terminal.finish());
      report_.actions.push_back(std::move(action));
    }
    return std::nullopt;
  }

  // A phase-to-neutral bound becomes a phase bound: the tighter of the two per phase (a NaN on
  // either side yields the other), the scalar bound and the neutral bound then absent.
  static Failure fold_neutral_bound(DistBus& bus, BoxedOptional<FloatList>& neutral_bound,
                                    BoxedOptional<FloatList>& phase_bound, BoxedOptional<double>& scalar,
                                    double unbounded, std::string_view word, bool lower) {
    // Without a phase-to-neutral bound, the phase bound and the scalar stay as they are.
    if (!neutral_bound) return std::nullopt;
    // Counts on the neutral still being in the terminal list, so the bus terminal must not be
    // erased before this call.
    const std::size_t phases = bus.terminals.size() - 1;
    if (neutral_bound->size() != phases) {
      return str_cat("bus `", bus.id, "` ", word, " has ", neutral_bound->size(), " entries; expected ", phases);
    }
    // A missing phase list is filled from the scalar, or from an infinity that gives way to any
    // number. With scalar 0.9 and phase-to-neutral minimums {0.95, 0.8}, the list starts as {0.9,
    // 0.9} and becomes {0.95, 0.9}.
    if (!phase_bound) phase_bound = FloatList(phases, scalar.value_or(unbounded));
    for (std::size_t i = 0; i < phase_bound->size() && i < phases; ++i) {
      double& value = (*phase_bound)[i];
      value = lower ? std::fmax(value, (*neutral_bound)[i]) : std::fmin(value, (*neutral_bound)[i]);
    }
    scalar.reset();
    neutral_bound.reset();
    return std::nullopt;
  }

  // Takes the eliminated names out of the "neutral" list of the terminal conventions, so the
  // extras stop naming terminals that are gone. It does nothing unless the member is an object
  // with a non-empty array of that name, and the object's other members are carried over.
  void prune_terminal_conventions() {
    const std::optional<core::json::Value> conventions = tables_->extras.find(k_terminal_conventions_key);
    if (!conventions || !conventions->is_object()) return;
    const std::optional<core::json::Value> neutral = conventions->find("neutral");
    if (!neutral || !neutral->is_array() || neutral->size() == 0) return;
    // Holds views into the strings of `eliminations_`, so that list must stay in place until this
    // method returns.
    std::set<std::string_view> names;
    for (const NeutralElimination& elimination : eliminations_) names.insert(elimination.neutral_terminal);
    core::json::TreeBuilder builder(core::json::ObjectOrder::sorted);
    builder.begin_object();
    for (std::size_t i = 0; i < conventions->size(); ++i) {
      builder.key(conventions->member_name(i));
      if (conventions->member_name(i) != "neutral") {
        builder.value(conventions->member_value(i));
        continue;
      }
      const core::json::Value list = conventions->member_value(i);
      builder.begin_array(list.size());
      for (std::size_t e = 0; e < list.size(); ++e) {
        const core::json::Value element = list.element(e);
        // A name is dropped if it was eliminated on at least one bus. Other names and elements
        // that are not strings are kept, and if nothing remains the key stays with an empty array.
        if (element.is_string() && names.contains(element.as_string())) continue;
        builder.value(element);
      }
      builder.end_array();
    }
    builder.end_object();
    const core::json::ValueTree pruned = builder.finish();
    tables_->extras = extras_with_member(tables_->extras, k_terminal_conventions_key, pruned.root());
  }

  MulticonductorNetwork network_;
  const NeutralKronOptions& options_;
  bool record_ = true;  // the report is written into the network's extras
  MulticonductorNetworkTables* tables_ = nullptr;  // the pass's own record, once changing
  std::vector<NeutralElimination> eliminations_;
  std::vector<std::size_t> eliminated_bus_indices_;  // the bus of each elimination
  std::map<std::string, std::size_t, std::less<>> eliminated_by_bus_;  // folded bus id to first elimination
  std::map<std::string, std::size_t, std::less<>> linecode_by_name_;   // folded name to first linecode
  std::vector<LineNeutral> line_neutrals_;                             // per line
  KronReductionReport report_;
};

}  // namespace

// The span refers to a constant with static storage, so it stays valid for the whole program.
std::span<const core::DiagnosticInfo* const> neutral_kron_diagnostics() noexcept { return k_entries; }

// Reduces one code outside any network, with `position` counted from zero. The source is not
// changed, and the second alternative carries the failure message, for instance when the position
// is not below the conductor count.
std::variant<DistLineCode, std::string> kron_reduce_line_code(const DistLineCode& code, std::size_t position) {
  DistLineCode reduced;
  if (Failure failure = Reduction::reduce_one_line_code(code, position, reduced)) return std::move(*failure);
  return reduced;
}

// Takes the network by value and moves it into the pass, so a caller that wants to keep its own
// handle passes a copy.
std::variant<KronReductionOutcome, DistError> neutral_kron_reduce(MulticonductorNetwork network,
                                                                 const NeutralKronOptions& options) {
  return Reduction(std::move(network), options, true).run();
}

// Runs the same pass with recording off: the outcome still carries the full report and the
// terminal conventions are still pruned, but the report is not written into the network's extras.
std::variant<KronReductionOutcome, DistError> neutral_kron_reduce_unrecorded(MulticonductorNetwork network,
                                                                            const NeutralKronOptions& options) {
  return Reduction(std::move(network), options, false).run();
}

}  // namespace kelvane::dist
