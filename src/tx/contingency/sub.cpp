// The subsystem text reader and writer.
#include "tx/contingency/sub.h"

#include <optional>
#include <utility>

#include "core/validation/text.h"
#include "tx/collect/number_text.h"
#include "tx/format/mod/text_cells.h"

namespace kelvane::tx {
namespace {

using Kind = SubsystemSelector::Kind;

// Reads subsystem descriptions line by line into a SubsystemSet and writes such a set back as
// text. SubsystemReader is a small state machine: a line is judged by whether the file END has
// passed and whether a subsystem or a JOIN inside it is open. parse_selectors turns a run of
// tokens into selectors, and a statement it cannot read is kept as text with a note instead of
// failing the read. Hard failures are left for broken nesting, that is, a subsystem starting
// inside another or a container still open at the end of the text. A JOIN is open only while its
// subsystem is, and several methods rely on that.
CaseError subsystem_format_error(std::string message) {
  return CaseError{CaseError::FormatRead{k_subsystem_format_label, std::move(message)}};
}

// The integer selector kind of a keyword and whether it states a range (AREAS) or one value (AREA).
std::optional<std::pair<Kind, bool>> integer_selector(std::string_view keyword) noexcept {
  // The comparison is case-sensitive, so callers pass uppercased words. KVRANGE is not listed
  // because it takes real numbers, so is_selector_keyword and parse_selectors test for it
  // separately.
  if (keyword == "AREA") return std::pair{Kind::area, false};
  if (keyword == "AREAS") return std::pair{Kind::area, true};
  if (keyword == "ZONE") return std::pair{Kind::zone, false};
  if (keyword == "ZONES") return std::pair{Kind::zone, true};
  if (keyword == "OWNER") return std::pair{Kind::owner, false};
  if (keyword == "OWNERS") return std::pair{Kind::owner, true};
  if (keyword == "BUS") return std::pair{Kind::bus, false};
  if (keyword == "BUSES") return std::pair{Kind::bus, true};
  return std::nullopt;
}

// format_selector handles kv_range before it gets here, so that case only completes the switch.
std::string_view single_word(Kind kind) {
  switch (kind) {
    case Kind::area: return "AREA";
    case Kind::zone: return "ZONE";
    case Kind::owner: return "OWNER";
    case Kind::bus: return "BUS";
    case Kind::kv_range: return "KVRANGE";
  }
  return "AREA";  // not reached: the switch names every kind
}

std::string_view range_word(Kind kind) {
  switch (kind) {
    case Kind::area: return "AREAS";
    case Kind::zone: return "ZONES";
    case Kind::owner: return "OWNERS";
    case Kind::bus: return "BUSES";
    case Kind::kv_range: return "KVRANGE";
  }
  return "AREAS";  // not reached: the switch names every kind
}

// The tokens from `start` on, each through `quote_if_needed`, joined by one blank.
std::string tail_text(std::span<const StatementToken> tokens, std::size_t start) {
  // Rebuilt from tokens because the front of the line has already been used, so the original
  // spacing between words is not kept.
  std::string text;
  for (std::size_t i = start; i < tokens.size(); ++i) {
    if (i > start) text += ' ';
    text += quote_if_needed(tokens[i].text);
  }
  return text;
}

void append_retained_lines(std::string& out, const std::vector<RetainedStatement>& retained) {
  for (const RetainedStatement& statement : retained) {
    out += statement.text;
    out += '\n';
  }
}

// Good for one text: read() moves the set and notes out at the end, and the state flags are not
// reset.
class SubsystemReader {
 public:
  CaseResult<DescriptionRead<SubsystemSet>> read(std::string_view text) {
    for (const StatementLine& line : lex_statement_lines(text)) {
      // The first failure ends the read, and what was collected so far is dropped.
      if (auto failed = take(line)) return std::move(*failed);
    }
    // Tested before the subsystem because an open JOIN implies an open subsystem, and the message
    // should name the innermost one.
    if (join_) return subsystem_format_error(core::str_cat("line ", join_->line, ": JOIN has no END"));
    if (subsystem_) {
      return subsystem_format_error(core::str_cat("line ", subsystem_->line, ": SUBSYSTEM '", subsystem_->name, "' has no END"));
    }
    return DescriptionRead<SubsystemSet>{std::move(set_), std::move(notes_)};
  }

 private:
  // A JOIN being filled, with the line it started on kept for the "has no END" message.
  struct OpenJoin {
    JoinName name;
    std::uint64_t line = 0;
    std::vector<SubsystemSelector> selectors;
    std::vector<RetainedStatement> retained;
  };
  // A subsystem being filled. Selectors outside a JOIN collect in `own` and finished JOIN groups
  // in `joins`, so their relative order in the text is not recorded.
  struct OpenSubsystem {
    std::string name;
    std::uint64_t line = 0;
    std::vector<SubsystemSelector> own;
    std::vector<SelectorGroup> joins;
    std::vector<RetainedStatement> retained;
  };

