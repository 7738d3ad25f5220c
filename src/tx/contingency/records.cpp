// Subsystem lookup by name.
#include "tx/contingency/records.h"

#include "core/validation/text.h"
#include "tx/format/mod/text_cells.h"

namespace kelvane::tx {
namespace {

}  // namespace

// Scans the subsystems in order, so the earlier of two equal names wins. The returned pointer
// refers into `set` and lasts only while its vector is unchanged.
const Subsystem* find_subsystem(const SubsystemSet& set, std::string_view name) noexcept {
  const std::string_view wanted = trim_white_space(name);
  for (const Subsystem& subsystem : set.subsystems) {
    if (core::ascii_case_equal(trim_white_space(subsystem.name), wanted)) return &subsystem;
  }
  return nullptr;
}

}  // namespace kelvane::tx
