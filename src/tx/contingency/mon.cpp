// The monitored-element text reader and writer.
#include "tx/contingency/mon.h"

#include <utility>

#include "core/validation/text.h"
#include "tx/contingency/mod.h"
#include "tx/contingency/sub.h"
#include "tx/format/mod/text_cells.h"

namespace kelvane::tx {
namespace {

using Statement = MonitorStatement;
using ScopeKind = MonitorScope::Kind;

// Reads monitored-element text into a set and writes a set back as text. The reader goes through
// the lexed lines once: a top-level MONITOR line either becomes a statement at once or opens a
// block, and an open block takes the following statement lines until its END. Lines that fit no
// form are kept as text with a note, so the only failure is a block still open at the end of the
// text. Both directions share the head strings, and the writer places retained text before or
// after the file END by its flag.
constexpr std::string_view k_branch_block_head = "MONITOR BRANCHES";

CaseError monitored_format_error(std::string message) {
  return CaseError{CaseError::FormatRead{k_monitored_format_label, std::move(message)}};
}

std::string interface_head(std::string_view name) { return core::str_cat("MONITOR INTERFACE ", quote_always(name)); }

// The scope of a VOLTAGE statement from its fourth and fifth tokens.
std::optional<MonitorScope> read_scope(std::span<const std::string> upper, std::span<const StatementToken> tokens) {
  // Guards the indexing below, where a scope takes two tokens, at 3 and 4. Returning none makes
  // the whole MONITOR line fall back to retained text.
  if (tokens.size() < 5) return std::nullopt;
  MonitorScope scope;
  const std::string& word = upper[3];
  // ALL BUSES is two words, so it fills the same two positions as a keyword with its value. The
  // limits therefore start at the sixth token for each scope.
  if (word == "ALL" && upper[4] == "BUSES") {
    scope.kind = ScopeKind::all_buses;
    return scope;
  }
  if (word == "SUBSYSTEM") {
    // The name may be empty after trimming. It is accepted here and turned away later by
    // take_monitor, which gives it a more specific note than an unrecognized statement gets.
    scope.kind = ScopeKind::subsystem;
    scope.subsystem = std::string{trim_white_space(tokens[4].text)};
    return scope;
  }
  if (word == "KV") {
    const auto kv = parse_statement_finite_real(tokens[4].text);
    if (!kv) return std::nullopt;
    scope.kind = ScopeKind::kv;
    scope.kv = *kv;
    return scope;
  }
  std::optional<std::uint64_t> number;
  if (word == "BUS") {
    scope.kind = ScopeKind::bus;
  } else if (word == "AREA") {
    scope.kind = ScopeKind::area;
  } else if (word == "ZONE") {
    scope.kind = ScopeKind::zone;
    number = parse_next_mon_token_u64(tokens, 3);
  } else if (word == "OWNER") {
    scope.kind = ScopeKind::owner;
  } else {
    return std::nullopt;
  }
  if (scope.kind != ScopeKind::zone) number = parse_statement_unsigned(tokens[4].text);
  if (!number) return std::nullopt;
  scope.number = *number;
  return scope;
}

// The finite values from the sixth token on; none when one is not a finite number.
std::optional<std::vector<double>> read_values(std::span<const StatementToken> tokens) {
  std::vector<double> values;
  // An empty vector means that no values were stated, while none means that a token was not a
  // number. The caller checks the count, since the two voltage forms allow different numbers of
  // values.
  for (std::size_t i = 5; i < tokens.size(); ++i) {
    const auto value = parse_statement_finite_real(tokens[i].text);
    if (!value) return std::nullopt;
    values.push_back(*value);
  }
  return values;
}

std::optional<Statement> read_voltage_statement(std::span<const std::string> upper,
                                                std::span<const StatementToken> tokens) {
  if (upper.size() < 3) return std::nullopt;
  const bool range = upper[2] == "RANGE";
  // A third word other than RANGE or DEVIATION matches no form. Past this point, `range` being
  // false implies DEVIATION.
  if (!range && upper[2] != "DEVIATION") return std::nullopt;
  auto scope = read_scope(upper, tokens);
  if (!scope) return std::nullopt;
  const auto values = read_values(tokens);
  if (!values) return std::nullopt;
  if (range) {
    // A range needs exactly two values, low then high. "0.95 1.05" passes and so does an equal
    // pair, but "1.05 0.95" is refused, which keeps vmax from falling below vmin.
    if (values->size() != 2 || (*values)[1] < (*values)[0]) return std::nullopt;
    return Statement{Statement::VoltageRange{std::move(*scope), (*values)[0], (*values)[1]}};
  }
  // A deviation takes one or two values. With "0.05" alone `up` stays empty, and "0.05 0.03" gives
  // down 0.05 and up 0.03.
  if (values->empty() || values->size() > 2) return std::nullopt;
  std::optional<double> up;
  if (values->size() == 2) up = (*values)[1];
  return Statement{Statement::VoltageDeviation{std::move(*scope), (*values)[0], up}};
}

// The name a statement carries, for the both-quote check.
std::string_view carried_name(const Statement& statement) {
  // The returned view points into the statement's own strings, so it must be used before the
  // statement is moved or destroyed. The `requires` test picks up each variant with a `subsystem`
  // member of its own, and the voltage variants reach theirs through the scope.
  return std::visit(
      [](const auto& kind) -> std::string_view {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (requires { kind.subsystem; }) {
          return kind.subsystem;
        } else if constexpr (std::is_same_v<Kind, Statement::VoltageRange> ||
                             std::is_same_v<Kind, Statement::VoltageDeviation>) {
          return kind.scope.subsystem;
        } else {
          return {};
        }
      },
      statement.value());
}

// Whether a statement refers to a subsystem by name (its subsystem clause or voltage scope).
bool refers_to_subsystem(const Statement& statement) {
  // An empty carried name is ambiguous: a voltage statement over ALL BUSES has one too, and
  // rightly so. This tells such a statement apart from one that says SUBSYSTEM with a blank label.
  return std::visit(
      [](const auto& kind) -> bool {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (requires { kind.subsystem; }) {
          return true;
        } else if constexpr (std::is_same_v<Kind, Statement::VoltageRange> ||
                             std::is_same_v<Kind, Statement::VoltageDeviation>) {
          return kind.scope.kind == ScopeKind::subsystem;
        } else {
          return false;
        }
      },
      statement.value());
}

// Holds the state of one pass over one text. `read` moves the set and notes out at the end, so an
// instance serves a single call.
class MonitoredReader {
 public:
  CaseResult<DescriptionRead<MonitoredSet>> read(std::string_view text) {
    for (const StatementLine& line : lex_statement_lines(text)) take(line);
    // The message uses the line and head saved when the block was opened, because the end of the
    // text says nothing about where the block began. The set and notes gathered so far are
    // dropped.
    if (block_) return monitored_format_error(core::str_cat("line ", block_->line, ": ", block_->head, " has no END"));
    return DescriptionRead<MonitoredSet>{std::move(set_), std::move(notes_)};
  }

