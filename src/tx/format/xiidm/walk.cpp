// The IIDM element walk.
#include "tx/format/xiidm/walk.h"

#include "tx/format/xiidm/walk_readers.h"

namespace kelvane::tx::xiidm_walk {
namespace {

// An equipment name's detail: its kind, and the versions that use the name when not all do.
constexpr std::uint8_t k_equipment_kind_bits = 0x0F;
// The two version flags sit just above the four kind bits, so one byte carries both and a mask
// takes each back out. A name given neither flag is accepted at every minor version;
// `read_element` does the test, since the name lookup knows nothing of the document's version.
constexpr std::uint8_t k_until_1_15 = 0x10;  // replaced in 1.16
constexpr std::uint8_t k_since_1_16 = 0x20;

// A kind above 15 would spill into the version flags and make `read_element` refuse or misread the
// element. The assertion tests one enumerator, so it covers the others just as long as
// `lcc_station` has the largest value; a kind added with a larger one has to take its place here.
static_assert(static_cast<std::uint8_t>(XiidmEquipmentKind::lcc_station) <= k_equipment_kind_bits);

// Packs a kind and its flags into one byte. A kind of value 3 with `k_until_1_15` gives 0x13;
// masking with `k_equipment_kind_bits` gives back the 3, and masking with the flag tells that the
// name is a versioned one.
constexpr std::uint8_t equipment_detail(XiidmEquipmentKind kind, std::uint8_t versions = 0) noexcept {
  return static_cast<std::uint8_t>(static_cast<std::uint8_t>(kind) | versions);
}

// A loading limits name's detail: its kind of limits, and the side it states (0 for none).
constexpr std::uint8_t limits_detail(XiidmLimitKind kind, int side) noexcept {
  // The shift binds tighter than the `|`, so the side lands in the high four bits and the kind in
  // the low four. A kind of value 1 on side 2 gives 0x21, which `read_element` splits again with
  // `detail & 0x0F` and `detail >> 4`. The kind therefore has to stay below 16.
  return static_cast<std::uint8_t>(static_cast<int>(kind) | side << 4);
}

// Sixteen bytes, so that it comes back from `named_element` in registers: through memory, its
// parts would be stored one by one and read back whole, which stalls.
struct NamedElement {
  // A pointer and a 32-bit size stand in for a `std::string_view`, which alone would fill sixteen
  // bytes on a 64-bit platform. Here they take twelve, which leaves four for the kind and the
  // detail. For a known name the pointer goes to a string literal, so it stays valid after the
  // event that led to it is gone.
  const char* name_data = nullptr;
  std::uint32_t name_size = 0;
  WalkName kind;
  // For `equipment`, as `equipment_detail` gives it; for `loading_limits`, as `limits_detail` gives
  // it; for `limits_group`, the side the name states (1 for none).
  std::uint8_t detail = 0;
  // For a name the walk does not read, the pointer is null and the size 0, which gives a valid
  // empty view. `handle_xiidm_start` tells the two cases apart by the size.
  std::string_view name() const noexcept { return {name_data, name_size}; }
};
static_assert(sizeof(NamedElement) == 16);

// `out` for `known` when the name at `data`, of the length of `known`, is that name.
template <std::size_t N>
[[gnu::always_inline]] inline bool named_as(const char* data, const char (&known)[N], WalkName kind,
                                            NamedElement& out, std::uint8_t detail = 0) noexcept {
  // The length is not tested here: the caller must already have matched it, or the comparison
  // would cover the wrong number of bytes. `N - 1` leaves out the literal's closing null. On a
  // mismatch `out` is left as it was, so that calls can be chained with `||`.
  if (!core::same_short_bytes(data, known, N - 1)) return false;
  out = NamedElement{known, N - 1, kind, detail};
  return true;
}

// The walk's entry of a name: its kind and its own copy of the name (static), settled by the
// name's length and first byte and at most four comparisons; `other` and an empty name for a name
// the walk does not read.
NamedElement named_element(std::string_view name) {
  using W = WalkName;
  using K = XiidmEquipmentKind;
  // The result starts as `other`, so every path that breaks out of the switches below without a
  // match returns that value unchanged. The empty name is turned away next because the switches
  // read `p[0]`.
  NamedElement out{nullptr, 0, W::other};
  if (name.empty()) return out;
  const char* const p = name.data();
  // A new name has to go under the case of its exact length and then of its first byte; put
  // anywhere else, it is not found and its elements are counted as unmapped. For example,
  // `ratioTapChanger2` has 16 bytes and starts with `r`, so it is settled by the second of three
  // comparisons.
  switch (name.size()) {
    case 3:
      switch (p[0]) {
        case 'b': if (named_as(p, "bus", W::bus, out)) return out; break;
        default: break;
      }
      break;
    case 4:
      switch (p[0]) {
        case 'a': if (named_as(p, "area", W::area, out)) return out; break;
        case 'l':
          if (named_as(p, "load", W::equipment, out, equipment_detail(K::load)) ||
              named_as(p, "line", W::equipment, out, equipment_detail(K::line))) {
            return out;
          }
          break;
        case 's': if (named_as(p, "step", W::step, out)) return out; break;
        default: break;
      }
      break;
    case 5:
      switch (p[0]) {
        case 'a': if (named_as(p, "alias", W::alias, out)) return out; break;
        case 'p': if (named_as(p, "point", W::point, out)) return out; break;
        case 's':
          // `shunt` here and `shuntCompensator` under length 16 give the same kind with opposite
          // version flags. The rest of the reader thus handles one kind of shunt, and the spelling
          // matters just for the version test.
          if (named_as(p, "shunt", W::equipment, out, equipment_detail(K::shunt, k_until_1_15))) return out;
          break;
        default: break;
      }
      break;
    case 6:
      switch (p[0]) {
        case 'd':
          if (named_as(p, "dcLine", W::dc_line, out) ||
              named_as(p, "dcNode", W::dc_node, out)) {
            return out;
          }
          break;
        case 's': if (named_as(p, "switch", W::switch_element, out)) return out; break;
        default: break;
      }
      break;
    case 7:
      switch (p[0]) {
        case 'b': if (named_as(p, "battery", W::equipment, out, equipment_detail(K::battery))) return out; break;
        case 'n': if (named_as(p, "network", W::network, out)) return out; break;
        case 's':
          if (named_as(p, "section", W::section, out) ||
              named_as(p, "segment", W::segment, out)) {
            return out;
          }
          break;
        case 't': if (named_as(p, "tieLine", W::tie_line, out)) return out; break;
        default: break;
      }
      break;
    case 8:
      switch (p[0]) {
        case 'd':
          if (named_as(p, "dcGround", W::dc_ground, out) ||
              named_as(p, "dcSwitch", W::dc_switch, out)) {
            return out;
          }
          break;
        case 'h': if (named_as(p, "hvdcLine", W::hvdc_line, out)) return out; break;
        case 'p': if (named_as(p, "property", W::property, out)) return out; break;
        case 'z': if (named_as(p, "zipModel", W::zip_model, out)) return out; break;
        default: break;
      }
      break;
    case 9:
      switch (p[0]) {
        case 'e': if (named_as(p, "extension", W::extension, out)) return out; break;
        case 'g': if (named_as(p, "generator", W::equipment, out, equipment_detail(K::generator))) return out; break;
        default: break;
      }
      break;
    case 10:
      switch (p[0]) {
        case 'd': if (named_as(p, "droopCurve", W::droop_curve, out)) return out; break;
        case 's': if (named_as(p, "substation", W::substation, out)) return out; break;
        default: break;
      }
      break;
    case 11:
      switch (p[0]) {
        case 'p': if (named_as(p, "pccTerminal", W::pcc_terminal, out)) return out; break;
        case 't': if (named_as(p, "terminalRef", W::terminal_ref, out)) return out; break;
        default: break;
      }
      break;
    case 12:
      switch (p[0]) {
        case 'a': if (named_as(p, "areaBoundary", W::area_boundary, out)) return out; break;
        case 'b':
          // `boundaryLine` and `danglingLine` are two spellings of one kind, split by version: the
          // first is taken from minor 16 on, the second up to minor 15. A change to how one is
          // read has to hold for the other too, as both reach `open_equipment` with the same kind.
          if (named_as(p, "boundaryLine", W::equipment, out, equipment_detail(K::dangling_line, k_since_1_16))) {
            return out;
          }
          break;
        case 'd':
          if (named_as(p, "danglingLine", W::equipment, out, equipment_detail(K::dangling_line, k_until_1_15))) {
            return out;
          }
          break;
        case 'v': if (named_as(p, "voltageLevel", W::voltage_level, out)) return out; break;
        default: break;
      }
      break;
    case 13:
      switch (p[0]) {
        case 'b': if (named_as(p, "busbarSection", W::busbar_section, out)) return out; break;
        case 'c': if (named_as(p, "currentLimits", W::loading_limits, out, limits_detail(XiidmLimitKind::current, 0))) return out; break;
        case 's': if (named_as(p, "slackTerminal", W::slack_terminal, out)) return out; break;
        default: break;
      }
      break;
    case 14:
      switch (p[0]) {
        case 'c':
          // The digit at the end of the name becomes the side in the detail. `currentLimits2` has
          // 14 bytes, fails the first comparison and matches the second, which packs side 2;
          // `read_element` then gets the 2 back from `detail >> 4` without looking at the text
          // again.
          if (named_as(p, "currentLimits1", W::loading_limits, out, limits_detail(XiidmLimitKind::current, 1)) ||
              named_as(p, "currentLimits2", W::loading_limits, out, limits_detail(XiidmLimitKind::current, 2)) ||
              named_as(p, "currentLimits3", W::loading_limits, out, limits_detail(XiidmLimitKind::current, 3))) {
            return out;
          }
          break;
        case 'p': if (named_as(p, "permanentLimit", W::permanent_limit, out)) return out; break;
        case 't': if (named_as(p, "temporaryLimit", W::temporary_limit, out)) return out; break;
        default: break;
      }
      break;
    case 15:
      switch (p[0]) {
        // All tap changer names share one kind and carry no detail. Whether the name says ratio or
        // phase, and which digit it ends with, is worked out later from the text by
        // `tap_changer_tag`.
        case 'p': if (named_as(p, "phaseTapChanger", W::tap_changer, out)) return out; break;
        case 'r': if (named_as(p, "ratioTapChanger", W::tap_changer, out)) return out; break;
        case 'v': if (named_as(p, "voltageLevelRef", W::voltage_level_ref, out)) return out; break;
        default: break;
      }
      break;
    case 16:
      switch (p[0]) {
        case 'e': if (named_as(p, "exponentialModel", W::exponential_model, out)) return out; break;
        case 'p':
          if (named_as(p, "phaseTapChanger1", W::tap_changer, out) ||
              named_as(p, "phaseTapChanger2", W::tap_changer, out) ||
              named_as(p, "phaseTapChanger3", W::tap_changer, out)) {
            return out;
          }
          break;
        case 'r':
          if (named_as(p, "ratioTapChanger1", W::tap_changer, out) ||
              named_as(p, "ratioTapChanger2", W::tap_changer, out) ||
              named_as(p, "ratioTapChanger3", W::tap_changer, out)) {
            return out;
          }
          break;
        case 's':
          if (named_as(p, "shuntLinearModel", W::shunt_linear_model, out) ||
              named_as(p, "shuntCompensator", W::equipment, out, equipment_detail(K::shunt, k_since_1_16))) {
            return out;
          }
          break;
        default: break;
      }
      break;
    case 17:
      switch (p[0]) {
        case 'a': if (named_as(p, "activePowerLimits", W::loading_limits, out, limits_detail(XiidmLimitKind::active_power, 0))) return out; break;
        default: break;
      }
      break;
    case 18:
      switch (p[0]) {
        case 'a':
          if (named_as(p, "activePowerControl", W::active_power_control, out) ||
              named_as(p, "activePowerLimits1", W::loading_limits, out, limits_detail(XiidmLimitKind::active_power, 1)) ||
              named_as(p, "activePowerLimits2", W::loading_limits, out, limits_detail(XiidmLimitKind::active_power, 2)) ||
              named_as(p, "activePowerLimits3", W::loading_limits, out, limits_detail(XiidmLimitKind::active_power, 3))) {
            return out;
          }
          break;
        case 'b': if (named_as(p, "busBreakerTopology", W::bus_breaker_topology, out)) return out; break;
        case 'i': if (named_as(p, "internalConnection", W::internal_connection, out)) return out; break;
        case 'r': if (named_as(p, "regulatingTerminal", W::regulating_terminal, out)) return out; break;
        default: break;
      }
      break;
    case 19:
      switch (p[0]) {
        case 'a': if (named_as(p, "apparentPowerLimits", W::loading_limits, out, limits_detail(XiidmLimitKind::apparent_power, 0))) return out; break;
        case 'l':
          if (named_as(p, "lccConverterStation", W::equipment, out, equipment_detail(K::lcc_station))) return out;
          break;
        case 'n': if (named_as(p, "nodeBreakerTopology", W::node_breaker_topology, out)) return out; break;
        case 's': if (named_as(p, "shuntNonLinearModel", W::shunt_non_linear_model, out)) return out; break;
        case 'v':
          if (named_as(p, "vscConverterStation", W::equipment, out, equipment_detail(K::vsc_station))) return out;
          break;
        default: break;
      }
      break;
    case 20:
      switch (p[0]) {
        case 'a':
          if (named_as(p, "apparentPowerLimits1", W::loading_limits, out, limits_detail(XiidmLimitKind::apparent_power, 1)) ||
              named_as(p, "apparentPowerLimits2", W::loading_limits, out, limits_detail(XiidmLimitKind::apparent_power, 2)) ||
              named_as(p, "apparentPowerLimits3", W::loading_limits, out, limits_detail(XiidmLimitKind::apparent_power, 3))) {
            return out;
          }
          break;
        case 'm': if (named_as(p, "minMaxReactiveLimits", W::min_max_reactive_limits, out)) return out; break;
        case 's':
          if (named_as(p, "staticVarCompensator", W::equipment, out, equipment_detail(K::static_var_compensator))) {
            return out;
          }
          break;
        default: break;
      }
      break;
    case 22:
      switch (p[0]) {
        // The name without a digit gets side 1, the same detail as `operationalLimitsGroup1`, so
        // the groups made from the two names cannot be told apart by their side.
        case 'o': if (named_as(p, "operationalLimitsGroup", W::limits_group, out, 1)) return out; break;
        case 't':
          if (named_as(p, "twoWindingsTransformer", W::equipment, out, equipment_detail(K::two_winding_transformer))) {
            return out;
          }
          break;
        case 'v': if (named_as(p, "voltageSourceConverter", W::voltage_source_converter, out)) return out; break;
        default: break;
      }
      break;
    case 23:
      switch (p[0]) {
        case 'l': if (named_as(p, "lineCommutatedConverter", W::line_commutated_converter, out)) return out; break;
        case 'o':
          if (named_as(p, "operationalLimitsGroup1", W::limits_group, out, 1) ||
              named_as(p, "operationalLimitsGroup2", W::limits_group, out, 2) ||
              named_as(p, "operationalLimitsGroup3", W::limits_group, out, 3)) {
            return out;
          }
          break;
        case 'r': if (named_as(p, "reactiveCapabilityCurve", W::reactive_capability_curve, out)) return out; break;
        default: break;
      }
      break;
    case 24:
      switch (p[0]) {
        case 't':
          if (named_as(p, "threeWindingsTransformer", W::equipment, out,
                       equipment_detail(K::three_winding_transformer))) {
            return out;
          }
          break;
        default: break;
      }
      break;
    case 30:
      switch (p[0]) {
        case 's':
          if (named_as(p, "selectedOperationalLimitsGroup", W::selected_operational_limits_group, out)) {
            return out;
          }
          break;
        default: break;
      }
      break;
    default: break;
  }
  return out;
}

// Gives the kind without the name or the detail. `close_element` needs it for a frame whose start
// left no kind in it.
WalkName walk_name_of(std::string_view name) { return named_element(name).kind; }

// Reads one start element outside a skipped subtree; `frame` is pushed by the caller.
// `kind` is the walk's name of the element.
// In line in its one caller.
[[gnu::always_inline]] inline CaseResult<void> read_element(XiidmReadState& state, const XiidmStartEvent& event,
                                                            WalkName kind, std::uint8_t detail, XiidmFrame& frame,
                                                            FindingCollector& findings) {
  const std::string_view name = event.local_name;
  const Map& map = event.attributes;
  // The first element takes a path of its own and must be `network`. It returns before
  // `frame.walk_name` is set, which is why closing the root has to look its name up.
  // `read_xiidm_network` comes before the namespace test because that test dereferences
  // `state.version`, which must be set by then.
  if (!state.root_seen) {
    if (name != "network") return xiidm_error("root element is not `network`");
    XIIDM_TRY(read_xiidm_network(state, map, frame, findings));
    const auto own = event.namespace_uri ? iidm_namespace_version(*event.namespace_uri) : std::nullopt;
    if (!own || *own != *state.version) {
      return xiidm_error(core::str_cat("XIIDM root element uses XML namespace ",
                                       quoted(event.namespace_uri.value_or("(none)")),
                                       " instead of its declared XIIDM namespace"));
    }
    // Keeps a copy of the root's namespace text. Later elements are compared with it as text, and
    // the version is worked out from the URI just when the texts differ. The URI is known to be
    // present here, since `own` would be empty without it.
    state.network_namespace = std::string(*event.namespace_uri);
    return {};
  }
  // An element that belongs to a supported extension has a namespace of its own, so it is let past
  // the comparison with the root's namespace. This holds just while an extension is open: the same
  // element elsewhere has to pass the comparison like the rest.
  const bool extension_element =
      state.current_extension && is_supported_extension_element(name, event.namespace_uri);
  // Elements in the root's own namespace, nearly all of them, skip reading its version again.
  if (!extension_element && !same_text(event.namespace_uri, state.network_namespace)) {
    // A text unlike the root's is not yet an error: what has to agree is the version the URI
    // states. An element with no namespace, with one that states no IIDM version, or with one of
    // another version is refused.
    const auto own = event.namespace_uri ? iidm_namespace_version(*event.namespace_uri) : std::nullopt;
    if (!own || *own != *state.version) {
      return xiidm_error(core::str_cat("XIIDM element ", quoted(name), " uses XML namespace ",
                                       quoted(event.namespace_uri.value_or("(none)")),
                                       " instead of the root network namespace"));
    }
  }
  const std::uint32_t minor = state.minor();
  // One lookup named the element; the switch below settles that name, not the text. A name whose
  // reading needs a parent it lacks is counted as an unmapped element, as a name the walk does not
  // read is.
  frame.walk_name = static_cast<std::uint8_t>(kind);
  // A case that returns has dealt with the element; a case that breaks sends it to `note_unmapped`
  // after the switch. So a child in the wrong place is either an error or an unmapped element,
  // depending on which of the two its case uses.
  switch (kind) {
    case WalkName::equipment: {
      // `danglingLine` at minor 16 has the 0x10 flag and 16 is above 15, so it is refused;
      // `boundaryLine` at minor 15 has the 0x20 flag and is refused as well. With neither flag set
      // both halves are false. A wrong version is an error, not an unmapped element.
      if (((detail & k_until_1_15) != 0 && minor > 15) || ((detail & k_since_1_16) != 0 && minor < 16)) {
        return xiidm_error(
            core::str_cat("XIIDM element ", quoted(name), " is not valid for the detected XIIDM version"));
      }
      const auto equipment = static_cast<XiidmEquipmentKind>(detail & k_equipment_kind_bits);
      return open_equipment(state, equipment, map, frame);
    }
    // A `network` met after the root goes through the same reader. When the component it
    // registered is a subnetwork, its close clears `in_subnetwork`.
    case WalkName::network: return read_xiidm_network(state, map, frame, findings);
    case WalkName::substation: {
      // The texts come back in the order of these names, so `texts[3]` is the country and
      // `texts[5]` the tags. A name added anywhere but at the end shifts the indexes used below.
      static constexpr auto k_names = read_names("id", "name", "fictitious", "country", "tso", "geographicalTags");
      const auto texts = gather_noting_unread(state, name, map, k_names);
      if (!texts[0] || texts[0]->empty()) return missing_text_attribute("id");
      const std::string_view id = *texts[0];
      // Registration is the last step that can fail, and it stands before the record is made, so a
      // refused substation leaves no entry in the list. It also fills `frame.component`, which the
      // record copies as its metadata.
      XIIDM_TRY(register_component(state, type_of<"substation">(), id, texts[1], texts[2], map, frame.component));
      // Voltage levels opened from here on take this id as their substation, until `close_element`
      // clears it at the substation's end.
      state.current_substation = state.lasting_text(map, id);
      // Made in its place in the list: nothing below can fail.
      XiidmSubstation& substation = state.substations.emplace_back();
      substation.id = *state.current_substation;
      substation.metadata = frame.component;
      if (texts[3]) substation.country.emplace(*texts[3]);
      if (texts[4]) substation.tso.emplace(*texts[4]);
      if (const std::optional<std::string_view> tags = texts[5]) {
        // Splits the tags at commas and drops empty pieces. For `a,,b` the pieces are `a` at 0, an
        // empty one at 2 and `b` at 3, which gives two tags. After a closing comma, as in `a,`,
        // `start` equals the size: `substr` still allows that position, gives an empty piece, and
        // the loop ends.
        std::size_t start = 0;
        while (start <= tags->size()) {
          const std::size_t comma = tags->find(',', start);
          const std::string_view piece =
              tags->substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
          if (!piece.empty()) substation.geographical_tags.emplace_back(piece);
          if (comma == std::string_view::npos) break;
          start = comma + 1;
        }
      }
      return {};
    }
    case WalkName::voltage_level: {
      // The level's texts, found in one pass that also counts the attributes no rule reads; each is
      // read and refused in turn as the attribute readers would.
      static constexpr auto k_names = read_names("id", "name", "fictitious", "topologyKind", "nominalV",
                                                 "lowVoltageLimit", "highVoltageLimit");
      const auto texts = gather_noting_unread(state, name, map, k_names);
      if (!texts[0] || texts[0]->empty()) return missing_text_attribute("id");
      const std::string_view id = *texts[0];
      if (!texts[3] || texts[3]->empty()) return missing_text_attribute("topologyKind");
      const std::string_view topology = *texts[3];
      std::optional<double> nominal;
      // An absent attribute must leave `nominal` empty and still count as success in
      // `plain_number`, because the refusal dereferences the text. Absence is then caught on the
      // next statement, where `required_number_attribute` is called just for the error it gives.
      if (!plain_number(texts[4], nominal)) return refused_number("nominalV", *texts[4]);
      if (!nominal) return std::move(required_number_attribute(map, "nominalV")).error();
      std::optional<double> low, high;
      if (!plain_number(texts[5], low)) return refused_number("lowVoltageLimit", *texts[5]);
      if (!plain_number(texts[6], high)) return refused_number("highVoltageLimit", *texts[6]);
      // An error from registration comes before one about an unknown `topologyKind`, since that
      // text is compared afterwards. The record is made after both, so neither leaves a voltage
      // level behind.
      XIIDM_TRY(register_component(state, type_of<"voltage_level">(), id, texts[1], texts[2], map, frame.component));
      TopologyKind kind = TopologyKind::bus_breaker;
      if (core::same_short_text(topology, "NODE_BREAKER")) {
        kind = TopologyKind::node_breaker;
      } else if (core::same_short_text(topology, "BUS_BREAKER")) {
        kind = TopologyKind::bus_breaker;
      } else {
        return xiidm_error(core::str_cat("voltage level ", quoted(id), " has unknown topologyKind ", quoted(topology)));
      }
      // Made in its place in the list: nothing below can fail.
      XiidmVoltageLevel& level = state.voltage_levels.emplace_back();
      level.nominal_v = *nominal;
      level.low_voltage_limit = low;
      level.high_voltage_limit = high;
      level.topology_kind = kind;
      // The current substation is cleared when its element closes, so a level that follows it
      // directly under the network is not tied to it by mistake.
      level.substation = state.current_substation;
      // Elements inside the level, such as busbar sections and internal connections, find their
      // level through this cursor. It has to be set before the first child is read and is cleared
      // at the level's end.
      state.current_voltage_level = state.lasting_text(map, id);
      level.id = *state.current_voltage_level;
      level.metadata = frame.component;
      return {};
    }
    case WalkName::bus: return read_bus(state, map, frame, findings);
    case WalkName::busbar_section: {
      // The section's texts, found in one pass that also counts the attributes no rule reads; each
      // is read and refused in turn as the attribute readers would.
      static constexpr auto k_names = read_names("id", "name", "fictitious", "node", "v", "angle");
      const auto texts = gather_noting_unread(state, name, map, k_names);
      if (!texts[0] || texts[0]->empty()) return missing_text_attribute("id");
      const std::string_view id = *texts[0];
      std::optional<double> v, angle;
      // The voltage and angle are read from the section at minor 0 alone. At later versions both
      // stay empty; as the two names are still in `k_names`, they are not counted as unread
      // either.
      if (minor == 0) {
        if (!plain_number(texts[4], v)) return refused_number("v", *texts[4]);
        if (!plain_number(texts[5], angle)) return refused_number("angle", *texts[5]);
      }
      // The direct parse settles the usual case. When the text is absent or does not parse,
      // `required_int_attribute` has the last word: it gives either the number or the error to
      // pass on.
      std::optional<std::int32_t> node = texts[3] ? parse_int32(*texts[3]) : std::nullopt;
      if (!node) {
        KEL_ASSIGN_OR_RETURN(node, required_int_attribute(map, "node"));
      }
      // `require_voltage_level` is called here just for its error, once it is known that no level
      // is open. Taking `.error()` relies on that call failing in the same case as this test.
      if (!state.current_voltage_level) return std::move(require_voltage_level(state, name)).error();
      XIIDM_TRY(register_component(state, type_of<"busbar_section">(), id, texts[1], texts[2], map, frame.component));
      // Made in its place in the list: nothing below can fail. A level holds a few sections: their
      // room is taken at the first.
      if (state.busbar_sections.capacity() == 0) state.busbar_sections.reserve(16);
      XiidmBusbarSection& section = state.busbar_sections.emplace_back();
      section.id = state.lasting_text(map, id);
      section.voltage_level = *state.current_voltage_level;
      section.node = *node;
      // The comma operator puts both assignments under the one condition. A section that states a
      // voltage without an angle, or the reverse, keeps neither, so a reader of the record can
      // count on having both or none.
      if (v && angle) section.v = v, section.angle = angle;
      return {};
    }
    case WalkName::internal_connection: {
      XiidmInternalConnection connection;
      KEL_ASSIGN_OR_RETURN(connection.node1, required_int_attribute(map, "node1"));
      KEL_ASSIGN_OR_RETURN(connection.node2, required_int_attribute(map, "node2"));
      KEL_ASSIGN_OR_RETURN(connection.voltage_level, require_voltage_level(state, name));
      static constexpr auto k_names = read_names("node1", "node2");
      note_unread(state, name, map, k_names);
      state.internal_connections.push_back(std::move(connection));
      return {};
    }
    // These elements just hold others and leave nothing behind themselves. Their children find the
    // voltage level or the equipment further out, and the first `section` is what makes the
    // non-linear model of a shunt.
    case WalkName::bus_breaker_topology:
    case WalkName::node_breaker_topology:
    case WalkName::shunt_non_linear_model: return {};
    case WalkName::area: {
      XiidmArea area;
      KEL_ASSIGN_OR_RETURN(area.id, required_text_attribute(map, "id"));
      area.name = optional_text_attribute(map, "name");
      KEL_ASSIGN_OR_RETURN(area.area_type, required_text_attribute(map, "areaType"));
      KEL_ASSIGN_OR_RETURN(area.interchange_target, optional_number_attribute(map, "interchangeTarget"));
      XIIDM_TRY(register_component(state, type_of<"area">(), area.id, map, frame.component));
      static constexpr auto k_names = read_names("id", "name", "fictitious", "areaType", "interchangeTarget");
      note_unread(state, name, map, k_names);
      // The cursor is an index, not a pointer, because the list may move its records as it grows.
      // It is taken before the record is added: with two areas held, the new one gets index 2.
      state.current_area = state.areas.size();
      state.areas.push_back(std::move(area));
      return {};
    }
    // A reference outside an area is counted as unmapped rather than refused. Inside one, the id
    // is stored as text; it is not checked here against the voltage levels read so far.
    case WalkName::voltage_level_ref:
      if (state.current_area) {
        KEL_ASSIGN_OR_RETURN(std::string id, required_text_attribute(map, "id"));
        state.areas[*state.current_area].voltage_levels.push_back(std::move(id));
        return {};
      }
      break;
    case WalkName::area_boundary:
      if (state.current_area) {
        KEL_ASSIGN_OR_RETURN(const std::string id, required_text_attribute(map, "id"));
        XiidmArea& area = state.areas[*state.current_area];
        // Boundaries are counted but not kept, and each one gives a finding that names its area
        // and its id.
        ++area.boundary_count;
        record_finding(findings, k_read_xiidm_field_unmapped,
                       core::str_cat("XIIDM area ", quoted(area.id), " boundary ", quoted(id),
                                     " is not represented in the balanced area table"));
        return {};
      }
      break;
    case WalkName::switch_element: return read_switch(state, map, frame, findings);
    case WalkName::tie_line: {
      // Below minor 10 a tie line goes to a reader of its own. From 10 to 15 its halves are named
      // by `danglingLineId1` and `danglingLineId2`, and from 16 on by `boundaryLineId1` and
      // `boundaryLineId2`; the other version's pair does not serve as a fallback.
      if (minor < 10) return read_legacy_tie_line(state, map, frame, findings);
      KEL_ASSIGN_OR_RETURN(std::string id, required_text_attribute(map, "id"));
      const bool boundary = minor >= 16;
      KEL_ASSIGN_OR_RETURN(std::string half1,
                           required_text_attribute(map, boundary ? "boundaryLineId1" : "danglingLineId1"));
      KEL_ASSIGN_OR_RETURN(std::string half2,
                           required_text_attribute(map, boundary ? "boundaryLineId2" : "danglingLineId2"));
      XIIDM_TRY(register_component(state, type_of<"tie_line">(), id, map, frame.component));
      // Both spellings of the half ids are listed whatever the version. A line at minor 16 that
      // also states `danglingLineId1` is therefore read without that attribute being reported as
      // unread.
      static constexpr auto k_names = read_names("id", "name", "fictitious", "danglingLineId1", "danglingLineId2",
                                                 "boundaryLineId1", "boundaryLineId2");
      note_unread(state, name, map, k_names);
      state.tie_lines.push_back(XiidmTieLine{std::move(id), std::move(half1), std::move(half2)});
      return {};
    }
    case WalkName::hvdc_line: {
      KEL_ASSIGN_OR_RETURN(std::string id, required_text_attribute(map, "id"));
      XIIDM_TRY(register_component(state, type_of<"hvdc">(), id, map, frame.component));
      // The event's map is reused for the next element: the record keeps a copy in the read's pool.
      state.hvdc_lines.push_back(XiidmHvdcLine{std::move(id), AttributeMap::pooled_copy(map, state.attribute_pool)});
      return {};
    }
    case WalkName::dc_node:
    case WalkName::dc_ground:
    case WalkName::dc_line:
    case WalkName::dc_switch: return read_dc_element(state, name, map, frame);
    case WalkName::zip_model:
    case WalkName::exponential_model: {
      // The owner is an index into `state.equipment`. All coefficients are read into a local model
      // first, so a missing or malformed one returns before the owner's model changes. A second
      // model in the same equipment replaces the first.
      KEL_ASSIGN_OR_RETURN(const std::size_t owner, equipment_parent(state));
      if (name == "zipModel") {
        XiidmZipModel zip;
        KEL_ASSIGN_OR_RETURN(zip.c0p, required_number_attribute(map, "c0p"));
        KEL_ASSIGN_OR_RETURN(zip.c1p, required_number_attribute(map, "c1p"));
        KEL_ASSIGN_OR_RETURN(zip.c2p, required_number_attribute(map, "c2p"));
        KEL_ASSIGN_OR_RETURN(zip.c0q, required_number_attribute(map, "c0q"));
        KEL_ASSIGN_OR_RETURN(zip.c1q, required_number_attribute(map, "c1q"));
        KEL_ASSIGN_OR_RETURN(zip.c2q, required_number_attribute(map, "c2q"));
        state.equipment[owner].children_mut().load_model = zip;
      } else {
        XiidmExponentialModel exponential;
        KEL_ASSIGN_OR_RETURN(exponential.np, required_number_attribute(map, "np"));
        KEL_ASSIGN_OR_RETURN(exponential.nq, required_number_attribute(map, "nq"));
        state.equipment[owner].children_mut().load_model = exponential;
      }
      return {};
    }
    case WalkName::shunt_linear_model: {
      KEL_ASSIGN_OR_RETURN(const std::size_t owner, equipment_parent(state));
      XiidmLinearSections linear;
      KEL_ASSIGN_OR_RETURN(const std::optional<double> g, optional_number_attribute(map, "gPerSection"));
      KEL_ASSIGN_OR_RETURN(linear.b_per_section, required_number_attribute(map, "bPerSection"));
      KEL_ASSIGN_OR_RETURN(linear.maximum_section_count, required_count_attribute(map, "maximumSectionCount"));
      // A missing `gPerSection` is read as 0, and `g_omitted` keeps the difference between a
      // stated 0 and no value at all.
      linear.g_per_section = g.value_or(0);
      state.equipment[owner].children_mut().section_model = linear;
      state.equipment[owner].children_mut().g_omitted = !g;
      return {};
    }
    case WalkName::section: {
      // `find_equipment_parent` gives an empty result where `equipment_parent` gives an error,
      // which suits an element that may stand elsewhere: a section whose parent is not a shunt
      // goes on to be counted as unmapped.
      const auto owner = find_equipment_parent(state);
      if (owner && state.equipment[*owner].kind == XiidmEquipmentKind::shunt) {
        XiidmEquipment& shunt = state.equipment[*owner];
        KEL_ASSIGN_OR_RETURN(const std::optional<double> g, optional_number_attribute(map, "g"));
        KEL_ASSIGN_OR_RETURN(const double b, required_number_attribute(map, "b"));
        XiidmEquipmentChildren& children = shunt.children_mut();
        // The first section puts an empty list in place of whatever model the shunt had, a linear
        // one included. The sections after it find the list there and are added in document order,
        // which is the order they keep.
        if (!std::holds_alternative<XiidmNonLinearSections>(children.section_model)) {
          children.section_model = XiidmNonLinearSections{};
        }
        std::get<XiidmNonLinearSections>(children.section_model).sections.push_back(XiidmSection{g.value_or(0), b});
        // The flag is set and not cleared, so one section without `g` marks the whole shunt.
        // Sections with `g` of 0.1, none and 0.2 are stored as 0.1, 0 and 0.2, and the flag stays
        // true after the third.
        if (!g) children.g_omitted = true;
        return {};
      }
      break;
    }
    case WalkName::min_max_reactive_limits: {
      XiidmReactiveLimits limits;
      // The texts found in one pass; each is read and refused in turn as the attribute readers would.
      static constexpr auto k_names = read_names("minQ", "maxQ");
      const auto texts = gather_attributes(map, k_names);
      // `plain_decimal` takes the simple forms. When it returns false, for an absent text as for
      // one it cannot read, `required_number_attribute` decides between a value and an error, so
      // the quick path adds no refusals of its own.
      if (!plain_decimal(texts[0], limits.min_q)) {
        KEL_ASSIGN_OR_RETURN(limits.min_q, required_number_attribute(map, "minQ"));
      }
      if (!plain_decimal(texts[1], limits.max_q)) {
        KEL_ASSIGN_OR_RETURN(limits.max_q, required_number_attribute(map, "maxQ"));
      }
      return set_reactive_limits(state, std::move(limits));
    }
    case WalkName::reactive_capability_curve: {
      XiidmReactiveLimits limits;
      // The limits are put in place with no points yet. The flag is what lets the `point` elements
      // that follow add themselves, and it tells these limits from a plain minimum and maximum.
      limits.curve = true;
      return set_reactive_limits(state, std::move(limits));
    }
    case WalkName::point: {
      XiidmCurvePoint point;
      // The texts found in one pass; each is read and refused in turn as the attribute readers would.
      static constexpr auto k_names = read_names("p", "minQ", "maxQ");
      const auto texts = gather_attributes(map, k_names);
      // The targets stand in the same order as `k_names`, so one `k` picks the text, the place to
      // store it and the name for the error. Changing one order without the other would swap
      // values without any error.
      double* const values[] = {&point.p, &point.min_q, &point.max_q};
      for (std::size_t k = 0; k < 3; ++k) {
        if (!plain_decimal(texts[k], *values[k])) {
          KEL_ASSIGN_OR_RETURN(*values[k], required_number_attribute(map, k_names[k]));
        }
      }
      KEL_ASSIGN_OR_RETURN(std::optional<XiidmReactiveLimits>* holder, reactive_limits_holder(state));
      // Limits must be there and must be a curve. A point under equipment with
      // `minMaxReactiveLimits` alone finds limits whose flag is false, and is refused like a point
      // with no limits at all.
      if (!*holder || !(*holder)->curve) return xiidm_error("XIIDM reactive capability point has no curve parent");
      // A curve has a few points: room for them is taken at its first.
      if ((*holder)->points.empty()) (*holder)->points.reserve(4);
      (*holder)->points.push_back(std::move(point));
      return {};
    }
    case WalkName::voltage_source_converter:
    case WalkName::line_commutated_converter:
      return read_converter(state, name == "voltageSourceConverter", map, frame);
    case WalkName::droop_curve: {
      KEL_ASSIGN_OR_RETURN(XiidmConverter* converter, converter_parent(state));
      // The list is made empty here so that its presence marks the element as seen. `segment`
      // tests for presence, not for content, which lets the first segment in and keeps a segment
      // outside a curve out.
      if (converter->droop_curve) return xiidm_error("AC/DC converter has more than one droopCurve");
      converter->droop_curve.emplace();
      return {};
    }
    case WalkName::segment: {
      KEL_ASSIGN_OR_RETURN(XiidmConverter* converter, converter_parent(state));
      if (!converter->droop_curve) return xiidm_error("droop segment has no droopCurve parent");
      DroopCurveSegment segment;
      KEL_ASSIGN_OR_RETURN(segment.minimum_voltage_kv, required_number_attribute(map, "minV"));
      KEL_ASSIGN_OR_RETURN(segment.maximum_voltage_kv, required_number_attribute(map, "maxV"));
      KEL_ASSIGN_OR_RETURN(segment.k, required_number_attribute(map, "k"));
      converter->droop_curve->push_back(segment);
      return {};
    }
    case WalkName::pcc_terminal: {
      KEL_ASSIGN_OR_RETURN(XiidmConverter* converter, converter_parent(state));
      // A second `pccTerminal` is refused, so the first cannot be overwritten unnoticed. The
      // regulating terminal of equipment has no such test: there a later one replaces the earlier.
      if (converter->pcc_terminal) return xiidm_error("AC/DC converter has more than one pccTerminal");
      KEL_ASSIGN_OR_RETURN(converter->pcc_terminal, read_terminal_ref(state, map));
      return {};
    }
    case WalkName::regulating_terminal: {
      KEL_ASSIGN_OR_RETURN(const std::size_t owner, equipment_parent(state));
      KEL_ASSIGN_OR_RETURN(state.equipment[owner].children_mut().regulating_terminal, read_terminal_ref(state, map));
      return {};
    }
    case WalkName::alias: {
      // The search runs from the innermost open element outwards and stops at the first with a
      // component. The alias is not on the stack yet, as its frame is pushed after this read. An
      // alias in a load inside a voltage level thus goes to the load.
      const auto owner = std::find_if(state.element_stack.rbegin(), state.element_stack.rend(),
                                      [](const XiidmFrame& f) { return f.has_component(); });
      if (owner == state.element_stack.rend()) return xiidm_error("alias or property has no identifiable parent");
      // Made in its place in the owner's list, its text gathered there as it comes.
      std::vector<ComponentAlias>& aliases = state.component_metadata[owner->component].aliases.mutable_value();
      // A component has one alias or a few, a branch one for each terminal: room for two is taken at
      // the first.
      if (aliases.capacity() == 0) aliases.reserve(2);
      ComponentAlias& made = aliases.emplace_back();
      static constexpr std::string_view k_type = "type";
      if (const std::optional<std::string_view> type = map.find(k_type)) made.alias_type.emplace(*type);
      // Just the owner is noted, not the alias, so the text pieces and the close find the alias as
      // the last in the owner's list. No other alias may be added to that owner while this one is
      // open.
      state.pending_alias.emplace(XiidmPendingAlias{owner->component});
      return {};
    }
    case WalkName::property: return read_property(state, map, findings);
    case WalkName::extension: return read_extension(state, map);
    case WalkName::active_power_control: {
      // The version comes from the element's own namespace, not from the network's, since this
      // element belongs to an extension.
      const std::optional<int> version = active_power_control_version(event.namespace_uri);
      if (!version) return xiidm_error("activePowerControl uses an unsupported XML namespace");
      return read_active_power_control(state, map, *version);
    }
    case WalkName::slack_terminal: {
      if (!state.current_extension) return xiidm_error("slackTerminal appears outside an extension");
      KEL_ASSIGN_OR_RETURN(XiidmTerminalRef terminal, read_terminal_ref(state, map));
      state.slack_terminals.push_back(XiidmSlackTerminal{*state.current_extension, std::move(terminal)});
      return {};
    }
    case WalkName::tap_changer:
      // The tag is worked out from the name's text. `step` below has no such lookup: it depends on
      // the cursor alone, so a step outside a tap changer is counted as unmapped.
      if (const auto tag = tap_changer_tag(name)) return read_tap_changer(state, *tag, map, findings);
      break;
    case WalkName::step:
      if (state.current_tap_changer) return read_tap_step(state, map);
      break;
    case WalkName::terminal_ref: {
      // Outside a tap changer this element is passed over with neither an error nor a finding.
      // Inside one it gives the regulating terminal, and a later one in the same tap changer
      // replaces it.
      if (!state.current_tap_changer) return {};
      KEL_ASSIGN_OR_RETURN(XiidmTerminalRef terminal, read_terminal_ref(state, map));
      XiidmTapChanger* changer = open_tap_changer(state);
      if (changer == nullptr) return xiidm_error("tap changer child has no tap changer parent");
      changer->regulating_terminal = std::move(terminal);
      return {};
    }
    case WalkName::limits_group: {
      // Read as `equipment_parent` and `required_text_view` read them, without a result to pass on.
      const std::optional<std::size_t> owner = find_equipment_parent(state);
      if (!owner) [[unlikely]] return std::move(equipment_parent(state)).error();
      static constexpr std::string_view k_id = "id";
      const std::optional<std::string_view> id = map.find(k_id);
      if (!id || id->empty()) [[unlikely]] return missing_text_attribute("id");
      std::vector<XiidmLimitGroup>& groups = state.equipment[*owner].limit_groups;
      // A branch mostly states a group for each side: room for two is taken at the first.
      if (groups.capacity() == 0) groups.reserve(2);
      // The id has been tested by now, so a group without one is refused before it takes a place
      // in the list.
      XiidmLimitGroup& group = groups.emplace_back();
      group.id.append(*id);  // a fresh text: appending costs less than the general assignment
      group.side = detail;  // the side the name states, known from the name's entry
      return {};
    }
    case WalkName::loading_limits:
      // The kind and side the name states, known from the name's entry.
      return read_loading_limits(state, name, LimitsTag{static_cast<XiidmLimitKind>(detail & 0x0F), detail >> 4}, map);
    case WalkName::temporary_limit:
      if (state.current_limits) return read_temporary_limit(state, map);
      break;
    case WalkName::permanent_limit:
    case WalkName::selected_operational_limits_group:
      // These two are known names whose data is dropped: every occurrence records a finding here,
      // while names the walk does not read go through `note_unmapped` and are reported at the
      // document's end.
      record_finding(findings, k_read_xiidm_field_unmapped,
                     core::str_cat("XIIDM ", quoted(name), " data is not yet mapped"));
      return {};
    case WalkName::other: break;
  }
  // An unmapped element is still opened as a frame, and its children are read by the same rules.
  // This differs from a foreign element in an extension, whose whole subtree is skipped.
  note_unmapped(state.unmapped_elements, name, {}, findings);
  return {};
}

// Ends the alias opened by the `alias` case of `read_element`. An alias with no text, or with
// nothing but blanks, is an error. An empty alias element gets here too, straight from its start,
// and fails the same way.
[[gnu::noinline]] CaseResult<void> close_alias(XiidmReadState& state) {
  if (!state.pending_alias) return xiidm_error("closing alias without an open alias");
  // The alias made at its start, the last of its owner's, holds the collected text.
  std::string& value = state.component_metadata[state.pending_alias->owner].aliases.back().value;
  // The text above was reached through the pending alias, so this reset has to come after it. It
  // also comes before the tests below, so the alias counts as closed even when its text is
  // refused.
  state.pending_alias.reset();
  // The collected text is trimmed once, at its two ends, where it is.
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  std::size_t end = value.size();
  while (end > 0 && blank(value[end - 1])) --end;
  if (end == 0) return xiidm_error("XIIDM alias is empty");
  // The loop below has no bound of its own: `end` is above 0 here, so a character that is not
  // blank exists and stops it. The tail is cut before the head so that `end` still fits. Two
  // blanks, `T1` and one blank make `end` 4 and `start` 2, and leave `T1`.
  std::size_t start = 0;
  while (blank(value[start])) ++start;
  if (end != value.size()) value.resize(end);
  if (start != 0) value.erase(0, start);
  return {};
}

// What closing an element ends: alias, cursors and containers.
// In line: most elements end nothing, and their close costs no call.
[[gnu::always_inline]] inline CaseResult<void> close_element(XiidmReadState& state, std::string_view name,
                                                             const XiidmFrame& frame) {
  // The name the start gave the element (the root's is looked up here).
  const WalkName kind =
      frame.walk_name == XiidmFrame::k_unnamed ? walk_name_of(name) : static_cast<WalkName>(frame.walk_name);
  // Closing a parent clears its cursor, so that a later sibling's children do not attach to a
  // parent that has ended. A cursor is emptied, not set back to an outer value: it holds one
  // level. A new element that sets a cursor at its start needs its reset here.
  switch (kind) {
    case WalkName::alias: XIIDM_TRY(close_alias(state)); break;
    case WalkName::tap_changer: state.current_tap_changer.reset(); break;
    case WalkName::loading_limits: state.current_limits.reset(); break;
    case WalkName::area: state.current_area.reset(); break;
    case WalkName::network:
      // The root and a nested network share this name, so the registered component decides which
      // one ends. The test for a component comes first because `frame.component` is used as an
      // index.
      if (frame.has_component() &&
          state.component_metadata[frame.component].component.component_type() == "subnetwork") {
        state.in_subnetwork = false;
      }
      break;
    case WalkName::extension: state.current_extension.reset(); break;
    case WalkName::substation: state.current_substation.reset(); break;
    case WalkName::voltage_level: state.current_voltage_level.reset(); break;
    default: break;
  }
  return {};
}

}  // namespace

// The refusal of an end that closes no open element or another one than the innermost: out of line,
// so that every other end's handling stays small.
[[gnu::noinline, gnu::cold]] CaseError unmatched_end(const XiidmReadState& state, std::string_view local_name) {
  if (state.element_stack.empty()) {
    return xiidm_error(core::str_cat("unexpected closing element ", quoted(local_name)));
  }
  return xiidm_error(core::str_cat("closing element ", quoted(local_name), " does not match ",
                                   quoted(state.element_stack.back().name)));
}

// Tells whether a URI is outside the IIDM namespaces, with the last two foreign ones kept to save
// the full test. IIDM namespaces are not noted, so a match in the notes can be answered at once
// with true.
bool foreign_namespace(XiidmReadState& state, std::string_view uri) {
  // The notes start empty and are then not read, so an empty text is tested as any other.
  std::array<std::string, 2>& kept = state.last_foreign_namespaces;
  for (const std::string& note : kept) {
    if (!note.empty() && uri == note) return true;
  }
  if (is_iidm_namespace(uri)) return false;
  // The new note takes the place of the older one.
  kept[state.older_foreign_namespace].assign(uri);
  // The index flips between 0 and 1. Foreign namespaces X, Y and Z met in turn go to places 0, 1
  // and 0, so Z drives out X. A hit does not change the order: what is replaced is the one noted
  // first, not the one used least recently.
  state.older_foreign_namespace ^= 1;
  return true;
}

}  // namespace kelvane::tx::xiidm_walk

