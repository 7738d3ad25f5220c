// Validated identifier types: diagnostic codes and ids, source ids, format ids and component ids.
#pragma once

#include <compare>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/result.h"
#include "core/validation/diagnostic_info.h"
#include "core/validation/id_text.h"

namespace kelvane::core {

// Bounds shared by the identifier rules (bytes of UTF-8 text).
inline constexpr std::size_t k_max_identifier_bytes = 65'536;
inline constexpr std::size_t k_max_diagnostic_code_bytes = 255;
inline constexpr std::size_t k_max_format_id_bytes = 127;

// --- Registry entries raised by the identifier constructors and shared record checks ---

inline constexpr DiagnosticInfo k_request_diagnostic_invalid_code{
    "REQUEST.DIAGNOSTIC.INVALID_CODE", Severity::Error, ErrorCategory::Request,
    "a diagnostic code does not match the stable code grammar", CodeStatus::active()};
inline constexpr DiagnosticInfo k_request_format_invalid_id{
    "REQUEST.FORMAT.INVALID_ID", Severity::Error, ErrorCategory::Request,
    "a format identifier does not match the stable format grammar", CodeStatus::active()};
inline constexpr DiagnosticInfo k_validate_component_invalid_id{
    "VALIDATE.COMPONENT.INVALID_ID", Severity::Error, ErrorCategory::Data,
    "a component identity has an empty, NUL containing, or oversized part", CodeStatus::active()};
inline constexpr DiagnosticInfo k_request_record_invalid_identifier{
    "REQUEST.RECORD.INVALID_IDENTIFIER", Severity::Error, ErrorCategory::Request,
    "a common record identifier is empty, contains NUL, or exceeds its bound", CodeStatus::active()};

// --- Rules ---

// The code grammar alone (no length bound): three or more "."-separated segments of
// "A"-"Z", "0"-"9", "_"; no empty segment; the first character an upper-case letter.
bool is_stable_diagnostic_code(std::string_view text) noexcept;

// Format grammar: 1 to 127 bytes of lower-case ASCII letters and digits in segments joined by
// single hyphens, starting with a letter.
bool is_valid_format_id(std::string_view text) noexcept;

// 1 to 65,536 bytes without a NUL byte: the rule of ids, keys, notes and component id parts.
inline bool is_bounded_identifier(std::string_view text) noexcept {
  return !text.empty() && text.size() <= k_max_identifier_bytes &&
         std::memchr(text.data(), '\0', text.size()) == nullptr;
}

// --- Types. Each is immutable and made only by its validating constructor below. ---

// The code of an External diagnostic identity: the grammar and at most 255 bytes.
class DiagnosticCode {
 public:
  const std::string& text() const noexcept { return text_; }
  friend bool operator==(const DiagnosticCode&, const DiagnosticCode&) = default;
  friend auto operator<=>(const DiagnosticCode&, const DiagnosticCode&) = default;

 private:
  explicit DiagnosticCode(std::string text) : text_(std::move(text)) {}
  friend Result<DiagnosticCode> new_diagnostic_code(std::string text);
  std::string text_;
};

// Local id of a diagnostic within a module, and entries of its related list.
class DiagnosticId {
 public:
  const std::string& text() const noexcept { return text_; }
  friend bool operator==(const DiagnosticId&, const DiagnosticId&) = default;
  friend auto operator<=>(const DiagnosticId&, const DiagnosticId&) = default;

 private:
  explicit DiagnosticId(std::string text) : text_(std::move(text)) {}
  friend Result<DiagnosticId> new_diagnostic_id(std::string text);
  std::string text_;
};

// Id of an input source buffer ("/input", or a normalised relative name).
class SourceId {
 public:
  const std::string& text() const noexcept { return text_; }
  friend bool operator==(const SourceId&, const SourceId&) = default;
  friend auto operator<=>(const SourceId&, const SourceId&) = default;

 private:
  explicit SourceId(std::string text) : text_(std::move(text)) {}
  friend Result<SourceId> new_source_id(std::string text);
  std::string text_;
};

// A declared or recorded format token such as "psse-rawx".
class FormatId {
 public:
  const std::string& text() const noexcept { return text_; }
  friend bool operator==(const FormatId&, const FormatId&) = default;
  friend auto operator<=>(const FormatId&, const FormatId&) = default;

