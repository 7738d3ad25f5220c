// Reading included OpenDSS files under the containment rules.
#include "dist/collect/dss_include.h"

#include <optional>
#include <vector>

#include "core/source/acquisition.h"
#include "core/validation/text.h"

namespace kelvane::dist {
namespace {

// Reads an included script only when its path lies strictly below the confinement root. Both paths
// are split into components here, with empty ones dropped, so "/a//b/" and "a/b" compare equal;
// "." and ".." stay ordinary components, which is why the caller must resolve them first.
// read_included_dss_file compares the two lists, rebuilds the relative remainder and acquires it
// through the source, and acquisition errors go through classify_include_failure.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::string_view part = path.substr(start, slash == std::string_view::npos ? std::string_view::npos
                                                                                     : slash - start);
    if (!part.empty()) out.push_back(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

}  // namespace

IncludeFailure classify_include_failure(const core::Error& error) {
  const std::string text = core::display_error(error);
  // An error without diagnostics gets an empty code, which matches no refusal and ends as a plain
  // failure.
  const std::string_view code = error.diagnostics().empty() ? std::string_view() : error.diagnostics().front().code();
  if (code == "REQUEST.SOURCE.ESCAPES_ROOT" || code == "REQUEST.SOURCE.SYMLINK_REFUSED" ||
      code == "REQUEST.SOURCE.NOT_A_FILE") {
    return IncludeFailure{IncludeFailure::Kind::permission_denied, Containment{text}};
  }
  return IncludeFailure{IncludeFailure::Kind::other, text};
}

std::variant<std::string, IncludeFailure> read_included_dss_file(std::string_view confinement_root,
                                                                 const core::Source& source, std::string_view path) {
  const std::vector<std::string_view> root = components(confinement_root);
  const std::vector<std::string_view> full = components(path);
  // The size test comes first: it keeps std::equal inside `full` and guarantees a non-empty
  // remainder, so the root itself is refused. With root "/a/b", "/a/bc/x.dss" is refused because
  // "bc" differs from "b", which a plain prefix test would miss.
  const bool below = full.size() > root.size() && std::equal(root.begin(), root.end(), full.begin());
  if (!below) {
    return IncludeFailure{IncludeFailure::Kind::permission_denied,
                          Containment{std::string(path) + " does not sit under the confinement root"}};
  }
  std::string relative;
  // For root "/a/b" and path "/a/b/c//d.dss" this builds "c/d.dss".
  for (std::size_t i = root.size(); i < full.size(); ++i) {
    if (!relative.empty()) relative += '/';
    relative += full[i];
  }
  core::Result<core::SourceBufferRef> buffer = core::acquire_referenced_buffer(source, relative);
  if (!buffer.ok()) return classify_include_failure(buffer.error());
  std::string_view text = buffer.value()->text();
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  if (std::optional<std::string> fault = core::describe_utf8_fault(text)) {
    return IncludeFailure{IncludeFailure::Kind::invalid_data, "stream did not contain valid UTF-8: " + *fault};
  }
  // Returns an owned copy, because `text` is a view into a buffer held only by this function.
  return std::string(text);
}

}  // namespace kelvane::dist
