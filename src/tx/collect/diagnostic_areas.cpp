// Every registered diagnostic entry of the transmission package, listed area by area.
#include "tx/collect/diagnostic_areas.h"

#include <array>
#include <vector>

#include "tx/collect/case_error.h"
#include "tx/format/brask/findings.h"
#include "tx/format/cgmes/read/driver.h"
#include "tx/format/xiidm/findings.h"
#include "tx/format/ieee_cdf/cards.h"
#include "tx/format/matpower/findings.h"
#include "tx/format/mod/emit_vocabulary.h"
#include "tx/contingency/diagnostics.h"
#include "tx/format/mod/time_point.h"
#include "tx/format/mod/time_series.h"
#include "tx/format/egret/findings.h"
#include "tx/format/goc3/findings.h"
#include "tx/format/pandapower/findings.h"
#include "tx/format/opfdata/findings.h"
#include "tx/format/powermodels/findings.h"
#include "tx/format/pslf/findings.h"
#include "tx/format/powerworld/findings.h"
#include "tx/format/psse/findings.h"
#include "tx/format/pypsa/findings.h"
#include "tx/format/ucte/findings.h"
#include "tx/geo/diagnostics.h"
#include "tx/network/value_domain.h"
#include "tx/normalize/normalize.h"

namespace kelvane::tx {
namespace {

// The size is written out beside the list, so the two change together: a 22nd entry without a
// larger size does not compile, while a size larger than the list leaves null pointers at the end
// for whoever walks the area.
constexpr std::array<const core::DiagnosticInfo*, 21> k_case_error_entries{
    &k_parse_matpower_malformed,
    &k_build_index_unknown_bus,
    &k_build_branch_zero_impedance,
    &k_build_branch_not_a_number,
    &k_build_branch_degenerate_tap,
    &k_validate_gen_cost_missing,
    &k_validate_gen_cost_not_a_number,
    &k_validate_gen_cost_patch_invalid,
    &k_validate_gen_cost_count_mismatch,
    &k_validate_dc_line_cost_count_mismatch,
    &k_canonicalize_normalize_no_reference_bus,
    &k_build_index_reference_bus_count,
    &k_canonicalize_normalize_invalid_base_mva,
    &k_canonicalize_normalize_invalid_option,
    &k_build_index_ungrounded_component,
    &k_read_io_failed,
    &k_build_geo_unlocated_elements,
    &k_parse_source_malformed,
    &k_emit_format_required_value_missing,
    &k_request_format_unknown,
    &k_request_format_write_unsupported,
};

// Entries of two sources share this area: the value-domain check of the network and three outcomes
// of normalisation. Two other normalisation codes, for an invalid base MVA and an invalid option,
// sit in the case-error array above, so a new code is looked for in both before it is added.
constexpr std::array<const core::DiagnosticInfo*, 4> k_network_entries{
    &k_validate_balanced_value_domain,
    &k_canonicalize_normalize_bounds_clamped,
    &k_canonicalize_normalize_gen_cost_absent,
    &k_canonicalize_normalize_reference_designated,
};

constexpr std::array<const core::DiagnosticInfo*, 2> k_format_layer_entries{&k_validate_time_point_invalid_label,
                                                                          &k_validate_time_series_shape};

// Builds the list in a fixed order: the 17 areas named here first, then those that four other
// functions supply. The three arrays above are constexpr at namespace scope and so have static
// storage, which lets an area refer to them after this function has returned.
std::vector<core::DiagnosticArea> collect_areas() {
  std::vector<core::DiagnosticArea> areas{
      {"tx.collect.case_error", k_case_error_entries},
      {"tx.network", k_network_entries},
      {"tx.format.mod", k_format_layer_entries},
      {"tx.format.matpower", k_matpower_diagnostics},
      {"tx.format.powermodels", k_powermodels_diagnostics},
      {"tx.format.powerworld", k_powerworld_diagnostics},
      {"tx.format.egret", k_egret_diagnostics},
      {"tx.format.goc3", k_goc3_diagnostics},
      {"tx.format.pandapower", k_pandapower_diagnostics},
      {"tx.format.brask", k_brask_diagnostics},
      {"tx.format.opfdata", k_opfdata_diagnostics},
      {"tx.format.psse", k_psse_diagnostics},
      {"tx.format.pslf", k_pslf_diagnostics},
      {"tx.format.pypsa", k_pypsa_diagnostics},
      {"tx.format.ucte", k_ucte_diagnostics},
      {"tx.format.xiidm", k_xiidm_diagnostics},
      {"tx.geo", k_geo_diagnostics},
  };
  // These four sources hand over a run of areas rather than one array of entries, so their area
  // names are kept where the entries are defined. The contingency source, for example, adds four:
  // con, sub, mon and expand. An area added there shows up here without a change to this function.
  for (const auto& area : emit_vocabulary_diagnostic_areas()) areas.push_back(area);
  for (const auto& area : ieee_cdf_diagnostic_areas()) areas.push_back(area);
  for (const auto& area : cgmes_read_diagnostic_areas()) areas.push_back(area);
  for (const auto& area : contingency_diagnostic_areas()) areas.push_back(area);
  return areas;
}

}  // namespace

// The first call collects the areas and later calls reuse them; the language makes concurrent
// first callers wait until the one initialisation is done. Collecting allocates, and since the
// function is noexcept, an exception thrown on that first call ends the program instead of
// reaching the caller.
std::span<const core::DiagnosticArea> tx_diagnostic_areas() noexcept {
  // Never destroyed: a read may still be running while the process exits.
  static const std::vector<core::DiagnosticArea>& areas = *new std::vector<core::DiagnosticArea>(collect_areas());
  // The span views the one vector, which is not modified after it is built, so callers may keep
  // the span for the life of the process.
  return areas;
}

}  // namespace kelvane::tx
