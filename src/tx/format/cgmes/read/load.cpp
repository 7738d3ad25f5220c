// Loading one CGMES RDF/XML document over the XML event reader.
#include "tx/format/cgmes/read/load.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <unordered_map>

#include "core/validation/text.h"
#include "core/xml/reader.h"
#include "tx/format/cgmes/read/checks.h"
#include "tx/format/cgmes/settings.h"
#include "tx/format/mod/text_cells.h"

namespace kelvane::tx {
namespace {

bool uri_contains(std::string_view text, std::string_view part) noexcept { return text.find(part) != std::string_view::npos; }

bool is_cim_namespace(std::string_view uri) noexcept {
  return uri_contains(uri, "CIM-schema-cim") || uri_contains(uri, "CIM100#");
}

// The text after the last '/' or '#' once trailing ones are removed.
std::string_view last_segment(std::string_view uri) noexcept {
  while (!uri.empty() && (uri.back() == '/' || uri.back() == '#')) uri.remove_suffix(1);
  const std::size_t cut = uri.find_last_of("/#");
  return cut == std::string_view::npos ? uri : uri.substr(cut + 1);
}

void note_cim_namespace(std::string_view uri, std::vector<std::string>& cim_namespaces) {
  if (std::find(cim_namespaces.begin(), cim_namespaces.end(), uri) == cim_namespaces.end()) {
    cim_namespaces.emplace_back(uri);
  }
}

// The prefix an element name of the namespace takes ("" for a CIM namespace).
std::string namespace_prefix(std::string_view uri) {
  if (is_cim_namespace(uri)) return {};
  if (uri == MODEL_DESCRIPTION_NAMESPACE) return "md:";
  if (uri_contains(uri, ENTSOE_NAMESPACE_HOST)) return "entsoe:";
  if (uri_contains(uri, "CIM100-European")) return "eu:";
  if (uri == RDF_NAMESPACE) return "rdf:";
  return core::str_cat(last_segment(uri), ":");
}

// The namespaces met so far with their prefixes: a document uses a handful, every element one.
class PrefixCache {
 public:
  const std::string& prefix(std::string_view uri, std::vector<std::string>& cim_namespaces) {
    for (const Entry& entry : entries_) {
      if (entry.uri == uri) return entry.prefix;
    }
    if (is_cim_namespace(uri)) note_cim_namespace(uri, cim_namespaces);
    if (entries_.size() >= k_capacity) entries_.erase(entries_.begin());
    entries_.push_back(Entry{std::string(uri), namespace_prefix(uri)});
    return entries_.back().prefix;
  }

