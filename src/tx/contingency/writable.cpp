// Description-set texts made writable by the line-based writers.
#include "tx/contingency/writable.h"

#include <algorithm>
#include <array>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "tx/contingency/lexer.h"
#include "tx/contingency/mod.h"

namespace kelvane::tx {
namespace {

// Rewrites texts of a description set in place so that they fit on one line and can be quoted, and
// tallies how many values of each kind changed. A public overload builds a `Tally` over its own
// label array, walks its set and hands the texts to the tally, which applies one of the two
// rewriting functions and counts a text that changed. Actions and monitor statements wrap a
// variant, so their value is taken out, edited and wrapped again. The enums index the label
// arrays, so the two orders must agree.
bool is_line_break(char c) noexcept { return c == '\n' || c == '\r'; }

// A statement written as it stands: its line breaks become blanks, unless it is a dispatch block.
bool make_statement_writable(std::string& text) {
  // False means the text was left alone, which also keeps it out of the tally. A text without line
  // breaks returns before `is_dispatch_block` is consulted.
  if (std::none_of(text.begin(), text.end(), is_line_break) || is_dispatch_block(text)) return false;
  // The replacement is one for one, so the length stays the same and a carriage return followed by
  // a line feed leaves two blanks.
  std::replace_if(text.begin(), text.end(), is_line_break, ' ');
  return true;
}

// A value written quoted: line breaks become blanks, and double quotes apostrophes when it holds both.
bool make_value_writable(std::string& text) {
  bool changed = false;
  if (std::any_of(text.begin(), text.end(), is_line_break)) {
    std::replace_if(text.begin(), text.end(), is_line_break, ' ');
    changed = true;
  }
  // Independent of the line break step, yet a text changed by both still yields a single true.
  // `A"B'C` becomes `A'B'C`, while `A"B` keeps its double quote because single quotes can still
  // enclose it.
  if (holds_both_quotes(text)) {
    std::replace(text.begin(), text.end(), '"', '\'');
    changed = true;
  }
  return changed;
}

// Counts of changed values by kind, reported in the order of `names`.
template <std::size_t N>
struct Tally {
  // Held by reference, so the array must outlive the tally; the callers pass constants of
  // namespace scope.
  const std::array<std::string_view, N>& names;
  std::array<std::size_t, N> counts{};

  // `kind` indexes `counts` without a range check, so it must come from the enum that belongs to
  // this tally's label array.
  void value(std::size_t kind, std::string& text) { counts[kind] += make_value_writable(text) ? 1 : 0; }
  void statement(std::size_t kind, std::string& text) { counts[kind] += make_statement_writable(text) ? 1 : 0; }

