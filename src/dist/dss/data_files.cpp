// Data files named in OpenDSS property values: finding the names, reading the files under the
// include containment, and carrying their bytes in a network extra.
#include "dist/dss/data_files.h"

#include <algorithm>
#include <array>
#include <bit>

#include "core/json/writer.h"
#include "core/source/acquisition.h"
#include "core/validation/text.h"
#include "dist/convert/shared_routines.h"
#include "dist/dss/diagnostics.h"
#include "dist/dss/raw_internal.h"
#include "dist/dss/values.h"

namespace kelvane::dist {
namespace {

using core::str_cat;

// A property with one of these names has its value read as a file name from the start. For other
// properties the value must open with one of the words in the next table, followed by an "=".
constexpr std::array<std::string_view, 4> k_data_file_properties{"csvfile", "sngfile", "dblfile", "pqcsvfile"};
constexpr std::array<std::string_view, 3> k_data_file_array_words{"file", "sngfile", "dblfile"};
// find_dss_data_file and may_name_data_file both discard a name by its length before comparing it,
// so these two lengths must cover the table above. The assertion stops the build when a name of 8
// characters, or one not ending in "file", is added; without it such a property would be passed
// over silently.
constexpr std::size_t k_shortest_data_file_property = 7;
constexpr std::size_t k_longest_data_file_property = 9;
static_assert(std::all_of(k_data_file_properties.begin(), k_data_file_properties.end(), [](std::string_view name) {
  return (name.size() == k_shortest_data_file_property || name.size() == k_longest_data_file_property) &&
         name.ends_with("file");
}));

// Line breaks are not blanks here, so a bare file name runs on across them until a blank, a comma
// or the end of the value.
bool data_file_blank(char c) noexcept { return c == ' ' || c == '\t'; }

// Where the first "=" of a value stands, its size when it holds none. Asked of every property
// stored: looked through in line (std::find's loop reads four bytes a turn), without a call.
std::size_t first_equals(std::string_view value) noexcept {
  return static_cast<std::size_t>(std::find(value.begin(), value.end(), '=') - value.begin());
}

bool data_file_name_is(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return core::ascii_lower(x) == core::ascii_lower(y);
         });
}

// The file name that starts at `at` (after blanks): bare up to a blank or comma, or inside one
// pair of quotes of the kinds the script reads.
std::optional<DssDataFileName> data_file_name_at(std::string_view value, std::size_t at) noexcept {
  while (at < value.size() && data_file_blank(value[at])) ++at;
  if (at >= value.size()) return std::nullopt;
  // The two strings run in parallel: the index of the opener picks its closer. The first such
  // closer ends the name, so nested pairs are not followed.
  constexpr std::string_view openers = "\"'([{";
  constexpr std::string_view closers = "\"')]}";
  if (const std::size_t kind = openers.find(value[at]); kind != std::string_view::npos) {
    const std::size_t end = value.find(closers[kind], at + 1);
    // An unclosed quote and an empty pair both count as naming no file.
    if (end == std::string_view::npos || end == at + 1) return std::nullopt;
    return DssDataFileName{at + 1, end - at - 1, true};
  }
  // A value that begins with a comma yields a name of size 0 here rather than an empty optional,
  // which is why rebase_dss_data_files also tests the size.
  std::size_t end = at;
  while (end < value.size() && !data_file_blank(value[end]) && value[end] != ',') ++end;
  return DssDataFileName{at, end - at, false};
}

// `path` (relative to the source's base directory) as seen from `directory` (relative to it too).
std::string data_file_path_from(std::string_view path, std::string_view directory) {
  // Drops the leading components both paths share, climbs once for each component left in the
  // directory, then descends to the file. From "data/feeder", the path "data/loads.csv" shares
  // "data", so the result is "../loads.csv".
  const std::vector<std::string_view> to = dss_path_components(path);
  const std::vector<std::string_view> from = dss_path_components(directory);
  std::size_t common = 0;
  while (common < to.size() && common < from.size() && to[common] == from[common]) ++common;
  std::string out;
  for (std::size_t i = common; i < from.size(); ++i) out += out.empty() ? ".." : "/..";
  for (std::size_t i = common; i < to.size(); ++i) {
    if (!out.empty()) out += '/';
    out += to[i];
  }
  return out;
}

std::string data_file_error_text(const core::Error& error) {
  if (error.diagnostics().empty()) return error.text();
  std::string text = error.diagnostics().front().message;
  if (const core::ErrorCause* cause = error.cause()) text += str_cat(": ", cause->text);
  return text;
}