 private:
  static constexpr std::size_t k_capacity = 16;
  struct Entry {
    std::string uri;
    std::string prefix;
  };
  std::vector<Entry> entries_;
};

void mapped_name_into(std::string& out, std::optional<std::string_view> uri, std::string_view local,
                      std::vector<std::string>& cim_namespaces, PrefixCache& cache) {
  out.clear();
  if (uri) out = cache.prefix(*uri, cim_namespaces);
  out.append(local);
}

// The local name: what follows the first ':' of the qualified name.
std::string_view qualified_local_part(std::string_view qualified) noexcept {
  const std::size_t colon = qualified.find(':');
  return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

enum class RdfAttribute { none, id, about, resource };

// Which RDF attribute an attribute is: its prefix must resolve to the RDF namespace. While no
// element below the root declares a namespace, every prefix resolves as it does on the root, so
// each attribute name is resolved once (the first sixteen names met); after such a declaration,
// at every use.
class RdfAttributeKinds {
 public:
  RdfAttribute kind(const core::xml::StartElement& element, const core::xml::Attribute& attribute) {
    if (element.scope == nullptr) return RdfAttribute::none;
    const std::string_view name = attribute.name;
    if (root_scope_only_) {
      for (const ResolvedName& known : resolved_) {
        if (core::same_short_text(known.name, name)) {
          return known.kind;
        }
      }
    }
    const RdfAttribute kind = resolve(element, name);
    if (root_scope_only_ && resolved_.size() < k_resolved_names) resolved_.push_back(ResolvedName{std::string(name), kind});
    return kind;
  }

  // Whether every prefix met so far resolves as it does on the root.
  bool root_scope_only() const noexcept { return root_scope_only_; }

  // Notes an element below the root; one that declares a namespace ends the resolving once.
  void below_root(const core::xml::StartElement& element) {
    if (!root_scope_only_) return;
    for (const core::xml::Attribute& attribute : element.attributes) {
      // Looked at from its first byte: nearly every attribute below the root is an RDF one.
      const std::string_view name = attribute.name;
      if (name.size() >= 5 && name[0] == 'x' && std::memcmp(name.data(), "xmlns", 5) == 0 &&
          (name.size() == 5 || name[5] == ':')) {
        root_scope_only_ = false;
        resolved_.clear();
        return;
      }
    }
  }

 private:
  static constexpr std::size_t k_resolved_names = 16;

  static RdfAttribute resolve(const core::xml::StartElement& element, std::string_view name) {
    const std::size_t colon = name.find(':');
    if (colon == std::string_view::npos) return RdfAttribute::none;
    const std::string_view local = name.substr(colon + 1);
    RdfAttribute kind = RdfAttribute::none;
    if (local == "ID") kind = RdfAttribute::id;
    if (local == "about") kind = RdfAttribute::about;
    if (local == "resource") kind = RdfAttribute::resource;
    if (kind == RdfAttribute::none) return RdfAttribute::none;
    const std::optional<std::string_view> uri = element.scope->lookup(name.substr(0, colon));
    return uri && *uri == RDF_NAMESPACE ? kind : RdfAttribute::none;
  }

  // Attribute names as written with what they are, each resolved once.
  struct ResolvedName {
    std::string name;
    RdfAttribute kind = RdfAttribute::none;
  };
  std::vector<ResolvedName> resolved_;
  bool root_scope_only_ = true;
};

// The first `rdf:about` or `rdf:ID`, normalised.
std::optional<std::string> read_header_identity(const core::xml::StartElement& element, RdfAttributeKinds& kinds) {
  for (const core::xml::Attribute& attribute : element.attributes) {
    const RdfAttribute kind = kinds.kind(element, attribute);
    if (kind == RdfAttribute::id || kind == RdfAttribute::about) {
      return std::string(normalize_rdf_identity(attribute.raw_value));
    }
  }
  return std::nullopt;
}

// An object of the class: every `rdf:ID` or `rdf:about` sets the identity (the last one wins),
// an `rdf:ID` marks a definition. The identity is a view of the attribute as written.
CgmesObject read_object_identity(const core::xml::StartElement& element, std::string_view class_name,
                                 RdfAttributeKinds& kinds) {
  CgmesObject object;
  object.class_name = class_name;
  for (const core::xml::Attribute& attribute : element.attributes) {
    const RdfAttribute kind = kinds.kind(element, attribute);
    if (kind != RdfAttribute::id && kind != RdfAttribute::about) continue;
    object.identity = normalize_rdf_identity(attribute.raw_value);
    if (kind == RdfAttribute::id) object.defined = true;
  }
  return object;
}

// The first `rdf:resource` as written.
std::optional<std::string_view> read_resource_reference(const core::xml::StartElement& element,
                                                        RdfAttributeKinds& kinds) {
  for (const core::xml::Attribute& attribute : element.attributes) {
    if (kinds.kind(element, attribute) == RdfAttribute::resource) return attribute.raw_value;
  }
  return std::nullopt;
}

// The root's `xml:base`, when it states one.
std::optional<std::string_view> read_xml_base(const core::xml::StartElement& element) {
  for (const core::xml::Attribute& attribute : element.attributes) {
    if (attribute.name == "xml:base") return attribute.raw_value;
  }
  return std::nullopt;
}

// Whether a reference names this document's own namespace or a schema it declares: "#id",
// "urn:uuid:id", a bare identity, the document's base followed by "#id", or a namespace declared on
// the root followed by a name (an enumeration value such as "{CIM namespace}WindingConnection.D").
// `reference` has its "urn:uuid:" dropped already and its last '#' at `hash`.
bool is_own_namespace_reference(std::string_view reference, std::size_t hash, const std::optional<std::string>& base,
                                std::span<const std::string> namespaces) noexcept {
  if (hash == std::string_view::npos || hash == 0) return true;
  const std::string_view with_hash = reference.substr(0, hash + 1);
  const std::string_view prefix = reference.substr(0, hash);
  if (base && (*base == prefix || *base == with_hash)) return true;
  if (is_cim_namespace(with_hash)) return true;
  return std::any_of(namespaces.begin(), namespaces.end(),
                     [&](const std::string& uri) { return uri == with_hash || uri == prefix; });
}

// Element names as the loader spells them, each written once into the arena: by qualified name
// as written, then by the namespace it resolves to. The names met last are kept in a small table
// of copies, looked up by the length and two letters of the qualified name: a document repeats a
// few hundred names, so most elements are answered there without hashing. While every prefix
// resolves as on the root (`root_scope`), a qualified name always has the namespace it had when
// kept, so a name kept in that time is answered without comparing namespaces.
class LoadNameCache {
 public:
  std::string_view name(const core::xml::StartElement& element, bool root_scope,
                        std::vector<std::string>& cim_namespaces, CgmesTextArena& arena) {
    const std::string_view qualified = element.qualified_name;
    Recent& recent = recent_[recent_slot(qualified)];
    if (recent.filled && core::same_short_text(recent.qualified, qualified) &&
        ((root_scope && recent.root_scope) ||
         (recent.has_uri == element.namespace_uri.has_value() &&
          (!recent.has_uri || core::same_short_text(recent.uri, *element.namespace_uri))))) {
      return recent.name;
    }
    const std::string_view found = mapped(element, cim_namespaces, arena);
    recent.filled = true;
    recent.root_scope = root_scope;
    recent.qualified.assign(qualified);
    recent.has_uri = element.namespace_uri.has_value();
    if (recent.has_uri) recent.uri.assign(*element.namespace_uri);
    recent.name = found;
    return found;
  }

 private:
  static constexpr std::size_t k_recent = 256;

  static std::size_t recent_slot(std::string_view qualified) noexcept {
    if (qualified.empty()) return 0;
    const auto last = static_cast<unsigned char>(qualified.back());
    const auto middle = static_cast<unsigned char>(qualified[qualified.size() / 2]);
    return (qualified.size() * 31 + last * 7 + middle) % k_recent;
  }

  std::string_view mapped(const core::xml::StartElement& element, std::vector<std::string>& cim_namespaces,
                          CgmesTextArena& arena) {
    std::vector<Entry>* entries;
    if (const auto found = by_qualified_.find(element.qualified_name); found != by_qualified_.end()) {
      entries = &found->second;
    } else {
      entries = &by_qualified_.emplace(std::string(element.qualified_name), std::vector<Entry>{}).first->second;
    }
    for (const Entry& entry : *entries) {
      if (entry.has_uri == element.namespace_uri.has_value() && (!entry.has_uri || entry.uri == *element.namespace_uri)) {
        return entry.name;
      }
    }
    mapped_name_into(scratch_, element.namespace_uri, qualified_local_part(element.qualified_name), cim_namespaces,
                     prefixes_);
    Entry entry;
    entry.has_uri = element.namespace_uri.has_value();
    if (entry.has_uri) entry.uri = std::string(*element.namespace_uri);
    entry.name = arena.copy(scratch_);
    entries->push_back(std::move(entry));
    return entries->back().name;
  }

  struct Entry {
    bool has_uri = false;
    std::string uri;
    std::string_view name;
  };
  struct Recent {
    bool filled = false;
    bool root_scope = false;  // kept while every prefix resolved as on the root
    bool has_uri = false;
    std::string qualified;
    std::string uri;
    std::string_view name;
  };
  std::unordered_map<std::string, std::vector<Entry>, CgmesIdentityHash, std::equal_to<>> by_qualified_;
  std::array<Recent, k_recent> recent_;
  PrefixCache prefixes_;
  std::string scratch_;
};

class DocumentSink final : public core::xml::EventSink {
 public:
  DocumentSink(CgmesDocument& document, CgmesTextArena& arena, std::string_view body)
      : document_(document), arena_(arena), body_(body) {}

  bool on_start(const core::xml::StartElement& element) override {
    // An element declaring a namespace ends the root scope before its own name is resolved.
    if (depth_ > 0) rdf_kinds_.below_root(element);
    name_ = names_.name(element, rdf_kinds_.root_scope_only(), document_.cim_namespaces, arena_);
    if (element.empty) return on_empty(element);
    switch (depth_) {
      case 0:
        if (!check_root(element)) return false;
        break;
      case 1:
        open_top_level(element);
        break;
      case 2:
        text_pieces_ = 0;
        nested_ = false;
        if (const auto resource = read_resource_reference(element, rdf_kinds_)) {
          add_reference(*resource);
          pending_ = Pending::empty;
        } else {
          pending_ = Pending::name;
          pending_name_ = name_;
        }
        break;
      default:
        if (inside_header_ && pending_ == Pending::name) nested_ = true;
        break;
    }
    ++depth_;
    return true;
  }

  bool on_text(const core::xml::Text& text) override {
    if (pending_ == Pending::name && !nested_) {
      // One piece of the document's own bytes stays a view; anything else is joined here (the
      // event's text lives only until the next event).
      if (text_pieces_ == 0 && in_body(text.text)) {
        first_piece_ = text.text;
        joined_ = false;
      } else {
        if (text_pieces_ == 0) {
          text_.clear();
        } else if (!joined_) {
          text_.assign(first_piece_);
        }
        joined_ = true;
        text_.append(text.text);
      }
      ++text_pieces_;
    }
    return true;
  }

  bool on_end(const core::xml::EndElement&) override {
    if (depth_ == 3) {
      if (pending_ == Pending::name) {
        if (inside_header_ && nested_) {
          header().nested_properties.emplace_back(pending_name_);
        } else {
          const std::string_view text = text_pieces_ == 0 ? std::string_view{} : joined_ ? std::string_view(text_) : first_piece_;
          add_property(pending_name_, PropertyValue::literal(held(core::trim_white_space(text))));
        }
      }
      pending_ = Pending::absent;
      text_pieces_ = 0;
      first_piece_ = {};
    } else if (depth_ == 2) {
      close_top_level();
    }
    if (depth_ > 0) --depth_;
    return true;
  }

  std::optional<CaseError>& error() { return error_; }

 private:
  enum class Pending { absent, empty, name };

  // The text as a view that lives with the arena: the document's own bytes where it lies in them,
  // else a copy.
  std::string_view held(std::string_view text) {
    if (text.empty()) return {};
    return in_body(text) ? text : arena_.copy(text);
  }
  bool in_body(std::string_view text) const noexcept {
    const auto at = reinterpret_cast<std::uintptr_t>(text.data());
    const auto begin = reinterpret_cast<std::uintptr_t>(body_.data());
    return at >= begin && at - begin <= body_.size() && text.size() <= body_.size() - (at - begin);
  }

  bool check_root(const core::xml::StartElement& element) {
    if (name_ == "rdf:RDF") {
      if (const std::optional<std::string_view> base = read_xml_base(element)) base_ = std::string(*base);
      for (const core::xml::Attribute& attribute : element.attributes) {
        if (attribute.name == "xmlns" || attribute.name.starts_with("xmlns:")) {
          namespaces_.emplace_back(attribute.value);
        }
      }
      return true;
    }
    error_ = cgmes_read_error(core::str_cat("top level element is `", name_, "`, not rdf:RDF"));
    return false;
  }

  CgmesModelHeader& header() {
    if (!document_.header) document_.header.emplace();
    return *document_.header;
  }

  CgmesObject object_of(const core::xml::StartElement& element) {
    CgmesObject object = read_object_identity(element, name_, rdf_kinds_);
    object.identity = held(object.identity);
    return object;
  }

  void open_top_level(const core::xml::StartElement& element) {
    if (name_ == "md:FullModel") {
      header().identity = read_header_identity(element, rdf_kinds_);
      inside_header_ = true;
    } else {
      object_ = object_of(element);
      properties_.clear();
    }
  }

  void close_top_level() {
    if (object_) {
      // The object's list is allocated once, at its size, from the list its properties were
      // gathered in.
      object_->properties.assign(properties_.begin(), properties_.end());
      document_.objects.push_back(std::move(*object_));
      object_.reset();
    }
    inside_header_ = false;
  }

  bool on_empty(const core::xml::StartElement& element) {
    switch (depth_) {
      case 0:
        return check_root(element);
      case 1:
        if (name_ == "md:FullModel") {
          header().identity = read_header_identity(element, rdf_kinds_);
        } else {
          document_.objects.push_back(object_of(element));
        }
        return true;
      case 2:
        if (const auto resource = read_resource_reference(element, rdf_kinds_)) {
          add_reference(*resource);
        } else {
          add_property(name_, PropertyValue::literal({}));
        }
        return true;
      default:
        if (inside_header_) nested_ = true;
        return true;
    }
  }

  // The identity is `normalize_rdf_identity` of the resource, its last '#' looked for once.
  void add_reference(std::string_view resource) {
    std::string_view reference = resource;
    if (starts_with_urn_uuid(reference)) reference.remove_prefix(9);  // "urn:uuid:"
    const std::size_t hash = last_hash_mark(reference);
    if (!is_own_namespace_reference(reference, hash, base_, namespaces_)) {
      if (document_.foreign_references++ == 0) document_.first_foreign_reference = std::string(resource);
    }
    std::string_view identity = hash == std::string_view::npos ? reference : reference.substr(hash + 1);
    if (identity.starts_with('_')) identity.remove_prefix(1);
    add_property(name_, PropertyValue::reference(held(identity)));
  }

  void add_property(std::string_view name, PropertyValue value) {
    if (inside_header_) {
      CgmesModelHeader& model = header();
      if (name == "md:Model.profile") {
        model.profiles.emplace_back(value.text);
      } else if (name == "md:Model.DependentOn") {
        model.dependent_on.emplace_back(value.text);
      } else if (name == "md:Model.created") {
        model.created = std::string(value.text);
      } else if (name == "md:Model.version") {
        model.version = std::string(value.text);
      } else if (name == "md:Model.description") {
        model.description = std::string(value.text);
      } else if (name == "md:Model.scenarioTime") {
        model.scenario_time = std::string(value.text);
      } else if (name == "md:Model.modelingAuthoritySet") {
        model.modeling_authority_set = std::string(value.text);
      } else {
        model.other_properties.push_back(CgmesProperty{name, value});
      }
    } else if (object_) {
      properties_.push_back(CgmesProperty{name, value});
    }
  }

  CgmesDocument& document_;
  CgmesTextArena& arena_;
  std::string_view body_;
  std::uint32_t depth_ = 0;
  bool inside_header_ = false;
  std::optional<CgmesObject> object_;
  // The properties of the open object, in one list reused from object to object.
  std::vector<CgmesProperty> properties_;
  Pending pending_ = Pending::absent;
  std::string_view pending_name_;
  bool nested_ = false;
  std::size_t text_pieces_ = 0;
  bool joined_ = false;
  std::string_view first_piece_;
  std::string text_;
  std::string_view name_;
  LoadNameCache names_;
  RdfAttributeKinds rdf_kinds_;
  std::optional<std::string> base_;
  std::vector<std::string> namespaces_;
  std::optional<CaseError> error_;
};

std::string at_line_column(const core::xml::XmlFailure& failure) {
  return core::str_cat(" at line ", std::to_string(failure.line), " column ", std::to_string(failure.column));
}

// A set holds several documents: a syntax error names the one it is in.
CaseError xml_failure_error(const core::xml::XmlFailure& failure, DocumentSink& sink, std::string_view document) {
  using Kind = core::xml::XmlFailureKind;
  switch (failure.kind) {
    case Kind::declarations: return cgmes_read_error("CGMES XML must not contain a DTD");
    case Kind::unsupported_encoding:
      return cgmes_read_error(core::str_cat("unsupported XML encoding `", failure.detail, "`"));
    case Kind::malformed_encoding_declaration:
      return cgmes_read_error(core::str_cat("malformed XML encoding declaration: ", failure.detail));
    case Kind::encoding_name_not_utf8:
      return cgmes_read_error(core::str_cat("XML encoding name is not valid ASCII: ", failure.detail));
    case Kind::syntax:
      return cgmes_read_error(core::str_cat("malformed XML: ", failure.detail, " in document `", document, "`"));
    case Kind::decode:
      if (failure.detail == "UTF-8") {
        return cgmes_read_error(core::str_cat("cannot decode input using UTF-8: invalid byte sequence", at_line_column(failure)));
      }
      return cgmes_read_error(core::str_cat("cannot decode input using ", failure.detail));
    case Kind::undefined_entity:
      return cgmes_read_error("CGMES XML contains an undeclared or external entity reference");
    case Kind::undeclared_prefix:
      return cgmes_read_error(core::str_cat("XML namespace prefix `", failure.detail, "` is not declared"));
    case Kind::nesting:
      return cgmes_read_error(
          core::str_cat("XML nesting exceeds ", std::to_string(MAX_CGMES_XML_DEPTH), " elements", at_line_column(failure)));
    case Kind::stopped: break;
  }
  return sink.error() ? std::move(*sink.error()) : cgmes_read_error("CGMES XML reading stopped");
}

}  // namespace

std::string map_element_name(std::optional<std::string_view> namespace_uri, std::string_view local_name,
                             std::vector<std::string>& cim_namespaces) {
  std::string name;
  PrefixCache cache;
  mapped_name_into(name, namespace_uri, local_name, cim_namespaces, cache);
  return name;
}

CaseResult<CgmesDocument> load_cgmes_document(CgmesProfileDocument document) {
  CgmesDocument loaded;
  loaded.name = std::move(document.name);
  auto arena = std::make_shared<CgmesTextArena>();
  const std::string_view body = document.shared ? arena->share(std::move(document.shared), document.shared_text)
                                                : arena->keep(std::move(document.text));
  DocumentSink sink(loaded, *arena, body);
  core::xml::ReaderOptions options;
  options.max_depth = MAX_CGMES_XML_DEPTH;
  options.undeclared_prefix_unbound = true;
  options.raw_attribute_values = true;
  options.raw_cdata = true;
  if (auto failure = core::xml::read_xml(body, sink, options)) return xml_failure_error(*failure, sink, loaded.name);
  loaded.objects.arena = std::move(arena);
  std::sort(loaded.cim_namespaces.begin(), loaded.cim_namespaces.end());
  CaseResult<std::optional<CgmesRelease>> release = document_release(loaded.cim_namespaces);
  if (!release.ok()) return std::move(release).error();
  return loaded;
}

}  // namespace kelvane::tx
