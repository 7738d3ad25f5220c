// What the pieces of the XIIDM writer's mending pass share: identifier texts as a reader gets
// them back, and the renamed identities with the references that follow them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tx/network/balanced_network.h"
#include "tx/network/identity_hash.h"

namespace kelvane::tx::xiidm_readback {

// Whether a reader gets `text`, written as an attribute value, back unchanged (ASCII without the
// control characters XML 1.0 cannot carry).
bool read_back_unchanged(std::string_view text);
// The text a reader gets back for `text` written as an attribute value.
std::string read_back_form(std::string_view text);
// The longest whole-character start of `text` whose read-back form takes at most `bound` bytes.
std::string_view cut_to_read_back_bound(std::string_view text, std::size_t bound);

// Renamed identities, by component key, to their new local id.
using Renames = TextMap<std::string>;

// The kinds of record the identifier pass may rename.
enum class Renamable : std::uint8_t {
  subnetwork,
  area,
  load,
  generator,
  storage,
  shunt,
  static_var_compensator,
  branch,
  transformer_3w,
  hvdc,
  station1,
  station2,
  network,
};

struct PlannedRename {
  Renamable kind;
  std::size_t index = 0;
  std::string written;
  std::string old_key;  // the component key whose references follow the new id; empty when none
  bool truncated = false;
};


// The kind's name in messages, and the component type its identities have.
std::string_view renamable_kind_text(Renamable kind);
std::string_view renamable_type(Renamable kind);
// The component key of a type and local id.
std::string key_of(std::string_view type, std::string_view local);
// An identity, a reference's equipment: renamed when the renames hold its key.
void rename_id(ComponentId& id, const Renames& renames);
void rename_reference(std::optional<TerminalReference>& reference, const Renames& renames);
bool names_renamed(const std::optional<TerminalReference>& reference, const Renames& renames);
// Every identity of the detail that names equipment, a subnetwork or the network.
void rename_in_detail(DetailedConnectivity& detail, const Renames& renames);
// The sides an element of this component type has, or 0 for a type no terminal reference names.
int side_count(std::string_view type);

}  // namespace kelvane::tx::xiidm_readback
