// What the table writers of the PowerModelsDistribution document share.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/writer.h"
#include "dist/pmd/conventions.h"

namespace kelvane::dist {

// Keys of one table: each name in Unicode lower case, a key already taken getting "_{k}" with the
// smallest free k from 2; the names that needed a suffix are reported once per table.
class PmdKeys {
 public:
  std::string assign(std::string_view name);
  // The key given to exactly this name (the first such), or its lower-cased form.
  std::string reference(std::string_view name) const;
  // One EMIT.PMD.VALUE_SUBSTITUTED naming up to five renamed elements, when there are any.
  void report(PmdWriteContext& context, std::string_view table) const;

 private:
  std::set<std::string> taken_;
  std::map<std::string, std::string, std::less<>> given_;
  std::vector<std::pair<std::string, std::string>> renamed_;  // name, key
};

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
void write_terminal_ids(core::json::Writer& writer, const std::vector<std::int64_t>& ids);

void emit_pmd_buses(PmdDocumentState& state);
void emit_pmd_linecodes(PmdDocumentState& state);
void emit_pmd_lines_and_switches(PmdDocumentState& state);
void emit_pmd_injection_tables(PmdDocumentState& state);
void emit_pmd_transformers(PmdDocumentState& state);

}  // namespace kelvane::dist
