// The GO Challenge 3, GridFM, Egret, PyPSA, geographic and PSS/E side-file read routes.
#include "facade/collect/read_routes.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/json/reader.h"
#include "core/source/acquisition.h"
#include "core/validation/diagnostic.h"
#include "core/validation/text.h"
#include "facade/collect/read_result.h"
#include "facade/collect/source_probe.h"
#include "facade/collect/source_text.h"
#include "facade/gridfm/scenarios.h"
#include "facade/lib/value_builders.h"
#include "prob/formats/opfdata/reader.h"
#include "prob/goc3/problem_reader.h"
#include "prob/goc3/solution_reader.h"
#include "prob/formats/pypsa.h"
#include "tx/contingency/mod.h"
#include "tx/contingency/mon.h"
#include "tx/contingency/sub.h"
#include "tx/format/egret/reader.h"
#include "tx/format/mod/read_dispatch.h"
#include "tx/format/powerworld/pwd_positions.h"
#include "tx/format/pypsa/snapshots.h"
#include "tx/geo/reader.h"

namespace kelvane::facade {
namespace {

// The size is written out: an entry added without raising 7 does not compile, and raising 7
// without an entry leaves a null pointer in the table. The first code is raised by the router, in
// `route_json_source`, not by the routes here.
constexpr std::array<const core::DiagnosticInfo*, 7> k_route_entries{
    &k_request_parse_kelvane_ir, &k_read_goc3_ambiguous_documents,
    &k_read_goc3_problem_required, &k_read_geo_not_text,  &k_read_con_not_text,
    &k_read_sub_not_text,          &k_read_mon_not_text};
// Holds the entries above by their static storage, so the span handed out at the end of this file
// stays valid for the whole run.
constexpr std::array<core::DiagnosticArea, 1> k_route_areas{core::DiagnosticArea{"facade.read", k_route_entries}};

// The order is part of the logic. A name's position here is the index `note_root` switches on, and
// for an array document it is also the position of the value, so reordering the names would change
// how arrays are read.
constexpr std::string_view k_goc3_roots[] = {"network", "time_series_input", "reliability", "time_series_output"};

// The source with `token` declared when it declares nothing yet.
core::Result<core::Source> declare_if_undeclared(const core::Source& source, std::string_view token) {
  // An existing declaration wins over `token`, so a source that came in under another accepted
  // name keeps that name in the module.
  if (source.declared_format()) return source;
  return declare_source_format(source, std::string{token});
}

core::Error route_not_built(const core::Source& source, std::string_view token) {
  return transmission_read_error(source, tx::reader_not_built_error(token));
}

// The transmission probe's read as a module (the fallback of the Egret, PyPSA and GridFM routes).
core::Result<GeneralModule> read_through_probe(const core::Source& source,
                                               std::optional<tx::JsonClassification> hint = std::nullopt,
                                               const core::json::ValueTree* document = nullptr) {
  // `document` is only borrowed for the length of this call; the caller keeps the tree alive. The
  // hint is handed on by move because it is not used again here.
  core::Result<TransmissionRead> read = read_case_from_source(source, std::move(hint), document);
  if (!read.ok()) return std::move(read).error();
  return module_from_network(std::move(read).value());
}

bool has_json_extension(std::string_view name) {
  const std::optional<std::string> extension = name_extension(name);
  return extension && *extension == "json";
}

// Puts the buffer's name in front of the reader's text, so that a directory with several JSON
// files shows which one failed.
core::Error goc3_malformed(std::string_view name, const core::json::Error& error) {
  return core::new_error(k_parse_goc3_malformed, core::str_cat(name, ": ", error.text()));
}

// Index 3 and anything above it land on `time_series_output`, so callers must rule out an index of
// 4 or more first. Both loops in `sniff_roots` do.
void note_root(Goc3Roots& roots, std::size_t index) {
  switch (index) {
    case 0: roots.network = true; break;
    case 1: roots.time_series_input = true; break;
    case 2: roots.reliability = true; break;
    default: roots.time_series_output = true; break;
  }
}

// Reads one root value: present unless null; the value's syntax is checked.
core::json::Result<bool> read_root_value(core::json::Reader& reader) {
  // After a null nothing more is skipped: the walk relies on `try_null` having consumed it, and
  // the caller goes straight on to the next member or element.
  KEL_ASSIGN_OR_RETURN(bool is_null, reader.try_null());
  if (is_null) return false;
  KEL_TRY(reader.skip_value());
  return true;
}

// Wrapping the optional keeps two answers apart inside a `Result`: an error means the text is not
// JSON, while an outcome without roots means it is JSON of a kind this route does not know.
struct SniffOutcome {
  std::optional<Goc3Roots> roots;  // none: JSON of another shape
};

// Walks the top level once and skips over the values without building a tree, so a large case file
// costs little memory before its real reader runs. An object with none of the roots, such as `{}`,
// still returns a `Goc3Roots`, with every flag false.
core::json::Result<SniffOutcome> sniff_roots(std::string_view text) {
  core::json::Reader reader{text};
  KEL_ASSIGN_OR_RETURN(core::json::ValueKind kind, reader.peek_kind());
  Goc3Roots roots;
  if (kind == core::json::ValueKind::object) {
    KEL_TRY(reader.begin_object());
    // Kept apart from `roots` because a null root counts as given without counting as present. For
    // `{"network": null, "network": {}}` the flag in `roots` is still false at the second member,
    // and only `seen` shows the repeat.
    bool seen[4] = {false, false, false, false};
    std::string_view name;
    while (true) {
      KEL_ASSIGN_OR_RETURN(bool more, reader.next_member(name));
      if (!more) break;
      std::size_t index = 0;
      while (index < 4 && k_goc3_roots[index] != name) ++index;
      // An index of 4 means the scan ran past the last known name. Other members are allowed and
      // do not affect the answer, but their values must still be stepped over to reach the next
      // name.
      if (index == 4) {
        KEL_TRY(reader.skip_value());
        continue;
      }
      if (seen[index]) return SniffOutcome{};  // a root given twice: not a document of this kind
      seen[index] = true;
      KEL_ASSIGN_OR_RETURN(bool present, read_root_value(reader));
      if (present) note_root(roots, index);
    }
  } else if (kind == core::json::ValueKind::array) {
    KEL_TRY(reader.begin_array());
    // Counts nulls too, so a null holds its place. `[{}, {}, {}]` sets the first three flags and
    // is a problem; `[null, null, null, {}]` sets only `time_series_output` and is a solution.
    std::size_t index = 0;
    while (true) {
      KEL_ASSIGN_OR_RETURN(bool more, reader.next_element());
      if (!more) break;
      // Reached when a fifth element exists, before its value is read. The walk stops there, so
      // the message says 5 for longer arrays as well.
      if (index == 4) {
        return core::json::Error::make("invalid length 5, expected at most 4 root values", reader.position());
      }
      KEL_ASSIGN_OR_RETURN(bool present, read_root_value(reader));
      if (present) note_root(roots, index);
      ++index;
    }
  } else {
    // A scalar is still read to its end, so that `12` gives no roots while `12 x` is reported as
    // malformed.
    KEL_TRY(reader.skip_value());
    KEL_TRY(reader.finish());
    return SniffOutcome{};
  }
  // Both loops stop at the closing bracket; this call is what rejects text that follows it.
  KEL_TRY(reader.finish());
  return SniffOutcome{roots};
}

// The candidate buffers of a GO Challenge 3 source.
core::Result<std::vector<core::SourceBufferRef>> goc3_candidates(const core::Source& source) {
  // Gathers the buffers without judging them; sniffing is left to `read_goc3_case`. A buffer that
  // is listed but cannot be acquired fails the whole route, so a missing file is not mistaken for
  // an absent solution.
  std::vector<core::SourceBufferRef> candidates;
  if (source.is_directory()) {
    KEL_ASSIGN_OR_RETURN(std::vector<std::string> listing, core::list_source_directory(source));
    for (const std::string& entry : listing) {
      // The extension filter applies to directories only, where unrelated files may lie beside the
      // case. Buffers listed by a file source are taken whatever their names.
      if (!has_json_extension(entry)) continue;
      KEL_ASSIGN_OR_RETURN(core::SourceBufferRef buffer, core::acquire_child_buffer(source, entry));
      candidates.push_back(std::move(buffer));
    }
    return candidates;
  }
  // The primary buffer goes in first and is required: its failure ends the route, whereas a failed
  // listing below does not.
  KEL_ASSIGN_OR_RETURN(core::SourceBufferRef primary, core::acquire_primary_buffer(source));
  candidates.push_back(std::move(primary));
  auto listing = core::list_source_directory(source);
  if (!listing.ok()) return candidates;  // a plain file lists nothing
  for (const std::string& entry : listing.value()) {
    KEL_ASSIGN_OR_RETURN(core::SourceBufferRef buffer, core::acquire_referenced_buffer(source, entry));
    candidates.push_back(std::move(buffer));
  }
  return candidates;
}

// The text of a GO Challenge 3 document after a byte-order mark; bytes that are not UTF-8 fail as
// the case text of the source.
core::Result<std::string_view> goc3_document_text(const core::Source& source, const core::SourceBuffer& buffer) {
  // The returned view owns no bytes, so the caller has to hold the buffer reference for as long as
  // it uses the text.
  tx::CaseResult<std::string_view> text = decode_case_text(buffer.text());
  if (!text.ok()) return transmission_read_error(source, std::move(text).error());
  return text.value();
}

// Pairs the words that open an error sentence with the code it is raised under, so the two cannot
// drift apart between kinds.
struct SidecarText {
  std::string_view label;
  const core::DiagnosticInfo* entry;
};

// There is no default case, which lets compiler switch warnings point here when a kind is added.
// The switch in `read_psse_sidecar` needs the same new case.
SidecarText sidecar_text(tx::PsseSidecarKind kind) {
  switch (kind) {
    case tx::PsseSidecarKind::contingency: return {"a PSS/E contingency description file", &k_read_con_not_text};
    case tx::PsseSidecarKind::subsystem: return {"a PSS/E subsystem description file", &k_read_sub_not_text};
    case tx::PsseSidecarKind::monitored: return {"a PSS/E monitored element file", &k_read_mon_not_text};
  }
  return {"a PSS/E side file", &k_read_con_not_text};  // not reached: the switch names every kind
}

// A description text read into a module of its set's kind, the reader's notes as its diagnostics.
template <class Set>
core::Result<GeneralModule> description_module(const core::Source& source, tx::CaseResult<tx::DescriptionRead<Set>> read) {
  // The result is moved into a local first, so that the set and the notes can each be moved out as
  // separate members. `Set` has to be a type that `ModuleValue` can hold.
  if (!read.ok()) return transmission_read_error(source, std::move(read).error());
  tx::DescriptionRead<Set> taken = std::move(read).value();
  return assemble_read_module(ModuleValue{std::move(taken.set)}, source, std::move(taken.notes));
}

}  // namespace

core::Result<std::optional<Goc3Roots>> sniff_goc3_document(std::string_view buffer_name, std::string_view bytes) {
  // The mark is dropped before parsing because it is not part of the JSON grammar. The router's
  // `for_directory` calls this function too, but skips a file that fails; `read_goc3_case` stops
  // at it. A folder can therefore be routed here on the strength of one good file and then fail on
  // a malformed neighbour.
  core::json::Result<SniffOutcome> outcome = sniff_roots(without_utf8_bom(bytes));
  if (!outcome.ok()) return goc3_malformed(buffer_name, outcome.error());
  return outcome.value().roots;
}

core::Result<GeneralModule> read_goc3_case(const core::Source& given) {
  // Declared without looking for an earlier declaration, unlike the routes that use
  // `declare_if_undeclared`.
  KEL_ASSIGN_OR_RETURN(const core::Source source, declare_source_format(given, "goc3-json"));
  KEL_ASSIGN_OR_RETURN(std::vector<core::SourceBufferRef> candidates, goc3_candidates(source));
  // Makes the outcome independent of listing order. If `b.json` and `a.json` both hold a problem,
  // the error names `a.json` first whichever was listed first, and the findings for passed-over
  // files come out in name order. Buffers with equal names keep their gathering order.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const core::SourceBufferRef& a, const core::SourceBufferRef& b) { return a->name() < b->name(); });
  // An empty reference means that no file of that kind has been found yet; the loop and the checks
  // after it test for exactly this.
  core::SourceBufferRef problem;
  core::SourceBufferRef solution;
  // JSON files of the source that are neither kind are passed over, and said so: a solution file
  // that does not hold a solution must not read as a case without one, silently.
  std::vector<core::Diagnostic> passed_over;
  // The diagnostics wait in `passed_over` because the findings list they belong to exists only
  // once the problem reader has run. If the route fails before that, they are dropped with it.
  const auto pass_over = [&](const core::SourceBufferRef& candidate) {
    passed_over.push_back(core::new_diagnostic(
        tx::k_read_goc3_retained_source_only,
        core::str_cat("GO Challenge 3 source file `", candidate->name(),
                      "` holds neither the problem nor the solution roots; it was not read")));
  };
  for (const core::SourceBufferRef& candidate : candidates) {
    KEL_ASSIGN_OR_RETURN(std::optional<Goc3Roots> roots, sniff_goc3_document(candidate->name(), candidate->text()));
    // No roots at all covers a top-level scalar and a repeated root. Documents that parse but hold
    // too few roots are caught further down.
    if (!roots) {
      pass_over(candidate);
      continue;
    }
    // Has to be tested separately: `is_problem` and `is_solution` are both false when all four
    // roots are present, so without this branch such a file would be passed over as neither kind.
    if (roots->is_both()) {
      return core::new_error(k_read_goc3_ambiguous_documents,
                             core::str_cat(candidate->name(),
                                           " contains both the GO Challenge 3 problem and solution roots"));
    }
    const bool is_problem = roots->is_problem();
    // For example, a file with only `network` and `reliability` is neither kind. A file with
    // `network` and `time_series_output` counts as a solution, since one problem root is missing.
    if (!is_problem && !roots->is_solution()) {
      pass_over(candidate);
      continue;
    }
    // A reference to the matching variable, so one duplicate check and one assignment serve both
    // kinds.
    core::SourceBufferRef& slot = is_problem ? problem : solution;
    if (slot) {
      return core::new_error(k_read_goc3_ambiguous_documents,
                             core::str_cat("GO Challenge 3 source contains both `", slot->name(), "` and `",
                                           candidate->name(), "` as ", is_problem ? "problem" : "solution",
                                           " data files"));
    }
    slot = candidate;
  }
  // Checked after the loop, since a solution may sort ahead of its problem. The message depends on
  // whether a solution was found alone or nothing was found.
  if (!problem) {
    return core::new_error(k_read_goc3_problem_required,
                           solution ? "a GO Challenge 3 solution file requires the matching problem file in the same "
                                      "source"
                                    : "the source contains neither a GO Challenge 3 problem file nor a solution file");
  }
  KEL_ASSIGN_OR_RETURN(const std::string_view problem_text, goc3_document_text(source, *problem));
  KEL_ASSIGN_OR_RETURN(prob::Goc3ProblemRead read, prob::read_goc3_problem(problem->name(), problem_text));
  // Added after the reader's own findings, so those come first in the module. The moves leave
  // `passed_over` spent.
  read.findings.insert(read.findings.end(), std::make_move_iterator(passed_over.begin()),
                       std::make_move_iterator(passed_over.end()));
  if (!solution) {
    return assemble_read_module(ModuleValue{std::move(read.instance)}, source, std::move(read.findings));
  }
  // The solution reader takes the instance as shared and const. Only `read.instance` is moved from
  // here; `read.findings` is still intact and goes into the module below.
  auto instance = std::make_shared<const prob::AcScucInstance>(std::move(read.instance));
  KEL_ASSIGN_OR_RETURN(const std::string_view solution_text, goc3_document_text(source, *solution));
  KEL_ASSIGN_OR_RETURN(prob::AcScucSolution paired,
                       prob::read_goc3_solution(solution->name(), solution_text, std::move(instance)));
  return assemble_read_module(ModuleValue{std::move(paired)}, source, std::move(read.findings));
}

core::Result<GeneralModule> read_gridfm_case(const core::Source& source) {
  // The source goes to the probe as given, with no format declared on it.
  if (!source.is_directory()) return read_through_probe(source);
  KEL_ASSIGN_OR_RETURN(const core::Source declared, declare_if_undeclared(source, "gridfm"));
  return read_gridfm_dataset(declared);
}

core::Result<GeneralModule> read_egret_case(const core::Source& source, std::optional<tx::JsonClassification> hint,
                                            std::shared_ptr<const core::json::ValueTree> document) {
  KEL_ASSIGN_OR_RETURN(core::SourceBufferRef buffer, core::acquire_primary_buffer(source));
  // A view into `buffer`, which is held to the end of the function because the text reader below
  // may still need it.
  const std::string_view text = without_utf8_bom(buffer->text());
  // Skipped when the router has already parsed the text. Bytes that are not UTF-8 are never parsed
  // here, which leaves `document` empty and the text versions of the calls below in use.
  if (!document && core::is_valid_utf8(text)) {
    // Parsed once here, for the look below, the probe's classification and the reader.
    core::json::Result<core::json::ValueTree> parsed = core::json::parse_value_tree(text);
    if (parsed.ok()) {
      document = std::make_shared<const core::json::ValueTree>(std::move(parsed).value());
      // A classification from the caller is kept. Otherwise it is taken from the tree just built,
      // so the probe need not work it out again.
      if (!hint) hint = tx::classify_json_document(text, document->root());
    }
  }
  // A document whose `system` carries time keys is a time series; every other document, a
  // malformed one included, goes to the transmission probe.
  const bool time_keyed =
      document ? tx::egret_document_value_has_time_keys(document->root()) : tx::egret_document_has_time_keys(text);
  // The probe borrows the tree, and the shared pointer keeps it alive until the call returns.
  // Moving `hint` is harmless because this path leaves the function.
  if (!time_keyed) return read_through_probe(source, std::move(hint), document.get());
  KEL_ASSIGN_OR_RETURN(const core::Source declared, declare_if_undeclared(source, "egret-json"));
  tx::FindingCollector findings;
  const std::optional<std::string> case_name = case_name_of_source(declared.name());
  // The text version runs only when there is no tree, that is, when the text was not UTF-8 or did
  // not parse but still showed time keys. Its reader then reports the fault.
  tx::CaseResult<tx::EgretTimeSeries> read = document ? tx::read_egret_time_series(*document, case_name, findings)
                                                      : tx::read_egret_time_series(text, case_name, findings);
  if (!read.ok()) return transmission_read_error(declared, std::move(read).error());
  tx::EgretTimeSeries& series = read.value();
  // The axis and the networks are moved out of `read` into shared storage, so a long series is
  // handed to the module without copying each network.
  auto time_axis = std::make_shared<const std::vector<TimePoint>>(std::move(series.time_points));
  auto networks = std::make_shared<std::vector<tx::BalancedNetwork>>(std::move(series.networks));
  return assemble_read_module(ModuleValue{new_balanced_network_series(std::move(time_axis), std::move(networks))},
                              declared, std::move(findings.findings));
}

core::Result<GeneralModule> read_opfdata_case(const core::Source& source) {
  KEL_ASSIGN_OR_RETURN(const core::Source declared, declare_if_undeclared(source, "opfdata-json"));
  KEL_ASSIGN_OR_RETURN(core::SourceBufferRef buffer, core::acquire_primary_buffer(declared));
  tx::CaseResult<std::string_view> text = decode_case_text(buffer->text());
  // A `CaseResult` carries the transmission readers' own error type and has to be converted with
  // the source. The solution reader below returns a `core::Result`, whose error passes through as
  // it is.
  if (!text.ok()) return transmission_read_error(declared, std::move(text).error());
  KEL_ASSIGN_OR_RETURN(prob::OpfdataSolutionRead read, prob::read_opfdata_solution(text.value()));
  return assemble_read_module(ModuleValue{std::move(read.solution)}, declared, std::move(read.findings));
}

core::Result<GeneralModule> read_pypsa_case(const core::Source& source) {
  if (!source.is_directory()) return read_through_probe(source);
  KEL_ASSIGN_OR_RETURN(const core::Source declared, declare_if_undeclared(source, "pypsa-csv"));
  // Three outcomes: the check itself can fail, or it answers yes or no. `ok()` alone does not mean
  // that the folder is a series.
  tx::CaseResult<bool> time_varying = tx::is_pypsa_series_folder(declared);
  if (!time_varying.ok()) return transmission_read_error(declared, std::move(time_varying).error());
  // Passes `declared`, not `source`, so the probe sees the "pypsa-csv" declaration and need not
  // detect the format.
  if (!time_varying.value()) return read_through_probe(declared);
  tx::FindingCollector findings;
  KEL_ASSIGN_OR_RETURN(prob::PypsaSeriesValue read, prob::read_pypsa_operating_points(declared, findings));
  // `get_if` gives null when the variant holds the other alternative, so the `std::get` inside the
  // branch cannot throw as long as the variant has just these two.
  auto* series = std::get_if<tx::NetworkTimeSeries>(&read);
  if (series == nullptr) {
    // A folder of result series only: a series of operating points over its first snapshot's network.
    const auto& points = std::get<prob::BalancedOperatingPointSeries>(read);
    return assemble_read_module(ModuleValue{new_balanced_operating_point_series(points)}, declared,
                                std::move(findings.findings));
  }
  auto time_axis = std::make_shared<const std::vector<TimePoint>>(std::move(series->time_points));
  auto networks = std::make_shared<std::vector<tx::BalancedNetwork>>(std::move(series->networks));
  return assemble_read_module(ModuleValue{new_balanced_network_series(std::move(time_axis), std::move(networks))},
                              declared, std::move(findings.findings));
}

core::Result<GeneralModule> read_geo_or_display(const core::Source& source) {
  // Either sign is enough: a name ending in `.pwd` is decoded as a display even when another
  // format is declared. A name without an extension compares unequal to "pwd".
  const bool is_display =
      (source.declared_format() && tx::is_powerworld_display_token(source.declared_format()->text())) ||
      name_extension(source.name()) == "pwd";
  KEL_ASSIGN_OR_RETURN(core::SourceBufferRef buffer, core::acquire_primary_buffer(source));
  // Displays leave before the UTF-8 check below, because they are decoded as raw bytes and need
  // not be text.
  if (is_display) {
    tx::CaseResult<tx::GeoLayerRead> decoded = tx::decode_pwd_positions(without_utf8_bom(buffer->text()));
    if (!decoded.ok()) return transmission_read_error(source, std::move(decoded).error());
    tx::GeoLayerRead& layer = decoded.value();
    return assemble_read_module(ModuleValue{std::move(layer.layer)}, source, std::move(layer.notes));
  }
  // The optional holds a description only when the bytes are invalid, so entering the branch means
  // failure.
  if (auto fault = utf8_error_description(without_utf8_bom(buffer->text()))) {
    return core::set_retained_source(
        core::new_error(k_read_geo_not_text, "a geographic layer document is not valid UTF-8: " + *fault), source);
  }
  // The reader takes the file name as its hint (none when the name is not UTF-8).
  std::optional<std::string_view> hint;
  // Only the last path component is tested and passed on, so a folder name with invalid bytes does
  // not cost the reader its hint. `/data/north/lines.geojson` gives `lines.geojson`.
  const std::string_view file_name = final_component(source.name());
  if (core::is_valid_utf8(file_name)) hint = file_name;
  tx::CaseResult<tx::GeoLayerRead> read = tx::read_geo_layer(without_utf8_bom(buffer->text()), hint);
  if (!read.ok()) return transmission_read_error(source, std::move(read).error());
  tx::GeoLayerRead& taken = read.value();
  return assemble_read_module(ModuleValue{std::move(taken.layer)}, source, std::move(taken.notes));
}

core::Result<GeneralModule> read_psse_sidecar(const core::Source& source, tx::PsseSidecarKind kind) {
  KEL_ASSIGN_OR_RETURN(core::SourceBufferRef buffer, core::acquire_primary_buffer(source));
  // Looked up before the text is checked, since the error for invalid bytes needs the kind's label
  // and code.
  const SidecarText text = sidecar_text(kind);
  const std::string_view content = without_utf8_bom(buffer->text());
  if (auto fault = utf8_error_description(content)) {
    return core::new_error(*text.entry, core::str_cat(text.label, " is not valid UTF-8: ", *fault));
  }
  // Each reader returns a different set type, so each case instantiates its own
  // `description_module`; a single call after the switch could not hold all three results.
  switch (kind) {
    case tx::PsseSidecarKind::contingency: return description_module(source, tx::read_contingencies(content));
    case tx::PsseSidecarKind::subsystem: return description_module(source, tx::read_subsystems(content));
    case tx::PsseSidecarKind::monitored: return description_module(source, tx::read_monitored_elements(content));
  }
  return route_not_built(source, tx::psse_sidecar_token(kind));  // not reached: the switch names every kind
}

std::span<const core::DiagnosticArea> read_route_diagnostic_areas() noexcept { return k_route_areas; }

}  // namespace kelvane::facade
