// The contingency text reader and writer.
#include "tx/contingency/mod.h"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

#include "core/validation/text.h"
#include "tx/collect/number_text.h"
#include "tx/contingency/lexer.h"
#include "tx/format/mod/text_cells.h"

namespace kelvane::tx {
namespace {

using Action = ContingencyAction;

// Wraps a message as the read failure of this format. It is used for what ends a whole read: a
// block still open when the text runs out, or a CONTINGENCY inside an open case.
CaseError contingency_format_error(std::string message) {
  return CaseError{CaseError::FormatRead{k_contingency_format_label, std::move(message)}};
}

// A forward walk over the tokens of one statement, keywords matched on their upper-case copies.
class Cursor {
 public:
  // Both spans are indexed by the one position, so `upper` must hold one entry per token. The
  // cursor owns neither, and callers keep both alive. Statement readers pass 1 to start after the
  // verb.
  Cursor(std::span<const StatementToken> tokens, std::span<const std::string> upper, std::size_t at = 0)
      : tokens_(tokens), upper_(upper), at_(at) {}

  bool done() const noexcept { return at_ >= tokens_.size(); }
  std::size_t remaining() const noexcept { return done() ? 0 : tokens_.size() - at_; }

  // Steps forward only on a match, so a caller can try an optional word and ignore the result, or
  // try several words in turn. The word must be given in upper case.
  bool keyword(std::string_view word) noexcept {
    if (done() || upper_[at_] != word) return false;
    ++at_;
    return true;
  }
  bool keyword_of(std::initializer_list<std::string_view> words) noexcept {
    for (std::string_view word : words) {
      if (keyword(word)) return true;
    }
    return false;
  }
  // The next token read by the unsigned-integer rule.
  std::optional<std::uint64_t> number() noexcept {
    // A token that breaks the integer rule is not consumed; the position moves only with a value.
    if (done()) return std::nullopt;
    auto value = parse_statement_unsigned(tokens_[at_].text);
    if (value) ++at_;
    return value;
  }
  // [BUS] n.
  std::optional<BusId> bus_reference() noexcept {
    // The result is ignored because the word is optional: "BUS 101" and "101" both give 101. After
    // a failed number the position may already be past BUS, so callers give up on the statement
    // instead of trying another form.
    keyword("BUS");
    return number();
  }
  // The next token as a value: as written, trimmed.
  std::optional<std::string> value() {
    // Takes whatever token comes next, even one spelled like a keyword, and reads it from the
    // original tokens so that the letter case of an id survives. A quoted blank gives an empty
    // string, not none.
    if (done()) return std::nullopt;
    return std::string{trim_white_space(tokens_[at_++].text)};
  }
  // Nothing (circuit "1"), or CKT / CIRCUT / CIRCUIT / CIRCUITS and one last token.
  std::optional<std::string> circuit_clause() {
    // The clause must end the statement. Exactly zero or two tokens may remain, so callers need no
    // further check for trailing words: "CKT 2" gives "2", while "CKT 2 X" is refused.
    if (done()) return std::string{"1"};
    if (remaining() != 2 || !keyword_of({"CKT", "CIRCUT", "CIRCUIT", "CIRCUITS"})) return std::nullopt;
    std::string circuit{trim_white_space(tokens_[at_++].text)};
    // A quoted blank circuit means the same as a missing clause: CKT ' ' trims to nothing and
    // becomes "1".
    if (circuit.empty()) circuit.assign(1, '1');
    return circuit;
  }

