// The readers of the IIDM elements the walk hands on.
#include "tx/format/xiidm/walk_readers.h"

namespace kelvane::tx::xiidm_walk {
namespace {

// The major version is fixed here, so a minor of 17 gives "1.17".
std::string version_text(std::uint32_t minor) { return core::str_cat("1.", std::to_string(minor)); }

// Makes an identity for a component that is named but not registered here, such as the node a DC
// terminal refers to or the parent of a subnetwork. Nothing is looked up in the identifier index,
// so a reference may come before the element it names; only the text itself can be refused.
CaseResult<ComponentId> component_id(std::string_view type, std::string_view id) {
  core::Result<ComponentId> made = core::new_component_id(type, std::string(id));
  if (!made.ok()) return xiidm_error(core::display_error(made.error()));
  return std::move(made).value();
}

// The position of the metadata record registered last, which elements keep for their component.
std::uint32_t last_registered(const XiidmReadState& state) noexcept {
  // Must follow a registration directly. With 8 records in the list it gives 7, and a later
  // registration would make it name another component.
  return static_cast<std::uint32_t>(state.component_metadata.size() - 1);
}

// In line in each registration of equipment.
[[gnu::always_inline]] inline const core::ComponentType& equipment_type(XiidmEquipmentKind kind) {
  // Never destroyed: a read may still be running while the process exits.
  static const std::vector<core::ComponentType>& types = *new std::vector<core::ComponentType>([] {
    // The list is filled in the order of the enumeration's values, which is what lets `kind` index
    // it directly. A function static is initialised once even when several reads start together.
    std::vector<core::ComponentType> made;
    for (std::size_t k = 0; k < k_xiidm_equipment_kind_count; ++k) {
      made.push_back(core::new_component_type(xiidm_component_type(static_cast<XiidmEquipmentKind>(k))).value());
    }
    return made;
  }());
  return types[static_cast<std::size_t>(kind)];
}

// A record's identity, made where the record's first member is made (a conversion's result
// initialises that member itself).
struct IdentityInPlace {
  const core::ComponentType& type;
  std::string_view id;  // bounded already
  operator ComponentId() const { return core::bounded_component_id(type, id); }
};

// The refusal of an identifier the index holds already or that is empty.
[[gnu::noinline, gnu::cold]] CaseError refused_identifier(std::string_view id) {
  return xiidm_error(core::str_cat("duplicate or empty XIIDM identifier ", quoted(id)));
}

// The refusal of a local id the identity does not take, as the general constructor gives it.
[[gnu::noinline, gnu::cold]] CaseError refused_local_id(const core::ComponentType& type, std::string_view id) {
  // Called only after `is_bounded_identifier` has said no, because `error()` is taken without
  // asking whether the constructor refused.
  return xiidm_error(core::display_error(core::new_component_id(type, id).error()));
}

// A fictitious flag text of another form than the plain ones, read as the attribute readers read it.
[[gnu::noinline]] CaseResult<bool> other_fictitious_flag(const Map& map, std::optional<std::string_view> text) {
  // An absent flag reads as false; a text that is no boolean is refused.
  KEL_ASSIGN_OR_RETURN(const std::optional<bool> read, bool_from(map, "fictitious", text));
  return read.value_or(false);
}

// Registers `id` and gives its new metadata record, which holds the component's identity (valid
// until the next registration, as is `entry`'s index entry when `entry` is given). `name` and
// `fictitious` are the element's texts of those attributes, found already. In line in each caller,
// its refusals out of line.
[[gnu::always_inline]] inline CaseResult<ComponentMetadata*> register_metadata(
    XiidmReadState& state, const core::ComponentType& type, std::string_view id,
    const std::optional<std::string_view>& name, const std::optional<std::string_view>& fictitious_text, const Map& map,
    XiidmIdentifierIndex::Entry** entry = nullptr) {
  // The index stores the position the new metadata record is about to take, so the list's size is
  // read before the record is added: with 5 records present the entry gets 5, and the
  // `emplace_back` below fills that place. No other record may be added in between. An empty id is
  // turned into a null entry so that it shares the refusal of a repeated one.
  XiidmIdentifierIndex::Entry* inserted =
      id.empty() ? nullptr
                 : state.identifiers.insert(id, static_cast<std::uint32_t>(state.component_metadata.size()),
                                            map.holds_in_held_text(id));
  if (inserted == nullptr) [[unlikely]] return refused_identifier(id);
  if (entry != nullptr) *entry = inserted;
  // A local id the identity takes is checked once, here; the general constructor gives the refusal.
  if (!core::is_bounded_identifier(id)) [[unlikely]] return refused_local_id(type, id);
  bool fictitious = false;
  if (!plain_flag(fictitious_text, fictitious)) {
    KEL_ASSIGN_OR_RETURN(fictitious, other_fictitious_flag(map, fictitious_text));
  }
  // The identity is made in its record, never moved; callers copy it from there.
  ComponentMetadata& metadata = state.component_metadata.emplace_back(IdentityInPlace{type, id});
  if (name) metadata.name.emplace(*name);
  metadata.fictitious = fictitious;
  // A component read while a subnetwork is open becomes a member of the subnetwork added last.
  // `read_xiidm_network` registers the subnetwork itself before it sets `in_subnetwork`, so a
  // subnetwork is not listed among its own members.
  if (state.in_subnetwork && !state.subnetworks.empty()) {
    state.subnetworks.back().members.push_back(metadata.component);
  }
  return &metadata;
}

// For callers that have not gathered the element's texts: looks up `name` and `fictitious` in the
// map, then does the same registration.
CaseResult<ComponentMetadata*> register_metadata(XiidmReadState& state, const core::ComponentType& type,
                                                 std::string_view id, const Map& map,
                                                 XiidmIdentifierIndex::Entry** entry = nullptr) {
  return register_metadata(state, type, id, map.find("name"), map.find("fictitious"), map, entry);
}

CaseResult<std::uint8_t> parse_terminal_number(std::string_view attribute, std::string_view text) {
  if (text == "ONE") return std::uint8_t{1};
  if (text == "TWO") return std::uint8_t{2};
  // The third terminal can be named by `side` only, so `number="THREE"` falls through to the
  // refusal below.
  if (text == "THREE" && attribute == "side") return std::uint8_t{3};
  return xiidm_error(core::str_cat("unknown XIIDM terminal ", attribute, " ", quoted(text)));
}

// In line in each caller: one runs for every equipment element.
[[gnu::always_inline]] inline CaseResult<std::size_t> register_equipment(XiidmReadState& state, XiidmEquipmentKind kind,
                                                                         Map&& attributes, XiidmFrame& frame,
                                                                         std::optional<std::string_view> voltage_level) {
  const std::optional<std::string_view> id = attributes.find("id");
  if (!id || id->empty()) return xiidm_error("missing required attribute `id`");
  XiidmIdentifierIndex::Entry* entry = nullptr;
  KEL_TRY(register_metadata(state, equipment_type(kind), *id, attributes, &entry));
  // Two positions are kept because metadata and equipment are separate lists. With 7 metadata
  // records and 2 equipment records present, the new element gets component 7 and equipment 2.
  const std::size_t position = state.equipment.size();
  // Registration refused a repeated identifier, so the entry is this element's own.
  entry->equipment = static_cast<std::uint32_t>(position);
  frame.component = last_registered(state);
  frame.equipment = static_cast<std::uint32_t>(position);
  // The record is made in its place in the list: nothing below can fail.
  XiidmEquipment& equipment = state.equipment.emplace_back();
  equipment.kind = kind;
  equipment.metadata = frame.component;
  // The id is a view found in `attributes`, so it is used here, before the map is moved into the
  // record below.
  equipment.id = state.lasting_pooled_text(attributes, *id);
  equipment.voltage_level = voltage_level;
  equipment.attributes = std::move(attributes);
  return position;
}

// Gives the position of the group that holds limits stated outside any operational limits group,
// making it at the first use. `currentLimits1` and `activePowerLimits1` on one line therefore
// share one group of side 1. A group the document itself names "DEFAULT" does not match, as
// `implicit` is tested rather than the id. A position is returned because adding a group may move
// the others.
std::size_t default_limits_group(XiidmEquipment& equipment, int side) {
  for (std::size_t i = 0; i < equipment.limit_groups.size(); ++i) {
    if (equipment.limit_groups[i].implicit && equipment.limit_groups[i].side == side) return i;
  }
  XiidmLimitGroup group;
  group.id = "DEFAULT";
  group.side = side;
  group.implicit = true;
  equipment.limit_groups.push_back(std::move(group));
  return equipment.limit_groups.size() - 1;
}

// Looks at the whole stack, not just the direct parent, so that a point inside a curve inside a
// converter still counts as within the converter.
bool converter_open(const XiidmReadState& state) {
  return std::any_of(state.element_stack.begin(), state.element_stack.end(),
                     [](const XiidmFrame& f) { return f.has_converter(); });
}

// The innermost open converter decides. If it is a line commutated one the search stops and the
// refusal is given, instead of going on to an outer element.
CaseResult<XiidmConverter*> vsc_parent(XiidmReadState& state) {
  for (auto it = state.element_stack.rbegin(); it != state.element_stack.rend(); ++it) {
    if (!it->has_converter()) continue;
    if (!it->vsc_converter) break;
    return &state.vsc_converters[it->converter];
  }
  return xiidm_error("reactive limits have no voltageSourceConverter parent");
}

}  // namespace

// Counts the element under its name and extension without recording a finding yet;
// `report_unmapped` later turns the whole tally into one finding.
void note_unmapped(XiidmReadState::UnmappedElements& unmapped, std::string_view name, std::string_view extension,
                   const FindingCollector& findings) {
  // The count is tested before it is raised, so the span is taken from the first unmapped element
  // and later ones leave it as it is.
  if (unmapped.count++ == 0 && findings.source_cursor) unmapped.first_span = findings.source_cursor->current_span;
  count_text_pair(unmapped.names, name, extension);
}

void report_unmapped(const XiidmReadState::UnmappedElements& unmapped, bool extension, FindingCollector& findings) {
  if (unmapped.count == 0) return;
  // Only the first names are written; the others are only counted.
  const std::vector<TextPairCounts::Counted> names_in_order = unmapped.names.first_ordered(core::FoldedItems::k_kept);
  // The message is written in one text: the written names joined by ", ", then " and {n} more" for
  // the names past them, as a fold of the names gives it.
  std::string message;
  // The sizes are an estimate that spares regrowth; a longer message still fits, as the string
  // grows.
  message.reserve(160 + 48 * names_in_order.size());
  const auto append_name = [&](const TextPairCounts::Counted& key) {
    message.append("`").append(key.first);
    if (extension) message.append("` on `").append(key.second);
    message.append("`");
  };
  // `note_unmapped` raises the count and the names together, so a count of 1 means one name is
  // held and `front()` may be taken. The singular form leaves out the tallies.
  if (unmapped.count == 1) {
    message.append(extension ? "XIIDM extension element " : "XIIDM element ");
    append_name(names_in_order.front());
    message.append(extension ? " is retained only by exact same format emission" : " is not mapped");
  } else {
    // With `foo` seen twice and `bar` once, listed in that order, the text is "XIIDM elements
    // `foo` (2), `bar` (1) (3 elements of 2 name(s)) are not mapped".
    message.append(extension ? "XIIDM extension elements " : "XIIDM elements ");
    for (std::size_t k = 0; k < names_in_order.size(); ++k) {
      if (k != 0) message.append(", ");
      append_name(names_in_order[k]);
      message.append(" (").append(std::to_string(names_in_order[k].count)).append(")");
    }
    // `names.size()` counts distinct names, not elements: 12 names with 10 written add " and 2
    // more".
    if (unmapped.names.size() > names_in_order.size()) {
      message.append(" and ").append(std::to_string(unmapped.names.size() - names_in_order.size())).append(" more");
    }
    message.append(" (").append(std::to_string(unmapped.count)).append(" elements of ");
    message.append(std::to_string(unmapped.names.size())).append(" name(s))");
    message.append(extension ? " are retained only by exact same format emission" : " are not mapped");
  }
  // The finding takes its place in the source from the cursor, which by now may stand elsewhere.
  // The cursor is set to the first unmapped element for this one finding and put back afterwards,
  // so that later findings keep their own place.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> held;
  if (findings.source_cursor) {
    held = findings.source_cursor->current_span;
    findings.source_cursor->current_span = unmapped.first_span;
  }
  record_finding(findings, k_read_xiidm_element_unmapped, std::move(message));
  if (findings.source_cursor) findings.source_cursor->current_span = held;
}

// Returns a copy of the identity, since the metadata pointer is valid only until the next
// registration. Callers that also need the record's position ask `last_registered` straight
// afterwards.
CaseResult<ComponentId> register_component(XiidmReadState& state, const core::ComponentType& type,
                                           std::string_view id, const Map& map) {
  KEL_ASSIGN_OR_RETURN(const ComponentMetadata* metadata, register_metadata(state, type, id, map));
  return metadata->component;
}

// Gives the position of the record instead of a copy of the identity. `component` is left
// untouched when the registration is refused.
CaseResult<void> register_component(XiidmReadState& state, const core::ComponentType& type, std::string_view id,
                                    const Map& map, std::uint32_t& component) {
  XIIDM_TRY(register_metadata(state, type, id, map));
  component = last_registered(state);
  return {};
}

// For readers that found the name and the fictitious flag in their own pass over the attributes,
// so that the map is not searched for them again.
CaseResult<void> register_component(XiidmReadState& state, const core::ComponentType& type, std::string_view id,
                                    const std::optional<std::string_view>& name,
                                    const std::optional<std::string_view>& fictitious,
                                    const Map& map, std::uint32_t& component) {
  XIIDM_TRY(register_metadata(state, type, id, name, fictitious, map));
  component = last_registered(state);
  return {};
}

// `element` serves the refusal's text only. The result is a string of its own, independent of the
// walk's state.
CaseResult<std::string> require_voltage_level(const XiidmReadState& state, std::string_view element) {
  if (!state.current_voltage_level) {
    return xiidm_error(core::str_cat(quoted(element), " appears outside a voltage level"));
  }
  return std::string(*state.current_voltage_level);
}

// Gives the equipment of the innermost open element that has one, however many levels up: a step
// finds the transformer through its tap changer. The result is a position in `state.equipment`,
// which stays right when the list grows.
std::optional<std::size_t> find_equipment_parent(const XiidmReadState& state) {
  for (auto it = state.element_stack.rbegin(); it != state.element_stack.rend(); ++it) {
    if (it->has_equipment()) return it->equipment;
  }
  return std::nullopt;
}

// The refusing form of `find_equipment_parent`, for children that make no sense without equipment
// above them.
CaseResult<std::size_t> equipment_parent(const XiidmReadState& state) {
  const auto found = find_equipment_parent(state);
  if (!found) return xiidm_error("equipment child has no equipment parent");
  return *found;
}

// Reads which component, and optionally which of its terminals, an element points to. With neither
// `side` nor `number` the terminal keeps its default. Each text is parsed before the two are held
// against each other, so a bad `number` beside a good `side` is refused as an unknown terminal,
// not as a double statement.
CaseResult<XiidmTerminalRef> read_terminal_ref(XiidmReadState& state, const Map& map) {
  XiidmTerminalRef reference;
  const std::optional<std::string_view> side = map.find("side");
  const std::optional<std::string_view> number = map.find("number");
  if (side) {
    KEL_ASSIGN_OR_RETURN(reference.terminal, parse_terminal_number("side", *side));
  }
  if (number) {
    KEL_ASSIGN_OR_RETURN(reference.terminal, parse_terminal_number("number", *number));
    if (side) return xiidm_error("an XIIDM terminal reference cannot specify both `side` and `number`");
  }
  KEL_ASSIGN_OR_RETURN(const std::string_view id, required_text_view(map, "id"));
  // The event's texts are reused for the next element, so the reference keeps a lasting copy of
  // the id.
  reference.id = state.lasting_text(map, id);
  return reference;
}

// Splits an element name into the kind of limit and the side its last digit names:
// "currentLimits2" gives current and side 2, while plain "currentLimits" leaves the side at its
// default. The lengths cut off below are those of the three prefixes, 17, 19 and 13 characters.
std::optional<LimitsTag> loading_limits_tag(std::string_view name) {
  LimitsTag tag;
  std::string_view rest;
  if (name.starts_with("activePowerLimits")) {
    tag.kind = XiidmLimitKind::active_power;
    rest = name.substr(17);
  } else if (name.starts_with("apparentPowerLimits")) {
    tag.kind = XiidmLimitKind::apparent_power;
    rest = name.substr(19);
  } else if (name.starts_with("currentLimits")) {
    tag.kind = XiidmLimitKind::current;
    rest = name.substr(13);
  } else {
    return std::nullopt;
  }
  if (rest.empty()) return tag;
  // One digit from 1 to 3 is taken. "currentLimits4" and "currentLimits12" are thus no limits
  // elements, and the function gives nothing for them instead of an error.
  if (rest.size() == 1 && rest[0] >= '1' && rest[0] <= '3') {
    tag.side = rest[0] - '0';
    return tag;
  }
  return std::nullopt;
}

// Gives the leg, counted from 0, and whether the changer is a phase one. "phaseTapChanger3" gives
// {2, true}; "ratioTapChanger" and "ratioTapChanger1" both give {0, false}. Any other ending, such
// as "ratioTapChanger4", gives nothing.
std::optional<std::pair<int, bool>> tap_changer_tag(std::string_view name) {
  for (auto [base, phase] : {std::pair{std::string_view("ratioTapChanger"), false},
                             std::pair{std::string_view("phaseTapChanger"), true}}) {
    if (!name.starts_with(base)) continue;
    const std::string_view rest = name.substr(base.size());
    if (rest.empty() || rest == "1") return std::pair{0, phase};
    if (rest == "2") return std::pair{1, phase};
    if (rest == "3") return std::pair{2, phase};
  }
  return std::nullopt;
}

// A name without a digit means side 1, as for equipment that has one side. Names that are no
// limits group give nothing.
std::optional<int> limits_group_side(std::string_view name) {
  if (name == "operationalLimitsGroup" || name == "operationalLimitsGroup1") return 1;
  if (name == "operationalLimitsGroup2") return 2;
  if (name == "operationalLimitsGroup3") return 3;
  return std::nullopt;
}

// Brings the attributes of an older document to their current names and form, then registers the
// equipment. Both happen in this order because the record keeps the changed map, so that later
// steps need to know one set of names only.
CaseResult<void> open_equipment(XiidmReadState& state, XiidmEquipmentKind kind, const Map& map, XiidmFrame& frame) {
  std::optional<std::string_view> voltage_level;
  // Lines and transformers join several voltage levels, so they are accepted outside one and their
  // record names none. Every other kind must stand within a voltage level and takes the open one.
  const bool branch = kind == XiidmEquipmentKind::line || kind == XiidmEquipmentKind::two_winding_transformer ||
                      kind == XiidmEquipmentKind::three_winding_transformer;
  if (!branch) {
    if (!state.current_voltage_level) {
      return xiidm_error(core::str_cat(quoted(xiidm_component_type(kind)), " appears outside a voltage level"));
    }
    voltage_level = *state.current_voltage_level;
  }
  // The event's map is reused for the next element: the record keeps a copy in the read's pool.
  Map attributes = AttributeMap::pooled_copy(map, state.attribute_pool);
  const std::uint32_t minor = state.minor();
  // Older documents name some attributes differently.
  if (kind == XiidmEquipmentKind::battery && minor <= 7) {
    rename_attribute(attributes, "p0", "targetP");
    rename_attribute(attributes, "q0", "targetQ");
  }
  if (kind == XiidmEquipmentKind::static_var_compensator && minor <= 2) {
    rename_attribute(attributes, "voltageSetPoint", "voltageSetpoint");
    rename_attribute(attributes, "reactivePowerSetPoint", "reactivePowerSetpoint");
  }
  if (kind == XiidmEquipmentKind::dangling_line && minor <= 10) rename_attribute(attributes, "ucteXnodeCode", "pairingKey");
  // A 1.0 document may leave out the transformer's `ratedU0`; the rated voltage of leg 1 is then
  // used, so `ratedU1="400"` also gives `ratedU0="400"`. A stated `ratedU0` is kept.
  if (kind == XiidmEquipmentKind::three_winding_transformer && minor == 0 && !attributes.contains("ratedU0")) {
    if (const std::optional<std::string_view> rated = attributes.find("ratedU1")) attributes.set("ratedU0", *rated);
  }
  std::optional<XiidmLinearSections> legacy_sections;
  // Up to 1.2 a shunt states its sections as attributes of its own. With `bPerSection="0.001"`,
  // `maximumSectionCount="3"` and `currentSectionCount="2"` the record gets `sectionCount` "2" and
  // a linear model of 0.001 per section with at most 3 sections. All three are required, and they
  // are read before they are erased.
  if (kind == XiidmEquipmentKind::shunt && minor <= 2) {
    KEL_ASSIGN_OR_RETURN(const double b_per_section, required_number_attribute(attributes, "bPerSection"));
    KEL_ASSIGN_OR_RETURN(const std::uint32_t maximum, required_count_attribute(attributes, "maximumSectionCount"));
    KEL_ASSIGN_OR_RETURN(const std::uint32_t current, required_count_attribute(attributes, "currentSectionCount"));
    attributes.erase("bPerSection");
    attributes.erase("maximumSectionCount");
    attributes.erase("currentSectionCount");
    attributes.set("sectionCount", std::to_string(current));
    if (minor <= 1 && !attributes.contains("voltageRegulatorOn")) attributes.set("voltageRegulatorOn", "false");
    // The leading 0.0 is not read from the document; `g_omitted` is set along with this model,
    // below, to tell it from a stated zero.
    legacy_sections = XiidmLinearSections{0.0, b_per_section, maximum};
  }
  KEL_ASSIGN_OR_RETURN(const std::size_t position,
                       register_equipment(state, kind, std::move(attributes), frame, voltage_level));
  // The section model can be set only now, because the equipment record it belongs to is made by
  // the registration above.
  if (legacy_sections) {
    state.equipment[position].children_mut().section_model = *legacy_sections;
    state.equipment[position].children_mut().g_omitted = true;
  }
  return {};
}

// Reads two elements of one name: the first network is the root, and any later one is a
// subnetwork. `root_seen` tells them apart, and the two differ in which attributes they require.
CaseResult<void> read_xiidm_network(XiidmReadState& state, const Map& map, XiidmFrame& frame, FindingCollector& findings) {
  if (!state.root_seen) {
    std::optional<std::string_view> declared;
    // Both `xmlns` and prefixed forms such as `xmlns:iidm` are looked at. Namespaces that are not
    // IIDM ones, as extensions declare, are passed over. A second IIDM namespace is refused even
    // when it repeats the first, so the version rests on one declaration.
    for (std::size_t i = 0; i < map.size(); ++i) {
      if (!map.name(i).starts_with("xmlns") || !is_iidm_namespace(map.value(i))) continue;
      if (declared) return xiidm_error("network declares more than one XIIDM namespace");
      declared = map.value(i);
    }
    if (!declared) return xiidm_error("network has no recognized XIIDM namespace");
    const std::optional<IidmNamespaceVersion> version = iidm_namespace_version(*declared);
    // The unsupported version is reported twice on purpose of use: as a finding for the collector
    // and as the error that ends the read.
    if (!version) {
      record_finding(findings, k_parse_xiidm_version_unsupported,
                     core::str_cat("IIDM namespace ", quoted(*declared),
                                   " is unsupported; Kelvane reads IIDM 1.0 through 1.17"));
      return xiidm_error(core::str_cat("unsupported IIDM namespace ", quoted(*declared),
                                       "; supported input versions are 1.0 through 1.17"));
    }
    // An older version is read in full; the finding only tells that fresh output will not be in
    // the version of the input.
    if (version->minor != 17) {
      record_finding(findings, k_read_xiidm_version_compatibility,
                     core::str_cat("IIDM ", version_text(version->minor),
                                   " input was read; fresh XIIDM and JIIDM output uses 1.17"));
    }
    // Must be set before any child element is read, as their readers choose between old and new
    // attribute rules by `state.minor()`.
    state.version = version;
    KEL_ASSIGN_OR_RETURN(std::string id, required_text_attribute(map, "id"));
    XIIDM_TRY(register_component(state, type_of<"balanced_network">(), id, map, frame.component));
    state.network_id = std::move(id);
    // Up to 1.6 the validation level may be absent and then counts as "STEADY_STATE_HYPOTHESIS".
    // From 1.7 on a document without it is refused.
    if (version->minor <= 6) {
      state.case_metadata.minimum_validation_level =
          optional_text_attribute(map, "minimumValidationLevel").value_or("STEADY_STATE_HYPOTHESIS");
    } else {
      KEL_ASSIGN_OR_RETURN(state.case_metadata.minimum_validation_level,
                           required_text_attribute(map, "minimumValidationLevel"));
    }
    KEL_ASSIGN_OR_RETURN(state.case_metadata.case_date, required_text_attribute(map, "caseDate"));
    KEL_ASSIGN_OR_RETURN(const std::optional<std::int32_t> forecast, optional_int_attribute(map, "forecastDistance"));
    state.case_metadata.forecast_distance = forecast.value_or(0);
    KEL_ASSIGN_OR_RETURN(state.case_metadata.source_model_format, present_text_attribute(map, "sourceFormat"));
    // Set last, so a root that was refused part of the way does not count as read.
    state.root_seen = true;
    return {};
  }
  // The element being read is not on the stack yet, so a size of 1 means that the root alone is
  // open. Anything deeper, or a network inside a subnetwork, is refused.
  if (state.in_subnetwork || state.element_stack.size() != 1) {
    return xiidm_error("only one level of XIIDM subnetworks is supported");
  }
  KEL_ASSIGN_OR_RETURN(std::string id, required_text_attribute(map, "id"));
  KEL_ASSIGN_OR_RETURN(ComponentId component, register_component(state, type_of<"subnetwork">(), id, map));
  // Taken right after the registration and handed to the frame once all attributes are accepted.
  const std::uint32_t registered = last_registered(state);
  if (!state.network_id) return xiidm_error("subnetwork has no root balanced network");
  KEL_ASSIGN_OR_RETURN(ComponentId parent, component_id("balanced_network", *state.network_id));
  XiidmSubnetwork subnetwork{component, std::move(parent), {}, {}};
  KEL_ASSIGN_OR_RETURN(subnetwork.case_metadata.case_date, required_text_attribute(map, "caseDate"));
  KEL_ASSIGN_OR_RETURN(subnetwork.case_metadata.forecast_distance, required_int_attribute(map, "forecastDistance"));
  KEL_ASSIGN_OR_RETURN(subnetwork.case_metadata.source_model_format, present_text_attribute(map, "sourceFormat"));
  KEL_ASSIGN_OR_RETURN(subnetwork.case_metadata.minimum_validation_level,
                       required_text_attribute(map, "minimumValidationLevel"));
  frame.component = registered;
  state.subnetworks.push_back(std::move(subnetwork));
  // From here on `register_metadata` adds each new component to this subnetwork, which must
  // therefore already be in the list.
  state.in_subnetwork = true;
  return {};
}

// Reads a switch with bus ends or node ends. The record is added after every value has been
// accepted, while the registration comes earlier, so a repeated id is refused ahead of a bad kind
// or end.
CaseResult<void> read_switch(XiidmReadState& state, const Map& map, XiidmFrame& frame, FindingCollector& findings) {
  if (!state.current_voltage_level) return xiidm_error(core::str_cat(quoted("switch"), " appears outside a voltage level"));
  // The switch's texts, its name and fictitious flag among them, found in one pass over its
  // attributes; each is read and refused in turn as the attribute readers would.
  static constexpr auto k_names =
      read_names("id", "kind", "bus1", "bus2", "node1", "node2", "open", "retained", "name", "fictitious");
  // Told apart by their lengths, then their first bytes (and the side digit of `bus1`, `bus2`,
  // `node1`, `node2`).
  std::array<std::optional<std::string_view>, 10> texts;
  map.for_each_entry([&](std::string_view name, std::string_view value) {
    std::size_t k = 10;
    const char* const p = name.data();
    // `k` is the place of the candidate in `k_names`, and 10 means none. The length is settled
    // first, so the bytes read here lie within the name. An attribute "name" has 4 bytes and
    // starts with n, which gives 8; another name such as "nope" gives 8 as well and is dropped by
    // the full comparison below.
    switch (name.size()) {
      case 2: k = 0; break;
      case 4:
        switch (p[0]) {
          case 'k': k = 1; break;
          case 'b': k = p[3] == '1' ? 2 : p[3] == '2' ? 3 : 10; break;
          case 'o': k = 6; break;
          case 'n': k = 8; break;
          default: break;
        }
        break;
      case 5: k = p[4] == '1' ? 4 : p[4] == '2' ? 5 : 10; break;
      case 8: k = 7; break;
      case 10: k = 9; break;
      default: break;
    }
    // The one name of that length and those bytes, when it is that name.
    if (k < 10 && core::same_short_bytes(p, k_names[k].data(), name.size())) texts[k].emplace(value);
  });
  // An empty text is refused just as an absent one.
  const auto required_text = [&](std::size_t k) -> CaseResult<std::string_view> {
    if (texts[k] && !texts[k]->empty()) return *texts[k];
    return missing_text_attribute(k_names[k]);
  };
  KEL_ASSIGN_OR_RETURN(const std::string_view id, required_text(0));
  // The presence of `bus1` alone chooses the form of both ends, even when its text is empty; the
  // empty text is then refused below. The attributes of the form not chosen are not read.
  const bool by_bus = texts[2].has_value();
  // Up to 1.7 a switch with both ends at one place is reported and dropped instead of refused. The
  // ends are compared as texts, so "1" and "01" count as different. This stands before the
  // registration so that a dropped switch leaves neither an identifier nor a component behind.
  if (state.version && state.minor() <= 7) {
    const auto end1 = texts[by_bus ? 2 : 4];
    const auto end2 = texts[by_bus ? 3 : 5];
    if (end1 == end2) {
      record_finding(findings, k_read_xiidm_version_compatibility,
                     core::str_cat("XIIDM ", version_text(state.minor()), " switch ", quoted(id),
                                   " connects one end to itself; PowSybl discards it and so does this reader"));
      return {};
    }
  }
  XIIDM_TRY(register_component(state, type_of<"switch">(), id, texts[8], texts[9], map, frame.component));
  // The record's values, each read and refused in turn; the record is then made once in its place.
  KEL_ASSIGN_OR_RETURN(const std::string_view kind_text, required_text(1));
  // The starting value never stands in for an unknown kind, since a text that is none of the three
  // is refused.
  TopologySwitchKind kind = TopologySwitchKind::breaker;
  if (core::same_short_text(kind_text, "BREAKER")) {
    kind = TopologySwitchKind::breaker;
  } else if (core::same_short_text(kind_text, "DISCONNECTOR")) {
    kind = TopologySwitchKind::disconnector;
  } else if (core::same_short_text(kind_text, "LOAD_BREAK_SWITCH")) {
    kind = TopologySwitchKind::load_break_switch;
  } else {
    return xiidm_error(core::str_cat("switch ", quoted(id), " has unknown kind ", quoted(kind_text)));
  }
  std::string_view bus1, bus2;
  std::int32_t node1 = 0, node2 = 0;
  if (by_bus) {
    KEL_ASSIGN_OR_RETURN(bus1, required_text(2));
    KEL_ASSIGN_OR_RETURN(bus2, required_text(3));
  } else {
    // A node text of plain digits is its number; any other is read by the integer readers, for its
    // number or refusal.
    if (!plain_digits(texts[4], node1)) {
      KEL_ASSIGN_OR_RETURN(node1, required_int_from(map, "node1", texts[4]));
    }
    if (!plain_digits(texts[5], node2)) {
      KEL_ASSIGN_OR_RETURN(node2, required_int_from(map, "node2", texts[5]));
    }
  }
  bool open = false, retained = false;
  // `plain_flag` handles the usual spellings; any other text goes through the boolean reader,
  // which gives its value or its refusal. An absent flag ends up false.
  if (!plain_flag(texts[6], open)) {
    KEL_ASSIGN_OR_RETURN(const std::optional<bool> read, bool_from(map, "open", texts[6]));
    open = read.value_or(false);
  }
  if (!plain_flag(texts[7], retained)) {
    KEL_ASSIGN_OR_RETURN(const std::optional<bool> read, bool_from(map, "retained", texts[7]));
    retained = read.value_or(false);
  }
  // The variant is built by index: 0 holds a bus id and 1 a node number. Both ends use the same
  // `by_bus`, so a switch cannot mix the two forms.
  const auto end = [&](std::string_view bus, std::int32_t node) {
    return by_bus ? XiidmSwitchEnd(std::in_place_index<0>, bus) : XiidmSwitchEnd(std::in_place_index<1>, node);
  };
  // The id is copied to lasting text because the event it came from is reused for the next
  // element.
  state.switches.emplace_back(state.lasting_text(map, id), *state.current_voltage_level, kind, end(bus1, node1),
                              end(bus2, node2), open, retained, frame.component);
  return {};
}

// Reads either a configured bus, which has an id and metadata, or a calculated bus of a node
// breaker level, which is known by its nodes. The topology kind of the open voltage level decides
// between them.
CaseResult<void> read_bus(XiidmReadState& state, const Map& map, XiidmFrame& frame, FindingCollector& findings) {
  if (!state.current_voltage_level) return xiidm_error("`bus` appears outside a voltage level");
  // Searched from the back, so that the level declared last, usually the open one, is found at the
  // first step.
  const auto level = std::find_if(state.voltage_levels.rbegin(), state.voltage_levels.rend(),
                                  [&](const XiidmVoltageLevel& v) { return v.id == *state.current_voltage_level; });
  if (level == state.voltage_levels.rend()) return xiidm_error("bus has no declared voltage level");
  // The bus's texts, found in one pass that also counts the attributes no rule reads; each is read
  // and refused in turn as the attribute readers would.
  static constexpr auto k_names =
      read_names("id", "name", "fictitious", "nodes", "v", "angle", "fictitiousP0", "fictitiousQ0");
  const auto texts = gather_noting_unread(state, "bus", map, k_names);
  // Made in its place in the list: a refusal below ends the read.
  XiidmBus& bus = state.buses.emplace_back();
  bus.voltage_level = *state.current_voltage_level;
  // A calculated bus is not registered and its frame gets no component. Properties below it can
  // therefore not be kept, and `read_property` reports them.
  if (level->topology_kind == TopologyKind::node_breaker) {
    if (!texts[3] || texts[3]->empty()) return missing_text_attribute("nodes");
    KEL_ASSIGN_OR_RETURN(bus.nodes, parse_node_list(*texts[3]));
    if (bus.nodes.empty()) return xiidm_error("calculated bus has an empty node list");
  } else {
    if (!texts[0] || texts[0]->empty()) return missing_text_attribute("id");
    const std::string_view id = *texts[0];
    XIIDM_TRY(register_component(state, type_of<"bus">(), id, texts[1], texts[2], map, frame.component));
    bus.id = state.lasting_text(map, id);
    bus.metadata = frame.component;
  }
  if (!plain_number(texts[4], bus.v)) return refused_number("v", *texts[4]);
  if (!plain_number(texts[5], bus.angle)) return refused_number("angle", *texts[5]);
  // Each of the two injections that is stated and not zero gives a finding of its own:
  // `fictitiousP0="0"` passes silently and `fictitiousP0="5"` is reported. The bus is kept either
  // way.
  for (std::size_t k : {std::size_t{6}, std::size_t{7}}) {
    std::optional<double> value;
    if (!plain_number(texts[k], value)) return refused_number(k_names[k], *texts[k]);
    if (!value || *value == 0.0) continue;
    const std::string subject = bus.id ? core::str_cat("bus ", quoted(*bus.id)) : std::string("calculated bus");
    record_finding(findings, k_read_xiidm_field_unmapped,
                   core::str_cat("XIIDM ", subject, " has `", k_names[k], "=", message_number(*value),
                                 "`; the balanced bus table does not represent fictitious bus injection and fresh "
                                 "XIIDM output omits it"));
  }
  return {};
}

// Builds the tap changer apart from the equipment and stores it once all attributes are accepted.
// What older versions state differently is settled on the way, so the order of the steps matters:
// the mode comes first, then whether regulation is on, then the values that depend on both.
CaseResult<void> read_tap_changer(XiidmReadState& state, std::pair<int, bool> tag, const Map& map,
                                  FindingCollector& findings) {
  KEL_ASSIGN_OR_RETURN(const std::size_t owner, equipment_parent(state));
  XiidmEquipment& equipment = state.equipment[owner];
  const bool phase = tag.second;
  const std::uint32_t minor = state.minor();
  XiidmTapChanger changer;
  bool fixed_tap = false;
  bool legacy_target = false;
  const std::optional<std::string_view> mode = map.find("regulationMode");
  // `targetV` is looked at for ratio tap changers up to 1.11 only. For phase tap changers and
  // later versions the attribute is not read, not even to refuse a bad number.
  KEL_ASSIGN_OR_RETURN(const std::optional<double> target_v,
                       phase || minor > 11 ? CaseResult<std::optional<double>>(std::optional<double>{})
                                           : optional_number_attribute(map, "targetV"));
  if (phase && minor < 14 && mode && *mode == "FIXED_TAP") {
    record_finding(findings, k_read_xiidm_version_compatibility,
                   core::str_cat("XIIDM ", version_text(minor), " phase tap changer on ", quoted(equipment.id),
                                 " uses legacy FIXED_TAP mode; it is read as CURRENT_LIMITER with regulation disabled"));
    changer.regulation_mode = TapRegulationMode::current;
    fixed_tap = true;
  } else if (!phase && target_v) {
    // A stated `targetV` means voltage regulation and goes before `regulationMode`, whose text is
    // then not examined.
    changer.regulation_mode = TapRegulationMode::voltage;
    legacy_target = true;
  } else if (mode) {
    // Each mode belongs to one sort of changer, so "VOLTAGE" on a phase tap changer is refused as
    // unknown. Without the attribute the mode is left unset.
    if (!phase && *mode == "VOLTAGE") {
      changer.regulation_mode = TapRegulationMode::voltage;
    } else if (!phase && *mode == "REACTIVE_POWER") {
      changer.regulation_mode = TapRegulationMode::reactive_power;
    } else if (phase && *mode == "ACTIVE_POWER_CONTROL") {
      changer.regulation_mode = TapRegulationMode::active_power;
    } else if (phase && *mode == "CURRENT_LIMITER") {
      changer.regulation_mode = TapRegulationMode::current;
    } else {
      return xiidm_error(core::str_cat("unknown XIIDM tap changer regulation mode ", quoted(*mode)));
    }
  }
  // Phase tap changers before 1.14 do not state this capability and are taken to have it; in all
  // other cases the attribute is required.
  if (!phase || minor >= 14) {
    KEL_ASSIGN_OR_RETURN(changer.load_tap_changing_capabilities,
                         required_bool_attribute(map, "loadTapChangingCapabilities"));
  } else {
    changer.load_tap_changing_capabilities = true;
  }
  KEL_ASSIGN_OR_RETURN(const std::optional<bool> regulating, optional_bool_attribute(map, "regulating"));
  changer.regulating = regulating.value_or(false);
  // FIXED_TAP has been read as a current mode, so regulation must be off whatever `regulating`
  // says; otherwise the changer would start to limit current.
  if (fixed_tap) changer.regulating = false;
  // Up to 1.13 this pair of flags is accepted and regulation is switched off with a finding. From
  // 1.14 on the flags are kept as stated.
  if (!phase && minor <= 13 && changer.regulating && !changer.load_tap_changing_capabilities) {
    record_finding(findings, k_read_xiidm_version_compatibility,
                   core::str_cat("XIIDM ", version_text(minor), " ratio tap changer on ", quoted(equipment.id),
                                 " declares `regulating=true` without load tap changing capability; PowSybl treats "
                                 "regulation as disabled"));
    changer.regulating = false;
  }
  KEL_ASSIGN_OR_RETURN(changer.tap_position, optional_int_attribute(map, "tapPosition"));
  KEL_ASSIGN_OR_RETURN(changer.solved_tap_position, optional_int_attribute(map, "solvedTapPosition"));
  KEL_ASSIGN_OR_RETURN(const std::optional<std::int32_t> low, optional_int_attribute(map, "lowTapPosition"));
  changer.low_tap_position = low.value_or(0);
  // For the old form the target voltage is the regulation value: `targetV="225"` gives voltage
  // mode with 225, and a `regulationValue` beside it is not read.
  if (legacy_target) {
    changer.regulation_value = target_v;
  } else {
    KEL_ASSIGN_OR_RETURN(changer.regulation_value, optional_number_attribute(map, "regulationValue"));
  }
  KEL_ASSIGN_OR_RETURN(changer.target_deadband, optional_number_attribute(map, "targetDeadband"));
  // Relies on the settled `regulating`: an old changer whose regulation was switched off above
  // gets no deadband made up for it.
  if (!changer.target_deadband && changer.regulating && minor <= 1) changer.target_deadband = 0.0;
  // Only a three winding transformer has legs, with two slots each, ratio before phase:
  // "ratioTapChanger2" goes to slot 2 and "phaseTapChanger3" to slot 5. On any other equipment the
  // digit is ignored, so "ratioTapChanger1" and "ratioTapChanger2" both go to slot 0 and the
  // second is refused.
  const int leg = equipment.kind == XiidmEquipmentKind::three_winding_transformer ? tag.first : 0;
  auto& slot = equipment.tap_changer_slot(static_cast<std::size_t>(2 * leg + (phase ? 1 : 0)));
  if (slot) return xiidm_error(core::str_cat("equipment ", quoted(equipment.id), " states ",
                                             quoted(phase ? "phaseTapChanger" : "ratioTapChanger"), " more than once"));
  slot = std::move(changer);
  // Keeps the leg after that adjustment, not the one in the tag, because `open_tap_changer` works
  // out the slot from it again.
  state.current_tap_changer = std::pair{leg, phase};
  return {};
}

// Finds the changer that `read_tap_changer` stored last, by the same slot formula. It gives null
// when no changer or no equipment is open. The pointer leads into the equipment list and must not
// be kept across the adding of equipment.
XiidmTapChanger* open_tap_changer(XiidmReadState& state) {
  if (!state.current_tap_changer) return nullptr;
  const auto owner = find_equipment_parent(state);
  if (!owner) return nullptr;
  auto& slot = state.equipment[*owner].tap_changer_slot(
      static_cast<std::size_t>(2 * state.current_tap_changer->first + (state.current_tap_changer->second ? 1 : 0)));
  return slot ? &*slot : nullptr;
}

// Adds one step to the open tap changer; the steps keep the order of the document.
CaseResult<void> read_tap_step(XiidmReadState& state, const Map& map) {
  XiidmTapChanger* changer = open_tap_changer(state);
  if (changer == nullptr) return xiidm_error("tap changer child has no tap changer parent");
  XiidmTapStep step;
  // The step's texts, found in one pass over its attributes, told apart by their lengths. A text
  // the plain conversion takes is its value; an absent or refused one is read again as the
  // attribute readers read it, for their value or refusal.
  static constexpr auto k_names = read_names("rho", "alpha", "r", "x", "g", "b");
  std::array<std::optional<std::string_view>, 6> texts;
  map.for_each_entry([&](std::string_view name, std::string_view value) {
    std::size_t k = 6;
    switch (name.size()) {
      case 1:
        switch (name[0]) {
          case 'r': k = 2; break;
          case 'x': k = 3; break;
          case 'g': k = 4; break;
          case 'b': k = 5; break;
          default: break;
        }
        break;
      case 3: if (core::same_short_bytes(name.data(), "rho", 3)) k = 0; break;
      case 5: if (core::same_short_bytes(name.data(), "alpha", 5)) k = 1; break;
      default: break;
    }
    if (k < 6) texts[k].emplace(value);
  });
  if (!plain_decimal(texts[0], step.rho)) {
    KEL_ASSIGN_OR_RETURN(step.rho, required_number_from(map, "rho", texts[0]));
  }
  // Only a phase tap changer needs `alpha`. On a ratio step the attribute is ignored and the field
  // keeps its default.
  if (state.current_tap_changer->second && !plain_decimal(texts[1], step.alpha)) {
    KEL_ASSIGN_OR_RETURN(step.alpha, required_number_from(map, "alpha", texts[1]));
  }
  // The order follows places 2 to 5 of `k_names`, so the loop pairs each text with its field by `k
  // - 2`. The four may be absent and are then 0, whereas `rho` is required.
  double* const impedances[] = {&step.r, &step.x, &step.g, &step.b};
  for (std::size_t k = 2; k < 6; ++k) {
    double& value = *impedances[k - 2];
    if (!texts[k]) {
      value = 0;
    } else if (!plain_decimal(texts[k], value)) {
      KEL_ASSIGN_OR_RETURN(value, number_from_or(map, k_names[k], texts[k], 0));
    }
  }
  // A tap changer has a few steps or a few dozen, and the detail copies them into a list of their
  // own size: the document's list takes room for 32 at the first.
  if (changer->steps.capacity() == 0) changer->steps.reserve(32);
  changer->steps.push_back(step);
  return {};
}

// Finds where a set of limits belongs, makes it there and points `current_limits` at it for the
// temporary limits that follow. There are three places: the operational limits group just opened,
// one half of an old tie line, or the implicit group of the equipment's side.
CaseResult<void> read_loading_limits(XiidmReadState& state, std::string_view name,
                                     LimitsTag tag, const Map& map) {
  static constexpr auto k_names = read_names("permanentLimit", "permanentLimitName");
  const auto texts = gather_attributes(map, k_names);
  std::optional<double> permanent;
  if (!plain_number(texts[0], permanent)) return refused_number("permanentLimit", *texts[0]);
  const XiidmFrame* parent = state.element_stack.empty() ? nullptr : &state.element_stack.back();
  std::size_t owner = 0;
  std::size_t group = 0;
  if (parent != nullptr && parent->walk_name == static_cast<std::uint8_t>(WalkName::limits_group)) {
    if (tag.side != 0) {
      return xiidm_error(core::str_cat("loading limits ", quoted(name),
                                       " inside an operational limits group must not name a side"));
    }
    const std::optional<std::size_t> found = find_equipment_parent(state);
    if (!found) [[unlikely]] return std::move(equipment_parent(state)).error();
    owner = *found;
    if (state.equipment[owner].limit_groups.empty()) return xiidm_error("equipment child has no equipment parent");
    // The group whose element is open is the one added last to its equipment.
    group = state.equipment[owner].limit_groups.size() - 1;
  } else if (parent != nullptr && parent->has_tie_line_halves()) {
    if (tag.side == 0 || tag.side > 2) {
      return xiidm_error(core::str_cat("tie line loading limits ", quoted(name), " must name side 1 or 2"));
    }
    // The digit picks the half, so side 2 gives `tie_line_halves[1]`. That half is a dangling line
    // with a single side of its own, which is why its group is made for side 1 whatever the digit
    // was.
    owner = parent->tie_line_halves[static_cast<std::size_t>(tag.side - 1)];
    group = default_limits_group(state.equipment[owner], 1);
  } else {
    const std::optional<std::size_t> found = find_equipment_parent(state);
    if (!found) [[unlikely]] return std::move(equipment_parent(state)).error();
    owner = *found;
    // A name without a digit means side 1. The result is held against the number of sides of the
    // equipment's kind, so "currentLimits3" on a line with two sides is refused.
    const int side = tag.side == 0 ? 1 : tag.side;
    if (side > xiidm_side_count(state.equipment[owner].kind)) {
      return xiidm_error(core::str_cat("loading limits ", quoted(name), " name a side ",
                                       quoted(state.equipment[owner].id), " does not have"));
    }
    group = default_limits_group(state.equipment[owner], side);
  }
  // A group has one place for each kind of limit, so current and active power limits may stand
  // side by side while a second set of one kind is refused.
  auto& slot = state.equipment[owner].limit_groups[group].limits[static_cast<std::size_t>(tag.kind)];
  if (slot) {
    return xiidm_error(core::str_cat("equipment ", quoted(state.equipment[owner].id), " states ", quoted(name),
                                     " more than once for one operational limits group"));
  }
  // Made in its place: nothing below can fail.
  LimitSet& limits = slot.emplace();
  limits.permanent_limit = permanent;
  if (texts[1]) limits.permanent_limit_name.emplace(*texts[1]);
  // Positions are kept and not a pointer, so the cursor stays right if the lists grow.
  state.current_limits = XiidmReadState::LimitsCursor{owner, group, tag.kind};
  // The number of temporary limits in the set before becomes the room reserved for this one, as
  // neighbouring sets tend to be alike: after a set of 3 the next reserves 3. A set without any
  // leaves the earlier figure standing.
  if (state.limits_in_set != 0) state.temporary_limit_room = std::exchange(state.limits_in_set, 0);
  return {};
}

// Requires `current_limits` to be set, as `read_loading_limits` leaves it: the cursor is used
// without a test. The new limit goes to the end of that set.
CaseResult<void> read_temporary_limit(XiidmReadState& state, const Map& map) {
  const auto& cursor = *state.current_limits;
  // The limit's texts, found in one pass over its attributes, told apart by their lengths; each is
  // read and refused in turn as the attribute readers would.
  std::array<std::optional<std::string_view>, 4> texts;
  map.for_each_entry([&](std::string_view name, std::string_view value) {
    // The four names differ in length, so the length alone picks the candidate and one comparison
    // settles it; 4 means an attribute that is not read here.
    std::size_t k = 4;
    switch (name.size()) {
      case 4: if (core::same_short_bytes(name.data(), "name", 4)) k = 0; break;
      case 18: if (core::same_short_bytes(name.data(), "acceptableDuration", 18)) k = 1; break;
      case 5: if (core::same_short_bytes(name.data(), "value", 5)) k = 2; break;
      case 10: if (core::same_short_bytes(name.data(), "fictitious", 10)) k = 3; break;
      default: break;
    }
    if (k < 4) texts[k].emplace(value);
  });
  if (!texts[0] || texts[0]->empty()) return missing_text_attribute("name");
  // A duration of plain digits is its number; any other is read by the integer readers, for its
  // number or refusal.
  std::int32_t duration = k_unstated_duration;
  // An absent duration stays `k_unstated_duration`. A text such as "60" is taken at once, and
  // others get a second try through `parse_int32`. The attribute reader at the end is called for
  // its error alone, so that the refusal reads as it does elsewhere.
  if (texts[1] && !plain_digits(texts[1], duration)) {
    if (const std::optional<std::int32_t> read = parse_int32(*texts[1])) {
      duration = *read;
    } else {
      return std::move(optional_int_attribute(map, "acceptableDuration")).error();
    }
  }
  // An absent value stays NaN, which tells it from a stated 0.
  double value = std::numeric_limits<double>::quiet_NaN();
  if (texts[2] && !plain_decimal(texts[2], value)) return refused_number("value", *texts[2]);
  bool fictitious = false;
  if (!plain_flag(texts[3], fictitious)) {
    KEL_ASSIGN_OR_RETURN(const std::optional<bool> read, bool_from(map, "fictitious", texts[3]));
    fictitious = read.value_or(false);
  }
  std::vector<TemporaryLimit>& limits = state.equipment[cursor.equipment]
                                            .limit_groups[cursor.group]
                                            .limits[static_cast<std::size_t>(cursor.kind)]
                                            ->temporary_limits;
  // Room is taken once, at the first limit of a set; a set that outgrows it grows as any vector
  // does.
  if (limits.capacity() == 0) limits.reserve(state.temporary_limit_room);
  ++state.limits_in_set;
  // Made once with its values, its name built in its place.
  limits.push_back(TemporaryLimit{std::string(*texts[0]), value, stored_duration(duration), fictitious});
  return {};
}

// Gives the innermost open converter of either sort. Frames hold a position within one of two
// lists, so `vsc_converter` must be asked before the position means anything. The pointer is good
// until a converter is added to that list.
CaseResult<XiidmConverter*> converter_parent(XiidmReadState& state) {
  for (auto it = state.element_stack.rbegin(); it != state.element_stack.rend(); ++it) {
    if (!it->has_converter()) continue;
    auto& list = it->vsc_converter ? state.vsc_converters : state.lcc_converters;
    return &list[it->converter];
  }
  return xiidm_error("element has no AC/DC converter parent");
}

// Finds where the reactive limits of the open element are kept; the optional pointed to may still
// be empty. Converters are tried first, as they are not equipment records. Within a line
// commutated converter this refuses and does not fall back to equipment further out.
CaseResult<std::optional<XiidmReactiveLimits>*> reactive_limits_holder(XiidmReadState& state) {
  if (converter_open(state)) {
    KEL_ASSIGN_OR_RETURN(XiidmConverter* converter, vsc_parent(state));
    return &converter->reactive_limits;
  }
  KEL_ASSIGN_OR_RETURN(const std::size_t owner, equipment_parent(state));
  return &state.equipment[owner].children_mut().reactive_limits;
}

// Stores the limits at the place `reactive_limits_holder` would give, but refuses a second record,
// so a capability curve and a pair of minimum and maximum limits cannot both be stated for one
// owner.
CaseResult<void> set_reactive_limits(XiidmReadState& state, XiidmReactiveLimits limits) {
  if (converter_open(state)) {
    KEL_ASSIGN_OR_RETURN(XiidmConverter* converter, vsc_parent(state));
    if (converter->reactive_limits) return xiidm_error("voltageSourceConverter has more than one reactive limits record");
    converter->reactive_limits = std::move(limits);
    return {};
  }
  KEL_ASSIGN_OR_RETURN(const std::size_t owner, equipment_parent(state));
  XiidmEquipment& equipment = state.equipment[owner];
  if (equipment.children().reactive_limits) {
    return xiidm_error(core::str_cat(xiidm_component_type(equipment.kind), " ", quoted(equipment.id),
                                     " has more than one reactive limits record"));
  }
  equipment.children_mut().reactive_limits = std::move(limits);
  return {};
}

CaseResult<void> read_converter(XiidmReadState& state, bool vsc, Map attributes, XiidmFrame& frame) {
  const std::optional<std::string_view> id = attributes.find("id");
  if (!id || id->empty()) return xiidm_error("missing required attribute `id`");
  // Copied before the map is moved into the record, because `id` is a view found in that map.
  std::string identifier(*id);
  XIIDM_TRY(register_component(state, vsc ? type_of<"voltage_source_converter">() : type_of<"line_commutated_converter">(), identifier,
                               attributes, frame.component));
  KEL_ASSIGN_OR_RETURN(std::string level,
                       require_voltage_level(state, vsc ? "voltageSourceConverter" : "lineCommutatedConverter"));
  auto& list = vsc ? state.vsc_converters : state.lcc_converters;
  // The size before the insertion is the position the converter is about to take. It must be read
  // before `push_back`, and it means something only together with `vsc_converter`, since both
  // lists count from 0.
  frame.converter = static_cast<std::uint32_t>(list.size());
  frame.vsc_converter = vsc;
  list.push_back(XiidmConverter{std::move(identifier), std::move(level), std::move(attributes), {}, {}, {}});
  return {};
}

// Attaches the control to the generator or battery named by the open extension, which must have
// been read already. Version 0 takes `droop` as required; the others take it as optional and add
// `participationFactor`; version 2 also adds the two target limits.
CaseResult<void> read_active_power_control(XiidmReadState& state, const Map& map, int version) {
  if (!state.current_extension) return xiidm_error("activePowerControl appears outside an extension");
  const std::string_view target = *state.current_extension;
  XiidmEquipment* found = state.find_equipment(target);
  if (found == nullptr) {
    return xiidm_error(core::str_cat("activePowerControl references unknown equipment ", quoted(target)));
  }
  XiidmEquipment& equipment = *found;
  if (equipment.kind != XiidmEquipmentKind::generator && equipment.kind != XiidmEquipmentKind::battery) {
    return xiidm_error(core::str_cat("activePowerControl target ", quoted(target), " is not a generator or battery"));
  }
  if (equipment.children().active_power_control) {
    return xiidm_error(core::str_cat("equipment ", quoted(target), " has more than one activePowerControl extension"));
  }
  XiidmActivePowerControl control;
  if (version == 0) {
    KEL_ASSIGN_OR_RETURN(control.droop, required_number_attribute(map, "droop"));
  } else {
    KEL_ASSIGN_OR_RETURN(control.droop, optional_number_attribute(map, "droop"));
    KEL_ASSIGN_OR_RETURN(control.participation_factor, optional_number_attribute(map, "participationFactor"));
    if (control.participation_factor && *control.participation_factor < 0) {
      return xiidm_error(core::str_cat("activePowerControl on ", quoted(target), " has a negative participationFactor"));
    }
    if (version == 2) {
      KEL_ASSIGN_OR_RETURN(control.min_target_p, optional_number_attribute(map, "minTargetP"));
      KEL_ASSIGN_OR_RETURN(control.max_target_p, optional_number_attribute(map, "maxTargetP"));
    }
  }
  // The bounds come from the equipment's own element, not from the extension. They are required in
  // every version, even where no target limit is there to be checked.
  KEL_ASSIGN_OR_RETURN(const double min_p, required_number_attribute(equipment.attributes, "minP"));
  KEL_ASSIGN_OR_RETURN(const double max_p, required_number_attribute(equipment.attributes, "maxP"));
  // The bounds themselves are allowed: with `minP` 0 and `maxP` 100 a `maxTargetP` of 100 passes
  // and 120 is refused. Limits that are not stated are skipped.
  for (auto [name, value] : {std::pair{std::string_view("minTargetP"), control.min_target_p},
                             std::pair{std::string_view("maxTargetP"), control.max_target_p}}) {
    if (value && (*value < min_p || *value > max_p)) {
      return xiidm_error(core::str_cat("activePowerControl ", quoted(name), " on ", quoted(target),
                                       " is outside equipment minP/maxP [", message_number(min_p), ", ",
                                       message_number(max_p), "]"));
    }
  }
  if (control.min_target_p && control.max_target_p && *control.min_target_p > *control.max_target_p) {
    return xiidm_error(core::str_cat("activePowerControl on ", quoted(target), " has minTargetP greater than maxTargetP"));
  }
  KEL_ASSIGN_OR_RETURN(control.participate, required_bool_attribute(map, "participate"));
  // Stored after the last check, so a refused extension leaves the equipment without a control.
  equipment.children_mut().active_power_control = control;
  return {};
}

namespace {

// Sets `name` to `value`, a later property of one name replacing the earlier one, its texts made in
// their node.
void put_property(PropertyMap& properties, std::string_view name, std::string_view value) {
  // One search serves both cases: it finds the entry of that name or the place where a new one
  // belongs, which is then used as the hint for inserting.
  const auto at = properties.lower_bound(name);
  if (at != properties.end() && at->first == name) {
    at->second.assign(value);
    return;
  }
  properties.emplace_hint(at, std::piecewise_construct, std::forward_as_tuple(name), std::forward_as_tuple(value));
}

// The walk's name of an open element. The root's frame holds none, and the root, a network, is none
// of the elements the property readers look for.
WalkName open_kind(const XiidmFrame& frame) noexcept {
  return frame.walk_name == XiidmFrame::k_unnamed ? WalkName::network : static_cast<WalkName>(frame.walk_name);
}

}  // namespace

// Puts a property on the record its place in the document points to. The cases below run from the
// narrowest owner to the widest, and their order matters, since an element inside a limits group
// or a reactive curve also has equipment above it.
CaseResult<void> read_property(XiidmReadState& state, const Map& map, FindingCollector& findings) {
  // An empty name or value is a value: PowSybl writes and reads such properties.
  const std::optional<std::string_view> found_name = map.find("name");
  if (!found_name) return missing_text_attribute("name");
  const std::optional<std::string_view> found_value = map.find("value");
  if (!found_value) return missing_text_attribute("value");
  const std::string_view name = *found_name;
  const std::string_view value = *found_value;
  const XiidmFrame* parent = state.element_stack.empty() ? nullptr : &state.element_stack.back();
  if (parent == nullptr) return xiidm_error("alias or property has no identifiable parent");
  const WalkName parent_kind = open_kind(*parent);
  // Tested before the limits group, because these elements may stand inside a group and would
  // otherwise have their property put on the group itself.
  if (parent_kind == WalkName::loading_limits || parent_kind == WalkName::temporary_limit) {
    std::string group;
    // The group's id is only for the message; it stays empty when no set of limits is open.
    if (state.current_limits) {
      group = state.equipment[state.current_limits->equipment].limit_groups[state.current_limits->group].id;
    }
    record_finding(findings, k_read_xiidm_field_unmapped,
                   core::str_cat("XIIDM operational limits group ", quoted(group), " has property ",
                                 quoted(core::str_cat(name, "=", value)), " on ", quoted(parent->name),
                                 "; the balanced operational limit model does not represent properties at that "
                                 "level and fresh XIIDM output omits it"));
    return {};
  }
  const bool in_group = std::any_of(state.element_stack.begin(), state.element_stack.end(),
                                    [](const XiidmFrame& f) { return open_kind(f) == WalkName::limits_group; });
  if (in_group) {
    KEL_ASSIGN_OR_RETURN(const std::size_t owner, equipment_parent(state));
    if (state.equipment[owner].limit_groups.empty()) {
      return xiidm_error("operational limits group property has no group parent");
    }
    put_property(state.equipment[owner].limit_groups.back().properties, name, value);
    return {};
  }
  // Searched from the innermost element outwards, so within a point of a curve the point is found
  // before the curve and receives the property.
  const auto reactive = std::find_if(state.element_stack.rbegin(), state.element_stack.rend(), [](const XiidmFrame& f) {
    const WalkName kind = open_kind(f);
    return kind == WalkName::reactive_capability_curve || kind == WalkName::min_max_reactive_limits ||
           kind == WalkName::point;
  });
  if (reactive != state.element_stack.rend()) {
    KEL_ASSIGN_OR_RETURN(std::optional<XiidmReactiveLimits>* holder, reactive_limits_holder(state));
    if (!*holder) return xiidm_error("reactive limit property has no parent");
    XiidmReactiveLimits& limits = **holder;
    const WalkName reactive_kind = open_kind(*reactive);
    // A point counts as part of a curve. The stored limits must be of the same form as the
    // element; otherwise the property would land on a record that another element made.
    const bool curve_element = reactive_kind != WalkName::min_max_reactive_limits;
    if (limits.curve != curve_element) return xiidm_error("reactive limit property does not match its XML parent");
    if (reactive_kind == WalkName::point) {
      // The open point is the last one in the list, so it must have been added before its
      // properties are read.
      if (limits.points.empty()) return xiidm_error("point property has no point parent");
      put_property(limits.points.back().properties, name, value);
    } else {
      put_property(limits.properties, name, value);
    }
    return {};
  }
  // Elements without a component of their own, such as a calculated bus, have no record to hold
  // properties. The property is reported and the read goes on.
  if (!parent->has_component()) {
    record_finding(findings, k_read_xiidm_field_unmapped,
                   core::str_cat("XIIDM ", quoted(parent->name), " has property ", quoted(core::str_cat(name, "=", value)),
                                 "; the corresponding source neutral record does not represent properties and fresh "
                                 "XIIDM output omits it"));
    return {};
  }
  put_property(state.component_metadata[parent->component].properties.mutable_value(), name, value);
  return {};
}

// Opens an extension and remembers the id of the component it extends. Readers such as
// `read_active_power_control` take their target from there.
CaseResult<void> read_extension(XiidmReadState& state, const Map& map) {
  if (state.element_stack.empty() || state.element_stack.back().name != "network") {
    return xiidm_error("XIIDM extension must be a direct child of a network");
  }
  // One extension may be open at a time, as there is a single `current_extension` to hold its
  // target.
  if (state.current_extension) return xiidm_error("nested XIIDM extension elements are not supported");
  KEL_ASSIGN_OR_RETURN(const std::string_view id, required_text_view(map, "id"));
  state.current_extension = state.lasting_text(map, id);
  return {};
}

// Reads the DC elements, each registered before its values are read, so that a bad id is refused
// ahead of a bad value.
CaseResult<void> read_dc_element(XiidmReadState& state, std::string_view name, const Map& map, XiidmFrame& frame) {
  KEL_ASSIGN_OR_RETURN(const std::string id, required_text_attribute(map, "id"));
  const auto dc_node = [&](std::string_view attribute) -> CaseResult<ComponentId> {
    KEL_ASSIGN_OR_RETURN(const std::string node, required_text_attribute(map, attribute));
    return component_id("dc_node", node);
  };
  // Takes the attribute names as arguments because they differ by element: a ground uses "dcNode"
  // and "dcP", while the ends of a line use "dcNode1" and "dcP1", then "dcNode2" and "dcP2". The
  // powers and currents are optional.
  const auto terminal = [&](std::string_view node, std::string_view connected, std::string_view p,
                            std::string_view i) -> CaseResult<DcTerminal> {
    DcTerminal out;
    KEL_ASSIGN_OR_RETURN(out.dc_node, dc_node(node));
    KEL_ASSIGN_OR_RETURN(out.connected, required_bool_attribute(map, connected));
    KEL_ASSIGN_OR_RETURN(out.active_power_mw, optional_number_attribute(map, p));
    KEL_ASSIGN_OR_RETURN(out.current_a, optional_number_attribute(map, i));
    return out;
  };
  if (name == "dcNode") {
    KEL_ASSIGN_OR_RETURN(ComponentId component, register_component(state, type_of<"dc_node">(), id, map));
    frame.component = last_registered(state);  // the owner of its aliases and properties
    KEL_ASSIGN_OR_RETURN(const double nominal, required_number_attribute(map, "nominalV"));
    if (nominal <= 0) return xiidm_error(core::str_cat("DC node ", quoted(id), " has nonpositive nominalV"));
    DcNode node{std::move(component)};
    node.nominal_voltage_kv = nominal;
    KEL_ASSIGN_OR_RETURN(node.voltage_kv, optional_number_attribute(map, "v"));
    state.dc_nodes.push_back(std::move(node));
  } else if (name == "dcGround") {
    KEL_ASSIGN_OR_RETURN(ComponentId component, register_component(state, type_of<"dc_ground">(), id, map));
    frame.component = last_registered(state);  // the owner of its aliases and properties
    KEL_ASSIGN_OR_RETURN(const double r, required_number_attribute(map, "r"));
    // A resistance of 0 is accepted here and for lines and switches; only a negative one is
    // refused.
    if (r < 0) return xiidm_error(core::str_cat("DC ground ", quoted(id), " has negative resistance"));
    DcGround ground{std::move(component)};
    ground.resistance_ohm = r;
    KEL_ASSIGN_OR_RETURN(ground.dc_terminal, terminal("dcNode", "connected", "dcP", "dcI"));
    state.dc_grounds.push_back(std::move(ground));
  } else if (name == "dcLine") {
    KEL_ASSIGN_OR_RETURN(ComponentId component, register_component(state, type_of<"dc_line">(), id, map));
    frame.component = last_registered(state);  // the owner of its aliases and properties
    KEL_ASSIGN_OR_RETURN(const double r, required_number_attribute(map, "r"));
    if (r < 0) return xiidm_error(core::str_cat("DC line ", quoted(id), " has negative resistance"));
    DcLine line{std::move(component)};
    line.resistance_ohm = r;
    KEL_ASSIGN_OR_RETURN(line.dc_terminal1, terminal("dcNode1", "connected1", "dcP1", "dcI1"));
    KEL_ASSIGN_OR_RETURN(line.dc_terminal2, terminal("dcNode2", "connected2", "dcP2", "dcI2"));
    state.dc_lines.push_back(std::move(line));
  } else {
    // Any name other than the three above is read as a switch, so the caller must hand on no
    // element that is something else.
    KEL_ASSIGN_OR_RETURN(ComponentId component, register_component(state, type_of<"dc_switch">(), id, map));
    frame.component = last_registered(state);  // the owner of its aliases and properties
    double r = 0;
    // From 1.17 on a switch must state its resistance; in earlier versions an absent one is 0.
    if (state.minor() >= 17) {
      KEL_ASSIGN_OR_RETURN(r, required_number_attribute(map, "r"));
    } else {
      KEL_ASSIGN_OR_RETURN(r, number_attribute_or(map, "r", 0));
    }
    if (r < 0) return xiidm_error(core::str_cat("DC switch ", quoted(id), " has negative resistance"));
    DcSwitch dc_switch{std::move(component)};
    dc_switch.resistance_ohm = r;
    KEL_ASSIGN_OR_RETURN(const std::string kind, required_text_attribute(map, "kind"));
    if (kind == "BREAKER") {
      dc_switch.kind = DcSwitchKind::breaker;
    } else if (kind == "DISCONNECTOR") {
      dc_switch.kind = DcSwitchKind::disconnector;
    } else {
      return xiidm_error(core::str_cat("DC switch ", quoted(id), " has unknown kind ", quoted(kind)));
    }
    // A switch states only the nodes of its ends, so the other fields of its terminals keep their
    // defaults.
    KEL_ASSIGN_OR_RETURN(dc_switch.dc_terminal1.dc_node, dc_node("dcNode1"));
    KEL_ASSIGN_OR_RETURN(dc_switch.dc_terminal2.dc_node, dc_node("dcNode2"));
    KEL_ASSIGN_OR_RETURN(dc_switch.open, required_bool_attribute(map, "open"));
    state.dc_switches.push_back(std::move(dc_switch));
  }
  return {};
}

// Turns one old tie line element, which carries both halves in its attributes, into two dangling
// lines and a tie line that names them. Three identifiers are registered, the tie line's and those
// of the halves, and a clash of any of them is refused.
CaseResult<void> read_legacy_tie_line(XiidmReadState& state, const Map& map, XiidmFrame& frame,
                                      FindingCollector& findings) {
  KEL_ASSIGN_OR_RETURN(const std::string id, required_text_attribute(map, "id"));
  XIIDM_TRY(register_component(state, type_of<"tie_line">(), id, map, frame.component));
  const std::optional<std::string_view> xnode_code = map.find("ucteXnodeCode");
  std::array<std::string, 2> half_ids;
  std::array<std::size_t, 2> halves{};
  // The old names come in two patterns. For the first half these are "id_1", "r_1" and "g1_1" with
  // the underscore, but "voltageLevelId1" and "bus1" without it, hence both `suffix` and `digit`.
  for (int n = 1; n <= 2; ++n) {
    const std::string digit = std::to_string(n);
    const std::string suffix = core::str_cat("_", digit);
    const auto copy = [&](Map& half, std::string_view from, std::string_view to) {
      if (const std::optional<std::string_view> value = map.find(from)) half.set(to, *value);
    };
    Map half;
    KEL_ASSIGN_OR_RETURN(std::string half_id, required_text_attribute(map, core::str_cat("id", suffix)));
    KEL_ASSIGN_OR_RETURN(const std::string_view level_text,
                         required_text_view(map, core::str_cat("voltageLevelId", digit)));
    // The half's record views its level's id, which outlives it.
    const std::string_view level = state.lasting_text(map, level_text);
    half.set("id", half_id);
    copy(half, core::str_cat("name", suffix), "name");
    copy(half, core::str_cat("fictitious", suffix), "fictitious");
    // The element states no load at the boundary, so each half is given zero power there.
    half.set("p0", "0");
    half.set("q0", "0");
    for (std::string_view name : {"r", "x"}) {
      KEL_ASSIGN_OR_RETURN(const std::string value, required_text_attribute(map, core::str_cat(name, suffix)));
      half.set(name, value);
    }
    // A half's shunt admittance is split over its two ends; the dangling line carries the sum.
    for (std::string_view admittance : {"g", "b"}) {
      // In "b1_2" the first digit is the end of the half and the last one is the half. With
      // `b1_2="0.5"` and `b2_2="0.25"` the second half gets `b` 0.75.
      KEL_ASSIGN_OR_RETURN(const double end1, required_number_attribute(map, core::str_cat(admittance, "1", suffix)));
      KEL_ASSIGN_OR_RETURN(const double end2, required_number_attribute(map, core::str_cat(admittance, "2", suffix)));
      half.set(admittance, format_number_or_zero(end1 + end2));
    }
    // A half's own code goes before the one stated for the whole line; with neither, the half has
    // no pairing key.
    if (const std::optional<std::string_view> own = map.find(core::str_cat("ucteXnodeCode", suffix))) {
      half.set("pairingKey", *own);
    } else if (xnode_code) {
      half.set("pairingKey", *xnode_code);
    }
    // Copied only where present, as a half is connected either by bus or by node and may have no
    // solved flow.
    for (std::string_view name : {"bus", "connectableBus", "node", "p", "q"}) {
      copy(half, core::str_cat(name, digit), name);
    }
    if (map.contains(core::str_cat("xnodeP", suffix)) || map.contains(core::str_cat("xnodeQ", suffix))) {
      record_finding(findings, k_read_xiidm_field_unmapped,
                     core::str_cat("XIIDM tie line ", quoted(id), " states boundary flows `xnodeP", suffix,
                                   "`/`xnodeQ", suffix,
                                   "`; PowSybl recomputes them from the half lines and fresh output omits them"));
    }
    // The halves are not open elements, so their positions go to a frame that is thrown away.
    // Written to `frame`, they would replace the tie line's component, and its properties would
    // end up on a half.
    XiidmFrame scratch;
    KEL_ASSIGN_OR_RETURN(halves[static_cast<std::size_t>(n - 1)],
                         register_equipment(state, XiidmEquipmentKind::dangling_line, std::move(half), scratch,
                                            level));
    half_ids[static_cast<std::size_t>(n - 1)] = std::move(half_id);
  }
  // Lets `read_loading_limits` find the half a limits element means, since the tie line itself has
  // no equipment record.
  frame.tie_line_halves = {static_cast<std::uint32_t>(halves[0]), static_cast<std::uint32_t>(halves[1])};
  state.tie_lines.push_back(XiidmTieLine{id, half_ids[0], half_ids[1]});
  return {};
}

}  // namespace kelvane::tx::xiidm_walk
