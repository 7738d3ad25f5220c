// The OpenDSS script writer: its state, its findings and its entry.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/validation/diagnostic.h"
#include "core/validation/diagnostic_info.h"
#include "core/validation/fast_text_hash.h"
#include "core/validation/registry.h"
#include "dist/convert/writer_dispatch.h"
#include "dist/model/records.h"
#include "dist/shared/text_index.h"

namespace kelvane::dist {

inline constexpr core::DiagnosticInfo k_emit_dss_field_dropped{
    "EMIT.DSS.FIELD_DROPPED", core::Severity::Warning, std::nullopt,
    "a field the dss object model has no property for was dropped", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_emit_dss_record_dropped{
    "EMIT.DSS.RECORD_DROPPED", core::Severity::Warning, std::nullopt,
    "an element the dss writer does not emit was dropped", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_emit_dss_value_defaulted{
    "EMIT.DSS.VALUE_DEFAULTED", core::Severity::Warning, std::nullopt,
    "a value the dss engine requires was synthesized", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_emit_dss_value_collapsed{
    "EMIT.DSS.VALUE_COLLAPSED", core::Severity::Warning, std::nullopt,
    "structure was reduced to what one dss property can carry", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_emit_dss_value_substituted{
    "EMIT.DSS.VALUE_SUBSTITUTED", core::Severity::Warning, std::nullopt,
    "a stated value was replaced by one the dss engine reads back the same way", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_emit_dss_extras_dropped{
    "EMIT.DSS.EXTRAS_DROPPED", core::Severity::Warning, std::nullopt,
    "a passthrough extra the canonical dss writer does not regenerate was dropped", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_emit_dss_primary_budget{
    "EMIT.DSS.PRIMARY_BUDGET", core::Severity::Warning, std::nullopt,
    "the written script is larger than the byte limit a read takes by default", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_emit_dss_terminal_order_unrepresentable{
    "EMIT.DSS.TERMINAL_ORDER_UNREPRESENTABLE", core::Severity::Error, std::nullopt,
    "a grounded return conductor is not last in a positional dss node list", core::CodeStatus::active()};

// The writer's area, "dist.dss_write".
std::span<const core::DiagnosticArea> dss_write_diagnostic_areas() noexcept;

// The hash of the writer's tables of object names (the seeded fast hash).
struct DssNameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view key) const noexcept { return static_cast<std::size_t>(core::fast_text_hash(key)); }
};

// The names the script writes for element names and bus ids that hold characters the script
// reads as delimiters: each such character (both slashes of "//"; in a bus id also ".") becomes
// "_", and a text taken in its class (bus ids network-wide, ASCII case ignored) gets "_{k}" with
// the smallest free k. A reference (a line's linecode, an element's bus) spelt in another ASCII
// case than the name it matches is written under that name, as OpenDSS matches names. Every other
// name is written as stored.
class DssWrittenNames {
 public:
  // Collects the names of the network and settles every renamed one.
  explicit DssWrittenNames(const MulticonductorNetworkTables& network);
  // The same, given whether each line is written as a series reactor.
  DssWrittenNames(const MulticonductorNetworkTables& network, const std::vector<bool>& reactors);
  DssWrittenNames() = default;

  // The written form of a name of the class (lower-case class word) or of a bus id.
  std::string element(std::string_view class_word, const std::string& name) const;
  // The written form of a name of the class the network holds and the script writes under another
  // name; none for any other name.
  std::optional<std::string> renamed(std::string_view class_word, const std::string& name) const;
  std::string bus(const std::string& id) const;

  // The renamed names (stored, written) in the order met, element names then bus ids.
  const std::vector<std::pair<std::string, std::string>>& renamed_elements() const noexcept { return element_list_; }
  const std::vector<std::pair<std::string, std::string>>& renamed_buses() const noexcept { return bus_list_; }

 private:
  using Taken = std::unordered_set<std::string, DssNameHash, std::equal_to<>>;
  using Written = std::unordered_map<std::string, std::string, DssNameHash, std::equal_to<>>;
  void settle(std::string_view class_word, const std::string& name, Taken& taken, bool bus_id, bool definition);

  // Keyed by the class word, a NUL and the name (the class word holds no NUL).
  Written elements_;
  Written buses_;
  // The written name of the first of each class word (empty: bus ids) and ASCII-lower-cased name.
  Written folded_;
  std::vector<std::pair<std::string, std::string>> element_list_;
  std::vector<std::pair<std::string, std::string>> bus_list_;
};

// The table entries of one bus id (none: the table has no entry for it).
struct DssBusTables {
  const StringList* grounded = nullptr;
  const StringList* terminals = nullptr;
  const double* estimate = nullptr;
};

// The entries of the bus tables by lower-cased bus id (numbered by the index; the keys view the
// tables' own keys).
struct DssBusIndex {
  TextIndex keys;
  std::vector<DssBusTables> tables;
  bool built = false;
};

// The same of names compared ignoring ASCII case.
struct DssFoldedNameHash {
  std::size_t operator()(std::string_view name) const noexcept;
};
struct DssFoldedNameEqual {
  bool operator()(std::string_view a, std::string_view b) const noexcept;
};
using DssFoldedNames = std::unordered_set<std::string_view, DssFoldedNameHash, DssFoldedNameEqual>;

// The conductors' nominal phasors (conductors.cpp).
struct DssConductorVoltages;

// What every emitter of the script appends to.
struct DssWriterState {
  // Whether each line (by place) is written as a series reactor; found once per write.
  std::vector<bool> reactor_lines;
  // File name of the bus-coordinate file; absent: the caller wants none.
  std::optional<std::string> buscoords_file;
  std::vector<core::Diagnostic> findings;
  // Whole lines, each ended by "\n".
  std::string script;
  // Extra output files (file name, text).
  std::vector<std::pair<std::string, std::string>> artifacts;
  // Per ASCII-lower-cased bus id: grounded terminals, terminals in order, phase-to-neutral
  // voltage estimate in volts.
  std::map<std::string, StringList> bus_grounded_terminals;
  std::map<std::string, StringList> bus_terminals;
  std::map<std::string, double> bus_voltage_estimates;
  // The same tables kept by the caller, read in place of the three maps above when set.
  const std::map<std::string, StringList>* caller_grounded_terminals = nullptr;
  const std::map<std::string, StringList>* caller_terminals = nullptr;
  const std::map<std::string, double>* caller_voltage_estimates = nullptr;
  // A per-unit voltage window (lower, upper) for every load.
  std::optional<std::pair<double, double>> load_voltage_window;
  // Settled by `emit_dss` before anything is written.
  DssWrittenNames names;
  // Counts reported once each at the end of the script: linecodes whose to-end shunt differs from
  // the from end, linecodes with a power limit, elements with a `pmd_status` extra.
  std::size_t uneven_shunt_linecodes = 0;
  std::size_t linecode_power_limits = 0;
  std::size_t pmd_statuses = 0;
  // The three tables' entries per lower-cased bus id, gathered on first use (the tables do not
  // change while the script is written).
  DssBusIndex bus_index;
  // The last bus ids looked up (elements name the same buses one after the other).
  std::array<std::pair<std::string, const DssBusTables*>, 4> recent_buses;
  std::size_t recent_next = 0;
  // The circuit's own source kept untyped (out of service), written as the circuit itself.
  const UntypedObject* circuit_source = nullptr;
  // Per line, the conductor position moved last in both node lists, found by the linecode pass.
  std::vector<std::optional<std::size_t>> line_return_positions;
  // The kept objects and the objects the writer adds, by ASCII-folded "{class}\0{name}", with
  // their place in the script (`DssPlace`, references.h); the names of the network's typed
  // elements by class word, gathered for a class when a reference first names one; the references
  // already reported.
  std::unordered_map<std::string, std::uint8_t, DssNameHash, std::equal_to<>> defined_objects;
  const MulticonductorNetworkTables* defining_network = nullptr;
  std::map<std::string, DssFoldedNames, std::less<>> typed_names;
  std::set<std::string, std::less<>> reported_references;
  // The data files the network carries (data_files.h), by name: the bytes and the name the script
  // writes them under, once a written text names them; the names reported as not carried.
  struct DataFile {
    std::string bytes;
    std::optional<std::string> written;
  };
  std::map<std::string, DataFile, std::less<>> data_files;
  // The sequence-form codes written for switches, by the folded name of the code they stand for.
  std::map<std::string, std::string, std::less<>> switch_linecodes;
  std::set<std::string, std::less<>> missing_data_files;
  std::set<std::string, std::less<>> data_file_paths;
  // The conductors' nominal phasors, worked out for the network being written when an element
  // between two conductors first needs its kV.
  std::shared_ptr<const DssConductorVoltages> conductor_voltages;
};

// The text with every data file it names under the name the script writes it (data_files.h), for
// a kept property of the labelled element; a file the network does not carry is reported once.
std::string written_data_file_names(DssWriterState& state, std::string_view label, std::string_view property,
                                    std::string text);

// The voltage estimates the state reads (the caller's when set).
const std::map<std::string, double>& dss_voltage_estimates(const DssWriterState& state);

// The entries of the three bus tables for a bus id (ASCII case ignored).
const DssBusTables& dss_bus_tables(DssWriterState& state, std::string_view bus);

// Appends a finding of the entry with the message (made one line).
void raise_dss_finding(DssWriterState& state, const core::DiagnosticInfo& entry, std::string message);

// Writes the network as one canonical script into the state (and the bus-coordinate file into
// its artifacts). Never fails: what the script cannot carry becomes a finding.
void emit_dss(DssWriterState& state, const MulticonductorNetworkTables& network);

// The OpenDSS writer of the distribution writer dispatch: the script, the bus-coordinate file as
// an extra artifact (a file name that is no portable artifact path refuses the write with
// REQUEST.OUTPUT.INVALID_ARTIFACT_PATH) and the findings.
core::Result<DistWriterOutput> write_dss_case(const DistWriterInput& input);

}  // namespace kelvane::dist
