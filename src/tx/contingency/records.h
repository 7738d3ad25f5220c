// The records of the PSS/E-style contingency, subsystem and monitored-element description languages.
//
// The readers build them from copies of the text, so a set outlives the text it was read from; the
// writers turn them back into text, and expansion, bus selection and resolution read them against a
// balanced network. Bus, area, zone and owner numbers are unsigned 64-bit integers; amounts, kV
// values, ratings and voltage values are doubles.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/validation/diagnostic.h"
#include "tx/collect/case_error.h"

namespace kelvane::tx {

// A statement kept as text: its first line (from 1), the statement trimmed (the lines of a block
// joined by "\n"), and whether it followed the file END.
struct RetainedStatement {
  std::uint64_t line = 0;
  std::string text;
  bool after_end = false;
  friend bool operator==(const RetainedStatement&, const RetainedStatement&) = default;
};

// What a reader returns: the set and its notes (at most 16 findings and one suppression note).
template <class Set>
struct DescriptionRead {
  Set set;
  std::vector<core::Diagnostic> notes;
};

// ---- Contingencies ----

enum class ChangeOp : std::uint8_t { increase, decrease, set };
enum class ChangeUnit : std::uint8_t { mw, percent };

// A change of load or generation at a bus; the amount is finite and may have any sign.
struct Change {
  ChangeOp op = ChangeOp::increase;
  double amount = 0.0;
  ChangeUnit unit = ChangeUnit::mw;
  friend bool operator==(const Change&, const Change&) = default;
};

// One statement of a contingency case. The variants keep the order of their tags.
class ContingencyAction {
 public:
  struct OpenBranch {
    BusId from = 0;
    BusId to = 0;
    std::string circuit;
    friend bool operator==(const OpenBranch&, const OpenBranch&) = default;
  };
  // The three winding buses in statement order.
  struct OpenThreeWinding {
    std::array<BusId, 3> buses{};
    std::string circuit;
    friend bool operator==(const OpenThreeWinding&, const OpenThreeWinding&) = default;
  };
  struct RemoveMachine {
    BusId bus = 0;
    std::string id;
    friend bool operator==(const RemoveMachine&, const RemoveMachine&) = default;
  };
  struct AddMachine {
    BusId bus = 0;
    std::string id;
    friend bool operator==(const AddMachine&, const AddMachine&) = default;
  };
  struct RemoveShunt {
    BusId bus = 0;
    std::optional<std::string> id;
    friend bool operator==(const RemoveShunt&, const RemoveShunt&) = default;
  };
  struct RemoveSwitchedShunt {
    BusId bus = 0;
    friend bool operator==(const RemoveSwitchedShunt&, const RemoveSwitchedShunt&) = default;
  };
  struct RemoveLoad {
    BusId bus = 0;
    std::optional<std::string> id;
    friend bool operator==(const RemoveLoad&, const RemoveLoad&) = default;
  };
  struct DisconnectBus {
    BusId bus = 0;
    friend bool operator==(const DisconnectBus&, const DisconnectBus&) = default;
  };
  struct ChangeLoad {
    BusId bus = 0;
    Change change;
    friend bool operator==(const ChangeLoad&, const ChangeLoad&) = default;
  };
  struct ChangeGeneration {
    BusId bus = 0;
    Change change;
    friend bool operator==(const ChangeGeneration&, const ChangeGeneration&) = default;
  };
  // A statement outside the grammar as written, trimmed (a dispatch block's lines joined by "\n").
  struct Unrecognized {
    std::string text;
    friend bool operator==(const Unrecognized&, const Unrecognized&) = default;
  };

  using Value = std::variant<OpenBranch, OpenThreeWinding, RemoveMachine, AddMachine, RemoveShunt,
                             RemoveSwitchedShunt, RemoveLoad, DisconnectBus, ChangeLoad, ChangeGeneration,
                             Unrecognized>;

