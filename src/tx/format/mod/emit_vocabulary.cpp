// Writer code tables of the transmission targets and the grid-exchange context note.
#include "tx/format/mod/emit_vocabulary.h"

#include <algorithm>
#include <array>

#include "core/validation/text.h"
#include "tx/network/identity_hash.h"

namespace kelvane::tx {
namespace {

// Keeps the warning texts that the transmission writers report, one table per output format, and
// composes the note on what a format drops from the source's exchange context. Each table is a
// compile-time array whose positions stand for the slots, so a family picks the table and a slot
// picks the entry. The same tables are flattened into one list that is handed out as a diagnostic
// area. The note is built separately: it walks the network's tables, using a hash index of the
// generated uids to tell them from uids the source assigned, and yields nothing when there is
// nothing to name.
constexpr core::DiagnosticInfo vocabulary_entry(std::string_view code, std::string_view summary) {
  // Severity and status are set here for every table entry, so a change applies to all families at
  // once. The code and summary passed in are string literals, which live as long as the program
  // does, so views of them kept in static tables stay valid.
  return core::DiagnosticInfo{code, core::Severity::Warning, std::nullopt, summary, core::CodeStatus::active()};
}

using EmitVocabularyEntries = EmitVocabulary;

// The order of the entries is part of their meaning: `emit_slot_of` turns a position straight into
// an `EmitSlot`, and `all_entries` indexes by it. An entry inserted in the middle of one table
// shifts the slots after it, so a new entry has to take the same position in every family's table
// and in the enum.
constexpr EmitVocabularyEntries k_powermodels_entries{{
    vocabulary_entry("EMIT.POWERMODELS.FIELD_DROPPED",
                     "a field PowerModels JSON has no place for was dropped"),
    vocabulary_entry("EMIT.POWERMODELS.RECORD_DROPPED",
                     "an element PowerModels JSON does not model was dropped"),
    vocabulary_entry("EMIT.POWERMODELS.VALUE_DEFAULTED",
                     "a value PowerModels JSON requires was synthesized"),
    vocabulary_entry("EMIT.POWERMODELS.VALUE_COLLAPSED",
                     "structure reduced to what PowerModels JSON can carry"),
    vocabulary_entry("EMIT.POWERMODELS.VALUE_SUBSTITUTED",
                     "a stated value was replaced by one PowerModels JSON can hold"),
    vocabulary_entry("EMIT.POWERMODELS.VALUE_TRUNCATED",
                     "a value was shortened to the width PowerModels JSON carries"),
    vocabulary_entry("EMIT.POWERMODELS.RATING_SET_DROPPED",
                     "a branch rating set beyond rate_a/rate_b/rate_c was dropped: PowerModels JSON has no field for it"),
    vocabulary_entry("EMIT.POWERMODELS.EXTRAS_DROPPED",
                     "source format passthrough fields the PowerModels JSON writer does not replay were dropped"),
    vocabulary_entry("EMIT.POWERMODELS.AREAS_DROPPED",
                     "the area table was dropped: PowerModels JSON emits none"),
    vocabulary_entry("EMIT.POWERMODELS.NOT_A_NUMBER",
                     "a non-finite value was written as the sentinel PowerModels JSON uses, because it has no Inf or NaN"),
    vocabulary_entry("EMIT.POWERMODELS.REFERENCE_MISSING",
                     "the network has no reference bus, which PowerModels JSON consumers reject"),
    vocabulary_entry("EMIT.POWERMODELS.ELEMENT_RELABELED",
                     "a normalized line reads as a transformer in the PowerModels JSON layout"),
}};
// Only the middle part of a code differs between families; the last part names the slot.
// `EMIT.POWERMODELS.FIELD_DROPPED` and `EMIT.EGRET.FIELD_DROPPED` are both at position 0 of their
// tables.
constexpr EmitVocabularyEntries k_egret_entries{{
    vocabulary_entry("EMIT.EGRET.FIELD_DROPPED",
                     "a field egret JSON has no place for was dropped"),
    vocabulary_entry("EMIT.EGRET.RECORD_DROPPED",
                     "an element egret JSON does not model was dropped"),
    vocabulary_entry("EMIT.EGRET.VALUE_DEFAULTED",
                     "a value egret JSON requires was synthesized"),
    vocabulary_entry("EMIT.EGRET.VALUE_COLLAPSED",
                     "structure reduced to what egret JSON can carry"),
    vocabulary_entry("EMIT.EGRET.VALUE_SUBSTITUTED",
                     "a stated value was replaced by one egret JSON can hold"),
    vocabulary_entry("EMIT.EGRET.VALUE_TRUNCATED",
                     "a value was shortened to the width egret JSON carries"),
    vocabulary_entry("EMIT.EGRET.RATING_SET_DROPPED",
                     "a branch rating set beyond rate_a/rate_b/rate_c was dropped: egret JSON has no field for it"),
    vocabulary_entry("EMIT.EGRET.EXTRAS_DROPPED",
                     "source format passthrough fields the egret JSON writer does not replay were dropped"),
    vocabulary_entry("EMIT.EGRET.AREAS_DROPPED",
                     "the area table was dropped: egret JSON emits none"),
    vocabulary_entry("EMIT.EGRET.NOT_A_NUMBER",
                     "a non-finite value was written as the sentinel egret JSON uses, because it has no Inf or NaN"),
    vocabulary_entry("EMIT.EGRET.REFERENCE_MISSING",
                     "the network has no reference bus, which egret JSON consumers reject"),
    vocabulary_entry("EMIT.EGRET.ELEMENT_RELABELED",
                     "a normalized line reads as a transformer in the egret JSON layout"),
}};
// This table stands at index 2 of `k_families`, which sets where its entries fall in the flattened
// list. Look-ups by family go through the switch in `emit_vocabulary` and do not depend on that
// index.
constexpr EmitVocabularyEntries k_psse_entries{{
    vocabulary_entry("EMIT.PSSE.FIELD_DROPPED",
                     "a field PSS/E .raw has no place for was dropped"),
    vocabulary_entry("EMIT.PSSE.RECORD_DROPPED",
                     "an element PSS/E .raw does not model was dropped"),
    vocabulary_entry("EMIT.PSSE.VALUE_DEFAULTED",
                     "a value PSS/E .raw requires was synthesized"),
    vocabulary_entry("EMIT.PSSE.VALUE_COLLAPSED",
                     "structure reduced to what PSS/E .raw can carry"),
    vocabulary_entry("EMIT.PSSE.VALUE_SUBSTITUTED",
                     "a stated value was replaced by one PSS/E .raw can hold"),
    vocabulary_entry("EMIT.PSSE.VALUE_TRUNCATED",
                     "a value was shortened to the width PSS/E .raw carries"),
    vocabulary_entry("EMIT.PSSE.RATING_SET_DROPPED",
                     "a branch rating set beyond rate_a/rate_b/rate_c was dropped: PSS/E .raw has no field for it"),
    vocabulary_entry("EMIT.PSSE.EXTRAS_DROPPED",
                     "source format passthrough fields the PSS/E .raw writer does not replay were dropped"),
    vocabulary_entry("EMIT.PSSE.AREAS_DROPPED",
                     "the area table was dropped: PSS/E .raw emits none"),
    vocabulary_entry("EMIT.PSSE.NOT_A_NUMBER",
                     "a non-finite value was written as the sentinel PSS/E .raw uses, because it has no Inf or NaN"),
    vocabulary_entry("EMIT.PSSE.REFERENCE_MISSING",
                     "the network has no reference bus, which PSS/E .raw consumers reject"),
    vocabulary_entry("EMIT.PSSE.ELEMENT_RELABELED",
                     "a normalized line reads as a transformer in the PSS/E .raw layout"),
}};
constexpr EmitVocabularyEntries k_powerworld_entries{{
    vocabulary_entry("EMIT.POWERWORLD.FIELD_DROPPED",
                     "a field PowerWorld .aux has no place for was dropped"),
    vocabulary_entry("EMIT.POWERWORLD.RECORD_DROPPED",
                     "an element PowerWorld .aux does not model was dropped"),
    vocabulary_entry("EMIT.POWERWORLD.VALUE_DEFAULTED",
                     "a value PowerWorld .aux requires was synthesized"),
    vocabulary_entry("EMIT.POWERWORLD.VALUE_COLLAPSED",
                     "structure reduced to what PowerWorld .aux can carry"),
    vocabulary_entry("EMIT.POWERWORLD.VALUE_SUBSTITUTED",
                     "a stated value was replaced by one PowerWorld .aux can hold"),
    vocabulary_entry("EMIT.POWERWORLD.VALUE_TRUNCATED",
                     "a value was shortened to the width PowerWorld .aux carries"),
    vocabulary_entry("EMIT.POWERWORLD.RATING_SET_DROPPED",
                     "a branch rating set beyond rate_a/rate_b/rate_c was dropped: PowerWorld .aux has no field for it"),
    vocabulary_entry("EMIT.POWERWORLD.EXTRAS_DROPPED",
                     "source format passthrough fields the PowerWorld .aux writer does not replay were dropped"),
    vocabulary_entry("EMIT.POWERWORLD.AREAS_DROPPED",
                     "the area table was dropped: PowerWorld .aux emits none"),
    vocabulary_entry("EMIT.POWERWORLD.NOT_A_NUMBER",
                     "a non-finite value was written as the sentinel PowerWorld .aux uses, because it has no Inf or NaN"),
    vocabulary_entry("EMIT.POWERWORLD.REFERENCE_MISSING",
                     "the network has no reference bus, which PowerWorld .aux consumers reject"),
    vocabulary_entry("EMIT.POWERWORLD.ELEMENT_RELABELED",
                     "a normalized line reads as a transformer in the PowerWorld .aux layout"),
}};
// No table is derived from another, so a change to the wording of one slot has to be made in each
// family's table by hand.
constexpr EmitVocabularyEntries k_pandapower_entries{{
    vocabulary_entry("EMIT.PANDAPOWER.FIELD_DROPPED",
                     "a field pandapower JSON has no place for was dropped"),
    vocabulary_entry("EMIT.PANDAPOWER.RECORD_DROPPED",
                     "an element pandapower JSON does not model was dropped"),
    vocabulary_entry("EMIT.PANDAPOWER.VALUE_DEFAULTED",
                     "a value pandapower JSON requires was synthesized"),
    vocabulary_entry("EMIT.PANDAPOWER.VALUE_COLLAPSED",
                     "structure reduced to what pandapower JSON can carry"),
    vocabulary_entry("EMIT.PANDAPOWER.VALUE_SUBSTITUTED",
                     "a stated value was replaced by one pandapower JSON can hold"),
    vocabulary_entry("EMIT.PANDAPOWER.VALUE_TRUNCATED",
                     "a value was shortened to the width pandapower JSON carries"),
    vocabulary_entry("EMIT.PANDAPOWER.RATING_SET_DROPPED",
                     "a branch rating set beyond rate_a/rate_b/rate_c was dropped: pandapower JSON has no field for it"),
    vocabulary_entry("EMIT.PANDAPOWER.EXTRAS_DROPPED",
                     "source format passthrough fields the pandapower JSON writer does not replay were dropped"),
    vocabulary_entry("EMIT.PANDAPOWER.AREAS_DROPPED",
                     "the area table was dropped: pandapower JSON emits none"),
    vocabulary_entry("EMIT.PANDAPOWER.NOT_A_NUMBER",
                     "a non-finite value was written as the sentinel pandapower JSON uses, because it has no Inf or NaN"),
    vocabulary_entry("EMIT.PANDAPOWER.REFERENCE_MISSING",
                     "the network has no reference bus, which pandapower JSON consumers reject"),
    vocabulary_entry("EMIT.PANDAPOWER.ELEMENT_RELABELED",
                     "a normalized line reads as a transformer in the pandapower JSON layout"),
}};
// Besides serving its own family, this table is what `emit_vocabulary` returns after its switch.
constexpr EmitVocabularyEntries k_matpower_entries{{
    vocabulary_entry("EMIT.MATPOWER.FIELD_DROPPED",
                     "a field MATPOWER .m has no place for was dropped"),
    vocabulary_entry("EMIT.MATPOWER.RECORD_DROPPED",
                     "an element MATPOWER .m does not model was dropped"),
    vocabulary_entry("EMIT.MATPOWER.VALUE_DEFAULTED",
                     "a value MATPOWER .m requires was synthesized"),
    vocabulary_entry("EMIT.MATPOWER.VALUE_COLLAPSED",
                     "structure reduced to what MATPOWER .m can carry"),
    vocabulary_entry("EMIT.MATPOWER.VALUE_SUBSTITUTED",
                     "a stated value was replaced by one MATPOWER .m can hold"),
    vocabulary_entry("EMIT.MATPOWER.VALUE_TRUNCATED",
                     "a value was shortened to the width MATPOWER .m carries"),
    vocabulary_entry("EMIT.MATPOWER.RATING_SET_DROPPED",
                     "a branch rating set beyond rate_a/rate_b/rate_c was dropped: MATPOWER .m has no field for it"),
    vocabulary_entry("EMIT.MATPOWER.EXTRAS_DROPPED",
                     "source format passthrough fields the MATPOWER .m writer does not replay were dropped"),
    vocabulary_entry("EMIT.MATPOWER.AREAS_DROPPED",
                     "the area table was dropped: MATPOWER .m emits none"),
    vocabulary_entry("EMIT.MATPOWER.NOT_A_NUMBER",
                     "a non-finite value was written as the sentinel MATPOWER .m uses, because it has no Inf or NaN"),
    vocabulary_entry("EMIT.MATPOWER.REFERENCE_MISSING",
                     "the network has no reference bus, which MATPOWER .m consumers reject"),
    vocabulary_entry("EMIT.MATPOWER.ELEMENT_RELABELED",
                     "a normalized line reads as a transformer in the MATPOWER .m layout"),
}};
constexpr EmitVocabularyEntries k_pslf_entries{{
    vocabulary_entry("EMIT.PSLF.FIELD_DROPPED",
                     "a field PSLF .epc has no place for was dropped"),
    vocabulary_entry("EMIT.PSLF.RECORD_DROPPED",
                     "an element PSLF .epc does not model was dropped"),
    vocabulary_entry("EMIT.PSLF.VALUE_DEFAULTED",
                     "a value PSLF .epc requires was synthesized"),
    vocabulary_entry("EMIT.PSLF.VALUE_COLLAPSED",
                     "structure reduced to what PSLF .epc can carry"),
    vocabulary_entry("EMIT.PSLF.VALUE_SUBSTITUTED",
                     "a stated value was replaced by one PSLF .epc can hold"),
    vocabulary_entry("EMIT.PSLF.VALUE_TRUNCATED",
                     "a value was shortened to the width PSLF .epc carries"),
    vocabulary_entry("EMIT.PSLF.RATING_SET_DROPPED",
                     "a branch rating set beyond rate_a/rate_b/rate_c was dropped: PSLF .epc has no field for it"),
    vocabulary_entry("EMIT.PSLF.EXTRAS_DROPPED",
                     "source format passthrough fields the PSLF .epc writer does not replay were dropped"),
    vocabulary_entry("EMIT.PSLF.AREAS_DROPPED",
                     "the area table was dropped: PSLF .epc emits none"),
    vocabulary_entry("EMIT.PSLF.NOT_A_NUMBER",
                     "a non-finite value was written as the sentinel PSLF .epc uses, because it has no Inf or NaN"),
    vocabulary_entry("EMIT.PSLF.REFERENCE_MISSING",
                     "the network has no reference bus, which PSLF .epc consumers reject"),
    vocabulary_entry("EMIT.PSLF.ELEMENT_RELABELED",
                     "a normalized line reads as a transformer in the PSLF .epc layout"),
}};
constexpr EmitVocabularyEntries k_brask_entries{{
    vocabulary_entry("EMIT.BRASK.FIELD_DROPPED",
                     "a field Brask JSON has no place for was dropped"),
    vocabulary_entry("EMIT.BRASK.RECORD_DROPPED",
                     "an element Brask JSON does not model was dropped"),
    vocabulary_entry("EMIT.BRASK.VALUE_DEFAULTED",
                     "a value Brask JSON requires was synthesized"),
    vocabulary_entry("EMIT.BRASK.VALUE_COLLAPSED",
                     "structure reduced to what Brask JSON can carry"),
    vocabulary_entry("EMIT.BRASK.VALUE_SUBSTITUTED",
                     "a stated value was replaced by one Brask JSON can hold"),
    vocabulary_entry("EMIT.BRASK.VALUE_TRUNCATED",
                     "a value was shortened to the width Brask JSON carries"),
    vocabulary_entry("EMIT.BRASK.RATING_SET_DROPPED",
                     "a branch rating set beyond rate_a/rate_b/rate_c was dropped: Brask JSON has no field for it"),
    vocabulary_entry("EMIT.BRASK.EXTRAS_DROPPED",
                     "source format passthrough fields the Brask JSON writer does not replay were dropped"),
    vocabulary_entry("EMIT.BRASK.AREAS_DROPPED",
                     "the area table was dropped: Brask JSON emits none"),
    vocabulary_entry("EMIT.BRASK.NOT_A_NUMBER",
                     "a non-finite value was written as the sentinel Brask JSON uses, because it has no Inf or NaN"),
    vocabulary_entry("EMIT.BRASK.REFERENCE_MISSING",
                     "the network has no reference bus, which Brask JSON consumers reject"),
    vocabulary_entry("EMIT.BRASK.ELEMENT_RELABELED",
                     "a normalized line reads as a transformer in the Brask JSON layout"),
}};
// The version of the format stands in the summaries and not in the codes, so moving to another
// version changes the texts while the codes that callers match on stay as they are.
constexpr EmitVocabularyEntries k_xiidm_entries{{
    vocabulary_entry("EMIT.XIIDM.FIELD_DROPPED",
                     "a field XIIDM 1.17 XML has no place for was dropped"),
    vocabulary_entry("EMIT.XIIDM.RECORD_DROPPED",
                     "an element XIIDM 1.17 XML does not model was dropped"),
    vocabulary_entry("EMIT.XIIDM.VALUE_DEFAULTED",
                     "a value XIIDM 1.17 XML requires was synthesized"),
    vocabulary_entry("EMIT.XIIDM.VALUE_COLLAPSED",
                     "structure reduced to what XIIDM 1.17 XML can carry"),
    vocabulary_entry("EMIT.XIIDM.VALUE_SUBSTITUTED",
                     "a stated value was replaced by one XIIDM 1.17 XML can hold"),
    vocabulary_entry("EMIT.XIIDM.VALUE_TRUNCATED",
                     "a value was shortened to the width XIIDM 1.17 XML carries"),
    vocabulary_entry("EMIT.XIIDM.RATING_SET_DROPPED",
                     "a branch rating set beyond rate_a/rate_b/rate_c was dropped: XIIDM 1.17 XML has no field for it"),
    vocabulary_entry("EMIT.XIIDM.EXTRAS_DROPPED",
                     "source format passthrough fields the XIIDM 1.17 XML writer does not replay were dropped"),
    vocabulary_entry("EMIT.XIIDM.AREAS_DROPPED",
                     "the area table was dropped: XIIDM 1.17 XML emits none"),
    vocabulary_entry("EMIT.XIIDM.NOT_A_NUMBER",
                     "a non-finite value was written as the sentinel XIIDM 1.17 XML uses, because it has no Inf or NaN"),
    vocabulary_entry("EMIT.XIIDM.REFERENCE_MISSING",
                     "the network has no reference bus, which XIIDM 1.17 XML consumers reject"),
    vocabulary_entry("EMIT.XIIDM.ELEMENT_RELABELED",
                     "a normalized line reads as a transformer in the XIIDM 1.17 XML layout"),
}};
// The XML and JSON forms of IIDM are separate families with codes of their own, so a diagnostic
// tells which of the two was being written. A change to what both forms can hold concerns this
// table and the one above.
constexpr EmitVocabularyEntries k_jiidm_entries{{
    vocabulary_entry("EMIT.JIIDM.FIELD_DROPPED",
                     "a field JIIDM 1.17 JSON has no place for was dropped"),
    vocabulary_entry("EMIT.JIIDM.RECORD_DROPPED",
                     "an element JIIDM 1.17 JSON does not model was dropped"),
    vocabulary_entry("EMIT.JIIDM.VALUE_DEFAULTED",
                     "a value JIIDM 1.17 JSON requires was synthesized"),
    vocabulary_entry("EMIT.JIIDM.VALUE_COLLAPSED",
                     "structure reduced to what JIIDM 1.17 JSON can carry"),
    vocabulary_entry("EMIT.JIIDM.VALUE_SUBSTITUTED",
                     "a stated value was replaced by one JIIDM 1.17 JSON can hold"),
    vocabulary_entry("EMIT.JIIDM.VALUE_TRUNCATED",
                     "a value was shortened to the width JIIDM 1.17 JSON carries"),
    vocabulary_entry("EMIT.JIIDM.RATING_SET_DROPPED",
                     "a branch rating set beyond rate_a/rate_b/rate_c was dropped: JIIDM 1.17 JSON has no field for it"),
    vocabulary_entry("EMIT.JIIDM.EXTRAS_DROPPED",
                     "source format passthrough fields the JIIDM 1.17 JSON writer does not replay were dropped"),
    vocabulary_entry("EMIT.JIIDM.AREAS_DROPPED",
                     "the area table was dropped: JIIDM 1.17 JSON emits none"),
    vocabulary_entry("EMIT.JIIDM.NOT_A_NUMBER",
                     "a non-finite value was written as the sentinel JIIDM 1.17 JSON uses, because it has no Inf or NaN"),
    vocabulary_entry("EMIT.JIIDM.REFERENCE_MISSING",
                     "the network has no reference bus, which JIIDM 1.17 JSON consumers reject"),
    vocabulary_entry("EMIT.JIIDM.ELEMENT_RELABELED",
                     "a normalized line reads as a transformer in the JIIDM 1.17 JSON layout"),
}};
constexpr EmitVocabularyEntries k_cgmes_entries{{
    vocabulary_entry("EMIT.CGMES.FIELD_DROPPED",
                     "a field CGMES 3.0 has no place for was dropped"),
    vocabulary_entry("EMIT.CGMES.RECORD_DROPPED",
                     "an element CGMES 3.0 does not model was dropped"),
    vocabulary_entry("EMIT.CGMES.VALUE_DEFAULTED",
                     "a value CGMES 3.0 requires was synthesized"),
    vocabulary_entry("EMIT.CGMES.VALUE_COLLAPSED",
                     "structure reduced to what CGMES 3.0 can carry"),
    vocabulary_entry("EMIT.CGMES.VALUE_SUBSTITUTED",
                     "a stated value was replaced by one CGMES 3.0 can hold"),
    vocabulary_entry("EMIT.CGMES.VALUE_TRUNCATED",
                     "a value was shortened to the width CGMES 3.0 carries"),
    vocabulary_entry("EMIT.CGMES.RATING_SET_DROPPED",
                     "a branch rating set beyond rate_a/rate_b/rate_c was dropped: CGMES 3.0 has no field for it"),
    vocabulary_entry("EMIT.CGMES.EXTRAS_DROPPED",
                     "source format passthrough fields the CGMES 3.0 writer does not replay were dropped"),
    vocabulary_entry("EMIT.CGMES.AREAS_DROPPED",
                     "the area table was dropped: CGMES 3.0 emits none"),
    vocabulary_entry("EMIT.CGMES.NOT_A_NUMBER",
                     "a non-finite value was written as the sentinel CGMES 3.0 uses, because it has no Inf or NaN"),
    vocabulary_entry("EMIT.CGMES.REFERENCE_MISSING",
                     "the network has no reference bus, which CGMES 3.0 consumers reject"),
    vocabulary_entry("EMIT.CGMES.ELEMENT_RELABELED",
                     "a normalized line reads as a transformer in the CGMES 3.0 layout"),
}};
constexpr EmitVocabularyEntries k_ucte_entries{{
    vocabulary_entry("EMIT.UCTE.FIELD_DROPPED",
                     "a field UCTE-DEF .uct has no place for was dropped"),
    vocabulary_entry("EMIT.UCTE.RECORD_DROPPED",
                     "an element UCTE-DEF .uct does not model was dropped"),
    vocabulary_entry("EMIT.UCTE.VALUE_DEFAULTED",
                     "a value UCTE-DEF .uct requires was synthesized"),
    vocabulary_entry("EMIT.UCTE.VALUE_COLLAPSED",
                     "structure reduced to what UCTE-DEF .uct can carry"),
    vocabulary_entry("EMIT.UCTE.VALUE_SUBSTITUTED",
                     "a stated value was replaced by one UCTE-DEF .uct can hold"),
    vocabulary_entry("EMIT.UCTE.VALUE_TRUNCATED",
                     "a value was shortened to the width UCTE-DEF .uct carries"),
    vocabulary_entry("EMIT.UCTE.RATING_SET_DROPPED",
                     "a branch rating set beyond rate_a/rate_b/rate_c was dropped: UCTE-DEF .uct has no field for it"),
    vocabulary_entry("EMIT.UCTE.EXTRAS_DROPPED",
                     "source format passthrough fields the UCTE-DEF .uct writer does not replay were dropped"),
    vocabulary_entry("EMIT.UCTE.AREAS_DROPPED",
                     "the area table was dropped: UCTE-DEF .uct emits none"),
    vocabulary_entry("EMIT.UCTE.NOT_A_NUMBER",
                     "a non-finite value was written as the sentinel UCTE-DEF .uct uses, because it has no Inf or NaN"),
    vocabulary_entry("EMIT.UCTE.REFERENCE_MISSING",
                     "the network has no reference bus, which UCTE-DEF .uct consumers reject"),
    vocabulary_entry("EMIT.UCTE.ELEMENT_RELABELED",
                     "a normalized line reads as a transformer in the UCTE-DEF .uct layout"),
}};
// The target here is a folder of CSV files, so the summaries say "the PyPSA CSV folder" where
// other tables use a bare format name. A text generated from a common pattern would have to allow
// for that article.
constexpr EmitVocabularyEntries k_pypsa_entries{{
    vocabulary_entry("EMIT.PYPSA.FIELD_DROPPED",
                     "a field the PyPSA CSV folder has no place for was dropped"),
    vocabulary_entry("EMIT.PYPSA.RECORD_DROPPED",
                     "an element the PyPSA CSV folder does not model was dropped"),
    vocabulary_entry("EMIT.PYPSA.VALUE_DEFAULTED",
                     "a value the PyPSA CSV folder requires was synthesized"),
    vocabulary_entry("EMIT.PYPSA.VALUE_COLLAPSED",
                     "structure reduced to what the PyPSA CSV folder can carry"),
    vocabulary_entry("EMIT.PYPSA.VALUE_SUBSTITUTED",
                     "a stated value was replaced by one the PyPSA CSV folder can hold"),
    vocabulary_entry("EMIT.PYPSA.VALUE_TRUNCATED",
                     "a value was shortened to the width the PyPSA CSV folder carries"),
    vocabulary_entry("EMIT.PYPSA.RATING_SET_DROPPED",
                     "a branch rating set beyond rate_a/rate_b/rate_c was dropped: the PyPSA CSV folder has no field for it"),
    vocabulary_entry("EMIT.PYPSA.EXTRAS_DROPPED",
                     "source format passthrough fields the PyPSA CSV folder writer does not replay were dropped"),
    vocabulary_entry("EMIT.PYPSA.AREAS_DROPPED",
                     "the area table was dropped: the PyPSA CSV folder emits none"),
    vocabulary_entry("EMIT.PYPSA.NOT_A_NUMBER",
                     "a non-finite value was written as the sentinel the PyPSA CSV folder uses, because it has no Inf or NaN"),
    vocabulary_entry("EMIT.PYPSA.REFERENCE_MISSING",
                     "the network has no reference bus, which the PyPSA CSV folder consumers reject"),
    vocabulary_entry("EMIT.PYPSA.ELEMENT_RELABELED",
                     "a normalized line reads as a transformer in the PyPSA CSV folder layout"),
}};

// Pointers to every entry, for the registry area.
constexpr std::array<const EmitVocabulary*, k_emit_family_count> k_families{
    &k_powermodels_entries, &k_egret_entries, &k_psse_entries,  &k_powerworld_entries, &k_pandapower_entries,
    &k_matpower_entries,    &k_pslf_entries,  &k_brask_entries, &k_xiidm_entries,      &k_jiidm_entries,
    &k_cgmes_entries,       &k_ucte_entries,  &k_pypsa_entries};

// Flattens the tables family by family, each family's slots side by side. Being evaluated at
// compile time, it also checks `k_families`: were the family count raised without adding a pointer
// there, the missing element would be null, and reading through it would stop the build instead of
// failing at run time.
constexpr std::array<const core::DiagnosticInfo*, k_emit_family_count * k_emit_slot_count> all_entries() {
  // The braces set every pointer to null first; a constexpr function needs its array initialized
  // before C++20, and the loops below then overwrite each element.
  std::array<const core::DiagnosticInfo*, k_emit_family_count * k_emit_slot_count> entries{};
  for (std::size_t family = 0; family < k_emit_family_count; ++family) {
    for (std::size_t slot = 0; slot < k_emit_slot_count; ++slot) {
      // Family and slot together give a unique place. With twelve slots per family, family 2 and
      // slot 3 give 2 * 12 + 3 = 27, which is the PSS/E entry for collapsed values. The address
      // taken is that of the entry in its own table, not of a copy, so the pointer also matches
      // the address test in `emit_slot_of`.
      entries[family * k_emit_slot_count + slot] = &(*k_families[family])[slot];
    }
  }
  return entries;
}
// Kept as a named constant at namespace scope so that the pointers have static storage for the
// area below to refer to; a temporary would be gone after that initialization.
constexpr auto k_all_entries = all_entries();
// All families are registered under one area name, so a new family needs no area of its own, only
// its place in `k_families`.
constexpr std::array<core::DiagnosticArea, 1> k_mod_areas{core::DiagnosticArea{"tx.format.emit", k_all_entries}};

// The generated uids in one open-addressed table of their places in the sorted set: a search of
// the set costs a cache miss per step on a large network, a look-up here about one.
class GeneratedUids {
 public:
  // Builds the whole index once; nothing is added or removed afterwards. The set must stay alive
  // and unchanged while this object is used, since the slots hold positions in it and not the
  // texts.
  explicit GeneratedUids(const UidSet& uids) : uids_(uids) {
    // The capacity starts at 16 and doubles until it is at least twice the number of uids: 8 uids
    // keep 16 slots, 9 need 18 and so get 32. That keeps it a power of two, which the masking
    // relies on, and leaves at least half of the slots empty, which ends every probe. An empty set
    // still gets 16 slots, so the mask is valid there too.
    std::size_t capacity = 16;
    while (capacity < uids.size() * 2) capacity *= 2;
    // Every slot has to be marked empty before the first insertion, because the probe below takes
    // any other value for an occupied slot.
    slots_.assign(capacity, k_empty);
    for (std::size_t index = 0; index < uids.size(); ++index) {
      // The mask keeps the low bits of the hash, the same as a remainder by the capacity. When the
      // slot is taken, the search moves on by one and wraps at the end: with 16 slots, slot 15 is
      // followed by (15 + 1) & 15 = 0. The cast gives the signed offset type that the iterator's
      // index expects.
      std::size_t slot = fast_text_hash(uids.begin()[static_cast<std::ptrdiff_t>(index)]) & (capacity - 1);
      while (slots_[slot] != k_empty) slot = (slot + 1) & (capacity - 1);
      // Storing the position rather than the text keeps a slot one word wide, so neighbouring
      // slots of a probe tend to share a cache line.
      slots_[slot] = index;
    }
  }
  // Hashes the uid and goes on to the look-up below. Callers that already have the hash, as
  // `count_source_uids` does after its prefetch, call that one directly to avoid hashing twice.
  bool contains(std::string_view uid) const { return contains(uid, fast_text_hash(uid)); }
  // The same, given the uid's hash (`fast_text_hash`).
  bool contains(std::string_view uid, std::uint64_t hash) const {
    // The probe has to follow the same path as the insertion in the constructor, with the same
    // start, step and wrap, or stored uids would be missed. The loop has no end condition of its
    // own; it stops because the table always has empty slots.
    for (std::size_t slot = hash & (slots_.size() - 1);; slot = (slot + 1) & (slots_.size() - 1)) {
      // An insertion takes the first empty slot on its path, so a uid that was stored would have
      // been met before this one. This holds only because entries are never removed: clearing a
      // slot would cut off the uids stored beyond it.
      if (slots_[slot] == k_empty) return false;
      // Different uids can share a slot or even a hash, so the text itself decides. A mismatch
      // means only that the probe goes on.
      if (uids_.begin()[static_cast<std::ptrdiff_t>(slots_[slot])] == uid) return true;
    }
  }
  // Starts fetching the first slot a look-up of this hash reads.
  void prefetch(std::uint64_t hash) const noexcept { __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]); }

