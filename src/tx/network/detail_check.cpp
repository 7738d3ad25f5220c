#include "tx/network/detail_check.h"

#include <algorithm>
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/validation/short_text.h"
#include "core/validation/text.h"
#include "tx/network/identity_hash.h"

namespace kelvane::tx {
namespace {

using core::str_cat;

// Identities are hashed and compared by value; the tables point into the container, which outlives
// the check. Nothing iterates them, so their order never shows. The local id is hashed in full and
// the type only by its length: identities of one local id under several types are rare, and they
// still meet only in a probe's comparison, which reads the whole type. The text's hash is mixed
// already; the type's mark, spread by an odd multiplier (a bijection of every low run of bits),
// moves it to another slot without a second mix.
// The bytes of a text of at most eight bytes as one word, in line: two overlapping words of four
// bytes, or the first, middle and last byte.
[[gnu::always_inline]] inline std::uint64_t short_text_word(const char* data, std::size_t size) noexcept {
  if (size >= 4) {
    const std::uint64_t low = core::load_unaligned<std::uint32_t>(data);
    const std::uint64_t high = core::load_unaligned<std::uint32_t>(data + size - 4);
    return low | (high << (8 * (size - 4)));
  }
  if (size == 0) return 0;
  const auto byte = [&](std::size_t at) { return std::uint64_t{static_cast<unsigned char>(data[at])} << (8 * at); };
  return byte(0) | byte(size / 2) | byte(size - 1);
}

// Local ids of up to eight bytes, the most common, are hashed and compared as one word: with its
// size, the word tells the id's bytes apart.
constexpr std::size_t k_local_word_bytes = 8;

// The word of a local id of up to eight bytes, 0 for a longer one.
[[gnu::always_inline]] inline std::uint64_t local_word(std::string_view local) noexcept {
  return local.size() <= k_local_word_bytes ? short_text_word(local.data(), local.size()) : 0;
}

// Local ids of up to this many bytes, common among switch and equipment names and covering the
// 36 bytes of a textual UUID, are read as at most six words.
constexpr std::size_t k_local_words_bytes = 48;

// The hash under `seed` of a text of nine to `k_local_words_bytes` bytes, read as its first and last
// words and, past sixteen bytes, the two words beside them, and past 32 bytes the two words beside
// those (overlapping where the text is shorter), so that every byte is read. Each word but the last
// joins a product that the seeded first word took part in, so that texts differing in two words
// meet in a slot only as the seed decides.
[[gnu::always_inline]] inline std::uint64_t local_words_hash(const char* data, std::size_t size,
                                                            std::uint64_t seed) noexcept {
  std::uint64_t folded = (core::load_unaligned<std::uint64_t>(data) ^ seed) * 0x9E3779B97F4A7C15u;
  if (size > 16) {
    folded = (folded ^ core::load_unaligned<std::uint64_t>(data + 8)) * 0xC2B2AE3D27D4EB4Fu;
    folded = (folded ^ core::load_unaligned<std::uint64_t>(data + size - 16)) * 0x165667B19E3779F9u;
  }
  if (size > 32) {
    folded = (folded ^ core::load_unaligned<std::uint64_t>(data + 16)) * 0x94D049BB133111EBu;
    folded = (folded ^ core::load_unaligned<std::uint64_t>(data + size - 24)) * 0xBF58476D1CE4E5B9u;
  }
  return mix_bits((folded ^ core::load_unaligned<std::uint64_t>(data + size - 8)) + size * 0xD6E8FEB86659FD93u);
}

// Whether the `size` bytes of two local ids agree: at once where they are the same bytes, as the
// copies of an identity whose local id is held in a block share the block.
[[gnu::always_inline]] inline bool same_long_local(const char* a, const char* b, std::size_t size) noexcept {
  return a == b || core::same_short_bytes(a, b, size);
}

// The identity's hash under `seed` (the process's fast hash seed, which the tables hold), `word`
// being its `local_word`: a short local id is mixed once as its word with its size.
[[gnu::always_inline]] inline std::uint64_t identity_hash(const ComponentId& id, std::uint64_t seed,
                                                         std::string_view local, std::uint64_t word) noexcept {
  const std::string& type = id.component_type();
  const std::uint64_t type_mark = type.size();
  std::uint64_t text_hash;
  if (local.size() <= k_local_word_bytes) {
    text_hash = mix_bits((seed ^ word) + local.size() * 0xD6E8FEB86659FD93u);
  } else if (local.size() <= k_local_words_bytes) {
    text_hash = local_words_hash(local.data(), local.size(), seed);
  } else {
    text_hash = fast_text_hash(local);
  }
  return text_hash ^ (type_mark * 0x9E3779B97F4A7C15u);
}
[[gnu::always_inline]] inline std::uint64_t identity_hash(const ComponentId& id, std::uint64_t seed) noexcept {
  const std::string_view local = id.local_id();
  return identity_hash(id, seed, local, local_word(local));
}

// Whether two identities are the same, as `==` decides, with the local ids (which mostly differ)
// compared first and the type by its held text's address before its bytes.
[[gnu::always_inline]] inline bool same_identity(const ComponentId& a, const ComponentId& b) noexcept {
  const std::string_view local_a = a.local_id();
  const std::string_view local_b = b.local_id();
  if (local_a.size() != local_b.size()) return false;
  if (local_a.size() <= k_local_word_bytes ? !core::same_short_bytes(local_a.data(), local_b.data(), local_a.size())
                                           : !same_long_local(local_a.data(), local_b.data(), local_a.size())) {
    return false;
  }
  const std::string& type_a = a.component_type();
  const std::string& type_b = b.component_type();
  return &type_a == &type_b || core::same_short_text(type_a, type_b);
}

// How two identities order, as `<=>` orders them; the local ids of identities that share their
// type's held text are compared in line, eight bytes at a time read as big-endian words.
// `x` and `y` are the two local ids, `word_a` and `word_b` their `local_word`s.
[[gnu::always_inline]] inline std::strong_ordering identity_order(const ComponentId& a, const ComponentId& b,
                                                                  std::string_view x, std::string_view y,
                                                                  std::uint64_t word_a, std::uint64_t word_b) noexcept {
  if constexpr (std::endian::native != std::endian::little) return a <=> b;
  if (&a.component_type() != &b.component_type()) return a <=> b;
  if (x.size() <= k_local_word_bytes && y.size() <= k_local_word_bytes) {
    // Zero-padded words swapped order as the bytes do; of two equal words the shorter text is first.
    const std::uint64_t u = __builtin_bswap64(word_a);
    const std::uint64_t v = __builtin_bswap64(word_b);
    return u != v ? u <=> v : x.size() <=> y.size();
  }
  const std::size_t common = std::min(x.size(), y.size());
  std::size_t at = 0;
  for (; at + 8 <= common; at += 8) {
    const std::uint64_t u = __builtin_bswap64(core::load_unaligned<std::uint64_t>(x.data() + at));
    const std::uint64_t v = __builtin_bswap64(core::load_unaligned<std::uint64_t>(y.data() + at));
    if (u != v) return u <=> v;
  }
  if (at < common) {
    // The rest of the common bytes, first byte lowest: swapped, the first byte is the highest.
    const std::uint64_t u = __builtin_bswap64(fast_text_tail(x.data(), common, at));
    const std::uint64_t v = __builtin_bswap64(fast_text_tail(y.data(), common, at));
    if (u != v) return u <=> v;
  }
  return x.size() <=> y.size();
}

// A set of identities in one open-addressed array. Each slot keeps the hash beside the pointer, so
// that a probe reaches an identity's texts only when the hashes agree and growing never hashes again.
class IdSet {
 public:
  // Room for `count` identities without growing.
  void reserve(std::size_t count) {
    std::size_t capacity = 16;
    while (capacity < count * 2) capacity *= 2;
    if (capacity > slots_.size()) rehash(capacity);
  }

  // Whether the identity was added (false: it was present).
  [[gnu::always_inline]] bool insert(const ComponentId& id) {
    if ((size_ + 1) * 2 > slots_.size()) rehash(std::max<std::size_t>(16, slots_.size() * 2));
    const std::uint64_t hash = identity_hash(id, seed_);
    std::size_t index = hash & (slots_.size() - 1);
    for (; slots_[index].id != nullptr; index = (index + 1) & (slots_.size() - 1)) {
      if (same(slots_[index], hash, id)) return false;
    }
    slots_[index] = Entry{&id, hash};
    ++size_;
    return true;
  }