 private:
  // A block under construction. Nothing of it reaches the set until its END arrives, and the
  // presence of `interface` decides which statement variant it becomes.
  struct OpenBlock {
    std::uint64_t line = 0;
    std::string head;
    std::optional<std::string> interface;  // the interface name; none for a branch block
    std::optional<double> rating_mw;
    std::vector<BranchRef> branches;
    std::vector<RetainedStatement> retained;
  };

  // Notes go through the shared helper with this reader's truncation entry, so the note budget
  // holds for each kind of finding. Retaining text is separate and does not depend on a note being
  // recorded.
  void note(const core::DiagnosticInfo& entry, std::string message) {
    push_reader_note(notes_, entry, k_read_mon_notes_truncated, std::move(message));
  }
  void retain(const StatementLine& line, std::string_view trimmed, bool after_end = false) {
    set_.retained.push_back(RetainedStatement{line.line, std::string{trimmed}, after_end});
  }

  // Dispatches one line by state, and the order of the tests matters: open block first, then text
  // after the file END, then top-level statements.
  void take(const StatementLine& line) {
    if (line.kind != LineKind::statement) {
      // Comments count as header only until the first statement line. Later comments, and lines
      // that are neither comment nor statement, are dropped.
      if (line.kind == LineKind::comment && !seen_statement_) set_.header.emplace_back(line.text);
      return;
    }
    seen_statement_ = true;
    const std::string_view trimmed = trim_white_space(line.text);
    const std::vector<std::string> upper = uppercase_tokens(line.tokens);
    const bool single_end = is_single_keyword(upper, "END");
    // Must come before the file END handling, so that an END inside a block closes the block and
    // not the file.
    if (block_) {
      take_block_line(line, single_end, trimmed);
      return;
    }
    if (file_end_) {
      // Further lone END lines after the file END are ignored, with neither a note nor retained
      // text.
      if (single_end) return;
      // One note covers all trailing text, while each trailing line is still retained with
      // `after_end` set. MONITOR lines are not parsed here either.
      if (!noted_after_end_) {
        noted_after_end_ = true;
        note(k_read_mon_text_after_end, core::str_cat("line ", line.line, ": text follows the file END"));
      }
      retain(line, trimmed, true);
      return;
    }
    if (single_end) {
      file_end_ = true;
      return;
    }
    // A false result means that take_monitor stored nothing and wrote no note, so the line is
    // noted and retained below exactly once. A line it refused with its own note returns true.
    if (upper.front() == "MONITOR" && take_monitor(line, upper, trimmed)) return;
    note(k_read_mon_statement_unrecognized, core::str_cat("line ", line.line, ": statement kept as text: ", trimmed));
    retain(line, trimmed);
  }

