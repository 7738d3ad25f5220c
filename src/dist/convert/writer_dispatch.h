// The distribution writer dispatch: the side tables a writer needs, the writer's text, and the
// findings the dispatch raises itself around it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/output/artifacts.h"
#include "core/validation/diagnostic.h"
#include "core/validation/diagnostic_info.h"
#include "dist/model/records.h"

namespace kelvane::dist {

inline constexpr core::DiagnosticInfo k_emit_bmopf_field_dropped{
    "EMIT.BMOPF.FIELD_DROPPED", core::Severity::Warning, std::nullopt,
    "a field the BMOPF schema has no slot for was dropped", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_emit_pmd_field_dropped{
    "EMIT.PMD.FIELD_DROPPED", core::Severity::Warning, std::nullopt,
    "a field the PMD schema has no key for was dropped", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_emit_multiconductor_route_dropped{
    "EMIT.MULTICONDUCTOR.ROUTE_DROPPED", core::Severity::Warning, std::nullopt,
    "a line polyline was dropped because the target has no polyline field", core::CodeStatus::active()};

// The options of one distribution write; the default record is what every caller passes, except
// the versioned BMOPF tokens, which choose the schema version.
struct DistWriteOptions {
  // A voltage window written on every load that states none; none by default, so a load keeps the
  // engine's own window unless it states one.
  std::optional<std::pair<double, double>> dss_parameters = std::nullopt;
  std::optional<std::string> buscoords_file = std::string("buscoords.csv");
  bool bmopf_version = true;  // true: BMOPF schema 0.2.0, false: 0.1.0
  bool bmopf_flag = false;
};

// What the dispatch hands a writer beside the network: the options and the side tables of its
// target (OpenDSS: the three bus tables; PowerModelsDistribution: the terminal numbers).
struct DistWriterInput {
  const MulticonductorNetworkTables& network;
  DistFormat format;
  const DistWriteOptions& options;
  std::map<std::string, StringList> grounded_by_bus;
  std::map<std::string, StringList> terminals_by_bus;
  std::map<std::string, double> bus_voltage_map;
  std::map<std::string, std::int64_t> terminal_number_map;
};

// What a writer produces: the case text, further artifacts (OpenDSS only), its findings, and for
// BMOPF the elements that carried each field it dropped (in its order).
struct DistWriterOutput {
  std::string text;
  std::vector<core::Artifact> extra_artifacts;
  std::vector<core::Diagnostic> findings;
  std::map<std::string, std::vector<std::string>> dropped_fields;
};

// One format's writer, or the refusal of a writer that is not part of this build.
using DistWriter = std::function<core::Result<DistWriterOutput>(const DistWriterInput&)>;

// Builds the target's side tables, runs the writer and adds the dispatch's findings: for
// PowerModelsDistribution one EMIT.PMD.FIELD_DROPPED per voltage source with an energy cost rate
// (before the writer's findings); for BMOPF one EMIT.BMOPF.FIELD_DROPPED per dropped field, in
// field order (after them); and last, when any line has a route, EMIT.MULTICONDUCTOR.ROUTE_DROPPED
// "{n} line route(s) dropped: {format} has no polyline field". Only the writer's refusal fails.
core::Result<DistWriterOutput> emit_distribution(const MulticonductorNetworkTables& network, DistFormat format,
                                                 const DistWriteOptions& options, const DistWriter& writer);

// The dispatch's entries (area "dist.writer_dispatch").
std::span<const core::DiagnosticInfo* const> writer_dispatch_diagnostics() noexcept;

}  // namespace kelvane::dist
