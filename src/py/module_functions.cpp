// Module functions: build identity, JSON families, format lookup, JSON classification and the two
// side-input readers.
#include "py/module_functions.h"

#include <string>

#include "core/json/writer.h"
#include "core/source/source.h"
#include "core/version.h"
#include "py/arguments.h"
#include "py/boundary.h"
#include "py/diagnostic_classes.h"
#include "py/errors.h"
#include "py/exceptions.h"
#include "py/report.h"
#include "tx/collect/case_error.h"
#include "tx/format/mod/format_registry.h"
#include "tx/format/mod/json_case_classifier.h"
#include "tx/format/powerworld/findings.h"
#include "tx/format/powerworld/pwd_reader.h"
#include "tx/geo/reader.h"
#include "tx/geo/writer.h"

namespace kelvane::py {
namespace {

// Implements the functions published on the module object itself, none of which needs a network
// handle. Those with parameters follow one path: `CallArguments` sorts the call against its spec,
// each argument is converted and checked, the core library does the work, and the result is packed
// into plain Python tuples, lists or dicts. An empty `ObjectRef` is the failure result throughout
// and stands for a pending Python error, so callers return it at once. The static method entries
// near the end tie each function to its calling convention and docstring, and the accessors hand
// those entries to the module's execution step.
constexpr std::string_view k_bmopf_schema_version = "0.2.0";
constexpr std::string_view k_module_schema = "kel-ir";
constexpr std::uint64_t k_module_schema_version = 2;

// --- versions_json(), json_classes() ---

ObjectRef versions_json(PyObject*) {
  // The result is JSON text, not a dict, and the keys appear in the order written:
  // {"bmopf_schema":"0.2.0","kelvane_ir":{"schema":"kel-ir","version":2},"kelvane_version":"..."}.
  // Each `begin_object` needs its `end_object`, and the inner one must close before
  // `kelvane_version`, or that key would land inside `kelvane_ir`.
  core::json::TextWriter writer(core::json::Layout::compact);
  writer.begin_object();
  writer.key("bmopf_schema");
  writer.string_value(k_bmopf_schema_version);
  writer.key("kelvane_ir");
  writer.begin_object();
  writer.key("schema");
  writer.string_value(k_module_schema);
  writer.key("version");
  writer.u64_value(k_module_schema_version);
  writer.end_object();
  writer.key("kelvane_version");
  writer.string_value(core::k_release_version);
  writer.end_object();
  return new_str(writer.text());
}

ObjectRef json_classes(PyObject*) {
  const auto& families = tx::json_family_texts();
  ObjectRef list = new_list(static_cast<Py_ssize_t>(families.size()));
  for (std::size_t i = 0; i < families.size(); ++i) {
    // `PyList_SetItem` takes over the reference, hence `release()`; keeping ownership here as well
    // would drop the string twice.
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), new_str(families[i]).release());
  }
  return list;
}

// --- classify_json_text(text) ---

constexpr std::string_view k_text_parameter[] = {"text"};
constexpr ArgumentSpec k_classify_spec{"classify_json_text", "", k_text_parameter, 0, 1};

// A transmission case gives ("known", "transmission", token), while ambiguous markers give
// ("ambiguous", None, None). Text that is no case is therefore an ordinary answer and not an
// exception; an exception from the argument steps means the call itself was wrong.
ObjectRef classify_json_text(PyObject*, PyObject* args, PyObject* kwargs) {
  CallArguments<1> arguments;
  if (!arguments.extract(k_classify_spec, args, kwargs)) return {};
  auto text = text_argument(arguments[0], "text");
  if (!text) return {};
  const tx::JsonClassification classification = tx::classify_json_text(*text);
  ObjectRef status;
  ObjectRef domain = new_none();
  ObjectRef format = new_none();
  // `domain` and `format` start as None, so the non-case branch has to fill in `status` alone.
  // There is no default branch: a family added to the enum needs a case here, since `status` would
  // otherwise stay empty and leave a null slot in the tuple.
  switch (classification.family()) {
    case tx::JsonFamily::transmission:
    case tx::JsonFamily::distribution: {
      status = new_str("known");
      domain = new_str(tx::json_family_text(classification.family()));
      auto token = classification.format_token();
      // A case family must come with a format token. Its absence breaks the classifier's own
      // contract and says nothing about the caller's text, so it panics instead of raising an
      // ordinary error.
      if (!token) panic("a case classification carries no format");
      format = new_str(*token);
      break;
    }
    case tx::JsonFamily::module:
    case tx::JsonFamily::ambiguous:
    case tx::JsonFamily::unknown:
      status = new_str(tx::json_family_text(classification.family()));
      break;
  }
  ObjectRef result = new_tuple(3);
  PyTuple_SetItem(result.get(), 0, status.release());
  PyTuple_SetItem(result.get(), 1, domain.release());
  PyTuple_SetItem(result.get(), 2, format.release());
  return result;
}

// --- resolve_format(name) ---

