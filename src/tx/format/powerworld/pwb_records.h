// Records of PowerWorld binary cases (`.pwb`): the byte view with its bounds checks, the shared
// work budgets, and the decoders of bus, load, shunt, generator and branch records. A decoder
// either returns the record with the offset after it or a fixed reason text; a rejection is never
// an error by itself (the table search moves on).
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/validation/envelope_checks.h"
#include "tx/network/records.h"

namespace kelvane::tx {

inline constexpr std::uint64_t k_pwb_step_limit = 128'000'000;
// The steps one read may take grow with its bytes, from a floor, up to the step limit: a file that
// does not decode is refused within a small multiple of what decoding one of its size costs.
inline constexpr std::uint64_t k_pwb_steps_per_byte = 256;
inline constexpr std::uint64_t k_pwb_step_floor = 1'000'000;
inline constexpr std::uint64_t k_pwb_record_limit = 16'000'000;
// The bytes of the records the search decodes and keeps, counted at their decoded size, grow with
// the input as the steps do, from a floor that every small case fits in many times over, up to a
// cap: with the steps, a measure of the search's work, so that a file that does not decode is
// refused within a small multiple of what decoding one of its size costs.
inline constexpr std::uint64_t k_pwb_decoded_bytes_per_byte = 256;
inline constexpr std::uint64_t k_pwb_decoded_bytes_floor = 64ull << 20;
inline constexpr std::uint64_t k_pwb_decoded_bytes_cap = 4ull << 30;
// The memory the search holds (the offsets of the records its memos keep, the memo entries of the
// offsets tried and the tables found) grows with the input too, from a floor, up to a cap: a file
// that does not decode is refused before the search holds more than a small multiple of its size.
inline constexpr std::uint64_t k_pwb_held_bytes_per_byte = 32;
inline constexpr std::uint64_t k_pwb_held_bytes_floor = 32ull << 20;
inline constexpr std::uint64_t k_pwb_held_bytes_cap = 1ull << 30;
// What a node of one of the search's hash maps costs beside its value (links, hash, key, the bucket).
inline constexpr std::uint64_t k_pwb_map_node_bytes = 48;
inline constexpr std::uint64_t k_pwb_wide_window = 4'194'304;
inline constexpr std::uint64_t k_pwb_window = 1'024;

// Little-endian reads over the file; `has` tells whether a field lies wholly inside it.
class PwbBytes {
 public:
  explicit PwbBytes(std::string_view data) : data_(data) {}
  std::uint64_t size() const noexcept { return data_.size(); }
  bool has(std::uint64_t offset, std::uint64_t width) const noexcept {
    return offset <= data_.size() && width <= data_.size() - offset;
  }
  std::uint8_t u8(std::uint64_t offset) const noexcept { return static_cast<std::uint8_t>(data_[offset]); }
  std::uint16_t u16(std::uint64_t offset) const noexcept;
  std::uint32_t u32(std::uint64_t offset) const noexcept;
  std::uint64_t u64(std::uint64_t offset) const noexcept;
  float f32(std::uint64_t offset) const noexcept;
  double f64(std::uint64_t offset) const noexcept;
  // Whether every byte of [offset, offset + width) is printable (0x20 to 0x7E); precondition: has.
  bool printable(std::uint64_t offset, std::uint64_t width) const noexcept;
  std::string_view text(std::uint64_t offset, std::uint64_t width) const noexcept {
    return data_.substr(offset, width);
  }

