// The XML event reader: our own scanner for the plainly well-formed UTF-8 documents, expat for the rest.
#include "core/xml/reader.h"

#include <expat.h>

#include <algorithm>
#include <charconv>
#include <climits>

#include "core/validation/text.h"
#include "core/xml/scanner.h"

namespace kelvane::core::xml {

namespace {

// The `encoding` attribute of an XML declaration at the start of the text: its value, or why the
// attribute cannot be read. A declaration without one, or one this small scanner cannot walk up
// to the attribute, gives neither and is left to expat.
struct DeclaredEncoding {
  // A view into the text that was passed in, valid only as long as those bytes are.
  std::optional<std::string_view> value;
  std::optional<std::string> malformed;
};

// Walks the name="value" pairs from the left and stops at `encoding`. For `<?xml version="1.0"
// encoding="latin1"?>` it steps over the version pair and returns `latin1`. Faults before that
// attribute give an empty result; only faults in `encoding` itself fill `malformed`.
DeclaredEncoding declared_encoding(std::string_view text) {
  if (text.size() < 6 || text.substr(0, 5) != "<?xml" || !is_xml_space(text[5])) return {};
  const std::size_t close = text.find("?>");
  if (close == std::string_view::npos) return {};
  // Starts right after "<?xml", so reported positions count from the white space that follows it.
  // In `<?xml encoding utf-8?>` the missing `=` is reported at position 10, where `utf-8` begins.
  const std::string_view content = text.substr(5, close - 5);
  std::string_view rest = content;
  const auto position = [&] { return std::to_string(content.size() - rest.size()); };
  while (true) {
    while (!rest.empty() && is_xml_space(rest.front())) rest.remove_prefix(1);
    std::size_t name_end = 0;
    while (name_end < rest.size() && ((rest[name_end] >= 'a' && rest[name_end] <= 'z') ||
                                      (rest[name_end] >= 'A' && rest[name_end] <= 'Z'))) {
      ++name_end;
    }
    // Also the normal way out once the content is used up without an `encoding` attribute.
    if (name_end == 0) return {};
    const std::string_view name = rest.substr(0, name_end);
    const bool encoding = name == "encoding";
    rest.remove_prefix(name_end);
    while (!rest.empty() && is_xml_space(rest.front())) rest.remove_prefix(1);
    if (rest.empty() || rest.front() != '=') {
      if (!encoding) return {};
      return {std::nullopt, "position " + position() + ": attribute key must be directly followed by `=` or space"};
    }
    rest.remove_prefix(1);
    while (!rest.empty() && is_xml_space(rest.front())) rest.remove_prefix(1);
    if (rest.empty() || (rest.front() != '"' && rest.front() != '\'')) {
      if (!encoding) return {};
      return {std::nullopt, "position " + position() + ": attribute value must be enclosed in `\"` or `'`"};
    }
    const char quote = rest.front();
    // The search starts at 1 to pass the opening quote; the other kind of quote may stand inside
    // the value.
    const std::size_t end = rest.find(quote, 1);
    if (end == std::string_view::npos) {
      if (!encoding) return {};
      return {std::nullopt, "position " + position() + ": attribute value has no closing quote"};
    }
    if (encoding) return {rest.substr(1, end - 1), std::nullopt};
    rest.remove_prefix(end + 1);
  }
}

// Whether the bytes at `at` begin a valid UTF-8 sequence.
bool valid_utf8_at(std::string_view bytes, std::size_t at) noexcept {
  return at >= bytes.size() || core::utf8_sequence_at(bytes, at) != 0;
}

// One expat parse of one document. The static handlers receive the object through expat's user
// data and forward to the on_ methods, which turn callbacks into sink events. Text is held back
// and joined until another event forces it out, and the first failure recorded ends the session.
// An object serves a single run, because its state is not reset.
class Session {
 public:
  // `delivered`: how many of the first events the sink already has (from the scanner, which
  // declined the document further on); they are read again but not handed over.
  Session(std::string_view body, Encoding encoding, EventSink& sink, const ReaderOptions& options,
          std::uint64_t delivered = 0)
      : body_(body), encoding_(encoding), sink_(sink), options_(options), delivered_(delivered) {}

