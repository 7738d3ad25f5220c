// Written forms of OpenDSS property values, terminal order and grounding, phases, connection and kV.
#include "dist/dss/write/values.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>

#include "core/json/float_text.h"
#include "core/json/writer.h"
#include "dist/convert/shared_routines.h"
#include "dist/dss/lex.h"
#include "dist/dss/write/conductors.h"
#include "dist/model/terminal_roles.h"

namespace kelvane::dist {
namespace {

}  // namespace

// Turns model values into the text OpenDSS reads and settles what an element's record leaves open:
// terminal order, phase count, connection and kV. Values kept in the element's extras come first
// where they can be read; otherwise the answer is derived from the terminals, the configuration or
// the bus tables reached through the writer state. The grounding helpers share
// grounded_terminal_position, and the phase counts share extra_phase_count. Functions that have to
// replace or guess a value add a finding to the state, while the purely textual ones return their
// result with no report.
void append_dss_number(std::string& out, double value) {
  // The comparison also holds for negative zero, so `-0` does not reach the script.
  if (value == 0.0) {
    out.push_back('0');
    return;
  }
  core::json::append_float(out, value, core::json::FloatStyle::plain);
}

std::string dss_number(double value) {
  std::string out;
  append_dss_number(out, value);
  return out;
}

// A NaN or infinity is replaced by the fallback and reported under the label: a NaN resistance
// with fallback 0 goes out as `0`. The fallback itself is not checked, so it should be finite.
std::string format_dss_number_or(DssWriterState& state, std::string_view label, double value, double fallback) {
  if (std::isfinite(value)) return dss_number(value);
  std::string written = dss_number(fallback);
  raise_dss_finding(state, k_emit_dss_value_substituted,
                    std::string(label) + ": " + dss_number(value) + " has no dss spelling; emitted " + written);
  return written;
}

std::string dss_number_list(const std::vector<double>& values) {
  std::string out = "(";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ", ";
    append_dss_number(out, values[i]);
  }
  out += ")";
  return out;
}

// Row i gives its first i + 1 entries, with rows parted by a bar: {{1, 2}, {2, 3}} becomes `(1 | 2
// 3)`. Entries above the diagonal are not read, so a matrix that is not symmetric loses them.
std::string format_lower_triangle(DssWriterState& state, const FloatMatrix& rows, std::string_view label) {
  std::string out = "(";
  bool short_row = false;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) out += " | ";
    for (std::size_t j = 0; j <= i; ++j) {
      if (j > 0) out.push_back(' ');
      if (j < rows[i].size()) {
        append_dss_number(out, rows[i][j]);
      } else {
        out.push_back('0');
        // Remembered rather than reported here, so that a matrix with many gaps yields one
        // finding.
        short_row = true;
      }
    }
  }
  out += ")";
  if (short_row) {
    raise_dss_finding(state, k_emit_dss_value_defaulted,
                      std::string(label) + ": matrix rows are shorter than the lower triangle; missing entries emitted as 0");
  }
  return out;
}

// Tells whether a name would be cut or misread if written bare. A dot counts only for bus names,
// where it starts the node list as in `bus.1.2`; elsewhere it is an ordinary character. A single
// slash passes, a double one starts a comment.
bool has_dss_delimiters(std::string_view text, bool bus_id) noexcept {
  if (text.find("//") != std::string_view::npos) return true;
  for (char c : text) {
    switch (c) {
      case '\t': case '\n': case '\r': case ' ': case '!': case '"': case '\'': case '(': case ')':
      case ',': case '=': case '[': case ']': case '{': case '}':
        return true;
      case '.':
        if (bus_id) return true;
        break;
      default:
        break;
    }
  }
  return false;
}