 private:
  // No position in the set can equal this value, since a container cannot hold that many elements;
  // 0 would not do, as it is the position of the first uid.
  static constexpr std::size_t k_empty = SIZE_MAX;
  // A reference, not a copy: the index must not outlive the set it was built from, and a change to
  // the set would leave the stored positions pointing at other uids.
  const UidSet& uids_;
  // Its size is the capacity chosen in the constructor and never changes, so `slots_.size() - 1`
  // is the mask everywhere.
  std::vector<std::size_t> slots_;
};

// Set uids of one element list that are not generated.
// The look-ups go in groups whose first slots are all fetched before any is read, so that their
// cache misses on a large network overlap instead of following one another.
template <class List>
std::size_t count_source_uids(const List& list, const GeneratedUids& generated) {
  // Sets how many look-ups are in flight at once. It affects speed only; the count comes out the
  // same for any group size above 0.
  constexpr std::size_t k_group = 16;
  // One hash per place in the group, reused from group to group. A place whose element has no uid
  // keeps whatever an earlier group left there, so the second pass must test the uid again before
  // it reads the hash.
  std::array<std::uint64_t, k_group> hashes{};
  std::size_t count = 0;
  const std::size_t size = list.size();
  // Steps through the list in groups: 20 elements are handled as 0 to 15 and then 16 to 19. An
  // empty list skips the loop and gives 0.
  for (std::size_t first = 0; first < size; first += k_group) {
    // The last group may be short, and without this bound both passes would read beyond the end of
    // the list.
    const std::size_t last = std::min(size, first + k_group);
    // First pass: hashes and prefetches only. Reading a slot here would wait for its cache line
    // before the next fetch had been started, which is the delay that the grouping avoids.
    for (std::size_t i = first; i < last; ++i) {
      if (!list[i].uid) continue;
      hashes[i - first] = fast_text_hash(*list[i].uid);
      generated.prefetch(hashes[i - first]);
    }
    // Second pass, over the same elements in the same order, so that `i - first` finds the hash
    // the first pass left for each of them.
    for (std::size_t i = first; i < last; ++i) {
      // The uid is tested first because the look-up dereferences it and uses its hash, and neither
      // is valid for an element without one. Elements without a uid are not counted.
      if (list[i].uid && !generated.contains(*list[i].uid, hashes[i - first])) ++count;
    }
  }
  return count;
}

}  // namespace