  std::optional<XmlFailure> run() {
    // Expat knows "UTF-8" itself. The other name is unknown to it, which makes it call
    // unknown_encoding for a byte map. A name given here also overrides the encoding the document
    // declares, so decide_encoding has the last word.
    const char* forced = encoding_.family() == EncodingFamily::utf8 ? "UTF-8" : "x-kelvane-single-byte";
    XML_Parser parser = XML_ParserCreate(forced);
    if (parser == nullptr) return XmlFailure{XmlFailureKind::syntax, "out of memory", 0};
    parser_ = parser;
    XML_SetUserData(parser, this);
    XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetUnknownEncodingHandler(parser, &Session::unknown_encoding, this);
    XML_SetElementHandler(parser, &Session::start_handler, &Session::end_handler);
    XML_SetCharacterDataHandler(parser, &Session::text_handler);
    XML_SetCdataSectionHandler(parser, &Session::cdata_start, &Session::cdata_end);
    XML_SetStartDoctypeDeclHandler(parser, &Session::doctype_handler);
    XML_SetEntityDeclHandler(parser, &Session::entity_handler);

    std::size_t offset = 0;
    // XML_Parse takes its length as an int, so the body goes in by pieces of 1 GiB at most. A body
    // of 2.5 GiB needs three calls, and only the last is marked final.
    constexpr std::size_t k_chunk = std::size_t{1} << 30;
    XML_Status status = XML_STATUS_OK;
    do {
      const std::size_t length = std::min(k_chunk, body_.size() - offset);
      const bool final = offset + length == body_.size();
      status = XML_Parse(parser, body_.data() + offset, static_cast<int>(length), final ? 1 : 0);
      offset += length;
      if (status != XML_STATUS_OK || final) break;
    } while (true);
    if (status == XML_STATUS_OK && !failure_) flush_text();
    // After a stop asked for by fail, expat reports an error of its own; the failure already
    // recorded must not be replaced by it. This and the flush above read the parser's position, so
    // the parser is freed only afterwards.
    if (status != XML_STATUS_OK && !failure_) failure_ = located(expat_failure());
    XML_ParserFree(parser);
    return std::move(failure_);
  }

 private:
  // Expat gives a negative index when it has no position; that becomes 0. Offsets count within
  // body_, which starts after any byte-order mark.
  std::uint64_t position() const { return static_cast<std::uint64_t>(std::max<XML_Index>(0, XML_GetCurrentByteIndex(parser_))); }

  // Keeps the first failure only. Expat may still make some callbacks after XML_StopParser, which
  // is why the event methods begin by testing failure_.
  void fail(XmlFailureKind kind, std::string detail, std::uint64_t at) {
    if (!failure_) failure_ = located(XmlFailure{kind, std::move(detail), at});
    XML_StopParser(parser_, XML_FALSE);
  }

  XmlFailure located(XmlFailure failure) const {
    failure.line = XML_GetCurrentLineNumber(parser_);
    // Expat counts columns from 0, the failure from 1. Line and column are those of the parser's
    // current event, which for held-back text can lie further on than `at`.
    failure.column = XML_GetCurrentColumnNumber(parser_) + 1;
    return failure;
  }

  XmlFailure expat_failure() const {
    const XML_Error code = XML_GetErrorCode(parser_);
    const std::uint64_t at = position();
    // Expat points into a bad reference; find its "&" in the same token.
    bool at_reference = false;
    // Looks at no more than 16 bytes, the one at `at` included. If expat points at the `Z` of
    // `&#xZ;`, three steps back reach the `&`. An error at the very end of the body skips the
    // loop.
    for (std::uint64_t back = at; back < body_.size() && back + 16 > at; --back) {
      const char c = body_[back];
      if (c == '&') {
        at_reference = true;
        break;
      }
      // A `;` closes an earlier reference, and markup or a quote ends the token, so an `&` beyond
      // them is unrelated. The test for 0 keeps the unsigned index from wrapping round.
      if (c == ';' || c == '<' || c == '>' || c == '"' || c == '\'' || back == 0) break;
    }
    if (code == XML_ERROR_UNDEFINED_ENTITY ||
        (at_reference && (code == XML_ERROR_INVALID_TOKEN || code == XML_ERROR_BAD_CHAR_REF))) {
      return XmlFailure{XmlFailureKind::undefined_entity, {}, at};
    }
    if (code == XML_ERROR_INVALID_TOKEN || code == XML_ERROR_BAD_CHAR_REF || code == XML_ERROR_PARTIAL_CHAR) {
      if (at < body_.size()) {
        const unsigned char byte = static_cast<unsigned char>(body_[at]);
        // In UTF-8 the whole sequence is checked. In a single-byte encoding only an upper byte
        // without a mapping is undecodable; other bad characters remain syntax errors.
        const bool undecodable = encoding_.family() == EncodingFamily::utf8
                                     ? !valid_utf8_at(body_, at)
                                     : byte >= 0x80 && encoding_.code_point(byte) == 0;
        if (undecodable) return XmlFailure{XmlFailureKind::decode, std::string(encoding_.name()), at};
      }
    }
    std::string detail = XML_ErrorString(code);
    detail += " at line ";
    detail += std::to_string(XML_GetCurrentLineNumber(parser_));
    detail += " column ";
    detail += std::to_string(XML_GetCurrentColumnNumber(parser_) + 1);
    return XmlFailure{XmlFailureKind::syntax, std::move(detail), at};
  }

