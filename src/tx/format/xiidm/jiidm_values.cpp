// The JSON type and member order of each IIDM attribute, and the JSON tokens of its values.
#include "tx/format/xiidm/jiidm_convert.h"

namespace kelvane::tx::xiidm_jiidm {
namespace {

// Attribute name to JSON type (`value` is a string on `property`, a number elsewhere).
std::optional<JiidmType> attribute_type(std::string_view element, std::string_view name) {
  // A name's list here decides which branch of append_typed writes its value. A name found in no
  // list gets no type, and convert_attributes then fails the whole conversion, so a new attribute
  // has to be entered here as well as in the order table.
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
  // Kept apart from the numbers because append_typed reads these as 64-bit integers and never
  // passes them through a double.
  static constexpr std::string_view k_integers[] = {
      "acceptableDuration", "forecastDistance", "lowTapPosition", "maximumSectionCount", "node", "node1", "node2",
      "node3", "sectionCount", "solvedSectionCount", "solvedTapPosition", "tapPosition"};
  static constexpr std::string_view k_booleans[] = {
      "ac", "connected", "connected1", "connected2", "dcConnected1", "dcConnected2", "fictitious",
      "generationVoltageRegulationOn", "isCondenser", "loadTapChangingCapabilities", "open", "participate",
      "regulating", "retained", "voltageRegulatorOn"};
  // `number` belongs here despite its name: its value is written as a quoted string.
  static constexpr std::string_view k_strings[] = {
      "areaType", "boundaryLineId1", "boundaryLineId2", "bus", "bus1", "bus2", "bus3", "caseDate", "connectableBus",
      "connectableBus1", "connectableBus2", "connectableBus3", "controlMode", "convertersMode", "converterStation1",
      "converterStation2", "country", "dcNode", "dcNode1", "dcNode2", "energySource", "id", "kind", "loadType",
      "minimumValidationLevel", "name", "number", "pairingKey", "permanentLimitName", "reactiveModel",
      "regulationMode", "side", "sourceFormat", "topologyKind", "tso", "type", "voltageLevelId1", "voltageLevelId2",
      "voltageLevelId3"};
  // Each value holds several ids in one attribute text, which append_typed splits with
  // parse_quoted_id_list and writes as a JSON array.
  static constexpr std::string_view k_string_lists[] = {
      "geographicalTags", "selectedOperationalLimitsGroupIds", "selectedOperationalLimitsGroupIds1",
      "selectedOperationalLimitsGroupIds2", "selectedOperationalLimitsGroupIds3"};
  // Never destroyed: a read may still be running while the process exits.
  static const std::unordered_map<std::string_view, JiidmType>& k_types = *new std::unordered_map<std::string_view, JiidmType>([&] {
    // The keys are views of the string literals above, which live as long as the program, so the
    // map needs no copies of the names. The lambda runs once, on the first call.
    std::unordered_map<std::string_view, JiidmType> types;
    // emplace keeps the entry that is already there, so a name put into two lists by mistake would
    // take the type of the list loaded first.
    for (std::string_view n : k_numbers) types.emplace(n, JiidmType::number);
    for (std::string_view n : k_integers) types.emplace(n, JiidmType::integer);
    for (std::string_view n : k_booleans) types.emplace(n, JiidmType::boolean);
    for (std::string_view n : k_strings) types.emplace(n, JiidmType::string);
    for (std::string_view n : k_string_lists) types.emplace(n, JiidmType::string_list);
    // The one attribute with this type, which is why the integer list branch of append_typed can
    // name `nodes` literally in its error.
    types.emplace("nodes", JiidmType::integer_list);
    return types;
  }());
  // Settled before the map lookup because this is the one name whose type depends on the element:
  // value="12" becomes "12" in quotes on `property` and a bare 12 on `temporaryLimit`.
  if (name == "value") return element == "property" ? JiidmType::string : JiidmType::number;
  const auto found = k_types.find(name);
  if (found != k_types.end()) return found->second;
  return std::nullopt;
}

// The attribute order of an element (names separated by blanks).
std::string_view attribute_order_text(std::string_view element) {
  // `elements` holds one or more element names, each with a blank on both sides, including the
  // first and the last. The lookup below relies on those outer blanks; a row without them would
  // not match its first or last name.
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
  // The blanks make the substring search match whole names only: " line " is not found inside "
  // boundaryLine ", while a search for plain "line" could hit parts of longer names.
  const std::string padded = core::str_cat(" ", element, " ");
  // The scan is linear and the first matching row wins. JiidmConverter stores the result per
  // element name, so this cost is paid once for each distinct name and not for each element.
  for (const Row& row : k_rows) {
    if (row.elements.find(padded) != std::string_view::npos) return row.order;
  }
  // An element without a row still gets the common identity attributes first; its other attributes
  // follow in document order.
  return "id name fictitious";
}

// Position of an attribute in the order list; the list's length when it is not listed.
std::size_t order_position(const AttributeOrder& order, std::string_view name) {
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (order[i] == name) return i;
  }
  // The length doubles as the "not listed" mark. convert_attributes recognises it and uses length
  // plus document position as the rank: with the five names of `network`, an unlisted attribute at
  // position 2 gets rank 7, behind the listed ranks 0 to 4.
  return order.size();
}

// Prints the parsed value and not the source text, so the token has the plain form of
// std::to_string, without the leading zeros that JSON forbids.
std::optional<std::string> integer_token(std::string_view text) {
  const std::optional<std::int64_t> value = core::parse_decimal_i64(text);
  if (!value) return std::nullopt;
  return std::to_string(*value);
}

// Where the integer and fraction parts of a JSON number that starts the text end, or npos when the
// text does not start with one.
std::size_t json_mantissa_end(std::string_view text) {
  // For "-12.50e3" the result is 6, the index of the `e`. The caller decides whether what follows
  // is acceptable: is_json_number goes on to the exponent, finite_json_number requires the end of
  // the text.
  std::size_t i = 0;
  const auto digit = [&](std::size_t at) { return at < text.size() && text[at] >= '0' && text[at] <= '9'; };
  if (i < text.size() && text[i] == '-') ++i;
  if (!digit(i)) return std::string_view::npos;
  // JSON allows no digit after a leading zero. For "012" the scan stops at 1, which is short of
  // the length 3, so both callers turn the text down.
  if (text[i] == '0') {
    ++i;
  } else {
    while (digit(i)) ++i;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    // A point needs a digit after it, so "5." is no JSON number; ".5" has already failed for want
    // of a digit before the point.
    if (!digit(i)) return std::string_view::npos;
    while (digit(i)) ++i;
  }
  return i;
}

bool is_json_number(std::string_view text) {
  std::size_t i = json_mantissa_end(text);
  if (i == std::string_view::npos) return false;
  const auto digit = [&](std::size_t at) { return at < text.size() && text[at] >= '0' && text[at] <= '9'; };
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    // An exponent mark without digits, as in "1e" or "1e+", is not valid JSON.
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  // Anything left over, such as a unit or a trailing blank, makes the text invalid.
  return i == text.size();
}

// Turns a number text into a JSON token, or returns nothing when it is not one finite double. It
// accepts spellings that JSON does not, such as "+5" or ".5", and these are printed afresh from
// the parsed value.
std::optional<std::string> number_token(std::string_view text) {
  std::string_view body = text;
  // std::from_chars does not accept a leading plus sign, so one is dropped first.
  if (!body.empty() && body.front() == '+') body.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value);
  // Requires the whole text to be consumed. The finite check is needed because from_chars also
  // reads "inf" and "nan", which have no JSON form; "1e400" fails earlier with a range error.
  if (error != std::errc{} || end != body.data() + body.size() || !std::isfinite(value)) return std::nullopt;
  // Without this check "+-5" would pass, since dropping the plus leaves a readable "-5".
  if (body.size() != text.size() && (body.empty() || body.front() == '-' || body.front() == '+')) return std::nullopt;
  // A text that is already valid JSON keeps its own spelling, so "1.50" does not turn into 1.5.
  if (is_json_number(text)) return std::string(text);
  return message_number(value);
}