 private:
  std::span<const StatementToken> tokens_;
  std::span<const std::string> upper_;
  std::size_t at_;
};

// OPEN LINE FROM [BUS] i TO [BUS] j [TO [BUS] k] circuit, after the verb and the object.
std::optional<Action> read_branch_action(Cursor& cursor) {
  if (!cursor.keyword("FROM")) return std::nullopt;
  const auto from = cursor.bus_reference();
  if (!from || !cursor.keyword("TO")) return std::nullopt;
  const auto to = cursor.bus_reference();
  if (!to) return std::nullopt;
  std::optional<BusId> third;
  // A second TO turns the branch into a three-winding one: FROM 1 TO 2 TO 3 CKT 1 gives buses {1,
  // 2, 3} and circuit "1". Once that TO is consumed a third bus is required.
  if (cursor.keyword("TO")) {
    third = cursor.bus_reference();
    if (!third) return std::nullopt;
  }
  auto circuit = cursor.circuit_clause();
  if (!circuit) return std::nullopt;
  // The same action that the THREEWINDING form gives, so the writer later emits both in that one
  // form.
  if (third) return Action{Action::OpenThreeWinding{{*from, *to, *third}, std::move(*circuit)}};
  return Action{Action::OpenBranch{*from, *to, std::move(*circuit)}};
}

// THREEWINDING AT [BUS] i TO [BUS] j TO [BUS] k circuit, after the verb and the object.
std::optional<Action> read_three_winding_action(Cursor& cursor) {
  // Unlike the LINE form, all three buses are required here. They are stored in the order written.
  if (!cursor.keyword("AT")) return std::nullopt;
  const auto first = cursor.bus_reference();
  if (!first || !cursor.keyword("TO")) return std::nullopt;
  const auto second = cursor.bus_reference();
  if (!second || !cursor.keyword("TO")) return std::nullopt;
  const auto third = cursor.bus_reference();
  if (!third) return std::nullopt;
  auto circuit = cursor.circuit_clause();
  if (!circuit) return std::nullopt;
  return Action{Action::OpenThreeWinding{{*first, *second, *third}, std::move(*circuit)}};
}

// The amount and unit that end a change statement.
std::optional<std::pair<double, ChangeUnit>> read_amount(std::span<const StatementToken> tokens,
                                                         std::span<const std::string> upper, std::size_t at) {
  // `at` is the index of the amount. With one token left the unit must be attached: "10%" loses
  // its last character and reads as 10 percent, and a bare "10" is refused because no unit is
  // assumed.
  if (tokens.size() == at + 1) {
    const std::string_view token = tokens[at].text;
    if (!token.ends_with('%')) return std::nullopt;
    const auto amount = parse_statement_finite_real(token.substr(0, token.size() - 1));
    if (!amount) return std::nullopt;
    return std::pair{*amount, ChangeUnit::percent};
  }
  // Also refuses `at` equal to the token count, the case where nothing follows BY or TO, before
  // anything is indexed.
  if (tokens.size() != at + 2) return std::nullopt;
  const auto amount = parse_statement_finite_real(tokens[at].text);
  if (!amount) return std::nullopt;
  const std::string& unit = upper[at + 1];
  if (unit == "%" || unit == "PERCENT") return std::pair{*amount, ChangeUnit::percent};
  if (unit == "MW") return std::pair{*amount, ChangeUnit::mw};
  return std::nullopt;
}

// INCREASE / RAISE / DECREASE [BUS] n LOAD|GENERATION BY amount unit, or SET ... TO amount unit.
std::optional<Action> read_change_action(std::span<const StatementToken> tokens, std::span<const std::string> upper) {
  // The final branch takes any other verb as SET, so this relies on `read_action` passing only the
  // four change verbs. RAISE is not remembered as such and is written back as INCREASE.
  ChangeOp op;
  const std::string& verb = upper[0];
  if (verb == "INCREASE" || verb == "RAISE") {
    op = ChangeOp::increase;
  } else if (verb == "DECREASE") {
    op = ChangeOp::decrease;
  } else {
    op = ChangeOp::set;
  }
  Cursor cursor{tokens, upper, 1};
  const auto bus = cursor.bus_reference();
  if (!bus) return std::nullopt;
  bool load = false;
  if (cursor.keyword("LOAD")) {
    load = true;
  } else if (!cursor.keyword("GENERATION")) {
    return std::nullopt;
  }
  // The link word depends on the verb: SET needs TO and the others need BY, so "SET BUS 5 LOAD BY
  // 10 MW" is not covered.
  if (!cursor.keyword(op == ChangeOp::set ? "TO" : "BY")) return std::nullopt;
  // Token count less remaining is the cursor's position. For "INCREASE BUS 5 LOAD BY 10 MW" that
  // is 7 - 2 = 5, the index of the amount.
  const auto amount = read_amount(tokens, upper, tokens.size() - cursor.remaining());
  if (!amount) return std::nullopt;
  const Change change{op, amount->first, amount->second};
  if (load) return Action{Action::ChangeLoad{*bus, change}};
  return Action{Action::ChangeGeneration{*bus, change}};
}

// One statement of a case by the action grammar; none when the grammar does not cover it.
std::optional<Action> read_action(std::span<const StatementToken> tokens, std::span<const std::string> upper) {
  // Guards the read of `upper[0]` below.
  if (tokens.empty()) return std::nullopt;
  const std::string& verb = upper[0];
  if (verb == "INCREASE" || verb == "RAISE" || verb == "DECREASE" || verb == "SET") {
    return read_change_action(tokens, upper);
  }
  Cursor cursor{tokens, upper, 1};
  // TRIP belongs to both groups, and the object word decides: TRIP LINE opens a branch, TRIP UNIT
  // removes a machine. A failed object test consumes nothing, so the tests below can follow one
  // another on the same cursor.
  const bool opens = verb == "OPEN" || verb == "TRIP" || verb == "DISCONNECT";
  const bool removes = verb == "REMOVE" || verb == "TRIP";
  if (opens && cursor.keyword_of({"LINE", "BRANCH"})) return read_branch_action(cursor);
  if (opens && cursor.keyword("THREEWINDING")) return read_three_winding_action(cursor);
  if (verb == "DISCONNECT" && cursor.keyword("BUS")) {
    // BUS was consumed as the object, so a plain number is read here; `bus_reference` would also
    // accept a second BUS.
    const auto bus = cursor.number();
    if (!bus || !cursor.done()) return std::nullopt;
    return Action{Action::DisconnectBus{*bus}};
  }
  if (removes && cursor.keyword_of({"UNIT", "MACHINE"})) {
    auto id = cursor.value();
    // The id is mandatory for machines, in contrast to shunts and loads below. The `done` check
    // after the bus refuses trailing words, so a statement with extra content is kept as text and
    // not cut short.
    if (!id || !cursor.keyword("FROM")) return std::nullopt;
    const auto bus = cursor.bus_reference();
    if (!bus || !cursor.done()) return std::nullopt;
    return Action{Action::RemoveMachine{*bus, std::move(*id)}};
  }
  if (verb == "ADD" && cursor.keyword_of({"UNIT", "MACHINE"})) {
    auto id = cursor.value();
    if (!id || !cursor.keyword("TO")) return std::nullopt;
    const auto bus = cursor.bus_reference();
    if (!bus || !cursor.done()) return std::nullopt;
    return Action{Action::AddMachine{*bus, std::move(*id)}};
  }
  if (removes && cursor.keyword("SWSHUNT")) {
    if (!cursor.keyword("FROM")) return std::nullopt;
    const auto bus = cursor.bus_reference();
    if (!bus || !cursor.done()) return std::nullopt;
    return Action{Action::RemoveSwitchedShunt{*bus}};
  }
  // Looks at the object without consuming it, so that one block can serve both SHUNT and LOAD. The
  // size test covers a verb standing alone.
  const bool shunt = removes && upper.size() > 1 && upper[1] == "SHUNT";
  const bool load = removes && upper.size() > 1 && upper[1] == "LOAD";
  if (shunt || load) {
    // Known to match, as the cursor is still on token 1; the call just steps past the object.
    cursor.keyword(upper[1]);
    std::optional<std::string> id;
    // FROM is tried before an id: "REMOVE LOAD FROM BUS 5" leaves the id absent, "REMOVE LOAD 2
    // FROM BUS 5" sets it to "2". An absent id stays absent and gets no default, unlike a circuit.
    if (!cursor.keyword("FROM")) {
      id = cursor.value();
      if (!id || !cursor.keyword("FROM")) return std::nullopt;
    }
    const auto bus = cursor.bus_reference();
    if (!bus || !cursor.done()) return std::nullopt;
    if (shunt) return Action{Action::RemoveShunt{*bus, std::move(id)}};
    return Action{Action::RemoveLoad{*bus, std::move(id)}};
  }
  return std::nullopt;
}

bool unwritable(const std::string& value) { return holds_both_quotes(value); }
// An absent id is written by leaving it out, so it never blocks writing.
bool unwritable(const std::optional<std::string>& value) { return value && holds_both_quotes(*value); }

// Whether a parsed action carries a circuit or id that holds both quote characters.
bool carries_unwritable_value(const Action& action) {
  // Looks for members named `circuit` or `id` instead of listing the kinds. A new kind holding
  // quoted text under another member name would fall to the last branch and go unchecked.
  return std::visit(
      [](const auto& kind) {
        if constexpr (requires { kind.circuit; }) {
          return unwritable(kind.circuit);
        } else if constexpr (requires { kind.id; }) {
          return unwritable(kind.id);
        } else {
          return false;
        }
      },
      action.value());
}

// A SKIP line: [FROM] [BUS] n TO [BUS] m, then a circuit clause.
std::optional<SkipRule> read_skip_line(std::span<const StatementToken> tokens, std::span<const std::string> upper) {
  // Starts at token 0, since a SKIP line has no verb. "FROM BUS 1 TO BUS 2" and "1 TO 2" give the
  // same rule, with circuit "1".
  Cursor cursor{tokens, upper};
  cursor.keyword("FROM");
  const auto from = cursor.bus_reference();
  if (!from || !cursor.keyword("TO")) return std::nullopt;
  const auto to = cursor.bus_reference();
  if (!to) return std::nullopt;
  auto circuit = cursor.circuit_clause();
  if (!circuit) return std::nullopt;
  return SkipRule{*from, *to, std::move(*circuit)};
}

// SINGLE|DOUBLE target FROM|IN SUBSYSTEM name [3WLOWVOLTAGE].
std::optional<AutomaticSpec> read_automatic_spec(std::span<const StatementToken> tokens,
                                                 std::span<const std::string> upper) {
  // The count check comes first because the fixed indexes below, up to 5, depend on it.
  if (tokens.size() != 5 && tokens.size() != 6) return std::nullopt;
  AutomaticSpec spec;
  // Anything but SINGLE counts as double, so the caller must have checked the first word already.
  spec.order = upper[0] == "SINGLE" ? ContingencyOrder::single : ContingencyOrder::double_;
  const std::string& target = upper[1];
  if (target == "BRANCH" || target == "LINE") {
    spec.target = ContingencyTarget::branch;
  } else if (target == "UNIT" || target == "MACHINE") {
    spec.target = ContingencyTarget::unit;
  } else if (target == "TIE") {
    spec.target = ContingencyTarget::tie;
  } else {
    return std::nullopt;
  }
  // FROM and IN are accepted for every target, and the choice is not stored; the writer picks the
  // word from the target.
  if ((upper[2] != "FROM" && upper[2] != "IN") || upper[3] != "SUBSYSTEM") return std::nullopt;
  // May come out empty when the label is a quoted blank. The caller tests for that, and for a
  // label holding both quote characters.
  spec.subsystem = std::string{trim_white_space(tokens[4].text)};
  if (tokens.size() == 6) {
    if (upper[5] != "3WLOWVOLTAGE") return std::nullopt;
    spec.low_voltage_3w = true;
  }
  return spec;
}

// True when the last token is DISPATCH, whatever comes before it, or when the line begins DEFAULT
// DISPATCH. Callers ask this before the action grammar, so such a line opens a block even if its
// start looks like an action.
bool opens_dispatch(std::span<const std::string> upper) {
  return (!upper.empty() && upper.back() == "DISPATCH") ||
         (upper.size() >= 2 && upper[0] == "DEFAULT" && upper[1] == "DISPATCH");
}

// Reads the text line by line as a small state machine: `take` routes each line by which block is
// open and whether the file END has passed. Statements that fit a grammar become set entries, and
// most others are kept as text with a note, so few conditions fail the read. `read` moves the
// results out, so an instance serves one text.
class ContingencyReader {
 public:
  CaseResult<DescriptionRead<ContingencySet>> read(std::string_view text) {
    // The lines hold slices of `text`, and an open dispatch block keeps such slices between
    // iterations, so `text` must outlive the loop.
    for (const StatementLine& line : lex_statement_lines(text)) {
      if (auto failed = take(line)) return std::move(*failed);
    }
    // A dispatch block can be open inside a case, so it is tested first and the innermost block is
    // the one reported. A case and a SKIP block are never open together. A missing file END is
    // accepted.
    if (dispatch_) return contingency_format_error(core::str_cat("line ", dispatch_->line, ": a dispatch block has no END"));
    if (case_) return contingency_format_error(core::str_cat("line ", case_->line, ": CONTINGENCY '", case_->name, "' has no END"));
    if (skip_line_) return contingency_format_error(core::str_cat("line ", *skip_line_, ": SKIP has no END"));
    return DescriptionRead<ContingencySet>{std::move(set_), std::move(notes_)};
  }