// The flag in the result is false when no spelling holds the text unchanged, so callers must look
// at it before using the string.
DssQuotedValue quote_dss_value(std::string_view text) {
  // An empty value needs visible quotes, since nothing after the equals sign would leave the
  // parser to take what follows.
  if (text.empty()) return {"()", true};
  // Letters, digits and ". _ + -" alone: one bare value to the lexer.
  if (std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '_' ||
               c == '+' || c == '-';
      })) {
    return {std::string(text), true};
  }
  DssLexer lexer(text, skip_dss_blanks(text));
  const std::optional<DssParameter> first = next_dss_parameter(lexer);
  // A quote character anywhere is written quoted, whatever the lexer made of it.
  const bool quote_free = text.find_first_of("()[]{}\"'") == std::string_view::npos;
  // The bare form is kept only if the lexer reads it back as one unnamed, unquoted parameter equal
  // to the whole text, with nothing after it. The second call to next_dss_parameter has to come
  // last, as it moves the lexer on.
  if (quote_free && first && !first->name && !first->quoted && first->value == text && !next_dss_parameter(lexer)) {
    return {std::string(text), true};
  }
  constexpr std::array<std::pair<char, char>, 5> k_pairs{
      std::pair{'(', ')'}, std::pair{'[', ']'}, std::pair{'{', '}'}, std::pair{'"', '"'}, std::pair{'\'', '\''}};
  for (const auto& [open, close] : k_pairs) {
    // Only the closing character ends a quoted value, so the opening one may occur inside. `a b`
    // becomes `(a b)`, and `a)b` falls through to `[a)b]`.
    if (text.find(close) != std::string_view::npos) continue;
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back(open);
    out.append(text);
    out.push_back(close);
    return {std::move(out), true};
  }
  // The text contains all five closing characters, so it is handed back as it stands with the flag
  // cleared.
  return {std::string(text), false};
}

// Works in place and swaps each character for one space, so the length stays the same and `\r\n`
// turns into two spaces. The result tells the caller whether the text was altered.
bool blank_line_breaks(std::string& text) {
  bool changed = false;
  for (char& c : text) {
    if (c == '\r' || c == '\n') {
      c = ' ';
      changed = true;
    }
  }
  return changed;
}

// The bus name is lowercased before the lookup, so the table must be keyed in lower case. The
// pointer refers into the table and is valid as long as that entry is; null means the bus has no
// entry.
const StringList* bus_table_entry(const std::map<std::string, StringList>& table, std::string_view bus) {
  const auto found = table.find(core::ascii_lower(bus));
  return found == table.end() ? nullptr : &found->second;
}

std::optional<std::size_t> grounded_terminal_position(const std::map<std::string, StringList>& grounded,
                                                      std::string_view bus, const StringList& terminals) {
  return grounded_terminal_position(bus_table_entry(grounded, bus), terminals);
}

// Gives a position only when exactly one listed terminal is grounded. With `4` grounded, {1, 4, 2}
// gives 1, while {4, 4} or a list with two grounded terminals gives none, because no single return
// can be picked.
std::optional<std::size_t> grounded_terminal_position(const StringList* names, const StringList& terminals) {
  if (names == nullptr || names->empty() || terminals.empty()) return std::nullopt;
  const auto is_grounded = [&](const std::string& t) { return std::find(names->begin(), names->end(), t) != names->end(); };
  for (std::size_t i = 0; i < terminals.size(); ++i) {
    if (!is_grounded(terminals[i])) continue;
    for (std::size_t j = i + 1; j < terminals.size(); ++j) {
      if (is_grounded(terminals[j])) return std::nullopt;
    }
    return i;
  }
  return std::nullopt;
}

// For records without data tied to each conductor, where the list can be reordered freely: with
// `4` grounded, {4, 1} becomes {1, 4}. Where such data exists, report_grounded_terminal_order
// reports the position and leaves the order alone.
StringList move_grounded_return_last(DssWriterState& state, std::string_view class_label, std::string_view name,
                                     std::string_view bus, const StringList& terminals) {
  const std::optional<std::size_t> p = grounded_terminal_position(dss_bus_tables(state, bus).grounded, terminals);
  // With no single grounded terminal, or with it already last, the list is returned unchanged and
  // nothing is reported.
  if (!p || *p + 1 == terminals.size()) return terminals;
  StringList out = select_by_positions(terminals, order_with_last(*p, terminals.size()));
  raise_dss_finding(state, k_emit_dss_value_substituted,
                    std::string(class_label) + " " + std::string(name) + " on bus " + std::string(bus) +
                        ": grounded return `" + terminals[*p] +
                        "` moved last in the node list; dss reads the list positionally and this record carries no "
                        "per conductor data to keep in step");
  return out;
}

