// What every transmission writer returns (`CaseText`) and the writer code vocabulary: for every
// writable target family, twelve warning codes in one fixed slot order.
//
// A writer never drops data silently: what its target cannot carry is a warning from its
// family's table, raised once per kind, and the text is still written.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/validation/diagnostic.h"
#include "core/validation/diagnostic_info.h"
#include "core/validation/registry.h"
#include "tx/network/balanced_network.h"

namespace kelvane::tx {

// The text of one transmission case and the findings made while writing it.
struct CaseText {
  std::string text;  // the whole case text (UTF-8)
  // The writer's findings in the order raised, then the notes of the write dispatcher.
  std::vector<core::Diagnostic> diagnostics;
  // True when a writer generated the text; false for source bytes replayed unchanged.
  bool canonical = true;
};

// The twelve slots of a writer code table, in their fixed order. The code of a slot is
// "EMIT.{family prefix}.{SUFFIX}"; every entry is active, has no category and is a warning.
enum class EmitSlot : std::uint8_t {
  field_dropped,       // FIELD_DROPPED
  record_dropped,      // RECORD_DROPPED
  value_defaulted,     // VALUE_DEFAULTED
  value_collapsed,     // VALUE_COLLAPSED
  value_substituted,   // VALUE_SUBSTITUTED
  value_truncated,     // VALUE_TRUNCATED
  rating_set_dropped,  // RATING_SET_DROPPED
  extras_dropped,      // EXTRAS_DROPPED
  areas_dropped,       // AREAS_DROPPED
  not_a_number,        // NOT_A_NUMBER
  reference_missing,   // REFERENCE_MISSING
  element_relabeled,   // ELEMENT_RELABELED
};
inline constexpr std::size_t k_emit_slot_count = 12;

// The target families with a code table, with their code prefix and summary label.
enum class EmitFamily : std::uint8_t {
  powermodels,  // POWERMODELS, "PowerModels JSON"
  egret,        // EGRET, "egret JSON"
  psse,         // PSSE, "PSS/E .raw" (psse and psse-rawx)
  powerworld,   // POWERWORLD, "PowerWorld .aux"
  pandapower,   // PANDAPOWER, "pandapower JSON"
  matpower,     // MATPOWER, "MATPOWER .m"
  pslf,         // PSLF, "PSLF .epc"
  brask,        // BRASK, "Brask JSON"
  xiidm,        // XIIDM, "XIIDM 1.17 XML"
  jiidm,        // JIIDM, "JIIDM 1.17 JSON"
  cgmes,        // CGMES, "CGMES 3.0"
  ucte,         // UCTE, "UCTE-DEF .uct"
  pypsa,        // PYPSA, "the PyPSA CSV folder"
};
inline constexpr std::size_t k_emit_family_count = 13;

// One family's table, indexed by `EmitSlot`. The entries have static storage: a diagnostic may
// refer to them by address.
using EmitVocabulary = std::array<core::DiagnosticInfo, k_emit_slot_count>;

const EmitVocabulary& emit_vocabulary(EmitFamily family) noexcept;

inline const core::DiagnosticInfo& emit_entry(const EmitVocabulary& table, EmitSlot slot) noexcept {
  return table[static_cast<std::size_t>(slot)];
}
inline const core::DiagnosticInfo& emit_entry(EmitFamily family, EmitSlot slot) noexcept {
  return emit_entry(emit_vocabulary(family), slot);
}

// The slot of a registered entry in the family's table, when it is one of them (by address).
std::optional<EmitSlot> emit_slot_of(const EmitVocabulary& table, const core::DiagnosticInfo& entry) noexcept;

// The note a target without a complete grid-exchange context gives, or none: "{label} has no
// complete source-neutral grid exchange context; dropped {items}", the items joined by ", ", each
// only when present, in this order: "case metadata fields `{names}`" (the set case metadata
// members joined by "`, `"), "the `detailed_connectivity` hierarchy and topology ({n} record(s))",
// "{n} source-assigned stable component identity value(s)" (set uids that are not generated, plus
// every area uid), "geographic coordinate reference metadata" (a coordinate space is set),
// "solver and solution-control metadata" (solver parameters are set).
std::optional<std::string> grid_exchange_context_note(const BalancedNetwork& network, std::string_view label);

// The number of records in all collections of a network's detailed connectivity (omitted-field
// marks included).
std::size_t detailed_connectivity_record_count(const DetailedConnectivity& detailed_connectivity) noexcept;
// The number of records in one named collection ("dc_nodes", "voltage_levels" ...); 0 for a name
// that is not one of the 28.
std::size_t detailed_connectivity_collection_size(const DetailedConnectivity& detailed_connectivity,
                                                  std::string_view collection) noexcept;

// The registry area "tx.format.emit" (every entry of the thirteen tables).
std::span<const core::DiagnosticArea> emit_vocabulary_diagnostic_areas() noexcept;

}  // namespace kelvane::tx