 private:
  explicit FormatId(std::string text) : text_(std::move(text)) {}
  friend Result<FormatId> new_format_id(std::string text);
  std::string text_;
};

class ComponentType;

// Identity of one network component: component type and local id.
//
// The few component types of a process are held once each in a shared pool, so an identity is the
// type's pooled text and its own local id (held in place up to 30 bytes); a type that finds no room
// in the pool (too long, or the pool full) is held by the identity itself. Either way
// `component_type()` is the type's text and identities compare and order by (component type, local id).
class ComponentId {
 public:
  // The held text of a component type; pooled ones live as long as the process.
  struct TypeText {
    std::string text;
    bool pooled = false;
  };

  ComponentId(const ComponentId& other) : type_(held_copy(other.type_)), local_id_(other.local_id_) {}
  ComponentId(ComponentId&& other) noexcept : type_(other.type_), local_id_(std::move(other.local_id_)) {
    if (!type_->pooled) other.type_ = empty_type();
  }
  // Assignments change the identity's type only when it differs.
  ComponentId& operator=(const ComponentId& other) {
    if (this == &other) return *this;
    if (type_ == other.type_) {
      local_id_ = other.local_id_;
      return *this;
    }
    const TypeText* type = held_copy(other.type_);
    try {
      local_id_ = other.local_id_;
    } catch (...) {
      release_type(type);
      throw;
    }
    release_type(type_);
    type_ = type;
    return *this;
  }
  ComponentId& operator=(ComponentId&& other) noexcept {
    if (this != &other) {
      const TypeText* held = type_;
      type_ = other.type_;
      if (type_ != nullptr && !type_->pooled) other.type_ = empty_type();
      local_id_ = std::move(other.local_id_);
      release_type(held);
    }
    return *this;
  }
  ~ComponentId() { release_type(type_); }

  const std::string& component_type() const noexcept { return type_->text; }
  std::string_view local_id() const noexcept { return local_id_.view(); }
  // "{component_type}/{local_id}", the form used in messages.
  std::string to_string() const;
  friend bool operator==(const ComponentId& left, const ComponentId& right) noexcept {
    return left.local_id_ == right.local_id_ && (left.type_ == right.type_ || left.type_->text == right.type_->text);
  }
  friend std::strong_ordering operator<=>(const ComponentId& left, const ComponentId& right) noexcept {
    if (left.type_ != right.type_) {
      if (const std::strong_ordering order = left.type_->text <=> right.type_->text; order != 0) return order;
    }
    return left.local_id_ <=> right.local_id_;
  }

 private:
  // The text is copied into the identity (a long one into its own block).
  ComponentId(const TypeText* type, std::string&& local_id) : type_(type), local_id_(std::string_view(local_id)) {}
  ComponentId(const TypeText* type, IdText&& local_id) noexcept : type_(type), local_id_(std::move(local_id)) {}
  // For a pooled type, which a failed copy of the local id leaves nothing to free.
  ComponentId(const TypeText* pooled_type, std::string_view local_id) : type_(pooled_type), local_id_(local_id) {}
  void swap(ComponentId& other) noexcept {
    std::swap(type_, other.type_);
    local_id_.swap(other.local_id_);
  }
  // A pooled type is shared; another is copied, out of line, so that the copy of an identity of a
  // pooled type (nearly every one) keeps no room for that path.
  static const TypeText* held_copy(const TypeText* type) { return type->pooled ? type : own_copy(type); }
  static const TypeText* own_copy(const TypeText* type);
  // Deletes a type the identity holds itself (none for a pooled type or no type).
  static void release_type(const TypeText* type) noexcept {
    if (type != nullptr && !type->pooled) delete type;
  }
  // The pooled empty type a moved-from identity keeps.
  static const TypeText* empty_type() noexcept;
  friend Result<ComponentId> new_component_id(std::string_view component_type, std::string local_id);
  friend Result<ComponentId> new_component_id(const ComponentType& component_type, std::string_view local_id);
  friend ComponentId bounded_component_id(const ComponentType& component_type, std::string_view local_id);
  friend ComponentId bounded_component_id_of_held_type(const ComponentType& component_type,
                                                       std::string_view local_id);
  friend class ComponentType;
  // An absent optional identity is an identity without a type (below).
  friend class OptionalComponentId;

