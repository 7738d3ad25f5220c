// The loss report of the PSLF .epc writer: what the network states that the written case leaves out.
#include <cmath>
#include <set>

#include "core/validation/text.h"
#include "tx/format/mod/writer_checks.h"
#include "tx/format/pslf/core.h"
#include "tx/format/pslf/findings.h"
#include "tx/format/pslf/writer_internal.h"
#include "tx/network/star_expansion.h"
#include "tx/network/to_side_admittance.h"

namespace kelvane::tx::pslf_detail {
namespace {

// Walks the tables of a network and records a finding for each kind of data that the written case
// cannot hold. Most checks stand alone: a predicate picks the elements that lose something, and a
// count above zero makes one finding. Extras work differently, since PslfDroppedExtras gathers
// names over several lists before it reports once. The last two findings rest on WriterCounts
// instead of the tables, so the counts must be final when report_pslf_losses is called. Nothing
// here changes the network, and findings are appended in the order of the numbered steps.
constexpr std::string_view k_replayed_extras[] = {
    "id",          "pslf_mw",    "pslf_mvar",    "pslf_mw_i", "pslf_mvar_i", "pslf_mw_z",    "pslf_mvar_z",
    "pslf_pu_mw",  "pslf_pu_mvar", "pslf_pu_g",  "pslf_pu_b", "pslf_tbase",  "pslf_circuit", "pslf_section_id",
};

// Matches the whole name, case included. A name missing from the list is reported as dropped, so
// the list has to stay in step with what the writer puts back. For example, "pslf_tbase" is passed
// over, while the "pslf_rhs_extra" tail that the reader stores is reported.
bool replayed(std::string_view name) noexcept {
  for (std::string_view known : k_replayed_extras) {
    if (known == name) return true;
  }
  return false;
}

// One member that tests true is enough, so a generator counts once however many of these columns
// it states.
bool pslf_caps_stated(const GeneratorCaps& caps) noexcept {
  return caps.pc1 || caps.pc2 || caps.qc1min || caps.qc1max || caps.qc2min || caps.qc2max || caps.ramp_agc ||
         caps.ramp_10 || caps.ramp_30 || caps.ramp_q || caps.apf;
}

// Collects over any number of visit calls and reports once at the end. It keeps the distinct field
// names and the number of elements apart, because one name may occur on many elements and one
// element may carry many names.
class PslfDroppedExtras {
 public:
  template <class List>
  void visit(const List& elements) {
    for (const auto& element : elements) {
      const core::json::Value object = element.extras.object();
      // Elements whose extras hold no object have no names to lose.
      if (!object.is_object()) continue;
      // Keeps the tally per element: one with two unreplayed fields adds two names to the set but
      // only one to marked_.
      bool marked = false;
      for (std::size_t i = 0; i < object.size(); ++i) {
        const std::string_view name = object.member_name(i);
        if (replayed(name)) continue;
        names_.emplace(name);
        marked = true;
      }
      marked_ += marked ? 1 : 0;
    }
  }

  void report(FindingCollector& findings) const {
    if (marked_ == 0) return;
    std::string listed;
    std::size_t shown = 0;
    // The set gives names in sorted order without duplicates, so the message does not depend on
    // the order of the elements. The separator closes one backquote and opens the next; the
    // outermost pair is added when the message is put together.
    for (const std::string& name : names_) {
      if (shown == 6) break;
      if (shown > 0) listed.append("`, `");
      listed.append(name);
      ++shown;
    }
    // Keeps the message short when there are many names: with 8 distinct names, six are listed and
    // " and 2 more" follows.
    const std::string more = names_.size() > 6 ? core::str_cat(" and ", names_.size() - 6, " more") : std::string{};
    record_finding(findings, k_emit_pslf_extras_dropped,
                   core::str_cat(marked_, " element(s) state field(s) `", listed, "`", more, " that no ",
                                 k_pslf_label, " record holds; dropped"));
  }

