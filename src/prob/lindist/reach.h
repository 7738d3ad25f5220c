// Pairs the nodes LinDist3Flow keeps with how a source reached each of them, refusing a node no
// source reached.
#pragma once

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/validation/text.h"
#include "prob/lindist/codes.h"
#include "prob/lindist/topology.h"
#include "prob/prob_error.h"

namespace kelvane::prob {

template <class Reach>
struct ReachedNode {
  std::string bus;
  std::string terminal;
  Reach reach;
};

// The two lists walked together up to the shorter one's end; the first node without a reach
// record fails with BUILD.LINDIST3FLOW.REFERENCE_INVALID "node `{bus}/{terminal}` was not reached
// from a source".
template <class Reach>
core::Result<std::vector<ReachedNode<Reach>>> require_reached_nodes(std::span<const ConductorNode> nodes,
                                                                   std::span<const std::optional<Reach>> reach) {
  const std::size_t count = std::min(nodes.size(), reach.size());
  std::vector<ReachedNode<Reach>> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (!reach[i]) {
      return prob_error(k_lindist3flow_reference_invalid,
                        core::str_cat("node `", nodes[i].bus, "/", nodes[i].terminal, "` was not reached from a source"));
    }
    out.push_back(ReachedNode<Reach>{nodes[i].bus, nodes[i].terminal, *reach[i]});
  }
  return out;
}

}  // namespace kelvane::prob