// Reads one resolved file once; false when it is not (reported).
bool read_named_data_file(RawScript& script, DssDataFiles& files, std::string_view resolved, const std::string& key,
                    const DssLocation& location) {
  // A file already held costs nothing against the budget, so this test stands before the path is
  // entered in the tried set.
  if (files.read.contains(key)) return true;
  // The path is entered before the attempt, so a file that failed once is neither read nor
  // reported again however many properties name it.
  if (!files.tried.emplace(resolved).second) return false;
  IncludeState& state = *files.include;
  // The current path is already in the tried set, so ">" lets exactly k_max_includes_followed
  // paths through. The byte total is that of the files read before this one. Once the flag is set,
  // further new files are refused without another finding.
  if (files.budget_reported || files.tried.size() > k_max_includes_followed || files.bytes >= k_max_include_bytes) {
    if (!files.budget_reported) {
      files.budget_reported = true;
      raw_internal::raise(script, k_read_dss_include_budget, location,
                          str_cat("data file ", resolved, ": refused; the case exceeded the data file budget of ",
                                  k_max_includes_followed, " files and ", k_max_include_bytes / (1024 * 1024),
                                  " MiB, so the rest of the data files were not read"));
    }
    return false;
  }
  core::Result<core::SourceBufferRef> buffer = core::acquire_referenced_buffer(*state.include_source, resolved);
  if (!buffer.ok()) {
    const core::Error& error = buffer.error();
    const std::string_view code = error.diagnostics().empty() ? std::string_view{} : error.diagnostics().front().code();
    // These three codes mean the containment rules turned the path away, and are reported as a
    // refusal. Other errors are reported as a failed load.
    const bool containment = code == core::k_request_source_escapes_root.code ||
                             code == core::k_request_source_symlink_refused.code ||
                             code == core::k_request_source_not_a_file.code;
    const core::DiagnosticDetails details = core::size_refusal_details(error);
    // A size refusal carries details as name and value pairs. The finding is built by hand here so
    // that they can be attached to it, with the location written into the message text.
    if (!containment && !details.empty()) {
      core::Diagnostic finding = core::new_diagnostic(
          k_read_dss_include_load_failed,
          str_cat(location.source, ":", location.line, ": data file ", resolved, ": ", data_file_error_text(error)));
      for (const auto& [name, value] : details) (void)core::insert_diagnostic_detail(finding, name, value);
      push_raw_finding(script, std::move(finding));
      return false;
    }
    raw_internal::raise(script, containment ? k_read_dss_include_refused : k_read_dss_include_load_failed, location,
                        str_cat("data file ", resolved, ": ", data_file_error_text(error)));
    return false;
  }
  // The size must be taken before the next line moves the buffer out of the result.
  files.bytes += buffer.value()->size();
  files.read.emplace(key, std::move(buffer).value());
  return true;
}

// Non-string members are skipped, since a file can be named only by text. Both ways of naming a
// file apply, because the member name is passed on as the property name.
void visit_data_file_extras(std::string_view class_name, std::string_view name, const Extras& extras,
                  const std::function<void(const DssDataFileUse&)>& visit) {
  const core::json::Value object = extras.object();
  if (!object.is_object()) return;
  for (std::size_t i = 0; i < object.size(); ++i) {
    const core::json::Value value = object.member_value(i);
    if (!value.is_string()) continue;
    const std::string_view property = object.member_name(i);
    if (const std::optional<DssDataFileName> file = find_dss_data_file(property, value.as_string())) {
      visit(DssDataFileUse{class_name, name, property, value.as_string(), *file});
    }
  }
}

// A template because the network's tables hold different record types; a record needs just a name
// and extras.
template <class Records>
void visit_data_file_records(std::string_view class_name, const Records& records,
                   const std::function<void(const DssDataFileUse&)>& visit) {
  for (const auto& record : records) visit_data_file_extras(class_name, record.name, record.extras, visit);
}

constexpr std::string_view k_data_file_base64_digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string data_file_base64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // The last group may hold one or two bytes; missing ones enter the word as zeros. n bytes need
    // n + 1 digits, hence "k <= left", and "=" fills the rest. The single byte "M" (0x4D) makes
    // the word 0x4D0000, whose first two digits are 19 and 16, giving "TQ==".
    const std::size_t left = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t word = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      word = (word << 8) | (k < left ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      out.push_back(k <= left ? k_data_file_base64_digits[(word >> (18 - 6 * k)) & 0x3F] : '=');
    }
  }
  return out;
}

