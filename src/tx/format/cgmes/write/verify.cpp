#include "tx/format/cgmes/write/verify.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/validation/text.h"
#include "core/xml/reader.h"

namespace kelvane::tx {
namespace {

constexpr std::string_view k_rdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr std::string_view k_md = "http://iec.ch/TC57/61970-552/ModelDescription/1#";

CaseError failure(std::string message) { return CaseError{CaseError::Emit{"CGMES", std::move(message)}}; }

struct Reference {
  std::string_view file;
  std::string_view label;
  std::string_view identifier;
};

// Keeps copies of identifier texts in large blocks; the views it hands out stay valid while it lives.
class TextArena {
 public:
  std::string_view keep(std::string_view text) {
    if (text.size() > capacity_ - used_) {
      capacity_ = std::max(k_block, text.size());
      blocks_.push_back(std::make_unique<char[]>(capacity_));
      used_ = 0;
    }
    char* at = blocks_.back().get() + used_;
    std::memcpy(at, text.data(), text.size());
    used_ += text.size();
    return {at, text.size()};
  }

 private:
  static constexpr std::size_t k_block = std::size_t{1} << 20;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t capacity_ = 0;
  std::size_t used_ = 0;
};

// Definitions map identifiers to the file that defines them (lookups only).
using Definitions = std::unordered_map<std::string_view, std::string_view>;

class GraphSink final : public core::xml::EventSink {
 public:
  GraphSink(TextArena& arena, Definitions& objects, Definitions& models, std::vector<Reference>& references,
            std::vector<std::pair<std::string_view, std::string>>& dependencies)
      : arena_(arena), objects_(objects), models_(models), references_(references), dependencies_(dependencies) {}

  void start_file(std::string_view file) { file_ = file; }
  std::optional<CaseError>& error() { return error_; }

  bool on_start(const core::xml::StartElement& element) override {
    const bool md = element.namespace_uri == std::optional<std::string_view>{k_md};
    const bool full_model = md && element.local_name == "FullModel";
    const bool dependency = md && element.local_name == "Model.DependentOn";
    for (const core::xml::Attribute& attribute : element.attributes) {
      const std::size_t colon = attribute.name.find(':');
      if (colon == std::string_view::npos) continue;
      const std::string_view prefix = attribute.name.substr(0, colon);
      if (prefix == "xmlns") continue;
      const std::optional<std::string_view> uri = element.scope != nullptr ? element.scope->lookup(prefix) : std::nullopt;
      if (uri != std::optional<std::string_view>{k_rdf}) continue;
      const std::string_view local = attribute.name.substr(colon + 1);
      const std::string_view value = attribute.value;
      if (local == "about" && full_model) {
        if (!value.starts_with("urn:uuid:")) {
          return fail(core::str_cat("generated CGMES FullModel in `", file_, "` has rdf:about `", value,
                                    "` instead of a urn:uuid identifier"));
        }
        if (!define(models_, "model UUID", value.substr(9))) return false;
      } else if (local == "about") {
        if (const auto identifier = parse_rdf_reference(value)) {
          references_.push_back(Reference{file_, "rdf:about", arena_.keep(*identifier)});
        }
      } else if (local == "ID") {
        if (!define(objects_, "mRID", value.starts_with('_') ? value.substr(1) : value)) return false;
      } else if (local == "resource" && dependency) {
        if (value.size() < 9 || !value.starts_with("urn:uuid:")) {
          return fail(core::str_cat("generated CGMES model dependency in `", file_, "` has rdf:resource `", value,
                                    "` instead of a urn:uuid identifier"));
        }
        dependencies_.emplace_back(file_, std::string{value.substr(9)});
      } else if (local == "resource") {
        if (const auto identifier = parse_rdf_reference(value)) {
          references_.push_back(Reference{file_, "rdf:resource", arena_.keep(*identifier)});
        }
      }
    }
    return true;
  }
  bool on_text(const core::xml::Text&) override { return true; }
  bool on_end(const core::xml::EndElement&) override { return true; }

 private:
  bool fail(std::string message) {
    error_ = failure(std::move(message));
    return false;
  }

  bool define(Definitions& map, std::string_view label, std::string_view identifier) {
    if (identifier.empty()) {
      return fail(core::str_cat("generated CGMES file `", file_, "` defines an empty ", label));
    }
    const auto found = map.find(identifier);
    if (found == map.end()) {
      map.emplace(arena_.keep(identifier), file_);
    } else {
      return fail(core::str_cat("generated CGMES defines ", label, " `", identifier, "` more than once: first in `",
                                found->second, "`, then in `", file_, "`"));
    }
    return true;
  }

  TextArena& arena_;
  Definitions& objects_;
  Definitions& models_;
  std::vector<Reference>& references_;
  std::vector<std::pair<std::string_view, std::string>>& dependencies_;
  std::string_view file_;
  std::optional<CaseError> error_;
};

}  // namespace

std::optional<std::string_view> parse_rdf_reference(std::string_view text) noexcept {
  if (text.size() > 2 && text.starts_with("#_")) return text.substr(2);
  if (text.size() > 1 && text.starts_with('#')) return text.substr(1);
  if (text.size() >= 10 && text.starts_with("urn:uuid:")) return text.substr(9);
  return std::nullopt;
}

CaseResult<void> check_emitted_profile_set(std::span<const CgmesArtifact> artifacts) {
  std::size_t bytes = 0;
  for (const CgmesArtifact& artifact : artifacts) bytes += artifact.content.size();
  TextArena arena;
  Definitions objects;
  objects.reserve(bytes / 256);
  Definitions models;
  std::vector<Reference> references;
  references.reserve(bytes / 128);
  std::vector<std::pair<std::string_view, std::string>> dependencies;
  GraphSink sink(arena, objects, models, references, dependencies);
  for (const CgmesArtifact& artifact : artifacts) {
    sink.start_file(artifact.name);
    const std::optional<core::xml::XmlFailure> read = core::xml::read_xml(artifact.content, sink);
    if (!read) continue;
    if (sink.error()) return std::move(*sink.error());
    if (read->kind == core::xml::XmlFailureKind::declarations) {
      return failure(core::str_cat("generated CGMES file `", artifact.name, "` contains a DTD"));
    }
    return failure(core::str_cat("generated CGMES file `", artifact.name,
                                 "` is not valid XML during RDF graph validation: ", read->detail));
  }
  for (const Reference& reference : references) {
    if (!objects.contains(reference.identifier)) {
      return failure(core::str_cat("generated CGMES file `", reference.file, "` contains a dangling ", reference.label,
                                   " reference to `", reference.identifier, "`"));
    }
  }
  for (const auto& [file, identifier] : dependencies) {
    if (!models.contains(identifier)) {
      return failure(core::str_cat("generated CGMES file `", file,
                                   "` contains a dangling model dependency reference to `", identifier, "`"));
    }
  }
  return {};
}

}  // namespace kelvane::tx
