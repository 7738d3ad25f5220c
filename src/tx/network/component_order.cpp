#include "tx/network/component_order.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/validation/fast_text_hash.h"

namespace kelvane::tx {
namespace {

// A record's place in the order: the rank of its component type among the types present, then the
// first eight bytes of its local id read big-endian (zero-padded), which orders as the bytes do.
// No member initializers: the sort's room for keys is taken unfilled, every key written before it is read.
struct ComponentOrderKey {
  std::uint64_t prefix;
  std::uint32_t rank;
  std::uint32_t index;
};

// The types of a sort mostly number a dozen or so: up to this many, their tables stand on the stack.
constexpr std::size_t k_component_order_types_in_place = 32;

// `count` items in `in_place` when they fit, else in `spilled` (sized here).
template <class T>
std::span<T> room_for(std::span<T> in_place, std::vector<T>& spilled, std::size_t count) {
  if (count <= in_place.size()) return in_place.first(count);
  spilled.resize(count);
  return std::span<T>(spilled);
}

// The eight bytes of a text from `at` on (`at` at most its size), as the prefix above.
std::uint64_t component_order_prefix(std::string_view text, std::size_t at = 0) noexcept {
  if (text.size() - at >= 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, sizeof word);
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(word);
    return word;
  }
  if constexpr (std::endian::native == std::endian::little) {
    // The bytes as a zero-padded word, first byte lowest: swapped, the first byte is the highest.
    return __builtin_bswap64(core::fast_text_tail(text.data(), text.size(), at));
  }
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    value = (value << 8) | (at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u);
  }
  return value;
}

// Below this many records a comparison sort of the keys is the cheaper.
constexpr std::size_t k_component_order_radix_from = 64;

// The counts of a radix sort's digits, `Digits` of `Bits` bits.
template <std::size_t Bits, std::size_t Digits>
using PrefixDigitCounts = std::array<std::array<std::uint32_t, std::size_t{1} << Bits>, Digits>;

// Stable least-significant-digit radix sort of keys of one rank by their prefixes, read as
// `Digits` digits of `Bits` bits (the last one takes the bits left), with `spare` as room of the
// same size and `counts` zeroed. A digit every key shares is skipped.
template <std::size_t Bits, std::size_t Digits>
void radix_sort_prefix_digits(std::span<ComponentOrderKey> keys, std::span<ComponentOrderKey> spare,
                              PrefixDigitCounts<Bits, Digits>& counts) {
  static_assert(Bits * Digits >= 64 && Bits * (Digits - 1) < 64);
  constexpr std::uint64_t k_mask = (std::uint64_t{1} << Bits) - 1;
  const std::size_t count = keys.size();
  // Every digit of a key counted in one step, each at its own shift.
  [&]<std::size_t... Digit>(std::index_sequence<Digit...>) {
    for (const ComponentOrderKey& key : keys) (++counts[Digit][(key.prefix >> (Bits * Digit)) & k_mask], ...);
  }(std::make_index_sequence<Digits>{});
  // Where the sorted keys are: `keys` or `spare`, in turn.
  std::span<ComponentOrderKey> from = keys, to = spare;
  for (std::size_t digit = 0; digit < Digits; ++digit) {
    auto& buckets = counts[digit];
    if (buckets[(from.front().prefix >> (Bits * digit)) & k_mask] == count) continue;
    std::uint32_t start = 0;
    for (std::uint32_t& bucket : buckets) start += std::exchange(bucket, start);
    for (const ComponentOrderKey& key : from) to[buckets[(key.prefix >> (Bits * digit)) & k_mask]++] = key;
    std::swap(from, to);
  }
  if (from.data() != keys.data()) std::copy(from.begin(), from.end(), keys.begin());
}

// From this many keys, the prefixes are read as six digits of eleven bits rather than eight bytes:
// two passes fewer, for counts of 2,048 buckets a digit that only many keys repay.
constexpr std::size_t k_component_order_wide_digits_from = 4096;

// Stable least-significant-digit radix sort of keys of one rank by the eight bytes of their prefix,
// with `spare` as room of the same size.
void radix_sort_prefixes(std::span<ComponentOrderKey> keys, std::span<ComponentOrderKey> spare) {
  if (keys.size() >= k_component_order_wide_digits_from) {
    // The wide digits' counts take 48 KB: on the heap.
    const auto counts = std::make_unique<PrefixDigitCounts<11, 6>>();
    return radix_sort_prefix_digits<11, 6>(keys, spare, *counts);
  }
  PrefixDigitCounts<8, 8> counts{};
  radix_sort_prefix_digits<8, 8>(keys, spare, counts);
}

