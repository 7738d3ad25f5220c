// Bounded identifiers of the module envelope: history and scenario ids, the producer, extension
// keys, output roots, and the token folding used to compare caller-given names.
//
// Each value has one validating constructor; a value in hand is known to satisfy its rule, so its
// users never check it again. Diagnostic, source and format ids are the core's types.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "core/output/artifacts.h"
#include "core/validation/envelope_checks.h"
#include "core/validation/identifiers.h"

namespace kelvane::facade {

using core::ArtifactPath;
using core::DiagnosticId;
using core::FormatId;
using core::SourceId;

// Constructors shared with the core: diagnostic, source and format ids, artifact paths, output
// roots (the in-memory write root: an artifact path that is also portable across platforms),
// and the extension-key rule.
using core::is_namespaced_extension_key;
using core::new_artifact_path;
using core::new_diagnostic_id;
using core::new_format_id;
using core::new_source_id;
using core::output_root_from_path;

// --- Registry entries raised here (shared with the core where the code is the core's) ---

using core::k_request_format_invalid_id;
using core::k_request_record_invalid_identifier;

inline constexpr core::DiagnosticInfo k_validate_scenario_invalid_id{
    "VALIDATE.SCENARIO.INVALID_ID", core::Severity::Error, core::ErrorCategory::Data,
    "a scenario identity is empty, contains NUL, or exceeds its bound", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_request_record_invalid_extension{
    "REQUEST.RECORD.INVALID_EXTENSION", core::Severity::Error, core::ErrorCategory::Request,
    "an extension key is not namespaced", core::CodeStatus::active()};

// Id of one history entry; unique within a module.
class HistoryId {
 public:
  const std::string& text() const noexcept { return text_; }
  friend bool operator==(const HistoryId&, const HistoryId&) = default;
  friend auto operator<=>(const HistoryId&, const HistoryId&) = default;

 private:
  explicit HistoryId(std::string text) : text_(std::move(text)) {}
  friend core::Result<HistoryId> new_history_id(std::string text);
  std::string text_;
};

// Id of one scenario of a scenario set; compared byte for byte (case-sensitive).
class ScenarioId {
 public:
  const std::string& text() const noexcept { return text_; }
  friend bool operator==(const ScenarioId&, const ScenarioId&) = default;
  friend auto operator<=>(const ScenarioId&, const ScenarioId&) = default;

 private:
  explicit ScenarioId(std::string text) : text_(std::move(text)) {}
  friend core::Result<ScenarioId> new_scenario_id(std::string text);
  std::string text_;
};

// Who wrote a module: name and version, each bounded text.
class Producer {
 public:
  const std::string& name() const noexcept { return name_; }
  const std::string& version() const noexcept { return version_; }
  friend bool operator==(const Producer&, const Producer&) = default;

 private:
  Producer(std::string name, std::string version) : name_(std::move(name)), version_(std::move(version)) {}
  friend core::Result<Producer> new_producer_from(std::string name, std::string version);
  friend Producer new_producer();
  std::string name_;
  std::string version_;
};

// The 1 to 65,536 bytes, no NUL rule of history, diagnostic, source and scenario ids.
// REQUEST.RECORD.INVALID_IDENTIFIER "history ID must be nonempty and bounded".
core::Result<HistoryId> new_history_id(std::string text);
// VALIDATE.SCENARIO.INVALID_ID (category Data) "a scenario ID must be nonempty and bounded".
core::Result<ScenarioId> new_scenario_id(std::string text);

// This library's producer: name "kelvane", version the release ("0.11.4"); the producer of a new
// envelope, of transforms and of update commits.
Producer new_producer();
// A producer read from elsewhere (a module document): both texts bounded, else
// REQUEST.RECORD.INVALID_IDENTIFIER "producer name and version must be nonempty and bounded".
core::Result<Producer> new_producer_from(std::string name, std::string version);

// Extension keys have no type of their own: every store or check applies this rule.
// REQUEST.RECORD.INVALID_EXTENSION "extension keys must be bounded namespaced strings".
inline constexpr std::string_view k_invalid_extension_key_message =
    "extension keys must be bounded namespaced strings";
core::Result<void> check_extension_key(std::string_view key);

// The text with every '-' and '_' removed, everything else kept in order. Callers compare
// caller-given names with fixed names in this form (after ASCII lower-casing where they accept
// any case), so "Geo_JSON" and "geo-json" compare equal.
std::string strip_token_separators(std::string_view text);

// The text with ASCII letters A to Z lowered, then every '-' and '_' removed; all other bytes,
// non-ASCII ones included, kept. Option arguments of the network handle's matrix methods (scheme,
// solver) are compared with their option names in this form, so "X_B" and "x-b" match "xb".
std::string fold_token(std::string_view text);

}  // namespace kelvane::facade
