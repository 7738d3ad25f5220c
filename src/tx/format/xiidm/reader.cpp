// The XIIDM and JIIDM readers: documents into walk events.
#include "tx/format/xiidm/reader.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/json/reader.h"
#include "core/validation/text.h"
#include "core/xml/reader.h"
#include "core/xml/scanner.h"
#include "tx/format/xiidm/findings.h"
#include "tx/format/xiidm/jiidm_shared.h"
#include "tx/format/xiidm/walk.h"

namespace kelvane::tx {
namespace {

class WalkSink final : public core::xml::EventSink {
 public:
  // `document` is the text the scanner reads: attribute texts it gives from there are kept as places
  // in it by every record that copies the event's map, so it must outlive the walk's state.
  // `piece`: the sink walks a piece of the document (see `begin_xiidm_piece`), which stops at any
  // child of the root but those a piece may hold.
  WalkSink(XiidmReadState& state, FindingCollector& findings, std::string_view document, bool piece = false)
      : state_(state), findings_(findings), piece_(piece) {
    event_.attributes.hold(document);
  }

  bool on_start(const core::xml::StartElement& element) override {
    if (piece_ && state_.element_stack.size() == 1 && !piece_child(element)) [[unlikely]] return false;
    // One event for every element: its attribute map keeps its room from one element to the next.
    XiidmStartEvent& event = event_;
    event.local_name = element.local_name;
    event.namespace_uri = element.namespace_uri;
    event.empty = element.empty;
    event.attributes.clear();
    // XML refuses a repeated attribute, so the names are distinct. The texts are mostly places in
    // the document, copied only when the scanner decoded them elsewhere.
    const bool walked = state_.skip_depth == 0;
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

  // A child of the root a piece may walk: a substation, a voltage level or a line, in the root's
  // namespace. Their walk registers and reads, and looks up nothing another piece holds.
  bool piece_child(const core::xml::StartElement& element) const {
    if (state_.skip_depth != 0 || !element.namespace_uri || !state_.network_namespace ||
        *element.namespace_uri != *state_.network_namespace) {
      return false;
    }
    const std::string_view name = element.local_name;
    return name == "substation" || name == "voltageLevel" || name == "line";
  }

  XiidmReadState& state_;
  FindingCollector& findings_;
  const bool piece_ = false;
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
      return xiidm_error(core::str_cat("XIIDM XML exceeds the ", std::to_string(k_iidm_nesting_limit), " element nesting limit"));
    case Kind::stopped: break;
  }
  return sink.error() ? std::move(*sink.error()) : xiidm_error("XIIDM reading stopped");
}

// --- JIIDM ---

// Appends the attribute text of a scalar: nothing for null, true/false, a string as it is, a number
// as `append_jiidm_number_text` gives it.
void append_scalar_text(std::string& out, const core::json::Value& value) {
  using core::json::ValueKind;
  switch (value.kind()) {
    case ValueKind::boolean: out += value.as_bool() ? "true" : "false"; return;
    case ValueKind::string: out += value.as_string(); return;
    case ValueKind::number: append_jiidm_number_text(out, value.as_number()); return;
    default: return;
  }
}

bool is_scalar(const core::json::Value& value) { return !value.is_array() && !value.is_object(); }

// Appends scalar texts joined by ",".
void append_joined_scalars(std::string& out, const core::json::Value& array, std::string& item) {
  for (std::size_t i = 0; i < array.size(); ++i) {
    item.clear();
    append_scalar_text(item, array.element(i));
    if (i > 0) out += ',';
    append_jiidm_list_item(out, item);
  }
}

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

CaseResult<void> replay(JiidmContext& context, const core::json::Value& object, std::string_view name,
                        std::optional<std::string_view> override_namespace, std::uint32_t depth) {
  if (depth > k_iidm_nesting_limit) {
    return xiidm_error(core::str_cat("JIIDM JSON exceeds the ", std::to_string(k_iidm_nesting_limit), " element nesting limit"));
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
  resolve_repeats(pending, context.order);
  fill_jiidm_start_event(context.event, name,
                         override_namespace ? *override_namespace : std::string_view(context.document_namespace),
                         pending, texts);
  XIIDM_TRY(handle_xiidm_start(context.state, context.event, context.findings));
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

// --- XIIDM in pieces ---

// True for the byte after a tag's name.
bool ends_piece_tag_name(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '/' || c == '>'; }

// "<" and the root's prefix with its ':' ("<" alone for a root without one), as the first start
// tag of the body writes them; empty when that tag is not found. A guess: the pieces check it.
std::string piece_root_tag_open(std::string_view body) {
  for (std::size_t at = body.find('<'); at != std::string_view::npos; at = body.find('<', at + 1)) {
    if (at + 1 >= body.size() || body[at + 1] == '?' || body[at + 1] == '!') continue;
    std::size_t end = at + 1;
    while (end < body.size() && !ends_piece_tag_name(body[end])) ++end;
    const std::string_view name = body.substr(at + 1, end - at - 1);
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? std::string("<") : core::str_cat("<", name.substr(0, colon + 1));
  }
  return {};
}

// True when the start tag of a substation or a line begins at `at`, its name after `tag_open`: a
// place a piece may begin, if it lies in the root.
bool begins_piece_child(std::string_view body, std::size_t at, std::string_view tag_open) {
  const std::string_view rest = body.substr(at + tag_open.size());
  // Levels are not cut at: most lie in substations.
  for (const std::string_view name : {std::string_view("substation"), std::string_view("line")}) {
    if (rest.size() > name.size() && rest.starts_with(name) && ends_piece_tag_name(rest[name.size()])) return true;
  }
  return false;
}

// The first place at or after `from` where a piece may begin, or npos.
std::size_t next_piece_cut(std::string_view body, std::size_t from, std::string_view tag_open) {
  for (std::size_t at = body.find(tag_open, from); at != std::string_view::npos; at = body.find(tag_open, at + 1)) {
    if (begins_piece_child(body, at, tag_open)) return at;
  }
  return std::string_view::npos;
}

// The last place where a piece may begin, or npos.
std::size_t last_piece_cut(std::string_view body, std::string_view tag_open) {
  for (std::size_t at = body.rfind(tag_open); at != std::string_view::npos && at > 0; at = body.rfind(tag_open, at - 1)) {
    if (begins_piece_child(body, at, tag_open)) return at;
  }
  return std::string_view::npos;
}

}  // namespace

std::optional<CaseResult<BalancedNetwork>> read_xiidm_xml_in_pieces(std::string_view bytes, FindingCollector& findings,
                                                                    std::size_t piece_bytes, std::size_t most_pieces) {
  if (bytes.size() / std::max<std::size_t>(piece_bytes, 1) < 2 || most_pieces < 2) return std::nullopt;
  const std::optional<std::string_view> readable = core::xml::piece_readable_body(bytes);
  if (!readable || readable->empty()) return std::nullopt;
  const std::string_view body = *readable;
  const std::string tag_open = piece_root_tag_open(body);
  if (tag_open.empty()) return std::nullopt;
  // The pieces run from cut to cut: the head before the first is walked first, the tail after the
  // last (the root's end and what no piece may hold, as extensions) once the pieces are joined.
  const std::vector<std::size_t> cuts = plan_xiidm_piece_cuts(
      bytes.size(), body.size(), piece_bytes, most_pieces,
      [&](std::size_t from) { return next_piece_cut(body, from, tag_open); },
      [&] { return last_piece_cut(body, tag_open); });
  if (cuts.empty()) return std::nullopt;

  core::xml::ReaderOptions options;
  options.max_depth = k_iidm_nesting_limit;
  XiidmReadState state;
  reserve_read_state(state, bytes.size());
  FindingCollector head_findings{findings.source_cursor, {}};
  core::xml::ScanPoint point;
  {
    WalkSink sink(state, head_findings, bytes);
    if (!core::xml::scan_utf8_head(body, cuts[0], sink, options, point)) return std::nullopt;
  }

  // The first piece is walked on in the head's state, on the caller's thread; each later one from a
  // copy of where the head left the walk, made before any of them runs. The later pieces' long lists
  // take their room here too, with a margin, from the caller's heap: it keeps freed room for the next
  // read, where the threads' own heaps hand it back to the system and every read would touch fresh
  // pages again.
  struct Piece {
    XiidmReadState state;
    FindingCollector findings;
    bool read = false;
  };
  const std::size_t count = cuts.size() - 1;
  std::vector<Piece> pieces(count - 1);  // the pieces after the first
  for (std::size_t i = 1; i < count; ++i) {
    Piece& piece = pieces[i - 1];
    piece.findings.source_cursor = findings.source_cursor;
    begin_xiidm_piece(state, piece.state);
    reserve_read_state(piece.state, (cuts[i + 1] - cuts[i]) * 3 / 2);
  }
  bool first_read = false;
  const auto walk = [&](std::size_t i) noexcept {
    if (i == 0) {
      try {
        WalkSink sink(state, head_findings, bytes);
        first_read = core::xml::scan_utf8_piece(body, cuts[0], cuts[1], point, sink, options);
      } catch (...) {
        first_read = false;
      }
      return;
    }
    Piece& piece = pieces[i - 1];
    try {
      WalkSink sink(piece.state, piece.findings, bytes, true);
      piece.read = core::xml::scan_utf8_piece(body, cuts[i], cuts[i + 1], point, sink, options);
    } catch (...) {
      // Out of memory: the whole read then meets it again, where it is reported.
      piece.read = false;
    }
  };
  // Each piece is joined once walked, while later ones still walk.
  bool joined = true;
  walk_xiidm_pieces(count, walk, [&](std::size_t i) noexcept {
    try {
      joined = i == 0 ? first_read : pieces[i - 1].read && append_xiidm_piece(state, std::move(pieces[i - 1].state));
    } catch (...) {
      joined = false;
    }
    return joined;
  });
  if (!joined) return std::nullopt;
  FindingCollector tail_findings{findings.source_cursor, {}};
  {
    WalkSink sink(state, tail_findings, bytes);
    if (!core::xml::scan_utf8_piece(body, cuts.back(), std::string_view::npos, point, sink, options)) {
      return std::nullopt;
    }
  }
  record_findings(findings, std::move(head_findings));
  for (Piece& piece : pieces) record_findings(findings, std::move(piece.findings));
  record_findings(findings, std::move(tail_findings));
  return finish_xiidm_document(std::move(state), findings);
}

CaseResult<BalancedNetwork> read_xiidm_xml(std::string_view bytes, FindingCollector& findings) {
  if (bytes.size() > k_iidm_input_limit) {
    return xiidm_error(core::str_cat("XIIDM XML exceeds the ", std::to_string(k_iidm_input_limit), " byte input limit"));
  }
  if (std::optional<CaseResult<BalancedNetwork>> read =
          read_xiidm_xml_in_pieces(bytes, findings, k_xiidm_piece_bytes, most_xiidm_pieces())) {
    return std::move(*read);
  }
  XiidmReadState state;
  reserve_read_state(state, bytes.size());
  WalkSink sink(state, findings, bytes);
  core::xml::ReaderOptions options;
  options.max_depth = k_iidm_nesting_limit;
  if (auto failure = core::xml::read_xml(bytes, sink, options)) return xiidm_xml_failure_error(std::move(*failure), sink);
  return finish_xiidm_document(std::move(state), findings);
}

namespace {

CaseResult<BalancedNetwork> read_jiidm_tree(std::string_view text, FindingCollector& findings);

}  // namespace

CaseResult<BalancedNetwork> read_jiidm(std::string_view text, FindingCollector& findings) {
  if (std::optional<CaseResult<BalancedNetwork>> streamed = read_jiidm_streamed(text, findings)) {
    return std::move(*streamed);
  }
  return read_jiidm_through_tree(text, findings);
}

CaseResult<BalancedNetwork> read_jiidm_through_tree(std::string_view text, FindingCollector& findings) {
  return with_jiidm_label(read_jiidm_tree(text, findings));
}

namespace {

CaseResult<BalancedNetwork> read_jiidm_tree(std::string_view text, FindingCollector& findings) {
  if (text.size() > k_iidm_input_limit) {
    return xiidm_error(core::str_cat("JIIDM JSON exceeds the ", std::to_string(k_iidm_input_limit), " byte input limit"));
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
  const auto level = root.find("minimumValidationLevel");
  context.document_namespace =
      jiidm_document_namespace(version->as_string(), level && level->is_string() && level->as_string() == "EQUIPMENT");
  XIIDM_TRY(replay(context, root, "network", std::nullopt, 1));
  return finish_xiidm_document(std::move(state), findings);
}

}  // namespace

}  // namespace kelvane::tx