// Settling the format of a distribution case.
#include "dist/collect/case_format.h"

#include <array>
#include <set>

#include "core/json/reader.h"
#include "core/source/acquisition.h"
#include "core/validation/text.h"
#include "dist/convert/distribution_case.h"

namespace kelvane::dist {
namespace {

// Settles which DistFormat a case has, or returns a DistError saying why none fits.
// choose_dist_format goes from the cheapest evidence to the dearest: the declared format, then the
// extension, and only for "json" the content. That last path acquires the primary buffer, passes
// it through case_text and hands the view to detect_dist_json_format, which decides on top-level
// member names alone. The two name tables drive that decision, and this one also supplies the list
// printed in the error text.
constexpr std::array<std::string_view, 13> k_case_element_tables = {
    "capacitor", "control_profile", "generator", "ibr",   "line",   "linecode",       "load",
    "meta",      "shunt",           "switch",    "terminal_conventions", "transformer", "voltage_source"};
constexpr std::array<std::string_view, 8> k_powermodels_keys = {"gen",      "branch",   "dcline",      "baseMVA",
                                                                "storage",  "per_unit", "source_type", "source_version"};
constexpr std::string_view k_byte_order_mark = "\xEF\xBB\xBF";

std::string element_table_list() {
  std::string out = "[";
  for (std::size_t i = 0; i < k_case_element_tables.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    out += k_case_element_tables[i];
    out += '"';
  }
  return out + "]";
}

// Being of the json kind with the label "distribution", the error displays as "malformed
// distribution JSON: not a recognized distribution document: ...", even though the text parsed.
// The table list is generated, so a new table name shows up in the message by itself.
DistError not_recognized(std::string_view reason) {
  return DistError::json("distribution", "not a recognized distribution document: " + std::string(reason) +
                                             ". PMD ENGINEERING JSON carries `data_model`; BMOPF JSON carries a "
                                             "`bus` table beside one of " +
                                             element_table_list() + ". Pass the format explicitly to override.");
}

// The top-level member names of a JSON object text; nothing when the text is not well-formed JSON,
// an empty set flagged `object` false when the top level is not an object.
struct TopLevel {
  bool well_formed = false;
  bool object = false;
  std::set<std::string, std::less<>> names;
};

// Walks the whole text, not just its first names, so a defect in the last value or trailing
// content leaves `well_formed` false. An early return can leave some names collected; callers must
// test `well_formed` before they look at `names`.
TopLevel read_top_level(std::string_view text) {
  TopLevel out;
  core::json::Reader reader(text);
  core::json::Result<core::json::ValueKind> kind = reader.peek_kind();
  if (!kind.ok()) return out;
  if (*kind != core::json::ValueKind::object) {
    if (!reader.skip_value().ok() || !reader.finish().ok()) return out;
    out.well_formed = true;
    return out;
  }
  if (!reader.begin_object().ok()) return out;
  std::string_view name;
  while (true) {
    core::json::Result<bool> more = reader.next_member_name(name);
    if (!more.ok()) return out;
    if (!*more) break;
    // The set owns a copy, since `name` is reused for each member; a repeated member name
    // collapses into one entry.
    out.names.emplace(name);
    if (!reader.read_colon().ok() || !reader.skip_value().ok()) return out;
  }
  if (!reader.finish().ok()) return out;
  out.well_formed = true;
  out.object = true;
  return out;
}

// The extension of the last path component: after its last dot, none for a leading-dot-only name.
std::string extension_of(std::string_view name) {
  const std::size_t slash = name.find_last_of("/\\");
  std::string_view file = slash == std::string_view::npos ? name : name.substr(slash + 1);
  if (file == "..") return {};
  const std::size_t dot = file.rfind('.');
  // A dot at position 0 starts a hidden name, not an extension: ".json" gives none, while
  // "runs.v2/Case.DSS" gives "dss" and "runs.v2/case" gives none, because the directory part was
  // cut off first.
  if (dot == std::string_view::npos || dot == 0) return {};
  return core::ascii_lower(file.substr(dot + 1));
}

}  // namespace

FormatChoice detect_dist_json_format(std::string_view text) {
  constexpr std::string_view k_feff = "\xEF\xBB\xBF";
  while (text.starts_with(k_feff)) text.remove_prefix(k_feff.size());
  const TopLevel top = read_top_level(text);
  // Must precede the other tests, which rely on a complete set of names.
  if (!top.well_formed) return DistFormat::bmopf_json;
  if (!top.object) return not_recognized("the top level is not an object");
  if (top.names.contains("data_model")) return DistFormat::pmd_json;
  if (!top.names.contains("bus")) return not_recognized("it carries no marker of either format");
  // Runs before the element tables because a document can match both lists: `bus`, `load` and
  // `branch` together would otherwise be accepted as BMOPF on the strength of `load`.
  for (std::string_view key : k_powermodels_keys) {
    if (top.names.contains(key)) {
      return not_recognized(
          "it carries a `bus` table with PowerModels keys beside it, so it is a transmission document; read it "
          "through the transmission hub");
    }
  }
  for (std::string_view table : k_case_element_tables) {
    if (top.names.contains(table)) return DistFormat::bmopf_json;
  }
  return not_recognized("its `bus` table has no distribution element table beside it");
}

// On success the view points into the caller's buffer, so that buffer must outlive it.
std::variant<std::string_view, DistError> case_text(std::string_view buffer) {
  if (buffer.size() >= 3 && buffer.starts_with(k_byte_order_mark)) buffer.remove_prefix(3);
  if (auto fault = core::describe_utf8_fault(buffer)) return DistError::format_read("case text", "not valid UTF-8: " + *fault);
  return buffer;
}

FormatChoice choose_dist_format(const core::Source& source) {
  if (source.is_directory()) {
    return DistError::unknown_format(source.name() +
                                     " is a directory, and no distribution case format is a directory; pass a case file");
  }
  if (source.declared_format()) {
    // A declared format is final: an unknown spelling is an error and does not fall back to the
    // extension.
    const std::string& declared = source.declared_format()->text();
    if (std::optional<DistFormat> format = parse_dist_format(declared)) return *format;
    return DistError::unknown_format(declared);
  }
  const std::string extension = extension_of(source.name());
  if (extension == "dss") return DistFormat::dss;
  if (extension != "json") return DistError::unknown_format(extension);
  core::Result<core::SourceBufferRef> buffer = core::acquire_primary_buffer(source);
  if (!buffer.ok()) return DistError::format_read("case text", core::display_error(buffer.error()));
  // `text` borrows from `buffer`, which stays in scope until detection has finished.
  std::variant<std::string_view, DistError> text = case_text(buffer.value()->text());
  if (const DistError* error = std::get_if<DistError>(&text)) return *error;
  return detect_dist_json_format(std::get<std::string_view>(text));
}

}  // namespace kelvane::dist