 private:
  // Holds owned strings, so the names stay valid after the JSON values they were read from are
  // gone.
  std::set<std::string, std::less<>> names_;
  std::size_t marked_ = 0;
};

}  // namespace

void report_pslf_losses(const BalancedNetwork& network, const WriterCounts& counts, FindingCollector& findings) {
  const BalancedNetworkTables& tables = network.tables();
  const auto note = [&](const core::DiagnosticInfo& entry, std::string message) {
    record_finding(findings, entry, std::move(message));
  };
  // Returns the count itself, so that a caller can both test it and print it in a single if
  // statement.
  const auto count_if = [](const auto& list, auto predicate) {
    std::size_t count = 0;
    for (const auto& element : list) count += predicate(element) ? 1 : 0;
    return count;
  };

  // 1. Asymmetric DC power limits.
  if (auto n = count_if(tables.hvdc, [](const Hvdc& h) { return std::fabs(h.pmin + h.pmax) > 1e-9; })) {
    note(k_emit_pslf_field_dropped,
         core::str_cat(n, " HVDC line(s) have asymmetric power limits (pmin != -pmax); the PSLF .epc dc record "
                          "carries only rate1 (= pmax), so pmin reads back as -pmax"));
  }
  // 2. Storage, and the element kinds without a section.
  if (!tables.storage.empty()) {
    note(k_emit_pslf_record_dropped,
         core::str_cat(tables.storage.size(), " storage unit(s) dropped: PSLF .epc has no storage record"));
  }
  if (!tables.static_var_compensators.empty()) {
    note(k_emit_pslf_record_dropped,
         core::str_cat(tables.static_var_compensators.size(),
                       " static var compensator(s) dropped: this PSLF .epc writer emits no record for them"));
  }
  if (!tables.switches.empty()) {
    note(k_emit_pslf_record_dropped,
         core::str_cat(tables.switches.size(), " switch(es) dropped: PSLF .epc has no switch record"));
  }
  // 3. Generator costs.
  if (count_if(tables.generators, [](const Generator& g) { return g.cost.has_value(); }) > 0) {
    note(k_emit_pslf_field_dropped, "generator cost curves dropped: PSLF .epc carries no cost data");
  }
  // 4. Capability and ramp columns.
  if (auto n = count_if(tables.generators, [](const Generator& g) { return pslf_caps_stated(g.caps); })) {
    note(k_emit_pslf_field_dropped,
         core::str_cat("generator capability/ramp columns dropped for ", n,
                       " generator(s): a PSLF .epc generator record states no reactive capability curve point and "
                       "no ramp column"));
  }
  // 5. DC line costs.
  if (count_if(tables.hvdc, [](const Hvdc& h) { return h.cost.has_value(); }) > 0) {
    note(k_emit_pslf_field_dropped, "DC line cost curves dropped: PSLF .epc carries no cost data");
  }
  // 6. Terminal admittances of lines out of service (those in service are written as end shunts).
  if (auto n = count_if(tables.branches, [&](const Branch& b) {
        // Branches written as transformers are left to the next step. Of the lines, only those
        // with uneven charging that does not go out as end shunts lose anything.
        return written_as_line(tables, b) && has_uneven_charging(b) && !uneven_charging_as_end_shunts(b);
      })) {
    note(k_emit_pslf_value_collapsed,
         core::str_cat(n, " branch terminal admittance record(s) of lines out of service collapsed to total "
                          "susceptance: a PSLF line record carries one susceptance, split evenly"));
  }
  // 7. Transformer admittance at the to side that no shunt can carry (not a finite number).
  if (auto n = count_if(tables.branches, [&](const Branch& b) {
        // Leaves out lines, and transformers for which the helper yields an admittance, so that
        // only the remaining transformers are examined.
        if (written_as_line(tables, b) || transformer_to_side_admittance(b)) return false;
        const double g = b.charging ? b.charging->g_to : 0.0;
        // Without a charging record, half of the total susceptance belongs to this end: b = 0.04
        // gives 0.02 here. The conductance is then taken as zero.
        const double susceptance = b.charging ? b.charging->b_to : b.b * 0.5;
        // Only an exact zero in both parts means there was nothing to lose. NaN equals nothing, so
        // a NaN in either part makes the branch count.
        return !(g == 0.0 && susceptance == 0.0);
      })) {
    note(k_emit_pslf_field_dropped,
         core::str_cat(n, " transformer to-side admittance record(s) dropped: a PSLF transformer record states its "
                          "magnetising admittance at the primary only, and these are not finite numbers"));
  }
  // 8. Current ratings.
  if (auto n = count_if(tables.branches, [](const Branch& b) { return b.current_ratings.has_value(); })) {
    note(k_emit_pslf_field_dropped,
         core::str_cat(n, " branch current rating record(s) dropped: a PSLF .epc branch record states its ratings in "
                          "MVA through rate1, rate2, and rate3"));
  }
  // 9. Rating sets.
  const EmitVocabulary& vocabulary = emit_vocabulary(EmitFamily::pslf);
  warn_dropped_rating_sets(vocabulary, k_pslf_label, tables.branches.get(), findings);
  // 10. Extras the writer does not replay (generators have no extras).
  PslfDroppedExtras dropped;
  dropped.visit(tables.buses);
  dropped.visit(tables.branches);
  dropped.visit(tables.loads);
  dropped.visit(tables.shunts);
  dropped.visit(tables.switches);
  dropped.visit(tables.storage);
  dropped.visit(tables.hvdc);
  dropped.visit(tables.transformers_3w);
  dropped.report(findings);
  // 11. Area attributes.
  warn_dropped_area_fields(vocabulary, k_pslf_label, true, network, findings);
  // 12. Branch solutions.
  if (auto n = count_if(tables.branches, [](const Branch& b) { return b.solution.has_value(); })) {
    note(k_emit_pslf_field_dropped,
         core::str_cat(n, " branch solution value set(s) dropped: a PSLF .epc branch record states impedance, taps, "
                          "and ratings and no solved flow"));
  }
  // 13. Remote regulation.
  if (auto n = count_if(tables.generators, [](const Generator& g) { return g.regulated_bus.has_value(); })) {
    note(k_emit_pslf_field_dropped,
         core::str_cat(n, " generator(s) lost their remote regulated bus: the PSLF .epc generator record this writer "
                          "emits controls the unit's own terminal"));
  }
  // 14. Secondary and tertiary windings.
  if (count_if(tables.transformers_3w, [](const Transformer3W& t) {
        // Starts at index 1 because index 0 is the primary winding, which the record does carry. A
        // tap of 1.0 and a rate_a of 0 count as nothing stated, so a secondary tap of 1.025
        // triggers the finding and a tap of 1.0 without a rating does not.
        for (std::size_t w = 1; w < 3; ++w) {
          if (std::fabs(t.windings[w].tap - 1.0) > 1e-9 || std::fabs(t.windings[w].rate_a) > 1e-9) return true;
        }
        return false;
      }) > 0) {
    note(k_emit_pslf_field_dropped,
         "PSLF 3-winding export carries the primary winding ratio/ratings only; secondary/tertiary winding "
         "ratios/ratings dropped");
  }
  // A winding out of service while the other two carry power: the record has one status.
  std::size_t open = 0;
  // Points into the network's own list, so it holds only while the network is left unchanged. It
  // is non-null whenever open is above zero.
  const Transformer3W* first_open = nullptr;
  for (const Transformer3W& transformer : tables.transformers_3w) {
    // A transformer that is out of service as a whole loses nothing, since the single status of
    // the record can say that.
    if (!transformer.in_service || !open_winding(transformer)) continue;
    // The old value of the counter is tested, so only the first match sets the pointer while later
    // ones just add to the count.
    if (open++ == 0) first_open = &transformer;
  }
  if (open > 0) {
    const auto& [w1, w2, w3] = first_open->windings;
    // Falls back to the three bus numbers when there is no uid, for example "12-15-18".
    const std::string label =
        first_open->uid ? *first_open->uid : core::str_cat(w1.bus, "-", w2.bus, "-", w3.bus);
    note(k_emit_pslf_field_dropped,
         core::str_cat(open, " three-winding transformer(s) with one winding out of service written with every "
                             "winding in service: a PSLF .epc three-winding record carries one status; first `",
                       label, "`"));
  }
  // 15. Transformer controls.
  if (auto n = count_if(tables.branches, [](const Branch& b) { return b.control.has_value(); })) {
    note(k_emit_pslf_field_dropped,
         core::str_cat(n, " transformer(s) lost their regulating control (mode/tap limits/regulated bus): the PSLF "
                          ".epc transformer record carries no control columns"));
  }
  // 16. Switched shunt controls.
  if (auto n = count_if(tables.shunts, [](const Shunt& s) { return s.control.has_value(); })) {
    note(k_emit_pslf_field_dropped,
         core::str_cat(n, " switched shunt(s) written as fixed: the PSLF .epc shunt record this writer emits has no "
                          "switching-control columns (mode/band/step blocks)"));
  }
  // 17. Repaired quoted fields.
  if (counts.quoted_fields > 0) {
    note(k_emit_pslf_value_substituted,
         core::str_cat(counts.quoted_fields,
                       " quoted field(s) contained a double quote that would corrupt an EPC record; replaced with "
                       "spaces"));
  }
  // 18. Sentinels.
  if (counts.non_finite) {
    note(k_emit_pslf_not_a_number, "non-finite values written as ±1e10 sentinels (PSLF has no Inf/NaN)");
  }
}

}  // namespace kelvane::tx::pslf_detail
