// Private parts of the PSS/E .raw writer: its state, the field and line helpers, the identifier
// rules and the sections.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "tx/format/mod/format_helpers.h"
#include "tx/format/psse/connectivity.h"
#include "tx/format/psse/substation.h"
#include "tx/format/psse/writer.h"
#include "tx/network/identity_hash.h"

namespace kelvane::tx::psse_detail {

// ---- Extras as the writer reads them ----

// A JSON integer in the signed 64-bit range.
std::optional<std::int64_t> extra_integer(const Extras& extras, std::string_view key);
// Any JSON number as a finite double.
std::optional<double> extra_number(const Extras& extras, std::string_view key);
// A JSON string.
std::optional<std::string_view> extra_text(const Extras& extras, std::string_view key);
// A JSON integer from 0 to 2^63 - 1.
std::optional<std::uint64_t> extra_unsigned(const Extras& extras, std::string_view key);

// ---- Text fields ----

// The text with every CR, LF and each given delimiter replaced by a blank (`changed` tells whether
// any was), and every other control character (NUL included) replaced by a blank (`controls`
// tells whether any was). Multi-byte characters pass unchanged.
std::string check_text_field_chars(std::string_view text, std::string_view delimiters, bool& changed,
                                   bool& controls);

// Per-bus (or per-bus-pair) sets of identifiers in use, for the element identifier rule.
using OneBusIds = PsseIdentifierRegistry;
using TwoBusIds = PssePairIdentifierRegistry;

// ---- The connectivity the writer consults ----

struct ConnectivityIndex {
  PsseConnectivity connectivity;
  std::map<std::pair<std::string_view, std::string_view>, std::size_t> metadata;
  std::map<std::tuple<std::string_view, std::string_view, std::uint8_t>, std::size_t> terminals;
  std::map<std::pair<std::string_view, std::string_view>, std::size_t> nodes;
};

// ---- Writer state ----

struct PsseOwners {
  std::int64_t o1 = 1;
  double f1 = 1.0;
  std::int64_t o2 = 0;
  double f2 = 1.0;
  std::int64_t o3 = 0;
  double f3 = 1.0;
  std::int64_t o4 = 0;
  double f4 = 1.0;
};
PsseOwners read_psse_owners(const Extras& extras);

class WriterState {
 public:
  WriterState(const BalancedNetwork& network, std::uint32_t revision, bool standalone);

  const BalancedNetwork& network;
  const BalancedNetworkTables& tables;
  const std::uint32_t revision;
  const bool standalone;

  std::string out;
  std::vector<core::Diagnostic> findings;
  bool non_finite = false;
  std::uint64_t quoted_changes = 0;      // quoted fields changed by cleaning
  std::uint64_t free_text_changes = 0;   // the title and two-terminal DC tails changed by cleaning
  std::uint64_t control_changes = 0;     // text fields that held control characters
  std::uint64_t replaced_ids = 0;        // requested identifiers already given in their group
  std::string replaced_examples;         // the first few of them, as "{element} {buses} '{asked}' as '{written}'"
  BusMap<std::pair<std::uint64_t, std::uint64_t>> bus_area;
  std::vector<double> dc_scheduled_kv;   // VSCHD as written, one per DC line in network order
  PsseWrittenIdentities identities;
  PsseTripleIdentifierRegistry three_winding_ids;
  std::optional<core::Diagnostic> to_side_note;  // transformers' to-side admittances written as fixed shunts

  // ---- Findings ----
  void note(const core::DiagnosticInfo& entry, std::string message);

  // ---- Fields of the current line, joined by ", " ----
  void number(double value);
  void integer(std::int64_t value);
  void unsigned_integer(std::uint64_t value);
  // A quoted text: cleaned (counted when changed), padded on the right to `width` characters.
  void quoted(std::string_view text, std::size_t width = 0);
  // A quoted text that is already clean.
  void quoted_clean(std::string_view text, std::size_t width = 0);
  void raw(std::string_view text);
  void end_line();
  void line(std::string_view text);