 private:
  struct OpenCase {
    std::string name;
    // Where the case was opened, for the message when its END is missing.
    std::uint64_t line = 0;
    std::vector<Action> actions;
  };
  struct OpenDispatch {
    std::uint64_t line = 0;
    // Trimmed slices of the text being read, copied only when the block closes.
    std::vector<std::string_view> lines;
  };

  void note(const core::DiagnosticInfo& entry, std::string message) {
    // The note list is bounded, so a note may be dropped. The set is filled separately and does
    // not depend on that.
    push_reader_note(notes_, entry, k_read_con_notes_truncated, std::move(message));
  }
  void note_unrecognized(const StatementLine& line, std::string_view trimmed) {
    note(k_read_con_statement_unrecognized, core::str_cat("line ", line.line, ": statement kept as text: ", trimmed));
  }
  void note_both_quotes(const StatementLine& line, std::string_view trimmed) {
    note(k_read_con_source_malformed, both_quotes_message(line.line, trimmed));
  }
  // `after_end` records the side of the file END the statement stood on, which the writer uses to
  // put it back on that side.
  void retain(const StatementLine& line, std::string_view trimmed, bool after_end = false) {
    set_.retained.push_back(RetainedStatement{line.line, std::string{trimmed}, after_end});
  }
  void open_dispatch(const StatementLine& line, std::string_view trimmed) {
    note(k_read_con_statement_unrecognized,
         core::str_cat("line ", line.line, ": dispatch block kept as text: ", trimmed));
    // The opening line is the first line of the kept block. The single note above stands for the
    // whole block, as its later lines add none.
    dispatch_ = OpenDispatch{line.line, {trimmed}};
  }