  // Hands over the joined text as one event. However many pieces expat delivered, the run counts
  // once against delivered_, so text must be flushed before any other event is counted.
  void flush_text() {
    if (!has_pending_) return;
    has_pending_ = false;
    if (!already_delivered() && !sink_.on_text(Text{pending_, TextKind::characters, pending_position_})) {
      fail(XmlFailureKind::stopped, {}, pending_position_);
    }
    pending_.clear();
  }

  std::optional<std::string_view> resolve(std::string_view prefix) const { return resolve_prefix(scope_, prefix); }

  // Whether the event at hand is one the sink already has; counts it off.
  bool already_delivered() {
    // Changes the count, so it must be called exactly once for each event, ahead of the sink. With
    // delivered_ at 3, three events are swallowed and the fourth reaches the sink.
    if (delivered_ == 0) return false;
    --delivered_;
    return true;
  }

  // Splits a qualified name at its last ':' and resolves the prefix; false after a failure.
  bool name_parts(std::string_view qualified, std::string_view& prefix, std::string_view& local,
                  std::optional<std::string_view>& uri, std::uint64_t at) {
    // `a:b:c` splits into prefix `a:b` and local name `c`.
    const std::size_t colon = qualified.rfind(':');
    prefix = colon == std::string_view::npos ? std::string_view{} : qualified.substr(0, colon);
    local = colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
    if (prefix.empty()) {
      // The empty prefix finds the default namespace. Having none is no failure: the URI is then
      // left without a value.
      uri = resolve("");
      return true;
    }
    uri = resolve(prefix);
    // With undeclared_prefix_unbound set, the event goes on with no URI value instead of failing.
    if (!uri && !options_.undeclared_prefix_unbound) {
      fail(XmlFailureKind::undeclared_prefix, std::string(prefix), at);
      return false;
    }
    return true;
  }

  void on_start(const XML_Char* name, const XML_Char** atts) {
    if (failure_) return;
    // Text before the tag must reach the sink first. The sink may stop the reading there, hence
    // the second test of failure_.
    flush_text();
    if (failure_) return;
    const std::uint64_t at = position();
    const int count = XML_GetCurrentByteCount(parser_);
    // Expat reports `<a/>` as a start followed by an end, so the source bytes tell the two forms
    // apart: the tag's last two bytes are looked at, after checking that they lie inside the body.
    const bool empty = count >= 2 && at + static_cast<std::uint64_t>(count) <= body_.size() &&
                       body_[at + count - 2] == '/' && body_[at + count - 1] == '>';
    // depth_ counts the open elements around this one. With max_depth 2 the root and its child
    // pass, and a grandchild fails even if it is empty.
    if (depth_ >= options_.max_depth) {
      fail(XmlFailureKind::nesting, {}, at);
      return;
    }
    attributes_.clear();
    auto& bindings = ScopeAccess::bindings(scope_);
    // Remembers how many bindings existed before this element, so that its end can drop exactly
    // those added below. An empty element pushes a mark too.
    marks_.push_back(bindings.size());
    for (const XML_Char** a = atts; *a != nullptr; a += 2) {
      const std::string_view attribute_name(a[0]);
      const std::string_view value(a[1]);
      attributes_.push_back(Attribute{attribute_name, value, {}});
      if (attribute_name == "xmlns") {
        // The default namespace is stored under the empty prefix. Bindings are copies, because
        // expat's strings last only for this callback while a binding lasts until the element
        // ends.
        bindings.emplace_back(std::string(), std::string(value));
      } else if (attribute_name.starts_with("xmlns:")) {
        bindings.emplace_back(std::string(attribute_name.substr(6)), std::string(value));
      }
    }
    if (options_.raw_attribute_values && count > 0) {
      add_raw_values(body_.substr(at, std::min<std::uint64_t>(static_cast<std::uint64_t>(count), body_.size() - at)));
    }
    StartElement element;
    element.qualified_name = name;
    element.empty = empty;
    element.position = at;
    element.attributes = attributes_;
    element.scope = &scope_;
    // Done after the attributes are read, so that `<p:a xmlns:p="u">` can use the prefix it
    // declares itself.
    if (!name_parts(element.qualified_name, element.prefix, element.local_name, element.namespace_uri, at)) return;
    if (empty) {
      // Expat will still call the end handler for this element. The flag tells on_end to send no
      // event, and depth_ stays as it was.
      suppress_end_ = true;
    } else {
      ++depth_;
    }
    if (!already_delivered() && !sink_.on_start(element)) fail(XmlFailureKind::stopped, {}, at);
  }

