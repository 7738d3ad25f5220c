// Writers of the stored description-language sets.
#include "facade/stored/dto/language_sets.h"

#include <string_view>
#include <type_traits>
#include <variant>

namespace kelvane::facade::stored {
namespace {

namespace json = core::json;
using Action = tx::ContingencyAction;
using Statement = tx::MonitorStatement;

// Writes one complete member, key and array together, and so must be called while an object is
// open. An empty list would give "[]"; the set writers test for that beforehand and leave the
// member out.
void write_strings(json::Writer& writer, std::string_view name, const std::vector<std::string>& texts) {
  writer.key(name);
  writer.begin_array(texts.size());
  for (const std::string& text : texts) writer.string_value(text);
  writer.end_array();
}

// The same member is used at several levels of the sets, and callers skip it when the list is
// empty.
void write_retained(json::Writer& writer, const std::vector<tx::RetainedStatement>& retained) {
  writer.key("retained");
  writer.begin_array(retained.size());
  for (const tx::RetainedStatement& statement : retained) {
    writer.begin_object();
    writer.key("line");
    writer.u64_value(statement.line);
    writer.key("text");
    writer.string_value(statement.text);
    // Written for false as well, so each retained statement has all three members.
    writer.key("after_end");
    writer.bool_value(statement.after_end);
    writer.end_object();
  }
  writer.end_array();
}

// Key and value go out in one call, which keeps a key from being left without its value.
void write_u64(json::Writer& writer, std::string_view name, std::uint64_t value) {
  writer.key(name);
  writer.u64_value(value);
}

void write_string(json::Writer& writer, std::string_view name, std::string_view value) {
  writer.key(name);
  writer.string_value(value);
}

void write_change(json::Writer& writer, const tx::Change& change) {
  // Indexed by the numeric value of `change.op`, so the words must follow that enum's order and
  // cover all its values.
  constexpr std::string_view ops[] = {"increase", "decrease", "set"};
  writer.key("change");
  writer.begin_object();
  write_string(writer, "op", ops[static_cast<std::size_t>(change.op)]);
  writer.key("amount");
  writer.float_value(change.amount);
  // Whatever is not megawatts is written as "percent"; a further unit would need a word of its own
  // here.
  write_string(writer, "unit", change.unit == tx::ChangeUnit::mw ? "mw" : "percent");
  writer.end_object();
}

void write_action(json::Writer& writer, const Action& action) {
  writer.begin_object();
  // The tag comes from the position of the held alternative, so the tag table must list its words
  // in the order of the variant. The visitor then adds the members of that alternative to the same
  // object, after `kind`.
  write_string(writer, "kind", tx::k_contingency_action_tags[action.value().index()]);
  std::visit(
      [&writer](const auto& kind) {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, Action::OpenBranch>) {
          write_u64(writer, "from", kind.from);
          write_u64(writer, "to", kind.to);
          write_string(writer, "circuit", kind.circuit);
        } else if constexpr (std::is_same_v<Kind, Action::OpenThreeWinding>) {
          writer.key("buses");
          // The announced length is fixed while the loop follows `kind.buses`, so the two must
          // agree on three.
          writer.begin_array(3);
          for (tx::BusId bus : kind.buses) writer.u64_value(bus);
          writer.end_array();
          write_string(writer, "circuit", kind.circuit);
        } else if constexpr (std::is_same_v<Kind, Action::RemoveMachine> || std::is_same_v<Kind, Action::AddMachine>) {
          write_u64(writer, "bus", kind.bus);
          write_string(writer, "id", kind.id);
        } else if constexpr (std::is_same_v<Kind, Action::RemoveShunt> || std::is_same_v<Kind, Action::RemoveLoad>) {
          write_u64(writer, "bus", kind.bus);
          // Without an id the member is left out, which keeps "no id given" apart from an id that
          // is an empty string.
          if (kind.id) write_string(writer, "id", *kind.id);
        } else if constexpr (std::is_same_v<Kind, Action::ChangeLoad> || std::is_same_v<Kind, Action::ChangeGeneration>) {
          write_u64(writer, "bus", kind.bus);
          write_change(writer, kind.change);
        } else if constexpr (std::is_same_v<Kind, Action::Unrecognized>) {
          write_string(writer, "text", kind.text);
        } else {
          // Takes every alternative not named above, as long as it has a `bus`. A new alternative
          // with further fields would compile here and lose them, so give it a branch of its own.
          write_u64(writer, "bus", kind.bus);  // remove_switched_shunt, disconnect_bus
        }
      },
      action.value());
  writer.end_object();
}

void write_selector(json::Writer& writer, const tx::SubsystemSelector& selector) {
  writer.begin_object();
  write_string(writer, "kind", tx::k_subsystem_selector_tags[static_cast<std::size_t>(selector.kind)]);
  // One object has two shapes: a voltage range has floating `lo` and `hi`, every other kind has
  // integer `from` and `to`.
  if (selector.kind == tx::SubsystemSelector::Kind::kv_range) {
    writer.key("lo");
    writer.float_value(selector.kv_lo);
    writer.key("hi");
    writer.float_value(selector.kv_hi);
  } else {
    // The stored names differ from the fields here: `from` is `lo` and `to` is `hi`.
    write_u64(writer, "from", selector.lo);
    write_u64(writer, "to", selector.hi);
  }
  writer.end_object();
}

// Each part is written only when it holds something, so a group without join, selectors and
// retained statements is "{}".
void write_group(json::Writer& writer, const tx::SelectorGroup& group) {
  writer.begin_object();
  if (group.join) {
    writer.key("join");
    writer.begin_object();
    // Two separate questions are kept apart: whether there is a join at all, and whether it has a
    // name. No join omits the member, an unnamed one gives {"kind":"anonymous"}, and one named A
    // gives {"kind":"named","name":"A"}.
    if (group.join->name) {
      write_string(writer, "kind", "named");
      write_string(writer, "name", *group.join->name);
    } else {
      write_string(writer, "kind", "anonymous");
    }
    writer.end_object();
  }
  if (!group.selectors.empty()) {
    writer.key("selectors");
    writer.begin_array(group.selectors.size());
    for (const tx::SubsystemSelector& selector : group.selectors) write_selector(writer, selector);
    writer.end_array();
  }
  if (!group.retained.empty()) write_retained(writer, group.retained);
  writer.end_object();
}

// Writes the member even for an empty list. The branches statement relies on this and shows "[]",
// whereas the interface statement tests first and leaves it out.
void write_branch_refs(json::Writer& writer, const std::vector<tx::BranchRef>& branches) {
  writer.key("branches");
  writer.begin_array(branches.size());
  for (const tx::BranchRef& branch : branches) {
    writer.begin_object();
    write_u64(writer, "from", branch.from);
    write_u64(writer, "to", branch.to);
    write_string(writer, "circuit", branch.circuit);
    writer.end_object();
  }
  writer.end_array();
}

void write_scope(json::Writer& writer, const tx::MonitorScope& scope) {
  using Kind = tx::MonitorScope::Kind;
  writer.key("scope");
  writer.begin_object();
  // Used twice: as the value of `kind` and, for the kinds that carry a number, as the name of the
  // member holding it. A scope with tag "area" and number 7 becomes {"kind":"area","area":7}, so
  // changing a tag also renames a member.
  const std::string_view tag = tx::k_monitor_scope_tags[static_cast<std::size_t>(scope.kind)];
  write_string(writer, "kind", tag);
  switch (scope.kind) {
    // Nothing to add, since the kind says it all.
    case Kind::all_buses: break;
    case Kind::subsystem: write_string(writer, "name", scope.subsystem); break;
    case Kind::bus:
    case Kind::area:
    case Kind::zone:
    case Kind::owner: write_u64(writer, tag, scope.number); break;
    case Kind::kv:
      writer.key("kv");
      writer.float_value(scope.kv);
      break;
  }
  writer.end_object();
}

void write_statement(json::Writer& writer, const Statement& statement) {
  writer.begin_object();
  // As with actions, the tag table must follow the order of the variant's alternatives.
  write_string(writer, "kind", tx::k_monitor_statement_tags[statement.value().index()]);
  std::visit(
      [&writer](const auto& kind) {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, Statement::BranchesInSubsystem>) {
          write_string(writer, "subsystem", kind.subsystem);
          writer.key("low_voltage_3w");
          writer.bool_value(kind.low_voltage_3w);
        } else if constexpr (std::is_same_v<Kind, Statement::TiesFromSubsystem>) {
          write_string(writer, "subsystem", kind.subsystem);
        } else if constexpr (std::is_same_v<Kind, Statement::Branches>) {
          write_branch_refs(writer, kind.branches);
          if (!kind.retained.empty()) write_retained(writer, kind.retained);
        } else if constexpr (std::is_same_v<Kind, Statement::Interface>) {
          write_string(writer, "name", kind.name);
          // A missing rating is left out and not written as zero, which would be a rating of its
          // own.
          if (kind.rating_mw) {
            writer.key("rating_mw");
            writer.float_value(*kind.rating_mw);
          }
          if (!kind.branches.empty()) write_branch_refs(writer, kind.branches);
          if (!kind.retained.empty()) write_retained(writer, kind.retained);
        } else if constexpr (std::is_same_v<Kind, Statement::VoltageRange>) {
          write_scope(writer, kind.scope);
          writer.key("vmin");
          writer.float_value(kind.vmin);
          writer.key("vmax");
          writer.float_value(kind.vmax);
        } else {
          // Makes the last branch name its type, so an alternative added to the variant stops the
          // build here and is not written as a voltage deviation.
          static_assert(std::is_same_v<Kind, Statement::VoltageDeviation>);
          write_scope(writer, kind.scope);
          writer.key("down");
          writer.float_value(kind.down);
          // Only the upper limit is optional; `down` is always present.
          if (kind.up) {
            writer.key("up");
            writer.float_value(*kind.up);
          }
        }
      },
      statement.value());
  writer.end_object();
}

}  // namespace

