// The error type: construction from registry entries, category, text and debug form.
#include "core/error.h"

#include <cstring>

#include "core/source/source.h"
#include "core/validation/text.h"

namespace kelvane::core {

// Builds, copies, amends and prints the library's error value. The state sits behind one pointer,
// and a moved-from error has none: the const readers then answer with an empty list or nullptr,
// while mutable access and the setters allocate a fresh state first. new_error turns a registry
// entry into diagnostics; the attach functions take an error by value, change it and hand it back,
// so calls can be chained. Category and text both depend on the first diagnostic of Error
// severity, which makes the order and severities of the list significant.
struct Error::State {
  std::vector<Diagnostic> diagnostics;
  std::optional<ErrorCause> cause;
  std::optional<Source> retained_source;
};

namespace {

// The result points into the list, so it lasts only until the list is changed or destroyed.
const Diagnostic* first_error_diagnostic(const std::vector<Diagnostic>& diagnostics) noexcept {
  for (const Diagnostic& diagnostic : diagnostics) {
    if (diagnostic.severity == Severity::Error) return &diagnostic;
  }
  return nullptr;
}

}  // namespace

// The text is copied into a string at once, because a later strerror call may overwrite its
// buffer.
ErrorCause ErrorCause::from_os_error(int error_number) {
  return ErrorCause{std::string{std::strerror(error_number)}, error_number};
}

ErrorCause ErrorCause::allocation_failure() { return ErrorCause{"memory allocation failed", 0}; }

Error::Error(std::vector<Diagnostic> diagnostics)
    : state_(std::make_unique<State>(State{std::move(diagnostics), std::nullopt, std::nullopt})) {}

// Copies the whole state, so a later change to one error's list does not show in the other;
// copying a moved-from error gives another one without state.
Error::Error(const Error& other) : state_(other.state_ ? std::make_unique<State>(*other.state_) : nullptr) {}

Error& Error::operator=(const Error& other) {
  if (this != &other) state_ = other.state_ ? std::make_unique<State>(*other.state_) : nullptr;
  return *this;
}

// The special members are defaulted here and not in the header, since destroying the unique_ptr
// needs State to be a complete type.
Error::Error(Error&&) noexcept = default;
Error& Error::operator=(Error&&) noexcept = default;
Error::~Error() = default;

const std::vector<Diagnostic>& Error::diagnostics() const noexcept {
  // Never destroyed: a read may still be running while the process exits.
  static const std::vector<Diagnostic>& k_none = *new std::vector<Diagnostic>;
  return state_ ? state_->diagnostics : k_none;
}

std::vector<Diagnostic>& Error::diagnostics() noexcept {
  // A moved-from error regains an empty state so that it stays usable.
  if (!state_) state_ = std::make_unique<State>();
  return state_->diagnostics;
}

const ErrorCause* Error::cause() const noexcept {
  return state_ && state_->cause ? &*state_->cause : nullptr;
}

const Source* Error::retained_source() const noexcept {
  return state_ && state_->retained_source ? &*state_->retained_source : nullptr;
}

void Error::set_cause(ErrorCause cause) {
  if (!state_) state_ = std::make_unique<State>();
  state_->cause = std::move(cause);
}

void Error::set_retained_source(Source source) {
  if (!state_) state_ = std::make_unique<State>();
  state_->retained_source = std::move(source);
}

// A later error does not step in: when the first Error-severity diagnostic has no category, the
// answer is Data even if the second one has one.
ErrorCategory Error::category() const noexcept {
  const Diagnostic* first = first_error_diagnostic(diagnostics());
  if (first == nullptr) return ErrorCategory::Data;
  const DiagnosticInfo* entry = first->info();
  if (entry == nullptr || !entry->category) return ErrorCategory::Data;
  return *entry->category;
}

std::string Error::text() const {
  const Diagnostic* first = first_error_diagnostic(diagnostics());
  if (first == nullptr) return std::string{k_error_without_diagnostic_text};
  return str_cat(first->code(), ": ", first->message);
}

Error new_error(const DiagnosticInfo& entry, std::string message) {
  std::vector<Diagnostic> diagnostics;
  diagnostics.reserve(entry.category ? 1 : 2);
  diagnostics.push_back(new_diagnostic(entry, std::move(message)));
  // Overrides the entry's default; with any other severity, category() and text() would pass this
  // diagnostic over.
  diagnostics.back().severity = Severity::Error;
  if (!entry.category) {
    diagnostics.push_back(new_diagnostic(k_request_diagnostic_missing_category,
                                         str_cat(entry.code, " declares no error category")));
    diagnostics.back().severity = Severity::Note;
  }
  return Error{std::move(diagnostics)};
}

Error attach_error_cause(Error error, ErrorCause cause) {
  error.set_cause(std::move(cause));
  return error;
}

Error set_retained_source(Error error, Source source) {
  error.set_retained_source(std::move(source));
  return error;
}

std::vector<Diagnostic> into_diagnostics(Error error) { return std::move(error.diagnostics()); }

Error attach_span_to_first_error(Error error, SourceSpan span) {
  std::vector<Diagnostic>& diagnostics = error.diagnostics();
  for (std::size_t i = 0; i < diagnostics.size(); ++i) {
    if (diagnostics[i].severity != Severity::Error) continue;
    auto pushed = push_diagnostic_span(diagnostics[i], std::move(span));
    if (!pushed.ok()) {
      // Appending may reallocate the list and leave references to diagnostics[i] dangling, so that
      // element is not touched again after this loop starts.
      for (Diagnostic& refusal : into_diagnostics(std::move(pushed).error())) {
        refusal.severity = Severity::Note;
        diagnostics.push_back(std::move(refusal));
      }
    }
    // The search has to end at the first match, because the span has already been moved from.
    return error;
  }
  return error;
}

ErrorCategory category(const Error& error) noexcept { return error.category(); }

std::string display_error(const Error& error) { return error.text(); }

std::string debug_string(const Error& error) {
  std::string out = str_cat("Error { category: ", category_name(error.category()), ", diagnostics: [");
  const auto& diagnostics = error.diagnostics();
  for (std::size_t i = 0; i < diagnostics.size(); ++i) {
    out += str_cat(i ? ", " : "", debug_string(diagnostics[i]));
  }
  out += "], cause: ";
  // Only the cause's text is shown; its os_error number is left out.
  out += error.cause() ? str_cat("Some(\"", error.cause()->text, "\")") : std::string{"None"};
  out += ", retained_source: ";
  out += error.retained_source() ? str_cat("Some(", debug_string(*error.retained_source()), ")")
                                 : std::string{"None"};
  out += " }";
  return out;
}

}  // namespace kelvane::core
