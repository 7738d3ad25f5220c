// The XIIDM and JIIDM readers: documents into walk events.
#include "tx/format/xiidm/reader.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "core/json/float_text.h"
#include "core/json/reader.h"
#include "core/validation/text.h"
#include "core/xml/reader.h"
#include "tx/format/xiidm/walk.h"

namespace kelvane::tx {
namespace {

constexpr std::size_t k_input_limit = 67'108'864;
constexpr std::uint32_t k_nesting_limit = 256;

class WalkSink final : public core::xml::EventSink {
 public:
  WalkSink(XiidmReadState& state, FindingCollector& findings) : state_(state), findings_(findings) {}

  bool on_start(const core::xml::StartElement& element) override {
    std::optional<std::string_view> id;
    // One event for every element: its attribute map keeps its room from one element to the next.
    XiidmStartEvent& event = event_;
    event.local_name = element.local_name;
    event.namespace_uri = element.namespace_uri;
    event.empty = element.empty;
    event.attributes.clear();
    if (state_.skip_depth == 0) {
      // XML refuses a repeated attribute, so the names are distinct.
      std::size_t bytes = 0;
      for (const core::xml::Attribute& attribute : element.attributes) bytes += attribute.name.size() + attribute.value.size();
      event.attributes.reserve(element.attributes.size(), bytes);
      for (const core::xml::Attribute& attribute : element.attributes) {
        event.attributes.append(attribute.name, attribute.value);
        if (attribute.name == "id") id = attribute.value;
      }
    }
    CaseResult<void> handled = handle_xiidm_start(state_, event, findings_);
    if (handled.ok()) return true;
    error_ = add_element_context(std::move(handled).error(), element.local_name, id, element.position);
    return false;
  }

  bool on_text(const core::xml::Text& text) override {
    handle_xiidm_text(state_, text.text);
    return true;
  }

  bool on_end(const core::xml::EndElement& element) override {
    CaseResult<void> handled = handle_xiidm_end(state_, element.local_name, findings_);
    if (handled.ok()) return true;
    error_ = add_element_context(std::move(handled).error(), element.local_name, std::nullopt, element.position);
    return false;
  }

  std::optional<CaseError>& error() { return error_; }