  // Handles one line; a failure of the whole read when the line makes one.
  std::optional<CaseError> take(const StatementLine& line) {
    const std::string_view trimmed = trim_white_space(line.text);
    // Tested before anything else because an open block takes every line, blanks and comments
    // included, up to a lone END. That END is pushed before the block closes, so the kept text
    // includes it.
    if (dispatch_) {
      dispatch_->lines.push_back(trimmed);
      if (line.kind == LineKind::statement && line.tokens.size() == 1 && equals_keyword(line.tokens[0].text, "END")) {
        close_dispatch();
      }
      return std::nullopt;
    }
    if (line.kind != LineKind::statement) {
      // Comments ahead of the first statement form the header, untrimmed. Blank lines, and
      // comments after that point outside a dispatch block, are not stored.
      if (line.kind == LineKind::comment && !seen_statement_) set_.header.emplace_back(line.text);
      return std::nullopt;
    }
    seen_statement_ = true;
    const std::vector<std::string> upper = uppercase_tokens(line.tokens);
    // After the file END no grammar is applied: a later CONTINGENCY is kept as text like any other
    // statement. Only the first such line adds a note.
    if (file_end_) {
      if (!noted_after_end_) {
        noted_after_end_ = true;
        note(k_read_con_text_after_end, core::str_cat("line ", line.line, ": text follows the file END"));
      }
      retain(line, trimmed, true);
      return std::nullopt;
    }
    if (skip_line_) {
      take_skip_line(line, upper, trimmed);
      return std::nullopt;
    }
    // The one branch that can return a failure.
    if (case_) return take_case_line(line, upper, trimmed);
    take_outside_line(line, upper, trimmed);
    return std::nullopt;
  }