  bool contains(const ComponentId& id) const noexcept {
    if (size_ == 0) return false;
    const std::uint64_t hash = identity_hash(id, seed_);
    for (std::size_t index = hash & (slots_.size() - 1); slots_[index].id != nullptr;
         index = (index + 1) & (slots_.size() - 1)) {
      if (same(slots_[index], hash, id)) return true;
    }
    return false;
  }

 private:
  // Free entries are all zero (no identity), so that a table is cleared as a block of memory.
  struct Entry {
    const ComponentId* id;
    std::uint64_t hash;
  };

  static bool same(const Entry& entry, std::uint64_t hash, const ComponentId& id) noexcept {
    return entry.hash == hash && same_identity(*entry.id, id);
  }
  void rehash(std::size_t capacity) {
    ZeroedSlots<Entry> old(capacity);
    old.swap(slots_);
    for (const Entry& entry : old) {
      if (entry.id == nullptr) continue;
      std::size_t index = entry.hash & (slots_.size() - 1);
      while (slots_[index].id != nullptr) index = (index + 1) & (slots_.size() - 1);
      slots_[index] = entry;
    }
  }

  ZeroedSlots<Entry> slots_;
  std::size_t size_ = 0;
  std::uint64_t seed_ = fast_hash_seed();
};

std::string shown(const ComponentId& id) { return id.to_string(); }

constexpr std::uint32_t k_detail_no_identity = std::numeric_limits<std::uint32_t>::max();

// The lists of the detailed connectivity that declare identities, as bits of an identity's facts.
enum DetailList : std::uint8_t {
  k_in_metadata = 1,
  k_in_substations = 2,
  k_in_levels = 4,
  k_in_dc_units = 8,
  k_in_bus_breaker_buses = 16,
  k_in_connectivity_nodes = 32,
  k_in_terminals = 64,  // as a terminal's equipment
};

// What the detailed connectivity declares about one identity, with where the index reads its local
// id. Containers are positions in the identity list, so records are compared by number once each
// reference has been looked up.
struct DetailIdentityFacts {
  const ComponentId* id = nullptr;
  const std::string* type = nullptr;  // the type's held text, which lives as long as the identity
  // A short id's `local_word`, else the address of the local id's bytes, in the identity or in the
  // block it holds them in (the identity outlives the index).
  std::uintptr_t text_at = 0;
  std::uint64_t terminal_numbers = 0;  // bit n - 1 for each terminal number n up to 64 the terminals declare
  std::uint32_t text_size = 0;
  std::uint32_t bus_container = k_detail_no_identity;   // set once the bus-breaker bus has passed its checks
  std::uint32_t node_container = k_detail_no_identity;  // set once the connectivity node has passed its checks
  std::uint32_t node = k_detail_no_identity;            // the connectivity node record, once it has passed
  std::uint8_t lists = 0;                               // the `DetailList` bits of the lists declaring it
  TopologyKind level_kind = TopologyKind::node_breaker;  // of the first voltage level record declaring it

  bool in(DetailList list) const noexcept { return (lists & list) != 0; }
  bool is_container() const noexcept {
    return (lists & (k_in_metadata | k_in_substations | k_in_levels | k_in_dc_units)) != 0;
  }
  bool is_level() const noexcept { return in(k_in_levels); }
};

// Every identity the detailed connectivity declares, each held once. Identities whose local ids are
// short (the most common) are held in a direct-mapped table keyed by the local id's word and size,
// the first one met in each slot; the others, and short ones whose slot another holds, in an
// open-addressed array of (position, hash) pairs under the process's hash seed. A short identity is
// thus looked for in one slot, with one comparison, and the seeded table is asked only when another
// identity holds that slot: no input makes a look-up cost more than one slot besides the seeded
// table's probe. A comparison reads a short local id as the word in its facts, a longer one where
// the identity holds it (copies of an identity whose local id lies in a block share the block, and
// are then known by its address) and its type's held text.
class DetailIdentityIndex {
 public:
  // Room for `count` identities without growing, and for the facts of `room` (at least `count`):
  // facts take room from the end, so room spared costs no more than its addresses. The direct table
  // and that of blocks are made when the first identity of their kind comes: the ids of a network
  // are mostly all short, or all long.
  void reserve(std::size_t count, std::size_t room) {
    facts_.reserve(room);
    direct_wanted_ = std::max(direct_wanted_, count);
    if (!direct_.empty()) reserve_direct(count);
    blocks_wanted_ = std::max(blocks_wanted_, room);
    if (!blocks_.empty()) reserve_blocks(room);
    std::size_t capacity = 16;
    while (capacity < count * 2) capacity *= 2;
    if (capacity > slots_.size()) rehash(capacity);
  }

  // The position of the identity, added when absent.
  std::uint32_t intern(const ComponentId& id) {
    const std::string_view local = id.local_id();
    const std::uint64_t word = local_word(local);
    if (local.size() <= k_local_word_bytes) {
      if (direct_.empty()) reserve_direct(direct_wanted_);
      std::uint32_t& slot = direct_[direct_slot(word, local.size())];
      if (slot == 0) {
        const std::uint32_t position = add(id, word);
        slot = position + 1;
        return position;
      }
      if (holds(slot - 1, id, local, word)) return slot - 1;
    } else if (local.size() > k_in_block_from) {
      if (const std::uint32_t held = from_block(id, local); held != k_detail_no_identity) return held;
    }
    if ((seeded_ + 1) * 2 > slots_.size()) rehash(std::max<std::size_t>(16, slots_.size() * 2));
    const std::uint64_t hash = identity_hash(id, seed_, local, word);
    std::size_t index = start_of(hash);
    for (; slots_[index].held != 0; index = (index + 1) & (slots_.size() - 1)) {
      if (slots_[index].hash == high_half(hash) && holds(slots_[index].position(), id, local, word)) {
        return slots_[index].position();
      }
    }
    const std::uint32_t position = add(id, word);
    slots_[index] = Slot{position + 1, high_half(hash)};
    ++seeded_;
    return position;
  }

  // The position of the identity, or `k_detail_no_identity`.
  std::uint32_t find(const ComponentId& id) const noexcept {
    const std::string_view local = id.local_id();
    return find(id, local, local_word(local));
  }
  // As above, `local` being `id`'s local id and `word` its `local_word`.
  [[gnu::always_inline]] std::uint32_t find(const ComponentId& id, std::string_view local,
                                            std::uint64_t word) const noexcept {
    if (local.size() <= k_local_word_bytes && !direct_.empty()) {
      const std::uint32_t held = direct_[direct_slot(word, local.size())];
      if (held == 0) return k_detail_no_identity;
      if (holds(held - 1, id, local, word)) return held - 1;
    } else if (local.size() > k_in_block_from) {
      if (const std::uint32_t held = from_block(id, local); held != k_detail_no_identity) return held;
    }
    return find_seeded(id, local, word);
  }

  // Whether the identity at `position` is `id`, as `same_identity` decides.
  [[gnu::always_inline]] bool holds(std::uint32_t position, const ComponentId& id) const noexcept {
    const std::string_view local = id.local_id();
    return holds(position, id, local, local_word(local));
  }
  // As above, `local` being `id`'s local id and `word` its `local_word`.
  [[gnu::always_inline]] bool holds(std::uint32_t position, const ComponentId& id, std::string_view local,
                                    std::uint64_t word) const noexcept {
    const DetailIdentityFacts& held = facts_[position];
    if (held.text_size != local.size()) return false;
    if (local.size() <= k_local_word_bytes ? held.text_at != word
                                           : !same_long_local(held_text(held), local.data(), local.size())) {
      return false;
    }
    const std::string& type = id.component_type();
    return held.type == &type || core::same_short_text(*held.type, type);
  }

  // The number of identities held; their positions run below it.
  std::uint32_t size() const noexcept { return static_cast<std::uint32_t>(facts_.size()); }

  DetailIdentityFacts& operator[](std::uint32_t position) noexcept { return facts_[position]; }
  const DetailIdentityFacts& operator[](std::uint32_t position) const noexcept { return facts_[position]; }

  // The facts of the identity, or empty facts when it is not declared.
  [[gnu::always_inline]] const DetailIdentityFacts& facts_of(std::uint32_t position) const noexcept {
    return position == k_detail_no_identity ? none_ : facts_[position];
  }

