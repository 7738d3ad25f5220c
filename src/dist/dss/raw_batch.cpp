// BatchEdit: one statement applied to every object of a class whose name matches a pattern.
// GCC 12 reports its own std::regex automaton as maybe used uninitialised once the sanitizers'
// code is inlined into it (a false positive inside the library's headers).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>

#include "core/validation/text.h"
#include "dist/dss/diagnostics.h"
#include "dist/dss/raw.h"
#include "dist/dss/raw_internal.h"

namespace kelvane::dist::raw_internal {
namespace {

using core::str_cat;

// `a * b` held at `limit + 1`.
std::uint64_t capped_product(std::uint64_t a, std::uint64_t b, std::uint64_t limit) {
  if (a == 0 || b == 0) return 0;
  return a > (limit + 1) / b ? limit + 1 : std::min(a * b, limit + 1);
}

// The states a pattern may compile to, estimated from its text: a byte each, times the largest
// bound of every counted repetition ("{m}", "{m,}", "{m,n}") in it. An estimate past `limit` is
// `limit + 1`.
std::uint64_t estimated_pattern_states(std::string_view pattern, std::uint64_t limit) {
  std::uint64_t states = std::min<std::uint64_t>(std::max<std::size_t>(pattern.size(), 1), limit + 1);
  for (std::size_t at = 0; at < pattern.size(); ++at) {
    if (pattern[at] == '\\') {
      ++at;
      continue;
    }
    if (pattern[at] != '{') continue;
    const std::size_t close = pattern.find('}', at);
    if (close == std::string_view::npos) break;
    const std::string_view counts = pattern.substr(at + 1, close - at - 1);
    if (counts.empty() || counts.find_first_not_of("0123456789,") != std::string_view::npos) continue;
    std::uint64_t bound = 1;
    std::uint64_t number = 0;
    for (const char c : counts) {
      number = c == ',' ? 0 : std::min<std::uint64_t>(number * 10 + static_cast<std::uint64_t>(c - '0'), limit + 1);
      bound = std::max(bound, number);
    }
    states = capped_product(states, bound, limit);
    at = close;
  }
  return states;
}


}  // namespace

void batch_edit(RawScript& script, IncludeState& state, std::string_view class_name, std::string_view pattern,
                DssLexer& lexer, const DssLocation& location) {
  // OpenDSS edits nothing for the circuit.
  if (dss_equal_folded(class_name, "circuit")) return;
  const auto label = [&] { return str_cat("batchedit ", class_name, ".", core::display_cut(pattern)); };
  // The objects of the class, in the order made; those whose names match are edited.
  std::vector<std::size_t> candidates;
  std::uint64_t subject_work = 0;
  for (std::size_t position = 0; position < script.objects.size(); ++position) {
    const RawObject& object = script.objects[position];
    if (!dss_equal_folded(object.class_name, class_name)) continue;
    candidates.push_back(position);
    // A search tries each start in the name, each to its end.
    const std::uint64_t size = object.name.size() + 1;
    subject_work = std::min(subject_work + capped_product(size, size, k_max_batch_work), k_max_batch_work + 1);
  }
  // ".*", the usual pattern, matches every name without a search.
  const bool every = pattern == ".*";
  std::uint64_t work = script.objects.size();
  std::optional<std::regex> compiled;
  if (!every && !candidates.empty()) {
    const std::uint64_t states = estimated_pattern_states(pattern, k_max_batch_pattern_states);
    if (pattern.size() > k_max_batch_pattern_bytes || states > k_max_batch_pattern_states) {
      raise(script, k_read_dss_value_clamped, location,
            str_cat(label(), ": the pattern exceeds the supported maximum of ", k_max_batch_pattern_bytes,
                    " bytes and ", k_max_batch_pattern_states, " states; no object edited"));
      return;
    }
    work = std::min(work + capped_product(states, subject_work, k_max_batch_work), k_max_batch_work + 1);
  }
  if (state.batch_work + work > k_max_batch_work) {
    raise(script, k_read_dss_value_clamped, location,
          str_cat(label(), ": the script's name matching would exceed the supported maximum of ", k_max_batch_work,
                  " steps; no object edited"));
    return;
  }
  state.batch_work += work;
  if (!every && !candidates.empty()) {
    // OpenDSS searches each name for the pattern, letter case ignored. The search runs in time
    // polynomial in the name and the pattern where the library offers it.
    auto flags = std::regex::ECMAScript | std::regex::icase | std::regex::nosubs;
#if defined(__GLIBCXX__)
    flags |= std::regex_constants::__polynomial;
#endif
    try {
      compiled.emplace(pattern.begin(), pattern.end(), flags);
    } catch (const std::regex_error& failure) {
      raise(script, k_parse_dss_source_malformed, location,
            str_cat(label(), ": the pattern is not a regular expression (", failure.what(), "); no object edited"));
      return;
    }
  }
  std::vector<std::size_t> matched;
  for (const std::size_t position : candidates) {
    const std::string_view name = script.objects[position].name;
    if (every || std::regex_search(name.begin(), name.end(), *compiled)) matched.push_back(position);
  }
  if (matched.empty()) return;
  // The statement is read once and stored on each object, as an `Edit` of each would store it.
  const ClassKeywordList* keywords = find_held_class_keyword_list(script.objects[matched.front()].class_name);
  const std::vector<RawProperty> properties = apply_dss_properties(lexer, keywords, std::nullopt, script, location);
  for (const std::size_t position : matched) store_raw_record(script, position, properties, location);
}

}  // namespace kelvane::dist::raw_internal

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
