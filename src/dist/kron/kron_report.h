// What a neutral Kron reduction did: the neutral eliminated on each bus, how to recover each
// eliminated neutral current from a reduced linecode, and the components it removed or stripped.
// The report also travels with the reduced network as the extras member "kelvane_neutral_kron".
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"
#include "core/json/writer.h"
#include "dist/model/records.h"

namespace kelvane::dist {

// The extras member the report is stored under.
inline constexpr std::string_view k_neutral_kron_key = "kelvane_neutral_kron";

// `perfect`: the bus lists the neutral among its grounded terminals; `forced_ideal`: it does not
// and the caller allowed treating it as ideally grounded.
enum class NeutralGrounding : std::uint8_t { perfect, forced_ideal };
inline constexpr std::array<std::string_view, 2> k_neutral_grounding_tokens{"perfect", "forced_ideal"};

struct NeutralElimination {
  std::string bus;               // the bus id as the network spells it
  std::string neutral_terminal;  // the eliminated terminal's name
  std::uint64_t source_position = 0;  // its index in the bus's terminals before the reduction
  NeutralGrounding grounding = NeutralGrounding::perfect;
  friend bool operator==(const NeutralElimination&, const NeutralElimination&) = default;
};

// The eliminated neutral's series current is the sum over a of (k_re[a] + j k_im[a]) times the
// current of retained conductor a; position a of the reduced linecode is retained_positions[a] of
// the source linecode.
struct NeutralCurrentRecovery {
  std::string linecode;
  std::string source_linecode;
  std::vector<std::uint64_t> retained_positions;
  FloatList k_re;
  FloatList k_im;
  std::uint64_t eliminated_position = 0;
  friend bool operator==(const NeutralCurrentRecovery&, const NeutralCurrentRecovery&) = default;
};

// One changed component: a slash-separated locator ("bus/{}", "shunt/{}", "switch/{}",
// "transformer/{}/winding/{}"), the action word and its details (keyed in byte order).
struct KronAction {
  std::string component;
  std::string action;
  std::map<std::string, core::json::ValueTree, std::less<>> details;
  friend bool operator==(const KronAction&, const KronAction&) = default;
};

struct KronReductionReport {
  std::vector<NeutralElimination> buses;            // network bus order
  std::vector<NeutralCurrentRecovery> recoveries;   // by source linecode index, then eliminated position
  std::vector<KronAction> actions;                  // shunts, switches, windings, then bus terminals
  friend bool operator==(const KronReductionReport&, const KronReductionReport&) = default;
};

// "explicit_neutral_schur_complement".
inline constexpr std::string_view kron_method_value = "explicit_neutral_schur_complement";

// The arrays of the stored report, each written where the writer expects a value.
void serialize_kron_buses(core::json::Writer& writer, const std::vector<NeutralElimination>& buses);
void serialize_kron_recoveries(core::json::Writer& writer, const std::vector<NeutralCurrentRecovery>& recoveries);
void serialize_kron_actions(core::json::Writer& writer, const std::vector<KronAction>& actions);

// The stored report {"actions", "buses", "method", "recoveries"}, every object in byte order.
core::json::ValueTree kron_report_value(const KronReductionReport& report);
// The same report written where the writer expects a value (members in the order written: a tree
// builder sorts them).
void serialize_kron_report(core::json::Writer& writer, const KronReductionReport& report);

}  // namespace kelvane::dist
