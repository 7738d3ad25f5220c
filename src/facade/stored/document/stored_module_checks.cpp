// Cross-record checks of a stored module.
#include "facade/stored/document/stored_module_checks.h"

#include <set>
#include <utility>

#include "core/validation/text.h"
#include "facade/lib/module.h"
#include "facade/stored/checks/stored_value_checks.h"
#include "facade/stored/convert/source_digest.h"

namespace kelvane::facade {
namespace {

// Tests whether the records of a stored module agree with each other and with the value, and
// returns the text of the first failure, or nothing when all agree. The order of the groups
// matters: sources fill the length table that later spans are measured against, and diagnostics
// collect their ids before related ids are looked up. The id sets and the length table hold views
// into the module's strings, so the module must stay unchanged while a check runs. Messages put
// the offending text between backquotes.
std::string quoted(std::string_view before, std::string_view text, std::string_view after) {
  std::string out;
  out.reserve(before.size() + text.size() + after.size() + 2);
  out.append(before).append("`").append(text).append("`").append(after);
  return out;
}

// Whether some target has to be resolved below the value's body. The empty target names the body
// itself, the `data` member that every rendered value has, so it resolves without the tree.
bool needs_value_tree(const stored::StoredModule& module) {
  // One nonempty target is enough to need the tree: entries that all have the target "" do not, a
  // single "/x" does.
  for (const stored::SourceMapEntry& entry : module.source_map) {
    if (!entry.target.empty()) return true;
  }
  for (const stored::Diagnostic& diagnostic : module.diagnostics) {
    if (diagnostic.target && !diagnostic.target->empty()) return true;
  }
  return false;
}

bool is_loosely_namespaced(std::string_view key) noexcept {
  // Only the first character and the presence of a dot count: "a.b" and "a." pass, while "", ".b"
  // and "ab" fail. The empty test must stay first, because front() on an empty view is undefined.
  return !key.empty() && key.front() != '.' && key.find('.') != std::string_view::npos;
}

std::string cost_failure(std::string_view element, std::size_t index, const tx::GenCost& cost) {
  // The cast makes the model print as a number, whatever small integer or enumeration type holds
  // it.
  return core::str_cat(element, " ", index, " cost lists ", cost.coeffs.size(), " coefficient(s) but states ncost ",
                       cost.ncost, " for model ", static_cast<unsigned>(cost.model),
                       " (model 1 takes two values per point, every other model ncost coefficients)");
}

}  // namespace

std::optional<std::string> check_balanced_network_records(const tx::BalancedNetwork& network) {
  const auto& generators = network->generators;
  for (std::size_t i = 0; i < generators.size(); ++i) {
    // A generator without a cost passes. With ncost 3, model 1 needs 6 coefficients and any other
    // model needs 3.
    if (generators[i].cost && !tx::cost_coefficients_match(*generators[i].cost)) {
      return cost_failure("generator", i, *generators[i].cost);
    }
  }
  const auto& links = network->hvdc;
  for (std::size_t i = 0; i < links.size(); ++i) {
    if (links[i].cost && !tx::cost_coefficients_match(*links[i].cost)) return cost_failure("HVDC link", i, *links[i].cost);
  }
  return std::nullopt;
}

std::optional<std::string> check_stored_spans(const std::vector<stored::SourceSpan>& spans,
                                              const std::map<std::string_view, std::uint64_t>& source_lengths) {
  for (const stored::SourceSpan& span : spans) {
    // The lookup comes first because the last test needs the length of the source that the span
    // names.
    const auto found = source_lengths.find(span.source);
    if (found == source_lengths.end()) return quoted("unknown source id ", span.source, "");
    // Equal ends pass, so an empty span is allowed. Since start may not exceed end, testing the
    // end against the length covers the start too: for a length of 10, 4..10 and 10..10 pass, and
    // 4..11 fails.
    if (span.byte_start > span.byte_end) {
      return "source span " + std::to_string(span.byte_start) + ".." + std::to_string(span.byte_end) +
             " is reversed";
    }
    if (span.byte_end > found->second) {
      return "source span end " + std::to_string(span.byte_end) + " exceeds source length " +
             std::to_string(found->second);
    }
  }
  return std::nullopt;
}

std::optional<std::string> check_stored_pointer(const std::optional<std::string>& target,
                                                const core::json::ValueTree* tree) {
  if (!target) return std::nullopt;
  // The syntax is tested with or without a tree, and before the lookup, so a malformed pointer
  // gets its own message and not the one for a missing field.
  if (!core::json::is_json_pointer(*target)) return quoted("", *target, " is not an RFC 6901 pointer");
  // Targets are relative to the value's body: "/x/0" is looked up as "/data/x/0", and the empty
  // target as "/data" itself.
  if (tree != nullptr && !tree->root().at_pointer("/data" + *target)) {
    return quoted("", *target, " does not identify a field in value.data");
  }
  return std::nullopt;
}

std::optional<std::string> check_stored_module_consistency(const stored::StoredModule& module) {
  // 1. The value by its kind: the balanced network's records, then the contents of every kind.
  if (const tx::BalancedNetwork* network = module.value.balanced_network()) {
    if (auto failure = check_balanced_network_records(*network)) return failure;
  }
  // The contents are checked before the value is rendered as a tree below, so a value that fails
  // here is never rendered.
  if (std::optional<std::string> failure = stored::check_stored_value_contents(module.value)) return failure;

  // 2. The value tree, only when a target has to be resolved.
  std::optional<core::json::ValueTree> tree;
  if (needs_value_tree(module)) tree = stored::write_stored_value_value(module.value);
  // This points into the optional above, which must therefore stay in place until the source-map
  // entries are done. It is null only when no target needs a lookup.
  const core::json::ValueTree* tree_pointer = tree ? &*tree : nullptr;

  // 3. Sources.
  std::map<std::string_view, std::uint64_t> source_lengths;
  for (const stored::SourceDescriptor& source : module.sources) {
    if (source.id.empty()) return std::string("source id cannot be empty");
    // emplace leaves an existing entry alone and reports false, which is how a repeated id is
    // found without a separate lookup.
    if (!source_lengths.emplace(source.id, source.byte_length).second) {
      return quoted("duplicate source id ", source.id, "");
    }
    if (source.name.empty()) return std::string("source name cannot be empty");
    if (source.digest && !is_sha256_digest_value(source.digest->value)) {
      return quoted("invalid SHA-256 ", source.digest->value, "");
    }
  }

  // 4. Diagnostics.
  std::set<std::string_view> diagnostic_ids;
  for (const stored::Diagnostic& diagnostic : module.diagnostics) {
    if (diagnostic.id.empty()) return std::string("diagnostic id cannot be empty");
    if (!diagnostic_ids.insert(diagnostic.id).second) return quoted("duplicate diagnostic id ", diagnostic.id, "");
    if (auto failure = check_stored_pointer(diagnostic.target, tree_pointer)) return failure;
    if (auto failure = check_stored_spans(diagnostic.spans, source_lengths)) return failure;
  }

  // 5. Related diagnostics.
  for (const stored::Diagnostic& diagnostic : module.diagnostics) {
    // This needs a pass of its own, after all ids are collected, because a diagnostic may name one
    // that comes later in the list.
    for (const std::string& related : diagnostic.related) {
      if (!diagnostic_ids.contains(related)) {
        // The inner call supplies the text after the first quoted id, giving for example:
        // diagnostic `d0` refers to unknown diagnostic `d7`.
        return quoted("diagnostic ", diagnostic.id, quoted(" refers to unknown diagnostic ", related, ""));
      }
    }
  }

  // 6. Source-map entries.
  for (const stored::SourceMapEntry& entry : module.source_map) {
    if (auto failure = check_stored_pointer(entry.target, tree_pointer)) return failure;
    if (auto failure = check_stored_spans(entry.spans, source_lengths)) return failure;
    // check_stored_spans accepts an empty list, so whether an entry may go without spans is
    // decided here, by its relation.
    if (entry.spans.empty() && !source_relation_allows_no_span(entry.relation)) {
      return quoted("source map relation ", source_relation_debug_name(entry.relation),
                    " requires at least one span");
    }
  }

  // 7. History entries.
  std::set<std::string_view> history_ids;
  for (const stored::HistoryEntry& entry : module.history) {
    if (entry.id.empty()) return std::string("history id cannot be empty");
    // History ids have a set of their own, so a history entry may share its id with a diagnostic
    // or a source.
    if (!history_ids.insert(entry.id).second) return quoted("duplicate history id ", entry.id, "");
    if (entry.name.empty()) return std::string("history operation name cannot be empty");
  }

  // 8. Extension keys, ascending.
  for (const auto& entry : module.extensions) {
    if (!is_loosely_namespaced(entry.first)) return quoted("extension key ", entry.first, " is not namespaced");
  }
  return std::nullopt;
}

}  // namespace kelvane::facade
