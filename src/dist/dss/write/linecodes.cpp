// Linecodes as OpenDSS Linecode objects in full matrix form, in metres.
#include <array>
#include <cmath>
#include <string_view>

#include "dist/dss/write/passthrough.h"
#include "dist/dss/write/sections.h"
#include "dist/dss/write/values.h"

namespace kelvane::dist {
namespace {

// The properties of a line code that state its impedances, which its matrices are written for.
constexpr std::array<std::string_view, 11> k_linecode_impedance_keys{"b0", "b1", "c0", "c1", "cmatrix", "r0",
                                                                     "r1", "rmatrix", "x0", "x1", "xmatrix"};

}  // namespace

void emit_dss_linecode(DssWriterState& state, const DistLineCode& code, std::string_view written_name,
                       double omega_nano) {
  const std::string label = "linecode " + code.name;
  std::string line = "New Linecode." + std::string(written_name) + " nphases=" + std::to_string(code.n_conductors) +
                     " units=m";
  line += " rmatrix=" + format_lower_triangle(state, code.r_series, label);
  line += " xmatrix=" + format_lower_triangle(state, code.x_series, label);
  FloatMatrix capacitance = code.b_from;
  for (FloatList& row : capacitance) {
    for (double& b : row) b = (b * 2) / omega_nano;
  }
  line += " cmatrix=" + format_lower_triangle(state, capacitance, label);
  if (code.i_max) {
    if (code.i_max->empty()) {
      raise_dss_finding(state, k_emit_dss_field_dropped, label + ": i_max is empty; emergamps not emitted");
    } else if (std::isfinite(code.i_max->front())) {
      line += " emergamps=" + dss_number(code.i_max->front());
    } else {
      raise_dss_finding(state, k_emit_dss_field_dropped,
                        label + ": first i_max entry is nonfinite (an unbounded conductor); emergamps not emitted");
    }
  }
  bool conductance = false;
  for (const FloatList& row : code.g_from) {
    for (double g : row) conductance = conductance || g != 0 || std::isnan(g);
  }
  if (conductance) {
    raise_dss_finding(state, k_emit_dss_field_dropped, label + ": shunt conductance has no dss linecode field; dropped");
  }
  // dss splits one shunt evenly between the ends: a differing to end and a power limit are counted
  // and reported once for the whole script.
  if (code.g_to != code.g_from || code.b_to != code.b_from) ++state.uneven_shunt_linecodes;
  if (code.s_max) ++state.linecode_power_limits;
  if (code.source) {
    raise_dss_finding(state, k_emit_dss_extras_dropped, label + ": matrix provenance `source` has no dss field; dropped");
  }
  DssExtrasCopy extras = copy_extras(code.extras);
  if (auto found = extras.find("units"); found != extras.end()) extras.erase(found);
  // The code is written from its matrices, in metres: a kept text of one of them or of a sequence
  // value (one the read could not take, such as a matrix of fewer entries than the phases ask)
  // would apply after them, in the new units.
  std::string dropped;
  for (std::string_view key : k_linecode_impedance_keys) {
    const auto found = extras.find(key);
    if (found == extras.end()) continue;
    dropped += (dropped.empty() ? "`" : ", `") + std::string(key) + "`";
    extras.erase(found);
  }
  if (!dropped.empty()) {
    raise_dss_finding(state, k_emit_dss_extras_dropped,
                      label + ": kept source text of " + dropped +
                          " not written; the code is written from its typed matrices, and the text would apply "
                          "after them");
  }
  // A code read with `kron=yes` holds its matrices reduced already: replayed, the mark would
  // eliminate one more conductor.
  if (auto found = extras.find("kron"); found != extras.end()) {
    const core::json::Value* kron = std::get_if<core::json::Value>(&found->second);
    if (kron != nullptr && kron->is_string() && !kron->as_string().empty() &&
        (kron->as_string().front() == 'y' || kron->as_string().front() == 'Y' || kron->as_string().front() == 't' ||
         kron->as_string().front() == 'T')) {
      extras.erase(found);
    }
  }
  line += passthrough_extras(state, "linecode", code.name, extras);
  line.push_back('\n');
  state.script += line;
}

}  // namespace kelvane::dist
