/*
 * Builds one sentence naming the DC equipment of a detailed connectivity that the balanced
 * calculation does not carry, or nothing when there is none. The converters and the other DC
 * equipment are counted first, and those counts decide whether there is any text. The converters
 * are then described one by one up to a limit, and both parts are joined into the subject of a
 * fixed closing statement. The detail is only read.
 */
#include "tx/network/dc_left_out.h"

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "core/json/float_text.h"
#include "core/validation/text.h"

namespace kelvane::tx {
namespace {

// Bounds the length of the text: converters past this number are counted, not described.
constexpr std::size_t k_named_converters = 5;

std::string number_text(double value) { return core::json::float_text(value, core::json::FloatStyle::plain); }

// "`{id}` ({control mode}, {set points})": what a converter would inject at its AC bus.
template <class Converter>
std::string converter_text(const Converter& converter) {
  std::string text = core::str_cat("`", converter.component.to_string(), "` (");
  // The mode's enumerator value is the index into the token table, so the table must keep the
  // enumerators' order.
  text += converter.control_mode ? k_converter_control_mode_tokens[static_cast<std::size_t>(*converter.control_mode)]
                                 : std::string_view{"no control mode"};
  // A set point that is not stated adds nothing, so a missing value is never shown as zero.
  const auto value = [&](const std::optional<double>& stated, std::string_view label, std::string_view unit) {
    if (stated) text += core::str_cat(", ", label, " ", number_text(*stated), " ", unit);
  };
  value(converter.target_active_power_mw, "target P", "MW");
  value(converter.target_dc_voltage_kv, "target DC voltage", "kV");
  value(converter.active_power_at_pcc_mw, "P at the PCC", "MW");
  if (converter.pcc_terminal) {
    text += core::str_cat(", PCC terminal ", converter.pcc_terminal->equipment.to_string(), ":",
                          static_cast<unsigned>(converter.pcc_terminal->terminal));
  }
  return text + ")";
}

}  // namespace

std::optional<std::string> dc_detail_left_out(const DetailedConnectivity& detail) {
  const std::size_t converters = detail.voltage_source_converters.size() + detail.line_commutated_converters.size();
  const std::pair<std::size_t, std::string_view> equipment[] = {
      {detail.dc_nodes.size(), "DC node"},          {detail.dc_lines.size(), "DC line"},
      {detail.dc_switches.size(), "DC switch"},     {detail.dc_series_devices.size(), "DC series device"},
      {detail.dc_grounds.size(), "DC ground"},      {detail.dc_busbars.size(), "DC busbar"},
      {detail.dc_converter_units.size(), "DC converter unit"}};
  std::string counted;
  for (const auto& [count, label] : equipment) {
    // Kinds with a zero count are skipped: 2 nodes and 1 switch give "2 DC node(s), 1 DC
    // switch(es)" in form, with "(s)" fixed for every kind.
    if (count > 0) counted += core::str_cat(counted.empty() ? "" : ", ", count, " ", label, "(s)");
  }
  if (converters == 0 && counted.empty()) return std::nullopt;
  std::string named;
  std::size_t listed = 0;
  // One generic lambda serves both converter types, so they share the count in `listed` and the
  // limit.
  const auto name = [&](const auto& converter) {
    if (listed++ < k_named_converters) named += core::str_cat(named.empty() ? "" : "; ", converter_text(converter));
  };
  // Voltage source converters come first and can use up the limit, each list in its stored order.
  for (const VoltageSourceConverter& converter : detail.voltage_source_converters) name(converter);
  for (const LineCommutatedConverter& converter : detail.line_commutated_converters) name(converter);
  // With 7 converters, five are described and " and 2 more" follows.
  if (converters > k_named_converters) named += core::str_cat(" and ", converters - k_named_converters, " more");
  std::string subject = converters > 0 ? core::str_cat(converters, " AC/DC converter(s) [", named, "]") : std::string{};
  if (!counted.empty()) {
    // The joining " and " is needed only when converters precede it; the return above ensures that
    // at least one part is present.
    subject += core::str_cat(converters > 0 ? " and " : "", "the detailed DC network (", counted, ")");
  }
  return core::str_cat(subject,
                       ": retained in detailed connectivity and left out of the balanced calculation view, which "
                       "holds no HVDC link and no converter injection for them, so its AC buses carry none of their "
                       "power");
}

}  // namespace kelvane::tx
