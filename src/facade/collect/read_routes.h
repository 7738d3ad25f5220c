// The read routes that do more than hand a source to the transmission probe: GO Challenge 3
// problem and solution documents, GridFM datasets, multi-period Egret documents, PyPSA folders,
// geographic sidecars and PowerWorld displays, and PSS/E side files (contingency, subsystem and
// monitored-element texts).
//
// A route whose reader is not part of this build fails with REQUEST.FORMAT.UNKNOWN "`{token}`
// reading is not available in this build" (the source retained), after the checks the route makes
// before its reader runs.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string_view>

#include "core/error.h"
#include "core/json/value.h"
#include "core/source/source.h"
#include "core/validation/registry.h"
#include "facade/lib/module_value.h"
#include "tx/format/goc3/findings.h"
#include "tx/format/mod/format_registry.h"
#include "tx/format/mod/json_case_classifier.h"

namespace kelvane::facade {

inline constexpr core::DiagnosticInfo k_request_parse_kelvane_ir{
    "REQUEST.PARSE.KELVANE_IR", core::Severity::Error, core::ErrorCategory::Request,
    "Kelvane IR is decoded with deserialize, not parse", core::CodeStatus::active()};
// PARSE.GOC3.MALFORMED is registered with the GO Challenge 3 readers.
using tx::k_parse_goc3_malformed;
inline constexpr core::DiagnosticInfo k_read_goc3_ambiguous_documents{
    "READ.GOC3.AMBIGUOUS_DOCUMENTS", core::Severity::Error, core::ErrorCategory::Parse,
    "a GO Challenge 3 source contains more than one problem or solution data file", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_goc3_problem_required{
    "READ.GOC3.PROBLEM_REQUIRED", core::Severity::Error, core::ErrorCategory::Parse,
    "a GO Challenge 3 solution data file requires its matching problem data file", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_geo_not_text{
    "READ.GEO.NOT_TEXT", core::Severity::Error, core::ErrorCategory::Parse,
    "a geographic layer document is not valid UTF-8 text", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_con_not_text{
    "READ.CON.NOT_TEXT", core::Severity::Error, core::ErrorCategory::Parse,
    "a PSS/E contingency description file is not valid UTF-8 text", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_sub_not_text{
    "READ.SUB.NOT_TEXT", core::Severity::Error, core::ErrorCategory::Parse,
    "a PSS/E subsystem description file is not valid UTF-8 text", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_mon_not_text{
    "READ.MON.NOT_TEXT", core::Severity::Error, core::ErrorCategory::Parse,
    "a PSS/E monitored element file is not valid UTF-8 text", core::CodeStatus::active()};

// Which of the four GO Challenge 3 roots ("network", "time_series_input", "reliability",
// "time_series_output") a document holds with a value other than null.
struct Goc3Roots {
  bool network = false;
  bool time_series_input = false;
  bool reliability = false;
  bool time_series_output = false;

  // The three problem roots without "time_series_output".
  bool is_problem() const noexcept {
    return network && time_series_input && reliability && !time_series_output;
  }
  // "time_series_output" without all three problem roots.
  bool is_solution() const noexcept {
    return time_series_output && !(network && time_series_input && reliability);
  }
  bool is_both() const noexcept { return network && time_series_input && reliability && time_series_output; }
};

// The roots of a JSON buffer (after a byte-order mark): an object's members, or a top-level array
// read positionally (at most four values). None when the text is JSON of another shape (a scalar
// at the top, a root given twice). Text that is not well-formed JSON (empty, a syntax fault,
// characters after the value, more than four array values) fails with PARSE.GOC3.MALFORMED
// "{buffer name}: {the JSON reader's description with its line and column}".
core::Result<std::optional<Goc3Roots>> sniff_goc3_document(std::string_view buffer_name, std::string_view bytes);

// The GO Challenge 3 route: "goc3-json" declared on the source; its JSON buffers (a directory's
// ".json" entries, or a file's primary buffer and the named buffers it lists) sorted by name and
// sniffed, each failure ending the route; a buffer holding all four roots, or a second problem
// (solution) file, fails with READ.GOC3.AMBIGUOUS_DOCUMENTS; no problem file with
// READ.GOC3.PROBLEM_REQUIRED. Then the problem (and solution) readers run.
core::Result<GeneralModule> read_goc3_case(const core::Source& source);

// The GridFM route: a source that is not a directory goes to the transmission probe; a directory
// gets "gridfm" declared and its dataset is read.
core::Result<GeneralModule> read_gridfm_case(const core::Source& source);

// The Egret route: a multi-period document is read as a time series; every other document goes
// to the transmission probe, which reads one snapshot or reports the fault.
// `hint` is the JSON classification the route already made of the same text, when it made one;
// `document` the text, found to be valid UTF-8 and parsed whole (document order), when the route
// parsed it. Without it a UTF-8 text is parsed here once (a text that does not parse goes to the
// probe, which reports the fault).
core::Result<GeneralModule> read_egret_case(const core::Source& source,
                                            std::optional<tx::JsonClassification> hint = std::nullopt,
                                            std::shared_ptr<const core::json::ValueTree> document = nullptr);

// The OPFData route of a request that declares the format: "opfdata-json" declared when nothing
// is, the primary buffer read as an AC OPF solution (`prob::read_opfdata_solution`) whose module
// records the sources and the network reader's findings. Text that is not UTF-8 and refusals of
// the reader are PARSE.SOURCE.MALFORMED with the reader's display text.
core::Result<GeneralModule> read_opfdata_case(const core::Source& source);

// The PyPSA route: a file goes to the transmission probe (which refuses it); a folder gets
// "pypsa-csv" declared and is read as a series when it carries time-varying data, else as one
// network through the probe.
core::Result<GeneralModule> read_pypsa_case(const core::Source& source);

// The geographic-layer and PowerWorld-display route. A layer whose bytes are not UTF-8 fails with
// READ.GEO.NOT_TEXT "a geographic layer document is not valid UTF-8: {description}".
core::Result<GeneralModule> read_geo_or_display(const core::Source& source);

// The PSS/E side-file route: the primary buffer (after one byte-order mark) read by the kind's
// language reader into a module of its set kind, the reader's notes as the module's diagnostics.
// Bytes that are not UTF-8 fail with the kind's code and "{label} is not valid UTF-8:
// {description}" (labels "a PSS/E contingency description file", "a PSS/E subsystem description
// file", "a PSS/E monitored element file"); a text the reader refuses fails with its PARSE.SOURCE.
// MALFORMED error, the source retained.
core::Result<GeneralModule> read_psse_sidecar(const core::Source& source, tx::PsseSidecarKind kind);

// The registry area "facade.read" (the entries above and the router's).
std::span<const core::DiagnosticArea> read_route_diagnostic_areas() noexcept;

}  // namespace kelvane::facade
