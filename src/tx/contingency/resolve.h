// Contingency resolution: every action of every explicit case bound to the network elements it
// names, or the reason it cannot be.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tx/contingency/element_index.h"
#include "tx/contingency/records.h"

namespace kelvane::tx {

enum class ResolutionReason : std::uint8_t {
  no_such_bus,
  no_such_branch,
  ambiguous_branch,
  ambiguous_transformer_3w,
  no_such_machine,
  no_such_shunt,
  no_such_load,
  no_such_transformer_3w,
  unrecognized,
};

// "no_such_bus", "no_such_branch", ... "unrecognized".
std::string_view resolution_reason_text(ResolutionReason reason) noexcept;

// One element an action names: its family ("bus", "branch", "transformer_3w", "generator", "shunt"
// or "load"), its uid when that is a valid component local id, its position in its list, and its
// service state (a bus is in service unless ISOLATED).
struct ResolvedComponent {
  std::string_view type;
  std::optional<std::string> id;
  std::size_t row = 0;
  bool in_service = true;
};

struct UnresolvedAction {
  ResolutionReason reason = ResolutionReason::unrecognized;
  ContingencyAction action;
};

// A case is resolved when `unresolved` is empty.
struct CaseResolution {
  std::string name;
  std::vector<ResolvedComponent> components;
  std::vector<UnresolvedAction> unresolved;
};

struct ContingencyResolution {
  std::vector<CaseResolution> cases;
  std::uint64_t resolved_cases = 0;
  std::uint64_t unresolved_cases = 0;
  std::uint64_t unrecognized_statements = 0;
};

// Looks each action of each case up in the index: OpenBranch among lines, then (when no line
// matches) among transformers, exactly one match resolving; OpenThreeWinding on its buses; machines
// by (bus, id); shunts and loads at the bus (every one without an id, those with the id otherwise);
// switched shunts at the bus; DisconnectBus, ChangeLoad and ChangeGeneration to their bus.
// Automatic entries, skips and retained statements are not looked at. Never fails.
ContingencyResolution resolve_contingencies(const ContingencySet& set, const ContingencyElementIndex& index);

}  // namespace kelvane::tx
