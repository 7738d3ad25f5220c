// The lowering plan of a multiconductor network: the checks against what a balanced,
// positive-sequence network can represent, and the conductor classification the lowering shares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/records/shared_records.h"
#include "core/validation/diagnostic.h"
#include "dist/model/records.h"

namespace kelvane::facade::lowering {

// The codes of the plan (no category).
inline constexpr core::DiagnosticInfo k_invalid_base_mva{
    "TRANSFORM.MULTI_TO_BALANCED.INVALID_BASE_MVA", core::Severity::Error, std::nullopt,
    "the requested base MVA is not a positive finite number", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_unsupported_object{
    "TRANSFORM.MULTI_TO_BALANCED.UNSUPPORTED_OBJECT", core::Severity::Error, std::nullopt,
    "an object has no balanced spelling and was dropped", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_unsupported_conductor_set{
    "TRANSFORM.MULTI_TO_BALANCED.UNSUPPORTED_CONDUCTOR_SET", core::Severity::Error, std::nullopt,
    "a conductor set has no balanced spelling", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_ambiguous_terminal_map{
    "TRANSFORM.MULTI_TO_BALANCED.AMBIGUOUS_TERMINAL_MAP", core::Severity::Error, std::nullopt,
    "a terminal map does not determine one balanced phase assignment", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_kron_reduction_required{
    "TRANSFORM.MULTI_TO_BALANCED.KRON_REDUCTION_REQUIRED", core::Severity::Remark, std::nullopt,
    "a conductor set needs a Kron reduction the pass does not perform", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_missing_phase_reference{
    "TRANSFORM.MULTI_TO_BALANCED.MISSING_PHASE_REFERENCE", core::Severity::Error, std::nullopt,
    "an element states no phase reference to lower against", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_linecode_terminal_mismatch{
    "TRANSFORM.MULTI_TO_BALANCED.LINECODE_TERMINAL_MISMATCH", core::Severity::Error, std::nullopt,
    "a linecode's dimension disagrees with the line's terminal map", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_unknown_linecode{
    "TRANSFORM.MULTI_TO_BALANCED.UNKNOWN_LINECODE", core::Severity::Error, std::nullopt,
    "a line references a linecode the payload does not declare", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_invalid_linecode_matrix{
    "TRANSFORM.MULTI_TO_BALANCED.INVALID_LINECODE_MATRIX", core::Severity::Error, std::nullopt,
    "a linecode matrix cannot be reduced to a balanced impedance", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_dropped_open_switch{
    "TRANSFORM.MULTI_TO_BALANCED.DROPPED_OPEN_SWITCH", core::Severity::Remark, std::nullopt,
    "an open switch was dropped from the balanced network", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_rated_closed_switch{
    "TRANSFORM.MULTI_TO_BALANCED.RATED_CLOSED_SWITCH", core::Severity::Error, std::nullopt,
    "merging a rated closed switch would erase its flow limit", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_unknown_bus{
    "TRANSFORM.MULTI_TO_BALANCED.UNKNOWN_BUS", core::Severity::Error, std::nullopt,
    "an element references a bus the multiconductor payload does not declare", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_switch_terminal_mismatch{
    "TRANSFORM.MULTI_TO_BALANCED.SWITCH_TERMINAL_MISMATCH", core::Severity::Error, std::nullopt,
    "the two ends of a closed switch do not map identical conductors", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_switch_merge_conflict{
    "TRANSFORM.MULTI_TO_BALANCED.SWITCH_MERGE_CONFLICT", core::Severity::Error, std::nullopt,
    "the buses a closed switch would merge state conflicting data", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_unsupported_transformer{
    "TRANSFORM.MULTI_TO_BALANCED.UNSUPPORTED_TRANSFORMER", core::Severity::Error, std::nullopt,
    "a transformer shape has no balanced spelling", core::CodeStatus::active()};

inline constexpr std::string_view k_kron_approximation = "Kron reduction of neutral conductor before sequence transform";
inline constexpr std::string_view k_lowering_convention = "fortescue_power_invariant";

struct LoweringPlan {
  std::vector<std::string> assumptions;
  std::vector<std::string> approximations;
  std::vector<core::Diagnostic> findings;
  double base_mva = 0;
};

// ASCII lower case.
std::string fold_name(std::string_view name);

// The union of every bus's `grounded` names, byte-ordered without repeats.
using GroundedNames = std::set<std::string, std::less<>>;
GroundedNames grounded_terminal_names(const std::vector<dist::DistBus>& buses);

// Neutral: the name is "0", "n" or "N"; or it is one of the bus's `grounded` names; or it is in
// the network-wide set. `bus` is null when the element's bus was not found.
bool is_neutral_terminal(std::string_view name, const dist::DistBus* bus, const GroundedNames& grounded);

// Ascending positions of the active (respectively neutral) terminals of a map.
std::vector<std::size_t> active_conductor_positions(const dist::StringList& terminal_map, const dist::DistBus* bus,
                                                    const GroundedNames& grounded);
std::vector<std::size_t> neutral_conductor_positions(const dist::StringList& terminal_map, const dist::DistBus* bus,
                                                     const GroundedNames& grounded);

// Whether the active terminal names of both maps, folded to ASCII lower case, are the same sequence.
bool same_active_conductors(const dist::DistBus* bus_1, const dist::StringList& map_1, const dist::DistBus* bus_2,
                            const dist::StringList& map_2, const GroundedNames& grounded);

// Positions of a list by the ASCII-folded name of each element, built once (seeded hash) and
// searched without allocating. Of equal folded names the first or the last position is kept.
// One flat open-addressing table (linear probing, at most half full): a slot holds the full hash,
// the position and the folded name, inline when it is at most eight bytes, so most probes touch
// one cache line.
class FoldedNameIndex {
 public:
  enum class Keep : unsigned char { first, last };
  FoldedNameIndex() = default;
  template <class List, class Name>
  FoldedNameIndex(const List& list, Name name_of, Keep keep) {
    reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) insert(name_of(list[i]), i, keep);
  }
  // The position kept under the folded name, or nothing.
  std::optional<std::size_t> find(std::string_view name) const;

 private:
  static constexpr std::size_t k_inline_bytes = 8;
  static constexpr std::size_t k_empty = static_cast<std::size_t>(-1);
  struct Slot {
    std::uint64_t hash = 0;
    std::size_t position = k_empty;
    std::size_t length = 0;
    // The folded name itself when `length` is at most eight bytes, else its offset in `long_names_`.
    std::uint64_t name = 0;
  };
  void reserve(std::size_t count);
  void insert(std::string_view name, std::size_t position, Keep keep);
  bool holds(const Slot& slot, std::uint64_t hash, std::string_view folded) const noexcept;

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::string long_names_;
};

// The value stored under the name folded to ASCII lower case: the position the index keeps for it
// (the lowering's folded maps are positions into per-element lists).
inline std::optional<std::size_t> lookup_folded_name(const FoldedNameIndex& index, std::string_view name) {
  return index.find(name);
}

// Finds buses by their folded `id` and linecodes by their folded `name`; the first in order wins.
class NameLookup {
 public:
  explicit NameLookup(const dist::MulticonductorNetworkTables& network);
  const dist::DistBus* bus(std::string_view name) const;
  const dist::DistLineCode* linecode(std::string_view name) const;

 private:
  const dist::MulticonductorNetworkTables* network_;
  FoldedNameIndex buses_;
  FoldedNameIndex linecodes_;
};

// The two windings of a lowerable transformer, or the reason it does not lower.
struct LowerableWindings {
  const dist::DistWinding* first = nullptr;
  const dist::DistWinding* second = nullptr;
};
std::variant<LowerableWindings, std::string> transformer_lowering_refusal(const NameLookup& lookup,
                                                                          const dist::DistTransformer& transformer,
                                                                          const GroundedNames& grounded);

// An `extras` map holding the one member `key` with the JSON string `text`.
core::Extras single_entry_extras(std::string_view key, std::string_view text);

// Every check of the plan, in order; never changes the network and never fails.
LoweringPlan plan_balanced_lowering(const dist::MulticonductorNetworkTables& network, double base_mva);

// Helpers shared by the lowering stages.
// Whether two names are equal under ASCII case folding.
bool equal_folded(std::string_view a, std::string_view b) noexcept;
// A finding of the entry with the message and, when given, the target.
core::Diagnostic lowering_finding(const core::DiagnosticInfo& entry, std::string message,
                                  std::optional<std::string> target = std::nullopt);
// A float in the shortest decimal form without exponent ("100", "0.5", "NaN", "inf").
std::string message_number(double value);
// Whether a finding list holds an error.
bool has_error(const std::vector<core::Diagnostic>& findings) noexcept;

}  // namespace kelvane::facade::lowering
