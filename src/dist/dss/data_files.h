// Data files an OpenDSS script names in its property values (shape multipliers read from a file,
// curves from a CSV file): found in the kept texts, read through the case source under the include
// containment, and carried with the network so that a writer can put them beside its script.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/source/source.h"
#include "dist/dss/raw.h"
#include "dist/model/records.h"

namespace kelvane::dist {

// The network extra holding the data files: an object keyed by the name the kept texts give each
// file (relative to the case directory, "/"-separated), each entry {"text": ...} for UTF-8 bytes
// or {"base64": ...} for any others.
inline constexpr std::string_view k_dss_data_files_extra = "dss_data_files";

// Where a property value names a data file: the file name's place in the value, and whether it
// stands inside quotes there.
struct DssDataFileName {
  std::size_t begin = 0;
  std::size_t size = 0;
  bool quoted = false;
};

// The file a property names, when it names one: the whole value of a property that takes a file
// name (csvfile, sngfile, dblfile, pqcsvfile), or the name after "file=", "sngfile=" or
// "dblfile=" at the start of an array value. Property names are matched ignoring ASCII case.
std::optional<DssDataFileName> find_dss_data_file(std::string_view property, std::string_view value) noexcept;

// The name under which a written file name is carried: "\" read as "/", "." parts dropped and a
// name before ".." folded away.
std::string dss_data_file_key(std::string_view written);

// How OpenDSS reads a list of numbers from a data file: a text file's field of each line, or a
// binary file's little-endian singles or doubles, a point every `stride` values (its last).
struct DssFileNumbersForm {
  enum class Kind : std::uint8_t { text, singles, doubles };
  Kind kind = Kind::text;
  std::size_t column = 1;  // from 1
  bool header = false;     // a text file's first line is skipped
  std::size_t stride = 1;
};

// The numbers of the first `count` points of a data file's bytes, as OpenDSS reads them (fewer
// where the file ends first). A text line's fields are split by blanks and commas; a blank line,
// or a line without the field, reads 0. None when a field read is not a number.
std::optional<std::vector<double>> read_dss_file_numbers(std::string_view bytes, const DssFileNumbersForm& form,
                                                         std::size_t count);

// The data files one parse has read, by the name the kept texts give them.
struct DssDataFiles {
  // Set while a parse runs (`DssDataFileScope`).
  IncludeState* include = nullptr;
  // The main script's directory, relative to the source's base directory.
  std::string case_directory;
  std::map<std::string, core::SourceBufferRef, std::less<>> read;
  // Names relative to the source's base directory already tried, and names as the scripts wrote
  // them (joined to their script's directory) already refused: each is reported once.
  std::set<std::string, std::less<>> tried;
  std::set<std::string, std::less<>> refused;
  std::uint64_t bytes = 0;
  bool budget_reported = false;
};

// While it lives, the statements the parse stores read the files they name; the outermost scope
// of a parse fixes the case directory.
class DssDataFileScope {
 public:
  DssDataFileScope(RawScript& script, IncludeState& state);
  ~DssDataFileScope();
  DssDataFileScope(const DssDataFileScope&) = delete;
  DssDataFileScope& operator=(const DssDataFileScope&) = delete;

 private:
  RawScript& script_;
  IncludeState* outer_;
};

// For each property of one statement that names a data file: the name is resolved against the
// directory of the script being read, refused with READ.DSS.INCLUDE_REFUSED when it leaves the
// containment, read through the case source (READ.DSS.INCLUDE_LOAD_FAILED when it cannot be),
// and rewritten relative to the case directory. Does nothing outside a parse, or in a parse
// without a case source.
void rebase_dss_data_files(RawScript& script, std::vector<RawProperty>& properties, const DssLocation& location);

// One kept text of a network that names a data file: the element's label ("loadshape s1"), the
// property and its value.
struct DssDataFileUse {
  std::string_view class_name;
  std::string_view name;
  std::string_view property;
  std::string_view value;
  DssDataFileName file;
};
// Visits the data-file names of the untyped objects and of the text extras of every element.
void for_each_dss_data_file_use(const MulticonductorNetworkTables& network,
                                const std::function<void(const DssDataFileUse&)>& visit);

// Whether a kept text of the network names a data file.
bool names_dss_data_files(const MulticonductorNetworkTables& network);

// Sets the network extra to the files of `files` that the network's kept texts name (removes it
// when they name none).
void attach_dss_data_files(MulticonductorNetworkTables& network, const DssDataFiles& files);

// The bytes of each carried file, by its name; a malformed entry is left out.
std::map<std::string, std::string, std::less<>> carried_dss_data_files(const MulticonductorNetworkTables& network);

}  // namespace kelvane::dist