void report_grounded_terminal_order(DssWriterState& state, std::string_view class_label, std::string_view name,
                                    std::string_view bus, std::string_view endpoint, const StringList& terminals) {
  const std::optional<std::size_t> p = grounded_terminal_position(dss_bus_tables(state, bus).grounded, terminals);
  if (!p || *p + 1 == terminals.size()) return;
  std::string message = std::string(class_label) + " " + std::string(name);
  // The endpoint is for elements with more than one side; an empty one is left out of both the
  // message and the details.
  if (!endpoint.empty()) message += " " + std::string(endpoint);
  message += " on bus " + std::string(bus) + ": grounded terminal `" + terminals[*p] + "` is at 1-based position " +
             std::to_string(*p + 1) + " of " + std::to_string(terminals.size()) +
             "; dss requires the grounded return last";
  core::Diagnostic finding = core::new_diagnostic(k_emit_dss_terminal_order_unrepresentable, std::move(message));
  core::DiagnosticDetails details;
  details.emplace("class", core::DetailValue::string(class_label));
  details.emplace("element_name", core::DetailValue::string(name));
  details.emplace("bus", core::DetailValue::string(bus));
  if (!endpoint.empty()) details.emplace("endpoint", core::DetailValue::string(endpoint));
  details.emplace("grounded_terminal", core::DetailValue::string(terminals[*p]));
  details.emplace("position", core::DetailValue::unsigned_integer(*p + 1));
  details.emplace("terminal_count", core::DetailValue::unsigned_integer(terminals.size()));
  core::Result<core::Diagnostic> detailed = core::set_diagnostic_details(std::move(finding), std::move(details));
  // The keys are fixed and the values bounded by the record limits.
  finding = std::move(detailed).value();
  bound_diagnostic_target(finding, std::string(class_label) + " " + std::string(name));
  state.findings.push_back(std::move(finding));
}

// Gives the order that moves position k to the end and keeps the others in sequence: k = 1 and n =
// 4 give 0, 2, 3, 1. A k outside the range leaves the order as it was.
std::vector<std::size_t> order_with_last(std::size_t k, std::size_t n) {
  std::vector<std::size_t> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (i != k) out.push_back(i);
  }
  if (k < n) out.push_back(k);
  return out;
}

StringList select_by_positions(const StringList& strings, const std::vector<std::size_t>& positions) {
  StringList out;
  out.reserve(positions.size());
  // A position past the end gives an empty string, so the result stays as long as `positions` and
  // its indexes still line up.
  for (std::size_t p : positions) out.push_back(p < strings.size() ? strings[p] : std::string());
  return out;
}

// Picks and reorders rows and columns together. A missing entry is taken from its mirror across
// the diagonal, so lower-triangle input works: {{1}, {2, 3}} with positions {1, 0} gives {{3, 2},
// {2, 1}}. An entry missing on both sides stays 0, and one that is present is used even if its
// mirror differs.
FloatMatrix select_symmetric_submatrix(const FloatMatrix& rows, const std::vector<std::size_t>& positions) {
  const auto entry = [&](std::size_t r, std::size_t c) -> std::optional<double> {
    if (r < rows.size() && c < rows[r].size()) return rows[r][c];
    return std::nullopt;
  };
  FloatMatrix out(positions.size(), FloatList(positions.size(), 0.0));
  for (std::size_t i = 0; i < positions.size(); ++i) {
    for (std::size_t j = 0; j < positions.size(); ++j) {
      if (auto v = entry(positions[i], positions[j])) {
        out[i][j] = *v;
      } else if (auto m = entry(positions[j], positions[i])) {
        out[i][j] = *m;
      }
    }
  }
  return out;
}

std::optional<std::uint64_t> extra_phase_count(const Extras& extras) {
  const std::optional<core::json::Value> value = extras.find("phases");
  if (!value) return std::nullopt;
  if (value->is_number()) {
    const core::json::Number number = value->as_number();
    if (number.kind == core::json::NumberKind::u64) return number.u64;
    const double v = number.as_double();
    if (!std::isfinite(v) || v < 0 || v != std::floor(v)) return std::nullopt;
    // The constant is 2 to the 64th, the first double too large for the result type. Casting such
    // a value is undefined, so it is capped before the cast below.
    if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
  }
  if (!value->is_string()) return std::nullopt;
  std::string_view text = value->as_string();
  // One leading plus is accepted, so `+3` reads as 3; a lone `+` is left empty and gives none.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t out = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Checked before multiplying, since unsigned arithmetic would wrap without notice. With
    // 1844674407370955161 read so far, a next digit of 5 just fits and a 6 is refused.
    if (out > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    out = out * 10 + digit;
  }
  return out;
}