// The reference points to a table with static storage, so callers may keep it, and entries taken
// from it, for as long as they like.
const EmitVocabulary& emit_vocabulary(EmitFamily family) noexcept {
  // The switch has no default on purpose of its cases being complete: compilers that check
  // switches over enums can then point out a family added to the enum but not here.
  switch (family) {
    case EmitFamily::powermodels: return k_powermodels_entries;
    case EmitFamily::egret: return k_egret_entries;
    case EmitFamily::psse: return k_psse_entries;
    case EmitFamily::powerworld: return k_powerworld_entries;
    case EmitFamily::pandapower: return k_pandapower_entries;
    case EmitFamily::matpower: return k_matpower_entries;
    case EmitFamily::pslf: return k_pslf_entries;
    case EmitFamily::brask: return k_brask_entries;
    case EmitFamily::xiidm: return k_xiidm_entries;
    case EmitFamily::jiidm: return k_jiidm_entries;
    case EmitFamily::cgmes: return k_cgmes_entries;
    case EmitFamily::ucte: return k_ucte_entries;
    case EmitFamily::pypsa: return k_pypsa_entries;
  }
  // Without a return at this point, a value cast from an integer outside the named families would
  // run off the end of the function, which is undefined behaviour.
  return k_matpower_entries;  // not reached: the switch names every family
}