  void note(const core::DiagnosticInfo& entry, std::string message) {
    push_reader_note(notes_, entry, k_read_sub_notes_truncated, std::move(message));
  }

  // Kept as text in the innermost open container.
  void retain_inside(std::uint64_t line, std::string text) {
    // Needs an open subsystem, since without a JOIN the optional is dereferenced unchecked.
    std::vector<RetainedStatement>& retained = join_ ? join_->retained : subsystem_->retained;
    retained.push_back(RetainedStatement{line, std::move(text), false});
  }

  std::optional<CaseError> take(const StatementLine& line) {
    if (line.kind != LineKind::statement) {
      // Comments ahead of the first statement become the header; later comments and other
      // non-statement lines are dropped.
      if (line.kind == LineKind::comment && !seen_statement_) set_.header.emplace_back(line.text);
      return std::nullopt;
    }
    seen_statement_ = true;
    const std::string_view trimmed = trim_white_space(line.text);
    const std::vector<std::string> upper = uppercase_tokens(line.tokens);
    const bool single_end = is_single_keyword(upper, "END");
    // Comes before the other cases because nothing after the file END is interpreted. A further
    // lone END is ignored, other statements are kept with after_end set, and only the first of
    // them raises a note.
    if (file_end_) {
      if (single_end) return std::nullopt;
      if (!noted_after_end_) {
        noted_after_end_ = true;
        note(k_read_sub_text_after_end, core::str_cat("line ", line.line, ": text follows the file END"));
      }
      set_.retained.push_back(RetainedStatement{line.line, std::string{trimmed}, true});
      return std::nullopt;
    }
    // Has to precede the END handling below: outside a subsystem a lone END closes the file,
    // inside it closes the innermost container.
    if (!subsystem_) return take_outside(line, upper, trimmed);
    if (single_end) {
      if (join_) {
        close_join();
      } else {
        close_subsystem();
      }
      return std::nullopt;
    }
    // While a JOIN is open, another JOIN falls through to parse_selectors, which does not know the
    // word, so the line is kept as text in the open group.
    if (upper.front() == "JOIN" && !join_) {
      open_join(line, upper, trimmed);
      return std::nullopt;
    }
    // An open JOIN makes no difference here: a new subsystem fails the read from inside a group
    // too.
    if (upper.front() == "SUBSYSTEM" || upper.front() == "SYSTEM") {
      return subsystem_format_error(core::str_cat("line ", line.line, ": SUBSYSTEM starts before subsystem '", subsystem_->name,
                                        "' reached END"));
    }
    // The whole line is one run, so "AREA 1 END" adds the selector and then closes the JOIN or,
    // without one, the subsystem.
    SelectorRun run = parse_selectors(line.tokens, upper, 0);
    if (run.outcome != SelectorRun::Outcome::read) {
      note_failed_run(run, line.line, trimmed);
      retain_inside(line.line, std::string{trimmed});
      return std::nullopt;
    }
    add_selectors(std::move(run));
    return std::nullopt;
  }

  std::optional<CaseError> take_outside(const StatementLine& line, const std::vector<std::string>& upper,
                                        std::string_view trimmed) {
    if (is_single_keyword(upper, "END")) {
      file_end_ = true;
      return std::nullopt;
    }
    if (upper.front() == "SUBSYSTEM" || upper.front() == "SYSTEM") {
      std::string name;
      if (line.tokens.size() > 1) name = std::string{trim_white_space(line.tokens[1].text)};
      if (holds_both_quotes(name)) {
        note(k_read_sub_source_malformed, both_quotes_message(line.line, trimmed));
        set_.retained.push_back(RetainedStatement{line.line, std::string{trimmed}, false});
        return std::nullopt;
      }
      if (name.empty()) {
        // A stored set refuses a subsystem without a name, so an unlabelled one is named after its
        // line (unique within the text) and the note says so.
        name = core::str_cat("UNNAMED_", line.line);
        note(k_read_sub_source_malformed,
             core::str_cat("line ", line.line, ": ", upper.front(), " states no name; the subsystem is named ", name));
      }
      // Must be set before take_tail, which stores selectors and retained text in the open
      // container.
      subsystem_ = OpenSubsystem{std::move(name), line.line, {}, {}, {}};
      // With no name on the line the start lies past the last token; parse_selectors then returns
      // an empty successful run, and the subsystem stays open.
      take_tail(line, upper, 2);
      return std::nullopt;
    }
    note(k_read_sub_statement_unrecognized, core::str_cat("line ", line.line, ": statement kept as text: ", trimmed));
    set_.retained.push_back(RetainedStatement{line.line, std::string{trimmed}, false});
    return std::nullopt;
  }