 private:
  // The position and the hash's high half, so that a probe reaches an identity's texts only when
  // they agree. Free slots are all zero, so that a table is cleared as a block of memory.
  struct Slot {
    std::uint32_t held;  // the position plus one; 0 marks a free slot
    std::uint32_t hash;
    std::uint32_t position() const noexcept { return held - 1; }
  };
  static std::uint32_t high_half(std::uint64_t hash) noexcept { return static_cast<std::uint32_t>(hash >> 32); }
  // The slot a hash starts at; the table has at most 2^31 slots, so the low half suffices.
  std::size_t start_of(std::uint64_t hash) const noexcept { return hash & (slots_.size() - 1); }

  // Local ids longer than this are held in a block that copies of the identity share: a copy of an
  // identity held is known by the block's address alone. Shorter ones, up to four words, are
  // compared as they are.
  static constexpr std::size_t k_in_block_from = 32;
  static_assert(k_in_block_from >= core::IdText::k_in_place_bytes);

  // The bytes of the local id of an identity held, of more than eight bytes.
  static const char* held_text(const DetailIdentityFacts& held) noexcept {
    return reinterpret_cast<const char*>(held.text_at);
  }

  // The facts of a new identity, at the next position.
  std::uint32_t add(const ComponentId& id, std::uint64_t word) {
    const auto position = static_cast<std::uint32_t>(facts_.size());
    const std::string_view local = id.local_id();
    const bool short_id = local.size() <= k_local_word_bytes;
    const bool in_block = local.size() > k_in_block_from;
    facts_.push_back(DetailIdentityFacts{
        .id = &id,
        .type = &id.component_type(),
        .text_at = short_id ? word : reinterpret_cast<std::uintptr_t>(local.data()),
        .text_size = static_cast<std::uint32_t>(local.size())});
    if (in_block) {
      if (blocks_.empty()) reserve_blocks(blocks_wanted_);
      std::uint32_t& slot = blocks_[block_slot(local.data())];
      if (slot == 0) slot = position + 1;
    }
    return position;
  }

  // The seeded table's answer for `id`.
  std::uint32_t find_seeded(const ComponentId& id, std::string_view local, std::uint64_t word) const noexcept {
    if (seeded_ == 0) return k_detail_no_identity;
    const std::uint64_t hash = identity_hash(id, seed_, local, word);
    for (std::size_t index = start_of(hash); slots_[index].held != 0; index = (index + 1) & (slots_.size() - 1)) {
      if (slots_[index].hash == high_half(hash) && holds(slots_[index].position(), id, local, word)) {
        return slots_[index].position();
      }
    }
    return k_detail_no_identity;
  }
  // Adds the identity at `position` to the seeded table, which does not hold it.
  void add_seeded(std::uint32_t position) {
    if ((seeded_ + 1) * 2 > slots_.size()) rehash(std::max<std::size_t>(16, slots_.size() * 2));
    const std::uint64_t hash = identity_hash(*facts_[position].id, seed_);
    std::size_t index = start_of(hash);
    while (slots_[index].held != 0) index = (index + 1) & (slots_.size() - 1);
    slots_[index] = Slot{position + 1, high_half(hash)};
    ++seeded_;
  }
  void rehash(std::size_t capacity) {
    ZeroedSlots<Slot> old(capacity);
    old.swap(slots_);
    for (const Slot& slot : old) {
      if (slot.held == 0) continue;
      std::size_t index = start_of(identity_hash(*facts_[slot.position()].id, seed_));
      while (slots_[index].held != 0) index = (index + 1) & (slots_.size() - 1);
      slots_[index] = slot;
    }
  }

  // The direct table's slot of a short local id's word and size: the high bits of their product
  // with an odd constant, which every bit of the word moves.
  std::size_t direct_slot(std::uint64_t word, std::size_t size) const noexcept {
    return direct_slot(word, size, direct_shift_);
  }
  static std::size_t direct_slot(std::uint64_t word, std::size_t size, unsigned shift) noexcept {
    return static_cast<std::size_t>(((word + size) * 0x9E3779B97F4A7C15u) >> shift);
  }
  // A direct table of at least four times `count` slots (up to a bound), so that few identities
  // find their slot taken. Every short identity held already takes its slot again where it is free,
  // in the order of positions; one that finds its slot taken joins the seeded table, unless it is
  // there already (it was not in the old table).
  void reserve_direct(std::size_t count) {
    std::size_t capacity = 64;
    while (capacity < count * 4 && capacity < k_direct_slots_up_to) capacity *= 2;
    if (capacity <= direct_.size()) return;
    ZeroedSlots<std::uint32_t> old(capacity);
    old.swap(direct_);
    const unsigned old_shift = std::exchange(direct_shift_, 64 - static_cast<unsigned>(std::countr_zero(capacity)));
    for (std::uint32_t position = 0; position < facts_.size(); ++position) {
      const DetailIdentityFacts& facts = facts_[position];
      if (facts.text_size > k_local_word_bytes) continue;
      std::uint32_t& slot = direct_[direct_slot(facts.text_at, facts.text_size)];
      if (slot == 0) {
        slot = position + 1;
      } else if (!old.empty() && old[direct_slot(facts.text_at, facts.text_size, old_shift)] == position + 1) {
        add_seeded(position);
      }
    }
  }
  static constexpr std::size_t k_direct_slots_up_to = std::size_t{1} << 22;

  // The identity held whose local id is the block `local` lies in, with `id`'s type: the first one
  // that took the block's slot, found by the block's address alone. `k_detail_no_identity` when the
  // slot holds none or another (the seeded table then answers).
  [[gnu::always_inline]] std::uint32_t from_block(const ComponentId& id, std::string_view local) const noexcept {
    if (blocks_.empty()) return k_detail_no_identity;
    const std::uint32_t held = blocks_[block_slot(local.data())];
    if (held == 0) return k_detail_no_identity;
    const DetailIdentityFacts& facts = facts_[held - 1];
    if (facts.text_size != local.size() || reinterpret_cast<const char*>(facts.text_at) != local.data()) {
      return k_detail_no_identity;
    }
    const std::string& type = id.component_type();
    return facts.type == &type || core::same_short_text(*facts.type, type) ? held - 1 : k_detail_no_identity;
  }
  // The slot of a block's address: the high bits of its product with an odd constant.
  std::size_t block_slot(const char* block) const noexcept {
    return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(block) * 0x9E3779B97F4A7C15u) >> blocks_shift_);
  }
  // A table of blocks of at least twice `count` slots (up to a bound); the identities held already
  // take their blocks' slots again where free, in the order of positions.
  void reserve_blocks(std::size_t count) {
    std::size_t capacity = 64;
    while (capacity < count * 2 && capacity < k_direct_slots_up_to) capacity *= 2;
    if (capacity <= blocks_.size()) return;
    ZeroedSlots<std::uint32_t>(capacity).swap(blocks_);
    blocks_shift_ = 64 - static_cast<unsigned>(std::countr_zero(capacity));
    for (std::uint32_t position = 0; position < facts_.size(); ++position) {
      const DetailIdentityFacts& facts = facts_[position];
      if (facts.text_size <= k_in_block_from) continue;
      std::uint32_t& slot = blocks_[block_slot(reinterpret_cast<const char*>(facts.text_at))];
      if (slot == 0) slot = position + 1;
    }
  }

  ZeroedSlots<Slot> slots_;
  std::size_t seeded_ = 0;  // the identities the seeded table holds
  // A short identity's position plus one, 0 when free.
  ZeroedSlots<std::uint32_t> direct_;
  unsigned direct_shift_ = 64;
  // An identity's position plus one by the block its local id lies in (0 when free), for local ids
  // held in blocks: copies of an identity, which records that name it mostly are, share its block.
  ZeroedSlots<std::uint32_t> blocks_;
  unsigned blocks_shift_ = 64;
  // The identities the tables above are to take room for, once made.
  std::size_t direct_wanted_ = 0;
  std::size_t blocks_wanted_ = 0;
  std::vector<DetailIdentityFacts> facts_;
  std::uint64_t seed_ = fast_hash_seed();
  DetailIdentityFacts none_{};  // the facts of an identity not declared
};