// Up to this many ascending runs, the keys of one rank are merged rather than radix sorted: each
// merge pass halves the runs, where the radix sort takes a pass per byte in which the keys differ.
// Ids that number their records (`B1`, `B2`, ...) stand in one run per count of digits.
constexpr std::size_t k_component_order_merged_runs = 8;

// The number of runs of `keys` whose prefixes do not fall, with their starts and then `keys.size()`
// in `starts`; 0 when there are more than `k_component_order_merged_runs` runs.
std::size_t ascending_runs(std::span<const ComponentOrderKey> keys,
                           std::array<std::uint32_t, k_component_order_merged_runs + 1>& starts) {
  std::size_t runs = 1;
  starts[0] = 0;
  for (std::size_t i = 1; i < keys.size(); ++i) {
    if (keys[i].prefix >= keys[i - 1].prefix) continue;
    if (runs == k_component_order_merged_runs) return 0;
    starts[runs++] = static_cast<std::uint32_t>(i);
  }
  starts[runs] = static_cast<std::uint32_t>(keys.size());
  return runs;
}

// Stable merges of the `runs` ascending runs of `keys` that start at `starts`, two at a time, with
// `spare` as room of the same size.
void merge_prefix_runs(std::span<ComponentOrderKey> keys, std::span<ComponentOrderKey> spare,
                       std::array<std::uint32_t, k_component_order_merged_runs + 1>& starts, std::size_t runs) {
  const auto by_prefix = [](const ComponentOrderKey& a, const ComponentOrderKey& b) { return a.prefix < b.prefix; };
  std::span<ComponentOrderKey> from = keys, to = spare;
  while (runs > 1) {
    std::size_t merged = 0;
    for (std::size_t run = 0; run < runs; run += 2) {
      const auto first = from.begin() + starts[run];
      const auto middle = from.begin() + starts[std::min(run + 1, runs)];
      const auto last = from.begin() + starts[std::min(run + 2, runs)];
      std::merge(first, middle, middle, last, to.begin() + starts[run], by_prefix);
      starts[merged++] = starts[run];
    }
    starts[merged] = starts[runs];
    runs = merged;
    std::swap(from, to);
  }
  if (from.data() != keys.data()) std::copy(from.begin(), from.end(), keys.begin());
}

// Up to this many keys, an insertion sort is the cheapest stable order by prefix, whatever their
// order; below `k_component_order_radix_from` keys it serves too where they stand in many runs.
constexpr std::size_t k_component_order_insertion_up_to = 16;

// Stable insertion sort of a few keys by their prefixes.
void insertion_sort_prefixes(std::span<ComponentOrderKey> keys) noexcept {
  for (std::size_t i = 1; i < keys.size(); ++i) {
    const ComponentOrderKey key = keys[i];
    std::size_t at = i;
    for (; at > 0 && key.prefix < keys[at - 1].prefix; --at) keys[at] = keys[at - 1];
    keys[at] = key;
  }
}

// Stable order of keys by their prefixes alone, with `spare` as room of the same size.
void sort_prefixes(std::span<ComponentOrderKey> run, std::span<ComponentOrderKey> spare) {
  if (run.size() < 2) return;
  if (run.size() <= k_component_order_insertion_up_to) return insertion_sort_prefixes(run);
  std::array<std::uint32_t, k_component_order_merged_runs + 1> starts;
  if (const std::size_t runs = ascending_runs(run, starts); runs != 0) {
    if (runs > 1) merge_prefix_runs(run, spare, starts, runs);
  } else if (run.size() < k_component_order_radix_from) {
    // Records that stand grouped (by voltage level, say) are mostly in order already.
    insertion_sort_prefixes(run);
  } else {
    radix_sort_prefixes(run, spare);
  }
}