  void open_join(const StatementLine& line, const std::vector<std::string>& upper, std::string_view trimmed) {
    // A word that could begin the tail is not taken as a name: "JOIN AREA 5" opens an unnamed
    // group holding area 5, and "JOIN END" opens and closes an empty one.
    const bool anonymous = upper.size() == 1 || upper[1] == "END" || is_selector_keyword(upper[1]);
    JoinName name;
    if (!anonymous) {
      std::string text{trim_white_space(line.tokens[1].text)};
      if (holds_both_quotes(text)) {
        note(k_read_sub_source_malformed, both_quotes_message(line.line, trimmed));
        // join_ is not set yet, so the text goes to the subsystem.
        retain_inside(line.line, std::string{trimmed});
        return;
      }
      name.name = std::move(text);
    }
    join_ = OpenJoin{std::move(name), line.line, {}, {}};
    take_tail(line, upper, anonymous ? 1 : 2);
  }

  // The selectors after a SUBSYSTEM name or a JOIN; a final END closes what the line opened.
  void take_tail(const StatementLine& line, const std::vector<std::string>& upper, std::size_t start) {
    SelectorRun run = parse_selectors(line.tokens, upper, start);
    // A failed run adds no selectors and closes nothing, even if its last word is END; the
    // container opened by this line stays open and keeps the tail as text.
    if (run.outcome != SelectorRun::Outcome::read) {
      std::string text = tail_text(line.tokens, start);
      note_failed_run(run, line.line, text);
      retain_inside(line.line, std::move(text));
      return;
    }
    add_selectors(std::move(run));
  }

  void note_failed_run(const SelectorRun& run, std::uint64_t line, std::string_view text) {
    if (run.outcome == SelectorRun::Outcome::unrecognized) {
      note(k_read_sub_statement_unrecognized, core::str_cat("line ", line, ": statement kept as text: ", text));
    } else {
      note(k_read_sub_source_malformed,
           core::str_cat("line ", line, ": a selector states no number and was kept as text: ", text));
    }
  }

  // Selectors go to the innermost container, and that same container is the one closed when the
  // run ended with END.
  void add_selectors(SelectorRun run) {
    std::vector<SubsystemSelector>& selectors = join_ ? join_->selectors : subsystem_->own;
    selectors.insert(selectors.end(), run.selectors.begin(), run.selectors.end());
    if (!run.ended) return;
    if (join_) {
      close_join();
    } else {
      close_subsystem();
    }
  }

  void close_join() {
    // The group is recorded even when it has no selectors, so an empty JOIN survives to the
    // writer.
    subsystem_->joins.push_back(
        SelectorGroup{std::move(join_->name), std::move(join_->selectors), std::move(join_->retained)});
    join_.reset();
  }

  void close_subsystem() {
    Subsystem closed;
    closed.name = std::move(subsystem_->name);
    // Selectors outside any JOIN form one leading group whose `join` is empty, which tells the
    // writer to print no JOIN and END around them. Without such selectors no group is made.
    if (!subsystem_->own.empty()) closed.groups.push_back(SelectorGroup{std::nullopt, std::move(subsystem_->own), {}});
    for (SelectorGroup& group : subsystem_->joins) closed.groups.push_back(std::move(group));
    closed.retained = std::move(subsystem_->retained);
    set_.subsystems.push_back(std::move(closed));
    subsystem_.reset();
  }