// Looks up identities whose local ids are short in the index, which finds them in one slot, and
// the others first as the identity the previous look-up found and as the one declared after it:
// records of a list mostly name the container of the record before them, or identities in the order
// they were declared. Either is a comparison of texts where a look-up hashes one. After a few
// look-ups those guesses miss, it guesses again only now and then.
class NearFinder {
 public:
  explicit NearFinder(const DetailIdentityIndex& index) noexcept : index_(index) {}

  // As `DetailIdentityIndex::find`.
  [[gnu::always_inline]] std::uint32_t find(const ComponentId& id) noexcept {
    const std::string_view local = id.local_id();
    const std::uint64_t word = local_word(local);
    if (local.size() <= k_local_word_bytes) return found_short(id, local, word);
    if (guessing() && (guessed(last_, id, local, word) || guessed(last_ + 1, id, local, word))) return last_;
    return looked_up(id, local, word);
  }

  // As above, guessing also `other`'s previous answer and the identity after it: the two ends of a
  // switch mostly name, between them, the nodes the ends of the switch before named.
  [[gnu::always_inline]] std::uint32_t find(const ComponentId& id, const NearFinder& other) noexcept {
    const std::string_view local = id.local_id();
    const std::uint64_t word = local_word(local);
    if (local.size() <= k_local_word_bytes) return found_short(id, local, word);
    if (guessing() && (guessed(last_, id, local, word) || guessed(last_ + 1, id, local, word) ||
                       guessed(other.last_, id, local, word) || guessed(other.last_ + 1, id, local, word))) {
      return last_;
    }
    return looked_up(id, local, word);
  }

 private:
  static constexpr std::uint32_t k_misses_kept = 4;
  static constexpr std::uint32_t k_retry_every = 32;

  // The index's answer for a short identity, kept as the previous answer when found.
  [[gnu::always_inline]] std::uint32_t found_short(const ComponentId& id, std::string_view local,
                                                   std::uint64_t word) noexcept {
    const std::uint32_t found = index_.find(id, local, word);
    if (found != k_detail_no_identity) last_ = found;
    return found;
  }
  [[gnu::always_inline]] bool guessing() const noexcept {
    return last_ != k_detail_no_identity && (misses_ < k_misses_kept || misses_ % k_retry_every == 0);
  }
  // Whether the identity at `position` (which may lie past the last) is `id`, kept as the answer if so.
  [[gnu::always_inline]] bool guessed(std::uint32_t position, const ComponentId& id, std::string_view local,
                                      std::uint64_t word) noexcept {
    if (position >= index_.size() || !index_.holds(position, id, local, word)) return false;
    last_ = position;
    misses_ = 0;
    return true;
  }
  [[gnu::noinline]] std::uint32_t looked_up(const ComponentId& id, std::string_view local, std::uint64_t word) noexcept {
    ++misses_;
    const std::uint32_t found = index_.find(id, local, word);
    if (found != k_detail_no_identity) last_ = found;
    return found;
  }

  const DetailIdentityIndex& index_;
  std::uint32_t last_ = k_detail_no_identity;
  std::uint32_t misses_ = 0;  // look-ups since a guess last hit
};

// For lists whose records need nothing more than their identity interned.
constexpr auto ignore_record = [](const auto&, std::uint32_t, bool) {};

// Calculated buses to the identity position of the container that holds each, in one
// open-addressed array of (bus, position) pairs: no node per bus. Nothing iterates it.
class BusOwners {
 public:
  struct Entry {
    std::uint64_t bus = 0;
    std::uint32_t held = 0;  // the owner's position plus one; 0 marks a free slot
    std::uint32_t owner() const noexcept { return held - 1; }
  };

  // Room for `count` buses without growing.
  void reserve(std::size_t count) {
    std::size_t capacity = 16;
    while (capacity < count * 2) capacity *= 2;
    if (capacity > slots_.size()) rehash(capacity);
  }

  // The entry of the bus and whether it was added (false: the bus had an owner, which is kept).
  std::pair<const Entry*, bool> try_emplace(std::uint64_t bus, std::uint32_t owner) {
    if ((size_ + 1) * 2 > slots_.size()) rehash(std::max<std::size_t>(16, slots_.size() * 2));
    std::size_t index = slot_of(bus);
    for (; slots_[index].held != 0; index = (index + 1) & (slots_.size() - 1)) {
      if (slots_[index].bus == bus) return {&slots_[index], false};
    }
    slots_[index] = Entry{bus, owner + 1};
    ++size_;
    return {&slots_[index], true};
  }

 private:
  std::size_t slot_of(std::uint64_t bus) const noexcept {
    return static_cast<std::size_t>(mix_bits(bus ^ seed_)) & (slots_.size() - 1);
  }
  void rehash(std::size_t capacity) {
    ZeroedSlots<Entry> old(capacity);
    old.swap(slots_);
    for (const Entry& entry : old) {
      if (entry.held == 0) continue;
      std::size_t index = slot_of(entry.bus);
      while (slots_[index].held != 0) index = (index + 1) & (slots_.size() - 1);
      slots_[index] = entry;
    }
  }

  ZeroedSlots<Entry> slots_;
  std::size_t size_ = 0;
  std::uint64_t seed_ = fast_hash_seed();
};

// An (identity position, small number) pair as one integer key.
std::uint64_t detail_identity_key(std::uint32_t position, unsigned number, unsigned kind = 0) noexcept {
  return (static_cast<std::uint64_t>(position) << 16) | (static_cast<std::uint64_t>(number & 0xFF) << 8) | kind;
}

class DetailChecker {
 public:
  DetailChecker(const BalancedNetworkTables& body, const BusNumbers& buses)
      : body_(body), detail_(body.detailed_connectivity->get()), buses_(buses) {}

  std::optional<std::string> run() {
    index_identities();
    if (auto message = check_references()) return message;
    if (auto message = check_consistency()) return message;
    return check_dc();
  }

 private:
  // ---- The identities the records declare ----

  // Interns the identity of each record of a list and marks it as declared by `list`. Returns the
  // first record that declares an identity the list declared before, or `k_detail_no_identity`;
  // `each` sees every record with its identity's position and whether the list declares it first.
  template <class Record, class Each>
  std::uint32_t intern_list(const std::vector<Record>& records, DetailList list, Each each) {
    std::uint32_t first_duplicate = k_detail_no_identity;
    for (std::uint32_t i = 0; i < records.size(); ++i) {
      const std::uint32_t position = index_.intern(records[i].component);
      DetailIdentityFacts& facts = index_[position];
      const bool first = !facts.in(list);
      facts.lists |= list;
      if (!first && first_duplicate == k_detail_no_identity) first_duplicate = i;
      each(records[i], position, first);
    }
    return first_duplicate;
  }

  void index_identities() {
    // Substations, voltage levels, topology buses and equipment are mostly distinct identities;
    // metadata records mostly declare theirs again, and join the index only when a question needs them.
    const std::size_t others = detail_.substations.size() + detail_.voltage_levels.size() +
                               detail_.dc_converter_units.size() + detail_.bus_breaker_buses.size() +
                               detail_.connectivity_nodes.size() + detail_.terminals.size() / 2;
    // Room for every terminal naming equipment of its own.
    const std::size_t room = others + detail_.terminals.size() - detail_.terminals.size() / 2;
    index_.reserve(others, room);
    duplicate_substation_ = intern_list(detail_.substations, k_in_substations, ignore_record);
    // One block for every list's positions, those of the nodes the calculated buses list included.
    positions_.reserve(detail_.voltage_levels.size() + detail_.bus_breaker_buses.size() +
                       detail_.connectivity_nodes.size() + detail_.terminals.size() +
                       (detail_.calculated_buses.empty() ? 0 : detail_.connectivity_nodes.size()));
    duplicate_level_ =
        intern_list(detail_.voltage_levels, k_in_levels, [&](const VoltageLevel& level, std::uint32_t position, bool first) {
          if (first) index_[position].level_kind = level.topology_kind;
          positions_.push_back(position);
        });
    intern_list(detail_.dc_converter_units, k_in_dc_units, ignore_record);
    bus_positions_at_ = positions_.size();
    duplicate_bus_ = intern_list(detail_.bus_breaker_buses, k_in_bus_breaker_buses,
                                 [&](const BusBreakerBus&, std::uint32_t position, bool) {
                                   positions_.push_back(position);
                                 });
    node_positions_at_ = positions_.size();
    duplicate_node_ = intern_list(detail_.connectivity_nodes, k_in_connectivity_nodes,
                                  [&](const ConnectivityNode&, std::uint32_t position, bool) {
                                    positions_.push_back(position);
                                  });
    terminal_positions_at_ = positions_.size();
    for (std::size_t i = 0; i < detail_.terminals.size(); ++i) {
      const Terminal& terminal = detail_.terminals[i];
      // The sides of one equipment mostly stand together: the previous side's position serves.
      const std::uint32_t position = i > 0 && same_identity(terminal.equipment, detail_.terminals[i - 1].equipment)
                                         ? positions_.back()
                                         : index_.intern(terminal.equipment);
      index_[position].lists |= k_in_terminals;
      positions_.push_back(position);
    }
  }