namespace kelvane::tx {

// Several kinds share a text, such as lines and two-winding transformers under `branch`, so the
// kind cannot be worked back from it. The switch has no default, which lets a compiler warn about
// a kind left out; the text after it serves values outside the enumeration.
std::string_view xiidm_component_type(XiidmEquipmentKind kind) noexcept {
  switch (kind) {
    case XiidmEquipmentKind::load: return "load";
    case XiidmEquipmentKind::generator: return "generator";
    case XiidmEquipmentKind::battery: return "storage";
    case XiidmEquipmentKind::shunt: return "shunt";
    case XiidmEquipmentKind::static_var_compensator: return "static_var_compensator";
    case XiidmEquipmentKind::dangling_line: return "boundary_line";
    case XiidmEquipmentKind::line:
    case XiidmEquipmentKind::two_winding_transformer: return "branch";
    case XiidmEquipmentKind::three_winding_transformer: return "transformer_3w";
    case XiidmEquipmentKind::vsc_station:
    case XiidmEquipmentKind::lcc_station: return "hvdc_converter";
  }
  return "equipment";
}

// Kinds not listed count as having one side, so a new kind with more terminals has to be added
// here or its further sides are not counted.
int xiidm_side_count(XiidmEquipmentKind kind) noexcept {
  switch (kind) {
    case XiidmEquipmentKind::line:
    case XiidmEquipmentKind::two_winding_transformer: return 2;
    case XiidmEquipmentKind::three_winding_transformer: return 3;
    default: return 1;
  }
}

CaseResult<void> handle_xiidm_start(XiidmReadState& state, const XiidmStartEvent& event, FindingCollector& findings) {
  using xiidm_walk::close_element, xiidm_walk::named_element, xiidm_walk::NamedElement, xiidm_walk::note_unmapped,
      xiidm_walk::quoted, xiidm_walk::read_element;
  // Counts the open elements of a skipped subtree. Empty elements are left out because no end call
  // follows for them. With `a` holding an empty `b` and a full `c`, the depth goes to 1 at `a`,
  // stays at `b`, goes to 2 at `c`, and the two ends bring it back to 0.
  if (state.skip_depth > 0) {
    if (!event.empty) ++state.skip_depth;
    return {};
  }
  // Inside an extension, an element is read just when it is `extension` or a supported extension
  // element. Another one in a foreign namespace is noted with the extension it stands in and
  // skipped with its subtree; one in an IIDM namespace, or in none, is an error.
  if (state.current_extension && event.local_name != "extension" &&
      !is_supported_extension_element(event.local_name, event.namespace_uri)) {
    if (event.namespace_uri && xiidm_walk::foreign_namespace(state, *event.namespace_uri)) {
      note_unmapped(state.unmapped_extension_elements, event.local_name, *state.current_extension, findings);
      // The depth starts at 1 for this element itself. An empty one has no subtree to skip, and
      // setting the depth for it would swallow the end of the element around it.
      if (!event.empty) state.skip_depth = 1;
      return {};
    }
    return xiidm_error(core::str_cat("XIIDM model element ", quoted(event.local_name), " appears inside an extension"));
  }
  // The open elements of a document nest a few deep: their room is taken at the first.
  if (state.element_stack.capacity() == 0) state.element_stack.reserve(16);
  XiidmFrame frame;
  // The frame keeps the table's copy of a known name; another name is kept once for the document.
  const NamedElement named = named_element(event.local_name);
  if (named.name_size != 0) {
    frame.name = named.name();
  } else {
    // The name in the event may not last until the element's end, when it is compared with the
    // closing name, so the frame takes it from the set. Looking before adding means that a name
    // met again adds no second entry.
    auto held = state.element_names.find(event.local_name);
    if (held == state.element_names.end()) held = state.element_names.emplace(event.local_name).first;
    frame.name = *held;
  }
  const bool empty = event.empty;
  // The element is read before its frame is pushed, so every search for a parent sees the
  // enclosing elements alone. When the read fails, nothing has been pushed.
  XIIDM_TRY(read_element(state, event, named.kind, named.detail, frame, findings));
  // An empty element gets no end call, so it is closed here. Without this, an empty voltage level
  // would stay the current one and take in whatever followed it.
  if (empty) return close_element(state, frame.name, frame);
  state.element_stack.push_back(std::move(frame));
  return {};
}

// Must be called just while an alias is open, as the pending alias is dereferenced without a test.
// The text may come in several pieces: they are joined as they are, and blanks are trimmed once at
// the close, so a blank at the edge of a piece inside the text is kept.
void append_xiidm_alias_text(XiidmReadState& state, std::string_view text) {
  state.component_metadata[state.pending_alias->owner].aliases.back().value.append(text);
}

CaseResult<void> handle_xiidm_end(XiidmReadState& state, std::string_view local_name, FindingCollector&) {
  using xiidm_walk::close_element, xiidm_walk::quoted, xiidm_walk::same_text;
  // This test has to come first: elements in a skipped subtree were not pushed, so comparing their
  // ends with the innermost open element would refuse a well-formed document.
  if (state.skip_depth > 0) {
    --state.skip_depth;
    return {};
  }
  if (state.element_stack.empty() || !same_text(state.element_stack.back().name, local_name)) [[unlikely]] {
    return xiidm_walk::unmatched_end(state, local_name);
  }
  // Closing reads the frame where it is; it is dropped after.
  CaseResult<void> closed = close_element(state, local_name, state.element_stack.back());
  // The frame is passed to `close_element` by reference, so it can be dropped only after that
  // call. It is dropped even when the close fails, and the error is returned afterwards.
  state.element_stack.pop_back();
  return closed;
}

CaseResult<BalancedNetwork> finish_xiidm_document(XiidmReadState state, FindingCollector& findings) {
  using xiidm_walk::quoted, xiidm_walk::report_unmapped;
  // A document with no root, with elements still open or with an alias still open is refused
  // before any finding is reported or any network is built.
  if (!state.root_seen || !state.element_stack.empty() || state.pending_alias) {
    return xiidm_error("incomplete XIIDM document");
  }
  report_unmapped(state.unmapped_elements, false, findings);
  report_unmapped(state.unmapped_extension_elements, true, findings);
  // One finding per element name, however many attributes it leaves unread.
  const std::vector<TextPairCounts::Counted> unread = state.unread_attributes.ordered();
  // The outer loop takes one element name a time and the inner one runs through its attributes,
  // which relies on `ordered` placing equal element names next to each other. Entries for `load`
  // `x`, `load` `y` and `bus` `z` give two findings. The inner loop always takes at least one
  // entry, so the outer one moves on.
  for (auto at = unread.begin(); at != unread.end();) {
    const std::string_view element = at->first;
    core::FoldedItems names;
    std::string single;
    for (; at != unread.end() && at->first == element; ++at) {
      const std::uint64_t count = at->count;
      // Overwritten for every attribute, so it holds the last one; that is enough, because it is
      // used just when the element has a single unread name. With more names, the folded list
      // gives the samples and the total instead.
      single = core::str_cat(quoted(at->second), " is not represented in the Kelvane model (",
                             std::to_string(count), count == 1 ? " element)" : " elements)");
      names.add(core::str_cat(quoted(at->second), " (", count, ")"));
    }
    record_finding(findings, k_read_xiidm_field_unmapped,
                   names.count() == 1
                       ? core::str_cat("XIIDM ", quoted(element), " attribute ", single)
                       : core::str_cat("XIIDM ", quoted(element), " attributes ", names.samples(), " (",
                                       names.count(), " names) are not represented in the Kelvane model"));
  }
  // The lists keep the room they grew to: copying them into lists of their own size would move every
  // record once more. The room past their records is never written, but what it costs in resident
  // size depends on where the allocator found it: pages fresh from the system stay unbacked until
  // touched, while room carved from heap pages used before (below malloc's mmap threshold, which
  // rises as large blocks are freed) is resident already.
  return build_xiidm_network(state, findings);
}

CaseError add_element_context(CaseError error, std::string_view local_name, std::optional<std::string_view> id,
                              std::uint64_t position) {
  using xiidm_walk::quoted;
  // Context is added to format reading errors alone; an error of another sort is returned
  // unchanged. For a message M about a load with id L1 at byte 120, the result reads M (element
  // load L1 at byte 120), with both names quoted; without an id just the element's name is given.
  const auto* read = std::get_if<CaseError::FormatRead>(&error.value());
  if (read == nullptr) return error;
  const std::string element = id ? core::str_cat(quoted(local_name), " ", quoted(*id)) : quoted(local_name);
  return CaseError{CaseError::FormatRead{
      read->format, core::str_cat(read->message, " (element ", element, " at byte ", std::to_string(position), ")")}};
}

}  // namespace kelvane::tx