constexpr std::string_view k_name_parameter[] = {"name"};
constexpr ArgumentSpec k_resolve_format_spec{"resolve_format", "", k_name_parameter, 0, 1};

ObjectRef resolve_format(PyObject*, PyObject* args, PyObject* kwargs) {
  CallArguments<1> arguments;
  if (!arguments.extract(k_resolve_format_spec, args, kwargs)) return {};
  auto name = text_argument(arguments[0], "name");
  if (!name) return {};
  const std::optional<tx::FormatInfo> info = tx::lookup_format_info(*name);
  // An unknown name is answered with None, so callers can probe for a format without catching an
  // exception.
  if (!info) return new_none();
  ObjectRef result = new_tuple(4);
  PyTuple_SetItem(result.get(), 0, new_str(info->token).release());
  // A format without a file extension has None in this slot; the tuple keeps its four positions
  // either way.
  PyTuple_SetItem(result.get(), 1, (info->extension ? new_str(*info->extension) : new_none()).release());
  PyTuple_SetItem(result.get(), 2, new_bool(info->is_directory).release());
  PyTuple_SetItem(result.get(), 3, new_bool(info->can_emit).release());
  return result;
}

// --- parse_geo(text, name_hint=None) ---

constexpr std::string_view k_parse_geo_parameters[] = {"text", "name_hint"};
constexpr ArgumentSpec k_parse_geo_spec{"parse_geo", "", k_parse_geo_parameters, 0, 1};

ObjectRef parse_geo(PyObject*, PyObject* args, PyObject* kwargs) {
  CallArguments<2> arguments;
  if (!arguments.extract(k_parse_geo_spec, args, kwargs)) return {};
  auto text = text_argument(arguments[0], "text");
  if (!text) return {};
  std::optional<std::string_view> hint;
  if (arguments.given(1)) {
    hint = text_argument(arguments[1], "name_hint");
    // Inside this branch an empty `hint` means the conversion failed, not that no hint was given;
    // without the check the error would be left pending while the read went on by sniffing the
    // content.
    if (!hint) return {};
  }
  tx::CaseResult<tx::GeoLayerRead> read = tx::read_geo_layer(*text, hint);
  if (!read.ok()) return raise_case_error(read.error());
  ObjectRef result = new_dict();
  // Notes from a read that succeeded travel in the "diagnostics" entry, while a failed read has
  // already raised above. `read` owns both the layer and the notes, so the notes can be moved out
  // once the layer has been written.
  if (!result || !set_text_entry(result.get(), "geojson", tx::write_geo_layer_json(read.value().layer)) ||
      !set_diagnostics_entry(result.get(), std::move(read.value().notes))) {
    return {};
  }
  return result;
}

// --- parse_display(path, from_=None) ---

// ("powerworld", {canvas_width, canvas_height, stamp, substations: [{number, name, x, y}]}).
ObjectRef display_dictionary(const tx::PwdDisplay& display) {
  // Takes the value by ownership because `PyDict_SetItemString` adds a reference of its own: ours
  // is dropped on return and the dict is left as the owner. An empty value, meaning its creation
  // failed, is reported as false and never reaches the dict.
  const auto set = [](PyObject* dict, const char* key, ObjectRef value) {
    return value && PyDict_SetItemString(dict, key, value.get()) == 0;
  };
  ObjectRef payload = new_dict();
  // A list made with a size holds null slots until each is set, so it must not be handed to other
  // Python code before the loop ends. Leaving early is fine, since releasing a partly filled list
  // skips the null slots.
  ObjectRef substations = new_list(static_cast<Py_ssize_t>(display.substations.size()));
  if (!payload || !substations) return {};
  for (std::size_t i = 0; i < display.substations.size(); ++i) {
    const tx::PwdSubstation& substation = display.substations[i];
    ObjectRef entry = new_dict();
    if (!entry || !set(entry.get(), "number", new_int(std::uint64_t{substation.number})) ||
        !set(entry.get(), "name", new_str(substation.name)) || !set(entry.get(), "x", new_float(substation.x)) ||
        !set(entry.get(), "y", new_float(substation.y))) {
      return {};
    }
    PyList_SetItem(substations.get(), static_cast<Py_ssize_t>(i), entry.release());
  }
  if (!set(payload.get(), "canvas_width", new_int(std::uint64_t{display.canvas_width})) ||
      !set(payload.get(), "canvas_height", new_int(std::uint64_t{display.canvas_height})) ||
      !set(payload.get(), "stamp", new_int(std::uint64_t{display.stamp})) ||
      !set(payload.get(), "substations", std::move(substations))) {
    return {};
  }
  ObjectRef kind = new_str("powerworld");
  ObjectRef result = new_tuple(2);
  if (!kind || !result) return {};
  PyTuple_SetItem(result.get(), 0, kind.release());
  PyTuple_SetItem(result.get(), 1, payload.release());
  return result;
}

