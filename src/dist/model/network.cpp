// The shared multiconductor network holder and its copy on first write.
#include "dist/model/network.h"

#include <utility>

namespace kelvane::dist {

std::string_view dist_format_token(DistFormat format) noexcept {
  return k_dist_format_tokens[static_cast<std::size_t>(format)];
}

MulticonductorNetwork::MulticonductorNetwork() : body_(std::make_shared<MulticonductorNetworkTables>()) {}

MulticonductorNetwork::MulticonductorNetwork(MulticonductorNetworkTables tables)
    : body_(std::make_shared<MulticonductorNetworkTables>(std::move(tables))) {}

MulticonductorNetworkTables& network_make_mut(MulticonductorNetwork& network) {
  // Holders are only made and dropped on the caller's thread, so a count of one means sole holder.
  if (network.body_.use_count() != 1) {
    network.body_ = std::make_shared<MulticonductorNetworkTables>(clone_network(*network.body_));
  }
  return *network.body_;
}

MulticonductorNetworkTables clone_network(const MulticonductorNetworkTables& tables) {
  // Every member is a value type (texts, lists, maps, JSON trees own their storage).
  return tables;
}

namespace {
bool same_stored_members(const MulticonductorNetworkTables& a, const MulticonductorNetworkTables& b) {
  return a.name == b.name && a.base_frequency == b.base_frequency && a.geo == b.geo && a.buses == b.buses &&
         a.linecodes == b.linecodes && a.lines == b.lines && a.switches == b.switches &&
         a.transformers == b.transformers && a.loads == b.loads && a.generators == b.generators &&
         a.ibrs == b.ibrs && a.control_profiles == b.control_profiles && a.shunts == b.shunts &&
         a.capacitors == b.capacitors && a.sources == b.sources && a.untyped == b.untyped &&
         a.commands == b.commands && a.options == b.options && a.source_format == b.source_format &&
         a.extras == b.extras;
}
}  // namespace

bool operator==(const MulticonductorNetwork& a, const MulticonductorNetwork& b) {
  return a.shares_record_with(b) || same_stored_members(a.tables(), b.tables());
}

}  // namespace kelvane::dist