  // Has the index take the metadata records' identities (once), noting the first record that
  // repeats an identity.
  void index_metadata() {
    metadata_indexed_ = true;
    index_.reserve(index_.size() + detail_.component_metadata.size(), index_.size() + detail_.component_metadata.size());
    duplicate_metadata_ = intern_list(detail_.component_metadata, k_in_metadata, ignore_record);
  }

  // `position` (the index's answer for `id`, or `k_detail_no_identity`) when a metadata record
  // declares `id`, else `k_detail_no_identity`.
  std::uint32_t metadata_position(std::uint32_t position, const ComponentId& id) {
    if (!metadata_indexed_) {
      index_metadata();
      if (position == k_detail_no_identity) position = index_.find(id);
    }
    return position != k_detail_no_identity && index_[position].in(k_in_metadata) ? position : k_detail_no_identity;
  }

  // The position of the connectivity container `id` (found at `position`) names: a voltage level or
  // an identity a metadata record declares; `k_detail_no_identity` for any other.
  std::uint32_t container_position(std::uint32_t position, const ComponentId& id) {
    if (position != k_detail_no_identity && index_[position].is_level()) return position;
    return metadata_position(position, id);
  }

  // The connectivity containers the records of a list name, found in turn: records mostly name the
  // container of the record before them, whose answer then serves.
  struct ContainerRun {
    NearFinder finder;
    const ComponentId* id = nullptr;                // the identity the previous record named
    std::uint32_t position = k_detail_no_identity;  // its `container_position`
  };

  // As `container_position` for `id`, found with `run`.
  [[gnu::always_inline]] std::uint32_t container_of(const ComponentId& id, ContainerRun& run) {
    if (run.id != nullptr && same_identity(*run.id, id)) return run.position;
    return container_found(id, run);
  }
  [[gnu::noinline]] std::uint32_t container_found(const ComponentId& id, ContainerRun& run) {
    run.position = container_position(run.finder.find(id), id);
    run.id = &id;
    return run.position;
  }

  // Whether `id` (found at `position`) names an equipment container: a metadata record, substation,
  // voltage level or DC converter unit declares it.
  bool is_container(std::uint32_t position, const ComponentId& id) {
    if (position != k_detail_no_identity && index_[position].is_container()) return true;
    return metadata_position(position, id) != k_detail_no_identity;
  }

  const DetailIdentityFacts& facts_of(const ComponentId& id) const noexcept { return index_.facts_of(index_.find(id)); }

  // ---- Calculated buses, equipment containers and junctions ----

  std::optional<std::string> check_references() {
    NearFinder nodes(index_);
    listed_node_positions_at_ = positions_.size();
    for (const CalculatedBus& bus : detail_.calculated_buses) {
      if (!buses_.contains(bus.calculated_bus)) {
        return str_cat("calculated bus references unknown bus ", bus.calculated_bus);
      }
      for (const ComponentId& node : bus.nodes) {
        const std::uint32_t position = nodes.find(node);
        if (!index_.facts_of(position).in(k_in_connectivity_nodes)) {
          return str_cat("calculated bus references unknown connectivity node `", node.local_id(), "`");
        }
        positions_.push_back(position);
      }
      if (bus.nodes.empty()) return std::string("calculated bus has no connectivity nodes");
    }

    // The same pass sees whether the records stand in order of identity, as the readers store them.
    // They then repeat an identity only in neighbours, and the first repeat is noted without the
    // index, which takes them only when a question needs them.
    const std::vector<ComponentMetadata>& records = detail_.component_metadata;
    bool in_order = true;
    std::uint32_t first_repeat = k_detail_no_identity;
    NearFinder containers(index_);
    std::string_view previous_local;  // the local id of the record before
    std::uint64_t previous_word = 0;  // its `local_word`
    for (std::uint32_t i = 0; i < records.size(); ++i) {
      const ComponentMetadata& record = records[i];
      if (in_order) {
        const std::string_view local = record.component.local_id();
        const std::uint64_t word = local_word(local);
        if (i > 0) {
          const std::strong_ordering order =
              identity_order(records[i - 1].component, record.component, previous_local, local, previous_word, word);
          if (order > 0) in_order = false;
          if (order == 0 && first_repeat == k_detail_no_identity) first_repeat = i;
        }
        previous_local = local;
        previous_word = word;
      }
      if (record.equipment_container &&
          !is_container(containers.find(*record.equipment_container), *record.equipment_container)) {
        return str_cat("component `", shown(record.component), "` references unknown equipment container `",
                       shown(*record.equipment_container), "`");
      }
    }
    if (in_order) {
      duplicate_metadata_ = first_repeat;
    } else if (!metadata_indexed_) {
      index_metadata();
    }

    IdSet junctions;
    for (const Junction& junction : detail_.junctions) {
      const std::string_view local = junction.component.local_id();
      if (!junctions.insert(junction.component)) return str_cat("duplicate Junction `", local, "`");
      if (!is_container(index_.find(junction.component), junction.component)) {
        return str_cat("Junction `", local, "` has no component metadata");
      }
      if (!facts_of(junction.component).in(k_in_terminals)) return str_cat("Junction `", local, "` has no terminal");
    }
    return std::nullopt;
  }

  // ---- AC detail ----

  // The container a record names as the owner of a calculated bus: taken when free, refused when
  // another container holds the bus.
  [[gnu::always_inline]] std::optional<std::string> claim_bus(std::uint64_t bus, std::uint32_t container) {
    // Records of one container mostly name its buses in runs: a bus the container holds stays its.
    if (bus == last_claim_.bus && container == last_claim_.owner()) return std::nullopt;
    return claim_new_bus(bus, container);
  }
  [[gnu::noinline]] std::optional<std::string> claim_new_bus(std::uint64_t bus, std::uint32_t container) {
    if (!index_[container].is_level()) return std::nullopt;
    const auto [owner, inserted] = bus_owners_.try_emplace(bus, container);
    if (!inserted && owner->owner() != container) {
      return str_cat("calculated bus ", bus, " belongs to both connectivity containers `",
                     shown(*index_[owner->owner()].id), "` and `", shown(*index_[container].id), "`");
    }
    last_claim_ = *owner;
    return std::nullopt;
  }

  // Checks one bus-breaker bus or connectivity node; the position of its container when it passes.
  template <class Record>
  std::optional<std::string> check_topology_bus(const Record& record, bool duplicate, ContainerRun& levels,
                                                std::string_view duplicate_label, std::string_view kind_name,
                                                std::string_view unknown_bus_label, std::uint32_t& container) {
    if (duplicate) {
      return str_cat("duplicate ", duplicate_label, " `", shown(record.component), "`");
    }
    container = container_of(record.voltage_level, levels);
    if (container == k_detail_no_identity) {
      return str_cat(kind_name, " `", shown(record.component), "`",
                     record.calculated_bus ? "" : " has no calculated bus and",
                     " references unknown voltage level or connectivity container `", shown(record.voltage_level),
                     "`");
    }
    if (record.calculated_bus) {
      if (!buses_.contains(*record.calculated_bus)) {
        return str_cat(unknown_bus_label, " `", shown(record.component), "` references unknown calculated bus ",
                       *record.calculated_bus);
      }
      if (auto message = claim_bus(*record.calculated_bus, container)) return message;
    }
    return std::nullopt;
  }