  const TypeText* type_;
  IdText local_id_;
};

static_assert(sizeof(ComponentId) == 40);

// A component type checked once, for a reader that makes many identities of one type: an identity
// made from it checks its local id alone. It holds the type as identities do (pooled, or its own text).
class ComponentType {
 public:
  ComponentType(const ComponentType&) = delete;
  ComponentType& operator=(const ComponentType&) = delete;
  ComponentType(ComponentType&& other) noexcept : type_(other.type_) { other.type_ = nullptr; }
  ComponentType& operator=(ComponentType&&) = delete;
  ~ComponentType() { ComponentId::release_type(type_); }

  const std::string& text() const noexcept { return type_->text; }

 private:
  explicit ComponentType(const ComponentId::TypeText* type) noexcept : type_(type) {}
  friend Result<ComponentType> new_component_type(std::string_view text);
  friend Result<ComponentId> new_component_id(const ComponentType& component_type, std::string_view local_id);
  friend ComponentId bounded_component_id(const ComponentType& component_type, std::string_view local_id);
  friend ComponentId bounded_component_id_of_held_type(const ComponentType& component_type,
                                                       std::string_view local_id);

  const ComponentId::TypeText* type_;
};

// Validating constructors. Failures (each one error-severity diagnostic; the text is dropped):
// - code: REQUEST.DIAGNOSTIC.INVALID_CODE "invalid diagnostic code `{}`" (shown cut at 160 bytes + "…")
// - diagnostic id: REQUEST.RECORD.INVALID_IDENTIFIER "diagnostic ID must be nonempty and bounded"
// - source id: REQUEST.RECORD.INVALID_IDENTIFIER "source ID must be nonempty and bounded"
// - format id: REQUEST.FORMAT.INVALID_ID "a format ID must be bounded lower case ASCII segments
//   separated by single hyphens"
// - component id: VALIDATE.COMPONENT.INVALID_ID "a component type and local identity must both be
//   nonempty and bounded"
Result<DiagnosticCode> new_diagnostic_code(std::string text);
Result<DiagnosticId> new_diagnostic_id(std::string text);
Result<SourceId> new_source_id(std::string text);
Result<FormatId> new_format_id(std::string text);
Result<ComponentId> new_component_id(std::string_view component_type, std::string local_id);
// The same rules and refusal in two steps: the type once (the refusal of an identity with that type),
// then each identity from a copy of `local_id`.
Result<ComponentType> new_component_type(std::string_view text);
Result<ComponentId> new_component_id(const ComponentType& component_type, std::string_view local_id);
// The same for a local id the caller found bounded already (`is_bounded_identifier`), which
// `new_component_id` would take: the identity itself, checked no further. An identity of a pooled
// type (nearly every one) is made in line, its local id copied in its place; one of a type held
// outside the pool copies that type out of line.
ComponentId bounded_component_id_of_held_type(const ComponentType& component_type, std::string_view local_id);
inline ComponentId bounded_component_id(const ComponentType& component_type, std::string_view local_id) {
  if (component_type.type_->pooled) [[likely]] return ComponentId{component_type.type_, local_id};
  return bounded_component_id_of_held_type(component_type, local_id);
}

// Debug forms: the type name and its text as a one-field tuple, e.g. SourceId("/input").
std::string debug_string(const DiagnosticCode& code);
std::string debug_string(const DiagnosticId& id);
std::string debug_string(const SourceId& id);
std::string debug_string(const FormatId& id);
std::string debug_string(const ComponentId& id);

// An optional component identity, as large as an identity: it is absent when its identity has no
// type, which no made identity lacks, so it needs no flag of its own (records hold many of them).
// It reads, writes and compares as `std::optional<ComponentId>` does: absent equals absent and
// orders before any identity.
class OptionalComponentId {
 public:
  using value_type = ComponentId;