  // Joins the lines with "\n" between them and none at the end. The block becomes an action at its
  // place in the case when one is open, else a retained statement under its opening line's number.
  // The reset comes last because `dispatch_` is read until then.
  void close_dispatch() {
    std::string joined;
    for (std::size_t i = 0; i < dispatch_->lines.size(); ++i) {
      if (i > 0) joined += '\n';
      joined += dispatch_->lines[i];
    }
    if (case_) {
      case_->actions.push_back(Action{Action::Unrecognized{std::move(joined)}});
    } else {
      set_.retained.push_back(RetainedStatement{dispatch_->line, std::move(joined), false});
    }
    dispatch_.reset();
  }

  // Only a lone END leaves the block. Every other statement, even one starting with another
  // section's keyword, is read as a skip rule or kept as text.
  void take_skip_line(const StatementLine& line, const std::vector<std::string>& upper, std::string_view trimmed) {
    if (is_single_keyword(upper, "END")) {
      skip_line_.reset();
      return;
    }
    std::optional<SkipRule> rule = read_skip_line(line.tokens, upper);
    if (!rule) {
      note(k_read_con_source_malformed,
           core::str_cat("line ", line.line, ": a SKIP line states no branch and was kept as text: ", trimmed));
      retain(line, trimmed);
    } else if (holds_both_quotes(rule->circuit)) {
      note_both_quotes(line, trimmed);
      retain(line, trimmed);
    } else {
      set_.skips.push_back(std::move(*rule));
    }
  }