constexpr std::string_view k_parse_display_parameters[] = {"path", "from_"};
constexpr ArgumentSpec k_parse_display_spec{"parse_display", "", k_parse_display_parameters, 0, 1};

ObjectRef parse_display(PyObject*, PyObject* args, PyObject* kwargs) {
  CallArguments<2> arguments;
  if (!arguments.extract(k_parse_display_spec, args, kwargs)) return {};
  auto path = path_argument(arguments[0], "path");
  if (!path) return {};
  if (arguments.given(1)) {
    auto from = text_argument(arguments[1], "from_");
    if (!from) return {};
    // The token is checked before the path is touched, so an unsupported format is reported even
    // when the file does not exist.
    if (!tx::is_powerworld_display_token(*from)) {
      return raise_message(kelvane_error_class(), "unsupported display format: " + std::string(*from));
    }
  }
  // The file is acquired like every other input (byte limit, no symbolic links, regular files only).
  auto source = core::source_from_path(*path);
  // Two kinds of failure part here. A cause with a non-zero system error number came from the
  // operating system and is raised as an I/O case error; a refusal by the library's own rules has
  // no such number and is raised as an error report.
  if (!source.ok()) {
    const core::ErrorCause* cause = source.error().cause();
    if (cause && cause->os_error != 0) return raise_case_error(tx::CaseError::Io{*cause});
    return raise_error_report(source.error());
  }
  auto buffer = core::acquire_primary_buffer(*source);
  if (!buffer.ok()) return raise_error_report(buffer.error());
  auto display = tx::read_powerworld_pwd(buffer.value()->text());
  if (!display.ok()) return raise_case_error(display.error());
  if (!display.value().identity_table_found) {
    // An empty result would report a display the reader could not interpret as one without
    // substations.
    return raise_error_report(core::new_error(tx::k_read_geo_source_malformed,
                                              "no substation identity table of a known layout was found"));
  }
  return display_dictionary(display.value());
}

constexpr auto k_with_keywords = METH_VARARGS | METH_KEYWORDS;

// In every docstring of these entries the first line, up to the "--" and blank line, is the
// signature. CPython splits it off as `__text_signature__` for `inspect.signature`, so it must
// keep that exact form and match the parameter names in the spec.
PyMethodDef parse_display_method{
    "parse_display", call_method<&parse_display>(), k_with_keywords,
    "parse_display(path, from_=None)\n--\n\n"
    "Parse a display file from a path, inferring the format from the extension\n"
    "unless `from_` is given. Returns `(kind, payload)`."};

PyMethodDef versions_json_method{
    "versions_json", noargs_method<&versions_json>(), METH_NOARGS,
    "versions_json()\n--\n\n"
    "Release and schema identity for this build.\n"
    "\n"
    "The distributed wheel embeds the library core directly, so there is no C ABI integer to report."};

PyMethodDef classify_json_text_method{
    "classify_json_text", call_method<&classify_json_text>(), k_with_keywords,
    "classify_json_text(text)\n--\n\n"
    "Classify top level JSON markers. Returns `(status, domain, format)`.\n"
    "\n"
    "`status` is `known` for a case document, or the classification family\n"
    "itself for the outcomes that are not one: `module` (Kelvane IR),\n"
    "`ambiguous`, or `unknown`. `domain` is `transmission` or `distribution`,\n"
    "and both it and `format` are set only when `status` is `known`.\n"
    "`json_classes()` returns the closed set of families."};

PyMethodDef json_classes_method{
    "json_classes", noargs_method<&json_classes>(), METH_NOARGS,
    "json_classes()\n--\n\n"
    "The closed set of JSON classification families, in the spelling every\n"
    "Kelvane surface uses."};

PyMethodDef resolve_format_method{
    "resolve_format", call_method<&resolve_format>(), k_with_keywords,
    "resolve_format(name)\n--\n\n"
    "Resolve a format alias to `(token, extension, is_directory, can_emit)`."};

PyMethodDef parse_geo_method{
    "parse_geo", call_method<&parse_geo>(), k_with_keywords,
    "parse_geo(text, name_hint=None)\n--\n\n"
    "Tolerant read of a geographic sidecar (headerless buscoords CSV, aliased\n"
    "CSV/JSON records, GeoJSON): returns `{\"geojson\": <canonical form>,\n"
    "\"diagnostics\": [...]}`. `name_hint` (a file name) picks CSV against JSON;\n"
    "otherwise the content is sniffed."};

}  // namespace

// The accessors return references to the static entries, not copies, because a function object
// built from an entry goes on pointing at it for as long as it lives.
PyMethodDef& parse_display_definition() { return parse_display_method; }
PyMethodDef& versions_json_definition() { return versions_json_method; }
PyMethodDef& classify_json_text_definition() { return classify_json_text_method; }
PyMethodDef& json_classes_definition() { return json_classes_method; }
PyMethodDef& resolve_format_definition() { return resolve_format_method; }
PyMethodDef& parse_geo_definition() { return parse_geo_method; }

}  // namespace kelvane::py
