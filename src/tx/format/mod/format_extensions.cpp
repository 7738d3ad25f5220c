// Case format extensions and default single-file artifact names.
#include "tx/format/mod/format_extensions.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace kelvane::tx {

std::string_view format_extension(CaseFormat format) noexcept {
  switch (format) {
    case CaseFormat::powermodels_json:
    case CaseFormat::egret_json:
    case CaseFormat::pandapower_json:
    case CaseFormat::goc3_json:
    case CaseFormat::brask_json:
    case CaseFormat::opfdata_json: return "json";
    case CaseFormat::psse: return "raw";
    case CaseFormat::psse_rawx: return "rawx";
    case CaseFormat::powerworld: return "aux";
    case CaseFormat::matpower: return "m";
    case CaseFormat::pslf: return "epc";
    case CaseFormat::xiidm: return "xiidm";
    case CaseFormat::jiidm: return "jiidm";
    case CaseFormat::cgmes: return "xml";
    case CaseFormat::ucte: return "uct";
  }
  return "json";  // not reached: the switch names every format
}

core::ArtifactPath default_case_artifact_path(CaseFormat format) {
  core::Result<core::ArtifactPath> path = core::new_artifact_path(std::string{"case."}.append(format_extension(format)));
  // Every extension above is a plain name, so the path is always valid.
  if (!path.ok()) throw std::logic_error("the format extension names a valid artifact path");
  return std::move(path).value();
}

}  // namespace kelvane::tx