  void on_end(const XML_Char* name) {
    if (failure_) return;
    auto& bindings = ScopeAccess::bindings(scope_);
    const auto pop_scope = [&] {
      bindings.resize(marks_.back());
      marks_.pop_back();
    };
    // The sink learnt from StartElement::empty that the element is closed. Only the scope is
    // undone here, and nothing is counted off delivered_.
    if (suppress_end_) {
      suppress_end_ = false;
      pop_scope();
      return;
    }
    flush_text();
    if (failure_) return;
    const std::uint64_t at = position();
    EndElement element;
    element.qualified_name = name;
    element.position = at;
    std::string_view prefix;
    // Resolved while the element's own bindings are still in place, since its prefix may be
    // declared on its own start tag.
    if (!name_parts(element.qualified_name, prefix, element.local_name, element.namespace_uri, at)) return;
    if (depth_ > 0) --depth_;
    const bool go_on = already_delivered() || sink_.on_end(element);
    // Must follow the sink call: the URI in the event is a view into the bindings removed here.
    pop_scope();
    if (!go_on) fail(XmlFailureKind::stopped, {}, at);
  }

  // Gives each attribute its value as the start tag's bytes write it. Expat has checked the tag,
  // so it is a name and then `name = "value"` pairs in the order expat lists them.
  void add_raw_values(std::string_view tag) {
    raw_text_.clear();
    // Holds offset and length instead of views, because raw_text_ may move as it grows. Raw values
    // `ab` and `c` give the spans (0, 2) and (2, 1).
    std::vector<std::pair<std::size_t, std::size_t>>& spans = raw_spans_;
    spans.clear();
    // Steps over the `<`; the loop after it passes the element name.
    std::size_t at = 1;
    while (at < tag.size() && !is_xml_space(tag[at]) && tag[at] != '/' && tag[at] != '>') ++at;
    while (spans.size() < attributes_.size()) {
      while (at < tag.size() && is_xml_space(tag[at])) ++at;
      const std::size_t name_start = at;
      while (at < tag.size() && tag[at] != '=' && !is_xml_space(tag[at])) ++at;
      const std::string_view attribute_name = tag.substr(name_start, at - name_start);
      while (at < tag.size() && tag[at] != '"' && tag[at] != '\'') ++at;
      // A name out of step with expat's list ends the walk. The attributes not reached then fall
      // back to expat's value in the last loop.
      if (at >= tag.size() || attribute_name != attributes_[spans.size()].name) break;
      const char quote = tag[at];
      const std::size_t end = tag.find(quote, at + 1);
      if (end == std::string_view::npos) break;
      const std::size_t start = raw_text_.size();
      append_decoded(raw_text_, tag.substr(at + 1, end - at - 1));
      spans.emplace_back(start, raw_text_.size() - start);
      at = end + 1;
    }
    // Views are made only now that raw_text_ has its final size. They hold until the next start
    // tag rewrites it.
    for (std::size_t i = 0; i < attributes_.size(); ++i) {
      attributes_[i].raw_value = i < spans.size() ? std::string_view(raw_text_).substr(spans[i].first, spans[i].second)
                                                  : attributes_[i].value;
    }
  }

