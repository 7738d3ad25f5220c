// The JSON case classifier: what kind of document a JSON text holds, from its top-level markers.
//
// It never reads the case itself. It looks at the names of the top-level members, at the member
// names one level down inside `network`, `grid`, `solution` and `metadata`, at the text values of
// `schema`, `_class` and `format`, and, in a shortcut taken before anything else, at a first
// member `version` holding a "digits.digits" string (a JIIDM document). It keeps no state and
// never fails: a text it cannot read is "unknown".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/error.h"
#include "tx/format/mod/format_registry.h"

namespace kelvane::core::json {
class Reader;
class Value;
}

namespace kelvane::tx {

// The five outcomes, in the order `json_family_texts` lists them.
enum class JsonFamily : std::uint8_t { transmission, distribution, module, ambiguous, unknown };

// "transmission", "distribution", "module", "ambiguous", "unknown".
std::string_view json_family_text(JsonFamily family) noexcept;
// The five family texts in declaration order.
const std::array<std::string_view, 5>& json_family_texts() noexcept;

// One classification result. A transmission case carries its alias code (only
// powermodels-json, egret-json, psse-rawx, pandapower-json, goc3-json, brask-json, opfdata-json
// and jiidm come out); a distribution case its format (pmd-json or bmopf-json, never dss).
class JsonClassification {
 public:
  static JsonClassification transmission(FormatAlias format) noexcept {
    return JsonClassification{JsonFamily::transmission, format, DistFormat::dss};
  }
  static JsonClassification distribution(DistFormat format) noexcept {
    return JsonClassification{JsonFamily::distribution, FormatAlias::matpower, format};
  }
  static JsonClassification module_document() noexcept { return JsonClassification{JsonFamily::module}; }
  static JsonClassification ambiguous() noexcept { return JsonClassification{JsonFamily::ambiguous}; }
  static JsonClassification unknown() noexcept { return JsonClassification{JsonFamily::unknown}; }

  JsonFamily family() const noexcept { return family_; }
  // The format of a transmission result, else none.
  std::optional<FormatAlias> transmission_format() const noexcept {
    if (family_ != JsonFamily::transmission) return std::nullopt;
    return transmission_;
  }
  // The format of a distribution result, else none.
  std::optional<DistFormat> distribution_format() const noexcept {
    if (family_ != JsonFamily::distribution) return std::nullopt;
    return distribution_;
  }
  // The canonical token of the format of a case result, else none.
  std::optional<std::string_view> format_token() const noexcept;

  friend bool operator==(const JsonClassification& a, const JsonClassification& b) noexcept {
    return a.family_ == b.family_ && a.transmission_format() == b.transmission_format() &&
           a.distribution_format() == b.distribution_format();
  }

 private:
  explicit JsonClassification(JsonFamily family, FormatAlias transmission = FormatAlias::matpower,
                              DistFormat distribution = DistFormat::dss) noexcept
      : family_(family), transmission_(transmission), distribution_(distribution) {}