// Lists at the top level appear only when they have entries, so an empty set is written as "{}".
// Members keep a fixed order, from `header` to `retained`, whatever the content.
void write_contingency_set(json::Writer& writer, const tx::ContingencySet& set) {
  writer.begin_object();
  if (!set.header.empty()) write_strings(writer, "header", set.header);
  if (!set.cases.empty()) {
    writer.key("cases");
    writer.begin_array(set.cases.size());
    for (const tx::ContingencyCase& contingency : set.cases) {
      writer.begin_object();
      // The name is written even for a case without actions, so such a case still shows up in the
      // list.
      write_string(writer, "name", contingency.name);
      if (!contingency.actions.empty()) {
        writer.key("actions");
        writer.begin_array(contingency.actions.size());
        for (const Action& action : contingency.actions) write_action(writer, action);
        writer.end_array();
      }
      writer.end_object();
    }
    writer.end_array();
  }
  if (!set.automatic.empty()) {
    // Indexed by the value of `spec.target`; the order has to match that enum.
    constexpr std::string_view targets[] = {"branch", "unit", "tie"};
    writer.key("automatic");
    writer.begin_array(set.automatic.size());
    for (const tx::AutomaticSpec& spec : set.automatic) {
      writer.begin_object();
      // Two orders are told apart, and any value other than `single` is written as "double".
      write_string(writer, "order", spec.order == tx::ContingencyOrder::single ? "single" : "double");
      write_string(writer, "target", targets[static_cast<std::size_t>(spec.target)]);
      write_string(writer, "subsystem", spec.subsystem);
      writer.key("low_voltage_3w");
      writer.bool_value(spec.low_voltage_3w);
      writer.end_object();
    }
    writer.end_array();
  }
  if (!set.skips.empty()) {
    writer.key("skips");
    writer.begin_array(set.skips.size());
    for (const tx::SkipRule& rule : set.skips) {
      writer.begin_object();
      write_u64(writer, "from", rule.from);
      write_u64(writer, "to", rule.to);
      write_string(writer, "circuit", rule.circuit);
      writer.end_object();
    }
    writer.end_array();
  }
  if (!set.retained.empty()) write_retained(writer, set.retained);
  writer.end_object();
}

