// The objects OpenDSS properties name, and the order of the kept objects of a script.
#include "dist/dss/write/references.h"

#include <algorithm>
#include <array>
#include <span>

#include "core/validation/text.h"
#include "dist/dss/lex.h"
#include "dist/dss/write/sections.h"
#include "dist/dss/write/values.h"

namespace kelvane::dist {
namespace {

// A property that names objects: of the owning class ("*": of every class), the class it names
// ("": a circuit element written "class.name"; "=": the owner's own class), the class of a name
// written without one, and whether it takes a list of names.
struct NamingProperty {
  std::string_view owner;
  std::string_view property;
  std::string_view target;
  // When false the whole trimmed value is one name, even with blanks or commas inside it.
  bool list = false;
  // Read only when `target` is empty and the written name has no dot; if it is empty too, such a
  // name is ignored.
  std::string_view bare_class = {};
};

// Each of these classes takes each property of k_shape_properties as the name of a loadshape.
// Keeping the two lists apart from the table below saves a row for every combination.
constexpr std::array<std::string_view, 9> k_shape_users{"load",   "generator", "pvsystem",  "storage",          "windgen",
                                                        "vsource", "isource",  "indmach012", "storagecontroller"};
constexpr std::array<std::string_view, 3> k_shape_properties{"yearly", "daily", "duty"};

// Owners and properties must be in lower case, since look-ups fold both before an exact
// comparison. Row order matters only among rows of one property, where the first that fits the
// owner is taken.
constexpr std::array<NamingProperty, 64> k_naming_properties{{
    {"*", "spectrum", "spectrum"},
    {"*", "like", "="},
    {"load", "growth", "growthshape"},
    {"load", "cvrcurve", "loadshape"},
    {"pvsystem", "tyearly", "tshape"},
    {"pvsystem", "tdaily", "tshape"},
    {"pvsystem", "tduty", "tshape"},
    {"pvsystem", "effcurve", "xycurve"},
    {"pvsystem", "p-tcurve", "xycurve"},
    {"storage", "effcurve", "xycurve"},
    {"generator", "dynamiceq", "dynamicexp"},
    {"pvsystem", "dynamiceq", "dynamicexp"},
    {"storage", "dynamiceq", "dynamicexp"},
    {"transformer", "xfmrcode", "xfmrcode"},
    {"line", "linecode", "linecode"},
    {"line", "geometry", "linegeometry"},
    {"line", "spacing", "linespacing"},
    {"line", "wires", "wiredata", true},
    {"line", "cncables", "cndata", true},
    {"line", "tscables", "tsdata", true},
    {"linegeometry", "wire", "wiredata"},
    {"linegeometry", "wires", "wiredata", true},
    {"linegeometry", "cncable", "cndata"},
    {"linegeometry", "cncables", "cndata", true},
    {"linegeometry", "tscable", "tsdata"},
    {"linegeometry", "tscables", "tsdata", true},
    {"linegeometry", "spacing", "linespacing"},
    {"reactor", "rcurve", "xycurve"},
    {"reactor", "lcurve", "xycurve"},
    {"invcontrol", "vvc_curve1", "xycurve"},
    {"invcontrol", "voltwatt_curve", "xycurve"},
    {"invcontrol", "voltwattch_curve", "xycurve"},
    {"invcontrol", "wattpf_curve", "xycurve"},
    {"invcontrol", "wattvar_curve", "xycurve"},
    {"invcontrol", "derlist", "", true, "pvsystem"},
    {"invcontrol", "pvsystemlist", "pvsystem", true},
    {"expcontrol", "derlist", "", true, "pvsystem"},
    {"expcontrol", "pvsystemlist", "pvsystem", true},
    {"upfc", "losscurve", "xycurve"},
    {"upfccontrol", "upfclist", "upfc", true},
    {"fuse", "monitoredobj", ""},
    {"fuse", "switchedobj", ""},
    {"fuse", "fusecurve", "tcc_curve"},
    {"recloser", "monitoredobj", ""},
    {"recloser", "switchedobj", ""},
    {"recloser", "phasefast", "tcc_curve"},
    {"recloser", "phasedelayed", "tcc_curve"},
    {"recloser", "groundfast", "tcc_curve"},
    {"recloser", "grounddelayed", "tcc_curve"},
    {"relay", "monitoredobj", ""},
    {"relay", "switchedobj", ""},
    {"relay", "phasecurve", "tcc_curve"},
    {"relay", "groundcurve", "tcc_curve"},
    {"capcontrol", "element", ""},
    {"capcontrol", "capacitor", "capacitor"},
    {"regcontrol", "transformer", "transformer"},
    {"swtcontrol", "switchedobj", ""},
    {"energymeter", "element", ""},
    {"monitor", "element", ""},
    {"sensor", "element", ""},
    {"storagecontroller", "element", ""},
    {"storagecontroller", "elementlist", "storage", true},
    {"gendispatcher", "element", ""},
    {"gendispatcher", "genlist", "generator", true},
}};

// The first property of each control and meter class that names its element: a value written
// first without a name stands for it.
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> k_leading_properties{{
    {"capcontrol", "element"},
    {"energymeter", "element"},
    {"fuse", "monitoredobj"},
    {"gendispatcher", "element"},
    {"monitor", "element"},
    {"recloser", "monitoredobj"},
    {"regcontrol", "transformer"},
    {"relay", "monitoredobj"},
    {"sensor", "element"},
    {"storagecontroller", "element"},
    {"swtcontrol", "switchedobj"},
}};

// Kept objects of these classes are placed ahead of the elements. A class found neither here nor
// in k_element_classes is left out of the kept order altogether.
constexpr std::array<std::string_view, 15> k_data_classes{
    "linecode", "loadshape", "tshape",      "priceshape",   "xycurve",  "growthshape", "tcc_curve", "spectrum",
    "wiredata", "cndata",    "tsdata",      "linespacing",  "linegeometry", "xfmrcode", "dynamicexp"};
// Data classes OpenDSS makes objects of only inside a circuit.
constexpr std::array<std::string_view, 3> k_circuit_data_classes{"linecode", "linegeometry", "dynamicexp"};
// Kept objects of these classes go after the typed elements, so they may name anything the typed
// sections write.
constexpr std::array<std::string_view, 36> k_element_classes{
    "vsource",     "isource",       "vccs",        "load",          "transformer",       "autotrans",
    "line",        "capacitor",     "reactor",     "generator",     "pvsystem",          "storage",
    "windgen",     "upfc",          "indmach012",  "gicline",       "gicsource",         "gictransformer",
    "vsconverter", "fault",         "regcontrol",  "capcontrol",    "swtcontrol",        "invcontrol",
    "expcontrol",  "upfccontrol",   "esppvcontrol", "espvlcontrol", "gendispatcher",     "storagecontroller",
    "fuse",        "recloser",      "relay",       "energymeter",   "monitor",           "sensor"};

// The comparison is exact, so the word must already be folded.
bool in_class_list(std::span<const std::string_view> classes, std::string_view folded) {
  return std::find(classes.begin(), classes.end(), folded) != classes.end();
}

// Objects OpenDSS holds from the start, which a script names without defining.
bool is_engine_builtin(std::string_view class_name, std::string_view folded_name) {
  // Every tcc_curve name passes, and `default` passes for every class, so references to them are
  // never reported as undefined.
  if (class_name == "tcc_curve") return true;
  if (folded_name == "default") return true;
  return class_name == "spectrum" && (folded_name == "defaultload" || folded_name == "defaultgen" ||
                                      folded_name == "defaultvsource" || folded_name == "linear");
}

bool separates_names(char c) { return c == ' ' || c == '\t' || c == ','; }

// Whether a closing quote or bracket at the end of `text` closes nothing the text opened (a
// name ending in a bracket of its own, "l(a-b)", keeps it).
bool closes_outside(std::string_view text) {
  // The text must not be empty; the trimming loop below tests that first.
  const char close = text.back();
  const char open = close == ')' ? '(' : close == ']' ? '[' : close == '}' ? '{' : close;
  const auto opens = std::count(text.begin(), text.end(), open);
  // A quote is its own opener, so parity decides: in `a"` the count is 1 and the quote is stray,
  // in `a"b"` it is 2 and the last one belongs to the name.
  if (open == close) return opens % 2 == 1;
  // After the leading bracket of `[l(a-b)]` is gone, `]` has no opener left and is removed; `)`
  // still has its `(` and stays, which leaves `l(a-b)`.
  return std::count(text.begin(), text.end(), close) > opens;
}

// The names of a value, with the quotes and brackets of a list taken off.
std::vector<std::string_view> named_texts(std::string_view value, bool list) {
  // The results are views into the caller's text and are valid only as long as it is.
  std::vector<std::string_view> out;
  // The front is stripped first, so that a closer whose opener was just removed counts as closing
  // nothing when the back is looked at.
  const auto trimmed = [](std::string_view text) {
    while (!text.empty() && (separates_names(text.front()) || std::string_view("\"'([{").find(text.front()) !=
                                                                        std::string_view::npos)) {
      text.remove_prefix(1);
    }
    while (!text.empty() && (separates_names(text.back()) ||
                             (std::string_view("\"')]}").find(text.back()) != std::string_view::npos &&
                              closes_outside(text)))) {
      text.remove_suffix(1);
    }
    return text;
  };
  value = trimmed(value);
  if (!list) {
    if (!value.empty()) out.push_back(value);
    return out;
  }
  // Each item is trimmed again because quotes may surround single names: `("a", "b")` becomes `a",
  // "b` after the outer trim, and then yields `a` and `b`. Items that trim to nothing are skipped.
  std::size_t at = 0;
  while (at < value.size()) {
    while (at < value.size() && separates_names(value[at])) ++at;
    std::size_t end = at;
    while (end < value.size() && !separates_names(value[end])) ++end;
    if (const std::string_view name = trimmed(value.substr(at, end - at)); !name.empty()) out.push_back(name);
    at = end;
  }
  return out;
}

// Both parts are lowered, so look-ups ignore case. The zero byte keeps the boundary between them,
// so that class "ab" with name "c" and class "a" with name "bc" get different keys.
std::string defined_object_key(std::string_view class_name, std::string_view name) {
  std::string key;
  key.reserve(class_name.size() + 1 + name.size());
  for (char c : class_name) key.push_back(core::ascii_lower(c));
  key.push_back('\0');
  for (char c : name) key.push_back(core::ascii_lower(c));
  return key;
}

std::string object_label(std::string_view class_name, std::string_view name) {
  return std::string(class_name) + " " + std::string(name);
}

// The names of the typed elements of a class word, and the prefix and suffix the writer puts
// around the names of the elements it writes objects of that class for.
void gather_typed_names(const MulticonductorNetworkTables& network, const std::vector<bool>& reactor_lines,
                        std::string_view class_name, DssFoldedNames& names) {
  const auto add = [&names](const auto& records) {
    for (const auto& record : records) names.insert(record.name);
  };
  if (class_name == "vsource") add(network.sources);
  if (class_name == "linecode") add(network.linecodes);
  if (class_name == "line" || class_name == "swtcontrol") add(network.switches);
  if (class_name == "line" || class_name == "reactor") {
    // The recorded choice is used only if it has one entry per line of this network; otherwise it
    // is worked out again, which also keeps the indexing below in range.
    const std::vector<bool> reactors =
        reactor_lines.size() == network.lines.size() ? reactor_lines : lines_written_as_reactors(network);
    for (std::size_t i = 0; i < network.lines.size(); ++i) {
      // Every line is listed under exactly one of the two classes, the one it is written as.
      if (reactors[i] == (class_name == "reactor")) names.insert(network.lines[i].name);
    }
  }
  if (class_name == "transformer") add(network.transformers);
  if (class_name == "load") add(network.loads);
  if (class_name == "capacitor") add(network.capacitors);
  if (class_name == "capacitor" || class_name == "reactor") add(network.shunts);
  if (class_name == "generator") add(network.generators);
  // For invcontrol and xycurve the set holds the plain inverter names; `typed_defines` takes the
  // writer's prefix off before it looks one up.
  if (class_name == "generator" || class_name == "pvsystem" || class_name == "invcontrol" || class_name == "xycurve") {
    add(network.ibrs);
  }
}

// Whether the typed sections write an object of the class and name.
bool typed_defines(DssWriterState& state, std::string_view class_name, std::string_view name) {
  // Until `order_kept_objects` has set the network, nothing counts as typed.
  if (state.defining_network == nullptr) return false;
  const MulticonductorNetworkTables& network = *state.defining_network;
  // Any typed source is enough for `source` to exist, whatever the typed sources are called.
  if (class_name == "vsource" && dss_equal_folded(name, "source") && !network.sources.empty()) return true;
  // What the writer names after an element: its switch control, its inverter control and curves.
  std::string_view element = name;
  // Shortens `element` only when both ends match, ignoring case: `ivc_pv1` with prefix `ivc_`
  // becomes `pv1`. The length test comes first, so that prefix and suffix cannot overlap and
  // substr stays in range.
  const auto strip = [&element](std::string_view prefix, std::string_view suffix) {
    if (element.size() < prefix.size() + suffix.size() || !dss_equal_folded(element.substr(0, prefix.size()), prefix) ||
        !dss_equal_folded(element.substr(element.size() - suffix.size()), suffix)) {
      return false;
    }
    element = element.substr(prefix.size(), element.size() - prefix.size() - suffix.size());
    return true;
  };
  if (class_name == "swtcontrol" && !strip("", "_state")) return false;
  if (class_name == "invcontrol" && !strip("ivc_", "")) return false;
  // Either curve prefix will do; the second is tried only when the first did not match and so left
  // the name unchanged.
  if (class_name == "xycurve" && !strip("vv_", "") && !strip("vw_", "")) return false;
  // The names of a class are gathered on the first question about it and kept in the state, so
  // later references cost one look-up. The sets belong to one network and have to be cleared when
  // it changes.
  auto found = state.typed_names.find(class_name);
  if (found == state.typed_names.end()) {
    found = state.typed_names.emplace(std::string(class_name), DssFoldedNames{}).first;
    gather_typed_names(network, state.reactor_lines, class_name, found->second);
  }
  return found->second.contains(element);
}

// Where a named object stands, when the script defines it (a transformer a control names may be
// an autotransformer).
std::optional<std::uint8_t> defined_place(DssWriterState& state, const DssNamedObject& named) {
  // Recorded objects come before the typed sections, so a kept object answers with the place it
  // was really given.
  if (const auto found = state.defined_objects.find(defined_object_key(named.class_name, named.name));
      found != state.defined_objects.end()) {
    return found->second;
  }
  if (named.class_name == "transformer") {
    if (const auto found = state.defined_objects.find(defined_object_key("autotrans", named.name));
        found != state.defined_objects.end()) {
      return found->second;
    }
  }
  // Typed elements are not recorded one by one; a match in the typed names stands for the `typed`
  // place.
  if (typed_defines(state, named.class_name, named.name)) return static_cast<std::uint8_t>(DssPlace::typed);
  return std::nullopt;
}

// Reports a reference the script does not define before the object that makes it (once).
void report_unordered_reference(DssWriterState& state, std::string_view label, std::string_view property,
                      const DssNamedObject& named, bool defined) {
  std::string message = std::string(label) + ": `" + std::string(property) + "` names " + named.class_name + " `" +
                        named.name + "`, " +
                        (defined ? "which the script defines only after it; OpenDSS does not find it there"
                                 : "which the script does not define");
  // The full message is the key, so the same property of the same object naming the same target is
  // reported once, however many passes find it.
  if (!state.reported_references.insert(message).second) return;
  raise_dss_finding(state, k_emit_dss_field_dropped, std::move(message));
}

void define_object(DssWriterState& state, std::string_view class_name, std::string_view name, DssPlace place) {
  // The first definition keeps its place; defining the same class and name again changes nothing.
  state.defined_objects.try_emplace(defined_object_key(class_name, name), static_cast<std::uint8_t>(place));
}

// The kept object the writer makes the circuit of (the circuit's own source kept untyped), if any.
const UntypedObject* kept_circuit_source(const MulticonductorNetworkTables& network) {
  // A typed source of that name already provides the circuit's source, so no kept object may take
  // the role.
  for (const VoltageSource& source : network.sources) {
    if (dss_equal_folded(source.name, "source")) return nullptr;
  }
  for (const UntypedObject& object : network.untyped) {
    if (dss_equal_folded(object.class_name, "vsource") && dss_equal_folded(object.name, "source")) return &object;
  }
  return nullptr;
}

// One reference from a kept object to another: `target` indexes the kept list, `property` the
// props of the object that makes the reference, and `named` holds the name as written, for the
// finding.
struct KeptEdge {
  std::size_t target;
  std::size_t property;
  DssNamedObject named;
};

}  // namespace

std::optional<std::string_view> dss_property_by_position(std::string_view class_name,
                                                         std::span<const UntypedProperty> props, std::size_t at) {
  // Only an unnamed value in first position is resolved: a monitor whose first value is a bare
  // `line.l1` gets `element`. A property with a name of its own gives nothing here, so callers
  // read that name themselves.
  if (at != 0 || at >= props.size() || props[at].name) return std::nullopt;
  DssFoldBuffer buffer;
  const std::string_view owner = buffer.fold(class_name);
  for (const auto& [named_class, property] : k_leading_properties) {
    if (named_class == owner) return property;
  }
  return std::nullopt;
}

// Finds the rule for the folded class and property, splits the value into names and gives each a
// class. Classes come back in lower case and names as written. A property that names no objects
// gives an empty list, so callers can pass every property through.
std::vector<DssNamedObject> dss_named_objects(std::string_view class_name, std::string_view property,
                                              std::string_view value) {
  std::vector<DssNamedObject> out;
  DssFoldBuffer owner_buffer;
  DssFoldBuffer name_buffer;
  const std::string_view owner = owner_buffer.fold(class_name);
  const std::string_view name = name_buffer.fold(property);
  const NamingProperty* naming = nullptr;
  // Stands in for a table row when one of the shape lists matches. It is declared out here because
  // `naming` may point to it until the function ends.
  NamingProperty shape{"", "", "loadshape"};
  if (in_class_list(k_shape_properties, name) && in_class_list(k_shape_users, owner)) {
    naming = &shape;
  } else {
    // Most properties name nothing: one look-up among the properties that do finds them.
    // Never destroyed: a read may still be running while the process exits.
    static const std::vector<const NamingProperty*>& by_property = *new std::vector<const NamingProperty*>([] {
      std::vector<const NamingProperty*> sorted;
      for (const NamingProperty& candidate : k_naming_properties) sorted.push_back(&candidate);
      // The sort is stable, so rows with the same property keep their table order and the first
      // match below stays the one the table intends.
      std::stable_sort(sorted.begin(), sorted.end(),
                       [](const NamingProperty* a, const NamingProperty* b) { return a->property < b->property; });
      return sorted;
    }());
    // Finds the first row of the property; the loop then walks its neighbours until one fits the
    // owner. For `element` it passes over the rows of other classes until it meets the right one.
    auto at = std::lower_bound(by_property.begin(), by_property.end(), name,
                               [](const NamingProperty* candidate, std::string_view text) { return candidate->property < text; });
    for (; at != by_property.end() && (*at)->property == name; ++at) {
      if ((*at)->owner == "*" || (*at)->owner == owner) {
        naming = *at;
        break;
      }
    }
  }
  if (naming == nullptr) return out;
  for (std::string_view written : named_texts(value, naming->list)) {
    if (naming->target.empty()) {
      // Only the first dot separates: `line.a.b` is class `line`, name `a.b`. Without a dot, `pv1`
      // in a `derlist` becomes a pvsystem, while in a `monitoredobj` it is dropped, having no
      // class.
      const std::size_t dot = written.find('.');
      if (dot == std::string_view::npos) {
        if (!naming->bare_class.empty()) out.push_back(DssNamedObject{std::string(naming->bare_class), std::string(written)});
        continue;
      }
      out.push_back(DssNamedObject{dss_fold(written.substr(0, dot)), std::string(written.substr(dot + 1))});
    } else {
      // With `=` the object is of the owner's own class, so `like` on a load names another load.
      out.push_back(DssNamedObject{std::string(naming->target == "=" ? owner : naming->target), std::string(written)});
    }
  }
  return out;
}

std::string with_written_names(const DssWriterState& state, std::string_view class_name, std::string_view property,
                               std::string value, bool held_only) {
  std::size_t at = 0;
  // The list is built once, before the loop, and owns its strings, so changing `value` inside the
  // loop does not disturb it.
  for (const DssNamedObject& named : dss_named_objects(class_name, property, value)) {
    // With `held_only`, a name without a recorded renaming stays as it is; otherwise the name
    // table is asked for the written form of every name.
    const std::string written = held_only ? state.names.renamed(named.class_name, named.name).value_or(named.name)
                                          : state.names.element(named.class_name, named.name);
    const std::size_t found = written == named.name ? std::string::npos : value.find(named.name, at);
    if (found == std::string::npos) continue;
    value.replace(found, named.name.size(), written);
    at = found + written.size();
  }
  return value;
}

// This and the next test expect a word already in lower case.
bool is_dss_data_class(std::string_view class_name) noexcept { return in_class_list(k_data_classes, class_name); }
bool is_dss_element_class(std::string_view class_name) noexcept { return in_class_list(k_element_classes, class_name); }

// Works in four steps: give each kept object a place, collect what it names, move data objects
// that depend on later ones, then walk each place so that named objects come first. It also fills
// the state that `report_typed_references` reads, so it has to run before the typed sections are
// written.
DssKeptOrder order_kept_objects(DssWriterState& state, const MulticonductorNetworkTables& network) {
  // Places and cached names from an earlier network would give wrong answers, so both are emptied
  // before the new network is set.
  state.defined_objects.clear();
  state.typed_names.clear();
  state.defining_network = &network;
  const UntypedObject* circuit = kept_circuit_source(network);
  // The circuit's source is left out of the kept list below but still has to be found by objects
  // that name it.
  if (circuit != nullptr) define_object(state, "vsource", "source", DssPlace::typed);

  // The kept objects the script writes, with their places and positions.
  std::vector<const UntypedObject*> kept;
  std::vector<DssPlace> places;
  std::unordered_map<std::string, std::size_t, DssNameHash, std::equal_to<>> positions;
  for (const UntypedObject& object : network.untyped) {
    // An object named with a delimiter is written under the name the script gives it; a class
    // word with one is of no class OpenDSS knows, and is reported with those.
    if (&object == circuit || has_dss_delimiters(object.class_name, false)) continue;
    const std::string folded = dss_fold(object.class_name);
    DssPlace place = DssPlace::after_elements;
    if (is_dss_data_class(folded)) {
      place = in_class_list(k_circuit_data_classes, folded) ? DssPlace::after_sources : DssPlace::before_circuit;
    } else if (!is_dss_element_class(folded)) {
      continue;
    }
    // Of kept objects with the same class and name only the first is written; the position stored
    // is its index in `kept`, which the edges use.
    if (!positions.try_emplace(defined_object_key(object.class_name, object.name), kept.size()).second) continue;
    kept.push_back(&object);
    places.push_back(place);
  }

  // What each kept object names among the kept objects; a data object that names one written
  // after the circuit's sources is written there too.
  std::vector<std::vector<KeptEdge>> edges(kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const UntypedObject& object = *kept[i];
    for (std::size_t p = 0; p < object.props.size(); ++p) {
      const UntypedProperty& property = object.props[p];
      const std::optional<std::string_view> property_name =
          property.name ? std::optional<std::string_view>{*property.name}
                        : dss_property_by_position(object.class_name, object.props, p);
      if (!property_name) continue;
      for (DssNamedObject& named : dss_named_objects(object.class_name, *property_name, property.value)) {
        const auto found = positions.find(defined_object_key(named.class_name, named.name));
        // A regulator may name as a transformer what was kept as an autotransformer; the edge then
        // leads to that object.
        if (found == positions.end() && named.class_name == "transformer") {
          if (const auto other = positions.find(defined_object_key("autotrans", named.name)); other != positions.end()) {
            edges[i].push_back(KeptEdge{other->second, p, std::move(named)});
            continue;
          }
        }
        if (found != positions.end()) {
          // An object that names itself needs no order, and an edge to itself would look like a
          // cycle in the walk.
          if (found->second != i) edges[i].push_back(KeptEdge{found->second, p, std::move(named)});
          continue;
        }
        // Only the circuit's source has been recorded so far, so beyond that this asks about the
        // typed sections and the engine's own objects. What neither has is reported as undefined.
        if (!defined_place(state, named) && !is_engine_builtin(named.class_name, dss_fold(named.name))) {
          report_unordered_reference(state, object_label(object.class_name, object.name), *property_name, named, false);
        }
      }
    }
  }
  // Repeats because a move can force another: if a names b and b names a linecode, b may move in
  // the first pass and a only in the second. Places change in one direction only, so the loop
  // ends.
  for (bool moved = true; moved;) {
    moved = false;
    for (std::size_t i = 0; i < kept.size(); ++i) {
      if (places[i] != DssPlace::before_circuit) continue;
      for (const KeptEdge& edge : edges[i]) {
        if (places[edge.target] == DssPlace::after_sources) {
          places[i] = DssPlace::after_sources;
          moved = true;
          break;
        }
      }
    }
  }
  // Recorded only now that places are final, because the first entry for a key is the one that
  // stays.
  for (std::size_t i = 0; i < kept.size(); ++i) define_object(state, kept[i]->class_name, kept[i]->name, places[i]);

  // Each place in stored order, every object after the kept objects of its place it names (a
  // walk with its own stack: chains of objects may be long).
  DssKeptOrder order;
  // `open` marks an object on the stack, `done` one already in its list. Meeting an open one again
  // means the references form a cycle.
  enum class Mark : std::uint8_t { unseen, open, done };
  std::vector<Mark> marks(kept.size(), Mark::unseen);
  const auto list_of = [&order](DssPlace place) -> std::vector<const UntypedObject*>& {
    switch (place) {
      case DssPlace::before_circuit: return order.before_circuit;
      case DssPlace::after_sources: return order.after_sources;
      case DssPlace::typed:
      case DssPlace::after_elements: break;
    }
    return order.after_elements;
  };
  std::vector<std::pair<std::size_t, std::size_t>> stack;
  // Starts follow stored order, so unrelated objects keep it. If the first names the second within
  // one place, the second is pushed on top, finishes first and is written ahead of it.
  for (std::size_t start = 0; start < kept.size(); ++start) {
    if (marks[start] != Mark::unseen) continue;
    marks[start] = Mark::open;
    stack.emplace_back(start, 0);
    while (!stack.empty()) {
      auto& [at, next] = stack.back();
      if (next < edges[at].size()) {
        // `next` is advanced before anything is pushed, because emplace_back may move the stack's
        // storage and leave `at` and `next` dangling. After a push the loop goes straight round
        // and binds them again.
        const KeptEdge& edge = edges[at][next++];
        const UntypedObject& object = *kept[at];
        const std::string_view property = *object.props[edge.property].name;
        // Relies on DssPlace values rising in script order. A target in a later place cannot come
        // first and is reported; one in an earlier place is already written and needs nothing.
        if (places[edge.target] > places[at]) {
          report_unordered_reference(state, object_label(object.class_name, object.name), property, edge.named, true);
        } else if (places[edge.target] == places[at]) {
          if (marks[edge.target] == Mark::open) {
            // A cycle has no order that suits every member, so this reference is reported and not
            // followed, which also lets the walk end.
            report_unordered_reference(state, object_label(object.class_name, object.name), property, edge.named, true);
          } else if (marks[edge.target] == Mark::unseen) {
            marks[edge.target] = Mark::open;
            stack.emplace_back(edge.target, 0);
          }
        }
        continue;
      }
      // All the objects it names in its own place are listed by now, apart from those that close a
      // cycle.
      marks[at] = Mark::done;
      list_of(places[at]).push_back(kept[at]);
      stack.pop_back();
    }
  }
  return order;
}

// Must give one hash to names that differ only in case, or DssFoldedNameEqual would never get to
// compare them. Lowering goes through a fixed buffer, so a name of any length is hashed without
// allocating.
std::size_t DssFoldedNameHash::operator()(std::string_view name) const noexcept {
  std::uint64_t hash = core::fast_text_hash({});
  char folded[64];
  while (!name.empty()) {
    // Blocks are cut by length alone, so equal names are cut alike: 100 characters are hashed as
    // 64 and then 36. Multiplying the running hash between blocks makes their order count.
    const std::size_t size = std::min(name.size(), sizeof folded);
    for (std::size_t i = 0; i < size; ++i) folded[i] = core::ascii_lower(name[i]);
    hash = hash * 0x9E3779B97F4A7C15ULL ^ core::fast_text_hash(std::string_view{folded, size});
    name.remove_prefix(size);
  }
  return static_cast<std::size_t>(hash);
}

bool DssFoldedNameEqual::operator()(std::string_view a, std::string_view b) const noexcept {
  return dss_equal_folded(a, b);
}

void define_dss_object(DssWriterState& state, std::string_view class_name, std::string_view name, DssPlace place) {
  define_object(state, class_name, name, place);
}

void report_typed_references(DssWriterState& state, std::string_view class_name, std::string_view name,
                             std::string_view property, std::string_view value, DssPlace at) {
  // Without a network the definitions are unknown, and every reference would look undefined.
  if (state.defining_network == nullptr) return;
  for (const DssNamedObject& named : dss_named_objects(class_name, property, value)) {
    const std::optional<std::uint8_t> place = defined_place(state, named);
    // An object in the same place as the one naming it counts as found; only a strictly later
    // place is reported as out of order.
    if (place && *place <= static_cast<std::uint8_t>(at)) continue;
    // Asked only when the script has no definition, so an object the script defines under a
    // built-in name is still checked for order.
    if (!place && is_engine_builtin(named.class_name, dss_fold(named.name))) continue;
    report_unordered_reference(state, object_label(class_name, name), property, named, place.has_value());
  }
}

}  // namespace kelvane::dist
