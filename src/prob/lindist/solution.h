// LinDist3Flow solutions: their values on the axes of the instance's conductor topology, the
// check of those values, and the per-line limit checks of a power-flow solution.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "prob/lindist/instance.h"
#include "prob/solution/balanced.h"

namespace kelvane::prob {

struct LinDist3FlowOpfValues {
  std::vector<double> terminal_voltage_magnitude_squared;  // per topology node
  std::vector<double> line_active_power;                   // per line-conductor row (W)
  std::vector<double> line_reactive_power;                 // per line-conductor row (var)
  std::vector<double> generator_active_power;              // generator blocks, `p_nom` wide each
  std::vector<double> generator_reactive_power;
  std::vector<double> source_active_power;  // source blocks, `terminal_map` wide each
  std::vector<double> source_reactive_power;
  friend bool operator==(const LinDist3FlowOpfValues&, const LinDist3FlowOpfValues&) = default;
};

enum class LinDist3FlowLimitKind : std::uint8_t { line_apparent_power, line_current_from, line_current_to };
inline constexpr std::array<std::string_view, 3> k_lindist3flow_limit_kind_names{
    "line_apparent_power", "line_current_from", "line_current_to"};

struct LinDist3FlowLimitCheck {
  std::string line;
  std::uint64_t conductor = 0;
  LinDist3FlowLimitKind kind = LinDist3FlowLimitKind::line_apparent_power;
  double value = 0;
  double limit = 0;
  double loading_ratio = 0;  // value ÷ limit
  bool overloaded = false;   // ratio above 1
  bool constraint_enforced = false;
  friend bool operator==(const LinDist3FlowLimitCheck&, const LinDist3FlowLimitCheck&) = default;
};

// Where each identity's values sit.
struct LinDist3FlowSolutionAxes {
  std::map<std::pair<std::string, std::string>, std::size_t> terminals;  // (folded bus, terminal) → row
  std::map<std::pair<std::string, std::uint64_t>, std::size_t> line_conductors;  // (line, conductor) → row
  std::map<std::string, std::pair<std::size_t, std::size_t>, std::less<>> generators;  // → (offset, width)
  std::map<std::string, std::pair<std::size_t, std::size_t>, std::less<>> voltage_sources;
};

struct LinDist3FlowPfSolution {
  std::shared_ptr<const LinDist3FlowPfInstance> instance;
  Termination termination = Termination::not_reported;
  std::optional<Residuals> residuals;
  std::optional<std::string> producer;
  LinDist3FlowOpfValues values;
  std::vector<LinDist3FlowLimitCheck> limit_checks;
  LinDist3FlowSolutionAxes axes;
};

struct LinDist3FlowOpfSolution {
  std::shared_ptr<const LinDist3FlowOpfInstance> instance;
  Termination termination = Termination::not_reported;
  std::optional<Residuals> residuals;
  std::optional<std::string> producer;
  LinDist3FlowOpfValues values;
  double objective = 0;
  LinDist3FlowSolutionAxes axes;
};

// Lengths against the axes (BUILD.SOLUTION.SHAPE_MISMATCH "{label} carries {n} values; expected
// {m}"), then the axes.
core::Result<LinDist3FlowSolutionAxes> check_lindist3flow_values(const LinDist3FlowOpfInstance& instance,
                                                                 const LinDist3FlowOpfValues& values);

// Terminal rows, line-conductor rows, generators and voltage sources in order; a repeated key
// fails with BUILD.OPERATING_POINT.IDENTITY_UNKNOWN "duplicate {kind} identity `{identity}`".
core::Result<LinDist3FlowSolutionAxes> build_lindist3flow_axes(const LinDist3FlowOpfInstance& instance);

// One optional limit per conductor: the line's own list, else the line code's, else none for
// every conductor. A list taken must hold `expected` entries ("{label} has {n} entries, expected
// {m}"), each finite and above zero ("{label} entry {i} must be finite and positive"); both
// BUILD.SOLUTION.LIMIT_CHECK_INVALID.
core::Result<std::vector<std::optional<double>>> resolve_line_limits(const std::optional<dist::FloatList>& line_limits,
                                                                    const std::optional<dist::FloatList>& code_limits,
                                                                    std::size_t expected, std::string_view label);

// Apparent power and end currents of every line conductor against its line's limits, lines in
// network order and conductors ascending. Every inconsistency fails with
// BUILD.SOLUTION.LIMIT_CHECK_INVALID; a conductor number past its line's rows is refused with
// "line `{}` conductor {} has no limit entry".
core::Result<std::vector<LinDist3FlowLimitCheck>> compute_lindist3flow_limit_checks(
    const LinDist3FlowOpfInstance& instance, const LinDist3FlowOpfValues& values);

// The values checked; limit checks only when the solve converged. Residuals and producer absent.
core::Result<LinDist3FlowPfSolution> build_lindist3flow_pf_solution(std::shared_ptr<const LinDist3FlowPfInstance> instance,
                                                                    Termination termination, LinDist3FlowOpfValues values);
core::Result<LinDist3FlowOpfSolution> build_lindist3flow_opf_solution(
    std::shared_ptr<const LinDist3FlowOpfInstance> instance, Termination termination, LinDist3FlowOpfValues values,
    double objective);

}  // namespace kelvane::prob
