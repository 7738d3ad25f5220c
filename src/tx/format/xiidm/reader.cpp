// The XIIDM and JIIDM readers: documents into walk events.
#include "tx/format/xiidm/reader.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/json/reader.h"
#include "core/validation/text.h"
#include "core/xml/reader.h"
#include "tx/format/xiidm/findings.h"
#include "tx/format/xiidm/jiidm_shared.h"
#include "tx/format/xiidm/walk.h"

namespace kelvane::tx {
namespace {

// Feeds the scanner's events into the walk over one `XiidmReadState`. Each handler returns true to
// let the scan go on; on a refusal by the walk it stores the error in `error_` and returns false.
// The refusal thus travels beside the scanner's own result: `read_xiidm_xml` hands both to
// `xiidm_xml_failure_error`, which picks the one to report.
class WalkSink final : public core::xml::EventSink {
 public:
  // `document` is the text the scanner reads: attribute texts it gives from there are kept as places
  // in it by every record that copies the event's map, so it must outlive the walk's state.
  WalkSink(XiidmReadState& state, FindingCollector& findings, std::string_view document)
      : state_(state), findings_(findings) {
    event_.attributes.hold(document);
  }

  bool on_start(const core::xml::StartElement& element) override {
    // One event for every element: its attribute map keeps its room from one element to the next.
    XiidmStartEvent& event = event_;
    event.local_name = element.local_name;
    event.namespace_uri = element.namespace_uri;
    event.empty = element.empty;
    // Cleared for skipped elements too: nothing is appended for them below, so they would
    // otherwise carry the attributes of an earlier element.
    event.attributes.clear();
    // XML refuses a repeated attribute, so the names are distinct. The texts are mostly places in
    // the document, copied only when the scanner decoded them elsewhere.
    const bool walked = state_.skip_depth == 0;
    // `walked` is read before the walk handles the element, because `refuse_start` needs to know
    // whether this element was entered inside a skipped subtree, whatever the call does to
    // `skip_depth`.
    if (walked) event.attributes.append_records(element.attributes.data(), element.attributes.size());
    CaseResult<void> handled = handle_xiidm_start(state_, event, findings_);
    if (handled.ok()) [[likely]] return true;
    return refuse_start(std::move(handled).error(), element, walked);
  }

  bool on_text(const core::xml::Text& text) override {
    handle_xiidm_text(state_, text.text);
    return true;
  }

  bool on_end(const core::xml::EndElement& element) override {
    // An end element carries no attributes, so its refusal names the element and its place without
    // an id.
    CaseResult<void> handled = handle_xiidm_end(state_, element.local_name, findings_);
    if (handled.ok()) return true;
    error_ = add_element_context(std::move(handled).error(), element.local_name, std::nullopt, element.position);
    return false;
  }

  std::optional<CaseError>& error() { return error_; }

 private:
  // The refusal of a start element, with the element's name, its id when it states one (and was
  // walked, not skipped), and its place.
  [[gnu::noinline, gnu::cold]] bool refuse_start(CaseError error, const core::xml::StartElement& element, bool walked) {
    std::optional<std::string_view> id;
    if (walked) {
      for (const core::xml::Attribute& attribute : element.attributes) {
        if (attribute.name == "id") id = attribute.value;
      }
    }
    error_ = add_element_context(std::move(error), element.local_name, id, element.position);
    return false;
  }

  XiidmReadState& state_;
  FindingCollector& findings_;
  XiidmStartEvent event_;
  std::optional<CaseError> error_;
};

// Words a failed scan. Each kind but `stopped` is a failure the scanner found itself; `stopped`
// leaves the switch, and the sink's stored refusal is moved out, so the sink's error should be
// taken only once.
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
      return xiidm_error(core::str_cat("XIIDM XML exceeds the ", std::to_string(k_iidm_nesting_limit), " element nesting limit"));
    case Kind::stopped: break;
  }
  // The plain text serves only when the scan stopped without a stored refusal.
  return sink.error() ? std::move(*sink.error()) : xiidm_error("XIIDM reading stopped");
}

// --- JIIDM ---

// Appends the attribute text of a scalar: nothing for null, true/false, a string as it is, a number
// as `append_jiidm_number_text` gives it.
void append_scalar_text(std::string& out, const core::json::Value& value) {
  using core::json::ValueKind;
  // The default covers null, which adds nothing. Arrays and objects would silently add nothing as
  // well, so callers test for them first.
  switch (value.kind()) {
    case ValueKind::boolean: out += value.as_bool() ? "true" : "false"; return;
    case ValueKind::string: out += value.as_string(); return;
    case ValueKind::number: append_jiidm_number_text(out, value.as_number()); return;
    default: return;
  }
}

// Null counts as a scalar here, so a list such as [1, null] is still a scalar list and becomes one
// attribute.
bool is_scalar(const core::json::Value& value) { return !value.is_array() && !value.is_object(); }

