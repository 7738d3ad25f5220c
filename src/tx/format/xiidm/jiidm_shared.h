// The pieces of the JIIDM reader shared by its two roads (the stream and the value tree's replay),
// and the limits and room shared with the XIIDM reader. Included by the IIDM readers alone.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/float_text.h"
#include "core/json/value.h"
#include "core/validation/text.h"
#include "tx/format/xiidm/findings.h"
#include "tx/format/xiidm/name_slots.h"
#include "tx/format/xiidm/walk.h"

namespace kelvane::tx {

// Documents past 64 MiB are refused; elements nest at most 256 deep.
inline constexpr std::size_t k_iidm_input_limit = 67'108'864;
inline constexpr std::uint32_t k_iidm_nesting_limit = 256;

// --- JIIDM ---

// The element an item of the list `member` stands for: the singular of a known plural, else the
// member's name itself.
inline std::string_view element_name_of(std::string_view member) {
  static constexpr std::pair<std::string_view, std::string_view> k_plurals[] = {
      {"areaBoundaries", "areaBoundary"},
      {"aliases", "alias"},
      {"areas", "area"},
      {"batteries", "battery"},
      {"boundaryLines", "boundaryLine"},
      {"busbarSections", "busbarSection"},
      {"buses", "bus"},
      {"danglingLines", "danglingLine"},
      {"dcGrounds", "dcGround"},
      {"dcLines", "dcLine"},
      {"dcNodes", "dcNode"},
      {"dcSwitches", "dcSwitch"},
      {"extensions", "extension"},
      {"fictitiousInjections", "inj"},
      {"generators", "generator"},
      {"grounds", "ground"},
      {"hvdcLines", "hvdcLine"},
      {"internalConnections", "internalConnection"},
      {"lccConverterStations", "lccConverterStation"},
      {"lineCommutatedConverters", "lineCommutatedConverter"},
      {"lines", "line"},
      {"loads", "load"},
      {"networks", "network"},
      {"operationalLimitsGroups", "operationalLimitsGroup"},
      {"operationalLimitsGroups1", "operationalLimitsGroup1"},
      {"operationalLimitsGroups2", "operationalLimitsGroup2"},
      {"operationalLimitsGroups3", "operationalLimitsGroup3"},
      {"overloadManagementSystems", "overloadManagementSystem"},
      {"points", "point"},
      {"properties", "property"},
      {"sections", "section"},
      {"segments", "segment"},
      {"shuntCompensators", "shuntCompensator"},
      {"shunts", "shunt"},
      {"staticVarCompensators", "staticVarCompensator"},
      {"steps", "step"},
      {"substations", "substation"},
      {"switches", "switch"},
      {"temporaryLimits", "temporaryLimit"},
      {"threeWindingsTransformers", "threeWindingsTransformer"},
      {"tieLines", "tieLine"},
      {"twoWindingsTransformers", "twoWindingsTransformer"},
      {"voltageAngleLimits", "voltageAngleLimit"},
      {"voltageLevels", "voltageLevel"},
      {"voltageSourceConverters", "voltageSourceConverter"},
      {"vscConverterStations", "vscConverterStation"},
  };
  // Every plural ends in "s" or a side digit.
  if (member.size() < 4 || (member.back() != 's' && (member.back() < '1' || member.back() > '3'))) return member;
  // The plurals by a slot of the name's length and its first, second and last bytes.
  const auto slot_of = [](std::string_view name) {
    const auto byte = [&](std::size_t i) { return static_cast<std::size_t>(static_cast<unsigned char>(name[i])); };
    return name.size() * 31 + byte(0) * 5 + byte(1) * 11 + byte(name.size() - 1) * 3;
  };
  const auto plural_of = [](const auto& entry) { return entry.first; };
  static const xiidm_names::NameSlots k_slots(k_plurals, plural_of, slot_of);
  if (const auto found = k_slots.find(member, k_plurals, plural_of, slot_of)) return k_plurals[*found].second;
  return member;
}

// The digits of a positional decimal that is the stored text of its double (the rule of
// `jiidm_number_is_stored_text`): `whole` and `fraction` are the digits on either side of the point,
// neither empty.
[[gnu::always_inline]] inline bool jiidm_stored_decimal_digits(std::string_view whole,
                                                               std::string_view fraction) noexcept {
  // No trailing zero in the fraction but the ".0" of a whole value.
  if (fraction.back() == '0' && fraction.size() != 1) return false;
  if (whole.front() != '0') return whole.size() + fraction.size() <= 15;
  if (whole.size() != 1) return false;
  if (fraction.size() == 1) return true;  // "0.0" or "0.d"
  // The fraction ends in a digit other than 0, so the count of its leading zeros stops before its end.
  std::size_t zeros = 0;
  while (fraction[zeros] == '0') ++zeros;
  return zeros <= 4 && fraction.size() - zeros <= 15;
}

// Whether a JSON number text is already the stored text of its double: positional with a point,
// at most 15 significant digits (the shortest digits of the double are then these), no trailing zero
// in the fraction but the ".0" of a whole value, the first significant digit in the places 10^15 to
// 10^-5.
inline bool jiidm_number_is_stored_text(std::string_view text) noexcept {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t i = text.starts_with('-') ? 1 : 0;
  const std::size_t whole_at = i;
  while (i < text.size() && digit(text[i])) ++i;
  const std::size_t whole_size = i - whole_at;
  if (whole_size == 0 || i == text.size() || text[i] != '.') return false;
  const std::size_t fraction_at = ++i;
  while (i < text.size() && digit(text[i])) ++i;
  if (i != text.size() || i == fraction_at) return false;
  return jiidm_stored_decimal_digits(text.substr(whole_at, whole_size), text.substr(fraction_at));
}

// Appends the attribute text of a number: the stored float text (integers in decimal). `written`,
// the number's text in the document when known, is taken as it stands when it is that text already.
inline void append_jiidm_number_text(std::string& out, const core::json::Number& number, std::string_view written = {}) {
  if (number.kind == core::json::NumberKind::f64) {
    if (!written.empty() && jiidm_number_is_stored_text(written)) {
      out += written;
      return;
    }
    core::json::append_float(out, number.f64, core::json::FloatStyle::stored);
    return;
  }
  char digits[24];
  const auto converted = number.kind == core::json::NumberKind::u64
                             ? std::to_chars(digits, digits + sizeof digits, number.u64)
                             : std::to_chars(digits, digits + sizeof digits, number.i64);
  out.append(digits, converted.ptr);
}

// Whether an item of a joined list is quoted: it holds a comma, a quote or a line break. (One pass
// over the item; a search for any of a set of bytes looks for each byte of the item in the set.)
inline bool jiidm_list_item_needs_quotes(std::string_view item) noexcept {
  for (const char c : item) {
    if (c == ',' || c == '"' || c == '\r' || c == '\n') return true;
  }
  return false;
}

// Appends one item of a joined list, quoted when it holds a comma, a quote or a line break.
inline void append_jiidm_list_item(std::string& out, std::string_view item) {
  if (!jiidm_list_item_needs_quotes(item)) {
    out += item;
    return;
  }
  out += '"';
  for (char c : item) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// One member's attribute text, kept in the shared text buffer.
struct PendingAttribute {
  std::string_view name;
  std::size_t at = 0, size = 0;
  bool kept = true;
  // Where a name that had to be copied stands in the text buffer (npos: `name` views the document).
  std::size_t name_at = std::string::npos;
};

using JiidmExtensionVersions = std::map<std::string, std::string, std::less<>>;

inline std::string extension_namespace(const JiidmExtensionVersions& versions, std::string_view name) {
  std::string version = "1.2";
  if (const auto found = versions.find(name); found != versions.end()) {
    version = found->second;
  }
  if (name == "slackTerminal" && version.starts_with("1.") && version.size() > 2 &&
      version.find_first_not_of("0123456789", 2) == std::string::npos) {
    return core::str_cat(k_iidm_schema_base, "/schema/iidm/ext/slack_terminal/1_", version.substr(2));
  }
  if (name == "activePowerControl" && (version == "1.0" || version == "1.1" || version == "1.2")) {
    return core::str_cat(version == "1.0" ? k_iidm_legacy_schema_base : k_iidm_schema_base,
                         "/schema/iidm/ext/active_power_control/1_", version.substr(2));
  }
  std::string converted = version;
  if (const std::size_t point = converted.find('.'); point != std::string::npos) converted[point] = '_';
  return core::str_cat(k_iidm_schema_base, "/schema/iidm/ext/", name, "/", converted);
}

// Attribute texts in member order; a repeated name keeps its first place and its last text.
inline void resolve_repeats(std::vector<PendingAttribute>& pending, std::vector<std::size_t>& order) {
  constexpr std::size_t k_pairwise = 32;
  if (pending.size() <= k_pairwise) {
    for (std::size_t i = 1; i < pending.size(); ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        if (!pending[j].kept || pending[j].name != pending[i].name) continue;
        pending[j].at = pending[i].at;
        pending[j].size = pending[i].size;
        pending[i].kept = false;
        break;
      }
    }
    return;
  }
  // A large object costs one sort.
  order.resize(pending.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return pending[a].name < pending[b].name; });
  for (std::size_t i = 0; i < order.size();) {
    std::size_t j = i + 1;
    while (j < order.size() && pending[order[j]].name == pending[order[i]].name) ++j;
    if (j - i > 1) {
      pending[order[i]].at = pending[order[j - 1]].at;
      pending[order[i]].size = pending[order[j - 1]].size;
      for (std::size_t k = i + 1; k < j; ++k) pending[order[k]].kept = false;
    }
    i = j;
  }
}