  std::optional<std::string> check_consistency() {
    bus_owners_.reserve(body_.buses.size());
    if (duplicate_metadata_ != k_detail_no_identity) {
      return str_cat("duplicate component metadata `", shown(detail_.component_metadata[duplicate_metadata_].component),
                     "`");
    }
    if (duplicate_substation_ != k_detail_no_identity) {
      return str_cat("duplicate substation `", shown(detail_.substations[duplicate_substation_].component), "`");
    }
    NearFinder substations(index_);
    for (std::uint32_t i = 0; i < detail_.voltage_levels.size(); ++i) {
      const VoltageLevel& level = detail_.voltage_levels[i];
      const std::uint32_t position = positions_[i];
      if (i == duplicate_level_) return str_cat("duplicate voltage level `", shown(level.component), "`");
      if (level.substation && !index_.facts_of(substations.find(*level.substation)).in(k_in_substations)) {
        return str_cat("voltage level `", shown(level.component), "` references unknown substation `",
                       shown(*level.substation), "`");
      }
      for (std::size_t at = 0; at < level.buses.size(); ++at) {
        const std::uint64_t bus = level.buses[at];
        if (!buses_.contains(bus)) {
          return str_cat("voltage level `", shown(level.component), "` references unknown calculated bus ", bus);
        }
        if (repeats_earlier(level.buses, at)) {
          return str_cat("voltage level `", shown(level.component), "` repeats calculated bus ", bus);
        }
        const auto [owner, inserted] = bus_owners_.try_emplace(bus, position);
        if (!inserted) {
          return str_cat("calculated bus ", bus, " belongs to both voltage levels `", shown(*index_[owner->owner()].id),
                         "` and `", shown(level.component), "`");
        }
      }
    }

    ContainerRun levels{NearFinder(index_)};
    for (std::uint32_t i = 0; i < detail_.bus_breaker_buses.size(); ++i) {
      const BusBreakerBus& bus = detail_.bus_breaker_buses[i];
      std::uint32_t container = k_detail_no_identity;
      if (auto message = check_topology_bus(bus, i == duplicate_bus_, levels, "bus breaker bus",
                                            "TopologicalNode", "bus breaker bus", container)) {
        return message;
      }
      index_[positions_[bus_positions_at_ + i]].bus_container = container;
    }
    for (std::uint32_t i = 0; i < detail_.connectivity_nodes.size(); ++i) {
      const ConnectivityNode& node = detail_.connectivity_nodes[i];
      std::uint32_t container = k_detail_no_identity;
      if (auto message = check_topology_bus(node, i == duplicate_node_, levels, "connectivity node",
                                            "ConnectivityNode", "connectivity node", container)) {
        return message;
      }
      DetailIdentityFacts& facts = index_[positions_[node_positions_at_ + i]];
      facts.node_container = container;
      facts.node = i;
    }

    FlatBusSet calculated;
    calculated.reserve(detail_.calculated_buses.size());
    // The calculated bus that lists each connectivity node, by node record.
    std::vector<std::optional<std::uint64_t>> node_claims(
        detail_.calculated_buses.empty() ? 0 : detail_.connectivity_nodes.size());
    NearFinder nodes(index_);
    // The position of each node the calculated buses list, in turn.
    const std::uint32_t* listed_node = positions_.data() + listed_node_positions_at_;
    for (const CalculatedBus& bus : detail_.calculated_buses) {
      if (!calculated.insert(bus.calculated_bus)) {
        return str_cat("duplicate calculated bus ", bus.calculated_bus, " in detailed connectivity");
      }
      const std::uint32_t container = container_of(bus.voltage_level, levels);
      if (container == k_detail_no_identity) {
        return str_cat("calculated bus ", bus.calculated_bus,
                       " references unknown voltage level or connectivity container `", shown(bus.voltage_level), "`");
      }
      if (auto message = claim_bus(bus.calculated_bus, container)) return message;
      for (const ComponentId& node : bus.nodes) {
        // Every listed node exists (checked above).
        const DetailIdentityFacts& entry = index_[*listed_node++];
        if (entry.node_container != container) {
          return str_cat("calculated bus ", bus.calculated_bus, " in `", shown(bus.voltage_level),
                         "` contains connectivity node `", shown(node), "` from `",
                         shown(*index_[entry.node_container].id), "`");
        }
        const std::optional<std::uint64_t>& named = detail_.connectivity_nodes[entry.node].calculated_bus;
        if (named && *named != bus.calculated_bus) {
          return str_cat("connectivity node `", shown(node), "` names calculated bus ", *named,
                         ", but calculated bus ", bus.calculated_bus, " also claims that node");
        }
        std::optional<std::uint64_t>& claim = node_claims[entry.node];
        if (claim) {
          return str_cat("connectivity node `", shown(node), "` is listed by calculated buses ", *claim, " and ",
                         bus.calculated_bus);
        }
        claim = bus.calculated_bus;
      }
    }

    IdSet seen;
    seen.reserve(detail_.busbar_sections.size());
    for (const BusbarSection& section : detail_.busbar_sections) {
      // Spelled out only for a message.
      const auto name = [&] { return shown(section.component); };
      if (!seen.insert(section.component)) return str_cat("duplicate busbar section `", name(), "`");
      const std::uint32_t container = container_of(section.voltage_level, levels);
      if (container == k_detail_no_identity) {
        return str_cat("busbar section `", name(), "` references unknown voltage level or connectivity container `",
                       shown(section.voltage_level), "`");
      }
      const DetailIdentityFacts& node = index_.facts_of(nodes.find(section.node));
      if (node.node_container == k_detail_no_identity) {
        return str_cat("busbar section `", name(), "` references unknown connectivity node `", shown(section.node),
                       "`");
      }
      if (index_[container].is_level() && index_[node.node_container].is_level() && node.node_container != container) {
        return str_cat("busbar section `", name(), "` in `", shown(section.voltage_level),
                       "` references connectivity node `", shown(section.node), "` from `",
                       shown(*index_[node.node_container].id), "`");
      }
    }

    if (auto message = check_terminals()) return message;
    if (auto message = check_switches()) return message;
    return check_connections_and_tap_changers();
  }