  // Appends source bytes as UTF-8: as they are for a UTF-8 document (expat has checked them),
  // through the single-byte table otherwise.
  void append_decoded(std::string& out, std::string_view bytes) const {
    if (encoding_.family() == EncodingFamily::utf8) {
      out.append(bytes);
      return;
    }
    // In windows-1252 the byte E9 is U+00E9 and is written as C3 A9.
    for (const char byte : bytes) append_utf8(out, encoding_.code_point(static_cast<unsigned char>(byte)));
  }

  void on_text(const XML_Char* text, int length) {
    if (failure_) return;
    if (in_cdata_ && options_.raw_cdata) return;  // the section's bytes are taken at its end
    const std::uint64_t at = position();
    const std::string_view piece(text, static_cast<std::size_t>(length));
    // Expat gives the resolved character, so only the source byte shows that it came from a
    // reference. `a&lt;b` yields three events: characters `a`, reference `<`, characters `b`.
    // Inside a CDATA section `&` is plain text.
    const bool reference = !in_cdata_ && at < body_.size() && body_[at] == '&';
    if (reference) {
      flush_text();
      if (failure_) return;
      if (!already_delivered() && !sink_.on_text(Text{piece, TextKind::reference, at})) {
        fail(XmlFailureKind::stopped, {}, at);
      }
      return;
    }
    // The position of a run is that of its first piece. CDATA edges do not flush, so
    // `a<![CDATA[b]]>c` arrives as one text, `abc`.
    if (!has_pending_) {
      has_pending_ = true;
      pending_position_ = at;
    }
    pending_.append(piece);
  }

  static int XMLCALL unknown_encoding(void* data, const XML_Char*, XML_Encoding* info) {
    const auto* session = static_cast<Session*>(data);
    for (int byte = 0; byte < 256; ++byte) {
      const char32_t point = session->encoding_.code_point(static_cast<unsigned char>(byte));
      // -1 tells expat that the byte is invalid, and it then stops with an error that
      // expat_failure can report as a decode failure. Byte 0 really means U+0000.
      info->map[byte] = (point == 0 && byte != 0) ? -1 : static_cast<int>(point);
    }
    info->data = nullptr;
    // No conversion function is needed, because no map entry announces a multi-byte sequence.
    info->convert = nullptr;
    info->release = nullptr;
    return XML_STATUS_OK;
  }
  static void XMLCALL start_handler(void* data, const XML_Char* name, const XML_Char** atts) {
    static_cast<Session*>(data)->on_start(name, atts);
  }
  static void XMLCALL end_handler(void* data, const XML_Char* name) { static_cast<Session*>(data)->on_end(name); }
  static void XMLCALL text_handler(void* data, const XML_Char* text, int length) {
    static_cast<Session*>(data)->on_text(text, length);
  }
  static void XMLCALL cdata_start(void* data) {
    auto* session = static_cast<Session*>(data);
    session->in_cdata_ = true;
    // The offset of the section's `<![CDATA[`, from which on_raw_cdata finds the content.
    session->cdata_position_ = session->position();
  }
  static void XMLCALL cdata_end(void* data) {
    auto* session = static_cast<Session*>(data);
    session->in_cdata_ = false;
    // on_text has dropped the section's text in this mode, so it has to be added here.
    if (session->options_.raw_cdata && !session->failure_) session->on_raw_cdata();
  }

  // The content between "<![CDATA[" and "]]>" as written.
  void on_raw_cdata() {
    constexpr std::uint64_t k_open = 9;  // "<![CDATA["
    // At the section's end the parser stands at "]]>". A section opening at 20 with the content
    // `x&y` has start 29 and end 32. The two limits keep start <= end <= body size.
    const std::uint64_t end = std::min<std::uint64_t>(position(), body_.size());
    const std::uint64_t start = std::min(cdata_position_ + k_open, end);
    // Set for an empty section too, so in raw mode `<![CDATA[]]>` alone still gives a text event
    // with no characters.
    if (!has_pending_) {
      has_pending_ = true;
      pending_position_ = cdata_position_;
    }
    append_decoded(pending_, body_.substr(start, end - start));
  }
  static void XMLCALL doctype_handler(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    auto* session = static_cast<Session*>(data);
    // Stops at the start of the doctype, before any entity in it could be used.
    session->fail(XmlFailureKind::declarations, {}, session->position());
  }
  static void XMLCALL entity_handler(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                     const XML_Char*, const XML_Char*, const XML_Char*) {
    auto* session = static_cast<Session*>(data);
    session->fail(XmlFailureKind::declarations, {}, session->position());
  }

