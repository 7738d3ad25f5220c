// What the table writers of the PowerModelsDistribution document share.
#pragma once

#include <deque>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json/writer.h"
#include "core/validation/envelope_checks.h"
#include "dist/pmd/conventions.h"
#include "dist/shared/text_index.h"

namespace kelvane::dist {

// Keys of one table: each name in Unicode lower case, a key already taken getting "_{k}" with the
// smallest free k from 2; the names that needed a suffix are reported once per table.
class PmdKeys {
 public:
  // Room for this many keys.
  void reserve(std::size_t count) {
    taken_.reserve(count);
    holders_.reserve(count);
  }
  // The key of the next element of that name, valid as long as the keys; the name's text must
  // outlive them.
  std::string_view assign(std::string_view name);
  // The key given to exactly this name (the first such), or its lower-cased form.
  std::string reference(std::string_view name) const;
  // One EMIT.PMD.VALUE_SUBSTITUTED naming up to five renamed elements, when there are any.
  void report(PmdWriteContext& context, std::string_view table) const;

 private:
  // Every key given (the texts kept in `keys_`), with the name of the element that holds it.
  std::deque<std::string> keys_;
  TextIndex taken_;
  std::vector<std::string_view> holders_;
  // Names whose first key is not their lower-case form.
  std::unordered_map<std::string, std::string, core::SeededHash, std::equal_to<>> given_;
  std::vector<std::pair<std::string, std::string>> renamed_;  // name, key
  // Per repeated key, the suffix to try next: every smaller one is taken already.
  std::unordered_map<std::string, std::uint64_t, core::SeededHash, std::equal_to<>> next_suffix_;
};

// The keys of a table's elements in element order, given before the table is written: the index
// of the keys taken stays in cache over one short pass, not evicted by each element's members.
template <class Element>
std::vector<std::string_view> assign_table_keys(PmdKeys& keys, const std::vector<Element>& elements,
                                                std::string Element::*name) {
  keys.reserve(elements.size());
  std::vector<std::string_view> assigned;
  assigned.reserve(elements.size());
  for (const Element& element : elements) assigned.push_back(keys.assign(element.*name));
  return assigned;
}

// The writer's state over the tables: the document builder, the bus and linecode keys.
struct PmdDocumentState {
  PmdWriteContext& context;
  const MulticonductorNetworkTables& network;
  core::json::TreeBuilder& out;
  PmdKeys bus_keys;
  PmdKeys linecode_keys;
  std::vector<std::string> bus_table_keys;  // per bus, in network order
};

// `pmd_status` of the extras as it stands, else "ENABLED".
void write_pmd_status(core::json::Writer& writer, const Extras& extras);
// Writes each of `names` that the element's extras hold (members a PMD document stated and the
// reader kept under their own names), value as it stands.
void write_kept_pmd_members(core::json::Writer& writer, const Extras& extras, std::span<const std::string_view> names);
void write_terminal_ids(core::json::Writer& writer, const std::vector<std::int64_t>& ids);

void emit_pmd_buses(PmdDocumentState& state);
void emit_pmd_linecodes(PmdDocumentState& state);
void emit_pmd_lines_and_switches(PmdDocumentState& state);
void emit_pmd_injection_tables(PmdDocumentState& state);
void emit_pmd_transformers(PmdDocumentState& state);

}  // namespace kelvane::dist
