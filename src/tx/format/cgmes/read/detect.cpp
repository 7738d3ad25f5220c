// CGMES source detection.
#include "tx/format/cgmes/read/detect.h"

#include <algorithm>
#include <optional>

#include "core/source/acquisition.h"
#include "tx/format/cgmes/read/profile_set.h"

namespace kelvane::tx {
namespace {

bool text_contains(std::string_view text, std::string_view part) noexcept { return text.find(part) != std::string_view::npos; }

}  // namespace

bool has_cgmes_markers(std::string_view bytes) noexcept {
  // Markers past the window do not count: a document whose FullModel first appears at byte 20,000
  // is not recognised.
  const std::string_view window = bytes.substr(0, std::min(bytes.size(), CGMES_SNIFF_BYTES));
  // Either CIM marker will do, but the RDF root and the model header are both required, so other
  // RDF documents do not match.
  return text_contains(window, "rdf:RDF") && (text_contains(window, "CIM-schema-cim16") || text_contains(window, "CIM100#")) &&
         text_contains(window, "FullModel");
}

bool is_cgmes_source(const core::Source& source) {
  if (source.is_directory()) {
    core::Result<std::vector<std::string>> listing = core::list_source_directory(source);
    if (!listing.ok()) return false;
    // The first match ends the loop, so XML members listed after a ZIP name are not acquired. The
    // ZIP is judged by its name alone and is not opened.
    for (const std::string& member : listing.value()) {
      const std::optional<CgmesExtensionKind> kind = cgmes_extension_kind(member);
      if (kind == CgmesExtensionKind::zip) return true;
      if (kind != CgmesExtensionKind::xml) continue;
      core::Result<core::SourceBufferRef> buffer = core::acquire_child_buffer(source, member);
      // The ok test must come first, as value() is read only for a buffer that was acquired.
      if (buffer.ok() && has_cgmes_markers(without_cgmes_bom(buffer.value()->text()))) return true;
    }
    return false;
  }
  // Names of other kinds are turned away before any bytes are acquired.
  const std::optional<CgmesExtensionKind> kind = cgmes_extension_kind(source.name());
  if (kind == CgmesExtensionKind::zip) return true;
  if (kind != CgmesExtensionKind::xml) return false;
  core::Result<core::SourceBufferRef> buffer = core::acquire_primary_buffer(source);
  return buffer.ok() && has_cgmes_markers(without_cgmes_bom(buffer.value()->text()));
}

}  // namespace kelvane::tx