// Appends scalar texts joined by ",".
void append_joined_scalars(std::string& out, const core::json::Value& array, std::string& item) {
  // The comma depends on the index and not on the text, so an empty item keeps its position: [1,
  // null, "a"] gives three items and two commas.
  for (std::size_t i = 0; i < array.size(); ++i) {
    item.clear();
    append_scalar_text(item, array.element(i));
    if (i > 0) out += ',';
    append_jiidm_list_item(out, item);
  }
}

// What one JIIDM document needs while it is replayed, passed by reference through every level of
// the recursion. The namespace and extension versions are filled before the first `replay` and
// only read there; `state` belongs to the caller, which finishes it afterwards.
struct JiidmContext {
  XiidmReadState& state;
  FindingCollector& findings;
  std::string document_namespace;
  JiidmExtensionVersions extension_versions;
  // Room reused from one element to the next: every element's start event is handled before its
  // children are replayed.
  std::vector<PendingAttribute> pending;
  std::vector<std::size_t> order;
  std::string texts;
  std::string item;
  XiidmStartEvent event;
};

// Replays one JSON object as an XML element would arrive: start event, text, children, end event.
// It goes over the members twice, because attributes may stand after child objects in JSON while
// the start event needs them all at once. A refusal returns immediately, without the end events of
// the open elements.
CaseResult<void> replay(JiidmContext& context, const core::json::Value& object, std::string_view name,
                        std::optional<std::string_view> override_namespace, std::uint32_t depth) {
  // The root has depth 1, so an element exactly at the limit is accepted, and the first one beyond
  // it is refused before it gives any event.
  if (depth > k_iidm_nesting_limit) {
    return xiidm_error(core::str_cat("JIIDM JSON exceeds the ", std::to_string(k_iidm_nesting_limit), " element nesting limit"));
  }
  std::optional<std::string_view> content;
  std::vector<PendingAttribute>& pending = context.pending;
  std::string& texts = context.texts;
  pending.clear();
  texts.clear();
  // Attributes are noted as an offset and a length, not as views, because `texts` may reallocate
  // while it grows. `at` must be taken before the text is appended: with 40 bytes held, appending
  // "true" gives offset 40 and length 4.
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
    // Only the root's two members are left out, here and in the second pass; deeper down a
    // `version` is an ordinary attribute.
    if (depth == 1 && (member == "version" || member == "extensionVersions")) continue;
    // Only a string `content` becomes element text; a number or boolean of that name falls through
    // to the next branch and becomes an attribute.
    if (member == "content" && value.is_string()) {
      content = value.as_string();
    } else if (value.is_bool() || value.is_number() || value.is_string()) {
      const std::size_t at = texts.size();
      append_scalar_text(texts, value);
      add(member, at);
    } else if (value.is_array() && value.size() > 0) {
      // One object or nested array among the elements makes the list structured: it gives no
      // attribute here and is left to the second pass. Null members and empty arrays give nothing
      // in either pass.
      bool scalars = true;
      for (std::size_t k = 0; k < value.size() && scalars; ++k) scalars = is_scalar(value.element(k));
      if (scalars) {
        const std::size_t at = texts.size();
        append_joined_scalars(texts, value, context.item);
        add(member, at);
      }
    }
  }
  resolve_repeats(pending, context.order);
  // Built only once `texts` has stopped growing, so the offsets can be resolved against their
  // final place. Without an override the element takes the document's namespace.
  fill_jiidm_start_event(context.event, name,
                         override_namespace ? *override_namespace : std::string_view(context.document_namespace),
                         pending, texts);
  XIIDM_TRY(handle_xiidm_start(context.state, context.event, context.findings));
  if (content) handle_xiidm_text(context.state, *content);
  const bool extension = name == "extension";
  // `child_namespace` views this string, so it lives outside the loop body and changes only after
  // the replay of the previous member has returned.
  std::string extension_uri;
  for (std::size_t i = 0; i < object.size(); ++i) {
    const std::string_view member = object.member_name(i);
    const core::json::Value value = object.member_value(i);
    if (depth == 1 && (member == "version" || member == "extensionVersions")) continue;
    if (!value.is_object() && !value.is_array()) continue;
    // Children inherit the override, so everything below an extension stays in that extension's
    // namespace; elsewhere it stays empty and means the document's. Directly under `extension`,
    // the member name selects the namespace.
    std::optional<std::string_view> child_namespace = override_namespace;
    if (extension) {
      extension_uri = extension_namespace(context.extension_versions, member);
      child_namespace = extension_uri;
    }
    if (value.is_object()) {
      XIIDM_TRY(replay(context, value, member, child_namespace, depth + 1));
    } else {
      bool structured = false;
      for (std::size_t k = 0; k < value.size() && !structured; ++k) structured = !is_scalar(value.element(k));
      if (!structured) continue;
      for (std::size_t k = 0; k < value.size(); ++k) {
        // All elements are checked before the first is replayed, so a mixed list sends none of its
        // elements to the walk. A nested array is refused here too, with the same message.
        if (!value.element(k).is_object()) {
          return xiidm_error(core::str_cat("JIIDM array `", member, "` mixes objects with scalar values"));
        }
      }
      // Each object of the list becomes a sibling element under this one name, in list order.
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
  if (bytes.size() > k_iidm_input_limit) {
    return xiidm_error(core::str_cat("XIIDM XML exceeds the ", std::to_string(k_iidm_input_limit), " byte input limit"));
  }
  XiidmReadState state;
  reserve_read_state(state, bytes.size());
  WalkSink sink(state, findings, bytes);
  core::xml::ReaderOptions options;
  // The scanner enforces the depth itself and reports it as `Kind::nesting`, whereas `replay`
  // counts its own depth for JSON.
  options.max_depth = k_iidm_nesting_limit;
  if (auto failure = core::xml::read_xml(bytes, sink, options)) return xiidm_xml_failure_error(std::move(*failure), sink);
  // Reached only after the whole document was scanned without a refusal, so a partly filled state
  // is never finished.
  return finish_xiidm_document(std::move(state), findings);
}

namespace {

CaseResult<BalancedNetwork> read_jiidm_tree(std::string_view text, FindingCollector& findings);

}  // namespace

CaseResult<BalancedNetwork> read_jiidm(std::string_view text, FindingCollector& findings) {
  // An empty result is no error: the text is then read again from its start through the value
  // tree, whose outcome is final.
  if (std::optional<CaseResult<BalancedNetwork>> streamed = read_jiidm_streamed(text, findings)) {
    return std::move(*streamed);
  }
  return read_jiidm_through_tree(text, findings);
}

CaseResult<BalancedNetwork> read_jiidm_through_tree(std::string_view text, FindingCollector& findings) {
  // The label is put on the whole result, so each early return in `read_jiidm_tree` can use the
  // plain `xiidm_error`.
  return with_jiidm_label(read_jiidm_tree(text, findings));
}

namespace {

CaseResult<BalancedNetwork> read_jiidm_tree(std::string_view text, FindingCollector& findings) {
  if (text.size() > k_iidm_input_limit) {
    return xiidm_error(core::str_cat("JIIDM JSON exceeds the ", std::to_string(k_iidm_input_limit), " byte input limit"));
  }
  // `tree` must stay in scope until the replay ends, since the values and names walked are read
  // out of it.
  core::json::Result<core::json::ValueTree> tree = core::json::parse_value_tree(text);
  if (!tree.ok()) return xiidm_error(core::str_cat("malformed JIIDM JSON: ", tree.error().text()));
  const core::json::Value root = tree.value().root();
  if (!root.is_object()) return xiidm_error("JIIDM document is not a JSON object");
  const auto version = root.find("version");
  // A `version` given as a JSON number is refused like a missing one.
  if (!version || !version->is_string()) return xiidm_error("JIIDM document has no string `version`");
  XiidmReadState state;
  state.json_input = true;
  JiidmContext context{state, findings, {}, {}, {}, {}, {}, {}, {}};
  // A missing `extensionVersions`, or one that is not an array, is passed over; once it is an
  // array, every entry must be well formed.
  if (const auto extensions = root.find("extensionVersions"); extensions && extensions->is_array()) {
    for (std::size_t i = 0; i < extensions->size(); ++i) {
      const core::json::Value entry = extensions->element(i);
      if (!entry.is_object()) return xiidm_error("JIIDM `extensionVersions` entry is not an object");
      const auto name = entry.find("extensionName");
      if (!name || !name->is_string()) return xiidm_error("JIIDM extension version has no `extensionName`");
      const auto entry_version = entry.find("version");
      if (!entry_version || !entry_version->is_string()) return xiidm_error("JIIDM extension version has no `version`");
      // The last entry for a name wins: "1.0" followed by "1.1" for one extension leaves "1.1".
      context.extension_versions.insert_or_assign(std::string(name->as_string()), std::string(entry_version->as_string()));
    }
  }
  const auto level = root.find("minimumValidationLevel");
  // Must be set before `replay`, which writes it as the root's `xmlns:iidm` attribute and falls
  // back on it for elements without an override. A missing level, or one that is not a string,
  // counts as not "EQUIPMENT".
  context.document_namespace =
      jiidm_document_namespace(version->as_string(), level && level->is_string() && level->as_string() == "EQUIPMENT");
  XIIDM_TRY(replay(context, root, "network", std::nullopt, 1));
  return finish_xiidm_document(std::move(state), findings);
}

}  // namespace

}  // namespace kelvane::tx