  std::optional<CaseError> take_case_line(const StatementLine& line, const std::vector<std::string>& upper,
                                          std::string_view trimmed) {
    if (is_single_keyword(upper, "END")) {
      // Name and actions are moved out, so the reset must follow. A case without actions is still
      // stored.
      set_.cases.push_back(ContingencyCase{std::move(case_->name), std::move(case_->actions)});
      case_.reset();
      return std::nullopt;
    }
    // Fails the read instead of closing the open case silently.
    if (upper.front() == "CONTINGENCY") {
      return contingency_format_error(
          core::str_cat("line ", line.line, ": CONTINGENCY starts before case '", case_->name, "' reached END"));
    }
    // `case_` stays set while the dispatch block is open, which is how `close_dispatch` knows to
    // add the block to this case.
    if (opens_dispatch(upper)) {
      open_dispatch(line, trimmed);
      return std::nullopt;
    }
    // Each statement reaching this point adds exactly one action, recognized or as text, so the
    // order of the case is preserved.
    std::optional<Action> action = read_action(line.tokens, upper);
    if (!action) {
      note_unrecognized(line, trimmed);
    } else if (carries_unwritable_value(*action)) {
      note_both_quotes(line, trimmed);
      // Dropping the parsed action makes the next step store the statement as written, with its
      // own quotes, because the writer could not quote the value again.
      action.reset();
    }
    if (!action) action = Action{Action::Unrecognized{std::string{trimmed}}};
    case_->actions.push_back(std::move(*action));
    return std::nullopt;
  }

  void take_outside_line(const StatementLine& line, const std::vector<std::string>& upper, std::string_view trimmed) {
    if (is_single_keyword(upper, "SKIP")) {
      skip_line_ = line.line;
      return;
    }
    // Comes before the dispatch test, so "CONTINGENCY DISPATCH" opens a case named DISPATCH and
    // not a dispatch block.
    if (upper.front() == "CONTINGENCY") {
      std::string name;
      if (line.tokens.size() > 1) name = std::string{trim_white_space(line.tokens[1].text)};
      if (holds_both_quotes(name)) {
        note_both_quotes(line, trimmed);
        retain(line, trimmed);
        return;
      }
      if (line.tokens.size() > 2) {
        std::string dropped;
        for (std::size_t i = 2; i < line.tokens.size(); ++i) {
          if (i > 2) dropped += ' ';
          dropped += line.tokens[i].text;
        }
        note(k_read_con_source_malformed,
             core::str_cat("line ", line.line,
                           ": CONTINGENCY states more than a case name, and the tokens after it are not kept: ",
                           dropped));
      }
      if (name.empty()) {
        // A stored set refuses a case without a name, so an unlabelled case is named after its line
        // (unique within the text) and the note says so.
        name = core::str_cat("UNNAMED_", line.line);
        note(k_read_con_source_malformed,
             core::str_cat("line ", line.line, ": CONTINGENCY states no case name; the case is named ", name));
      }
      case_ = OpenCase{std::move(name), line.line, {}};
      return;
    }
    // Block ENDs are consumed before a line gets here, so a lone END outside any block ends the
    // file.
    if (is_single_keyword(upper, "END")) {
      file_end_ = true;
      return;
    }
    if (opens_dispatch(upper)) {
      open_dispatch(line, trimmed);
      return;
    }
    if (upper.front() == "SINGLE" || upper.front() == "DOUBLE") {
      // A line that does not fit the shape gives none, passes both tests below and ends at the
      // general note and retention.
      std::optional<AutomaticSpec> spec = read_automatic_spec(line.tokens, upper);
      if (spec && holds_both_quotes(spec->subsystem)) {
        note_both_quotes(line, trimmed);
        retain(line, trimmed);
        return;
      }
      // A blank label names no subsystem: the automatic specification could select nothing.
      if (spec && spec->subsystem.empty()) {
        note(k_read_con_source_malformed, core::str_cat("line ", line.line,
                                                        ": an automatic specification names no subsystem and was kept "
                                                        "as text: ",
                                                        trimmed));
        retain(line, trimmed);
        return;
      }
      if (spec) {
        set_.automatic.push_back(std::move(*spec));
        return;
      }
    }
    // Also reached by action statements standing outside a case, such as an OPEN LINE, since
    // actions are parsed only within one.
    note_unrecognized(line, trimmed);
    retain(line, trimmed);
  }

