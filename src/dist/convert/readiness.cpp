// The conversion readiness report of a multiconductor network.
#include "dist/convert/readiness.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "core/json/float_text.h"
#include "core/validation/envelope_checks.h"
#include "core/validation/text.h"

namespace kelvane::dist {
namespace {

// Examines a network for what would stop its conversion and returns a list of issues, each marked
// blocking or not. ReportBuilder does the work in one pass: it indexes buses and line codes by
// name, then resolves the lines against those indexes. Names are folded to lower case for OpenDSS
// sources and compared exactly otherwise. The full report, the geometry-only report and the
// pass-or-fail check all rest on this builder, and the last of them turns the first blocking issue
// into an error.
constexpr std::array<std::string_view, 5> k_geometry_keys = {"geometry", "spacing", "wires", "cncables", "tscables"};

// A number in messages: shortest round-trip digits, never an exponent, a whole value without a
// fraction ("60", "-0"), and "NaN", "inf", "-inf".
std::string readiness_message_number(double value) {
  std::string text = core::json::float_text(value, core::json::FloatStyle::message);
  if (std::isfinite(value) && text.ends_with(".0")) text.resize(text.size() - 2);
  return text;
}

void append_quoted(std::string& out, std::string_view text) {
  static constexpr char k_hex[] = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out += k_hex[(static_cast<unsigned char>(c) >> 4) & 0xF];
          out += k_hex[static_cast<unsigned char>(c) & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

std::string quoted(std::string_view text) {
  std::string out;
  append_quoted(out, text);
  return out;
}

// NaN, both infinities, zero and negative numbers all fail.
bool positive_finite(double value) { return std::isfinite(value) && value > 0.0; }

// Meant for a single run: both entry points move the report out. It keeps a reference to the
// network and pointers to its buses and line codes, so the network must outlive the builder and
// stay unchanged meanwhile.
class ReportBuilder {
 public:
  explicit ReportBuilder(const MulticonductorNetworkTables& network)
      : network_(network), fold_(network.source_format == DistFormat::dss) {}

  // Buses and line codes must be checked before the lines, because those two steps fill the
  // indexes the line check reads. The order of the calls is also the order of the issues, which
  // decides which one require_conversion_readiness reports.
  ReadinessReport build() {
    check_frequency();
    check_untyped_lines();
    check_defaulted();
    check_buses();
    check_line_codes();
    check_lines();
    return std::move(report_);
  }

  // Needs neither index, since geometry is judged from the properties alone. Untyped lines come
  // before typed ones.
  ReadinessReport deferred_geometry() {
    check_untyped_lines();
    for (const DistLine& line : network_.lines) check_line_geometry(line);
    return std::move(report_);
  }

 private:
  // Names enter the indexes and the duplicate check in this form, and find must look them up the
  // same way.
  std::string key(std::string_view name) const { return fold_ ? core::ascii_lower(name) : std::string(name); }

  void add(std::string element, std::string message, std::string_view code, bool blocking = true) {
    report_.push_back(ReadinessIssue{std::move(element), std::move(message), code, blocking});
  }

  void check_frequency() {
    if (!positive_finite(network_.base_frequency)) {
      add("network", "base frequency must be finite and greater than zero; got " +
                         readiness_message_number(network_.base_frequency),
          k_readiness_frequency_invalid);
    }
  }

  // Looks for lines kept as untyped objects that state a geometry property. Class and property
  // names are compared in lower case whatever the source format, and an object gives at most one
  // issue however many such properties it has.
  void check_untyped_lines() {
    for (const UntypedObject& object : network_.untyped) {
      if (core::ascii_lower(object.class_name) != "line") continue;
      const bool deferred = std::any_of(object.props.begin(), object.props.end(), [](const UntypedProperty& p) {
        // A property without a name can't be recognised as geometry and is passed over.
        if (!p.name) return false;
        const std::string name = core::ascii_lower(*p.name);
        return std::find(k_geometry_keys.begin(), k_geometry_keys.end(), name) != k_geometry_keys.end();
      });
      if (deferred) {
        add(object.name, "source line geometry has no calculated conductor impedances or resolved terminal map",
            k_readiness_geometry_deferred);
      }
    }
  }

  void check_defaulted() {
    for (const auto& [object, properties] : network_.defaulted_properties) {
      std::string message = "source defaults supplied ";
      for (std::size_t i = 0; i < properties.size(); ++i) {
        if (i > 0) message += ", ";
        message += properties[i];
      }
      // Defaults are reported for information and don't block conversion.
      add(object, std::move(message), k_readiness_source_defaulted, false);
    }
  }

  void check_buses() {
    for (const DistBus& bus : network_.buses) {
      // On a duplicate the later bus replaces the earlier one, so lines are checked against the
      // last. Three buses with one name give two issues.
      auto [entry, fresh] = buses_.insert_or_assign(key(bus.id), &bus);
      if (!fresh) add(bus.id, "bus identifier is duplicated under the source identifier convention",
                      k_readiness_bus_duplicate);
      if (bus.terminals.empty()) add(bus.id, "bus has no terminals", k_readiness_bus_terminals_empty);
    }
  }

  void check_line_codes() {
    for (const DistLineCode& code : network_.linecodes) {
      auto [entry, fresh] = line_codes_.insert_or_assign(key(code.name), &code);
      if (!fresh) add(code.name, "linecode name is duplicated under the source identifier convention",
                      k_readiness_linecode_duplicate);
      // The code is already in the index at this point, so a line using it isn't also reported as
      // having an unknown line code. Matrix checks are skipped because there is no size to hold
      // them to.
      if (code.n_conductors == 0) {
        add(code.name, "linecode has zero conductors", k_readiness_linecode_conductor_count_zero);
        continue;
      }
      const std::pair<std::string_view, const FloatMatrix*> matrices[] = {
          {"r_series", &code.r_series}, {"x_series", &code.x_series}, {"g_from", &code.g_from},
          {"b_from", &code.b_from},     {"g_to", &code.g_to},         {"b_to", &code.b_to}};
      for (const auto& [name, matrix] : matrices) check_conductor_matrix(report_, code.name, name, *matrix, code.n_conductors);
    }
  }

  template <class Index>
  auto find(const Index& index, std::string_view name) const {
    // Without folding, the name is looked up as a view and no string is built; this relies on the
    // transparent hash and comparison of the maps.
    return fold_ ? index.find(core::ascii_lower(name)) : index.find(name);
  }

  const DistBus* find_bus(std::string_view name) const {
    auto found = find(buses_, name);
    return found == buses_.end() ? nullptr : found->second;
  }

  void check_terminals(const DistLine& line, const DistBus* bus, std::string_view bus_name, const StringList& map) {
    // A missing bus is reported once by check_lines, so its terminals aren't reported one by one
    // as well.
    if (bus == nullptr) return;
    for (const std::string& terminal : map) {
      // Terminal names are compared exactly, even where bus names are folded.
      if (std::find(bus->terminals.begin(), bus->terminals.end(), terminal) == bus->terminals.end()) {
        add(line.name, "bus " + std::string(bus_name) + " does not declare terminal " + terminal,
            k_readiness_line_terminal_unresolved);
      }
    }
  }

  // The names found are gathered into one issue, in the order of k_geometry_keys: a line with
  // "wires" and "geometry" lists "geometry", "wires".
  void check_line_geometry(const DistLine& line) {
    std::string keys;
    for (std::string_view name : k_geometry_keys) {
      if (!line.extras.find(name)) continue;
      if (!keys.empty()) keys += ", ";
      append_quoted(keys, name);
    }
    if (!keys.empty()) {
      add(line.name,
          "OpenDSS geometry-family properties [" + keys + "] are deferred; no geometry-derived impedance may be "
          "assumed",
          k_readiness_geometry_deferred);
    }
  }

  void check_lines() {
    std::unordered_set<std::string, core::SeededHash, std::equal_to<>> seen;
    seen.reserve(network_.lines.size());
    for (const DistLine& line : network_.lines) {
      // A duplicate line is reported and still goes through the remaining checks.
      if (!seen.insert(key(line.name)).second) {
        add(line.name, "line identifier is duplicated", k_readiness_line_duplicate);
      }
      const DistBus* from = find_bus(line.bus_from);
      const DistBus* to = find_bus(line.bus_to);
      check_terminals(line, from, line.bus_from, line.terminal_map_from);
      check_terminals(line, to, line.bus_to, line.terminal_map_to);
      if (!positive_finite(line.length)) {
        add(line.name, "line length must be finite and greater than zero; got " + readiness_message_number(line.length),
            k_readiness_line_length_invalid);
      }
      if (from == nullptr) {
        add(line.name, "from-bus " + quoted(line.bus_from) + " does not exist", k_readiness_line_bus_from_unresolved);
      }
      if (to == nullptr) {
        add(line.name, "to-bus " + quoted(line.bus_to) + " does not exist", k_readiness_line_bus_to_unresolved);
      }
      check_line_geometry(line);
      auto code = find(line_codes_, line.linecode);
      if (code == line_codes_.end()) {
        // An unknown line code states no conductor count, so the terminal count check can't run,
        // and a length difference between the two maps goes unreported here.
        add(line.name, "linecode " + quoted(line.linecode) + " does not exist", k_readiness_line_linecode_unresolved);
      } else if (line.terminal_map_from.size() != code->second->n_conductors ||
                 line.terminal_map_to.size() != line.terminal_map_from.size()) {
        add(line.name,
            "terminal maps have lengths " + std::to_string(line.terminal_map_from.size()) + "/" +
                std::to_string(line.terminal_map_to.size()) + " but linecode requires " +
                std::to_string(code->second->n_conductors) + " conductors",
            k_readiness_line_terminal_count_mismatch);
      }
    }
  }

  const MulticonductorNetworkTables& network_;
  // Set once from the source format and used by both key and find, so storing and looking up can't
  // disagree.
  bool fold_;
  ReadinessReport report_;
  // Names as the source convention compares them (folded for OpenDSS); lookups only.
  std::unordered_map<std::string, const DistBus*, core::SeededHash, std::equal_to<>> buses_;
  // Holds line codes with zero conductors or faulty matrices too; their own issues already block
  // conversion.
  std::unordered_map<std::string, const DistLineCode*, core::SeededHash, std::equal_to<>> line_codes_;
};

}  // namespace

// Adds at most one issue per matrix, with shape tested before values. For n = 3, a matrix with
// rows of 3, 3 and 2 entries fails on shape, and its values aren't examined.
void check_conductor_matrix(ReadinessReport& report, const std::string& element, std::string_view name,
                            const FloatMatrix& matrix, std::uint64_t n) {
  const bool square = matrix.size() == n && std::all_of(matrix.begin(), matrix.end(),
                                                         [n](const FloatList& row) { return row.size() == n; });
  if (!square) {
    const std::string size = std::to_string(n);
    report.push_back(ReadinessIssue{element, std::string(name) + " must be a " + size + "x" + size + " matrix",
                                    k_readiness_matrix_shape_mismatch, true});
    return;
  }
  for (const FloatList& row : matrix) {
    if (std::any_of(row.begin(), row.end(), [](double v) { return !std::isfinite(v); })) {
      report.push_back(ReadinessIssue{element, std::string(name) + " contains a non-finite value",
                                      k_readiness_matrix_nonfinite, true});
      // One non-finite value is enough; the position isn't reported.
      return;
    }
  }
}

ReadinessReport check_conversion_readiness(const MulticonductorNetworkTables& network) {
  return ReportBuilder(network).build();
}

ReadinessReport deferred_geometry_issues(const MulticonductorNetworkTables& network) {
  return ReportBuilder(network).deferred_geometry();
}

// Stops at the first blocking issue in report order, so a bad base frequency is named before any
// bus or line problem. The error text starts with the issue's own code, followed by the element
// and message.
core::Result<void> require_conversion_readiness(const MulticonductorNetworkTables& network) {
  for (const ReadinessIssue& issue : check_conversion_readiness(network)) {
    if (!issue.blocking) continue;
    return core::new_error(k_build_dist_electrical_incomplete,
                           std::string(issue.code) + " " + issue.element + ": " + issue.message);
  }
  return {};
}

}  // namespace kelvane::dist
