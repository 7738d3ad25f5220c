// Output artifacts: the artifact-path rules and the writing of an inventory through a sibling
// staging path committed by a rename that never replaces an existing target.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/validation/diagnostic.h"
#include "core/validation/diagnostic_info.h"

namespace kelvane::core {

inline constexpr DiagnosticInfo k_request_output_invalid_artifact_path{
    "REQUEST.OUTPUT.INVALID_ARTIFACT_PATH", Severity::Error, ErrorCategory::Request,
    "an artifact path is not a portable nonempty relative path", CodeStatus::active()};
inline constexpr DiagnosticInfo k_request_output_invalid_layout{
    "REQUEST.OUTPUT.INVALID_LAYOUT", Severity::Error, ErrorCategory::Request,
    "an artifact inventory does not match the requested output layout", CodeStatus::active()};
inline constexpr DiagnosticInfo k_request_output_duplicate_artifact{
    "REQUEST.OUTPUT.DUPLICATE_ARTIFACT", Severity::Error, ErrorCategory::Request,
    "an artifact inventory repeats a path", CodeStatus::active()};
inline constexpr DiagnosticInfo k_request_output_collision{
    "REQUEST.OUTPUT.COLLISION", Severity::Error, ErrorCategory::Request, "an output target already exists",
    CodeStatus::active()};
inline constexpr DiagnosticInfo k_emit_io_staging{"EMIT.IO.STAGING", Severity::Error, ErrorCategory::Io,
                                                  "a sibling output staging path could not be created",
                                                  CodeStatus::active()};
inline constexpr DiagnosticInfo k_emit_io_write{"EMIT.IO.WRITE", Severity::Error, ErrorCategory::Io,
                                                "an output artifact could not be written", CodeStatus::active()};
inline constexpr DiagnosticInfo k_emit_io_commit{"EMIT.IO.COMMIT", Severity::Error, ErrorCategory::Io,
                                                 "a complete staged output could not be moved into place",
                                                 CodeStatus::active()};
inline constexpr DiagnosticInfo k_emit_io_cleanup{"EMIT.IO.CLEANUP", Severity::Error, ErrorCategory::Io,
                                                  "an incomplete output staging path could not be removed",
                                                  CodeStatus::active()};

inline constexpr std::size_t k_max_artifact_path_bytes = 4'096;
inline constexpr std::size_t k_max_artifact_segment_bytes = 255;

// Artifact-path rule: 1 to 4,096 bytes, not starting with "/", no NUL, ":" or backslash, no
// character below U+0020 or from U+007F to U+009F, "/"-segments of 1 to 255 bytes that are
// neither "." nor "..".
bool is_portable_artifact_path(std::string_view text) noexcept;

// No segment ends in " " or ".", and no segment's stem (text before its first ".") is, ignoring
// ASCII case, CON, PRN, AUX, NUL, or COM / LPT followed by one digit 0 to 9.
bool is_cross_platform_path(std::string_view path) noexcept;

// A relative output path obeying the artifact-path rule.
class ArtifactPath {
 public:
  const std::string& text() const noexcept { return text_; }
  friend bool operator==(const ArtifactPath&, const ArtifactPath&) = default;
  friend auto operator<=>(const ArtifactPath&, const ArtifactPath&) = default;

 private:
  explicit ArtifactPath(std::string text) : text_(std::move(text)) {}
  friend Result<ArtifactPath> new_artifact_path(std::string text);
  std::string text_;
};

// REQUEST.OUTPUT.INVALID_ARTIFACT_PATH "artifact paths must be bounded portable relative paths
// with slash separators" when the rule is broken.
Result<ArtifactPath> new_artifact_path(std::string text);

// One entry of an inventory: where it goes (relative to the output root) and its bytes.
struct Artifact {
  ArtifactPath name;
  std::string data;
};

enum class OutputLayout : std::uint8_t { File, Directory };
enum class OutputFidelity : std::uint8_t { ExactSameFormat, Canonical };

// "file" / "directory" and "exact_same_format" / "canonical".
std::string_view layout_text(OutputLayout layout) noexcept;
std::string_view fidelity_text(OutputFidelity fidelity) noexcept;

// A file-system path, or an in-memory root name.
class OutputTarget {
 public:
  enum class Kind : std::uint8_t { Path, Memory };

  static OutputTarget path(std::string path) { return OutputTarget{Kind::Path, std::move(path)}; }
  static OutputTarget memory(ArtifactPath root) { return OutputTarget{Kind::Memory, root.text()}; }

  Kind kind() const noexcept { return kind_; }
  // The path of a Path target, or the root name of a Memory target.
  const std::string& text() const noexcept { return text_; }
  friend bool operator==(const OutputTarget&, const OutputTarget&) = default;

 private:
  OutputTarget(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

// A Memory target for a root name that passes `new_artifact_path` and `is_cross_platform_path`
// (else REQUEST.OUTPUT.INVALID_ARTIFACT_PATH "output root '{}' is not portable across platforms").
Result<OutputTarget> output_root_from_path(std::string root);

// The outcome of `write_artifacts`.
struct EmittedOutput {
  std::vector<Diagnostic> diagnostics;  // the writer's findings, passed through
  OutputTarget target;
  // Memory target: the artifacts under their final paths, sorted by path.
  std::vector<Artifact> artifacts;
  // Path target: the paths written (the target for layout File; the target joined with each
  // artifact path, in artifact order, for layout Directory).
  std::vector<std::string> written_paths;
  OutputLayout layout;
  OutputFidelity fidelity;
};

// Checks the inventory against the layout and path rules, then returns it under its final names
// (memory target) or writes it (path target): into a fresh sibling staging path
// ".{name}.kelvane-tmp-{pid}-{counter}", each file flushed, committed by one rename that refuses
// an existing target (hard link for a single file where the file system lacks such a rename).
// A target that exists is never replaced (REQUEST.OUTPUT.COLLISION); a failure removes the
// staging path or reports EMIT.IO.CLEANUP first. A path target that is empty or holds a NUL byte
// is refused (REQUEST.OUTPUT.INVALID_LAYOUT) before anything is touched.
Result<EmittedOutput> write_artifacts(const OutputTarget& target, OutputLayout layout, OutputFidelity fidelity,
                                      std::vector<Artifact> inventory, std::vector<Diagnostic> diagnostics);

}  // namespace kelvane::core
