// Redirect, Compile and BusCoords files: lexical containment, nesting depth, include budget and
// reading through the case source only.
#include "dist/dss/raw.h"

#include <vector>

#include "core/source/acquisition.h"
#include "core/validation/decoded_text.h"
#include "core/validation/text.h"
#include "dist/dss/diagnostics.h"
#include "dist/dss/raw_internal.h"

namespace kelvane::dist {
namespace {

using core::str_cat;
using raw_internal::raise;

// Words the place for the "include escapes" message; a kind other than `CaseDirectory` reads as
// the include root.
std::string_view escaped_place(ContainmentKind kind) {
  return kind == ContainmentKind::CaseDirectory ? "the case directory" : "the include root";
}

std::string_view containment_action(ContainmentKind kind) {
  return kind == ContainmentKind::CaseDirectory
             ? "place included files inside the case directory, or merge them into the case"
             : "place included files inside the include root, or merge them into the case";
}

// A refused include, with the way to follow includes outside the case directory in its details:
// the `include_root` argument of `kelvane.parse` names a folder holding the case and its includes.
void raise_refusal(RawScript& script, const IncludeState& state, const DssLocation& location,
                   std::string_view message) {
  // Built by hand rather than through `raise`, which takes a message and an action but no details;
  // the "{source}:{line}: " prefix must therefore be written here in the same form.
  core::Diagnostic finding =
      core::new_diagnostic(k_read_dss_include_refused, str_cat(location.source, ":", location.line, ": ", message));
  finding.suggested_action = std::string{containment_action(state.containment_kind)};
  (void)core::insert_diagnostic_detail(finding, "argument", core::DetailValue::string("include_root"));
  (void)core::insert_diagnostic_detail(
      finding, "hint",
      core::DetailValue::string(state.containment_kind == ContainmentKind::CaseDirectory
                                    ? "kelvane.parse(source, include_root=folder) follows includes anywhere inside "
                                      "that folder: name one that holds the case and the files it includes"
                                    : "the include_root passed to kelvane.parse bounds the includes: name one that "
                                      "holds the case and the files it includes"));
  push_raw_finding(script, std::move(finding));
}

// An absolute normalised path lexically inside the source's base directory, as a name relative
// to it; nothing for anything else (in-memory sources have no directory to be inside).
std::optional<std::string> relative_to_case_directory(const std::optional<core::Source>& source,
                                                      std::string_view absolute) {
  if (!source || source->base_directory() == nullptr) return std::nullopt;
  const std::vector<std::string_view> base = dss_path_components(*source->base_directory());
  // Whole components are compared, not characters: with the base /data/case, the path
  // /data/case/sub/a.dss gives sub/a.dss, while /data/case2/a.dss differs at the second component
  // and gives nothing.
  const std::vector<std::string_view> path = dss_path_components(absolute);
  if (path.size() < base.size()) return std::nullopt;
  for (std::size_t i = 0; i < base.size(); ++i) {
    if (base[i] != path[i]) return std::nullopt;
  }
  // Builds a string of its own, so a caller may assign the result over the very string `absolute`
  // views, as `check_include_containment` does. A path equal to the base gives an empty name, not
  // nothing.
  std::string relative;
  for (std::size_t i = base.size(); i < path.size(); ++i) {
    if (!relative.empty()) relative += '/';
    relative += path[i];
  }
  return relative;
}

// Tests the text of the paths alone and expects `path` already normalised. The root's components
// must lead the path, and each one after them must be plain, so a step that normalising could not
// resolve is refused here. An empty root has no components, which puts the whole path through the
// second loop.
bool inside_root(std::string_view root, std::string_view path) {
  const std::vector<std::string_view> root_parts = dss_path_components(root);
  const std::vector<std::string_view> parts = dss_path_components(path);
  if (parts.size() < root_parts.size()) return false;
  for (std::size_t i = 0; i < root_parts.size(); ++i) {
    if (root_parts[i] != parts[i]) return false;
  }
  for (std::size_t i = root_parts.size(); i < parts.size(); ++i) {
    if (!core::is_plain_path_component(parts[i])) return false;
  }
  return true;
}

// Folder part of a resolved name: sub/lines.dss gives sub, and main.dss gives an empty string,
// which `check_include_containment` treats as having no folder to join.
std::string directory_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string{} : std::string{path.substr(0, slash)};
}

// Prefers the first diagnostic's message, with the cause's text after it when there is one; an
// error with no diagnostics falls back on its own text.
std::string source_error_text(const core::Error& error) {
  if (error.diagnostics().empty()) return error.text();
  std::string text = error.diagnostics().front().message;
  if (const core::ErrorCause* cause = error.cause()) text += str_cat(": ", cause->text);
  return text;
}

}  // namespace