  OptionalComponentId() noexcept : value_(nullptr, IdText()) {}
  OptionalComponentId(std::nullopt_t) noexcept : OptionalComponentId() {}
  OptionalComponentId(const ComponentId& value) : value_(value) {}
  OptionalComponentId(ComponentId&& value) noexcept : value_(std::move(value)) {}
  OptionalComponentId(const OptionalComponentId& other)
      : value_(other.has_value() ? ComponentId(other.value_) : ComponentId(nullptr, IdText())) {}
  OptionalComponentId(OptionalComponentId&& other) noexcept
      : value_(other.has_value() ? ComponentId(std::move(other.value_)) : ComponentId(nullptr, IdText())) {}
  ~OptionalComponentId() = default;

  OptionalComponentId& operator=(std::nullopt_t) noexcept {
    reset();
    return *this;
  }
  OptionalComponentId& operator=(const OptionalComponentId& other) {
    if (other.has_value()) {
      value_ = other.value_;
    } else {
      reset();
    }
    return *this;
  }
  OptionalComponentId& operator=(OptionalComponentId&& other) noexcept {
    if (other.has_value()) {
      value_ = std::move(other.value_);
    } else {
      reset();
    }
    return *this;
  }
  OptionalComponentId& operator=(const ComponentId& value) {
    value_ = value;
    return *this;
  }
  OptionalComponentId& operator=(ComponentId&& value) noexcept {
    value_ = std::move(value);
    return *this;
  }

  template <class... Args>
  ComponentId& emplace(Args&&... args) {
    value_ = ComponentId(std::forward<Args>(args)...);
    return value_;
  }
  void reset() noexcept {
    ComponentId::release_type(value_.type_);
    value_.type_ = nullptr;
    value_.local_id_ = IdText();
  }
  void swap(OptionalComponentId& other) noexcept { value_.swap(other.value_); }

  bool has_value() const noexcept { return value_.type_ != nullptr; }
  explicit operator bool() const noexcept { return has_value(); }

  // Reading an absent identity is the caller's fault, as with a standard optional.
  ComponentId& operator*() & noexcept { return value_; }
  const ComponentId& operator*() const& noexcept { return value_; }
  ComponentId&& operator*() && noexcept { return std::move(value_); }
  ComponentId* operator->() noexcept { return &value_; }
  const ComponentId* operator->() const noexcept { return &value_; }

  ComponentId& value() & {
    if (!has_value()) throw std::bad_optional_access{};
    return value_;
  }
  const ComponentId& value() const& {
    if (!has_value()) throw std::bad_optional_access{};
    return value_;
  }
  ComponentId&& value() && {
    if (!has_value()) throw std::bad_optional_access{};
    return std::move(value_);
  }
  ComponentId value_or(const ComponentId& fallback) const& { return has_value() ? value_ : fallback; }

  friend bool operator==(const OptionalComponentId& left, const OptionalComponentId& right) noexcept {
    return left.has_value() == right.has_value() && (!left.has_value() || left.value_ == right.value_);
  }
  friend std::strong_ordering operator<=>(const OptionalComponentId& left,
                                          const OptionalComponentId& right) noexcept {
    if (left.has_value() && right.has_value()) return left.value_ <=> right.value_;
    return left.has_value() <=> right.has_value();
  }
  friend bool operator==(const OptionalComponentId& left, const ComponentId& right) noexcept {
    return left.has_value() && left.value_ == right;
  }
  friend std::strong_ordering operator<=>(const OptionalComponentId& left, const ComponentId& right) noexcept {
    return left.has_value() ? left.value_ <=> right : std::strong_ordering::less;
  }
  friend bool operator==(const OptionalComponentId& left, std::nullopt_t) noexcept { return !left.has_value(); }
  friend std::strong_ordering operator<=>(const OptionalComponentId& left, std::nullopt_t) noexcept {
    return left.has_value() <=> false;
  }

 private:
  ComponentId value_;
};

static_assert(sizeof(OptionalComponentId) == sizeof(ComponentId));

}  // namespace kelvane::core

// The constructors return Result (core/error.h, brought in through diagnostic.h).
#include "core/validation/diagnostic.h"