  std::string_view body_;
  Encoding encoding_;
  EventSink& sink_;
  const ReaderOptions& options_;
  // Events still to be swallowed before the sink is called again.
  std::uint64_t delivered_ = 0;
  XML_Parser parser_ = nullptr;
  std::optional<XmlFailure> failure_;
  NamespaceScope scope_;
  // One entry for each element whose end is still to come: the number of bindings before its start
  // tag.
  std::vector<std::size_t> marks_;
  std::vector<Attribute> attributes_;
  std::uint32_t depth_ = 0;
  bool suppress_end_ = false;
  bool in_cdata_ = false;
  std::uint64_t cdata_position_ = 0;
  // Backs the raw_value views of attributes_; reused from tag to tag to save allocations.
  std::string raw_text_;
  std::vector<std::pair<std::size_t, std::size_t>> raw_spans_;
  bool has_pending_ = false;
  std::string pending_;
  std::uint64_t pending_position_ = 0;
};

}  // namespace

std::optional<std::string_view> NamespaceScope::lookup(std::string_view prefix) const noexcept {
  // Newest first, so an inner declaration hides an outer one for the same prefix. `xmlns=""`
  // yields an empty URI, which differs from the nullopt of an undeclared prefix.
  for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it) {
    if (it->first == prefix) return std::string_view(it->second);
  }
  return std::nullopt;
}

// Works on the raw bytes before the encoding is known. The search begins at index 1, since a `!`
// at index 0 has no `<` in front of it.
bool has_declaration_markup(std::string_view bytes) noexcept {
  constexpr std::string_view k_doctype = "<!DOCTYPE";
  constexpr std::string_view k_entity = "<!ENTITY";
  // Found by their '!', which is rare in text where '<' is everywhere.
  for (std::size_t bang = bytes.find('!', 1); bang != std::string_view::npos; bang = bytes.find('!', bang + 1)) {
    if (bytes[bang - 1] != '<') continue;
    std::size_t at = bang - 1;
    // Text inside a comment or a CDATA section declares nothing: skipped whole. One left open is
    // the parser's to refuse.
    for (const auto& [open, close] : {std::pair<std::string_view, std::string_view>{"<!--", "-->"},
                                      std::pair<std::string_view, std::string_view>{"<![CDATA[", "]]>"}}) {
      if (bytes.substr(at, open.size()) != open) continue;
      const std::size_t end = bytes.find(close, at + open.size());
      if (end == std::string_view::npos) return false;
      // Lands on the second-last byte of the closer. With "-->" at 10, `at` is 11 and `bang`
      // becomes 12, so the next search starts at 13, the first byte after it.
      at = end + close.size() - 2;
      break;
    }
    bang = at + 1;
    // After a skip `at` points into the closer, so this test fails and the search goes on.
    if (bytes.substr(at, 2) != "<!") continue;
    for (std::string_view word : {k_doctype, k_entity}) {
      if (at + word.size() > bytes.size()) continue;
      bool same = true;
      // Starts at 2 because "<!" has matched already. The source letters are raised to upper case,
      // so `<!doctype` counts too.
      for (std::size_t i = 2; i < word.size() && same; ++i) same = ascii_upper(bytes[at + i]) == word[i];
      if (same) return true;
    }
  }
  return false;
}

