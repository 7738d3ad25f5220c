// The file extension of every transmission case format, and the single-file name a writer gives a
// case when it chooses the name itself: "case." followed by that extension.
#pragma once

#include <string_view>

#include "core/output/artifacts.h"
#include "tx/format/mod/format_registry.h"

namespace kelvane::tx {

// Without the leading dot: "json" for the JSON formats, "raw", "rawx", "aux", "m", "epc", "xiidm",
// "jiidm", "xml" for CGMES, "uct" for UCTE-DEF.
std::string_view format_extension(CaseFormat format) noexcept;

// "case.{extension}".
core::ArtifactPath default_case_artifact_path(CaseFormat format);

}  // namespace kelvane::tx