// The keys in order of rank, then prefix (stable): a counting pass by rank, then each rank's keys by
// their prefixes, the keys of one type sharing more of their leading bytes than keys of all types do.
// `spare` is room of the keys' size.
void radix_sort_component_keys(std::span<ComponentOrderKey>& keys, std::span<ComponentOrderKey>& spare,
                               std::size_t type_count) {
  const std::size_t count = keys.size();
  std::array<std::uint32_t, k_component_order_types_in_place + 1> firsts_in_place;
  std::vector<std::uint32_t> firsts_spilled;
  const std::span<std::uint32_t> firsts = room_for<std::uint32_t>(firsts_in_place, firsts_spilled, type_count + 1);
  std::fill(firsts.begin(), firsts.end(), 0u);
  if (type_count >= 2) {
    for (const ComponentOrderKey& key : keys) ++firsts[key.rank + 1];
    for (std::size_t rank = 0; rank < type_count; ++rank) firsts[rank + 1] += firsts[rank];
    // Each rank's start moves along its keys to its end, the start of the next: shifted back once
    // the keys are placed, they are the starts again.
    for (const ComponentOrderKey& key : keys) spare[firsts[key.rank]++] = key;
    for (std::size_t rank = type_count; rank > 0; --rank) firsts[rank] = firsts[rank - 1];
    firsts[0] = 0;
    std::swap(keys, spare);
  } else {
    firsts.back() = static_cast<std::uint32_t>(count);
  }
  for (std::size_t rank = 0; rank < type_count; ++rank) {
    const std::size_t first = firsts[rank], last = firsts[rank + 1];
    sort_prefixes(std::span<ComponentOrderKey>(keys.data() + first, last - first),
                  std::span<ComponentOrderKey>(spare.data() + first, last - first));
  }
}

// Orders keys that share their type and the eight bytes of their local ids from `offset` on, every
// id holding those bytes, by the rest of their ids: by the next eight bytes, then likewise among
// those that share them too. Where an id ends within the shared bytes (its bytes were padded), the
// whole ids are compared.
void order_shared_prefixes(std::span<ComponentOrderKey> keys, std::span<ComponentOrderKey> spare,
                           const std::vector<ComponentMetadata>& records, std::size_t offset) {
  const auto id_of = [&](const ComponentOrderKey& key) -> std::string_view {
    return records[key.index].component.local_id();
  };
  const bool padded = std::any_of(keys.begin(), keys.end(),
                                  [&](const ComponentOrderKey& key) { return id_of(key).size() < offset + 8; });
  if (padded) {
    std::stable_sort(keys.begin(), keys.end(),
                     [&](const ComponentOrderKey& a, const ComponentOrderKey& b) { return id_of(a) < id_of(b); });
    return;
  }
  offset += 8;
  for (ComponentOrderKey& key : keys) key.prefix = component_order_prefix(id_of(key), offset);
  sort_prefixes(keys, spare);
  for (std::size_t first = 0; first < keys.size();) {
    std::size_t last = first + 1;
    while (last < keys.size() && keys[last].prefix == keys[first].prefix) ++last;
    if (last - first > 1) {
      order_shared_prefixes(keys.subspan(first, last - first), spare.subspan(first, last - first), records, offset);
    }
    first = last;
  }
}

}  // namespace

