// Internals of artifact output exposed for tests: staging names and replaceable commit steps.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/output/artifacts.h"
#include "core/source/file_system.h"

namespace kelvane::core::output_internal {

// The sibling staging path of `target` for a process id and counter value:
// "{dir}/.{last component}.kelvane-tmp-{pid}-{counter}" ("kelvane-output" when the target has no
// usable last component; "." as dir when the target has no directory part).
std::string staging_path_for(std::string_view target, std::uint64_t process_id, std::uint64_t counter);

// The counter value the next staging attempt of this process will use.
std::uint64_t peek_staging_counter() noexcept;

// File-system steps of the commit and the cleanup. Tests replace them to provoke races and
// failures the real file system does not offer on demand, and restore them afterwards.
struct OutputOperations {
  fs::OsStatus (*rename_no_replace)(const std::string& from, const std::string& to);
  fs::OsStatus (*link_no_replace)(const std::string& from, const std::string& to);
  fs::OsStatus (*remove_staging)(const std::string& path, OutputLayout layout);
};
OutputOperations& output_operations() noexcept;
OutputOperations default_output_operations() noexcept;

}  // namespace kelvane::core::output_internal
