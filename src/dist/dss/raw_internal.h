// Private helpers shared by the raw parse, record store and include code.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/validation/diagnostic.h"
#include "dist/dss/raw.h"

namespace kelvane::dist::raw_internal {

// Retains a finding of the entry with the message "{source}:{line}: {message}" and an optional
// suggested action.
void raise(RawScript& script, const core::DiagnosticInfo& entry, const DssLocation& location,
           std::string_view message, std::optional<std::string_view> suggested_action = std::nullopt);

// Appends one preserved record's worth to `record_count`; false (after stopping the parse) when
// the ceiling is reached.
bool admit_preserved_record(RawScript& script);

// `text` as the raw model keeps it: a view of the line the lexer reads (which the script's store
// already holds), or a copy in the store for a text made elsewhere ("@" substitution).
std::string_view held_text(RawScript& script, const DssLexer& lexer, std::string_view text);

// The ASCII lower-case form of `text` as the raw model keeps it: `text` itself (a view of a held
// line) when it has no upper-case letter, a copy in the script's store otherwise.
std::string_view held_folded(RawScript& script, std::string_view text);

// "like=" on the object at `position` (its statement being stored, from place `statement_start`
// of its list): copies what the object the value names holds now, less the assignments no reader
// sees, or reports why it copies nothing. What the copy overwrites of a line code or a load is let
// go first, which moves where the statement starts.
void splice_like(RawScript& script, std::size_t position, std::string_view value, const DssLocation& location,
                 std::size_t& statement_start);

// Lets go of what OpenDSS's copy of a line code overwrites of the code at `position`: all but the
// last length unit it stated itself. A code a state command named is kept whole.
void drop_overwritten_code_properties(RawScript& script, std::size_t position);

// Whether a copy onto an object of the class lets go of what OpenDSS's copy overwrites (loads,
// generators, PV systems and capacitors).
bool drops_overwritten_properties(std::string_view class_name);

// Lets go of what OpenDSS's copy overwrites of the load, generator, PV system or capacitor at
// `position` (its statement being stored from place `statement_start`, which is moved to where it
// then starts): all but the last value it stated itself of each property the copy leaves and
// properties of names its class does not have. Of the statement making the copy, a load keeps the
// power factor that marks it; the others keep all it states before the copy. Gives a load's own
// bus kept, which the splice states again after the copy (the copy connects the load where it
// was). An object a state command named is kept whole, and gives none.
std::optional<RawProperty> drop_overwritten_element_properties(RawScript& script, std::size_t position,
                                                               std::size_t& statement_start);

// The winding count of the code at `code` as its properties now give it, told on from where it
// was told last: two, or the last plain `windings=` of two or more (OpenDSS refuses a count below
// two, and grows no code by a list or a winding selection); `RawCodeReference::k_untold_windings`
// once a positional value, an abbreviation of the count's name or a count that does not read
// plainly has come.
std::size_t code_windings_now(RawScript& script, std::size_t code);

// BatchEdit of the objects of `class_name` whose names match `pattern` (a regular expression
// searched for in each name, letter case ignored, as OpenDSS matches it): the rest of the line is
// one statement on each, in the order the objects were made.
void batch_edit(RawScript& script, IncludeState& state, std::string_view class_name, std::string_view pattern,
                DssLexer& lexer, const DssLocation& location);

// Calls `visit(line, number)` for every line of `text` split at "\n" (a "\r" before it dropped).
template <class Visit>
void for_each_dss_line(std::string_view text, Visit&& visit) {
  std::size_t start = 0;
  std::size_t number = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!visit(line, ++number)) return;
    start = last ? text.size() : end + 1;
  }
}

}  // namespace kelvane::dist::raw_internal