  JsonFamily family_;
  FormatAlias transmission_;
  DistFormat distribution_;
};

// ---------------------------------------------------------------------------------------------
// The top-level markers

// Member names found inside a `network` value. `present` whenever the member occurs; the four
// names only when its value is an object holding them.
struct NetworkHeader {
  bool present = false;
  bool caseid = false;
  bool simple_dispatchable_device = false;
  bool ac_line = false;
  bool two_winding_transformer = false;
  friend bool operator==(const NetworkHeader&, const NetworkHeader&) = default;
};
// Member names found inside an object `grid`, `solution` or `metadata` value.
struct GridHeader {
  bool nodes = false;
  bool edges = false;
  bool context = false;
  friend bool operator==(const GridHeader&, const GridHeader&) = default;
};
struct SolutionHeader {
  bool nodes = false;
  bool edges = false;
  friend bool operator==(const SolutionHeader&, const SolutionHeader&) = default;
};
struct MetadataHeader {
  bool objective = false;
  friend bool operator==(const MetadataHeader&, const MetadataHeader&) = default;
};

// The 27 recognised top-level members, in their declaration order (which is also the position
// of each in the array form of a document). Presence members record only that they occur (any
// value, null included); text members hold a value only when it is a JSON string; the four
// inner-marker members are described above (a `grid`, `solution` or `metadata` whose value is
// not an object counts as absent).
struct JsonHeader {
  std::optional<std::string> schema;      // 1 `schema`
  std::optional<std::string> class_name;  // 2 `_class`
  bool has_elements = false;              // 3
  bool has_system = false;                // 4
  NetworkHeader network;                  // 5
  bool has_time_series_input = false;     // 6
  bool has_time_series_output = false;    // 7
  bool has_reliability = false;           // 8
  std::optional<std::string> format;      // 9 `format`
  bool has_schema_version = false;        // 10
  std::optional<GridHeader> grid;         // 11
  std::optional<SolutionHeader> solution; // 12
  std::optional<MetadataHeader> metadata; // 13
  bool has_base_mva = false;              // 14 `baseMVA`
  bool has_branch = false;                // 15
  bool has_gen = false;                   // 16
  bool has_gencost = false;               // 17
  bool has_data_model = false;            // 18
  bool has_line = false;                  // 19
  bool has_linecode = false;              // 20
  bool has_transformer = false;           // 21
  bool has_voltage_source = false;        // 22
  bool has_bus = false;                   // 23
  bool has_load = false;                  // 24
  bool has_generator = false;             // 25
  bool has_shunt = false;                 // 26
  bool has_switch = false;                // 27
  // Outside the array form: a top-level `line_std_types` member, which pandapower 1.x wrote.
  bool pandapower_1_tables = false;
  // Outside the array form: a top-level `version` text of release 1 ("1.2", "1.6.0"), which
  // pandapower 1.x wrote beside its tables when it saved the network's own dictionary.
  bool pandapower_1_version = false;
  friend bool operator==(const JsonHeader&, const JsonHeader&) = default;
};

// ---------------------------------------------------------------------------------------------
// Operations

// Classifies a complete JSON document (valid UTF-8; leading U+FEFF marks are skipped here).
// Never fails: every text that cannot be read is "unknown".
JsonClassification classify_json_text(std::string_view text);
// The same classification for a text already parsed whole, `document` being its value tree in
// document order (as `parse_value_tree` reads it): the top-level markers are read from the tree.
JsonClassification classify_json_document(std::string_view text, const core::json::Value& document);
// Whether the text begins as an Egret case does: a top-level object whose first member is
// `elements`, `system` or `model_name`. A look at the first member name only, for deciding whether
// to parse the text whole before classifying it.
bool begins_like_egret_document(std::string_view text);

// The full reading of a document (after any byte-order marks): a top-level object whose
// recognised members are read by kind, or a top-level array read positionally (at most 27
// elements). The bare words `Infinity`, `-Infinity` and `NaN` are read as values wherever a value
// begins, as the PowerModels reader reads them. Fails on a syntax error anywhere (skipped values
// included), a recognised member
// repeated at the top level, more than 27 array elements, a top level that is not an object or
// array, and anything but JSON white space after the top-level value.
core::json::Result<JsonHeader> read_json_header(std::string_view text);

// Member readers over a reader positioned at the value; each reads the value completely.
// The text of a JSON string value, else none (null included).
core::json::Result<std::optional<std::string>> read_lenient_string(core::json::Reader& reader);
// Marker records of one value. Inner objects are walked member by member and their values
// skipped; repeated inner names do not fail.
core::json::Result<NetworkHeader> read_network_header(core::json::Reader& reader);
core::json::Result<std::optional<GridHeader>> read_grid_header(core::json::Reader& reader);
core::json::Result<std::optional<SolutionHeader>> read_solution_header(core::json::Reader& reader);
core::json::Result<std::optional<MetadataHeader>> read_metadata_header(core::json::Reader& reader);

// The decision from a header that was read successfully (no shortcut).
JsonClassification classify_json_header(const JsonHeader& header) noexcept;

}  // namespace kelvane::tx