// Finds an entry's slot by a linear search of the given table and returns its position as the enum
// value, so position 3 comes back as the slot whose value is 3. The result is empty when no entry
// matches, and callers have to check for that before using it.
std::optional<EmitSlot> emit_slot_of(const EmitVocabulary& table, const core::DiagnosticInfo& entry) noexcept {
  for (std::size_t slot = 0; slot < table.size(); ++slot) {
    // The address test settles the usual case of a reference taken from this very table. The
    // comparison after it also accepts an entry held as a separate object, such as a copy, whose
    // address differs.
    if (&table[slot] == &entry || core::same_entry(table[slot], entry)) return static_cast<EmitSlot>(slot);
  }
  return std::nullopt;
}

std::size_t detailed_connectivity_record_count(const DetailedConnectivity& detailed_connectivity) noexcept {
  return detailed_connectivity_record_total(detailed_connectivity);
}

// Returns the size of one collection of the hierarchy, chosen by its member name. An unknown name
// gives 0, just as an empty collection does, so a misspelt name is not reported.
std::size_t detailed_connectivity_collection_size(const DetailedConnectivity& detailed_connectivity,
                                                  std::string_view collection) noexcept {
  const auto sizes = detailed_connectivity_sizes(detailed_connectivity);
  // Names and sizes are matched by position alone: `sizes[i]` belongs to the name at `i`. Both
  // lists therefore have to keep the same order and length.
  for (std::size_t i = 0; i < k_detailed_connectivity_members.size(); ++i) {
    if (k_detailed_connectivity_members[i] == collection) return sizes[i];
  }
  return 0;
}