  // Takes one line of the open block: END, a branch, or text kept in the block. Blocks do not
  // nest, so a MONITOR line met here is kept as block text.
  void take_block_line(const StatementLine& line, bool single_end, std::string_view trimmed) {
    if (single_end) {
      if (block_->interface) {
        set_.statements.push_back(Statement{Statement::Interface{std::move(*block_->interface), block_->rating_mw,
                                                                 std::move(block_->branches),
                                                                 std::move(block_->retained)}});
      } else {
        set_.statements.push_back(Statement{Statement::Branches{std::move(block_->branches), std::move(block_->retained)}});
      }
      // The reset follows the moves above, which take their data from the block. Clearing it
      // returns the next line to top-level handling.
      block_.reset();
      return;
    }
    const auto& tokens = line.tokens;
    if (tokens.size() == 2 || tokens.size() == 3) {
      const auto from = parse_statement_unsigned(tokens[0].text);
      const auto to = parse_statement_unsigned(tokens[1].text);
      // When either bus fails to parse, control falls through to the general note below, the same
      // path as a line with a wrong token count.
      if (from && to) {
        std::string circuit = tokens.size() == 3 ? std::string{trim_white_space(tokens[2].text)} : std::string{};
        // A missing or blank circuit becomes "1", so "101 102" and "101 102 1" give equal
        // branches. The writer then states the circuit explicitly.
        if (circuit.empty()) circuit.assign(1, '1');
        if (!holds_both_quotes(circuit)) {
          block_->branches.push_back(BranchRef{*from, *to, std::move(circuit)});
          return;
        }
        note(k_read_mon_source_malformed, both_quotes_message(line.line, trimmed));
        block_->retained.push_back(RetainedStatement{line.line, std::string{trimmed}, false});
        return;
      }
    }
    note(k_read_mon_source_malformed,
         core::str_cat("line ", line.line, ": a monitored block line states no branch and was kept as text: ", trimmed));
    block_->retained.push_back(RetainedStatement{line.line, std::string{trimmed}, false});
  }