  template <class Kind>
    requires std::is_constructible_v<Value, Kind&&>
  ContingencyAction(Kind kind) : value_(std::move(kind)) {}

  const Value& value() const noexcept { return value_; }
  template <class Kind>
  const Kind* get_if() const noexcept {
    return std::get_if<Kind>(&value_);
  }
  friend bool operator==(const ContingencyAction&, const ContingencyAction&) = default;

 private:
  Value value_;
};

// The tags of the action variants, in variant order.
inline constexpr std::array<std::string_view, 11> k_contingency_action_tags = {
    "open_branch",  "open_three_winding", "remove_machine", "add_machine",
    "remove_shunt", "remove_switched_shunt", "remove_load", "disconnect_bus",
    "change_load",  "change_generation",  "unrecognized"};

struct ContingencyCase {
  std::string name;  // possibly empty
  std::vector<ContingencyAction> actions;
  friend bool operator==(const ContingencyCase&, const ContingencyCase&) = default;
};

enum class ContingencyOrder : std::uint8_t { single, double_ };
enum class ContingencyTarget : std::uint8_t { branch, unit, tie };

// SINGLE or DOUBLE outages of one element family over the buses of a named subsystem.
struct AutomaticSpec {
  ContingencyOrder order = ContingencyOrder::single;
  ContingencyTarget target = ContingencyTarget::branch;
  std::string subsystem;
  bool low_voltage_3w = false;
  friend bool operator==(const AutomaticSpec&, const AutomaticSpec&) = default;
};

// A branch left out of automatic expansion (either orientation).
struct SkipRule {
  BusId from = 0;
  BusId to = 0;
  std::string circuit;
  friend bool operator==(const SkipRule&, const SkipRule&) = default;
};

struct ContingencySet {
  std::vector<std::string> header;  // the comment lines before the first statement, verbatim
  std::vector<ContingencyCase> cases;
  std::vector<AutomaticSpec> automatic;
  std::vector<SkipRule> skips;
  std::vector<RetainedStatement> retained;
  friend bool operator==(const ContingencySet&, const ContingencySet&) = default;
};

// ---- Subsystems ----

// An inclusive range over one bus attribute. The integer kinds use `lo` and `hi`; `kv_range` uses
// `kv_lo` and `kv_hi` (finite, kv_lo not above kv_hi). A single value has lo equal to hi.
struct SubsystemSelector {
  enum class Kind : std::uint8_t { area, zone, owner, bus, kv_range };
  Kind kind = Kind::area;
  std::uint64_t lo = 0;
  std::uint64_t hi = 0;
  double kv_lo = 0.0;
  double kv_hi = 0.0;