// The start event of an element: its name, namespace and the kept attribute texts in member order.
inline void fill_jiidm_start_event(XiidmStartEvent& start, std::string_view name, std::string_view namespace_uri,
                            const std::vector<PendingAttribute>& pending, std::string_view texts) {
  start.local_name = name;
  start.namespace_uri = namespace_uri;
  start.attributes.clear();
  std::size_t bytes = 0;
  for (const PendingAttribute& entry : pending) bytes += entry.name.size() + entry.size;
  start.attributes.reserve(pending.size(), bytes);
  for (const PendingAttribute& entry : pending) {
    if (entry.kept) start.attributes.append(entry.name, texts.substr(entry.at, entry.size));
  }
}

// The namespace of a JIIDM document of that `version` ("1.17" is that of IIDM 1_17); the equipment
// namespace of 1.7 and later for an EQUIPMENT minimum validation level.
inline std::string jiidm_document_namespace(std::string_view version, bool equipment_level) {
  std::string converted(version);
  if (const std::size_t point = converted.find('.'); point != std::string::npos) converted[point] = '_';
  if (const std::optional<std::uint32_t> minor = parse_iidm_version(converted)) {
    return iidm_network_namespace(*minor, equipment_level && *minor >= 7);
  }
  return core::str_cat(k_iidm_schema_base, "/schema/iidm/", converted);
}

// Room for the records of a document of `bytes` bytes, taken once before the walk: grown a record at
// a time, the longest lists would be copied into fresh memory again and again. The counts are what a
// document written by the usual tools holds at most, by its size; a document denser than that grows
// its lists past them as it would otherwise.
inline void reserve_read_state(XiidmReadState& state, std::size_t bytes) {
  state.component_metadata.reserve(bytes / 192);
  state.identifiers.reserve(bytes / 192, bytes / 24);
  state.switches.reserve(bytes / 320);
  state.equipment.reserve(bytes / 400);
  state.substations.reserve(bytes / 1000);
  state.voltage_levels.reserve(bytes / 1000);
  state.buses.reserve(bytes / 1000);
}

// The walk is shared with the XML form; a refusal of the JSON form names the form that was read.
inline CaseResult<BalancedNetwork> with_jiidm_label(CaseResult<BalancedNetwork> read) {
  if (!read.ok()) {
    if (auto* refusal = read.error().get_if<CaseError::FormatRead>(); refusal && refusal->format == k_xiidm_label) {
      refusal->format = k_jiidm_read_label;
    }
  }
  return read;
}

}  // namespace kelvane::tx
