// Hash containers keyed by outside input (uids, bus numbers), hashed with a per-process random key
// so that no input can make them quadratic. Their iteration order is never relied upon.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/validation/envelope_checks.h"

namespace kelvane::tx {

// Keyed hash of a bus number: the per-process keyed text hash over its eight bytes.
struct SeededBusHash {
  std::size_t operator()(std::uint64_t bus) const noexcept {
    char bytes[sizeof bus];
    std::memcpy(bytes, &bus, sizeof bus);
    return core::SeededHash{}(std::string_view{bytes, sizeof bytes});
  }
};

using TextSet = std::unordered_set<std::string, core::SeededHash, std::equal_to<>>;
template <class Value>
using TextMap = std::unordered_map<std::string, Value, core::SeededHash, std::equal_to<>>;
using BusSet = std::unordered_set<std::uint64_t, SeededBusHash>;
template <class Value>
using BusMap = std::unordered_map<std::uint64_t, Value, SeededBusHash>;

}  // namespace kelvane::tx