// A phase count in the extras wins. Otherwise it follows from the conductor count and the
// configuration, and the result is at least 1.
std::uint64_t dss_phases_for_terminals(DssWriterState& state, const Extras& extras, std::size_t conductors,
                                       DistConfiguration configuration, std::string_view class_label,
                                       std::string_view name) {
  if (std::optional<std::uint64_t> v = extra_phase_count(extras)) return std::max<std::uint64_t>(*v, 1);
  const std::uint64_t n = conductors;
  switch (configuration) {
    case DistConfiguration::wye:
      // One wye conductor is taken as the neutral, so 4 conductors give 3 phases. The inner test
      // keeps an empty list from wrapping below zero.
      return std::max<std::uint64_t>(n > 0 ? n - 1 : 0, 1);
    case DistConfiguration::delta: {
      // Two delta conductors are one phase connected between them, which is unambiguous and needs
      // no finding.
      if (n == 2) return 1;
      const std::string label = std::string(class_label) + " " + std::string(name);
      if (n == 3) {
        raise_dss_finding(state, k_emit_dss_value_defaulted,
                          label + ": a delta terminal map with 3 conductors is 2 or 3 phase and no phases record "
                                  "disambiguates; emitted phases=3");
        return 3;
      }
      const std::uint64_t result = std::max<std::uint64_t>(n, 1);
      raise_dss_finding(state, k_emit_dss_value_defaulted,
                        label + ": a delta terminal map with " + std::to_string(n) +
                            " conductors has no dss phases mapping; emitted phases=" + std::to_string(result));
      return result;
    }
    case DistConfiguration::single_phase:
      return 1;
  }
  // Reached only by a value outside the listed configurations.
  return 1;
}

// Reports what reading the script back will change, without altering anything. With 4 conductors
// addressed, a map of 3 gains a grounded neutral and a map of 5 loses its last one; equal counts
// are silent.
void report_terminal_count_mismatch(DssWriterState& state, std::string_view class_label, std::string_view name,
                                    std::uint64_t listed, std::uint64_t addressed) {
  const std::string label = std::string(class_label) + " " + std::string(name);
  if (listed < addressed) {
    raise_dss_finding(state, k_emit_dss_value_collapsed,
                      label + ": terminal map lists " + std::to_string(listed) + " of " + std::to_string(addressed) +
                          " conductors; dss materializes a grounded neutral terminal and the reparsed model gains one");
  } else if (listed > addressed) {
    raise_dss_finding(state, k_emit_dss_value_collapsed,
                      label + ": terminal map lists " + std::to_string(listed) + " conductors but the record addresses " +
                          std::to_string(addressed) + "; dss discards the last " + std::to_string(listed - addressed) +
                          " and the model loses them");
  }
}

std::string_view dss_conn_spelling(const std::map<std::string, StringList>& grounded, const Extras& extras,
                                   DistConfiguration configuration, std::string_view bus,
                                   const StringList& terminals) {
  return dss_conn_spelling(bus_table_entry(grounded, bus), extras, configuration, terminals);
}

// A wye or delta configuration decides at once. Otherwise a `conn` extra that starts with `d` or
// equals `ll`, in any case, means delta. Other `conn` text does not settle it, and the terminals
// are looked at next.
std::string_view dss_conn_spelling(const StringList* names, const Extras& extras, DistConfiguration configuration,
                                   const StringList& terminals) {
  if (configuration == DistConfiguration::wye) return "wye";
  if (configuration == DistConfiguration::delta) return "delta";
  if (std::optional<core::json::Value> conn = extras.find("conn"); conn && conn->is_string()) {
    const std::string folded = core::ascii_lower(conn->as_string());
    if ((!folded.empty() && folded.front() == 'd') || folded == "ll") return "delta";
  }
  if (terminals.size() == 2) {
    const auto is_grounded = [&](const std::string& t) {
      return names != nullptr && std::find(names->begin(), names->end(), t) != names->end();
    };
    // Two terminals with neither grounded are connected between lines. Without a grounding list no
    // terminal counts as grounded, so a two-terminal element comes out as delta.
    if (!is_grounded(terminals[0]) && !is_grounded(terminals[1])) return "delta";
  }
  return "wye";
}

