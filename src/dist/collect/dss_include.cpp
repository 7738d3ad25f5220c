// Reading included OpenDSS files under the containment rules.
#include "dist/collect/dss_include.h"

#include <optional>
#include <vector>

#include "core/source/acquisition.h"

namespace kelvane::dist {
namespace {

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

// The first UTF-8 fault: "invalid utf-8 sequence of {n} bytes from index {i}" or "incomplete utf-8
// byte sequence from index {i}".
std::optional<std::string> utf8_fault(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const auto invalid = [](std::size_t length, std::size_t index) {
    return "invalid utf-8 sequence of " + std::to_string(length) + " bytes from index " + std::to_string(index);
  };
  const auto incomplete = [](std::size_t index) {
    return "incomplete utf-8 byte sequence from index " + std::to_string(index);
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char first = byte(i);
    if (first < 0x80) {
      ++i;
      continue;
    }
    std::size_t width = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (first >= 0xC2 && first <= 0xDF) {
      width = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
      width = 3;
      if (first == 0xE0) low = 0xA0;
      if (first == 0xED) high = 0x9F;
    } else if (first >= 0xF0 && first <= 0xF4) {
      width = 4;
      if (first == 0xF0) low = 0x90;
      if (first == 0xF4) high = 0x8F;
    } else {
      return invalid(1, i);
    }
    if (i + 1 >= text.size()) return incomplete(i);
    if (byte(i + 1) < low || byte(i + 1) > high) return invalid(1, i);
    for (std::size_t k = 2; k < width; ++k) {
      if (i + k >= text.size()) return incomplete(i);
      if ((byte(i + k) & 0xC0) != 0x80) return invalid(k, i);
    }
    i += width;
  }
  return std::nullopt;
}

}  // namespace

IncludeFailure classify_include_failure(const core::Error& error) {
  const std::string text = core::display_error(error);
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
  const bool below = full.size() > root.size() && std::equal(root.begin(), root.end(), full.begin());
  if (!below) {
    return IncludeFailure{IncludeFailure::Kind::permission_denied,
                          Containment{std::string(path) + " does not sit under the confinement root"}};
  }
  std::string relative;
  for (std::size_t i = root.size(); i < full.size(); ++i) {
    if (!relative.empty()) relative += '/';
    relative += full[i];
  }
  core::Result<core::SourceBufferRef> buffer = core::acquire_referenced_buffer(source, relative);
  if (!buffer.ok()) return classify_include_failure(buffer.error());
  std::string_view text = buffer.value()->text();
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  if (std::optional<std::string> fault = utf8_fault(text)) {
    return IncludeFailure{IncludeFailure::Kind::invalid_data, "stream did not contain valid UTF-8: " + *fault};
  }
  return std::string(text);
}

}  // namespace kelvane::dist
