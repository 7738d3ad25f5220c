// The JIIDM conversion through the XML reader, for any XIIDM text.
#include "tx/format/xiidm/jiidm_convert.h"

namespace kelvane::tx::xiidm_jiidm {
namespace {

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

std::string_view local_part(std::string_view name) {
  const std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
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
    insertion_sort_by_rank(ranked_.data(), ranked_.size());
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
    close_member_object(out, any, indentation);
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
}  // namespace kelvane::tx::xiidm_jiidm

namespace kelvane::tx {

CaseResult<std::string> convert_xiidm_to_jiidm_through_xml(std::string_view xiidm) {
  using xiidm_jiidm::jiidm_error, xiidm_jiidm::JiidmConverter;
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

}  // namespace kelvane::tx