// Applies the same reading of `conn` as dss_conn_spelling but does not look at terminals, so
// without a delta spelling in the extras the answer is wye.
std::string_view dss_single_phase_injection_conn(const Extras& extras) {
  if (std::optional<core::json::Value> conn = extras.find("conn"); conn && conn->is_string()) {
    const std::string folded = core::ascii_lower(conn->as_string());
    if ((!folded.empty() && folded.front() == 'd') || folded == "ll") return "delta";
  }
  return "wye";
}

std::uint64_t dss_source_phase_count(const MulticonductorNetworkTables& network, const VoltageSource& source) {
  if (std::optional<std::uint64_t> v = extra_phase_count(source.extras)) return std::max<std::uint64_t>(*v, 1);
  return source_phase_count(network, source);
}

// True when both terminals of a pair are on the bus, ungrounded and among its phase positions. A
// map of another size or a bus without a terminal list gives false.
bool dss_between_phase_conductors(DssWriterState& state, std::string_view bus, const StringList& terminal_map) {
  if (terminal_map.size() != 2) return false;
  const DssBusTables& tables = dss_bus_tables(state, bus);
  if (tables.terminals == nullptr) return false;
  std::optional<core::json::Value> roles;
  // The network may carry its own terminal conventions. Without a defining network `roles` stays
  // empty, and phase_terminal_positions works from the terminal names alone.
  if (state.defining_network != nullptr) roles = state.defining_network->extras.find("bmopf_terminal_conventions");
  const StringList& terminals = *tables.terminals;
  const std::vector<std::size_t> phases = phase_terminal_positions(terminals, roles);
  for (const std::string& terminal : terminal_map) {
    if (tables.grounded != nullptr &&
        std::find(tables.grounded->begin(), tables.grounded->end(), terminal) != tables.grounded->end()) {
      return false;
    }
    const auto at = std::find(terminals.begin(), terminals.end(), terminal);
    if (at == terminals.end()) return false;
    const auto position = static_cast<std::size_t>(at - terminals.begin());
    if (std::find(phases.begin(), phases.end(), position) == phases.end()) return false;
  }
  return true;
}

// Takes the first source that answers: the `kv` extra, the kV stated in the request, the voltage
// between the two terminals, the bus estimate, then 12.47. The first two are already in kV, while
// the voltages from the bus are in volts and are divided by 1000.
double resolve_element_kv(DssWriterState& state, const Extras& extras, const DssKvRequest& request) {
  const std::string label = std::string(request.class_label) + " " + std::string(request.name);
  if (std::optional<core::json::Value> kv = extras.find("kv")) {
    if (kv->is_number()) return kv->as_number().as_double();
    if (kv->is_string()) {
      double parsed = 0;
      const std::string_view text = kv->as_string();
      const auto [stop, failure] = std::from_chars(text.data(), text.data() + text.size(), parsed);
      // The number must fill the whole text. `12.47` is used, while `12.47 kV` is reported and the
      // search goes on below.
      if (failure == std::errc() && stop == text.data() + text.size()) return parsed;
    }
    raise_dss_finding(state, k_emit_dss_value_defaulted,
                      label + ": kv extra `" + core::json::to_json_text(*kv, core::json::Layout::compact) +
                          "` does not parse as a number; using the bus voltage estimate");
  }
  if (request.stated_kv) return *request.stated_kv;
  // A single-phase element across two lines gets the voltage between its own two terminals, which
  // need not be the square root of 3 times the estimate. If that voltage is unknown, the estimate
  // below is used.
  if (request.phases < 2 && request.line_to_line && request.terminals != nullptr && request.terminals->size() == 2) {
    const StringList& pair = *request.terminals;
    if (std::optional<double> across = dss_voltage_between(state, request.bus, pair[0], pair[1])) return *across / 1000;
  }
  if (const double* estimate = dss_bus_tables(state, request.bus).estimate) {
    // The estimate is line-to-neutral, which suits a single-phase element that is not
    // line-to-line: 7200 V gives 7.2. In the other cases the line-to-line value applies, about
    // 12.47.
    if (request.phases < 2 && !request.line_to_line) return *estimate / 1000;
    return std::numbers::sqrt3 * *estimate / 1000;
  }
  raise_dss_finding(state, k_emit_dss_value_defaulted,
                    label + ": no kv in the source and no bus voltage estimate; emitted 12.47");
  return 12.47;
}

}  // namespace kelvane::dist