// The inverse of data_file_base64. It is strict about form: the length must be a multiple of four,
// and white space or another foreign character rejects the whole text. An empty text decodes to no
// bytes.
std::optional<std::string> data_file_from_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t word = 0;
    std::size_t padding = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      std::uint32_t digit = 0;
      // Padding is accepted solely in the last two places of the final group, and no digit may
      // follow it, so "TQ=A" is rejected. A padding character adds six zero bits to keep the word
      // aligned and takes one byte off the output.
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        ++padding;
      } else if (const std::size_t at = k_data_file_base64_digits.find(c); at != std::string_view::npos && padding == 0) {
        digit = static_cast<std::uint32_t>(at);
      } else {
        return std::nullopt;
      }
      word = (word << 6) | digit;
    }
    for (std::size_t k = 0; k < 3 - padding; ++k) out.push_back(static_cast<char>((word >> (16 - 8 * k)) & 0xFF));
  }
  return out;
}

}  // namespace

// Returns a position within the value, quotes excluded, so that a caller can replace the name and
// keep the text around it. For "file=loads.csv" the "=" stands at 4 and the name begins at 5 with
// size 9.
std::optional<DssDataFileName> find_dss_data_file(std::string_view property, std::string_view value) noexcept {
  // Nearly every property names no file: only a name of a file property's length is compared.
  if (property.size() == k_shortest_data_file_property || property.size() == k_longest_data_file_property) {
    for (std::string_view name : k_data_file_properties) {
      if (data_file_name_is(property, name)) return data_file_name_at(value, 0);
    }
  }
  // An array read from a file: its value begins "file=", "sngfile=" or "dblfile=".
  const std::size_t equals = first_equals(value);
  if (equals == value.size()) return std::nullopt;
  // Blanks on both sides of the word are dropped, so " file = loads.csv" is recognised too. The
  // whole word must match, which keeps an ordinary value that happens to hold an "=" from being
  // taken for a file.
  std::size_t start = 0;
  while (start < equals && data_file_blank(value[start])) ++start;
  std::size_t end = equals;
  while (end > start && data_file_blank(value[end - 1])) --end;
  const std::string_view word = value.substr(start, end - start);
  for (std::string_view name : k_data_file_array_words) {
    if (data_file_name_is(word, name)) return data_file_name_at(value, equals + 1);
  }
  return std::nullopt;
}

// Takes up to `count` numbers, one per point. A file with fewer points gives a shorter list, not a
// failure, so the caller must look at the size of the result.
std::optional<std::vector<double>> read_dss_file_numbers(std::string_view bytes, const DssFileNumbersForm& form,
                                                         std::size_t count) {
  std::vector<double> numbers;
  // A stride of zero would divide by zero below, and columns are counted from 1.
  if (form.stride == 0 || form.column == 0) return std::nullopt;
  if (form.kind != DssFileNumbersForm::Kind::text) {
    const bool doubles = form.kind == DssFileNumbersForm::Kind::doubles;
    const std::size_t size = doubles ? 8 : 4;
    // A point is `stride` values in a row, and the last of them is the one wanted. Singles with
    // stride 2 in 24 bytes make three points, read at bytes 4, 12 and 20. An incomplete point at
    // the end is dropped by the division.
    const std::size_t points = bytes.size() / (size * form.stride);
    numbers.reserve(std::min(points, count));
    for (std::size_t point = 0; point < points && numbers.size() < count; ++point) {
      const std::size_t at = (point * form.stride + form.stride - 1) * size;
      std::uint64_t word = 0;
      // The bytes are put together lowest first, so the file is read as little-endian whatever the
      // host's byte order. The cast to unsigned char keeps bytes above 0x7f from being
      // sign-extended over the others.
      for (std::size_t k = 0; k < size; ++k) {
        word |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at + k])) << (8 * k);
      }
      numbers.push_back(doubles ? std::bit_cast<double>(word)
                                : static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(word))));
    }
    return numbers;
  }
  std::size_t start = 0;
  bool skip = form.header;
  while (start < bytes.size() && numbers.size() < count) {
    std::size_t end = bytes.find('\n', start);
    // A last line without a line break still counts; start then passes the end of the bytes and
    // the loop stops.
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view line = bytes.substr(start, end - start);
    start = end + 1;
    // The header line is consumed without adding a number, so it does not count towards `count`.
    if (skip) {
      skip = false;
      continue;
    }
    // The field wanted: fields are split by any run of blanks with at most one comma.
    std::string_view field;
    std::size_t at = 0;
    for (std::size_t k = 1; k <= form.column; ++k) {
      while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) ++at;
      // At most one comma is taken between two fields, so in "1,,3" the second field is empty,
      // while in "1 , 2" it is "2". The first field takes no comma, so a line that begins with one
      // has an empty first field.
      if (k > 1 && at < line.size() && line[at] == ',') {
        ++at;
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) ++at;
      }
      const std::size_t from = at;
      while (at < line.size() && line[at] != ' ' && line[at] != '\t' && line[at] != '\r' && line[at] != ',') ++at;
      field = line.substr(from, at - from);
      if (field.empty()) break;
    }
    // A missing field, and so a blank line too, still stands for a point and reads as 0, which
    // keeps later points in their places.
    if (field.empty()) {
      numbers.push_back(0.0);
      continue;
    }
    const DssNumber number = eval_dss_number(field, false);
    // One unreadable field fails the whole file; the numbers gathered so far are discarded.
    if (!number.ok()) return std::nullopt;
    numbers.push_back(number.value);
  }
  return numbers;
}

