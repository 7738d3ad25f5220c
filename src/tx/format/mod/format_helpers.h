// Small operations the transmission format readers and writers share: read-error constructors,
// PSS/E identifier rules, lookups into RAWX, pandapower, PyPSA, Egret, GO Challenge 3 and
// PowerModels data, the XIIDM load model conversion and the union step of a disjoint-set forest.
//
// The PyPSA snapshot errors and `pypsa_format_error` live with the PyPSA reader
// (tx/format/pypsa/table.h), `rawx_format_error` with the PSS/E substation tables
// (tx/format/psse/substation.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/json/error.h"
#include "core/json/value.h"
#include "tx/collect/case_error.h"
#include "tx/format/mod/csv_table.h"
#include "tx/format/mod/time_point.h"
#include "tx/network/records.h"

namespace kelvane::tx {

// --- Read errors (`FormatRead` with the format's label) ---

CaseError pandapower_format_error(std::string message);  // "pandapower JSON"
CaseError xiidm_format_error(std::string message);       // "XIIDM XML"
// "CGMES" and "egret JSON" with the display text of a library error.
CaseError cgmes_format_error(const core::Error& error);
CaseError egret_format_error(const core::Error& error);
// "CGMES", "cannot decompress {entry}: {error}".
CaseError cgmes_decompress_error(std::string_view entry, std::string_view error_text);
// "egret JSON", the JSON reader's description followed by " at line {L} column {C}" when it has a
// position on a line other than 0.
CaseError egret_json_syntax_error(const core::json::Error& error);
// "Brask JSON", "piecewise cost point must be a two element array".
CaseError brask_cost_point_error();

// --- PSS/E text and identifiers ---

// A text made safe for a quoted PSS/E field: every carriage return, line feed and delimiter
// replaced by a blank (`delimiters` set), and every other control character (bytes below 0x20 and
// 0x7F, NUL included) replaced by a blank (`controls` set). Multi-byte characters pass unchanged.
struct PsseCleanText {
  std::string text;
  bool delimiters = false;
  bool controls = false;
};
PsseCleanText clean_psse_field_text(std::string_view text, std::string_view delimiters);

// An identifier written for one element, and what became of the one it asked for.
struct PsseIdentifier {
  std::string text;
  // The requested text held line breaks, apostrophes, slashes or control characters (blanks now).
  bool delimiters = false;
  bool controls = false;
  // A requested identifier was already given in its group; `text` is the first free number.
  bool replaced = false;
};

// The identifiers already given in one group, and the smallest decimal number not yet given, so
// finding the first free number never rescans the group: numbers are only ever taken, never given
// back, so that number only grows.
struct PsseIdentifierGroup {
  std::set<std::string, std::less<>> given;
  std::uint64_t first_free_number = 1;
};

// Identifiers already given, per group: a bus, the unordered pair of a two-bus element's buses
// (lowest first), or the unordered triple of a three-winding transformer's buses (ascending).
using PsseIdentifierRegistry = std::map<std::uint64_t, PsseIdentifierGroup>;
using PssePairIdentifierRegistry = std::map<std::pair<std::uint64_t, std::uint64_t>, PsseIdentifierGroup>;
using PsseTripleIdentifierRegistry = std::map<std::array<std::uint64_t, 3>, PsseIdentifierGroup>;

// The identifier of an element at one bus (load, fixed shunt, machine, switched shunt): the
// requested name cleaned (`clean_psse_field_text` with "'" and "/") when its trimmed form is still
// free at the bus, returned untrimmed; otherwise the first free decimal number from "1", with
// `replaced` set when the requested name was already given (a blank name, which PSS/E reads as
// its default, simply takes the number).
PsseIdentifier assign_psse_identifier(std::optional<std::string_view> name, std::uint64_t bus,
                                      PsseIdentifierRegistry& registry);

// The circuit identifier of a two-bus element (branch, two-winding transformer, switching device):
// the same rule over the pair of its buses, whatever their order, since PSS/E and its peers key
// such records by the two buses and the circuit: 1-2 '1' and 2-1 '1' are one key. Each element
// family keeps its own registry.
PsseIdentifier assign_psse_pair_identifier(std::optional<std::string_view> name, std::uint64_t from, std::uint64_t to,
                                           PssePairIdentifierRegistry& registry);

// The circuit identifier of a three-winding transformer: requested is its extras "id" when that
// is a JSON string, else `retained_eqid` (the retained "psse_eqid" of the transformer, which the
// caller looks up); without either, the first free number. The rule is that of the pair over the
// transformer's three winding buses in any order.
PsseIdentifier psse_equipment_id(const Transformer3W& transformer, std::optional<std::string_view> retained_eqid,
                                 PsseTripleIdentifierRegistry& registry);

// The positive decimal number stored as text under "psse_bus_{n}" in a record's text-valued
// properties (an object): digits with at most one leading "+", within 64 bits, not 0; else none.
std::optional<std::uint64_t> psse_bus_property(const core::json::Value& properties, std::uint64_t n);

// A copy of the value an element's extras hold under "psse_{field}", or none.
std::optional<core::json::ValueTree> psse_extra_value(const Extras& extras, std::string_view field);

// `new_component_id`; a refusal is `FormatRead` {"PSS/E RAWX 35", its display text}.
CaseResult<ComponentId> rawx_component_id(std::string type, std::string local_id);

// The value of one field of a RAWX data row through the table's field map (field name to
// position); none when the name is not a field, the row is not an array or is too short.
std::optional<core::json::Value> rawx_column_value(const std::map<std::string, std::size_t, std::less<>>& fields,
                                                   const core::json::Value& row, std::string_view field);

// --- pandapower and PyPSA ---

// One of the names is exactly "tap_changer_type".
bool has_tap_changer_type_column(std::span<const std::string> columns) noexcept;
// The column names of a pandapower table's `columns` array, in order; the first element that is
// not a string fails with `FormatRead` {"pandapower JSON", "`{table}` table: column names must be
// strings"}.
CaseResult<std::vector<std::string>> pandapower_column_names(std::string_view table, const core::json::Value& columns);

// Bus id to list position.
using BusPositions = std::map<std::uint64_t, std::size_t>;
// Each bus's id to its list position plus `base`; a later bus with the same id replaces an earlier one.
BusPositions build_bus_id_index(const std::vector<Bus>& buses, std::size_t base);
// Sets the kind of the bus with that id, unless it is ISOLATED; an unknown id changes nothing.
void set_bus_kind_by_id(std::vector<Bus>& buses, const BusPositions& positions, std::uint64_t bus_id, BusKind kind);
// The bus's base kV; 0 when the id is unknown or its position lies beyond the list.
double bus_base_kv_by_id(const std::vector<Bus>& buses, const BusPositions& positions, std::uint64_t bus_id) noexcept;
// |p_set| of a PyPSA row; 0 when the cell is absent, empty or not a number.
double pypsa_abs_p_set(const CsvRow& row);
// One time point per text (`new_time_point`); the first refusal ends the list with its error.
core::Result<std::vector<TimePoint>> time_point_labels(std::vector<std::string> labels);

// --- Egret ---

// Which series value is read: element kind, element name, series name.
struct EgretSeriesKey {
  std::string_view kind;
  std::string_view name;
  std::string_view series;
};
// A series value as a boolean or a number (integers converted); otherwise `FormatRead` {"egret
// JSON", "{kind} {name}: time series `{series}` value at point {point} is not a boolean: {value}"}
// (respectively "a number"), the value as compact JSON text.
CaseResult<bool> egret_series_bool(const EgretSeriesKey& key, std::size_t point, const core::json::Value& value);
CaseResult<double> egret_series_number(const EgretSeriesKey& key, std::size_t point, const core::json::Value& value);

// --- XIIDM ---

struct XiidmZipModel {
  double c0p = 0, c1p = 0, c2p = 0, c0q = 0, c1q = 0, c2q = 0;
};
struct XiidmExponentialModel {
  double np = 0, nq = 0;
};
using XiidmLoadModel = std::variant<XiidmZipModel, XiidmExponentialModel>;
// zip: the six coefficients times p0 or q0 as the constant power, current and impedance parts;
// exponential: p0, q0 and the exponents. No nominal voltage.
LoadVoltageModel xiidm_load_model(double p0, double q0, const XiidmLoadModel& model);
// "network": the identifier of a network that states none.
std::string default_network_id();
// True when the identity is not in the set (a predicate of the XIIDM writer's filters).
template <class Set, class Key>
bool identity_not_in_set(const Set& set, const Key& identity) {
  return set.find(identity) == set.end();
}

// --- GO Challenge 3 and PowerModels ---

// The document's top-level object; a syntax fault is `FormatRead` {"GO Challenge 3 JSON", worded
// as `egret_json_syntax_error`}, another top-level kind "top level is not a JSON object".
CaseResult<core::json::ValueTree> parse_goc3_text(std::string_view text);
// The object member `name` ("network" or "time_series_input") of the top level; absent or not an
// object: `FormatRead` {"GO Challenge 3 JSON", "missing object `{name}`"}. `name` must be a literal.
CaseResult<core::json::Value> require_goc3_object(const core::json::Value& top, std::string_view name);

// The cost of a held PowerModels generator object (members `model`, `ncost`, `cost`, `startup`,
// `shutdown`), by `build_powermodels_cost` (tx/format/mod/json_case_members.h); none without a
// `model` other than null.
std::optional<GenCost> powermodels_gen_cost(const core::json::Value& generator, double base_mva, bool per_unit);

// The MATPOWER bus type code of a bus kind, which PowerModels documents share: PQ 1, PV 2, REF 3,
// ISOLATED 4.
std::uint64_t matpower_bus_type_code(BusKind kind) noexcept;

// A JSON array of the texts, in order.
core::json::ValueTree json_string_array(const std::vector<std::string>& texts);

// The reactance written for a branch of resistance and no reactance, for readers that refuse or
// replace a reactance of 0: 1e-6 of the resistance (to three significant digits, so that it reads
// as a round number), which moves the admittance 1/(r + jx) by 1e-6 of itself (its magnitude by
// 5e-13) and stays far above the smallest double through any unit conversion. `x` itself where it
// is not 0 or the resistance is 0 or not finite.
double reactance_for_no_reactance(double r, double x) noexcept;

// --- Topology ---

// Joins the sets of a and b in a parent array (a root is its own parent): both paths are
// compressed to their roots; the root of b goes under the root of a when they differ.
void union_sets(std::vector<std::size_t>& parent, std::size_t a, std::size_t b);

}  // namespace kelvane::tx
