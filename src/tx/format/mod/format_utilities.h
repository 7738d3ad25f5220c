// Small shared operations of the transmission readers and of the read and write dispatch.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/output/artifacts.h"
#include "tx/collect/case_error.h"

namespace kelvane::tx {

// The `UnknownFormat` error for a format name the transmission reader refuses. A distribution
// format name (compared ASCII lower-cased without "-" and "_": "dss"/"opendss", "pmd"/"pmdjson"/
// "engineering", "bmopf"/"bmopfjson") gets a text that starts with its token in backquotes and
// points to the library's one parse entry; any other name "{name}; accepted names: {list}".
CaseError unknown_format_error(std::string_view name);

// The list of accepted transmission format names that `unknown_format_error` quotes.
inline constexpr std::string_view k_accepted_transmission_format_names =
    "matpower/m, powermodels-json/powermodels/pm, egret-json/egret, psse/raw, psse34, psse35, "
    "psse-rawx/rawx, powerworld/aux, pandapower-json/pandapower/pp, pslf/epc, pypsa-csv/pypsa, pwb, "
    "goc3-json/goc3, brask-json/brask, opfdata-json/opfdata/gridopt, xiidm/iidm, jiidm, cgmes, "
    "ucte/uct, ieee-cdf/cdf";

// The artifact path made of the name, or nothing when the name breaks the artifact-path rule.
std::optional<core::ArtifactPath> artifact_path_or_none(std::string_view name);

// The artifact path "case.zip".
core::ArtifactPath case_zip_artifact_path();

// The bytes as text when they are valid UTF-8, otherwise nothing.
std::optional<std::string> utf8_text_or_none(std::span<const std::byte> bytes);
std::optional<std::string> utf8_text_or_none(std::string_view bytes);

}  // namespace kelvane::tx