  ContingencySet set_;
  std::vector<core::Diagnostic> notes_;
  // Set by any statement, recognized or not; it closes the header.
  bool seen_statement_ = false;
  bool file_end_ = false;
  bool noted_after_end_ = false;
  // This and the next two are the open blocks, each engaged from its opening line to its END. Only
  // `dispatch_` may be engaged together with `case_`.
  std::optional<OpenCase> case_;
  std::optional<std::uint64_t> skip_line_;
  std::optional<OpenDispatch> dispatch_;
};

std::string_view mod_order_word(ContingencyOrder order) { return order == ContingencyOrder::single ? "SINGLE" : "DOUBLE"; }

std::string_view mod_target_word(ContingencyTarget target) {
  switch (target) {
    case ContingencyTarget::branch: return "BRANCH";
    case ContingencyTarget::unit: return "UNIT";
    case ContingencyTarget::tie: return "TIE";
  }
  return "BRANCH";  // not reached: the switch names every target
}

// Emits one fixed wording for each change: RAISE comes back as INCREASE and "%" as PERCENT. The
// bus number is not padded here, unlike in the other actions.
std::string change_statement(BusId bus, std::string_view quantity, const Change& change) {
  std::string_view verb = "INCREASE";
  std::string_view link = "BY";
  if (change.op == ChangeOp::decrease) verb = "DECREASE";
  if (change.op == ChangeOp::set) {
    verb = "SET";
    link = "TO";
  }
  return core::str_cat(verb, " BUS ", bus, " ", quantity, " ", link, " ", message_float(change.amount), " ",
                       change.unit == ChangeUnit::mw ? "MW" : "PERCENT");
}

// Writes one side of the file END per call, keeping the stored order. The texts go out as they
// are, so a dispatch block spreads over several lines again.
void append_retained(std::string& out, const std::vector<RetainedStatement>& retained, bool after_end) {
  for (const RetainedStatement& statement : retained) {
    if (statement.after_end != after_end) continue;
    out += statement.text;
    out += '\n';
  }
}

}  // namespace

CaseResult<DescriptionRead<ContingencySet>> read_contingencies(std::string_view text) {
  return ContingencyReader{}.read(text);
}

// Tells whether a text would be read back as exactly one dispatch block, from its opening line to
// its END.
bool is_dispatch_block(std::string_view text) {
  // The lexer drops a "\r" before a line feed, so a text holding one might not come back
  // unchanged.
  if (text.find('\r') != std::string_view::npos) return false;
  const std::vector<StatementLine> lines = lex_statement_lines(text);
  // Counts the pieces between line feeds. The lexer gives no line for an empty last piece, so a
  // block ending in "\n" fails the comparison: two lines with a final "\n" make 3 pieces but 2
  // lines. Two is the least, an opener and an END.
  const auto count = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  if (count < 2 || lines.size() != count) return false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::vector<std::string> upper = uppercase_tokens(lines[i].tokens);
    const bool statement = lines[i].kind == LineKind::statement;
    if (i == 0 && !(statement && opens_dispatch(upper))) return false;
    const bool end = statement && is_single_keyword(upper, "END");
    // A lone END must be on the last line and nowhere earlier, as an earlier one would close the
    // block there and leave the rest outside it.
    if (end != (i + 1 == lines.size())) return false;
  }
  return true;
}

std::string padded_bus_number(BusId bus) {
  std::string digits = core::str_cat(bus);
  // Right-aligns to six columns: 101 gets three leading spaces, and 1234567 stays whole. The test
  // also keeps the unsigned subtraction from wrapping. Readers see the padding as token
  // separators.
  if (digits.size() < 6) digits.insert(0, 6 - digits.size(), ' ');
  return digits;
}

