/*
 * Replaces a network's element lists with those of a reference network where the two hold equal
 * records, so that both refer to one list. One template does the work for a single list, and the
 * public function applies it to each list in turn, so one list may become shared while its
 * neighbour stays separate.
 */
#include "tx/network/list_sharing.h"

#include <algorithm>

namespace kelvane::tx {
namespace {

template <class T>
void share_if_equal(BalancedNetwork& target, const BalancedNetwork& reference,
                    SharedList<T> BalancedNetworkTables::*member) {
  const SharedList<T>& theirs = reference.tables().*member;
  const SharedList<T>& ours = target.tables().*member;
  // The size test must come before std::equal, which is given no end for the second list and would
  // read past a shorter one.
  if (ours.shares_with(theirs) || ours.size() != theirs.size()) return;
  if (!std::equal(ours.begin(), ours.end(), theirs.begin())) return;
  // Reached only after a full match, so a differing list never asks for a writable body.
  target.body_mut().*member = theirs;
}

}  // namespace

void share_equal_lists(BalancedNetwork& target, const BalancedNetwork& reference) {
  share_if_equal(target, reference, &BalancedNetworkTables::buses);
  share_if_equal(target, reference, &BalancedNetworkTables::loads);
  share_if_equal(target, reference, &BalancedNetworkTables::shunts);
  share_if_equal(target, reference, &BalancedNetworkTables::static_var_compensators);
  share_if_equal(target, reference, &BalancedNetworkTables::branches);
  share_if_equal(target, reference, &BalancedNetworkTables::switches);
  share_if_equal(target, reference, &BalancedNetworkTables::generators);
  share_if_equal(target, reference, &BalancedNetworkTables::storage);
  share_if_equal(target, reference, &BalancedNetworkTables::hvdc);
  share_if_equal(target, reference, &BalancedNetworkTables::transformers_3w);
  share_if_equal(target, reference, &BalancedNetworkTables::areas);
}

}  // namespace kelvane::tx
