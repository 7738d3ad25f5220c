// Subsystem lookup by name.
#include "tx/contingency/records.h"

#include "tx/format/mod/text_cells.h"

namespace kelvane::tx {
namespace {

char fold_ascii(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold_ascii(a[i]) != fold_ascii(b[i])) return false;
  }
  return true;
}

}  // namespace

const Subsystem* find_subsystem(const SubsystemSet& set, std::string_view name) noexcept {
  const std::string_view wanted = trim_white_space(name);
  for (const Subsystem& subsystem : set.subsystems) {
    if (same_name(trim_white_space(subsystem.name), wanted)) return &subsystem;
  }
  return nullptr;
}

}  // namespace kelvane::tx