// Retained statements can occur in a group, in a subsystem and in the set itself. Each list is
// written inside the object that owns it, so the output shows which level a statement belongs to.
void write_subsystem_set(json::Writer& writer, const tx::SubsystemSet& set) {
  writer.begin_object();
  if (!set.header.empty()) write_strings(writer, "header", set.header);
  if (!set.subsystems.empty()) {
    writer.key("subsystems");
    writer.begin_array(set.subsystems.size());
    for (const tx::Subsystem& subsystem : set.subsystems) {
      writer.begin_object();
      write_string(writer, "name", subsystem.name);
      // A subsystem without groups keeps its name and drops this member.
      if (!subsystem.groups.empty()) {
        writer.key("groups");
        writer.begin_array(subsystem.groups.size());
        for (const tx::SelectorGroup& group : subsystem.groups) write_group(writer, group);
        writer.end_array();
      }
      if (!subsystem.retained.empty()) write_retained(writer, subsystem.retained);
      writer.end_object();
    }
    writer.end_array();
  }
  if (!set.retained.empty()) write_retained(writer, set.retained);
  writer.end_object();
}

// Follows the same pattern as the other two sets, with the statements taking the place of cases or
// subsystems. Their kinds can be mixed freely, since write_statement puts a tag into each one.
void write_monitored_set(json::Writer& writer, const tx::MonitoredSet& set) {
  writer.begin_object();
  if (!set.header.empty()) write_strings(writer, "header", set.header);
  if (!set.statements.empty()) {
    writer.key("statements");
    writer.begin_array(set.statements.size());
    for (const Statement& statement : set.statements) write_statement(writer, statement);
    writer.end_array();
  }
  if (!set.retained.empty()) write_retained(writer, set.retained);
  writer.end_object();
}

}  // namespace kelvane::facade::stored