 private:
  XiidmReadState& state_;
  FindingCollector& findings_;
  XiidmStartEvent event_;
  std::optional<CaseError> error_;
};

CaseError xiidm_xml_failure_error(core::xml::XmlFailure failure, WalkSink& sink) {
  using Kind = core::xml::XmlFailureKind;
  switch (failure.kind) {
    case Kind::declarations: return xiidm_error("DTD declarations and entity definitions are not accepted");
    case Kind::unsupported_encoding:
      return xiidm_error(core::str_cat("unsupported XIIDM XML encoding `", failure.detail,
                                       "`; use UTF-8 or a recognized single-byte encoding"));
    case Kind::malformed_encoding_declaration:
      return xiidm_error(core::str_cat("malformed XML encoding declaration: ", failure.detail));
    case Kind::encoding_name_not_utf8:
      return xiidm_error(core::str_cat("XML encoding name is not valid ASCII: ", failure.detail));
    case Kind::syntax: return xiidm_error(core::str_cat("malformed XML: ", failure.detail));
    case Kind::decode: return xiidm_error(core::str_cat("cannot decode input using ", failure.detail));
    case Kind::undefined_entity:
      return xiidm_error("entity references other than the predefined XML entities are not accepted");
    case Kind::undeclared_prefix:
      return xiidm_error(core::str_cat("XML namespace prefix `", failure.detail, "` is not declared"));
    case Kind::nesting:
      return xiidm_error(core::str_cat("XIIDM XML exceeds the ", std::to_string(k_nesting_limit), " element nesting limit"));
    case Kind::stopped: break;
  }
  return sink.error() ? std::move(*sink.error()) : xiidm_error("XIIDM reading stopped");
}

// --- JIIDM ---

std::string_view element_name_of(std::string_view member) {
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
  for (const auto& [plural, singular] : k_plurals) {
    if (plural == member) return singular;
  }
  return member;
}

// Appends the attribute text of a scalar: nothing for null, true/false, a string as it is, a number
// in the stored float text (integers in decimal).
void append_scalar_text(std::string& out, const core::json::Value& value) {
  using core::json::ValueKind;
  switch (value.kind()) {
    case ValueKind::boolean: out += value.as_bool() ? "true" : "false"; return;
    case ValueKind::string: out += value.as_string(); return;
    case ValueKind::number: {
      const core::json::Number number = value.as_number();
      if (number.kind == core::json::NumberKind::f64) {
        core::json::append_float(out, number.f64, core::json::FloatStyle::stored);
        return;
      }
      char digits[24];
      const auto written = number.kind == core::json::NumberKind::u64
                               ? std::to_chars(digits, digits + sizeof digits, number.u64)
                               : std::to_chars(digits, digits + sizeof digits, number.i64);
      out.append(digits, written.ptr);
      return;
    }
    default: return;
  }
}

bool is_scalar(const core::json::Value& value) { return !value.is_array() && !value.is_object(); }

// Appends scalar texts joined by ",", quoting a text that holds a comma, a quote or a line break.
void append_joined_scalars(std::string& out, const core::json::Value& array, std::string& item) {
  for (std::size_t i = 0; i < array.size(); ++i) {
    item.clear();
    append_scalar_text(item, array.element(i));
    if (i > 0) out += ',';
    if (item.find_first_of(",\"\r\n") == std::string::npos) {
      out += item;
      continue;
    }
    out += '"';
    for (char c : item) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
}

// One member's attribute text, kept in the shared text buffer.
struct PendingAttribute {
  std::string_view name;
  std::size_t at = 0, size = 0;
  bool kept = true;
};

struct JiidmContext {
  XiidmReadState& state;
  FindingCollector& findings;
  std::string document_namespace;
  std::map<std::string, std::string, std::less<>> extension_versions;
  // Room reused from one element to the next: every element's start event is handled before its
  // children are replayed.
  std::vector<PendingAttribute> pending;
  std::vector<std::size_t> order;
  std::string texts;
  std::string item;
  XiidmStartEvent event;
};

std::string extension_namespace(const JiidmContext& context, std::string_view name) {
  std::string version = "1.2";
  if (const auto found = context.extension_versions.find(name); found != context.extension_versions.end()) {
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
void resolve_repeats(JiidmContext& context) {
  std::vector<PendingAttribute>& pending = context.pending;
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
  std::vector<std::size_t>& order = context.order;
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

CaseResult<void> replay(JiidmContext& context, const core::json::Value& object, std::string_view name,
                        std::optional<std::string_view> override_namespace, std::uint32_t depth) {
  if (depth > k_nesting_limit) {
    return xiidm_error(core::str_cat("JIIDM JSON exceeds the ", std::to_string(k_nesting_limit), " element nesting limit"));
  }
  std::optional<std::string_view> content;
  std::vector<PendingAttribute>& pending = context.pending;
  std::string& texts = context.texts;
  pending.clear();
  texts.clear();
  const auto add = [&](std::string_view member, std::size_t at) {
    pending.push_back(PendingAttribute{member, at, texts.size() - at, true});
  };
  if (depth == 1) {
    texts += context.document_namespace;
    add("xmlns:iidm", 0);
  }
  for (std::size_t i = 0; i < object.size(); ++i) {
    const std::string_view member = object.member_name(i);
    const core::json::Value value = object.member_value(i);
    if (depth == 1 && (member == "version" || member == "extensionVersions")) continue;
    if (member == "content" && value.is_string()) {
      content = value.as_string();
    } else if (value.is_bool() || value.is_number() || value.is_string()) {
      const std::size_t at = texts.size();
      append_scalar_text(texts, value);
      add(member, at);
    } else if (value.is_array() && value.size() > 0) {
      bool scalars = true;
      for (std::size_t k = 0; k < value.size() && scalars; ++k) scalars = is_scalar(value.element(k));
      if (scalars) {
        const std::size_t at = texts.size();
        append_joined_scalars(texts, value, context.item);
        add(member, at);
      }
    }
  }
  resolve_repeats(context);
  XiidmStartEvent& start = context.event;
  start.local_name = name;
  start.namespace_uri = override_namespace ? *override_namespace : std::string_view(context.document_namespace);
  start.attributes.clear();
  std::size_t bytes = 0;
  for (const PendingAttribute& entry : pending) bytes += entry.name.size() + entry.size;
  start.attributes.reserve(pending.size(), bytes);
  for (const PendingAttribute& entry : pending) {
    if (entry.kept) start.attributes.append(entry.name, std::string_view(texts).substr(entry.at, entry.size));
  }
  XIIDM_TRY(handle_xiidm_start(context.state, start, context.findings));
  if (content) handle_xiidm_text(context.state, *content);
  const bool extension = name == "extension";
  std::string extension_uri;
  for (std::size_t i = 0; i < object.size(); ++i) {
    const std::string_view member = object.member_name(i);
    const core::json::Value value = object.member_value(i);
    if (depth == 1 && (member == "version" || member == "extensionVersions")) continue;
    if (!value.is_object() && !value.is_array()) continue;
    std::optional<std::string_view> child_namespace = override_namespace;
    if (extension) {
      extension_uri = extension_namespace(context, member);
      child_namespace = extension_uri;
    }
    if (value.is_object()) {
      XIIDM_TRY(replay(context, value, member, child_namespace, depth + 1));
    } else {
      bool structured = false;
      for (std::size_t k = 0; k < value.size() && !structured; ++k) structured = !is_scalar(value.element(k));
      if (!structured) continue;
      for (std::size_t k = 0; k < value.size(); ++k) {
        if (!value.element(k).is_object()) {
          return xiidm_error(core::str_cat("JIIDM array `", member, "` mixes objects with scalar values"));
        }
      }
      const std::string_view child = element_name_of(member);
      for (std::size_t k = 0; k < value.size(); ++k) {
        XIIDM_TRY(replay(context, value.element(k), child, child_namespace, depth + 1));
      }
    }
  }
  return handle_xiidm_end(context.state, name, context.findings);
}

}  // namespace

CaseResult<BalancedNetwork> read_xiidm_xml(std::string_view bytes, FindingCollector& findings) {
  if (bytes.size() > k_input_limit) {
    return xiidm_error(core::str_cat("XIIDM XML exceeds the ", std::to_string(k_input_limit), " byte input limit"));
  }
  XiidmReadState state;
  WalkSink sink(state, findings);
  core::xml::ReaderOptions options;
  options.max_depth = k_nesting_limit;
  if (auto failure = core::xml::read_xml(bytes, sink, options)) return xiidm_xml_failure_error(std::move(*failure), sink);
  return finish_xiidm_document(std::move(state), findings);
}

CaseResult<BalancedNetwork> read_jiidm(std::string_view text, FindingCollector& findings) {
  if (text.size() > k_input_limit) {
    return xiidm_error(core::str_cat("JIIDM JSON exceeds the ", std::to_string(k_input_limit), " byte input limit"));
  }
  core::json::Result<core::json::ValueTree> tree = core::json::parse_value_tree(text);
  if (!tree.ok()) return xiidm_error(core::str_cat("malformed JIIDM JSON: ", tree.error().text()));
  const core::json::Value root = tree.value().root();
  if (!root.is_object()) return xiidm_error("JIIDM document is not a JSON object");
  const auto version = root.find("version");
  if (!version || !version->is_string()) return xiidm_error("JIIDM document has no string `version`");
  XiidmReadState state;
  state.json_input = true;
  JiidmContext context{state, findings, {}, {}, {}, {}, {}, {}, {}};
  if (const auto extensions = root.find("extensionVersions"); extensions && extensions->is_array()) {
    for (std::size_t i = 0; i < extensions->size(); ++i) {
      const core::json::Value entry = extensions->element(i);
      if (!entry.is_object()) return xiidm_error("JIIDM `extensionVersions` entry is not an object");
      const auto name = entry.find("extensionName");
      if (!name || !name->is_string()) return xiidm_error("JIIDM extension version has no `extensionName`");
      const auto entry_version = entry.find("version");
      if (!entry_version || !entry_version->is_string()) return xiidm_error("JIIDM extension version has no `version`");
      context.extension_versions.insert_or_assign(std::string(name->as_string()), std::string(entry_version->as_string()));
    }
  }
  std::string converted(version->as_string());
  if (const std::size_t point = converted.find('.'); point != std::string::npos) converted[point] = '_';
  if (const std::optional<std::uint32_t> minor = parse_iidm_version(converted)) {
    const auto level = root.find("minimumValidationLevel");
    const bool equipment = level && level->is_string() && level->as_string() == "EQUIPMENT" && *minor >= 7;
    context.document_namespace = iidm_network_namespace(*minor, equipment);
  } else {
    context.document_namespace = core::str_cat(k_iidm_schema_base, "/schema/iidm/", converted);
  }
  XIIDM_TRY(replay(context, root, "network", std::nullopt, 1));
  return finish_xiidm_document(std::move(state), findings);
}

}  // namespace kelvane::tx
