// The bus numbers of a network, for looking up every reference the network's records make.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "tx/network/identity_hash.h"
#include "tx/network/records.h"
#include "tx/network/shared_list.h"

namespace kelvane::tx {

// Numbers usually run densely from 1: they are then held one bit per number (a million buses in
// 128 KiB, which stays in cache while every reference of a large case is looked up); otherwise in
// the open-addressed set.
class BusNumbers {
 public:
  explicit BusNumbers(const SharedList<Bus>& buses) {
    std::uint64_t largest = 0;
    for (const Bus& bus : buses) largest = std::max(largest, bus.id);
    // At most eight bytes per bus (the set takes sixteen), and never more than a small block
    // for a small network.
    dense_ = largest / 64 < buses.size() + 1024;
    if (dense_) {
      bits_.assign(largest / 64 + 1, 0);
    } else {
      set_.reserve(buses.size());
    }
  }

  // False when the number was already there.
  bool insert(std::uint64_t bus) {
    if (!dense_) return set_.insert(bus);
    std::uint64_t& word = bits_[bus / 64];
    const std::uint64_t bit = std::uint64_t{1} << (bus % 64);
    if (word & bit) return false;
    word |= bit;
    return true;
  }

  // In line at each reference the checks look up: a dense network's answer is one bit.
  [[gnu::always_inline]] bool contains(std::uint64_t bus) const noexcept {
    if (!dense_) [[unlikely]] return sparse_contains(bus);
    return bus / 64 < bits_.size() && (bits_[bus / 64] >> (bus % 64)) & 1;
  }

 private:
  [[gnu::noinline]] bool sparse_contains(std::uint64_t bus) const noexcept { return set_.contains(bus); }

  bool dense_ = false;
  std::vector<std::uint64_t> bits_;
  FlatBusSet set_;
};

}  // namespace kelvane::tx