// Gives the statement without a final line feed, which the caller adds. Values that would not
// survive bare are quoted: circuit A B is written 'A B'.
std::string write_contingency_action(const ContingencyAction& action) {
  return std::visit(
      [](const auto& kind) -> std::string {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, Action::OpenBranch>) {
          return core::str_cat("OPEN LINE FROM BUS ", padded_bus_number(kind.from), " TO BUS ",
                               padded_bus_number(kind.to), " CIRCUIT ", quote_if_needed(kind.circuit));
        } else if constexpr (std::is_same_v<Kind, Action::OpenThreeWinding>) {
          return core::str_cat("OPEN THREEWINDING AT BUS ", padded_bus_number(kind.buses[0]), " TO BUS ",
                               padded_bus_number(kind.buses[1]), " TO BUS ", padded_bus_number(kind.buses[2]),
                               " CIRCUIT ", quote_if_needed(kind.circuit));
        } else if constexpr (std::is_same_v<Kind, Action::RemoveMachine>) {
          return core::str_cat("REMOVE MACHINE ", quote_if_needed(kind.id), " FROM BUS ", padded_bus_number(kind.bus));
        } else if constexpr (std::is_same_v<Kind, Action::AddMachine>) {
          return core::str_cat("ADD MACHINE ", quote_if_needed(kind.id), " TO BUS ", padded_bus_number(kind.bus));
        } else if constexpr (std::is_same_v<Kind, Action::RemoveShunt>) {
          // The id is left out when absent, so the statement reads back with no id.
          if (kind.id) {
            return core::str_cat("REMOVE SHUNT ", quote_if_needed(*kind.id), " FROM BUS ", padded_bus_number(kind.bus));
          }
          return core::str_cat("REMOVE SHUNT FROM BUS ", padded_bus_number(kind.bus));
        } else if constexpr (std::is_same_v<Kind, Action::RemoveSwitchedShunt>) {
          return core::str_cat("REMOVE SWSHUNT FROM BUS ", padded_bus_number(kind.bus));
        } else if constexpr (std::is_same_v<Kind, Action::RemoveLoad>) {
          if (kind.id) {
            return core::str_cat("REMOVE LOAD ", quote_if_needed(*kind.id), " FROM BUS ", padded_bus_number(kind.bus));
          }
          return core::str_cat("REMOVE LOAD FROM BUS ", padded_bus_number(kind.bus));
        } else if constexpr (std::is_same_v<Kind, Action::DisconnectBus>) {
          return core::str_cat("DISCONNECT BUS ", padded_bus_number(kind.bus));
        } else if constexpr (std::is_same_v<Kind, Action::ChangeLoad>) {
          return change_statement(kind.bus, "LOAD", kind.change);
        } else if constexpr (std::is_same_v<Kind, Action::ChangeGeneration>) {
          return change_statement(kind.bus, "GENERATION", kind.change);
        } else {
          // A new action kind without a branch above stops the build here instead of being treated
          // as kept text.
          static_assert(std::is_same_v<Kind, Action::Unrecognized>);
          return kind.text;
        }
      },
      action.value());
}

std::string write_contingencies(const ContingencySet& set) {
  std::string out;
  // The header must come first, because the reader takes comments as header only before the first
  // statement.
  for (const std::string& line : set.header) {
    out += line;
    out += '\n';
  }
  for (const AutomaticSpec& spec : set.automatic) {
    out += core::str_cat(mod_order_word(spec.order), " ", mod_target_word(spec.target), " ",
                         spec.target == ContingencyTarget::tie ? "FROM" : "IN", " SUBSYSTEM ",
                         quote_always(spec.subsystem), spec.low_voltage_3w ? " 3WLOWVOLTAGE" : "", "\n");
  }
  // Rules from several SKIP blocks were gathered into one list and are written as one block; with
  // no rules there is none.
  if (!set.skips.empty()) {
    out += "SKIP\n";
    for (const SkipRule& rule : set.skips) {
      out += core::str_cat(padded_bus_number(rule.from), " TO ", padded_bus_number(rule.to), " CIRCUIT ",
                           quote_if_needed(rule.circuit), "\n");
    }
    out += "END\n";
  }
  for (const ContingencyCase& contingency : set.cases) {
    out += core::str_cat("CONTINGENCY ", quote_always(contingency.name), "\n");
    for (const ContingencyAction& action : contingency.actions) {
      out += write_contingency_action(action);
      out += '\n';
    }
    out += "END\n";
  }
  // Statements kept from before the file END are gathered here after the cases, so their original
  // place among the sections is not restored.
  append_retained(out, set.retained, false);
  // Written for every set; an empty one gives just this line. It must stand between the two calls,
  // since the reader sets `after_end` by which side of it a statement is on.
  out += "END\n";
  append_retained(out, set.retained, true);
  return out;
}

}  // namespace kelvane::tx
