// Lookups shared by neighbouring formats.
#include "tx/format/egret/lookups.h"

#include <cmath>

#include <fast_float/fast_float.h>

#include "tx/format/xiidm/emission_index.h"

namespace kelvane::tx {
namespace {

// The whole text must parse: in "1a" the number stops before the "a", so `ptr` falls short of the
// end and the answer is false.
bool denotes_end(std::string_view text, std::uint64_t end) {
  if (text.empty()) return false;
  double value = 0;
  const auto result = fast_float::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc{} || result.ptr != text.data() + text.size()) return false;
  // The parser also accepts spellings of infinity and NaN, which `isfinite` turns away. "2.5"
  // fails the truncation test, and "2.0" passes for end 2.
  return std::isfinite(value) && value == std::trunc(value) && value == static_cast<double>(end);
}

// The one search behind both overloads below; `of` turns a list element, whether entry or pointer,
// into the entry. `position` moves on before the test, so a repeated call with the same variable
// resumes after the last match.
template <class Entries, class Of>
const ComponentMetadata* walk_ends(const Entries& entries, std::size_t& position,
                                   std::span<const std::string_view> transformers, std::uint64_t end, Of of) {
  while (position < entries.size()) {
    const ComponentMetadata& entry = of(entries[position]);
    ++position;
    if (is_cgmes_transformer_end(entry, transformers, end)) return &entry;
  }
  return nullptr;
}

}  // namespace

XiidmBoundaryLineIndex build_xiidm_boundary_line_index(std::span<const XiidmBoundaryLineEntry> entries) {
  XiidmBoundaryLineIndex index;
  index.reserve(entries.size());
  // For a repeated identifier this replaces the value but keeps the first key, a view into the
  // earlier entry. The index therefore borrows from both entries.
  for (const XiidmBoundaryLineEntry& entry : entries) index.insert_or_assign(entry.id, &entry);
  return index;
}

bool is_cgmes_transformer_end(const ComponentMetadata& entry, std::span<const std::string_view> transformers,
                              std::uint64_t end) {
  const PropertyMap& properties = entry.properties;
  const auto cls = properties.find("cgmes_class");
  if (cls == properties.end() || cls->second != "PowerTransformerEnd") return false;
  const auto owner = properties.find("PowerTransformerEnd.PowerTransformer");
  if (owner == properties.end()) return false;
  bool named = false;
  // With an empty `transformers` the loop does not run and `named` stays false.
  for (const std::string_view transformer : transformers) named = named || owner->second == transformer;
  if (!named) return false;
  const auto number = properties.find("TransformerEnd.endNumber");
  return number != properties.end() && denotes_end(number->second, end);
}

const ComponentMetadata* find_cgmes_transformer_end(std::span<const ComponentMetadata> entries, std::size_t& position,
                                                    std::span<const std::string_view> transformers, std::uint64_t end) {
  return walk_ends(entries, position, transformers, end, [](const ComponentMetadata& entry) -> const ComponentMetadata& {
    return entry;
  });
}

const ComponentMetadata* find_cgmes_transformer_end(std::span<const ComponentMetadata* const> entries,
                                                    std::size_t& position,
                                                    std::span<const std::string_view> transformers, std::uint64_t end) {
  return walk_ends(entries, position, transformers, end,
                   [](const ComponentMetadata* entry) -> const ComponentMetadata& { return *entry; });
}

bool has_voltage_source_converter(std::span<const VoltageSourceConverter> converters, std::size_t& position,
                                  const ComponentId& component) {
  // The increment inside the subscript leaves `position` just past a match, so a caller walking
  // both lists in the same order need not start over.
  while (position < converters.size()) {
    if (converters[position++].component == component) return true;
  }
  return false;
}

bool has_generator_with_uid(std::span<const Generator> generators, std::size_t& position, std::string_view uid) {
  while (position < generators.size()) {
    const std::optional<std::string>& candidate = generators[position++].uid;
    // A generator without a uid matches nothing, not even an empty `uid`.
    if (candidate && *candidate == uid) return true;
  }
  return false;
}

}  // namespace kelvane::tx