// Collects one phrase for each kind of context the network carries and joins them into a single
// sentence after `label`. For a label "X", a network with a case date and 3 source uids gives "X
// has no complete source-neutral grid exchange context; dropped case metadata fields `case_date`,
// 3 source-assigned stable component identity value(s)". The network is only read.
std::optional<std::string> grid_exchange_context_note(const BalancedNetwork& network, std::string_view label) {
  const BalancedNetworkTables& tables = network.tables();
  std::vector<std::string> items;

  const CaseMetadata& metadata = tables.case_metadata;
  // The views refer to the string literals pushed below, so they stay valid without copies. The
  // names appear in the note in the order of these tests.
  std::vector<std::string_view> metadata_names;
  // Only the presence of each field matters; its value does not go into the note.
  if (metadata.case_date) metadata_names.push_back("case_date");
  if (metadata.forecast_distance) metadata_names.push_back("forecast_distance");
  if (metadata.source_model_format) metadata_names.push_back("source_model_format");
  if (metadata.minimum_validation_level) metadata_names.push_back("minimum_validation_level");
  // Without this test, a network with none of the four fields would get an item holding an empty
  // pair of backquotes.
  if (!metadata_names.empty()) {
    std::string item = "case metadata fields `";
    for (std::size_t i = 0; i < metadata_names.size(); ++i) {
      // The separator closes one backquoted name and opens the next, while the first backquote
      // comes from the opening text and the last from the line after the loop. Two names read
      // `case_date`, `forecast_distance`.
      if (i > 0) item += "`, `";
      item += metadata_names[i];
    }
    item += '`';
    items.push_back(std::move(item));
  }

  // The hierarchy may be absent, so it is tested before `get()` is called on it.
  if (tables.detailed_connectivity) {
    const std::size_t records = detailed_connectivity_record_count(tables.detailed_connectivity->get());
    // A hierarchy that is present but holds no records loses nothing in writing, so it is left out
    // of the note.
    if (records > 0) {
      items.push_back(core::str_cat("the `detailed_connectivity` hierarchy and topology (", records, " record(s))"));
    }
  }

  // Built once and shared by the ten counts below, since building it visits every generated uid.
  // It refers to the set inside the network's tables, which outlives this local object.
  const GeneratedUids generated(tables.generated_uids.get());
  // Each list has its own element type, so the template is instantiated per list and the results
  // are added up. A new kind of element with a uid has to be added to this sum, or its identities
  // go unmentioned.
  std::size_t source_uids = count_source_uids(tables.buses, generated) + count_source_uids(tables.loads, generated) +
                            count_source_uids(tables.shunts, generated) +
                            count_source_uids(tables.static_var_compensators, generated) +
                            count_source_uids(tables.branches, generated) +
                            count_source_uids(tables.switches, generated) +
                            count_source_uids(tables.generators, generated) +
                            count_source_uids(tables.storage, generated) + count_source_uids(tables.hvdc, generated) +
                            count_source_uids(tables.transformers_3w, generated);
  for (const Area& area : tables.areas) {
    // An area's uid counts whenever it is set; unlike those of the lists above, it is not looked
    // up among the generated uids.
    if (area.uid) ++source_uids;
  }
  // Generated uids are not counted, so a network whose elements carry only those, and whose areas
  // have none, gets no identity item.
  if (source_uids > 0) {
    items.push_back(core::str_cat(source_uids, " source-assigned stable component identity value(s)"));
  }
  // These two items depend only on whether the metadata is there, so they carry no count.
  if (tables.geo) items.emplace_back("geographic coordinate reference metadata");
  if (tables.solver) items.emplace_back("solver and solution-control metadata");

  // An empty result tells the caller that there is nothing to report. The test has to come before
  // the text is started, which would otherwise end in "dropped" with nothing after it.
  if (items.empty()) return std::nullopt;
  std::string note = core::str_cat(label, " has no complete source-neutral grid exchange context; dropped ");
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The comma goes before every item but the first, so the note ends with the last item and has
    // no trailing separator or full stop.
    if (i > 0) note += ", ";
    note += items[i];
  }
  return note;
}

// The span views a constant array with static storage that is initialized at compile time, so it
// can be read during the start-up of other translation units and stays valid until the program
// ends.
std::span<const core::DiagnosticArea> emit_vocabulary_diagnostic_areas() noexcept { return k_mod_areas; }

}  // namespace kelvane::tx