  // A MONITOR statement; false when it matches no row (the caller keeps it as unrecognized).
  bool take_monitor(const StatementLine& line, const std::vector<std::string>& upper, std::string_view trimmed) {
    // Guards the read of the object word; a bare MONITOR is left to the caller.
    if (upper.size() < 2) return false;
    const auto& tokens = line.tokens;
    const std::string& object = upper[1];
    std::optional<Statement> statement;
    if (object == "BRANCHES" || object == "LINES") {
      // Only the bare two-word form opens a block. Any further words must form a subsystem clause,
      // which makes a one-line statement with no END of its own. LINES is stored like BRANCHES and
      // written back as BRANCHES.
      if (upper.size() == 2) {
        block_ = OpenBlock{line.line, std::string{k_branch_block_head}, std::nullopt, std::nullopt, {}, {}};
        return true;
      }
      auto clause = parse_subsystem_clause(upper, tokens);
      if (!clause) return false;
      statement = Statement{Statement::BranchesInSubsystem{std::move(clause->name), clause->low_voltage_3w}};
    } else if (object == "TIES") {
      auto clause = parse_subsystem_clause(upper, tokens);
      // The clause parser accepts 3WLOWVOLTAGE for either object, but the ties variant has no
      // field for it. The statement is kept as text so that the word is not lost.
      if (!clause || clause->low_voltage_3w) return false;
      statement = Statement{Statement::TiesFromSubsystem{std::move(clause->name)}};
    } else if (object == "INTERFACE") {
      return take_interface(line, upper, trimmed);
    } else if (object == "VOLTAGE") {
      statement = read_voltage_statement(upper, tokens);
      if (!statement) return false;
    } else {
      return false;
    }
    // One check covers each statement built above, before it is stored. Interfaces do not pass
    // here, as take_interface returns earlier and checks its own name.
    if (holds_both_quotes(carried_name(*statement))) {
      note(k_read_mon_source_malformed, both_quotes_message(line.line, trimmed));
      retain(line, trimmed);
      return true;
    }
    // A blank label names no subsystem: the statement could select nothing, and is kept as text.
    if (refers_to_subsystem(*statement) && carried_name(*statement).empty()) {
      note(k_read_mon_source_malformed,
           core::str_cat("line ", line.line, ": a statement names no subsystem and was kept as text: ", trimmed));
      retain(line, trimmed);
      return true;
    }
    set_.statements.push_back(std::move(*statement));
    return true;
  }

  // Opens an interface block. The rating is parsed before the name is checked, so a line with a
  // bad rating counts as unrecognized and not as malformed.
  bool take_interface(const StatementLine& line, const std::vector<std::string>& upper, std::string_view trimmed) {
    const auto& tokens = line.tokens;
    if (tokens.size() < 3) return false;
    std::optional<double> rating;
    if (tokens.size() != 3) {
      // Allowed lengths are 3 (name only), 5 (RATING and a number) and 6 (the same with MW). Four
      // tokens would be RATING without its number.
      if (tokens.size() != 5 && tokens.size() != 6) return false;
      if (upper[3] != "RATING") return false;
      rating = parse_statement_finite_real(tokens[4].text);
      if (!rating) return false;
      if (tokens.size() == 6 && upper[5] != "MW") return false;
    }
    std::string name{trim_white_space(tokens[2].text)};
    if (holds_both_quotes(name)) {
      note(k_read_mon_source_malformed, both_quotes_message(line.line, trimmed));
      retain(line, trimmed);
      return true;
    }
    // The head is built while `name` is still intact, because the next line moves the name into
    // the block.
    std::string head = interface_head(name);
    block_ = OpenBlock{line.line, std::move(head), std::move(name), rating, {}, {}};
    return true;
  }

