// BatchEdit: one statement applied to every object of a class whose name matches a pattern.
// Patterns are Perl-compatible regular expressions, as OpenDSS matches them, searched for with
// PCRE2; the search counts its steps as it runs and stops at the ceilings.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <memory>
#include <string>

#include "core/validation/text.h"
#include "dist/dss/diagnostics.h"
#include "dist/dss/raw.h"
#include "dist/dss/raw_internal.h"

namespace kelvane::dist::raw_internal {
namespace {

using core::str_cat;

struct CompileContextFree {
  void operator()(pcre2_compile_context* context) const noexcept { pcre2_compile_context_free(context); }
};
struct CodeFree {
  void operator()(pcre2_code* code) const noexcept { pcre2_code_free(code); }
};
struct MatchContextFree {
  void operator()(pcre2_match_context* context) const noexcept { pcre2_match_context_free(context); }
};
struct MatchDataFree {
  void operator()(pcre2_match_data* data) const noexcept { pcre2_match_data_free(data); }
};

std::string pcre2_message(int code) {
  PCRE2_UCHAR text[256];
  const int size = pcre2_get_error_message(code, text, sizeof text);
  if (size < 0) return str_cat("error ", code);
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

// The steps of one search, counted at every item of the pattern the matcher tries (the pattern is
// compiled with a callout before each item), up to `limit`.
struct StepCount {
  std::uint64_t steps = 0;
  std::uint64_t limit = 0;
};

int count_step(pcre2_callout_block*, void* data) {
  auto& count = *static_cast<StepCount*>(data);
  // A negative value ends the search at once with that value.
  return ++count.steps > count.limit ? PCRE2_ERROR_CALLOUT : 0;
}

// The bytes of a name one step is taken to scan. A step may scan the whole name (a repetition or a
// back reference runs over it in one item), so over a longer name each step counts once per
// this many bytes of it: the budgets then bound the bytes scanned, not the items tried.
constexpr std::uint64_t k_batch_step_bytes = 64;

// The outcome of matching a pattern against the names of one class.
enum class Matching : unsigned char { done, search_limit, parse_limit, failed };

}  // namespace

void batch_edit(RawScript& script, IncludeState& state, std::string_view class_name, std::string_view pattern,
                DssLexer& lexer, const DssLocation& location) {
  // OpenDSS edits nothing for the circuit.
  if (dss_equal_folded(class_name, "circuit")) return;
  const auto label = [&] { return str_cat("batchedit ", class_name, ".", core::display_cut(pattern)); };
  const auto refuse_parse_budget = [&] {
    raise(script, k_read_dss_value_clamped, location,
          str_cat(label(), ": the script's name matching would exceed the supported maximum of ", k_max_batch_work,
                  " steps; no object edited"));
  };
  // Looking through the objects of the script is a step each.
  const std::uint64_t objects = script.objects.size();
  if (state.batch_work + objects > k_max_batch_work) {
    refuse_parse_budget();
    return;
  }
  state.batch_work += objects;
  // The objects of the class, in the order made; those whose names match are edited.
  std::vector<std::size_t> candidates;
  for (std::size_t position = 0; position < script.objects.size(); ++position) {
    if (dss_equal_folded(script.objects[position].class_name, class_name)) candidates.push_back(position);
  }
  if (candidates.empty()) return;
  std::vector<std::size_t> matched;
  // ".*", the usual pattern, matches every name without a search.
  if (pattern == ".*") {
    matched = std::move(candidates);
  } else {
    if (pattern.size() > k_max_batch_pattern_bytes) {
      raise(script, k_read_dss_value_clamped, location,
            str_cat(label(), ": the pattern exceeds the supported maximum of ", k_max_batch_pattern_bytes,
                    " bytes; no object edited"));
      return;
    }
    // OpenDSS searches each name for the pattern, letter case ignored, byte by byte.
    const std::unique_ptr<pcre2_compile_context, CompileContextFree> compile_context{
        pcre2_compile_context_create(nullptr)};
    if (!compile_context) return;
    int error = 0;
    PCRE2_SIZE error_at = 0;
    const std::unique_ptr<pcre2_code, CodeFree> code{
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                      PCRE2_CASELESS | PCRE2_AUTO_CALLOUT | PCRE2_NEVER_UTF | PCRE2_NEVER_UCP, &error, &error_at,
                      compile_context.get())};
    if (!code) {
      if (error == PCRE2_ERROR_PATTERN_TOO_LARGE || error == PCRE2_ERROR_PATTERN_TOO_COMPLICATED) {
        raise(script, k_read_dss_value_clamped, location,
              str_cat(label(), ": the pattern exceeds the supported maximum of ", k_max_batch_pattern_bytes,
                      " bytes or the size the matcher compiles (", pcre2_message(error), "); no object edited"));
      } else {
        raise(script, k_parse_dss_source_malformed, location,
              str_cat(label(), ": the pattern is not a regular expression (", pcre2_message(error), " at offset ",
                      error_at, "); no object edited"));
      }
      return;
    }
    const std::unique_ptr<pcre2_match_context, MatchContextFree> match_context{pcre2_match_context_create(nullptr)};
    const std::unique_ptr<pcre2_match_data, MatchDataFree> match_data{pcre2_match_data_create(1, nullptr)};
    if (!match_context || !match_data) return;
    StepCount count;
    pcre2_set_callout(match_context.get(), &count_step, &count);
    // The matcher's own limits hold each start of the search, and its memory, where an item is
    // tried again without a callout (backtracking into a repetition); the first is set per name.
    pcre2_set_depth_limit(match_context.get(), static_cast<std::uint32_t>(k_max_batch_search_depth));
    pcre2_set_heap_limit(match_context.get(), static_cast<std::uint32_t>(k_max_batch_search_heap_kib));
    Matching outcome = Matching::done;
    int failure = 0;
    std::string_view failed_name;
    std::uint64_t failed_weight = 1;
    for (const std::size_t position : candidates) {
      const std::string_view name = script.objects[position].name;
      // A search is a step even where the matcher rules the name out before trying an item.
      const std::uint64_t room = k_max_batch_work - std::min(state.batch_work, k_max_batch_work);
      if (room == 0) {
        outcome = Matching::parse_limit;
        break;
      }
      const std::uint64_t weight = 1 + name.size() / k_batch_step_bytes;
      const bool by_room = room < k_max_batch_search_steps;
      count.steps = 1;
      count.limit = std::min(k_max_batch_search_steps, room) / weight;
      int found = PCRE2_ERROR_CALLOUT;
      if (count.limit > 0) {
        pcre2_set_match_limit(match_context.get(),
                              static_cast<std::uint32_t>(std::max<std::uint64_t>(1, k_max_batch_search_steps / weight)));
        found = pcre2_match(code.get(), reinterpret_cast<PCRE2_SPTR>(name.data()), name.size(), 0, 0,
                            match_data.get(), match_context.get());
      }
      state.batch_work += std::min(count.steps, std::max<std::uint64_t>(count.limit, 1)) * weight;
      if (found >= 0) {
        matched.push_back(position);
        continue;
      }
      if (found == PCRE2_ERROR_NOMATCH) continue;
      failed_name = name;
      failed_weight = weight;
      failure = found;
      outcome = found == PCRE2_ERROR_CALLOUT && by_room ? Matching::parse_limit
                : found == PCRE2_ERROR_CALLOUT || found == PCRE2_ERROR_MATCHLIMIT ||
                        found == PCRE2_ERROR_DEPTHLIMIT || found == PCRE2_ERROR_HEAPLIMIT
                    ? Matching::search_limit
                    : Matching::failed;
      break;
    }
    switch (outcome) {
      case Matching::done:
        break;
      case Matching::parse_limit:
        refuse_parse_budget();
        return;
      case Matching::search_limit:
        raise(script, k_read_dss_value_clamped, location,
              str_cat(label(), ": the search of the name `", core::display_cut(failed_name),
                      "` would exceed the supported maximum of ", k_max_batch_search_steps, " steps",
                      failed_weight > 1 ? str_cat(" (a step over its ", failed_name.size(), " bytes counts ",
                                                  failed_weight, ")")
                                        : std::string{},
                      " (", failure == PCRE2_ERROR_CALLOUT ? std::string{"match limit exceeded"} : pcre2_message(failure),
                      "); no object edited"));
        return;
      case Matching::failed:
        raise(script, k_read_dss_value_clamped, location,
              str_cat(label(), ": the search of the name `", core::display_cut(failed_name), "` failed (",
                      pcre2_message(failure), "); no object edited"));
        return;
    }
  }
  if (matched.empty()) return;
  // The statement is read once and stored on each object, as an `Edit` of each would store it.
  const ClassKeywordList* keywords = find_held_class_keyword_list(script.objects[matched.front()].class_name);
  const std::vector<RawProperty> properties = apply_dss_properties(lexer, keywords, std::nullopt, script, location);
  for (const std::size_t position : matched) store_raw_record(script, position, properties, location);
}

}  // namespace kelvane::dist::raw_internal