// Brings a name as written to the form used as key in the table of files read, so that
// attach_dss_data_files can look it up.
std::string dss_data_file_key(std::string_view written) {
  std::string name(written);
  std::replace(name.begin(), name.end(), '\\', '/');
  return normalize_include_path(name);
}

// Makes `state` the include state that names are resolved against until the scope ends. Scopes
// nest and must end in reverse order, and `state` must outlive its scope, as only a pointer is
// kept. The include stack must not be empty. The outermost scope fixes the case directory that
// names are rewritten against; inner ones leave it alone.
DssDataFileScope::DssDataFileScope(RawScript& script, IncludeState& state) : script_(script), outer_(nullptr) {
  if (!script.data_files) script.data_files = std::make_shared<DssDataFiles>();
  outer_ = script.data_files->include;
  if (outer_ == nullptr) script.data_files->case_directory = state.include_stack.back().directory.value_or("");
  script.data_files->include = &state;
}

// After the outermost scope this is null again, which makes rebase_dss_data_files do nothing. The
// files already read stay with the script.
DssDataFileScope::~DssDataFileScope() { script_.data_files->include = outer_; }

namespace {

// Whether a property may name a data file at all: a name of a file property's length that ends
// in "file", or a value that holds an "=" (an array read from a file). Asked of every property
// stored, in line. An "=" ends an unquoted token, so an unquoted value holds one only when a
// variable's text was put in its place: with no variable defined, only a quoted value is looked
// through.
bool may_name_data_file(const RawProperty& property, bool variables_defined) noexcept {
  const std::string_view name = *property.name;
  // A cheap filter that may let through too much, such as any 7-letter name ending in "file",
  // since find_dss_data_file decides afterwards. It must not reject a name that function accepts.
  if ((name.size() == k_shortest_data_file_property || name.size() == k_longest_data_file_property) &&
      data_file_name_is(name.substr(name.size() - 4), "file")) {
    return true;
  }
  return (property.quoted || variables_defined) && first_equals(property.value) != property.value.size();
}

}  // namespace

// Reads the files these properties name and rewrites the names relative to the case directory, so
// that a value from an included script still points to its file once the script's own directory is
// forgotten. With an empty case directory, "file=loads.csv" resolved to "sub/loads.csv" becomes
// "file=sub/loads.csv".
void rebase_dss_data_files(RawScript& script, std::vector<RawProperty>& properties, const DssLocation& location) {
  DssDataFiles* files = script.data_files.get();
  // A parse without a case source (a script given alone) reads no file.
  if (files == nullptr || files->include == nullptr || !files->include->include_source) return;
  const bool variables_defined = !script.variables.empty();
  for (RawProperty& property : properties) {
    if (!may_name_data_file(property, variables_defined)) continue;
    const std::optional<DssDataFileName> file = find_dss_data_file(*property.name, property.value);
    if (!file || file->size == 0) continue;
    const std::string_view written = property.value.substr(file->begin, file->size);
    std::string slashed(written);
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    const std::optional<std::string>& directory = files->include->include_stack.back().directory;
    // The joined path serves as the key of the refused set: the same name written in another
    // directory is a different file and gets its own check. A name with a leading slash does not
    // depend on the directory.
    std::string joined = directory && !directory->empty() && !slashed.starts_with('/') ? *directory + "/" + slashed : slashed;
    if (files->refused.contains(joined)) continue;
    const std::optional<std::string> resolved =
        check_include_containment(script, *files->include, "data file", slashed, location);
    if (!resolved) {
      files->refused.insert(std::move(joined));
      continue;
    }
    std::string key = data_file_path_from(*resolved, files->case_directory);
    // The outcome is not needed here: the name is rewritten even when the file could not be read.
    read_named_data_file(script, *files, *resolved, key, location);
    if (key == written) continue;
    // The directory may bring in a blank or comma that the bare name did not have, and the name
    // would then be cut short when read again. A name already quoted keeps its quotes, as they lie
    // outside the replaced range.
    if (!file->quoted && key.find_first_of(" \t,") != std::string::npos) key = "\"" + key + "\"";
    // The joined text is a temporary, so the script's text store keeps it for the property to
    // refer to.
    property.value = script.texts->hold(str_cat(property.value.substr(0, file->begin), key,
                                                property.value.substr(file->begin + file->size)));
  }
}

