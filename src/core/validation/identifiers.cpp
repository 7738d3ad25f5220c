// Validating constructors of the identifier types.
#include "core/validation/identifiers.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <unordered_map>

#include "core/error.h"
#include "core/validation/short_text.h"
#include "core/validation/text.h"

namespace kelvane::core {
namespace {

bool is_code_byte(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string debug_tuple(std::string_view type_name, std::string_view text) {
  return str_cat(type_name, "(\"", text, "\")");
}

// The pool of component type texts. Its entries are never freed (a process names few types), so
// identities and the per-thread caches below may point at them without owning them. Types longer
// than `k_pooled_type_bytes`, and every new type once the pool holds `k_pooled_type_count`, stay
// outside it, so no input can make it grow without bound.
constexpr std::size_t k_pooled_type_bytes = 64;
constexpr std::size_t k_pooled_type_count = 1024;

class ComponentTypePool {
 public:
  using TypeText = ComponentId::TypeText;

  static ComponentTypePool& instance() {
    static ComponentTypePool* const pool = new ComponentTypePool;  // outlives every identity
    return *pool;
  }

  // The pooled text of `type`, or null when it finds no room.
  const TypeText* find_or_add(std::string_view type) {
    if (type.size() > k_pooled_type_bytes) return nullptr;
    std::lock_guard lock(mutex_);
    if (auto found = entries_.find(type); found != entries_.end()) return found->second;
    if (entries_.size() >= k_pooled_type_count) return nullptr;
    const TypeText* entry = new TypeText{std::string(type), true};
    entries_.emplace(std::string_view(entry->text), entry);
    return entry;
  }

  const TypeText* empty() const noexcept { return &empty_; }

 private:
  ComponentTypePool() = default;
  std::mutex mutex_;
  std::unordered_map<std::string_view, const TypeText*> entries_;
  const TypeText empty_{std::string(), true};
};

// The types this thread made identities of most recently, so that the usual identity reaches the
// pool's lock only for its first few types. Every type held here is a valid one.
struct RecentComponentTypes {
  std::array<const ComponentId::TypeText*, 8> entries{};
  std::size_t next = 0;

  // Out of line, so that the search reads the list through `this`: in line, the compiler reaches
  // the thread's list again for every entry, and each reach of a thread-local object of a loaded
  // module is a library call.
  [[gnu::noinline]] const ComponentId::TypeText* find(std::string_view type) const noexcept {
    for (const ComponentId::TypeText* entry : entries) {
      if (entry == nullptr) break;
      if (entry->text.size() == type.size() && same_short_bytes(entry->text.data(), type.data(), type.size())) {
        return entry;
      }
    }
    return nullptr;
  }
  void add(const ComponentId::TypeText* entry) noexcept {
    entries[next] = entry;
    next = (next + 1) % entries.size();
  }
};

thread_local RecentComponentTypes recent_component_types;

}  // namespace

bool is_stable_diagnostic_code(std::string_view text) noexcept {
  if (text.empty() || !(text.front() >= 'A' && text.front() <= 'Z')) return false;
  std::size_t segments = 1;
  bool segment_empty = false;  // the first segment starts with a letter, so it is not empty
  for (char c : text) {
    if (c == '.') {
      if (segment_empty) return false;
      ++segments;
      segment_empty = true;
    } else if (is_code_byte(c)) {
      segment_empty = false;
    } else {
      return false;
    }
  }
  return !segment_empty && segments >= 3;
}

bool is_valid_format_id(std::string_view text) noexcept {
  if (text.empty() || text.size() > k_max_format_id_bytes) return false;
  if (!(text.front() >= 'a' && text.front() <= 'z') || text.back() == '-') return false;
  char previous = '\0';
  for (char c : text) {
    const bool letter_or_digit = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!letter_or_digit && c != '-') return false;
    if (c == '-' && previous == '-') return false;
    previous = c;
  }
  return true;
}

Result<DiagnosticCode> new_diagnostic_code(std::string text) {
  if (!is_stable_diagnostic_code(text) || text.size() > k_max_diagnostic_code_bytes) {
    return new_error(k_request_diagnostic_invalid_code,
                     str_cat("invalid diagnostic code `", display_cut(text), "`"));
  }
  return DiagnosticCode{std::move(text)};
}

Result<DiagnosticId> new_diagnostic_id(std::string text) {
  if (!is_bounded_identifier(text)) {
    return new_error(k_request_record_invalid_identifier, "diagnostic ID must be nonempty and bounded");
  }
  return DiagnosticId{std::move(text)};
}

Result<SourceId> new_source_id(std::string text) {
  if (!is_bounded_identifier(text)) {
    return new_error(k_request_record_invalid_identifier, "source ID must be nonempty and bounded");
  }
  return SourceId{std::move(text)};
}

Result<FormatId> new_format_id(std::string text) {
  if (!is_valid_format_id(text)) {
    return new_error(k_request_format_invalid_id,
                     "a format ID must be bounded lower case ASCII segments separated by single hyphens");
  }
  return FormatId{std::move(text)};
}

namespace {
Error component_id_error() {
  return new_error(k_validate_component_invalid_id,
                   "a component type and local identity must both be nonempty and bounded");
}
}  // namespace

Result<ComponentId> new_component_id(std::string_view component_type, std::string local_id) {
  // One look-up of this thread's list, for the find and the add below.
  RecentComponentTypes& recent = recent_component_types;
  const ComponentId::TypeText* type = recent.find(component_type);
  if ((type == nullptr && !is_bounded_identifier(component_type)) || !is_bounded_identifier(local_id)) {
    return component_id_error();
  }
  // The text is copied first, so that a failed copy leaves no type of the identity's own to free.
  IdText text{std::string_view(local_id)};
  if (type == nullptr) {
    type = ComponentTypePool::instance().find_or_add(component_type);
    if (type != nullptr) {
      recent.add(type);
    } else {
      type = new ComponentId::TypeText{std::string(component_type), false};
    }
  }
  return ComponentId{type, std::move(text)};
}

Result<ComponentType> new_component_type(std::string_view text) {
  if (!is_bounded_identifier(text)) return component_id_error();
  const ComponentId::TypeText* type = ComponentTypePool::instance().find_or_add(text);
  if (type == nullptr) type = new ComponentId::TypeText{std::string(text), false};
  return ComponentType{type};
}

Result<ComponentId> new_component_id(const ComponentType& component_type, std::string_view local_id) {
  if (!is_bounded_identifier(local_id)) [[unlikely]] return component_id_error();
  return bounded_component_id(component_type, local_id);
}

ComponentId bounded_component_id_of_held_type(const ComponentType& component_type, std::string_view local_id) {
  // The local id is copied first; the type, the identity's own, is copied after it.
  IdText text(local_id);
  return ComponentId{ComponentId::held_copy(component_type.type_), std::move(text)};
}

[[gnu::noinline]] const ComponentId::TypeText* ComponentId::own_copy(const TypeText* type) {
  return new TypeText{type->text, false};
}

// Kept out of line: inlined into a move, it lets GCC follow a moved-from identity to the pool's
// empty entry and warn about the held-type delete, which that entry (pooled) never reaches.
[[gnu::noinline]] const ComponentId::TypeText* ComponentId::empty_type() noexcept {
  return ComponentTypePool::instance().empty();
}

std::string ComponentId::to_string() const { return str_cat(type_->text, "/", local_id_.view()); }

std::string debug_string(const DiagnosticCode& code) { return debug_tuple("DiagnosticCode", code.text()); }
std::string debug_string(const DiagnosticId& id) { return debug_tuple("DiagnosticId", id.text()); }
std::string debug_string(const SourceId& id) { return debug_tuple("SourceId", id.text()); }
std::string debug_string(const FormatId& id) { return debug_tuple("FormatId", id.text()); }
std::string debug_string(const ComponentId& id) {
  return str_cat("ComponentId { component_type: \"", id.component_type(), "\", local_id: \"",
                 id.local_id(), "\" }");
}

}  // namespace kelvane::core