 private:
  std::string_view data_;
};

// The work-step, decoded-record, decoded-byte and held-byte counts of one read, shared by every
// search; all saturate. Decoded or held bytes past their limit spend the steps too, so every search
// stops at once.
struct PwbBudget {
  std::uint64_t steps = 0;
  std::uint64_t records = 0;
  std::uint64_t decoded_bytes = 0;
  std::uint64_t held_bytes = 0;
  std::uint64_t step_limit = k_pwb_step_limit;
  std::uint64_t decoded_byte_limit = k_pwb_decoded_bytes_floor;
  std::uint64_t held_byte_limit = k_pwb_held_bytes_floor;
  // The budget of a read of `input_bytes` bytes.
  static PwbBudget for_input(std::uint64_t input_bytes) noexcept {
    const auto scaled = [&](std::uint64_t per_byte, std::uint64_t floor, std::uint64_t cap) {
      const std::uint64_t grown = input_bytes > cap / per_byte ? cap : input_bytes * per_byte;
      return std::max(floor, grown);
    };
    PwbBudget budget;
    budget.step_limit = scaled(k_pwb_steps_per_byte, k_pwb_step_floor, k_pwb_step_limit);
    budget.decoded_byte_limit = scaled(k_pwb_decoded_bytes_per_byte, k_pwb_decoded_bytes_floor, k_pwb_decoded_bytes_cap);
    budget.held_byte_limit = scaled(k_pwb_held_bytes_per_byte, k_pwb_held_bytes_floor, k_pwb_held_bytes_cap);
    return budget;
  }
  // Counts one step; false once the steps, the decoded bytes or the held bytes exceed their limit.
  bool step() noexcept {
    if (steps != UINT64_MAX) ++steps;
    return !steps_spent();
  }
  // Counts decoded records of the given weight; false once they exceed their limit.
  bool keep(std::uint64_t weight) noexcept {
    records = weight > UINT64_MAX - records ? UINT64_MAX : records + weight;
    return records <= k_pwb_record_limit;
  }
  // Counts what the search keeps until the read ends: `decoded` bytes of work (the decoded size of
  // what it keeps) and `held` bytes of memory; false once either exceeds its limit.
  bool charge(std::uint64_t decoded, std::uint64_t held) noexcept {
    decoded_bytes = decoded > UINT64_MAX - decoded_bytes ? UINT64_MAX : decoded_bytes + decoded;
    held_bytes = held > UINT64_MAX - held_bytes ? UINT64_MAX : held_bytes + held;
    return decoded_bytes <= decoded_byte_limit && held_bytes <= held_byte_limit;
  }
  // A structure the search keeps, whose memory is its work.
  bool hold(std::uint64_t bytes) noexcept { return charge(bytes, bytes); }
  bool steps_spent() const noexcept {
    return steps > step_limit || decoded_bytes > decoded_byte_limit || held_bytes > held_byte_limit;
  }
  bool exceeded() const noexcept { return steps_spent() || records > k_pwb_record_limit; }
};

// The bus numbers of one bus table candidate: a bitmap when it stays small, else a sorted array.
class PwbKnownBuses {
 public:
  explicit PwbKnownBuses(const std::vector<std::uint64_t>& numbers);
  bool contains(std::uint64_t number) const noexcept;

 private:
  std::vector<std::uint64_t> bits_;
  std::vector<std::uint64_t> sorted_;
};

// Upper-cased, trimmed bus names to bus numbers (for step-up transformer low sides).
using PwbBusNames = std::unordered_map<std::string, std::uint64_t, core::SeededHash, std::equal_to<>>;

// A decoded record with the offset after it, or the reason it was rejected.
template <class T>
struct PwbDecoded {
  std::optional<T> value;
  std::string_view reason;
  std::uint64_t end = 0;
  static PwbDecoded reject(std::string_view why) { return PwbDecoded{std::nullopt, why, 0}; }
  static PwbDecoded accept(T record, std::uint64_t end) { return PwbDecoded{std::move(record), {}, end}; }
};

struct PwbBusRecord {
  Bus bus;
  std::optional<Shunt> shunt;
  std::uint32_t flags = 0;
};

struct PwbBranchRecord {
  Branch branch;
  std::uint16_t flags = 0;
  // Whether the record may be a phase-shifting transformer whose shift its layout does not locate:
  // a transformer record, or a legacy-tail record, whose tail tells no ratio-1 transformer from a line.
  bool shift_unread = false;
};

PwbDecoded<PwbBusRecord> decode_pwb_bus_record(const PwbBytes& bytes, std::uint64_t record, std::uint64_t era);
PwbDecoded<Load> decode_load_record(const PwbBytes& bytes, std::uint64_t record, const PwbKnownBuses& known);
PwbDecoded<Shunt> decode_shunt_record(const PwbBytes& bytes, std::uint64_t record, const PwbKnownBuses& known);
PwbDecoded<Generator> decode_presence_generator(const PwbBytes& bytes, std::uint64_t record,
                                                const PwbKnownBuses& known);
PwbDecoded<Generator> decode_separator_generator(const PwbBytes& bytes, std::uint64_t record,
                                                 const PwbKnownBuses& known);
PwbDecoded<Generator> decode_variable_id_generator(const PwbBytes& bytes, std::uint64_t record,
                                                   const PwbKnownBuses& known, bool tailed);
PwbDecoded<PwbBranchRecord> decode_pwb_branch_record(const PwbBytes& bytes, std::uint64_t record,
                                                     const PwbKnownBuses& known, const PwbBusNames& names);

}  // namespace kelvane::tx