  // Whether `values[at]` stands earlier in `values`: a scan for the few buses of a level, a set for
  // a level of many.
  bool repeats_earlier(const std::vector<std::uint64_t>& values, std::size_t at) {
    if (values.size() <= 16) return std::find(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at),
                                              values[at]) != values.begin() + static_cast<std::ptrdiff_t>(at);
    if (at == 0) level_buses_ = FlatBusSet{};
    return !level_buses_.insert(values[at]);
  }

  // Terminal numbers up to this are noted in their equipment's facts, the others in a set.
  static constexpr unsigned k_terminal_bits = 64;

  // Notes that the equipment at `position` declares terminal `number` (not 0); false when it did already.
  bool note_terminal(std::uint32_t position, unsigned number) {
    if (number > k_terminal_bits) return terminals_.insert(detail_identity_key(position, number));
    std::uint64_t& numbers = index_[position].terminal_numbers;
    const std::uint64_t bit = std::uint64_t{1} << (number - 1);
    if ((numbers & bit) != 0) return false;
    numbers |= bit;
    return true;
  }

  std::optional<std::string> check_terminals() {
    IdSet identities;
    ContainerRun levels{NearFinder(index_)};
    NearFinder buses(index_);
    NearFinder nodes(index_);
    for (std::size_t i = 0; i < detail_.terminals.size(); ++i) {
      const Terminal& terminal = detail_.terminals[i];
      // Spelled out only for a message.
      const auto equipment = [&] { return shown(terminal.equipment); };
      const unsigned number = terminal.terminal;
      if (number == 0) return str_cat("equipment `", equipment(), "` has terminal 0");
      if (!note_terminal(positions_[terminal_positions_at_ + i], number)) {
        return str_cat("equipment `", equipment(), "` repeats terminal ", number);
      }
      if (terminal.component && !identities.insert(*terminal.component)) {
        return str_cat("duplicate terminal identity `", shown(*terminal.component), "`");
      }
      // A bus whose checked container is the terminal's level names the level as well: the level is
      // known and the bus is in it, so neither needs a lookup of its own.
      std::uint32_t level = k_detail_no_identity;
      std::uint32_t bus_container = k_detail_no_identity;
      if (terminal.bus) {
        bus_container = index_.facts_of(buses.find(*terminal.bus)).bus_container;
        if (bus_container != k_detail_no_identity && index_.holds(bus_container, terminal.voltage_level)) {
          level = bus_container;
        }
      }
      const bool bus_in_level = level != k_detail_no_identity;
      if (!bus_in_level) {
        level = container_of(terminal.voltage_level, levels);
        if (level == k_detail_no_identity) {
          return str_cat("equipment `", equipment(), "` terminal ", number,
                         " references unknown voltage level or connectivity container `", shown(terminal.voltage_level),
                         "`");
        }
      }
      for (const OptionalComponentId* bus : {&terminal.bus, &terminal.connectable_bus}) {
        if (!*bus) continue;
        if (bus == &terminal.bus && bus_in_level) continue;
        // A connectable bus that is the bus itself was checked with it.
        if (bus == &terminal.connectable_bus && terminal.bus && same_identity(*terminal.bus, **bus)) continue;
        const std::uint32_t container =
            bus == &terminal.bus ? bus_container : index_.facts_of(index_.find(**bus)).bus_container;
        if (container == k_detail_no_identity) {
          return str_cat("equipment `", equipment(), "` terminal ", number, " references unknown bus breaker bus `",
                         shown(**bus), "`");
        }
        if (container != level) {
          return str_cat("equipment `", equipment(), "` terminal ", number, " in `", shown(terminal.voltage_level),
                         "` references bus `", shown(**bus), "` from `", shown(*index_[container].id), "`");
        }
      }
      if (terminal.node) {
        const DetailIdentityFacts& found = index_.facts_of(nodes.find(*terminal.node));
        if (found.node_container == k_detail_no_identity) {
          return str_cat("equipment `", equipment(), "` terminal ", number, " references unknown connectivity node `",
                         shown(*terminal.node), "`");
        }
        if (found.node_container != level) {
          return str_cat("equipment `", equipment(), "` terminal ", number, " in `", shown(terminal.voltage_level),
                         "` references connectivity node `", shown(*terminal.node), "` from `",
                         shown(*index_[found.node_container].id), "`");
        }
      }
    }
    return std::nullopt;
  }

  std::optional<std::string> check_switches() {
    IdSet seen;
    seen.reserve(detail_.switches.size());
    ContainerRun levels{NearFinder(index_)};
    NearFinder ends[2] = {NearFinder(index_), NearFinder(index_)};
    for (const TopologySwitch& element : detail_.switches) {
      // Spelled out only for a message.
      const auto name = [&] { return shown(element.component); };
      if (!seen.insert(element.component)) return str_cat("duplicate topology switch `", name(), "`");
      const std::uint32_t container = container_of(element.voltage_level, levels);
      if (container == k_detail_no_identity) {
        return str_cat("topology switch `", name(), "` references unknown voltage level or connectivity container `",
                       shown(element.voltage_level), "`");
      }
      const DetailIdentityFacts& level = index_[container];
      for (int side = 0; side < 2; ++side) {
        const TopologyEndpoint& endpoint = side == 0 ? element.endpoint1 : element.endpoint2;
        const DetailIdentityFacts& found = index_.facts_of(ends[side].find(endpoint.component, ends[1 - side]));
        if (endpoint.kind == TopologyEndpointKind::node) {
          if (found.node_container == k_detail_no_identity) {
            return str_cat("topology switch `", name(), "` references unknown connectivity node `",
                           shown(endpoint.component), "`");
          }
          if (level.is_level() && level.level_kind == TopologyKind::bus_breaker) {
            return str_cat("topology switch `", name(), "` uses a node endpoint in bus breaker voltage level `",
                           shown(element.voltage_level), "`");
          }
        } else {
          if (found.bus_container == k_detail_no_identity) {
            return str_cat("topology switch `", name(), "` references unknown bus breaker bus `",
                           shown(endpoint.component), "`");
          }
          if (level.is_level() && level.level_kind == TopologyKind::node_breaker) {
            return str_cat("topology switch `", name(), "` uses a bus endpoint in node breaker voltage level `",
                           shown(element.voltage_level), "`");
          }
        }
      }
    }
    return std::nullopt;
  }

  std::optional<std::string> check_connections_and_tap_changers() {
    NearFinder levels(index_);
    NearFinder ends[2] = {NearFinder(index_), NearFinder(index_)};
    for (const InternalConnection& connection : detail_.internal_connections) {
      const std::uint32_t level = levels.find(connection.voltage_level);
      if (!index_.facts_of(level).is_level()) {
        return str_cat("internal connection references unknown voltage level `", shown(connection.voltage_level), "`");
      }
      for (const ComponentId* node : {&connection.node1, &connection.node2}) {
        const DetailIdentityFacts& found = index_.facts_of(ends[node == &connection.node1 ? 0 : 1].find(*node));
        if (found.node_container == k_detail_no_identity) {
          return str_cat("internal connection references unknown connectivity node `", shown(*node), "`");
        }
        if (found.node_container != level) {
          return str_cat("internal connection in `", shown(connection.voltage_level),
                         "` references connectivity node `", shown(*node), "` from `",
                         shown(*index_[found.node_container].id), "`");
        }
      }
    }

    // Transformers are held in the identity list only for this check.
    FlatBusSet windings;
    IdSet identities;
    for (const TapChanger& changer : detail_.tap_changers) {
      // Spelled out only for a message.
      const auto transformer = [&] { return shown(changer.transformer); };
      const unsigned winding = changer.winding;
      if (winding == 0) return str_cat("transformer `", transformer(), "` has a tap changer on winding 0");
      const std::uint32_t position = index_.intern(changer.transformer);
      if (!windings.insert(detail_identity_key(position, winding, static_cast<unsigned>(changer.kind) + 1))) {
        return str_cat("transformer `", transformer(), "` repeats its ",
                       changer.kind == TapChangerKind::ratio ? "Ratio" : "Phase", " tap changer on winding ", winding);
      }
      if (changer.component && !identities.insert(*changer.component)) {
        return str_cat("duplicate tap changer identity `", shown(*changer.component), "`");
      }
      // Steps mostly stand in rising positions, which repeat none; any others are looked through.
      const auto rising = [](const TapChangerStep& a, const TapChangerStep& b) { return a.position >= b.position; };
      if (std::adjacent_find(changer.steps.begin(), changer.steps.end(), rising) != changer.steps.end()) {
        std::set<std::int32_t> positions;
        for (const TapChangerStep& step : changer.steps) {
          if (!positions.insert(step.position).second) {
            return str_cat("transformer `", transformer(), "` winding ", winding, " repeats tap position ",
                           step.position);
          }
        }
      }
      if (changer.regulation_terminal && !declared(*changer.regulation_terminal)) {
        return str_cat("transformer `", transformer(), "` winding ", winding, " regulates unknown equipment terminal `",
                       shown(changer.regulation_terminal->equipment), "` terminal ",
                       static_cast<unsigned>(changer.regulation_terminal->terminal));
      }
    }
    return std::nullopt;
  }

  bool declared(const TerminalReference& reference) const {
    const std::uint32_t position = index_.find(reference.equipment);
    if (position == k_detail_no_identity) return false;
    const unsigned number = reference.terminal;
    if (number >= 1 && number <= k_terminal_bits) return ((index_[position].terminal_numbers >> (number - 1)) & 1u) != 0;
    return terminals_.contains(detail_identity_key(position, number));
  }

  // ---- DC side ----

  std::optional<std::string> check_dc_terminal(const DcTerminal& terminal, std::string_view kind,
                                               const ComponentId& owner) {
    if (terminal.component && !dc_terminals_.insert(*terminal.component)) {
      return str_cat("duplicate DCTerminal `", terminal.component->local_id(), "`");
    }
    if (!terminal.dc_node && !terminal.dc_topological_node) {
      return str_cat("DCTerminal on ", kind, " `", owner.local_id(),
                     "` references neither a DCNode nor a DCTopologicalNode");
    }
    if (terminal.dc_node && !dc_nodes_.contains(*terminal.dc_node)) {
      return str_cat("DCTerminal on ", kind, " `", owner.local_id(), "` references unknown DCNode `",
                     terminal.dc_node->local_id(), "`");
    }
    if (terminal.dc_topological_node && !dc_topological_nodes_.contains(*terminal.dc_topological_node)) {
      return str_cat("DCTerminal on ", kind, " `", owner.local_id(), "` references unknown DCTopologicalNode `",
                     terminal.dc_topological_node->local_id(), "`");
    }
    return std::nullopt;
  }

  std::optional<std::string> check_unit(std::string_view kind, const ComponentId& owner,
                                        const OptionalComponentId& unit) const {
    if (unit && !facts_of(*unit).in(k_in_dc_units)) {
      return str_cat(kind, " `", owner.local_id(), "` references unknown DCConverterUnit `", unit->local_id(), "`");
    }
    return std::nullopt;
  }

  // Whether a DC converter unit or a metadata record declares `id`.
  bool dc_container(const ComponentId& id) {
    const std::uint32_t position = index_.find(id);
    return index_.facts_of(position).in(k_in_dc_units) || metadata_position(position, id) != k_detail_no_identity;
  }

  template <class Record, class... Terminals>
  std::optional<std::string> check_dc_equipment(const std::vector<Record>& records, std::string_view kind,
                                                Terminals... terminals) {
    for (const Record& record : records) {
      if (record.equipment_container && !dc_container(*record.equipment_container)) {
        return str_cat(kind, " `", record.component.local_id(), "` references unknown equipment container `",
                       record.equipment_container->local_id(), "`");
      }
      for (const DcTerminal Record::*terminal : {terminals...}) {
        if (auto message = check_dc_terminal(record.*terminal, kind, record.component)) return message;
      }
    }
    return std::nullopt;
  }

  template <class Station>
  std::optional<std::string> check_stations(const std::vector<Station>& stations, std::string_view kind) {
    for (const Station& station : stations) {
      if (auto message = check_unit(kind, station.component, station.dc_converter_unit)) return message;
      if (auto message = check_dc_terminal(station.dc_terminal1, kind, station.component)) return message;
      if (auto message = check_dc_terminal(station.dc_terminal2, kind, station.component)) return message;
    }
    return std::nullopt;
  }

  // `label` spells the element out, only for a message.
  template <class Label>
  std::optional<std::string> check_regulating(const std::optional<TerminalReference>& reference, Label label) const {
    if (reference && !declared(*reference)) {
      return str_cat(label(), " references undeclared regulating Terminal `", reference->equipment.local_id(),
                     "` number ", static_cast<unsigned>(reference->terminal));
    }
    return std::nullopt;
  }

  template <class Station>
  std::optional<std::string> check_pcc(const std::vector<Station>& stations, std::string_view kind) const {
    for (const Station& station : stations) {
      if (station.pcc_terminal && !declared(*station.pcc_terminal)) {
        return str_cat(kind, " `", station.component.local_id(), "` references undeclared PCC Terminal `",
                       station.pcc_terminal->equipment.local_id(), "` number ",
                       static_cast<unsigned>(station.pcc_terminal->terminal));
      }
    }
    return std::nullopt;
  }

  std::optional<std::string> check_dc() {
    for (const DcConverterUnit& unit : detail_.dc_converter_units) {
      if (!dc_units_.insert(unit.component)) {
        return str_cat("duplicate DCConverterUnit `", unit.component.local_id(), "`");
      }
      if (unit.substation && !facts_of(*unit.substation).in(k_in_substations)) {
        return str_cat("DCConverterUnit `", unit.component.local_id(), "` references unknown Substation `",
                       unit.substation->local_id(), "`");
      }
    }
    for (const DcNode& node : detail_.dc_nodes) {
      if (!dc_nodes_.insert(node.component)) {
        return str_cat("duplicate DCNode `", node.component.local_id(), "`");
      }
    }
    for (const DcTopologicalNode& node : detail_.dc_topological_nodes) {
      if (!dc_topological_nodes_.insert(node.component)) {
        return str_cat("duplicate DCTopologicalNode `", node.component.local_id(), "`");
      }
    }
    for (const DcTopologicalNode& node : detail_.dc_topological_nodes) {
      if (auto message = check_unit("DCTopologicalNode", node.component, node.dc_converter_unit)) return message;
    }
    for (const DcNode& node : detail_.dc_nodes) {
      if (auto message = check_unit("DCNode", node.component, node.dc_converter_unit)) return message;
      if (node.dc_topological_node && !dc_topological_nodes_.contains(*node.dc_topological_node)) {
        return str_cat("DCNode `", node.component.local_id(), "` references unknown DCTopologicalNode `",
                       node.dc_topological_node->local_id(), "`");
      }
    }
    if (auto m = check_dc_equipment(detail_.dc_grounds, "DCGround", &DcGround::dc_terminal)) return m;
    if (auto m = check_dc_equipment(detail_.dc_busbars, "DCBusbar", &DcBusbar::dc_terminal)) return m;
    if (auto m = check_dc_equipment(detail_.dc_lines, "DCLineSegment", &DcLine::dc_terminal1, &DcLine::dc_terminal2)) {
      return m;
    }
    if (auto m = check_dc_equipment(detail_.dc_series_devices, "DCSeriesDevice", &DcSeriesDevice::dc_terminal1,
                                    &DcSeriesDevice::dc_terminal2)) {
      return m;
    }
    if (auto m = check_dc_equipment(detail_.dc_switches, "DCSwitch", &DcSwitch::dc_terminal1,
                                    &DcSwitch::dc_terminal2)) {
      return m;
    }
    if (auto m = check_stations(detail_.voltage_source_converters, "VsConverter")) return m;
    if (auto m = check_stations(detail_.line_commutated_converters, "CsConverter")) return m;

    std::size_t position = 0;
    for (const Generator& generator : body_.generators) {
      if (auto m = check_regulating(generator.regulating_terminal, [&] { return str_cat("generator ", position); })) {
        return m;
      }
      ++position;
    }
    position = 0;
    for (const Branch& branch : body_.branches) {
      if (branch.control) {
        if (auto m = check_regulating(branch.control->regulating_terminal,
                                    [&] { return str_cat("transformer branch ", position); })) {
          return m;
        }
      }
      ++position;
    }
    position = 0;
    for (const Shunt& shunt : body_.shunts) {
      if (shunt.control) {
        if (auto m = check_regulating(shunt.control->regulating_terminal,
                                    [&] { return str_cat("switched shunt ", position); })) {
          return m;
        }
      }
      ++position;
    }
    position = 0;
    for (const Transformer3W& transformer : body_.transformers_3w) {
      for (std::size_t winding = 0; winding < transformer.windings.size(); ++winding) {
        const auto& control = transformer.windings[winding].control;
        if (!control) continue;
        if (auto m = check_regulating(control->regulating_terminal, [&] {
              return str_cat("three winding transformer ", position, " winding ", winding);
            })) {
          return m;
        }
      }
      ++position;
    }
    if (auto m = check_pcc(detail_.voltage_source_converters, "VoltageSourceConverter")) return m;
    return check_pcc(detail_.line_commutated_converters, "LineCommutatedConverter");
  }

  const BalancedNetworkTables& body_;
  const DetailedConnectivity& detail_;
  const BusNumbers& buses_;
  DetailIdentityIndex index_;
  bool metadata_indexed_ = false;  // whether the index holds the metadata records' identities
  // The first record of each list that repeats an identity the list declared before, or `k_detail_no_identity`.
  std::uint32_t duplicate_metadata_ = k_detail_no_identity;
  std::uint32_t duplicate_substation_ = k_detail_no_identity;
  std::uint32_t duplicate_level_ = k_detail_no_identity;
  std::uint32_t duplicate_bus_ = k_detail_no_identity;
  std::uint32_t duplicate_node_ = k_detail_no_identity;
  // The identity position of each record, by list.
  // The identity position of each voltage level, then of each bus-breaker bus, connectivity node and
  // terminal (its equipment's) from where each list's start says, then of each node the calculated
  // buses list, in turn.
  std::vector<std::uint32_t> positions_;
  std::size_t bus_positions_at_ = 0;
  std::size_t node_positions_at_ = 0;
  std::size_t terminal_positions_at_ = 0;
  std::size_t listed_node_positions_at_ = 0;
  BusOwners bus_owners_;                            // calculated bus to the position of its container
  BusOwners::Entry last_claim_;                     // the bus and container `claim_bus` last saw held (none at first)
  FlatBusSet level_buses_;                          // the buses of one voltage level of many
  FlatBusSet terminals_;                            // (equipment position, terminal number) past 64
  IdSet dc_units_;
  IdSet dc_nodes_;
  IdSet dc_topological_nodes_;
  IdSet dc_terminals_;
};

}  // namespace

std::optional<std::string> find_detailed_connectivity_violation(const BalancedNetworkTables& body,
                                                                const BusNumbers& buses) {
  if (!body.detailed_connectivity) return std::nullopt;
  return DetailChecker(body, buses).run();
}

}  // namespace kelvane::tx