// Leading, trailing and doubled slashes give no empty component: /a//b/ gives a and b. Whether the
// path was absolute is lost, so a caller that needs it must look at the first character itself.
// The components are views into `path` and must not outlive it.
std::vector<std::string_view> dss_path_components(std::string_view path) {
  std::vector<std::string_view> components;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) components.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return components;
}

// Works on the text without looking at the file system, so symbolic links are not followed here;
// reading the file reports those.
std::string normalize_include_path(std::string_view path) {
  const bool absolute = path.starts_with('/');
  std::vector<std::string_view> kept;
  for (std::string_view component : dss_path_components(path)) {
    if (component == ".") continue;
    // Only a plain component can be cancelled: a/./b/../c.dss becomes a/c.dss, but ../x.dss keeps
    // its leading step up. Dropping that step instead would turn a path outside the root into one
    // that looks inside it.
    if (component == ".." && !kept.empty() && kept.back() != ".." && core::is_plain_path_component(kept.back())) {
      kept.pop_back();
      continue;
    }
    kept.push_back(component);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  return out;
}

std::optional<std::string> check_include_containment(RawScript& script, IncludeState& state, std::string_view label,
                                                     std::string_view written, const DssLocation& location) {
  std::string name{written};
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  std::string joined;
  // The last frame belongs to the script being read, so the stack must hold at least one frame.
  const std::optional<std::string>& directory = state.include_stack.back().directory;
  if (name.starts_with('/') || !directory || directory->empty()) {
    joined = std::move(name);
  } else {
    joined = str_cat(*directory, "/", name);
  }
  std::optional<std::string> resolved = normalize_include_path(joined);
  // Absolute names are brought to the same relative form as the others before the root test. One
  // outside the base directory, or one from a source without a directory, becomes nothing and
  // shares the refusal below.
  if (resolved->starts_with('/')) resolved = relative_to_case_directory(state.include_source, *resolved);
  if (resolved && inside_root(state.containment_root, *resolved)) return resolved;
  raise_refusal(script, state, location,
                str_cat(label, " ", written, ": refused; include escapes ", escaped_place(state.containment_kind)));
  return std::nullopt;
}

// Counts the include when it may go ahead, before it is read, so one that then fails to load has
// still used a place. The bytes tested are those of includes already read: a file that carries the
// total past the ceiling is itself parsed, and the next one is refused.
bool report_include_budget(RawScript& script, IncludeState& state, std::string_view label, std::string_view resolved,
                           const DssLocation& location) {
  const bool refused = state.include_budget_reported || state.includes_followed >= k_max_includes_followed ||
                       state.include_bytes >= k_max_include_bytes;
  if (!refused) {
    ++state.includes_followed;
    return true;
  }
  // The flag gives one finding for the whole budget and also keeps refusing from then on,
  // silently.
  if (!state.include_budget_reported) {
    state.include_budget_reported = true;
    raise(script, k_read_dss_include_budget, location,
          str_cat(label, " ", resolved, ": refused; the case exceeded the include budget of ", k_max_includes_followed,
                  " files and ", k_max_include_bytes / (1024 * 1024),
                  " MiB, so the rest of the includes were not followed"),
          "check the case for an include cycle; a file that redirects to itself expands without bound");
  }
  return false;
}

// The result pairs a view with the owner that keeps its bytes alive. Bytes that needed no decoding
// go back as they came, with the caller's owner; decoded text comes with the decoded copy as
// owner, and a finding names the line of the first fault.
DssScriptText decode_dss_script(RawScript& script, std::string_view bytes, std::shared_ptr<const void> owner,
                                std::string_view source_name) {
  core::DecodedText decoded = core::DecodedText::of(bytes);
  if (!decoded.is_decoded()) return DssScriptText{bytes, std::move(owner)};
  raise(script, k_read_dss_value_substituted, DssLocation{source_name, decoded.fault_position().line},
        core::windows_1252_reading_note(decoded));
  return DssScriptText{decoded.text(), decoded.decoded()};
}

IncludedText read_included_dss_file(RawScript& script, const std::optional<core::Source>& source,
                                    std::string_view resolved) {
  if (!source) return IncludedText{{}, {}, IncludeReadError{"the case has no source to read included files from", false}};
  auto buffer = core::acquire_referenced_buffer(*source, resolved);
  if (!buffer.ok()) {
    const core::Error& error = buffer.error();
    const std::string_view code = error.diagnostics().empty() ? std::string_view{} : error.diagnostics().front().code();
    // These codes mark a file refused for where or what it is. They lead to the `include_root`
    // hint in `report_include_load_failure` and stop `follow_dss_include` from trying the .dss
    // name.
    const bool containment = code == core::k_request_source_escapes_root.code ||
                             code == core::k_request_source_symlink_refused.code ||
                             code == core::k_request_source_not_a_file.code;
    return IncludedText{{}, {}, IncludeReadError{source_error_text(error), containment, core::size_refusal_details(error)}};
  }
  // The byte order mark goes before decoding, so it never reaches the parser as part of the first
  // line. `text` views the buffer, which is handed on as the owner.
  const std::string_view text = core::strip_utf8_bom(**buffer);
  DssScriptText read = decode_dss_script(script, text, buffer.value(), resolved);
  return IncludedText{read.text, std::move(read.owner), std::nullopt};
}

void report_include_load_failure(RawScript& script, const IncludeState& state, std::string_view label,
                                 std::string_view resolved, const IncludeReadError& error,
                                 const DssLocation& location) {
  const std::string message = str_cat(label, " ", resolved, ": ", error.text);
  if (error.containment) {
    raise_refusal(script, state, location, message);
  } else if (!error.details.empty()) {
    // Size refusals carry details, which `raise` cannot take, so the finding is built here with
    // the same code and message form as the plain case below.
    core::Diagnostic finding =
        core::new_diagnostic(k_read_dss_include_load_failed, str_cat(location.source, ":", location.line, ": ", message));
    for (const auto& [name, value] : error.details) (void)core::insert_diagnostic_detail(finding, name, value);
    push_raw_finding(script, std::move(finding));
  } else {
    raise(script, k_read_dss_include_load_failed, location, message);
  }
}

// The checks run in the order containment, depth, budget, so an include refused by one of the
// first two uses up none of the budget.
void follow_dss_include(RawScript& script, IncludeState& state, DssLexer& lexer, bool compile,
                        const DssLocation& location) {
  const std::string_view label = compile ? "compile" : "redirect";
  auto parameter = next_dss_parameter(lexer);
  if (!parameter) {
    raise(script, k_parse_dss_source_malformed, location, "redirect with no file");
    return;
  }
  auto resolved = check_include_containment(script, state, label, parameter->value, location);
  if (!resolved) return;
  // A stack exactly at the limit still passes, so the push below can take it to one frame more
  // than `k_max_include_depth`.
  if (state.include_stack.size() > k_max_include_depth) {
    raise(script, k_read_dss_include_depth_limit, location, str_cat("redirect depth limit at ", *resolved));
    return;
  }
  if (!report_include_budget(script, state, label, *resolved, location)) return;
  IncludedText file = read_included_dss_file(script, state.include_source, *resolved);
  if (!file.ok() && !file.error->containment && file.error->details.empty()) {
    // OpenDSS opens `name.dss` when the file named does not exist; the twin lies in the same
    // folder, so it stands inside the same bounds.
    std::string with_extension = str_cat(*resolved, ".dss");
    IncludedText twin = read_included_dss_file(script, state.include_source, with_extension);
    // When the twin fails too, the first error and name are kept, so the finding speaks of the
    // file the script asked for. When it loads, `resolved` must change with it, as the source name
    // and folder are taken from it.
    if (twin.ok()) {
      file = std::move(twin);
      resolved = std::move(with_extension);
    }
  }
  if (!file.ok()) {
    report_include_load_failure(script, state, label, *resolved, *file.error, location);
    return;
  }
  // Added before parsing, so that includes nested in this file are already held to the new total.
  state.include_bytes += file.text.size();
  // The included script starts from the variables as this line began (nothing on a Redirect line
  // defines any) and what it defines stays defined afterwards, so it works on the map itself.
  state.include_stack.push_back(IncludeFrame{directory_of(*resolved)});
  parse_dss_raw(script, state, file.text, *resolved, std::move(file.owner));
  state.include_stack.pop_back();
  // After a Compile, later includes of the calling script start from the compiled file's folder:
  // compile sub/main.dss, then redirect lines.dss, reads sub/lines.dss. This has to follow the
  // pop, or it would change the frame about to be dropped. A Redirect leaves the caller's folder
  // alone.
  if (compile) state.include_stack.back().directory = directory_of(*resolved);
}

}  // namespace kelvane::dist