std::optional<XmlFailure> decide_encoding(std::string_view bytes, EncodingDecision& decision) {
  // A UTF-32 byte-order mark begins like UTF-16's (FF FE) or is no WHATWG mark at all: named
  // for what it is.
  if (bytes.starts_with(std::string_view{"\xFF\xFE\0\0", 4})) {
    return XmlFailure{XmlFailureKind::unsupported_encoding, "UTF-32LE", 0};
  }
  if (bytes.starts_with(std::string_view{"\0\0\xFE\xFF", 4})) {
    return XmlFailure{XmlFailureKind::unsupported_encoding, "UTF-32BE", 0};
  }
  const DetectedEncoding detected = detect_encoding(bytes);
  // Written before the declaration is examined, so `decision` is also changed when a failure
  // follows.
  decision = EncodingDecision{detected.encoding, detected.mark_length};
  if (detected.encoding.family() == EncodingFamily::utf8) {
    const DeclaredEncoding declared = declared_encoding(bytes.substr(detected.mark_length));
    if (declared.malformed) return XmlFailure{XmlFailureKind::malformed_encoding_declaration, *declared.malformed, 0};
    if (const auto& label = declared.value) {
      // Checked before the lookup, because the unsupported_encoding failure below carries the
      // label itself as its detail.
      if (const std::optional<Utf8Fault> fault = find_utf8_fault(*label)) {
        std::string description =
            fault->length ? "invalid utf-8 sequence of " + std::to_string(*fault->length) + " bytes from index " +
                                std::to_string(fault->index)
                          : "incomplete utf-8 byte sequence from index " + std::to_string(fault->index);
        return XmlFailure{XmlFailureKind::encoding_name_not_utf8, std::move(description), 0};
      }
      const std::optional<Encoding> named = Encoding::for_label(*label);
      // A label such as `utf-16` names a known encoding that is not readable, so it is refused
      // here just like an unknown one.
      if (!named || !named->readable()) {
        return XmlFailure{XmlFailureKind::unsupported_encoding, std::string(*label), 0};
      }
      // `encoding="latin1"` turns the decision into windows-1252; without a declared label UTF-8
      // stands.
      decision.encoding = *named;
    }
    return std::nullopt;
  }
  return XmlFailure{XmlFailureKind::unsupported_encoding, std::string(detected.encoding.name()), 0};
}

namespace {

// Refuses declarations first, then settles the encoding, cuts off the mark and picks a parser.
// Positions in events therefore count from after the mark.
std::optional<XmlFailure> read_document(std::string_view bytes, EventSink& sink, const ReaderOptions& options,
                                        bool own_scanner) {
  if (has_declaration_markup(bytes)) return XmlFailure{XmlFailureKind::declarations, {}, 0};
  EncodingDecision decision{Encoding::utf8(), 0};
  if (auto refused = decide_encoding(bytes, decision)) return refused;
  const std::string_view body = bytes.substr(decision.mark_length);
  if (body.empty()) return std::nullopt;  // nothing to read; the caller judges an empty document
  if (own_scanner && decision.encoding.family() == EncodingFamily::utf8) {
    ScanOutcome scanned = scan_utf8_document(body, sink, options);
    if (scanned.taken) return std::move(scanned.failure);
    // The scanner may have sent events before it declined. Expat starts again from the beginning,
    // and the count keeps the sink from getting those events twice.
    Session session(body, decision.encoding, sink, options, scanned.delivered);
    return session.run();
  }
  Session session(body, decision.encoding, sink, options);
  return session.run();
}

}  // namespace

std::optional<XmlFailure> read_xml(std::string_view bytes, EventSink& sink, const ReaderOptions& options) {
  return read_document(bytes, sink, options, true);
}

// Takes expat even for UTF-8 documents that the scanner could handle; the checks before parsing
// are the same as for read_xml.
std::optional<XmlFailure> read_xml_with_expat(std::string_view bytes, EventSink& sink, const ReaderOptions& options) {
  return read_document(bytes, sink, options, false);
}

// Expects the name without `&` and `;`. `lt` gives `<`, `#65` gives `A` and `#x20AC` gives the
// bytes E2 82 AC; other named entities give nullopt.
std::optional<std::string> resolve_xml_entity(std::string_view name) {
  if (name == "lt") return std::string("<");
  if (name == "gt") return std::string(">");
  if (name == "amp") return std::string("&");
  if (name == "quot") return std::string("\"");
  if (name == "apos") return std::string("'");
  if (name.size() < 2 || name[0] != '#') return std::nullopt;
  std::string_view digits = name.substr(1);
  int base = 10;
  // Only a small `x` marks hexadecimal. `#X41` is read as decimal and fails at the `X`.
  if (digits.front() == 'x') {
    base = 16;
    digits.remove_prefix(1);
  }
  // Eight digits fit 32 bits in either base, the largest being FFFFFFFF. Leading zeros count
  // towards the limit.
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  // The end must be reached as well: `#12z` parses as 12 but leaves the `z`, so it is refused.
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  // Surrogates and values above 10FFFF are not Unicode scalar values, which append_utf8 relies on
  // getting.
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  std::string out;
  append_utf8(out, static_cast<char32_t>(value));
  return out;
}

}  // namespace kelvane::core::xml
