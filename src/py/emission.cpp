// Emission reports as Python dictionaries.
#include "py/emission.h"

#include <string>
#include <string_view>

#include "py/boundary.h"
#include "py/diagnostic_classes.h"
#include "py/exceptions.h"
#include "py/report.h"

namespace kelvane::py {
namespace {

bool is_utf8(std::string_view text) {
  ObjectRef decoded{PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict")};
  if (decoded) return true;
  PyErr_Clear();
  return false;
}

// The name of a written path: relative to the target for a directory, its last component for a
// file; the whole path when that part cannot be formed or is not UTF-8.
std::string_view written_name(std::string_view written, std::string_view target, core::OutputLayout layout) {
  std::string_view name;
  if (layout == core::OutputLayout::Directory) {
    std::string_view root = target;
    while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
    if (written.size() > root.size() + 1 && written.starts_with(root) && written[root.size()] == '/') {
      name = written.substr(root.size() + 1);
    }
  } else {
    std::string_view path = written;
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  }
  if (name.empty() || name == "." || name == ".." || !is_utf8(name)) return written;
  return name;
}

ObjectRef artifact_entry(ObjectRef name, ObjectRef data, ObjectRef path) {
  ObjectRef entry = new_dict();
  if (!set_object_entry(entry.get(), "name", std::move(name)) || !set_object_entry(entry.get(), "data", std::move(data)) ||
      !set_object_entry(entry.get(), "path", std::move(path))) {
    return {};
  }
  return entry;
}

}  // namespace

ObjectRef emit_result_to_py(core::EmittedOutput output) {
  ObjectRef diagnostics = diagnostics_to_py_list(std::move(output.diagnostics));
  if (!diagnostics) return {};
  ObjectRef artifacts = new_list(0);
  if (output.target.kind() == core::OutputTarget::Kind::Memory) {
    for (core::Artifact& artifact : output.artifacts) {
      ObjectRef entry = artifact_entry(new_str(artifact.name.text()), new_bytes(artifact.data), new_none());
      if (!entry || !append_to_list(artifacts.get(), std::move(entry))) return {};
    }
  } else {
    for (const std::string& written : output.written_paths) {
      if (!is_utf8(written)) {
        ObjectRef lossy = new_str(written);
        auto text = PyUnicode_AsUTF8AndSize(lossy.get(), nullptr);
        if (!text) return {};
        return raise_message(kelvane_error_class(),
                             std::string("output path is not valid UTF-8 and cannot be returned as a string: ") + text);
      }
      ObjectRef entry =
          artifact_entry(new_str(written_name(written, output.target.text(), output.layout)), new_none(), new_str(written));
      if (!entry || !append_to_list(artifacts.get(), std::move(entry))) return {};
    }
  }
  ObjectRef result = new_dict();
  if (!set_object_entry(result.get(), "artifacts", std::move(artifacts)) ||
      !set_text_entry(result.get(), "layout", core::layout_text(output.layout)) ||
      !set_text_entry(result.get(), "fidelity", core::fidelity_text(output.fidelity)) ||
      !set_object_entry(result.get(), "diagnostics", std::move(diagnostics))) {
    return {};
  }
  return result;
}

}  // namespace kelvane::py
