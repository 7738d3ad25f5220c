// What the files of the IIDM element walk share: walk.cpp (the name table, the dispatch of each
// start and end event, the end of the document) and walk_readers.cpp (the readers of the elements
// the dispatch hands on: equipment, switches, buses, tap changers, limits, converters, properties,
// the DC model and old-form tie lines).
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/validation/folded_items.h"
#include "core/validation/text.h"
#include "tx/format/xiidm/assembly.h"
#include "tx/format/xiidm/findings.h"
#include "tx/format/xiidm/walk.h"

namespace kelvane::tx::xiidm_walk {

using Map = AttributeMap;

inline std::string quoted(std::string_view text) { return core::str_cat("`", text, "`"); }

// Equality of two texts by their sizes, then their bytes: element names in line, longer texts
// (namespaces) by the library's comparison.
[[gnu::always_inline]] inline bool same_text(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  // A name a reader takes from constant text is often the very text the frame holds.
  if (a.data() == b.data()) return true;
  if (a.size() <= 16) return core::same_short_bytes(a.data(), b.data(), a.size());
  return std::memcmp(a.data(), b.data(), a.size()) == 0;
}
inline bool same_text(const std::optional<std::string_view>& a, const std::optional<std::string>& b) noexcept {
  return a.has_value() == b.has_value() && (!a || same_text(*a, *b));
}

// A flag text of the plain forms `bool_from` takes ("true", "1", "false", "0"): true with `value`
// set, or left as it is for an absent text; false for any other text, which `bool_from` then reads
// for its value or refusal.
[[gnu::always_inline]] inline bool plain_flag(const std::optional<std::string_view>& text, bool& value) noexcept {
  if (!text) return true;
  const std::string_view t = *text;
  if (t.size() == 4 && core::same_short_bytes(t.data(), "true", 4)) return value = true, true;
  if (t.size() == 5 && core::same_short_bytes(t.data(), "false", 5)) return value = false, true;
  if (t.size() == 1 && (t[0] == '1' || t[0] == '0')) return value = t[0] == '1', true;
  return false;
}

// A node or position text of one to nine digits, the form nearly every one has: true with `value`
// set (the number `parse_int32` gives); false for any other text or none, which the integer
// readers then read for their value or refusal.
[[gnu::always_inline]] inline bool plain_digits(const std::optional<std::string_view>& text,
                                                std::int32_t& value) noexcept {
  if (!text || text->empty() || text->size() > 9) return false;
  std::int32_t read = 0;
  for (const char c : *text) {
    const unsigned digit = static_cast<unsigned char>(c) - unsigned{'0'};
    if (digit > 9) return false;
    read = read * 10 + static_cast<std::int32_t>(digit);
  }
  value = read;
  return true;
}

// A number text found already that the plain conversion takes (a finite decimal): true with
// `value` set; false for an absent or any other text, which the attribute readers then read for
// their value or refusal.
[[gnu::always_inline]] inline bool plain_decimal(const std::optional<std::string_view>& text, double& value) noexcept {
  double read;
  if (!text || !parse_decimal_into(*text, read) || !std::isfinite(read)) return false;
  value = read;
  return true;
}

// The attribute names an element's reader reads.
template <class... Names>
consteval auto read_names(const Names&... names) {
  return AttributeNames<sizeof...(Names)>(std::array<std::string_view, sizeof...(Names)>{std::string_view(names)...});
}

// Attributes of elements the walk reads itself that no rule reads: one finding per element and
// attribute name at the end of the document, with the count.
template <std::size_t N>
void note_unread(XiidmReadState& state, std::string_view element, const Map& map, const AttributeNames<N>& read) {
  map.fill_slots([&](std::string_view name) -> std::optional<std::string_view>* {
    // Nearly every name is a read one, so those are looked for before a namespace declaration.
    if (read.place_of(name) == AttributeNames<N>::k_none && !name.starts_with("xmlns")) {
      count_text_pair(state.unread_attributes, element, name);
    }
    return nullptr;
  });
}

// The texts of the names an element's reader reads, found in one pass over its attributes, which
// counts every other attribute as `note_unread` does. An element whose read is refused ends the
// read, so counting its attributes before its refusal shows nowhere.
template <std::size_t N>
std::array<std::optional<std::string_view>, N> gather_noting_unread(XiidmReadState& state, std::string_view element,
                                                                    const Map& map, const AttributeNames<N>& read) {
  std::array<std::optional<std::string_view>, N> out{};
  // One pass over the entries, whose texts' places are resolved once; a value is read only for a
  // read name.
  map.fill_slots([&](std::string_view name) -> std::optional<std::string_view>* {
    if (const std::uint8_t k = read.place_of(name); k != AttributeNames<N>::k_none) return &out[k];
    if (!name.starts_with("xmlns")) count_text_pair(state.unread_attributes, element, name);
    return nullptr;
  });
  return out;
}

// The component types the walk registers, each checked and pooled once: an identity of one then
// checks its local id alone.
template <std::size_t N>
struct TypeName {
  char text[N];
  consteval TypeName(const char (&name)[N]) { std::copy_n(name, N, text); }
};
template <TypeName Name>
const core::ComponentType& type_of() {
  // Never destroyed: a read may still be running while the process exits.
  static const core::ComponentType& checked =
      *new core::ComponentType(core::new_component_type(std::string_view(Name.text, sizeof(Name.text) - 1)).value());
  return checked;
}

// The element names the walk reads, each family of names under one entry (`equipment`: the equipment
// names, each with its kind in the name table; `tap_changer`, `limits_group`, `loading_limits`: the
// names their tag readers accept).
enum class WalkName : std::uint8_t {
  other,
  equipment,
  tap_changer,
  limits_group,
  loading_limits,
  active_power_control,
  alias,
  area,
  area_boundary,
  bus,
  bus_breaker_topology,
  busbar_section,
  dc_ground,
  dc_line,
  dc_node,
  dc_switch,
  droop_curve,
  exponential_model,
  extension,
  hvdc_line,
  internal_connection,
  line_commutated_converter,
  min_max_reactive_limits,
  network,
  node_breaker_topology,
  pcc_terminal,
  permanent_limit,
  point,
  property,
  reactive_capability_curve,
  regulating_terminal,
  section,
  segment,
  selected_operational_limits_group,
  shunt_linear_model,
  shunt_non_linear_model,
  slack_terminal,
  step,
  substation,
  switch_element,
  temporary_limit,
  terminal_ref,
  tie_line,
  voltage_level,
  voltage_level_ref,
  voltage_source_converter,
  zip_model,
};

struct LimitsTag {
  XiidmLimitKind kind = XiidmLimitKind::current;
  int side = 0;  // 0 when the name states none
};

// Whether `uri`, the namespace of an element inside an extension, is not an IIDM namespace (the last
// such namespace is kept in `state`, and a repeat of it is known without the test).
bool foreign_namespace(XiidmReadState& state, std::string_view uri);
// The refusal of an end that closes no open element or another one than the innermost.
CaseError unmatched_end(const XiidmReadState& state, std::string_view local_name);
void note_unmapped(XiidmReadState::UnmappedElements& unmapped, std::string_view name, std::string_view extension,
                   const FindingCollector& findings);

// One finding for a kind of unmapped element: a single element in the wording of its own finding,
// more as their count with the first few names.
void report_unmapped(const XiidmReadState::UnmappedElements& unmapped, bool extension, FindingCollector& findings);

CaseResult<ComponentId> register_component(XiidmReadState& state, const core::ComponentType& type,
                                           std::string_view id, const Map& map);

// The same, with the record's position given to `component` (the opened element's frame).
CaseResult<void> register_component(XiidmReadState& state, const core::ComponentType& type, std::string_view id,
                                    const Map& map, std::uint32_t& component);

// The same, with the element's `name` and `fictitious` texts found already.
CaseResult<void> register_component(XiidmReadState& state, const core::ComponentType& type, std::string_view id,
                                    const std::optional<std::string_view>& name,
                                    const std::optional<std::string_view>& fictitious,
                                    const Map& map, std::uint32_t& component);

CaseResult<std::string> require_voltage_level(const XiidmReadState& state, std::string_view element);

std::optional<std::size_t> find_equipment_parent(const XiidmReadState& state);

CaseResult<std::size_t> equipment_parent(const XiidmReadState& state);

// A terminal reference's record, which views its id in text that lasts as long as the document.
CaseResult<XiidmTerminalRef> read_terminal_ref(XiidmReadState& state, const Map& map);

std::optional<LimitsTag> loading_limits_tag(std::string_view name);

// (leg, phase) of a tap changer tag.
std::optional<std::pair<int, bool>> tap_changer_tag(std::string_view name);

std::optional<int> limits_group_side(std::string_view name);

CaseResult<void> open_equipment(XiidmReadState& state, XiidmEquipmentKind kind, const Map& map, XiidmFrame& frame);

CaseResult<void> read_xiidm_network(XiidmReadState& state, const Map& map, XiidmFrame& frame, FindingCollector& findings);

CaseResult<void> read_switch(XiidmReadState& state, const Map& map, XiidmFrame& frame, FindingCollector& findings);

CaseResult<void> read_bus(XiidmReadState& state, const Map& map, XiidmFrame& frame, FindingCollector& findings);

CaseResult<void> read_tap_changer(XiidmReadState& state, std::pair<int, bool> tag, const Map& map,
                                  FindingCollector& findings);

XiidmTapChanger* open_tap_changer(XiidmReadState& state);

CaseResult<void> read_tap_step(XiidmReadState& state, const Map& map);

CaseResult<void> read_loading_limits(XiidmReadState& state, std::string_view name,
                                     LimitsTag tag, const Map& map);

CaseResult<void> read_temporary_limit(XiidmReadState& state, const Map& map);

// The converter of the innermost open element that opened one.
CaseResult<XiidmConverter*> converter_parent(XiidmReadState& state);

// The reactive limits a reactive element inside the open elements belongs to: those of the nearest
// voltage-source converter when a converter is open, else those of the nearest equipment.
CaseResult<std::optional<XiidmReactiveLimits>*> reactive_limits_holder(XiidmReadState& state);

CaseResult<void> set_reactive_limits(XiidmReadState& state, XiidmReactiveLimits limits);

CaseResult<void> read_converter(XiidmReadState& state, bool vsc, Map attributes, XiidmFrame& frame);

CaseResult<void> read_active_power_control(XiidmReadState& state, const Map& map, int version);

CaseResult<void> read_property(XiidmReadState& state, const Map& map, FindingCollector& findings);

CaseResult<void> read_extension(XiidmReadState& state, const Map& map);

CaseResult<void> read_dc_element(XiidmReadState& state, std::string_view name, const Map& map, XiidmFrame& frame);

// An old-form tie line (IIDM 1.0 to 1.9): two dangling line halves and the tie line naming them.
// The boundary flows `xnodeP_n`/`xnodeQ_n` are a result of the halves, not an injection: they are
// noted and left out, and each half's `p0`/`q0` is zero.
CaseResult<void> read_legacy_tie_line(XiidmReadState& state, const Map& map, XiidmFrame& frame,
                                      FindingCollector& findings);

}  // namespace kelvane::tx::xiidm_walk
