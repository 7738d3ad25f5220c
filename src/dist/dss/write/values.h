// Written forms of OpenDSS property values, terminal order and grounding, phases, connection and kV.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dist/dss/write/frame.h"

namespace kelvane::dist {

// Shortest text that reads back as the same double, never with an exponent; whole values without
// a fraction; negative zero as 0; non-finite values as NaN, inf, -inf.
std::string dss_number(double value);
void append_dss_number(std::string& out, double value);

// The value, or the fallback with EMIT.DSS.VALUE_SUBSTITUTED when the value is not finite.
std::string format_dss_number_or(DssWriterState& state, std::string_view label, double value, double fallback);

// "(a, b, c)" with the numbers.
std::string dss_number_list(const std::vector<double>& values);

// The lower triangle "(r11 | r21 r22 | ...)"; short rows are padded with 0 and reported once.
std::string format_lower_triangle(DssWriterState& state, const FloatMatrix& rows, std::string_view label);

// Whether the text holds "//" or a blank, tab, line break, ! " ' ( ) , = [ ] { } (in bus-id mode
// also ".").
bool has_dss_delimiters(std::string_view text, bool bus_id) noexcept;

// The written form of a free text value: bare when the script reads it back whole as one bare
// positional value, else inside the first quote pair whose closer it does not hold; "()" when
// empty. Not representable when it holds every closer (written unchanged).
struct DssQuotedValue {
  std::string text;
  bool representable = true;
};
DssQuotedValue quote_dss_value(std::string_view text);

// The text with each carriage return and line feed made one blank; true when any was.
bool blank_line_breaks(std::string& text);

// The position of the one terminal grounded at the bus (none when none or several are).
std::optional<std::size_t> grounded_terminal_position(const std::map<std::string, StringList>& grounded,
                                                      std::string_view bus, const StringList& terminals);
// The same with the bus's grounded terminals (none: the bus has no entry).
std::optional<std::size_t> grounded_terminal_position(const StringList* grounded, const StringList& terminals);
// The terminals with the grounded return moved last (reported), or unchanged.
StringList move_grounded_return_last(DssWriterState& state, std::string_view class_label, std::string_view name,
                                     std::string_view bus, const StringList& terminals);
// Reports (error severity) a grounded terminal that is not last; the endpoint is "bus1", "bus2" or empty.
void report_grounded_terminal_order(DssWriterState& state, std::string_view class_label, std::string_view name,
                                    std::string_view bus, std::string_view endpoint, const StringList& terminals);

std::vector<std::size_t> order_with_last(std::size_t k, std::size_t n);
StringList select_by_positions(const StringList& strings, const std::vector<std::size_t>& positions);
FloatMatrix select_symmetric_submatrix(const FloatMatrix& rows, const std::vector<std::size_t>& positions);

// The `phases` extra as a whole number, or nothing.
std::optional<std::uint64_t> extra_phase_count(const Extras& extras);
// Phases for a terminal map of `conductors` entries, at least 1.
std::uint64_t dss_phases_for_terminals(DssWriterState& state, const Extras& extras, std::size_t conductors,
                                       DistConfiguration configuration, std::string_view class_label,
                                       std::string_view name);
void report_terminal_count_mismatch(DssWriterState& state, std::string_view class_label, std::string_view name,
                                    std::uint64_t listed, std::uint64_t addressed);
// "wye" or "delta".
std::string_view dss_conn_spelling(const std::map<std::string, StringList>& grounded, const Extras& extras,
                                   DistConfiguration configuration, std::string_view bus,
                                   const StringList& terminals);
std::string_view dss_conn_spelling(const StringList* grounded, const Extras& extras, DistConfiguration configuration,
                                   const StringList& terminals);
// "wye" or "delta" for a one-phase generator or inverter: it injects between its two conductors
// (or its conductor and ground) as OpenDSS's wye connection does, whichever conductors those are,
// unless the source stated delta (a `conn` extra).
std::string_view dss_single_phase_injection_conn(const Extras& extras);
// Phases of a voltage source, at least 1.
std::uint64_t dss_source_phase_count(const MulticonductorNetworkTables& network, const VoltageSource& source);

struct DssKvRequest {
  std::optional<double> stated_kv;
  std::string_view bus;
  std::string_view name;
  std::string_view class_label;
  std::uint64_t phases = 1;
  bool line_to_line = false;
  // The element's terminals on the bus, when known.
  const StringList* terminals = nullptr;
};
// kV of a single-bus element: a numeric `kv` extra, the stated kV, the bus estimate, or 12.47.
// A one-phase element line to line between two known conductors takes the nominal voltage between
// them (conductors.h); otherwise the estimate stands for a phase-to-neutral voltage of a
// three-phase bus.
double resolve_element_kv(DssWriterState& state, const Extras& extras, const DssKvRequest& request);

// Whether an element's two terminals are both phase conductors of its bus (neither grounded there
// nor a neutral by the network's terminal roles): a one-phase element on them stands line to line.
bool dss_between_phase_conductors(DssWriterState& state, std::string_view bus, const StringList& terminal_map);

const StringList* bus_table_entry(const std::map<std::string, StringList>& table, std::string_view bus);

}  // namespace kelvane::dist