  MonitoredSet set_;
  std::vector<core::Diagnostic> notes_;
  // Set by the first statement line, including an END or an unrecognized one, and never cleared.
  // It closes the header.
  bool seen_statement_ = false;
  bool file_end_ = false;
  bool noted_after_end_ = false;
  // Engaged between a block's MONITOR line and its END. While it is engaged, take sends each
  // statement line to it.
  std::optional<OpenBlock> block_;
};

// Writes the entries on one side of the file END, in stored order. The writer calls it once for
// each side, so each entry appears exactly once.
void append_mon_retained(std::string& out, const std::vector<RetainedStatement>& retained, bool after_end) {
  for (const RetainedStatement& statement : retained) {
    if (statement.after_end != after_end) continue;
    out += statement.text;
    out += '\n';
  }
}

}  // namespace

// `upper` must match `tokens` index for index, since only the size of `tokens` is checked before
// both are read. "MONITOR TIES FROM SUBSYSTEM A" has five tokens, with the name at index 4. An
// empty name is returned as is and left to the caller.
std::optional<SubsystemClause> parse_subsystem_clause(std::span<const std::string> upper,
                                                      std::span<const StatementToken> tokens) {
  if (tokens.size() != 5 && tokens.size() != 6) return std::nullopt;
  if ((upper[2] != "FROM" && upper[2] != "IN") || upper[3] != "SUBSYSTEM") return std::nullopt;
  SubsystemClause clause{std::string{trim_white_space(tokens[4].text)}, false};
  if (tokens.size() == 6) {
    if (upper[5] != "3WLOWVOLTAGE") return std::nullopt;
    clause.low_voltage_3w = true;
  }
  return clause;
}

CaseResult<DescriptionRead<MonitoredSet>> read_monitored_elements(std::string_view text) {
  return MonitoredReader{}.read(text);
}

std::string format_monitor_scope(const MonitorScope& scope) {
  switch (scope.kind) {
    case ScopeKind::all_buses: return "ALL BUSES";
    case ScopeKind::subsystem: return core::str_cat("SUBSYSTEM ", quote_always(scope.subsystem));
    case ScopeKind::bus: return core::str_cat("BUS ", scope.number);
    case ScopeKind::area: return core::str_cat("AREA ", scope.number);
    case ScopeKind::zone: return core::str_cat("ZONE ", scope.number);
    case ScopeKind::owner: return core::str_cat("OWNER ", scope.number);
    case ScopeKind::kv: return core::str_cat("KV ", format_kv_number(scope.kv));
  }
  return "ALL BUSES";  // not reached: the switch names every kind
}

// Retained lines follow all branches, so text that stood between two branches moves below them
// when written. The END here closes the block; the file END is added separately.
std::string write_monitored_block(std::string_view head, const std::vector<BranchRef>& branches,
                                  const std::vector<RetainedStatement>& retained) {
  std::string out{head};
  out += '\n';
  for (const BranchRef& branch : branches) {
    out += core::str_cat(padded_bus_number(branch.from), " ", padded_bus_number(branch.to), " ",
                         quote_if_needed(branch.circuit), "\n");
  }
  for (const RetainedStatement& statement : retained) {
    out += statement.text;
    out += '\n';
  }
  out += "END\n";
  return out;
}

std::string write_monitored_elements(const MonitoredSet& set) {
  std::string out;
  for (const std::string& line : set.header) {
    out += line;
    out += '\n';
  }
  for (const MonitorStatement& statement : set.statements) {
    std::visit(
        [&out](const auto& kind) {
          using Kind = std::decay_t<decltype(kind)>;
          if constexpr (std::is_same_v<Kind, Statement::BranchesInSubsystem>) {
            out += core::str_cat("MONITOR BRANCHES IN SUBSYSTEM ", quote_always(kind.subsystem),
                                 kind.low_voltage_3w ? " 3WLOWVOLTAGE" : "", "\n");
          } else if constexpr (std::is_same_v<Kind, Statement::TiesFromSubsystem>) {
            out += core::str_cat("MONITOR TIES FROM SUBSYSTEM ", quote_always(kind.subsystem), "\n");
          } else if constexpr (std::is_same_v<Kind, Statement::Branches>) {
            out += write_monitored_block(k_branch_block_head, kind.branches, kind.retained);
          } else if constexpr (std::is_same_v<Kind, Statement::Interface>) {
            std::string head = interface_head(kind.name);
            // The rating is part of the written head only. The head saved for the reader's error
            // message has the name without it.
            if (kind.rating_mw) head += core::str_cat(" RATING ", format_kv_number(*kind.rating_mw), " MW");
            out += write_monitored_block(head, kind.branches, kind.retained);
          } else if constexpr (std::is_same_v<Kind, Statement::VoltageRange>) {
            out += core::str_cat("MONITOR VOLTAGE RANGE ", format_monitor_scope(kind.scope), " ",
                                 format_kv_number(kind.vmin), " ", format_kv_number(kind.vmax), "\n");
          } else {
            // The last branch takes whatever the others leave, so a new variant stops the build
            // here and is not written as a deviation.
            static_assert(std::is_same_v<Kind, Statement::VoltageDeviation>);
            out += core::str_cat("MONITOR VOLTAGE DEVIATION ", format_monitor_scope(kind.scope), " ",
                                 format_kv_number(kind.down), kind.up ? " " : "",
                                 kind.up ? format_kv_number(*kind.up) : std::string{}, "\n");
          }
        },
        statement.value());
  }
  // Retained text comes after all typed statements, whatever its original place among them. The
  // file END must stand between the two calls, because the reader sets `after_end` from that
  // position.
  append_mon_retained(out, set.retained, false);
  out += "END\n";
  append_mon_retained(out, set.retained, true);
  return out;
}

}  // namespace kelvane::tx