  // The text of a float field (sets the non-finite mark for a sentinel).
  std::string number_text(double value);
  void append_number(std::string& to, double value);

  // `clean_psse_text`: quotes, '/', CR and LF replaced by blanks, counted in the quoted-field note
  // when `counted` (else in the free-text note); control characters replaced by blanks and counted
  // in the control-character note.
  std::string clean(std::string_view text, bool counted = true);

  // The element identifier rule at one bus, and its two-bus twin over the unordered pair; `element`
  // names the element in the note on replaced identifiers ("load", "branch" ...).
  std::string check_psse_identifier(std::optional<std::string_view> requested, std::uint64_t bus, OneBusIds& ids,
                                    std::string_view element);
  std::string allocate_psse_circuit_id(std::optional<std::string_view> requested, std::uint64_t from,
                                       std::uint64_t to, TwoBusIds& ids, std::string_view element);
  // The circuit identifier of a three-winding transformer.
  std::string psse_equipment_id(const Transformer3W& transformer);

  // A retained property of a component (generators and transformers keep theirs there).
  std::optional<std::string_view> retained(std::string_view component_type, const std::optional<std::string>& uid,
                                           std::string_view property) const;
  // The bus and node of a control (`resolve_psse_control_bus`). A terminal on `own_bus` (the bus a
  // control regulates when it states none) gives bus 0 when no bus is stated, as the reader took it.
  std::pair<std::uint64_t, std::int32_t> resolve_psse_control_bus(const std::optional<TerminalReference>& terminal,
                                                                  std::optional<std::uint64_t> bus,
                                                                  std::string_view label,
                                                                  std::optional<std::uint64_t> own_bus = std::nullopt);
  // Records the type code and identifier written for an element with a uid.
  void identify(std::string_view component_type, const std::optional<std::string>& uid, std::string_view type,
                std::string_view id);

 private:
  void separator();
  bool line_open_ = false;
  std::string take_identifier(PsseIdentifier identifier, std::optional<std::string_view> requested,
                              std::string_view element, std::string_view buses);
  std::optional<ConnectivityIndex> connectivity_;
};

// ---- Sections ----

void write_buses(WriterState& state);
void write_loads(WriterState& state);
void write_fixed_shunts(WriterState& state);
void write_generators(WriterState& state);
void write_branches(WriterState& state);
void write_switching_devices(WriterState& state);
void write_transformers(WriterState& state);
void write_areas(WriterState& state);
void write_two_terminal_dc(WriterState& state);
void note_detail_only_dc_links(WriterState& state);
void write_switched_shunts(WriterState& state);
void write_substation_block(WriterState& state);
void write_closing_notes(WriterState& state);

// Whether a branch is written as a non-transformer branch (tap and shift exactly 0).
inline bool is_psse_line(const Branch& branch) { return branch.tap == 0.0 && branch.shift == 0.0; }

// Rating slots RATE4..RATE12 of a branch (revisions 34 and 35), with their findings.
std::array<double, 9> map_psse_rating_sets(WriterState& state, const Branch& branch, std::size_t position);

// The rectifier and inverter ends of a DC link: (rectifier bus, inverter bus, rectifier power,
// inverter power), from the converters' roles.
struct DcEnds {
  std::uint64_t rectifier = 0;
  std::uint64_t inverter = 0;
  double p_rectifier = 0;
  double p_inverter = 0;
};
DcEnds psse_dc_ends(const Hvdc& hvdc);
// The DC line resistance written as RDC: the typed resistance when stated, else the retained one.
double psse_dc_resistance(const Hvdc& hvdc);
// The scheduled DC voltage a line states for VSCHD: the retained one when stated, else the line's
// nominal voltage, else 0 (the DC section then writes a default and records what it wrote).
double psse_dc_scheduled_kv(const Hvdc& hvdc);

}  // namespace kelvane::tx::psse_detail
