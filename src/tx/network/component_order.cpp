#include "tx/network/component_order.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <utility>

#include "core/validation/fast_text_hash.h"

namespace kelvane::tx {
namespace {

// A record's place in the order: the rank of its component type among the types present, then the
// first eight bytes of its local id read big-endian (zero-padded), which orders as the bytes do.
struct ComponentOrderKey {
  std::uint64_t prefix = 0;
  std::uint32_t rank = 0;
  std::uint32_t index = 0;
};

std::uint64_t component_order_prefix(std::string_view text) noexcept {
  if (text.size() >= 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data(), sizeof word);
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(word);
    return word;
  }
  if constexpr (std::endian::native == std::endian::little) {
    // The bytes as a zero-padded word, first byte lowest: swapped, the first byte is the highest.
    return __builtin_bswap64(core::fast_text_tail(text.data(), text.size(), 0));
  }
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    value = (value << 8) | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0u);
  }
  return value;
}

// Below this many records a comparison sort of the keys is the cheaper.
constexpr std::size_t k_component_order_radix_from = 64;

// Stable least-significant-digit radix sort of keys of one rank by the eight bytes of their prefix,
// with `spare` as room of the same size. A digit every key shares is skipped.
void radix_sort_prefixes(std::span<ComponentOrderKey> keys, std::span<ComponentOrderKey> spare) {
  const std::size_t count = keys.size();
  std::array<std::array<std::uint32_t, 256>, 8> counts{};
  for (const ComponentOrderKey& key : keys) {
    for (std::size_t digit = 0; digit < 8; ++digit) ++counts[digit][(key.prefix >> (8 * digit)) & 0xFF];
  }
  // Where the sorted keys are: `keys` or `spare`, in turn.
  std::span<ComponentOrderKey> from = keys, to = spare;
  for (std::size_t digit = 0; digit < 8; ++digit) {
    std::array<std::uint32_t, 256>& buckets = counts[digit];
    if (buckets[(from.front().prefix >> (8 * digit)) & 0xFF] == count) continue;
    std::uint32_t start = 0;
    for (std::uint32_t& bucket : buckets) start += std::exchange(bucket, start);
    for (const ComponentOrderKey& key : from) to[buckets[(key.prefix >> (8 * digit)) & 0xFF]++] = key;
    std::swap(from, to);
  }
  if (from.data() != keys.data()) std::copy(from.begin(), from.end(), keys.begin());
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

// The keys in order of rank, then prefix (stable): a counting pass by rank, then each rank's keys by
// their prefixes, the keys of one type sharing more of their leading bytes than keys of all types do.
void radix_sort_component_keys(std::vector<ComponentOrderKey>& keys, std::size_t type_count) {
  const std::size_t count = keys.size();
  std::vector<ComponentOrderKey> spare(count);
  std::vector<std::uint32_t> firsts(type_count + 1, 0);
  if (type_count >= 2) {
    for (const ComponentOrderKey& key : keys) ++firsts[key.rank + 1];
    for (std::size_t rank = 0; rank < type_count; ++rank) firsts[rank + 1] += firsts[rank];
    std::vector<std::uint32_t> next(firsts.begin(), firsts.end() - 1);
    for (const ComponentOrderKey& key : keys) spare[next[key.rank]++] = key;
    keys.swap(spare);
  } else {
    firsts.back() = static_cast<std::uint32_t>(count);
  }
  const auto by_prefix = [](const ComponentOrderKey& a, const ComponentOrderKey& b) { return a.prefix < b.prefix; };
  for (std::size_t rank = 0; rank < type_count; ++rank) {
    const std::size_t first = firsts[rank], last = firsts[rank + 1];
    if (last - first < 2) continue;
    const std::span<ComponentOrderKey> run(keys.data() + first, last - first);
    const std::span<ComponentOrderKey> room(spare.data() + first, run.size());
    std::array<std::uint32_t, k_component_order_merged_runs + 1> starts;
    if (const std::size_t runs = ascending_runs(run, starts); runs != 0) {
      if (runs > 1) merge_prefix_runs(run, room, starts, runs);
    } else if (run.size() < k_component_order_radix_from) {
      std::stable_sort(run.begin(), run.end(), by_prefix);
    } else {
      radix_sort_prefixes(run, room);
    }
  }
}

}  // namespace

void sort_component_metadata(std::vector<ComponentMetadata>& records) {
  const std::size_t count = records.size();
  if (count < 2) return;

  // The few types present, in order. Identities of one type usually share its text (the pool's), so
  // a type is first looked for by where its text lies.
  std::vector<std::string_view> types;
  // One pass over the records: each key takes its record's prefix and, for now, the position of
  // its type among the types as first met, which the ranks replace once the types are known.
  std::vector<ComponentOrderKey> keys(count);
  for (std::size_t i = 0; i < count; ++i) {
    const ComponentId& component = records[i].component;
    const std::string_view type = component.component_type();
    std::size_t found = 0;
    while (found < types.size() && types[found].data() != type.data()) ++found;
    if (found == types.size()) {
      found = static_cast<std::size_t>(std::find(types.begin(), types.end(), type) - types.begin());
    }
    if (found == types.size()) types.push_back(type);
    keys[i] = ComponentOrderKey{component_order_prefix(component.local_id()), static_cast<std::uint32_t>(found),
                                static_cast<std::uint32_t>(i)};
  }
  std::vector<std::uint32_t> order(types.size());
  for (std::uint32_t t = 0; t < order.size(); ++t) order[t] = t;
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return types[a] < types[b]; });
  std::vector<std::uint32_t> rank_of(types.size());
  for (std::uint32_t r = 0; r < order.size(); ++r) rank_of[order[r]] = r;
  for (ComponentOrderKey& key : keys) key.rank = rank_of[key.rank];
  if (count < k_component_order_radix_from) {
    std::stable_sort(keys.begin(), keys.end(), [](const ComponentOrderKey& a, const ComponentOrderKey& b) {
      return a.rank != b.rank ? a.rank < b.rank : a.prefix < b.prefix;
    });
  } else {
    radix_sort_component_keys(keys, types.size());
  }

  // Local ids that share their type and first eight bytes, ordered by the whole id.
  for (std::size_t first = 0; first < count;) {
    std::size_t last = first + 1;
    while (last < count && keys[last].rank == keys[first].rank && keys[last].prefix == keys[first].prefix) ++last;
    if (last - first > 1) {
      const auto begin = keys.begin();
      std::stable_sort(begin + static_cast<std::ptrdiff_t>(first), begin + static_cast<std::ptrdiff_t>(last),
                       [&](const ComponentOrderKey& a, const ComponentOrderKey& b) {
                         return records[a.index].component.local_id() < records[b.index].component.local_id();
                       });
    }
    first = last;
  }

  // Place i takes the record at source[i]; each record moves once along its cycle of the order.
  std::vector<std::uint32_t> source(count);
  for (std::size_t i = 0; i < count; ++i) source[i] = keys[i].index;
  keys = {};
  for (std::uint32_t start = 0; start < count; ++start) {
    if (source[start] == start) continue;
    ComponentMetadata held = std::move(records[start]);
    std::uint32_t at = start;
    while (source[at] != start) {
      const std::uint32_t from = source[at];
      records[at] = std::move(records[from]);
      source[at] = at;
      at = from;
    }
    records[at] = std::move(held);
    source[at] = at;
  }
}

}  // namespace kelvane::tx
