// The JIIDM writer.
#include "tx/format/xiidm/jiidm_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/validation/decimal.h"
#include "core/validation/text.h"
#include "core/xml/reader.h"
#include "tx/format/xiidm/attributes.h"
#include "tx/format/xiidm/id_lists.h"
#include "tx/format/xiidm/namespaces.h"
#include "tx/format/xiidm/writer.h"

namespace kelvane::tx {
namespace {

constexpr std::string_view k_jiidm_label = "JIIDM JSON";

CaseError jiidm_error(std::string message) { return CaseError{CaseError::Emit{k_jiidm_label, std::move(message)}}; }

// A JSON value held ready for output: a raw token, an array or an object (members in output order).
struct JiidmValue {
  enum class Kind : std::uint8_t { raw, array, object } kind = Kind::raw;
  std::string raw;
  std::vector<JiidmValue> items;
  std::vector<std::pair<std::string, JiidmValue>> members;
};

JiidmValue raw_value(std::string token) {
  JiidmValue value;
  value.raw = std::move(token);
  return value;
}

enum class JiidmType : std::uint8_t { number, integer, boolean, string, string_list, integer_list };

// Attribute name to JSON type (`value` is a string on `property`, a number elsewhere).
std::optional<JiidmType> attribute_type(std::string_view element, std::string_view name) {
  static constexpr std::string_view k_numbers[] = {
      "activePowerSetpoint", "alpha", "angle", "b", "b1", "b2", "b3", "bMax", "bMin", "bPerSection", "c0p", "c0q",
      "c1p", "c1q", "c2p", "c2q", "dcI", "dcI1", "dcI2", "dcP", "dcP1", "dcP2", "droop", "equivalentLocalTargetV",
      "fictitiousP0", "fictitiousQ0", "g", "g1", "g2", "g3", "generationMaxP", "generationMinP", "generationTargetP",
      "generationTargetQ", "generationTargetV", "gPerSection", "highVoltageLimit", "idleLoss", "interchangeTarget",
      "k", "lossFactor", "lowVoltageLimit", "maxP", "maxQ", "maxTargetP", "maxV", "minP", "minQ", "minTargetP",
      "minV", "nominalV", "np", "nq", "p", "p0", "p1", "p2", "p3", "participationFactor", "permanentLimit",
      "powerFactor", "q", "q0", "q1", "q2", "q3", "r", "r1", "r2", "r3", "ratedS", "ratedS1", "ratedS2", "ratedS3",
      "ratedU0", "ratedU1", "ratedU2", "ratedU3", "reactivePowerSetpoint", "regulationValue", "resistiveLoss", "rho",
      "switchingLoss", "targetDeadband", "targetP", "targetQ", "targetV", "targetVdc", "v", "voltageSetpoint", "x",
      "x1", "x2", "x3"};
  static constexpr std::string_view k_integers[] = {
      "acceptableDuration", "forecastDistance", "lowTapPosition", "maximumSectionCount", "node", "node1", "node2",
      "node3", "sectionCount", "solvedSectionCount", "solvedTapPosition", "tapPosition"};
  static constexpr std::string_view k_booleans[] = {
      "ac", "connected", "connected1", "connected2", "dcConnected1", "dcConnected2", "fictitious",
      "generationVoltageRegulationOn", "isCondenser", "loadTapChangingCapabilities", "open", "participate",
      "regulating", "retained", "voltageRegulatorOn"};
  static constexpr std::string_view k_strings[] = {
      "areaType", "boundaryLineId1", "boundaryLineId2", "bus", "bus1", "bus2", "bus3", "caseDate", "connectableBus",
      "connectableBus1", "connectableBus2", "connectableBus3", "controlMode", "convertersMode", "converterStation1",
      "converterStation2", "country", "dcNode", "dcNode1", "dcNode2", "energySource", "id", "kind", "loadType",
      "minimumValidationLevel", "name", "number", "pairingKey", "permanentLimitName", "reactiveModel",
      "regulationMode", "side", "sourceFormat", "topologyKind", "tso", "type", "voltageLevelId1", "voltageLevelId2",
      "voltageLevelId3"};
  static constexpr std::string_view k_string_lists[] = {
      "geographicalTags", "selectedOperationalLimitsGroupIds", "selectedOperationalLimitsGroupIds1",
      "selectedOperationalLimitsGroupIds2", "selectedOperationalLimitsGroupIds3"};
  static const std::unordered_map<std::string_view, JiidmType> k_types = [&] {
    std::unordered_map<std::string_view, JiidmType> types;
    for (std::string_view n : k_numbers) types.emplace(n, JiidmType::number);
    for (std::string_view n : k_integers) types.emplace(n, JiidmType::integer);
    for (std::string_view n : k_booleans) types.emplace(n, JiidmType::boolean);
    for (std::string_view n : k_strings) types.emplace(n, JiidmType::string);
    for (std::string_view n : k_string_lists) types.emplace(n, JiidmType::string_list);
    types.emplace("nodes", JiidmType::integer_list);
    return types;
  }();
  if (name == "value") return element == "property" ? JiidmType::string : JiidmType::number;
  const auto found = k_types.find(name);
  if (found != k_types.end()) return found->second;
  return std::nullopt;
}

// The attribute order of an element (names separated by blanks).
std::string_view attribute_order_text(std::string_view element) {
  struct Row {
    std::string_view elements;
    std::string_view order;
  };
  static constexpr Row k_rows[] = {
      {" activePowerControl ", "participate droop participationFactor maxTargetP minTargetP"},
      {" activePowerLimits apparentPowerLimits currentLimits ", "permanentLimitName permanentLimit"},
      {" alias ", "type"},
      {" area ", "id name fictitious areaType interchangeTarget"},
      {" areaBoundary ", "ac type"},
      {" battery ", "id name fictitious targetP targetQ minP maxP node bus connectableBus p q"},
      {" boundaryLine ",
       "id name fictitious p0 q0 r x g b generationVoltageRegulationOn generationMinP generationMaxP generationTargetP "
       "generationTargetV generationTargetQ node bus connectableBus pairingKey p q selectedOperationalLimitsGroupIds"},
      {" boundaryRef extension operationalLimitsGroup operationalLimitsGroup1 operationalLimitsGroup2 "
       "operationalLimitsGroup3 voltageLevelRef ",
       "id"},
      {" bus ", "id name fictitious v angle fictitiousP0 fictitiousQ0 nodes"},
      {" busbarSection ", "id name fictitious node"},
      {" dcGround ", "id name fictitious dcNode r connected dcP dcI"},
      {" dcLine ", "id name fictitious dcNode1 dcNode2 r connected1 connected2 dcP1 dcI1 dcP2 dcI2"},
      {" dcNode ", "id name fictitious nominalV v"},
      {" dcSwitch ", "id name fictitious dcNode1 dcNode2 kind open r"},
      {" exponentialModel ", "np nq"},
      {" generator ",
       "id name fictitious energySource minP maxP ratedS voltageRegulatorOn targetP targetV targetQ isCondenser "
       "equivalentLocalTargetV node bus connectableBus p q"},
      {" hvdcLine ",
       "id name fictitious r nominalV convertersMode activePowerSetpoint maxP converterStation1 converterStation2"},
      {" inj ", "node fictitiousP0 fictitiousQ0"},
      {" internalConnection ", "node1 node2"},
      {" lccConverterStation ", "id name fictitious lossFactor powerFactor node bus connectableBus p q"},
      {" line ",
       "id name fictitious r x g1 b1 g2 b2 voltageLevelId1 node1 bus1 connectableBus1 voltageLevelId2 node2 bus2 "
       "connectableBus2 p1 q1 p2 q2 selectedOperationalLimitsGroupIds1 selectedOperationalLimitsGroupIds2"},
      {" lineCommutatedConverter ",
       "id name fictitious dcNode1 dcConnected1 dcNode2 dcConnected2 idleLoss switchingLoss resistiveLoss controlMode "
       "targetP targetVdc node1 node2 bus1 connectableBus1 bus2 connectableBus2 reactiveModel powerFactor p1 q1 p2 q2 "
       "dcP1 dcI1 dcP2 dcI2"},
      {" load ", "id name fictitious loadType p0 q0 node bus connectableBus p q"},
      {" minMaxReactiveLimits ", "minQ maxQ"},
      {" network ", "id caseDate forecastDistance sourceFormat minimumValidationLevel"},
      {" pccTerminal regulatingTerminal terminalRef ", "id side number"},
      {" ratioTapChanger ratioTapChanger1 ratioTapChanger2 ratioTapChanger3 phaseTapChanger phaseTapChanger1 "
       "phaseTapChanger2 phaseTapChanger3 ",
       "regulating lowTapPosition tapPosition solvedTapPosition targetDeadband loadTapChangingCapabilities "
       "regulationMode regulationValue"},
      {" point ", "p minQ maxQ"},
      {" property ", "name value"},
      {" section ", "b g"},
      {" segment ", "minV maxV k"},
      {" shuntCompensator ",
       "id name fictitious sectionCount solvedSectionCount voltageRegulatorOn targetV targetDeadband node bus "
       "connectableBus p q"},
      {" shuntLinearModel ", "bPerSection gPerSection maximumSectionCount"},
      {" staticVarCompensator ",
       "id name fictitious bMin bMax voltageSetpoint reactivePowerSetpoint regulationMode regulating node bus "
       "connectableBus p q"},
      {" step ", "r x g b rho alpha"},
      {" substation ", "id name fictitious country tso geographicalTags"},
      {" switch ", "id name fictitious kind retained open node1 node2 bus1 bus2"},
      {" temporaryLimit ", "name acceptableDuration value fictitious"},
      {" threeWindingsTransformer ",
       "id name fictitious r1 x1 g1 b1 ratedU1 ratedS1 r2 x2 g2 b2 ratedU2 ratedS2 r3 x3 g3 b3 ratedU3 ratedS3 ratedU0 "
       "voltageLevelId1 node1 bus1 connectableBus1 voltageLevelId2 node2 bus2 connectableBus2 voltageLevelId3 node3 "
       "bus3 connectableBus3 p1 q1 p2 q2 p3 q3 selectedOperationalLimitsGroupIds1 selectedOperationalLimitsGroupIds2 "
       "selectedOperationalLimitsGroupIds3"},
      {" tieLine ", "id name fictitious boundaryLineId1 boundaryLineId2"},
      {" twoWindingsTransformer ",
       "id name fictitious r x g b ratedU1 ratedU2 ratedS voltageLevelId1 node1 bus1 connectableBus1 voltageLevelId2 "
       "node2 bus2 connectableBus2 p1 q1 p2 q2 selectedOperationalLimitsGroupIds1 selectedOperationalLimitsGroupIds2"},
      {" voltageLevel ", "id name fictitious nominalV lowVoltageLimit highVoltageLimit topologyKind"},
      {" voltageSourceConverter ",
       "id name fictitious dcNode1 dcConnected1 dcNode2 dcConnected2 idleLoss switchingLoss resistiveLoss controlMode "
       "targetP targetVdc node1 node2 bus1 connectableBus1 bus2 connectableBus2 voltageRegulatorOn voltageSetpoint "
       "reactivePowerSetpoint p1 q1 p2 q2 dcP1 dcI1 dcP2 dcI2"},
      {" vscConverterStation ",
       "id name fictitious voltageRegulatorOn lossFactor voltageSetpoint reactivePowerSetpoint node bus connectableBus "
       "p q"},
      {" zipModel ", "c0p c1p c2p c0q c1q c2q"},
  };
  const std::string padded = core::str_cat(" ", element, " ");
  for (const Row& row : k_rows) {
    if (row.elements.find(padded) != std::string_view::npos) return row.order;
  }
  return "id name fictitious";
}

using AttributeOrder = std::vector<std::string_view>;

// The attribute order of an element as a list.
AttributeOrder attribute_order(std::string_view element) {
  const std::string_view text = attribute_order_text(element);
  AttributeOrder order;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    order.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return order;
}

// Position of an attribute in the order list; the list's length when it is not listed.
std::size_t order_position(const AttributeOrder& order, std::string_view name) {
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (order[i] == name) return i;
  }
  return order.size();
}

std::optional<std::string_view> plural_key(std::string_view element) {
  static constexpr std::pair<std::string_view, std::string_view> k_arrays[] = {
      {"network", "networks"}, {"extension", "extensions"}, {"switch", "switches"}, {"step", "steps"},
      {"alias", "aliases"}, {"area", "areas"}, {"battery", "batteries"}, {"areaBoundary", "areaBoundaries"},
      {"bus", "buses"}, {"busbarSection", "busbarSections"}, {"temporaryLimit", "temporaryLimits"},
      {"boundaryLine", "boundaryLines"}, {"danglingLine", "danglingLines"}, {"dcNode", "dcNodes"},
      {"dcGround", "dcGrounds"}, {"dcLine", "dcLines"}, {"dcSwitch", "dcSwitches"}, {"segment", "segments"},
      {"generator", "generators"}, {"hvdcLine", "hvdcLines"}, {"lccConverterStation", "lccConverterStations"},
      {"line", "lines"}, {"lineCommutatedConverter", "lineCommutatedConverters"}, {"load", "loads"},
      {"internalConnection", "internalConnections"}, {"overloadManagementSystem", "overloadManagementSystems"},
      {"property", "properties"}, {"point", "points"}, {"shunt", "shunts"}, {"section", "sections"},
      {"shuntCompensator", "shuntCompensators"}, {"staticVarCompensator", "staticVarCompensators"},
      {"substation", "substations"}, {"threeWindingsTransformer", "threeWindingsTransformers"},
      {"tieLine", "tieLines"}, {"twoWindingsTransformer", "twoWindingsTransformers"},
      {"voltageAngleLimit", "voltageAngleLimits"}, {"voltageLevel", "voltageLevels"},
      {"inj", "fictitiousInjections"}, {"voltageSourceConverter", "voltageSourceConverters"},
      {"vscConverterStation", "vscConverterStations"}, {"ground", "grounds"},
      {"operationalLimitsGroup", "operationalLimitsGroups"}, {"operationalLimitsGroup1", "operationalLimitsGroups1"},
      {"operationalLimitsGroup2", "operationalLimitsGroups2"}, {"operationalLimitsGroup3", "operationalLimitsGroups3"}};
  for (const auto& [name, plural] : k_arrays) {
    if (name == element) return plural;
  }
  return std::nullopt;
}

// Extension name and version of a root namespace declaration, when it names a known extension.
std::optional<std::pair<std::string_view, std::string_view>> extension_of(std::string_view uri) {
  const std::string apc10 = core::str_cat(k_iidm_legacy_schema_base, "/schema/iidm/ext/active_power_control/1_0");
  const std::string apc11 = core::str_cat(k_iidm_schema_base, "/schema/iidm/ext/active_power_control/1_1");
  const std::string apc12 = core::str_cat(k_iidm_schema_base, "/schema/iidm/ext/active_power_control/1_2");
  const std::string slt15 = core::str_cat(k_iidm_schema_base, "/schema/iidm/ext/slack_terminal/1_5");
  if (uri == apc10) return std::pair{std::string_view{"activePowerControl"}, std::string_view{"1.0"}};
  if (uri == apc11) return std::pair{std::string_view{"activePowerControl"}, std::string_view{"1.1"}};
  if (uri == apc12) return std::pair{std::string_view{"activePowerControl"}, std::string_view{"1.2"}};
  if (uri == slt15) return std::pair{std::string_view{"slackTerminal"}, std::string_view{"1.5"}};
  return std::nullopt;
}

std::optional<std::string> integer_token(std::string_view text) {
  const std::optional<std::int64_t> value = core::parse_decimal_i64(text);
  if (!value) return std::nullopt;
  return std::to_string(*value);
}

bool is_json_number(std::string_view text) {
  std::size_t i = 0;
  const auto digit = [&](std::size_t at) { return at < text.size() && text[at] >= '0' && text[at] <= '9'; };
  if (i < text.size() && text[i] == '-') ++i;
  if (!digit(i)) return false;
  if (text[i] == '0') {
    ++i;
  } else {
    while (digit(i)) ++i;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  return i == text.size();
}

std::optional<std::string> number_token(std::string_view text) {
  std::string_view body = text;
  if (!body.empty() && body.front() == '+') body.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (error != std::errc{} || end != body.data() + body.size() || !std::isfinite(value)) return std::nullopt;
  if (body.size() != text.size() && (body.empty() || body.front() == '-' || body.front() == '+')) return std::nullopt;
  if (is_json_number(text)) return std::string(text);
  return message_number(value);
}

std::string_view local_part(std::string_view name) {
  const std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool xml_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The canonical decimal text of an integer written as JSON asks: digits without a sign other than
// "-", no leading zero, not "-0".
bool canonical_integer(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
  if (digits.empty() || digits.size() > 18) return false;
  if (digits.front() == '0' && (digits.size() > 1 || digits.size() != text.size())) return false;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A JSON number text that needs no parse to be known finite: no exponent and fewer digits than
// the largest finite double has.
bool finite_json_number(std::string_view text) {
  if (text.size() >= 309 || !is_json_number(text)) return false;
  return text.find_first_of("eE") == std::string_view::npos;
}

// Appends the JSON token (or array) of one attribute value, typed by the attribute's name.
CaseResult<void> append_typed(std::string& out, std::string_view element, std::string_view name,
                              std::string_view value, JiidmType type) {
  switch (type) {
    case JiidmType::string: append_json_string(out, value); return {};
    case JiidmType::boolean:
      if (value != "true" && value != "false") {
        return jiidm_error(core::str_cat("attribute `", name, "` on `", element, "` is not a boolean: `", value, "`"));
      }
      out += value;
      return {};
    case JiidmType::integer: {
      if (canonical_integer(value)) {
        out += value;
        return {};
      }
      auto token = integer_token(value);
      if (!token) {
        return jiidm_error(core::str_cat("attribute `", name, "` on `", element, "` is not an integer: `", value, "`"));
      }
      out += *token;
      return {};
    }
    case JiidmType::number: {
      if (finite_json_number(value)) {
        out += value;
        return {};
      }
      if (is_json_number(value)) {
        double parsed = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
        if (error == std::errc{} && end == value.data() + value.size() && std::isfinite(parsed)) {
          out += value;
          return {};
        }
      }
      auto token = number_token(value);
      if (!token) {
        return jiidm_error(
            core::str_cat("attribute `", name, "` on `", element, "` is not a finite number: `", value, "`"));
      }
      out += *token;
      return {};
    }
    case JiidmType::string_list: {
      auto items = parse_quoted_id_list(value);
      if (!items.ok()) return std::move(items).error();
      out += "[ ";
      for (std::size_t i = 0; i < items.value().size(); ++i) {
        if (i > 0) out += ", ";
        append_json_string(out, items.value()[i]);
      }
      out += " ]";
      return {};
    }
    case JiidmType::integer_list: {
      std::string list = "[ ";
      std::size_t start = 0;
      bool first = true;
      while (true) {
        const std::size_t end = value.find(',', start);
        std::string_view item = value.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        while (!item.empty() && xml_blank(item.front())) item.remove_prefix(1);
        while (!item.empty() && xml_blank(item.back())) item.remove_suffix(1);
        auto token = integer_token(item);
        if (!token) {
          return jiidm_error(
              core::str_cat("attribute `nodes` on `", element, "` is not an integer list: `", value, "`"));
        }
        if (!first) list += ", ";
        first = false;
        list += *token;
        if (end == std::string_view::npos) break;
        start = end + 1;
      }
      out += list;
      out += " ]";
      return {};
    }
  }
  return {};
}

void write_value(const JiidmValue& value, std::size_t indentation, std::string& out) {
  switch (value.kind) {
    case JiidmValue::Kind::raw: out += value.raw; return;
    case JiidmValue::Kind::array:
      out += "[ ";
      for (std::size_t i = 0; i < value.items.size(); ++i) {
        if (i > 0) out += ", ";
        write_value(value.items[i], indentation, out);
      }
      out += " ]";
      return;
    case JiidmValue::Kind::object:
      if (value.members.empty()) {
        out += "{ }";
        return;
      }
      out += "{\n";
      for (std::size_t i = 0; i < value.members.size(); ++i) {
        if (i > 0) out += ",\n";
        out.append(indentation + 2, ' ');
        out += json_string_literal(value.members[i].first);
        out += " : ";
        write_value(value.members[i].second, indentation + 2, out);
      }
      out += '\n';
      out.append(indentation, ' ');
      out += '}';
      return;
  }
}

// One attribute name of an element kind: its place in the kind's order and its type.
struct AttributeSlot {
  std::string name;
  std::size_t rank = 0;
  std::optional<JiidmType> type;
};

// What the conversion keeps per element kind: the attribute order, and the attribute names met on
// the kind, which elements of the kind mostly repeat in one order.
struct ElementKind {
  AttributeOrder order;
  std::vector<AttributeSlot> seen;  // every attribute name met on the kind
  std::size_t cursor = 0;           // where the next attribute is looked for first
  std::optional<std::string_view> plural;
};

// The members a closed child gave to its open parent: one object member, or the array of every
// object of one plural key (items joined by ", ").
struct MemberGroup {
  std::string key;
  bool array = false;
  std::string text;
};

// One open element. Its attributes are converted when it opens (they are the object's first
// members); text and children collect until it closes. Frames are reused level by level, so their
// buffers keep their capacity.
struct OpenElement {
  std::string name;
  ElementKind* kind = nullptr;
  std::string head;  // "{" and the members known at the start tag
  bool any = false;  // whether `head` holds a member
  std::string text;  // character data and references, leading blanks of character data dropped
  std::size_t kept = 0;  // the length of `text` without trailing blanks of character data
  bool started = false;  // whether `text` holds something past the leading blanks
  std::vector<MemberGroup> groups;
  std::size_t used = 0;  // groups in use
};

// Starts the next member of an object at `indentation` (the column of its closing brace).
void open_member(std::string& out, bool& any, std::size_t indentation, std::string_view key) {
  out += any ? ",\n" : "{\n";
  any = true;
  out.append(indentation + 2, ' ');
  append_json_string(out, key);
  out += " : ";
}

class JiidmConverter final : public core::xml::EventSink {
 public:
  explicit JiidmConverter(std::string& out) : out_(out) {}

  bool on_start(const core::xml::StartElement& element) override {
    if (depth_ == open_.size()) open_.emplace_back();
    OpenElement& node = open_[depth_];
    const std::size_t indentation = 2 * depth_;
    ++depth_;
    node.name.assign(local_part(element.qualified_name));
    node.head.clear();
    node.any = false;
    node.text.clear();
    node.kept = 0;
    node.started = false;
    node.used = 0;
    if (depth_ == 1) root_version(element, node, indentation);
    node.kind = &kind_of(node.name);
    if (!convert_attributes(element, node, indentation)) return false;
    if (element.empty) return close();
    return true;
  }

  bool on_text(const core::xml::Text& text) override {
    if (depth_ == 0) {
      bool blank = text.kind == core::xml::TextKind::characters;
      for (char c : text.text) blank = blank && xml_blank(c);
      if (blank) return true;
      return fail(jiidm_error("fresh XIIDM has text outside an element"));
    }
    OpenElement& node = open_[depth_ - 1];
    std::string_view piece = text.text;
    if (text.kind == core::xml::TextKind::reference) {
      node.text += piece;
      node.kept = node.text.size();
      node.started = true;
      return true;
    }
    if (!node.started) {
      while (!piece.empty() && xml_blank(piece.front())) piece.remove_prefix(1);
      if (piece.empty()) return true;
      node.started = true;
    }
    node.text += piece;
    std::size_t end = node.text.size();
    while (end > node.kept && xml_blank(node.text[end - 1])) --end;
    node.kept = end;
    return true;
  }

  bool on_end(const core::xml::EndElement&) override {
    if (depth_ == 0) return fail(jiidm_error("fresh XIIDM closes an unopened element"));
    return close();
  }

  std::optional<CaseError> error;
  bool has_root = false;

 private:
  bool fail(CaseError failure) {
    if (!error) error = std::move(failure);
    return false;
  }

  ElementKind& kind_of(const std::string& name) {
    auto found = kinds_.find(name);
    if (found == kinds_.end()) {
      ElementKind kind;
      kind.order = attribute_order(name);
      kind.plural = plural_key(name);
      found = kinds_.emplace(name, std::move(kind)).first;
    }
    return found->second;
  }

  // "version" and the "extensionVersions" of the root's extension namespaces.
  void root_version(const core::xml::StartElement& element, OpenElement& node, std::size_t indentation) {
    open_member(node.head, node.any, indentation, "version");
    node.head += "\"1.17\"";
    JiidmValue extensions;
    extensions.kind = JiidmValue::Kind::array;
    for (const core::xml::Attribute& attribute : element.attributes) {
      if (attribute.name != "xmlns" && !attribute.name.starts_with("xmlns:")) continue;
      if (auto extension = extension_of(attribute.value)) {
        JiidmValue entry;
        entry.kind = JiidmValue::Kind::object;
        entry.members.emplace_back("extensionName", raw_value(json_string_literal(extension->first)));
        entry.members.emplace_back("version", raw_value(json_string_literal(extension->second)));
        extensions.items.push_back(std::move(entry));
      }
    }
    if (!extensions.items.empty()) {
      open_member(node.head, node.any, indentation, "extensionVersions");
      write_value(extensions, indentation + 2, node.head);
    }
  }

  // The order and type of an attribute of a kind: looked up after the attribute last found, then
  // among all the kind has met, else worked out once.
  static const AttributeSlot& slot_of(ElementKind& kind, std::string_view element, std::string_view name) {
    const std::size_t count = kind.seen.size();
    for (std::size_t step = 0; step < count; ++step) {
      std::size_t at = kind.cursor + step;
      if (at >= count) at -= count;
      if (kind.seen[at].name == name) {
        kind.cursor = at + 1 == count ? 0 : at + 1;
        return kind.seen[at];
      }
    }
    kind.seen.push_back(AttributeSlot{std::string(name), order_position(kind.order, name), attribute_type(element, name)});
    kind.cursor = 0;
    return kind.seen.back();
  }

  // The typed attributes in the kind's order (unlisted ones after, in document order).
  bool convert_attributes(const core::xml::StartElement& element, OpenElement& node, std::size_t indentation) {
    ElementKind& kind = *node.kind;
    ranked_.clear();
    std::size_t position = 0;
    for (const core::xml::Attribute& attribute : element.attributes) {
      if (attribute.name == "xmlns" || attribute.name.starts_with("xmlns:")) continue;
      const std::string_view name = local_part(attribute.name);
      const AttributeSlot& slot = slot_of(kind, node.name, name);
      const std::size_t rank = slot.rank == kind.order.size() ? kind.order.size() + position : slot.rank;
      ranked_.push_back(Ranked{rank, position, name, attribute.value, slot.type});
      ++position;
    }
    // Insertion sort: attributes are few and mostly in order already.
    for (std::size_t i = 1; i < ranked_.size(); ++i) {
      Ranked moving = ranked_[i];
      std::size_t j = i;
      while (j > 0 && ranked_[j - 1].rank > moving.rank) {
        ranked_[j] = ranked_[j - 1];
        --j;
      }
      ranked_[j] = moving;
    }
    for (const Ranked& attribute : ranked_) {
      if (!attribute.type) {
        return fail(jiidm_error(core::str_cat("attribute `", attribute.name, "` on `", node.name, "` has no JIIDM type")));
      }
      open_member(node.head, node.any, indentation, attribute.name);
      if (auto typed = append_typed(node.head, node.name, attribute.name, attribute.value, *attribute.type);
          !typed.ok()) {
        return fail(std::move(typed).error());
      }
    }
    return true;
  }

  // The group of the parent that receives a closed child.
  std::string& parent_slot(OpenElement& parent, const OpenElement& child) {
    const auto add = [&](std::string_view key, bool array) -> MemberGroup& {
      if (parent.used == parent.groups.size()) parent.groups.emplace_back();
      MemberGroup& group = parent.groups[parent.used++];
      group.key.assign(key);
      group.array = array;
      group.text.clear();
      return group;
    };
    if (const auto plural = child.kind->plural) {
      for (std::size_t i = 0; i < parent.used; ++i) {
        MemberGroup& group = parent.groups[i];
        if (group.key != *plural) continue;
        if (group.array) {
          group.text += ", ";
          return group.text;
        }
        break;
      }
      return add(*plural, true).text;
    }
    return add(child.name, false).text;
  }

  // Writes the closed element's object into its parent (or as the document) and leaves it.
  bool close() {
    --depth_;
    OpenElement& node = open_[depth_];
    const std::size_t indentation = 2 * depth_;
    std::string& out = depth_ == 0 ? out_ : parent_slot(open_[depth_ - 1], node);
    out += node.head;
    bool any = node.any;
    if (node.kept > 0) {
      open_member(out, any, indentation, "content");
      append_json_string(out, std::string_view(node.text).substr(0, node.kept));
    }
    for (std::size_t i = 0; i < node.used; ++i) {
      const MemberGroup& group = node.groups[i];
      open_member(out, any, indentation, group.key);
      if (group.array) out += "[ ";
      out += group.text;
      if (group.array) out += " ]";
    }
    if (any) {
      out += '\n';
      out.append(indentation, ' ');
      out += '}';
    } else {
      out += "{ }";
    }
    for (std::size_t i = 0; i < node.used; ++i) {
      // Release what a large child list holds: a level is reused by smaller elements.
      if (node.groups[i].text.capacity() > (std::size_t{1} << 20)) std::string().swap(node.groups[i].text);
    }
    if (depth_ == 0) has_root = true;
    return true;
  }

  struct Ranked {
    std::size_t rank;
    std::size_t position;
    std::string_view name;
    std::string_view value;
    std::optional<JiidmType> type;
  };

  std::string& out_;
  std::vector<OpenElement> open_;
  std::size_t depth_ = 0;
  std::unordered_map<std::string, ElementKind> kinds_;
  std::vector<Ranked> ranked_;
};

}  // namespace

std::string json_string_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_json_string(out, text);
  return out;
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char k_hex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet appended
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += k_hex[byte >> 4];
        out += k_hex[byte & 0xF];
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

CaseResult<std::string> convert_xiidm_to_jiidm(std::string_view xiidm) {
  std::string out;
  out.reserve(xiidm.size() + xiidm.size() / 4);
  JiidmConverter converter{out};
  if (const std::optional<core::xml::XmlFailure> failure = core::xml::read_xml(xiidm, converter)) {
    if (converter.error) return std::move(*converter.error);
    if (failure->kind == core::xml::XmlFailureKind::declarations) return jiidm_error("fresh XIIDM carries a DTD");
    if (failure->kind == core::xml::XmlFailureKind::undefined_entity) {
      return jiidm_error("fresh XIIDM carries an entity reference outside the predefined set");
    }
    return jiidm_error(core::str_cat("fresh XIIDM is malformed: ", failure->detail));
  }
  if (!converter.has_root) return jiidm_error("fresh XIIDM has no root element");
  out += '\n';
  return out;
}

CaseResult<CaseText> emit_jiidm(const BalancedNetwork& network) {
  auto xml = emit_xiidm(network);
  if (!xml.ok()) return std::move(xml).error();
  auto json = convert_xiidm_to_jiidm(xml.value().text);
  if (!json.ok()) return std::move(json).error();
  return CaseText{std::move(json).value(), std::move(xml.value().diagnostics), true};
}

}  // namespace kelvane::tx