  static SubsystemSelector range(Kind kind, std::uint64_t lo, std::uint64_t hi) {
    return SubsystemSelector{kind, lo, hi, 0.0, 0.0};
  }
  static SubsystemSelector kv(double lo, double hi) { return SubsystemSelector{Kind::kv_range, 0, 0, lo, hi}; }
  friend bool operator==(const SubsystemSelector&, const SubsystemSelector&) = default;
};

inline constexpr std::array<std::string_view, 5> k_subsystem_selector_tags = {"area", "zone", "owner", "bus",
                                                                              "kv_range"};

// The name of a JOIN group: anonymous without a name.
struct JoinName {
  std::optional<std::string> name;
  friend bool operator==(const JoinName&, const JoinName&) = default;
};

// The subsystem's own selectors (no join), or one JOIN block.
struct SelectorGroup {
  std::optional<JoinName> join;
  std::vector<SubsystemSelector> selectors;
  std::vector<RetainedStatement> retained;
  friend bool operator==(const SelectorGroup&, const SelectorGroup&) = default;
};

struct Subsystem {
  std::string name;  // possibly empty
  std::vector<SelectorGroup> groups;
  std::vector<RetainedStatement> retained;  // kept inside the subsystem, outside its JOIN groups
  friend bool operator==(const Subsystem&, const Subsystem&) = default;
};

struct SubsystemSet {
  std::vector<std::string> header;
  std::vector<Subsystem> subsystems;
  std::vector<RetainedStatement> retained;  // outside every subsystem
  friend bool operator==(const SubsystemSet&, const SubsystemSet&) = default;
};

// The first subsystem whose name, trimmed of white space, equals `name` trimmed, ASCII letters
// compared without regard to case; nullptr when none does.
const Subsystem* find_subsystem(const SubsystemSet& set, std::string_view name) noexcept;

// ---- Monitored elements ----

// Where a voltage statement applies. `subsystem` holds the name of a subsystem scope, `number` the
// bus, area, zone or owner number, `kv` the voltage of a kV scope.
struct MonitorScope {
  enum class Kind : std::uint8_t { all_buses, subsystem, bus, area, zone, owner, kv };
  Kind kind = Kind::all_buses;
  std::string subsystem;
  std::uint64_t number = 0;
  double kv = 0.0;
  friend bool operator==(const MonitorScope&, const MonitorScope&) = default;
};

inline constexpr std::array<std::string_view, 7> k_monitor_scope_tags = {"all_buses", "subsystem", "bus", "area",
                                                                         "zone",      "owner",     "kv"};

struct BranchRef {
  BusId from = 0;
  BusId to = 0;
  std::string circuit;
  friend bool operator==(const BranchRef&, const BranchRef&) = default;
};

class MonitorStatement {
 public:
  struct BranchesInSubsystem {
    std::string subsystem;
    bool low_voltage_3w = false;
    friend bool operator==(const BranchesInSubsystem&, const BranchesInSubsystem&) = default;
  };
  struct TiesFromSubsystem {
    std::string subsystem;
    friend bool operator==(const TiesFromSubsystem&, const TiesFromSubsystem&) = default;
  };
  struct Branches {
    std::vector<BranchRef> branches;
    std::vector<RetainedStatement> retained;
    friend bool operator==(const Branches&, const Branches&) = default;
  };
  struct Interface {
    std::string name;
    std::optional<double> rating_mw;
    std::vector<BranchRef> branches;
    std::vector<RetainedStatement> retained;
    friend bool operator==(const Interface&, const Interface&) = default;
  };
  // vmax is not below vmin.
  struct VoltageRange {
    MonitorScope scope;
    double vmin = 0.0;
    double vmax = 0.0;
    friend bool operator==(const VoltageRange&, const VoltageRange&) = default;
  };
  struct VoltageDeviation {
    MonitorScope scope;
    double down = 0.0;
    std::optional<double> up;
    friend bool operator==(const VoltageDeviation&, const VoltageDeviation&) = default;
  };

  using Value =
      std::variant<BranchesInSubsystem, TiesFromSubsystem, Branches, Interface, VoltageRange, VoltageDeviation>;

  template <class Kind>
    requires std::is_constructible_v<Value, Kind&&>
  MonitorStatement(Kind kind) : value_(std::move(kind)) {}

  const Value& value() const noexcept { return value_; }
  template <class Kind>
  const Kind* get_if() const noexcept {
    return std::get_if<Kind>(&value_);
  }
  friend bool operator==(const MonitorStatement&, const MonitorStatement&) = default;

 private:
  Value value_;
};

// The tags of the statement variants, in variant order.
inline constexpr std::array<std::string_view, 6> k_monitor_statement_tags = {
    "branches_in_subsystem", "ties_from_subsystem", "branches", "interface", "voltage_range", "voltage_deviation"};

struct MonitoredSet {
  std::vector<std::string> header;
  std::vector<MonitorStatement> statements;
  std::vector<RetainedStatement> retained;
  friend bool operator==(const MonitoredSet&, const MonitoredSet&) = default;
};

}  // namespace kelvane::tx