void sort_component_metadata(std::vector<ComponentMetadata>& records) {
  const std::size_t count = records.size();
  if (count < 2) return;

  // The few types present, in order. Identities of one type usually share its text (the pool's), so
  // a type is first looked for by where its text lies. Past the room on the stack they go to the heap.
  std::array<std::string_view, k_component_order_types_in_place> types_in_place;
  std::vector<std::string_view> types_spilled;
  std::size_t type_count = 0;
  const auto known_types = [&]() -> std::span<const std::string_view> {
    if (types_spilled.empty()) return std::span<const std::string_view>(types_in_place).first(type_count);
    return types_spilled;
  };
  const auto type_at = [&](std::size_t t) { return known_types()[t]; };
  // The place of the first known type `same` takes, or `type_count`.
  const auto find_type = [&](auto same) {
    const std::span<const std::string_view> known = known_types();
    return static_cast<std::size_t>(std::find_if(known.begin(), known.end(), same) - known.begin());
  };
  // The keys and the room the sorts take beside them, in one block, neither filled up front.
  const std::unique_ptr<ComponentOrderKey[]> key_room = std::make_unique_for_overwrite<ComponentOrderKey[]>(2 * count);
  std::span<ComponentOrderKey> keys(key_room.get(), count);
  std::span<ComponentOrderKey> spare(key_room.get() + count, count);
  // One pass over the records: each key takes its record's prefix and, for now, the position of
  // its type among the types as first met, which the ranks replace once the types are known.
  // Records of several types mostly alternate (a level's switches, then its equipment): the type
  // whose text lay where this record's lies is looked for first in a small table keyed by that
  // address, which holds a type's position plus one (0 when free).
  // Before either, the type of the record before: records of one type mostly stand in runs.
  std::array<std::uint32_t, 32> placed_types{};
  const char* previous_type = nullptr;
  std::size_t previous_found = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const ComponentId& component = records[i].component;
    const std::string_view type = component.component_type();
    std::size_t found = 0;
    if (type.data() == previous_type) {
      found = previous_found;
    } else if (std::uint32_t& placed = placed_types[(reinterpret_cast<std::uintptr_t>(type.data()) *
                                                     0x9E3779B97F4A7C15u) >> (64 - 5)];
               placed != 0 && type_at(placed - 1).data() == type.data()) {
      found = placed - 1;
    } else {
      found = find_type([&](std::string_view known) { return known.data() == type.data(); });
      if (found == type_count) found = find_type([&](std::string_view known) { return known == type; });
      if (found == type_count) {
        if (type_count < types_in_place.size()) {
          types_in_place[type_count] = type;
        } else {
          if (types_spilled.empty()) types_spilled.assign(types_in_place.begin(), types_in_place.end());
          types_spilled.push_back(type);
        }
        ++type_count;
      }
      placed = static_cast<std::uint32_t>(found + 1);
    }
    previous_type = type.data();
    previous_found = found;
    keys[i] = ComponentOrderKey{component_order_prefix(component.local_id()), static_cast<std::uint32_t>(found),
                                static_cast<std::uint32_t>(i)};
  }
  // The types in byte order: by their first eight bytes, the whole texts compared where those agree
  // (the types are distinct texts).
  std::array<std::pair<std::uint64_t, std::uint32_t>, k_component_order_types_in_place> order_in_place;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> order_spilled;
  const std::span<std::pair<std::uint64_t, std::uint32_t>> order =
      room_for<std::pair<std::uint64_t, std::uint32_t>>(order_in_place, order_spilled, type_count);
  for (std::uint32_t t = 0; t < order.size(); ++t) order[t] = {component_order_prefix(type_at(t)), t};
  std::sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : type_at(a.second) < type_at(b.second);
  });
  std::array<std::uint32_t, k_component_order_types_in_place> rank_in_place;
  std::vector<std::uint32_t> rank_spilled;
  const std::span<std::uint32_t> rank_of = room_for<std::uint32_t>(rank_in_place, rank_spilled, type_count);
  for (std::uint32_t r = 0; r < order.size(); ++r) rank_of[order[r].second] = r;
  for (ComponentOrderKey& key : keys) key.rank = rank_of[key.rank];
  if (count < k_component_order_radix_from) {
    std::stable_sort(keys.begin(), keys.end(), [](const ComponentOrderKey& a, const ComponentOrderKey& b) {
      return a.rank != b.rank ? a.rank < b.rank : a.prefix < b.prefix;
    });
  } else {
    radix_sort_component_keys(keys, spare, type_count);
  }

  // Local ids that share their type and first eight bytes, ordered by the rest of the id.
  for (std::size_t first = 0; first < count;) {
    std::size_t last = first + 1;
    while (last < count && keys[last].rank == keys[first].rank && keys[last].prefix == keys[first].prefix) ++last;
    if (last - first > 1) {
      order_shared_prefixes(keys.subspan(first, last - first), spare.subspan(first, last - first), records, 0);
    }
    first = last;
  }

  // Place i takes the record at keys[i].index; each record moves once along its cycle of the order.
  for (std::uint32_t start = 0; start < count; ++start) {
    if (keys[start].index == start) continue;
    ComponentMetadata held = std::move(records[start]);
    std::uint32_t at = start;
    while (keys[at].index != start) {
      const std::uint32_t from = keys[at].index;
      records[at] = std::move(records[from]);
      keys[at].index = at;
      at = from;
    }
    records[at] = std::move(held);
    keys[at].index = at;
  }
}

}  // namespace kelvane::tx