void for_each_dss_data_file_use(const MulticonductorNetworkTables& network,
                                const std::function<void(const DssDataFileUse&)>& visit) {
  for (const UntypedObject& object : network.untyped) {
    for (const UntypedProperty& property : object.props) {
      // A property without a name can still name a file through a value such as "file=loads.csv".
      const std::string_view name = property.name ? std::string_view{*property.name} : std::string_view{};
      if (const std::optional<DssDataFileName> file = find_dss_data_file(name, property.value)) {
        visit(DssDataFileUse{object.class_name, object.name, name, property.value, *file});
      }
    }
  }
  visit_data_file_records("vsource", network.sources, visit);
  visit_data_file_records("linecode", network.linecodes, visit);
  visit_data_file_records("line", network.lines, visit);
  // Switches are reported under the class name "line", so a visitor cannot tell them from lines by
  // class.
  visit_data_file_records("line", network.switches, visit);
  visit_data_file_records("transformer", network.transformers, visit);
  visit_data_file_records("load", network.loads, visit);
  visit_data_file_records("generator", network.generators, visit);
  visit_data_file_records("pvsystem", network.ibrs, visit);
  visit_data_file_records("shunt", network.shunts, visit);
  visit_data_file_records("capacitor", network.capacitors, visit);
}

// Asks about names alone; whether the files were read or are carried in the network plays no part.
bool names_dss_data_files(const MulticonductorNetworkTables& network) {
  bool named = false;
  for_each_dss_data_file_use(network, [&named](const DssDataFileUse&) { named = true; });
  return named;
}

void attach_dss_data_files(MulticonductorNetworkTables& network, const DssDataFiles& files) {
  // The set keeps a file used by several properties from being stored twice, and hands out the
  // keys in ascending order for the sorted object built below.
  std::set<std::string, std::less<>> named;
  if (!files.read.empty()) {
    for_each_dss_data_file_use(network, [&](const DssDataFileUse& use) {
      const std::string key = dss_data_file_key(use.value.substr(use.file.begin, use.file.size));
      if (files.read.contains(key)) named.insert(key);
    });
  }
  // With nothing to carry, the network's extras stay as they were rather than gaining an empty
  // member.
  if (named.empty()) return;
  core::json::TreeBuilder builder(core::json::ObjectOrder::sorted);
  builder.begin_object();
  for (const std::string& key : named) {
    const core::SourceBufferRef& buffer = files.read.find(key)->second;
    builder.key(key);
    builder.begin_object();
    // A JSON string holds Unicode text, so bytes that are not valid UTF-8 are carried in base64
    // under a different member name, which tells the reader how to restore them.
    if (buffer->is_valid_utf8()) {
      builder.key("text");
      builder.string_value(buffer->text());
    } else {
      builder.key("base64");
      builder.string_value(data_file_base64(buffer->text()));
    }
    builder.end_object();
  }
  builder.end_object();
  const core::json::ValueTree value = builder.finish();
  network.extras = extras_with_member(network.extras, k_dss_data_files_extra, value.root());
}

// Reads back what attach_dss_data_files stored, as file bytes per key. Entries of another shape,
// or whose base64 does not decode, are left out without a report, so a caller must expect a named
// file to be absent.
std::map<std::string, std::string, std::less<>> carried_dss_data_files(const MulticonductorNetworkTables& network) {
  std::map<std::string, std::string, std::less<>> out;
  const std::optional<core::json::Value> held = network.extras.find(k_dss_data_files_extra);
  if (!held || !held->is_object()) return out;
  for (std::size_t i = 0; i < held->size(); ++i) {
    const core::json::Value entry = held->member_value(i);
    if (!entry.is_object()) continue;
    if (const std::optional<core::json::Value> text = entry.find("text"); text && text->is_string()) {
      out.emplace(std::string(held->member_name(i)), std::string(text->as_string()));
    } else if (const std::optional<core::json::Value> coded = entry.find("base64"); coded && coded->is_string()) {
      if (std::optional<std::string> bytes = data_file_from_base64(coded->as_string())) {
        out.emplace(std::string(held->member_name(i)), std::move(*bytes));
      }
    }
  }
  return out;
}

}  // namespace kelvane::dist
