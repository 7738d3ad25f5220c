// Referenced and child files below a source's base directory, and the listing of a directory case.
//
// Per source at most 4,096 referenced and child buffers and 67,108,864 bytes in all (or the primary
// byte limit, when `KELVANE_MAX_PRIMARY_BYTES` sets it higher); a listing at most 4,096 entries and
// 64 levels. Symbolic links below the base directory are never followed:
// each level is opened relative to its already opened parent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/source/source.h"
#include "core/validation/diagnostic_info.h"

namespace kelvane::core {

inline constexpr DiagnosticInfo k_request_source_escapes_root{
    "REQUEST.SOURCE.ESCAPES_ROOT", Severity::Error, ErrorCategory::Request,
    "a referenced file resolves outside the acquisition root", CodeStatus::active()};
inline constexpr DiagnosticInfo k_request_source_unknown_buffer{
    "REQUEST.SOURCE.UNKNOWN_BUFFER", Severity::Error, ErrorCategory::Request,
    "a referenced buffer was not supplied to an in-memory source", CodeStatus::active()};

inline constexpr std::size_t k_max_referenced_buffers = 4'096;
inline constexpr std::uint64_t k_max_referenced_bytes = 67'108'864;
inline constexpr std::size_t k_max_referenced_name_bytes = 4'096;
inline constexpr std::size_t k_max_referenced_segments = 64;
inline constexpr std::size_t k_max_listing_entries = 4'096;

// The bytes all referenced and child buffers of one source may hold: 67,108,864, or the source's
// primary byte limit (`primary_byte_limit`) when that is higher.
std::uint64_t referenced_byte_budget(std::uint64_t primary_limit) noexcept;

// The buffer a case refers to by a relative name: a named buffer of a Memory source (absent:
// REQUEST.SOURCE.UNKNOWN_BUFFER), or a file below the base directory of a File or Directory
// source. Failures after the name was normalised carry the source as retained source.
Result<SourceBufferRef> acquire_referenced_buffer(const Source& source, std::string_view name);

// A named file inside a Directory source; any other kind: REQUEST.SOURCE.DIRECTORY_REQUIRED
// "named child buffers require a directory source". Every failure retains the source.
Result<SourceBufferRef> acquire_child_buffer(const Source& source, std::string_view name);

// Directory: its files' relative paths ("/" separators) in byte order, cached after the first
// success. Memory: the names of its named buffers. File: REQUEST.SOURCE.DIRECTORY_REQUIRED
// "entry listing requires a directory source" (source retained).
Result<std::vector<std::string>> list_source_directory(const Source& source);

// Normalises a relative name ("/" and backslash separate; "." dropped; ".." removes a segment)
// into 1 to 64 plain segments. Failures: REQUEST.SOURCE.INVALID_PATH (not a bounded relative
// path, a segment that is no plain component, nothing left), REQUEST.SOURCE.ESCAPES_ROOT (".."
// above the root), READ.IO.REFERENCE_BUDGET (more than 64 segments).
Result<std::vector<std::string>> resolve_referenced_name(std::string_view name);

// One ordinary path component: not empty, not "." or "..", without "/", backslash, ":" or NUL.
bool is_plain_path_component(std::string_view segment) noexcept;

}  // namespace kelvane::core