  std::vector<TextSubstitution> report() const {
    std::vector<TextSubstitution> out;
    for (std::size_t i = 0; i < N; ++i) {
      // Kinds without changes are left out, so an empty result means the set was already writable.
      // The label is a view of a string literal and stays valid after the tally is gone.
      if (counts[i] > 0) out.push_back(TextSubstitution{names[i], counts[i]});
    }
    return out;
  }
};

// The position of an enumerator selects the label in the array below, so a new kind goes into both
// at the same place and raises the array size. These enums are unscoped: they convert to an index
// without a cast, and their enumerators must be distinct across all three.
enum ContingencyText : std::size_t { case_name, automatic_subsystem, circuit, identifier, action_text };
constexpr std::array<std::string_view, 5> k_contingency_texts = {"case name", "subsystem name", "circuit",
                                                                 "identifier", "unrecognized statement"};

enum SubsystemText : std::size_t { subsystem_name, join_name };
constexpr std::array<std::string_view, 2> k_subsystem_texts = {"subsystem name", "join name"};

enum MonitoredText : std::size_t { monitored_subsystem, interface_name, branch_circuit };
constexpr std::array<std::string_view, 3> k_monitored_texts = {"subsystem name", "interface name", "circuit"};

void make_action_writable(ContingencyAction& action, Tally<5>& tally) {
  // The edits go to this local value and reach the set through the assignment at the end.
  ContingencyAction::Value value = action.value();
  std::visit(
      [&tally](auto& kind) {
        using Kind = std::decay_t<decltype(kind)>;
        // The field is found by name at compile time, so an alternative with a `circuit` is
        // handled without being listed. An alternative whose text sits under another name would
        // compile and be passed over silently.
        if constexpr (requires { kind.circuit; }) tally.value(circuit, kind.circuit);
        // The optional form has to be tested first, because an optional `id` would also satisfy
        // the plain test in the next branch. An empty optional is skipped and not counted.
        if constexpr (requires { kind.id.has_value(); }) {
          if (kind.id) tally.value(identifier, *kind.id);
        } else if constexpr (requires { kind.id; }) {
          tally.value(identifier, kind.id);
        }
        // Chosen by type, since this text follows the statement rule: a dispatch block keeps its
        // line breaks and quotes are not touched.
        if constexpr (std::is_same_v<Kind, ContingencyAction::Unrecognized>) tally.statement(action_text, kind.text);
      },
      value);
  // Wraps the edited alternative again by moving it out of the variant; this happens even when no
  // text changed.
  action = std::visit([](auto&& kind) { return ContingencyAction(std::move(kind)); }, std::move(value));
}

void make_branches_writable(std::vector<BranchRef>& branches, Tally<3>& tally) {
  for (BranchRef& branch : branches) tally.value(branch_circuit, branch.circuit);
}

void make_statement_kind_writable(MonitorStatement& statement, Tally<3>& tally) {
  MonitorStatement::Value value = statement.value();
  std::visit(
      [&tally](auto& kind) {
        // These tests do not exclude one another, so a statement kind with several of the fields
        // has them all rewritten.
        if constexpr (requires { kind.subsystem; }) tally.value(monitored_subsystem, kind.subsystem);
        if constexpr (requires { kind.name; }) tally.value(interface_name, kind.name);
        if constexpr (requires { kind.branches; }) make_branches_writable(kind.branches, tally);
        if constexpr (requires { kind.scope; }) {
          // The scope's subsystem text is touched when the scope's kind says it names one, and it
          // is counted under the same label as a subsystem named directly.
          if (kind.scope.kind == MonitorScope::Kind::subsystem) tally.value(monitored_subsystem, kind.scope.subsystem);
        }
      },
      value);
  statement = std::visit([](auto&& kind) { return MonitorStatement(std::move(kind)); }, std::move(value));
}

}  // namespace

// Values from different places add up by kind: two changed circuits in skip rules and three in
// actions are reported as one "circuit" entry with a count of 5.
std::vector<TextSubstitution> make_writable(ContingencySet& set) {
  Tally<5> tally{k_contingency_texts};
  for (AutomaticSpec& spec : set.automatic) tally.value(automatic_subsystem, spec.subsystem);
  for (SkipRule& rule : set.skips) tally.value(circuit, rule.circuit);
  for (ContingencyCase& contingency : set.cases) {
    tally.value(case_name, contingency.name);
    for (ContingencyAction& action : contingency.actions) make_action_writable(action, tally);
  }
  return tally.report();
}

std::vector<TextSubstitution> make_writable(SubsystemSet& set) {
  Tally<2> tally{k_subsystem_texts};
  for (Subsystem& subsystem : set.subsystems) {
    tally.value(subsystem_name, subsystem.name);
    for (SelectorGroup& group : subsystem.groups) {
      // Both the join and its name are optional, so each is tested before the name is
      // dereferenced.
      if (group.join && group.join->name) tally.value(join_name, *group.join->name);
    }
  }
  return tally.report();
}

std::vector<TextSubstitution> make_writable(MonitoredSet& set) {
  Tally<3> tally{k_monitored_texts};
  for (MonitorStatement& statement : set.statements) make_statement_kind_writable(statement, tally);
  return tally.report();
}

}  // namespace kelvane::tx