  SubsystemSet set_;
  std::vector<core::Diagnostic> notes_;
  bool seen_statement_ = false;
  bool file_end_ = false;
  bool noted_after_end_ = false;
  std::optional<OpenSubsystem> subsystem_;
  std::optional<OpenJoin> join_;
};

}  // namespace

bool is_selector_keyword(std::string_view upper) noexcept {
  return upper == "KVRANGE" || integer_selector(upper).has_value();
}

// Reads the run all or nothing: a bad token discards the selectors already read. `upper` must be
// parallel to `tokens`, because keywords are matched in `upper` and numbers are parsed from
// `tokens` at the same positions.
SelectorRun parse_selectors(std::span<const StatementToken> tokens, std::span<const std::string> upper,
                            std::size_t start) {
  SelectorRun run;
  const auto fail = [&](std::size_t at) {
    run.selectors.clear();
    // An unknown word is unrecognized only in first place. "FOO 1" from position 0 is
    // unrecognized, while in "AREA 1 2" the stray 2 follows a complete selector and makes the run
    // malformed.
    run.outcome = at == start ? SelectorRun::Outcome::unrecognized : SelectorRun::Outcome::malformed;
    return run;
  };
  // Used once a keyword has matched, so missing numbers are malformed even at the start position,
  // where fail() would say unrecognized.
  const auto malformed = [&] {
    run.selectors.clear();
    run.outcome = SelectorRun::Outcome::malformed;
    return run;
  };
  std::size_t at = start;
  while (at < tokens.size()) {
    const std::string& keyword = upper[at];
    // END anywhere but last is not special; it matches no selector keyword and fails the run.
    if (keyword == "END" && at + 1 == tokens.size()) {
      run.ended = true;
      break;
    }
    if (keyword == "KVRANGE") {
      // Two more tokens must exist before they are read: "KVRANGE 100" has size 2, and 0 + 2 >= 2
      // rejects it.
      if (at + 2 >= tokens.size()) return malformed();
      const auto lo = parse_statement_finite_real(tokens[at + 1].text);
      const auto hi = parse_statement_finite_real(tokens[at + 2].text);
      // Equal bounds pass; only a low bound above the high one is refused.
      if (!lo || !hi || *lo > *hi) return malformed();
      run.selectors.push_back(SubsystemSelector::kv(*lo, *hi));
      at += 3;
      continue;
    }
    const auto integer = integer_selector(keyword);
    if (!integer) return fail(at);
    const auto lo = at + 1 < tokens.size() ? parse_statement_unsigned(tokens[at + 1].text) : std::nullopt;
    if (!lo) return malformed();
    if (!integer->second) {
      // A single value is stored as a range with equal ends, so "AREA 5" becomes 5..5, which
      // format_selector turns back into the single form.
      run.selectors.push_back(SubsystemSelector::range(integer->first, *lo, *lo));
      at += 2;
      continue;
    }
    const auto hi = parse_next_sub_token_u64(tokens, at);
    if (!hi) return malformed();
    run.selectors.push_back(SubsystemSelector::range(integer->first, *lo, *hi));
    at += 3;
  }
  return run;
}

CaseResult<DescriptionRead<SubsystemSet>> read_subsystems(std::string_view text) { return SubsystemReader{}.read(text); }

std::string format_kv_number(double value) {
  std::string text = message_float(value);
  // The suffix is added only when the text has no point, exponent letter, or the N or i of a
  // non-finite value: "138" becomes "138.0", while "0.5" is left alone.
  if (text.find_first_of(".eENi") == std::string::npos) text += ".0";
  return text;
}

std::string format_selector(const SubsystemSelector& selector) {
  if (selector.kind == Kind::kv_range) {
    return core::str_cat("KVRANGE ", format_kv_number(selector.kv_lo), " ", format_kv_number(selector.kv_hi));
  }
  // The form follows the bounds, not the original wording: "AREAS 5 5" is written as "AREA 5", and
  // "AREAS 5 2" keeps its order.
  if (selector.lo == selector.hi) return core::str_cat(single_word(selector.kind), " ", selector.lo);
  return core::str_cat(range_word(selector.kind), " ", selector.lo, " ", selector.hi);
}

std::string write_subsystems(const SubsystemSet& set) {
  std::string out;
  for (const std::string& line : set.header) {
    out += line;
    out += '\n';
  }
  for (const Subsystem& subsystem : set.subsystems) {
    out += core::str_cat("SUBSYSTEM ", quote_always(subsystem.name), "\n");
    for (const SelectorGroup& group : subsystem.groups) {
      if (group.join) {
        out += group.join->name ? core::str_cat("   JOIN ", quote_always(*group.join->name), "\n")
                                : std::string{"   JOIN\n"};
      }
      for (const SubsystemSelector& selector : group.selectors) out += core::str_cat("   ", format_selector(selector), "\n");
      append_retained_lines(out, group.retained);
      if (group.join) out += "   END\n";
    }
    // Text kept for the subsystem itself comes after all its groups, just before its END, wherever
    // it stood in the source.
    append_retained_lines(out, subsystem.retained);
    out += "END\n";
  }
  // The retained list is walked twice, once on each side of the file END, so after_end decides the
  // side and each pass keeps the stored order.
  for (const RetainedStatement& statement : set.retained) {
    if (statement.after_end) continue;
    out += statement.text;
    out += '\n';
  }
  // Written for every set, including an empty one, whether or not the source had a file END.
  out += "END\n";
  for (const RetainedStatement& statement : set.retained) {
    if (!statement.after_end) continue;
    out += statement.text;
    out += '\n';
  }
  return out;
}

}  // namespace kelvane::tx