// A JSON number text that needs no parse to be known finite: no exponent and fewer digits than
// the largest finite double has.
bool finite_json_number(std::string_view text) {
  // At most 308 characters without an exponent stay below 10 to the power 308, and the largest
  // double is about 1.8 times that. A text that does not start with a number yields npos, which
  // cannot equal the length, so it fails too.
  return text.size() < 309 && json_mantissa_end(text) == text.size();
}

}  // namespace

// Splits the order text at each single blank; a name's index in the result is its rank. Two blanks
// in a row, or one at either end of an order text, would add an empty name and shift the ranks
// after it.
AttributeOrder attribute_order(std::string_view element) {
  const std::string_view text = attribute_order_text(element);
  AttributeOrder order;
  std::size_t start = 0;
  // The comparison includes the length so that the loop ends only after the last name. For "np nq"
  // the pieces start at 0 and 3, and the next start of 6 exceeds the length 5.
  while (start <= text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    order.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return order;
}

// Decides how parent_slot stores a closed child. With a plural key, all such children of one
// parent share a single array, even if there is just one: a lone `load` still gives "loads" : [
// ... ]. Without one, the child becomes a plain object member under its own element name.
std::optional<std::string_view> plural_key(std::string_view element) {
  // A table and not a spelling rule, because some keys are not formed from the element name: `inj`
  // becomes `fictitiousInjections`, and `operationalLimitsGroup1` takes its plural before the
  // digit.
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

// Matches the complete namespace URI, so each extension version needs its own entry. root_version
// skips URIs that give no result, which leaves those extensions out of "extensionVersions" without
// an error.
std::optional<std::pair<std::string_view, std::string_view>> extension_of(std::string_view uri) {
  // Version 1.0 sits under the legacy schema base, unlike the other entries.
  const std::string apc10 = core::str_cat(k_iidm_legacy_schema_base, "/schema/iidm/ext/active_power_control/1_0");
  const std::string apc11 = core::str_cat(k_iidm_schema_base, "/schema/iidm/ext/active_power_control/1_1");
  const std::string apc12 = core::str_cat(k_iidm_schema_base, "/schema/iidm/ext/active_power_control/1_2");
  const std::string slt15 = core::str_cat(k_iidm_schema_base, "/schema/iidm/ext/slack_terminal/1_5");
  // The returned views point at literals and not at the local URI strings, which are gone once the
  // function returns.
  if (uri == apc10) return std::pair{std::string_view{"activePowerControl"}, std::string_view{"1.0"}};
  if (uri == apc11) return std::pair{std::string_view{"activePowerControl"}, std::string_view{"1.1"}};
  if (uri == apc12) return std::pair{std::string_view{"activePowerControl"}, std::string_view{"1.2"}};
  if (uri == slt15) return std::pair{std::string_view{"slackTerminal"}, std::string_view{"1.5"}};
  return std::nullopt;
}

// Appends one attribute value to `out` as a JSON token of the given type. Every error is returned
// before this call has added anything to `out`, so a rejected value leaves no partial token
// behind.
CaseResult<void> append_typed(std::string& out, std::string_view element, std::string_view name,
                              std::string_view value, JiidmType type) {
  switch (type) {
    case JiidmType::string: append_json_string(out, value); return {};
    case JiidmType::boolean:
      // Only these two exact spellings pass; "1" or "TRUE" is an error.
      if (value != "true" && value != "false") {
        return jiidm_error(core::str_cat("attribute `", name, "` on `", element, "` is not a boolean: `", value, "`"));
      }
      out += value;
      return {};
    case JiidmType::integer: {
      // Text already in canonical form is copied as it stands; other spellings are parsed and
      // printed again.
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
      // The checks run from cheap to costly. A plain decimal such as "225.0" is copied here
      // without any floating-point parse.
      if (finite_json_number(value)) {
        out += value;
        return {};
      }
      // Reached by JSON numbers with an exponent or with 309 or more characters. The parse only
      // proves that the value is finite; the source text is what gets written, so "1e3" stays 1e3.
      if (is_json_number(value)) {
        double parsed = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
        if (error == std::errc{} && end == value.data() + value.size() && std::isfinite(parsed)) {
          out += value;
          return {};
        }
      }
      // Spellings outside JSON, such as "+5", are converted here. A JSON number that overflowed
      // above, such as "1e400", fails again and ends in the error.
      auto token = number_token(value);
      if (!token) {
        return jiidm_error(
            core::str_cat("attribute `", name, "` on `", element, "` is not a finite number: `", value, "`"));
      }
      out += *token;
      return {};
    }
    case JiidmType::string_list: {
      // The list is parsed in full before the opening bracket is written, so a malformed list
      // leaves `out` untouched.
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
      // Collected in a local string because a later item may still fail after earlier ones were
      // converted. The value "0, 3,7" becomes [ 0, 3, 7 ].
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
        // Tested after the item is handled, so the text behind the last comma is converted too. An
        // empty value also passes through once, as one empty item for integer_token to judge.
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

// Prepares the text that introduces a member, so it need not be escaped again for each element.
// For `p1` the text is "p1" in quotes plus " : ", 7 bytes in all.
MemberKey member_key(std::string_view key) {
  MemberKey member;
  append_json_string(member.bytes, key);
  member.bytes += " : ";
  // Taken before the padding is added, so `size` counts only the key text. Output must be limited
  // to `size` bytes; using the length of `bytes` would put the 8 zero bytes into the JSON.
  member.size = member.bytes.size();
  member.bytes.append(8, '\0');
  return member;
}

// Finds the stored rank, type and key text of an attribute, or works them out on first sight.
// `kind` must always be used with the same element name, since the stored type of `value` depends
// on it, and its `order` must be filled beforehand, as kind_of does, because the rank comes from
// it.
AttributeSlot& slot_of(ElementKind& kind, std::string_view element, std::string_view name) {
  const std::size_t count = kind.seen.size();
  for (std::size_t step = 0; step < count; ++step) {
    // The search begins just after the previous hit. Elements that repeat their attributes in the
    // same order therefore match on the first step each time. It wraps around once: with 3 slots
    // and the cursor at 2, the steps visit 2, 0 and 1.
    std::size_t at = kind.cursor + step;
    if (at >= count) at -= count;
    const std::string& seen = kind.seen[at].name;
    // The lengths must be compared first, because std::equal reads as many characters from `seen`
    // as `name` has.
    if (seen.size() == name.size() && std::equal(name.begin(), name.end(), seen.data())) {
      // Wrapping here keeps the cursor below the slot count, which the single subtraction above
      // depends on.
      kind.cursor = at + 1 == count ? 0 : at + 1;
      return kind.seen[at];
    }
  }
  // The slot owns a copy of the name because it outlives the view passed in. An attribute without
  // a type is stored as well; the caller reports it.
  AttributeSlot slot{std::string(name), order_position(kind.order, name), attribute_type(element, name),
                     member_key(name), 0};
  // convert_attributes copies rank and type out of the returned slot before it asks for the next
  // name, so it does not rely on slots staying in place while this list grows.
  kind.seen.push_back(std::move(slot));
  // The new slot is the last one, so the place after it is the start of the list, the same wrap as
  // after a hit.
  kind.cursor = 0;
  return kind.seen.back();
}

}  // namespace kelvane::tx::xiidm_jiidm
