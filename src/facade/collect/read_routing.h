// The read router: which reader family a source belongs to (declared format first, then the
// directory layout, the source name and its extension, and last the first character of the text
// with the JSON case classifier), and `parse_source`, which runs that family's entry and returns
// the new module. These are the library's `_parse_path` and `_parse_memory`.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json/value.h"
#include "core/source/source.h"
#include "facade/lib/identifiers.h"
#include "facade/lib/module_value.h"
#include "tx/format/mod/format_registry.h"
#include "tx/format/mod/json_case_classifier.h"

namespace kelvane::facade {

// Options of one read: an acquisition root (file sources only; names the case references then
// resolve below it) and a declared format, which replaces the source's own.
struct ParseOptions {
  std::optional<std::string> acquisition_root;
  std::optional<FormatId> declared_format;
};

// The router's answer.
struct ReadRoute {
  enum class Family : std::uint8_t {
    transmission,  // with the JSON classification the route obtained, when it made one
    distribution,  // with a distribution format, or none to keep the declared one
    goc3,
    opfdata,
    pypsa,
    egret,         // with the JSON classification, as for transmission
    geo_or_display,
    gridfm,
    psse_sidecar,  // with its kind
  };
  Family family = Family::transmission;
  std::optional<tx::JsonClassification> hint;
  // An Egret document's text, found to be valid UTF-8 and parsed whole by the route (document
  // order), for its reader.
  std::shared_ptr<const core::json::ValueTree> document;
  std::optional<tx::DistFormat> distribution;
  tx::PsseSidecarKind sidecar = tx::PsseSidecarKind::contingency;
};

// Reads a source into a module: the options applied, the route decided, its reader run. No read
// adds a history entry. Failures:
// - an acquisition root on a directory or in-memory source: REQUEST.SOURCE.INVALID_PATH "an
//   acquisition root applies to a file source"; a root that cannot be resolved: READ.IO.METADATA
//   "cannot open source `{root}`" (with the system error as cause); a case directory outside it:
//   REQUEST.SOURCE.INVALID_PATH "the case file directory {dir} is outside the requested acquisition
//   root {root}"; a path below it that is not plain names: REQUEST.SOURCE.INVALID_PATH "the
//   acquisition root does not resolve to a plain prefix of the case directory";
// - a JSON source that is a module document: REQUEST.PARSE.KELVANE_IR "Kelvane IR is not a grid
//   exchange format; call deserialize(source)";
// - everything else comes from the route's reader, unchanged.
core::Result<GeneralModule> parse_source(core::Source source, const ParseOptions& options);

// The route of a source. Reads only what it needs; probing is silent (failed listings, unreadable
// children and malformed JSON lead to the next test).
core::Result<ReadRoute> route_source_format(const core::Source& source);
// The route of a JSON source without a declared format, from the JSON case classifier.
core::Result<ReadRoute> route_json_source(const core::Source& source);

// The refusal of a path whose source cannot be made: a CGMES archive (by its name, with no other
// format declared) over the primary cap is refused with the CGMES reader's archive limit, its
// details naming the setting that raises it and the bytes needed; any other error unchanged.
core::Error refused_path_source(std::string_view path, std::optional<std::string_view> format, core::Error error);

// The declared format of a read request named `name`: a name the format registry takes
// (`lookup_format_info`, any case and spelling it folds) is declared as given when it follows the
// format grammar, else as its canonical token ("MATPOWER" as "matpower"). Refused, with the detail
// "accepted_names" listing the tokens a read takes: a versioned BMOPF token (it chooses the schema
// of a write; the reader reads the version a document states) and any other name outside the
// format grammar with REQUEST.FORMAT.INVALID_ID; a name in the grammar that the registry does not
// know with REQUEST.FORMAT.UNKNOWN "unknown or unsupported case format: {name}; accepted names: ...".
core::Result<FormatId> declared_format_id(std::string_view name);

// `_parse_path(path, format=None)`: the source of a file or directory path, the format name (when
// given) made the declared format by `declared_format_id`, then `parse_source`.
core::Result<GeneralModule> parse_path(std::string_view path, std::optional<std::string_view> format);
// `_parse_memory(data, name, format=None)`: the in-memory source of the bytes under the name, then
// as `parse_path`.
core::Result<GeneralModule> parse_memory(std::string bytes, std::string name, std::optional<std::string_view> format);

}  // namespace kelvane::facade
