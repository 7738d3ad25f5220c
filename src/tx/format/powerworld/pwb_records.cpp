/*
 * Turns raw bytes at a candidate offset into one bus, load, shunt, generator or branch, or into a
 * short reason why no such record can start there. Nothing in the bytes names the record kind, so
 * the decoders rely on known bus numbers, marker bytes and plausible value ranges to tell a real
 * record from a chance match. Accepted results carry the offset where the record ends, from which
 * a caller can go on. Bus records need no context, but the other decoders take the set of known
 * buses, and step up transformers also the bus names, so buses have to be decoded first. Power
 * values are stored per unit and leave here multiplied by 100.
 */
#include "tx/format/powerworld/pwb_records.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/json/writer.h"
#include "tx/format/mod/numeric_constants.h"
#include "tx/format/mod/text_cells.h"
#include "tx/format/ucte/record_tail.h"

namespace kelvane::tx {
namespace {

constexpr std::string_view k_truncated = "truncated record";
constexpr std::string_view k_unknown_bus = "record references an unknown bus";
// Shared by a value block that fails its ranges and by the variable ID layout when no offset fits.
constexpr std::string_view k_no_layout = "generator record does not match the validated layouts";

// Builds an object with a single text member, used to carry a source identifier that the network
// types have no field for.
Extras one_text_extra(std::string_view key, std::string_view text) {
  core::json::TreeBuilder builder(core::json::ObjectOrder::sorted);
  builder.begin_object();
  builder.key(key);
  builder.string_value(text);
  builder.end_object();
  return Extras{builder.finish()};
}

// The explicit finite test rejects NaN and infinity as well as large magnitudes; the limit itself
// is accepted.
bool finite_within(double value, double limit) noexcept { return std::isfinite(value) && std::fabs(value) <= limit; }

// A variable device ID: a length byte at R+4 and that many printable bytes from R+5.
PwbDecoded<std::string_view> variable_id(const PwbBytes& bytes, std::uint64_t record) {
  // The ID shares its record with a bus number at R+0, which the callers check first. For the ID
  // "12" the length byte holds 2, the text is at R+5 and R+6, and the accepted end is R+7.
  if (!bytes.has(record + 4, 1)) return PwbDecoded<std::string_view>::reject(k_truncated);
  const std::uint64_t length = bytes.u8(record + 4);
  if (length > 8) return PwbDecoded<std::string_view>::reject("device ID length exceeds the field maximum");
  if (!bytes.has(record + 5, length)) return PwbDecoded<std::string_view>::reject(k_truncated);
  if (!bytes.printable(record + 5, length)) return PwbDecoded<std::string_view>::reject("device ID has non printable bytes");
  if (length == 0) return PwbDecoded<std::string_view>::reject("empty device ID");
  return PwbDecoded<std::string_view>::accept(bytes.text(record + 5, length), record + 5 + length);
}

// A fixed-capacity ID: a length byte (1 or 2) at `at` and a two-byte field after it.
std::string_view fixed_capacity_id(const PwbBytes& bytes, std::uint64_t at) {
  // Returns the reason for a failure, and an empty view on success. The field takes three bytes
  // whatever the length, so the next field starts at `at` + 3; with length 1 the second character
  // is not examined.
  if (!bytes.has(at, 1)) return k_truncated;
  const std::uint8_t length = bytes.u8(at);
  if (length != 1 && length != 2) return "fixed capacity ID length not 1 or 2";
  if (!bytes.has(at + 1, 2)) return k_truncated;
  if (!bytes.printable(at + 1, length)) return "fixed capacity ID has non printable bytes";
  return {};
}

// Sets `reason` only on failure. The caller supplies the text for an unknown bus, so the same
// check can serve device buses and regulated buses.
bool known_at(const PwbBytes& bytes, std::uint64_t at, const PwbKnownBuses& known, std::string_view& reason,
              std::string_view unknown) {
  if (!bytes.has(at, 4)) {
    reason = k_truncated;
    return false;
  }
  if (!known.contains(bytes.u32(at))) {
    reason = unknown;
    return false;
  }
  return true;
}

// The head of the presence and separator layouts: a known bus, a known regulated bus and a
// fixed-capacity ID at 8; the reason of the first failure, or nothing.
std::string_view regulated_generator_head(const PwbBytes& bytes, std::uint64_t record, const PwbKnownBuses& known) {
  std::string_view reason;
  if (!known_at(bytes, record, known, reason, k_unknown_bus)) return reason;
  // The regulated bus serves only as evidence that a generator starts here; its number is not
  // carried into the Generator.
  if (!known_at(bytes, record + 4, known, reason, "regulated bus is not a known bus")) return reason;
  return fixed_capacity_id(bytes, record + 8);
}

// The eight values of a generator value block at `at`, or the reason it does not validate.
struct ValueBlock {
  // The order is fixed by generator_from: pg, qg, qmax, qmin, vg, mbase, pmax, pmin. Note that
  // each maximum comes before its minimum.
  float values[8] = {};
};

// Fills the block as it goes, so after a failure the block may be partly written and must not be
// used.
std::string_view read_value_block(const PwbBytes& bytes, std::uint64_t at, ValueBlock& block) {
  if (!bytes.has(at, 32)) return k_truncated;
  for (int i = 0; i < 8; ++i) {
    const float value = bytes.f32(at + 4 * static_cast<std::uint64_t>(i));
    const double wide = value;
    if (!std::isfinite(wide) || !(std::fabs(wide) < 1'000'000.0)) return k_no_layout;
    // Slots 4 and 5 become vg and mbase. Their narrow ranges do most of the work of detecting a
    // misaligned block: all-zero bytes, for example, pass the general magnitude test but fail
    // here, because 0 is below 0.5.
    if (i == 4 && !(value >= 0.5f && wide <= 1.6)) return k_no_layout;
    if (i == 5 && !(wide >= 0.1 && value <= 100'000.0f)) return k_no_layout;
    block.values[i] = value;
  }
  return {};
}

// Powers are scaled from per unit on the 100 MVA base, so a stored pg of 0.85 becomes 85. The
// voltage setpoint and the machine base are taken unscaled.
Generator generator_from(std::uint32_t bus, const ValueBlock& block, bool in_service) {
  Generator generator;
  generator.bus = bus;
  generator.pg = 100.0 * block.values[0];
  generator.qg = 100.0 * block.values[1];
  generator.qmax = 100.0 * block.values[2];
  generator.qmin = 100.0 * block.values[3];
  generator.vg = block.values[4];
  generator.mbase = block.values[5];
  generator.pmax = 100.0 * block.values[6];
  generator.pmin = 100.0 * block.values[7];
  generator.in_service = in_service;
  generator.voltage_regulation_on = true;
  generator.energy_source = EnergySource::other;
  return generator;
}

// The status tail at `at`: separator 0, status 8 or 9, remote regulation percentage 0 to 1,000.
PwbDecoded<Generator> status_tail(const PwbBytes& bytes, std::uint64_t at, std::uint32_t bus,
                                  const ValueBlock& block) {
  if (!bytes.has(at, 6)) return PwbDecoded<Generator>::reject(k_truncated);
  if (bytes.u8(at) != 0) return PwbDecoded<Generator>::reject("generator record separator byte not zero");
  const std::uint8_t status = bytes.u8(at + 1);
  if (status != 8 && status != 9) return PwbDecoded<Generator>::reject("generator status byte not in the validated set");
  // The percentage is only a plausibility test and is not kept. It starts at an odd distance from
  // the separator, which is fine because the readers assemble values byte by byte.
  const double percentage = bytes.f32(at + 2);
  if (!std::isfinite(percentage) || !(percentage >= 0.0 && percentage <= 1'000.0)) {
    return PwbDecoded<Generator>::reject("implausible remote regulation percentage");
  }
  // Bit 0 is the service state: 9 gives a generator in service, 8 one out of service. The tail is
  // 1 + 1 + 4 = 6 bytes.
  return PwbDecoded<Generator>::accept(generator_from(bus, block, (status & 1) != 0), at + 6);
}

// The voltage block of a bus record, layout A (with the balancing authority number) or B.
struct VoltageBlock {
  double vm = 0;
  // In radians as stored; decode_pwb_bus_record converts it to degrees.
  double va = 0;
  // Offset of the first byte after the block, which is also the end of the bus record.
  std::uint64_t end = 0;
};

// Returns an empty view on success. The block is written only once a layout has been read in full,
// so a failed attempt with one layout leaves it untouched for the other.
std::string_view voltage_block(const PwbBytes& bytes, std::uint64_t at, bool with_authority, VoltageBlock& block) {
  if (with_authority) {
    // The cursor runs over the whole file rather than a slice, so its final position is already an
    // absolute offset.
    RecordCursor cursor{bytes.text(0, bytes.size()), at};
    std::pair<double, double> reals;
    if (const std::string_view refused = read_numbered_name_reals(cursor, reals); !refused.empty()) return refused;
    block.vm = reals.first;
    block.va = reals.second;
    block.end = cursor.position;
    return {};
  }
  // Layout B is a length-prefixed string followed by two doubles. With a 4-byte string, vm is at
  // `at` + 8, va at `at` + 16 and the block ends at `at` + 24. An empty string is allowed here.
  std::uint64_t cursor = at;
  if (!bytes.has(cursor, 4)) return k_truncated;
  const std::uint64_t length = bytes.u32(cursor);
  if (length > 64) return "string length exceeds the field maximum";
  cursor += 4;
  if (!bytes.has(cursor, length)) return k_truncated;
  if (!bytes.printable(cursor, length)) return "string has non printable bytes";
  cursor += length;
  if (!bytes.has(cursor, 16)) return k_truncated;
  block.vm = bytes.f64(cursor);
  block.va = bytes.f64(cursor + 8);
  block.end = cursor + 16;
  return {};
}

// Zero, subnormal values, infinities and NaN all fail, which is stricter than a plain test for a
// positive number.
bool positive_normal(float value) noexcept { return std::isnormal(value) && value > 0.0f; }

// Looks for coordinates in the bytes after the voltage block. A mismatch at any step yields no
// location and does not reject the bus. The path to the coordinates depends on the era, the lead
// byte and the flags, so fixed bytes along the way are verified before the two doubles are
// believed.
std::optional<Location> bus_location(const PwbBytes& bytes, std::uint64_t end, std::uint32_t flags,
                                     std::uint64_t era) {
  // Only these two eras are handled, and only with flag bits 12 and 13 set and bits 2, 4 and 10
  // clear. The size test must come before the lead byte is read.
  if ((era != 425 && era != 537) || (flags & 0x3414u) != 0x3000u || end >= bytes.size()) return std::nullopt;
  std::uint64_t c = 0;
  const std::uint8_t lead = bytes.u8(end);
  if (lead == 1) {
    c = end + 1;
  } else if (lead == 0) {
    // Lead byte 0 is followed by two floats, so the next group starts at `end` + 9 instead of
    // `end` + 1. bus_shunt reads the same two floats as its g and b.
    if (!bytes.has(end + 1, 8) || !std::isfinite(bytes.f32(end + 1)) || !std::isfinite(bytes.f32(end + 5))) {
      return std::nullopt;
    }
    c = end + 9;
  } else {
    return std::nullopt;
  }
  if (!bytes.has(c, 14) || !std::isfinite(bytes.f32(c)) || bytes.u32(c + 4) >= 6 || bytes.u8(c + 8) != 5 ||
      !positive_normal(bytes.f32(c + 9)) || bytes.u8(c + 13) != 0) {
    return std::nullopt;
  }
  std::uint64_t d = c + 14;
  // Era 537 has one more zero byte here, which moves everything after it by one.
  if (era == 537) {
    if (!bytes.has(d, 1) || bytes.u8(d) != 0) return std::nullopt;
    d = c + 15;
  }
  const bool bit5 = (flags & 0x20u) != 0;
  if (!bytes.has(d, 3) || bytes.u8(d) != 1 || bytes.u16(d + 1) != (bit5 ? 0x4300 : 0x4000)) return std::nullopt;
  // The gap before the coordinates grows with the flags: 4 bytes at least, 16 if bit 5 is set,
  // plus 4 each for bits 6 and 8. In era 425 with lead byte 1 and those bits clear, `c` is `end` +
  // 1, `d` is `end` + 15 and `t` is `end` + 22, so latitude is at `end` + 22 and longitude at
  // `end` + 30.
  const std::uint64_t s = (bit5 ? 16 : 4) + ((flags & 0x40u) != 0 ? 4 : 0) + ((flags & 0x100u) != 0 ? 4 : 0);
  const std::uint64_t t = d + 3 + s;
  // The last three bytes of the gap must be zero. The gap is at least 4 bytes, so `t` - 3 stays
  // beyond the marker just checked. The same bounds test covers both coordinates.
  if (!bytes.has(t - 3, 3 + 16) || bytes.u8(t - 3) != 0 || bytes.u8(t - 2) != 0 || bytes.u8(t - 1) != 0) {
    return std::nullopt;
  }
  const double latitude = bytes.f64(t);
  const double longitude = bytes.f64(t + 8);
  if (!finite_within(latitude, 90.0) || !finite_within(longitude, 180.0)) return std::nullopt;
  // The file stores latitude first, while Location is filled longitude first.
  return Location{longitude, latitude, std::nullopt};
}

// Reads a fixed shunt from the floats at `end` + 1 and `end` + 5. It can only yield a shunt or
// nothing, never a reason to refuse the bus.
std::optional<Shunt> bus_shunt(const PwbBytes& bytes, std::uint64_t end, std::uint64_t bus) {
  double g = 0.0;
  if (bytes.has(end + 1, 4)) {
    g = bytes.f32(end + 1);
    // An implausible g is treated as zero so that a good b can still produce a shunt; an
    // implausible b drops the shunt altogether.
    if (!finite_within(g, 1'000'000.0)) g = 0.0;
  }
  if (!bytes.has(end + 5, 4)) return std::nullopt;
  const double b = bytes.f32(end + 5);
  if (!finite_within(b, 1'000'000.0)) return std::nullopt;
  // Values this close to zero mean the bus has no shunt, so no empty device is created. A stored b
  // of 0.25 passes and becomes 25.
  if (!(std::fabs(g) > 1e-9 || std::fabs(b) > 1e-9)) return std::nullopt;
  Shunt shunt;
  shunt.bus = bus;
  shunt.g = 100.0 * g;
  shunt.b = 100.0 * b;
  shunt.in_service = true;
  shunt.extras = one_text_extra("ShuntID", "BusShunt");
  return shunt;
}

}  // namespace

// The multi-byte readers assemble little-endian values from single bytes, so neither the host's
// byte order nor alignment matters. They add no bounds test of their own: call has() for the full
// width first.
std::uint16_t PwbBytes::u16(std::uint64_t offset) const noexcept {
  return static_cast<std::uint16_t>(u8(offset) | (u8(offset + 1) << 8));
}

std::uint32_t PwbBytes::u32(std::uint64_t offset) const noexcept {
  std::uint32_t value = 0;
  // Goes from the highest byte down, so the bytes 2A 01 00 00 give 0x12A, or 298.
  for (int i = 3; i >= 0; --i) value = (value << 8) | u8(offset + static_cast<std::uint64_t>(i));
  return value;
}

std::uint64_t PwbBytes::u64(std::uint64_t offset) const noexcept {
  return static_cast<std::uint64_t>(u32(offset)) | (static_cast<std::uint64_t>(u32(offset + 4)) << 32);
}

// Reinterprets the bits unchanged, so arbitrary bytes can come out as NaN or infinity. Callers
// have to test a value before trusting it.
float PwbBytes::f32(std::uint64_t offset) const noexcept { return std::bit_cast<float>(u32(offset)); }

double PwbBytes::f64(std::uint64_t offset) const noexcept { return std::bit_cast<double>(u64(offset)); }

// Accepts ASCII from space to tilde. A width of 0 is accepted, so callers that need text must
// reject empty strings separately.
bool PwbBytes::printable(std::uint64_t offset, std::uint64_t width) const noexcept {
  for (std::uint64_t i = 0; i < width; ++i) {
    const std::uint8_t byte = u8(offset + i);
    if (byte < 0x20 || byte > 0x7E) return false;
  }
  return true;
}

PwbKnownBuses::PwbKnownBuses(const std::vector<std::uint64_t>& numbers) {
  std::uint64_t largest = 0;
  for (std::uint64_t number : numbers) largest = std::max(largest, number);
  const std::uint64_t words = largest / 64 + 1;
  // A bitmap gives the fastest lookup, but its size follows the largest number rather than the
  // count. It is used up to 1,024 words or four words per bus, whichever is more; beyond that a
  // sorted list keeps memory in proportion to the buses. With 100 buses, a largest number of
  // 65,535 needs 1,024 words and gets a bitmap, while 99,999 needs 1,563 and gets the list.
  if (words <= std::max<std::uint64_t>(4 * numbers.size(), 1'024)) {
    bits_.assign(words, 0);
    for (std::uint64_t number : numbers) bits_[number / 64] |= std::uint64_t{1} << (number % 64);
  } else {
    sorted_ = numbers;
    std::sort(sorted_.begin(), sorted_.end());
  }
}

bool PwbKnownBuses::contains(std::uint64_t number) const noexcept {
  // A filled bitmap marks which form is in use; even an empty bus list makes a bitmap of one zero
  // word. The word index is tested first because the number may come straight from the file and
  // lie far beyond the largest bus.
  if (!bits_.empty()) return number / 64 < bits_.size() && (bits_[number / 64] >> (number % 64) & 1) != 0;
  return std::binary_search(sorted_.begin(), sorted_.end(), number);
}

// Checks run from the cheap and selective to the costly, since most offsets tried in a search
// would fail early. Area, zone and voltage sit at distances that depend on the name length and on
// flag bit 0.
PwbDecoded<PwbBusRecord> decode_pwb_bus_record(const PwbBytes& bytes, std::uint64_t record, std::uint64_t era) {
  using Result = PwbDecoded<PwbBusRecord>;
  if (!bytes.has(record, 4)) return Result::reject(k_truncated);
  const std::uint32_t number = bytes.u32(record);
  if (number < 1 || number > 99'999'999) return Result::reject("implausible bus number");
  if (!bytes.has(record + 4, 4)) return Result::reject(k_truncated);
  const std::uint64_t length = bytes.u32(record + 4);
  if (length == 0) return Result::reject("empty bus name");
  if (length > 64) return Result::reject("string length exceeds the field maximum");
  const std::uint64_t flag_at = record + 8 + length;
  // One test covers the name and the flag word after it. The length is already limited to 64, so
  // the sums stay small.
  if (!bytes.has(record + 8, length + 4)) return Result::reject(k_truncated);
  const std::uint32_t flags = bytes.u32(flag_at);
  // Bit 1 must be set. Bits 0, 2, 4, 5, 6, 8, 10, 12 and 13 may vary, and every other bit must be
  // clear.
  if ((flags & 0xFFFFCA8Au) != 2) return Result::reject("bus record flags not in the validated set");
  if (!bytes.printable(record + 8, length)) return Result::reject("string has non printable bytes");
  // With bit 0 clear, two more bytes lie between the flags and the nominal kV. For a 5-byte name
  // the flags are at R+13, so the kV is at R+17 with the bit set and at R+19 without it.
  const std::uint64_t kv_at = (flags & 1u) != 0 ? flag_at + 4 : flag_at + 6;
  if (!bytes.has(kv_at, 4)) return Result::reject(k_truncated);
  const double kv = bytes.f32(kv_at);
  if (!std::isfinite(kv) || kv < 0.0 || kv > 10'000.0) return Result::reject("implausible nominal kV");
  if (!bytes.has(kv_at + 4, 8)) return Result::reject(k_truncated);
  const std::uint32_t area = bytes.u32(kv_at + 4);
  const std::uint32_t zone = bytes.u32(kv_at + 8);
  if (area > 100'000'000 || zone > 100'000'000) return Result::reject("implausible area/zone/BA number");
  VoltageBlock voltage;
  // Layout B is tried only if layout A cannot be read. A block that reads as A but holds
  // implausible values is rejected below without trying B. If both fail, the reason reported is
  // the one from B.
  if (!voltage_block(bytes, kv_at + 12, true, voltage).empty()) {
    if (const std::string_view why = voltage_block(bytes, kv_at + 12, false, voltage); !why.empty()) {
      return Result::reject(why);
    }
  }
  // The angle is still in radians here, so the limit of 100 is far wider than one turn.
  if (!std::isfinite(voltage.vm) || voltage.vm < 0.0 || voltage.vm > 10.0 || !finite_within(voltage.va, 100.0)) {
    return Result::reject("implausible voltage solution");
  }
  PwbBusRecord out;
  out.flags = flags;
  Bus& bus = out.bus;
  bus.id = number;
  bus.kind = BusKind::pq;
  bus.name = std::string{bytes.text(record + 8, length)};
  bus.vm = voltage.vm;
  bus.va = voltage.va * k_degrees_per_radian;
  bus.base_kv = kv;
  bus.vmax = 1.1;
  bus.vmin = 0.9;
  bus.area = area;
  bus.zone = zone;
  if (auto location = bus_location(bytes, voltage.end, flags, era)) bus.location = *location;
  out.shunt = bus_shunt(bytes, voltage.end, number);
  // The end is that of the voltage block. Location and shunt are read from beyond it but do not
  // move it, so the next record does not necessarily start at this offset.
  return Result::accept(std::move(out), voltage.end);
}

PwbDecoded<Load> decode_load_record(const PwbBytes& bytes, std::uint64_t record, const PwbKnownBuses& known) {
  using Result = PwbDecoded<Load>;
  std::string_view reason;
  if (!known_at(bytes, record, known, reason, k_unknown_bus)) return Result::reject(reason);
  const auto id = variable_id(bytes, record);
  if (!id.value) return Result::reject(id.reason);
  const std::uint64_t length = id.value->size();
  // With the ID "1" the status is at R+6, p at R+7, q at R+11, and the record ends at R+15.
  if (!bytes.has(record, 14 + length)) return Result::reject(k_truncated);
  const std::uint8_t status = bytes.u8(record + 5 + length);
  if (status > 1) return Result::reject("load status byte not in the validated set");
  double p = 100.0 * bytes.f32(record + 6 + length);
  double q = 100.0 * bytes.f32(record + 10 + length);
  bool in_service = true;
  std::uint64_t end = record + 14 + length;
  // Status 0 with zero power sends the decoder to a second pair of values at R+25, a fixed offset
  // that does not move with the ID length. All 41 bytes are required, even if the shorter form
  // turns out to apply.
  if (status == 0 && std::fabs(p) < 1e-30 && std::fabs(q) < 1e-30) {
    if (!bytes.has(record, 41)) return Result::reject(k_truncated);
    const double first = 100.0 * bytes.f32(record + 25);
    const double second = 100.0 * bytes.f32(record + 29);
    // A pair of exactly 1.0 and 0.0 per unit is taken as a marker rather than as power. The real
    // pair then follows at R+33, the record ends at R+41 instead of R+33, and the load is out of
    // service.
    const bool marker = std::fabs(first - 100.0) <= 1e-6 && std::fabs(second) <= 1e-30;
    double chosen_p = first;
    double chosen_q = second;
    end = record + 33;
    if (marker) {
      chosen_p = 100.0 * bytes.f32(record + 33);
      chosen_q = 100.0 * bytes.f32(record + 37);
      end = record + 41;
    }
    // If the second pair is zero too, the load stays in service at zero power, but the longer end
    // still holds. The negated form lets NaN through to the finite test below, which rejects it.
    if (!(std::fabs(chosen_p) <= 1e-30 && std::fabs(chosen_q) <= 1e-30)) {
      p = chosen_p;
      q = chosen_q;
      in_service = !marker;
    }
  }
  if (!finite_within(p, 1'000'000.0) || !finite_within(q, 1'000'000.0)) return Result::reject("implausible load power");
  Load load;
  load.bus = bytes.u32(record);
  load.p = p;
  load.q = q;
  load.in_service = in_service;
  load.extras = one_text_extra("LoadID", *id.value);
  return Result::accept(std::move(load), end);
}

PwbDecoded<Shunt> decode_shunt_record(const PwbBytes& bytes, std::uint64_t record, const PwbKnownBuses& known) {
  using Result = PwbDecoded<Shunt>;
  std::string_view reason;
  if (!known_at(bytes, record, known, reason, k_unknown_bus)) return Result::reject(reason);
  const auto id = variable_id(bytes, record);
  if (!id.value) return Result::reject(id.reason);
  if (!bytes.has(record, 28)) return Result::reject(k_truncated);
  // The value lies at a fixed offset: the longest ID ends at R+13, well before R+24. The record
  // supplies no conductance and no status, so g is 0 and the shunt is in service.
  const double b = 100.0 * bytes.f32(record + 24);
  if (!finite_within(b, 1'000'000.0)) return Result::reject("implausible shunt MVAr");
  Shunt shunt;
  shunt.bus = bytes.u32(record);
  shunt.g = 0.0;
  shunt.b = b;
  shunt.in_service = true;
  shunt.extras = one_text_extra("ShuntID", *id.value);
  return Result::accept(std::move(shunt), record + 28);
}

PwbDecoded<Generator> decode_presence_generator(const PwbBytes& bytes, std::uint64_t record,
                                                const PwbKnownBuses& known) {
  using Result = PwbDecoded<Generator>;
  if (const std::string_view why = regulated_generator_head(bytes, record, known); !why.empty()) {
    return Result::reject(why);
  }
  if (!bytes.has(record + 11, 1)) return Result::reject(k_truncated);
  if (bytes.u8(record + 11) != 1) return Result::reject("generator record lead byte not 1");
  if (!bytes.has(record + 12, 2)) return Result::reject(k_truncated);
  const std::uint8_t presence = bytes.u8(record + 13);
  // Only bits 0, 1 and 5 may be set. They decide which optional fields stand before the value
  // block, so an unknown bit would make the block's position uncertain.
  if ((presence & ~0x23u) != 0) return Result::reject("generator presence byte not in the validated set");
  if ((presence & 0x22u) == 0x22u) return Result::reject("generator presence bits 1 and 5 together are unobserved");
  std::uint64_t cursor = record + 14;
  // Bit 0 and bit 5 each add one float, and bit 1 adds one byte. These fields are stepped over and
  // their contents dropped. Presence 0 puts the value block at R+14 and the record's end at R+52;
  // presence 0x21 puts them at R+22 and R+60.
  for (const std::uint8_t bit : {std::uint8_t{0x01}, std::uint8_t{0x20}}) {
    if ((presence & bit) == 0) continue;
    if (!bytes.has(cursor, 4)) return Result::reject(k_truncated);
    if (!finite_within(bytes.f32(cursor), 1'000'000.0)) {
      return Result::reject("implausible presence gated generator value");
    }
    cursor += 4;
  }
  if ((presence & 0x02u) != 0) {
    if (!bytes.has(cursor, 1)) return Result::reject(k_truncated);
    cursor += 1;
  }
  ValueBlock block;
  if (const std::string_view why = read_value_block(bytes, cursor, block); !why.empty()) return Result::reject(why);
  return status_tail(bytes, cursor + 32, bytes.u32(record), block);
}

PwbDecoded<Generator> decode_separator_generator(const PwbBytes& bytes, std::uint64_t record,
                                                 const PwbKnownBuses& known) {
  using Result = PwbDecoded<Generator>;
  if (const std::string_view why = regulated_generator_head(bytes, record, known); !why.empty()) {
    return Result::reject(why);
  }
  if (!bytes.has(record + 11, 2)) return Result::reject(k_truncated);
  // These zero bytes tell this layout from the presence layout, which needs a 1 at R+11. Here
  // nothing is optional: the block is at R+13, the tail at R+45 and the end at R+51.
  if (bytes.u8(record + 11) != 0 || bytes.u8(record + 12) != 0) {
    return Result::reject("generator record separator bytes not zero");
  }
  ValueBlock block;
  if (const std::string_view why = read_value_block(bytes, record + 13, block); !why.empty()) return Result::reject(why);
  return status_tail(bytes, record + 45, bytes.u32(record), block);
}

PwbDecoded<Generator> decode_variable_id_generator(const PwbBytes& bytes, std::uint64_t record,
                                                   const PwbKnownBuses& known, bool tailed) {
  using Result = PwbDecoded<Generator>;
  std::string_view reason;
  if (!known_at(bytes, record, known, reason, k_unknown_bus)) return Result::reject(reason);
  const auto id = variable_id(bytes, record);
  if (!id.value) return Result::reject(id.reason);
  // The block's start is found by trial, and the first of the four offsets whose values pass is
  // taken. If the tail after that block then fails, the record is rejected without trying later
  // offsets. A block at offset 10 ends the record at R+42 untailed, or at R+48 with a tail.
  for (std::uint64_t offset = 9; offset <= 12; ++offset) {
    ValueBlock block;
    if (!read_value_block(bytes, record + offset, block).empty()) continue;
    // Without a tail there is no status to read, so the generator is reported in service.
    if (!tailed) return Result::accept(generator_from(bytes.u32(record), block, true), record + offset + 32);
    return status_tail(bytes, record + offset + 32, bytes.u32(record), block);
  }
  return Result::reject(k_no_layout);
}

namespace {

using BranchResult = PwbDecoded<PwbBranchRecord>;

BranchResult step_up_transformer(const PwbBytes& bytes, std::uint64_t record, const PwbKnownBuses& known,
                                 const PwbBusNames& names) {
  // Must precede the read at `record` - 8, since the unsigned subtraction would wrap near the
  // start of the file.
  if (record < 8) return BranchResult::reject("step up transformer anchor before record");
  if (!bytes.has(record, 4)) return BranchResult::reject(k_truncated);
  const std::uint32_t high = bytes.u32(record);
  if (!known.contains(high)) return BranchResult::reject("step up transformer high side bus is unknown");
  const double anchor = bytes.f32(record - 8);
  if (!std::isfinite(anchor) || std::fabs(anchor - 100.0) > 0.001) {
    return BranchResult::reject("step up transformer nominal anchor missing");
  }
  if (!bytes.has(record, 201)) return BranchResult::reject(k_truncated);
  const double impedance = bytes.f32(record + 17);
  const double base = bytes.f32(record + 197);
  if (!std::isfinite(impedance) || impedance < 0.0 || impedance > 100.0 || !std::isfinite(base) || base < 0.1 ||
      base > 100'000.0) {
    return BranchResult::reject("step up transformer impedance anchor missing");
  }
  if (!bytes.has(record + 356, 4)) return BranchResult::reject(k_truncated);
  const std::uint64_t length = bytes.u32(record + 356);
  if (length > 64) return BranchResult::reject("string length exceeds the field maximum");
  if (!bytes.has(record + 360, length)) return BranchResult::reject(k_truncated);
  if (!bytes.printable(record + 360, length)) return BranchResult::reject("string has non printable bytes");
  std::string upper{bytes.text(record + 360, length)};
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  const std::size_t word_start = upper.find_first_not_of(" \t\n\v\f\r");
  if (word_start == std::string::npos) return BranchResult::reject("step up transformer name is empty");
  if (upper.find("STEP UP") == std::string::npos) return BranchResult::reject("step up transformer name anchor missing");
  // The low side is the bus named "GEN {first word}"; a name that itself starts with the word GEN
  // ("GEN 7 STEP UP") names its generator bus by the word after it.
  std::size_t word_end = upper.find_first_of(" \t\n\v\f\r", word_start);
  // If the name has only one word, `word_end` is npos and substr stops at the end of the string.
  std::string word = upper.substr(word_start, word_end - word_start);
  if (word == "GEN" && word_end != std::string::npos) {
    const std::size_t next = upper.find_first_not_of(" \t\n\v\f\r", word_end);
    if (next != std::string::npos) {
      word_end = upper.find_first_of(" \t\n\v\f\r", next);
      word = upper.substr(next, word_end - next);
    }
  }
  // "Gen 7 Step Up" gives the word 7 and looks up "GEN 7"; "Alta Step Up" looks up "GEN ALTA". The
  // key is always upper case, whatever the case in the file.
  const std::string lookup = "GEN " + word;
  const auto low = names.find(lookup);
  if (low == names.end()) return BranchResult::reject("step up transformer low side bus is unknown");
  if (low->second == high) return BranchResult::reject("step up transformer has identical endpoints");
  PwbBranchRecord out;
  out.branch.from = high;
  out.branch.to = low->second;
  out.branch.x = impedance * base / 100.0;
  out.branch.tap = 1.0;
  out.branch.in_service = true;
  // This form reads no phase shift, and the flag tells the caller so.
  out.shift_unread = true;
  return BranchResult::accept(std::move(out), record + 360 + length);
}

BranchResult regular_branch(const PwbBytes& bytes, std::uint64_t record, const PwbKnownBuses& known) {
  if (!bytes.has(record, 8)) return BranchResult::reject(k_truncated);
  std::uint64_t ends[2] = {};
  for (int i = 0; i < 2; ++i) {
    // Endpoints are signed and only their magnitude identifies the bus, so -1042 means bus 1042.
    // Negation is done in 64 bits, and the smallest 32-bit value is refused outright.
    const std::int32_t stored = static_cast<std::int32_t>(bytes.u32(record + 4 * static_cast<std::uint64_t>(i)));
    if (stored == 0 || stored == std::numeric_limits<std::int32_t>::min()) {
      return BranchResult::reject("invalid branch endpoint");
    }
    ends[i] = static_cast<std::uint64_t>(stored < 0 ? -static_cast<std::int64_t>(stored) : stored);
  }
  if (!known.contains(ends[0]) || !known.contains(ends[1]) || ends[0] == ends[1]) {
    return BranchResult::reject("branch references unknown buses");
  }
  if (!bytes.has(record + 8, 2)) return BranchResult::reject(k_truncated);
  const std::uint16_t flags = bytes.u16(record + 8);
  // Bits 2, 3 and 6 must be set; bits 0, 1, 4, 5, 7, 10 and 14 may vary, and the rest must be
  // clear.
  if ((flags & 0xBB4Cu) != 0x004Cu) return BranchResult::reject("branch record flags not in the validated set");
  std::optional<std::string_view> circuit;
  if ((flags & 1u) == 0) {
    if (const std::string_view why = fixed_capacity_id(bytes, record + 10); !why.empty()) {
      return BranchResult::reject(why);
    }
    circuit = bytes.text(record + 11, bytes.u8(record + 10));
  }
  // Bit 0 set means the circuit ID is absent, and bit 1 set means the third rating is absent. With
  // flags 0x004C both are present, so `q` is R+13 and the tail starts at R+41; with 0x004F both
  // are missing and the tail starts at R+34.
  const std::uint64_t q = (flags & 1u) != 0 ? record + 10 : record + 13;
  const bool has_rate_c = (flags & 2u) == 0;
  const std::uint64_t tail = q + (has_rate_c ? 28 : 24);
  if (!bytes.has(q, 12)) return BranchResult::reject(k_truncated);
  const double r = bytes.f32(q);
  const double x = bytes.f32(q + 4);
  const double b = bytes.f32(q + 8);
  if (!finite_within(r, 10'000.0) || !finite_within(x, 10'000.0) || !finite_within(b, 10'000.0)) {
    return BranchResult::reject("implausible branch impedance");
  }
  // The four bytes at `q` + 12 are stepped over without being read.
  if (!bytes.has(q + 16, has_rate_c ? 12 : 8)) return BranchResult::reject(k_truncated);
  double rates[3] = {0.0, 0.0, 0.0};
  for (int i = 0; i < (has_rate_c ? 3 : 2); ++i) {
    const double rate = bytes.f32(q + 16 + 4 * static_cast<std::uint64_t>(i));
    if (!std::isfinite(rate) || rate < 0.0 || rate > 1'000'000.0) return BranchResult::reject("implausible branch rating");
    rates[i] = rate;
  }
  if (!bytes.has(tail, 4)) return BranchResult::reject(k_truncated);
  const std::uint32_t tag = bytes.u32(tail);
  double tap = 0.0;
  std::uint64_t end = 0;
  // Stays true unless the tail is of tag 12 with kind 1.
  bool shift_unread = true;
  if (tag == 5) {
    if (!bytes.has(tail + 4, 16)) return BranchResult::reject(k_truncated);
    for (std::uint64_t word = 1; word <= 4; ++word) {
      if (bytes.u32(tail + 4 * word) != 0) return BranchResult::reject("legacy branch tail marker is not zero filled");
    }
    end = tail + 20;
    // The ratio lies past the record's end, so it is optional: a missing, implausible or unit
    // value leaves tap at 0 and the branch is still accepted. In the tag 12 form a bad ratio
    // rejects the record, and a ratio of 1 is kept.
    const double stored = bytes.has(tail + 22, 4) ? bytes.f32(tail + 22) : 0.0;
    if (std::isfinite(stored) && stored >= 0.2 && stored <= 5.0 && std::fabs(stored - 1.0) > 1e-6) tap = stored;
  } else if (tag == 12) {
    if (!bytes.has(tail + 4, 44)) return BranchResult::reject(k_truncated);
    for (std::uint64_t i = 1; i <= 11; ++i) {
      if (!finite_within(bytes.f32(tail + 4 * i), 1'000'000.0)) {
        return BranchResult::reject("implausible branch rating block value");
      }
    }
    if (!bytes.has(tail + 48, 2)) return BranchResult::reject(k_truncated);
    if (bytes.u8(tail + 48) != 0) return BranchResult::reject("branch record separator byte not zero");
    const std::uint8_t kind = bytes.u8(tail + 49);
    if (kind == 1) {
      // With the tail at R+41, kind 1 ends the record at R+91, and kind 0, which adds a 4-byte
      // ratio, at R+95.
      end = tail + 50;
      shift_unread = false;
    } else if (kind == 0) {
      if (!bytes.has(tail + 50, 4)) return BranchResult::reject(k_truncated);
      const double stored = bytes.f32(tail + 50);
      if (!std::isfinite(stored) || stored < 0.2 || stored > 5.0) return BranchResult::reject("implausible transformer tap");
      tap = stored;
      end = tail + 54;
    } else {
      return BranchResult::reject("branch kind marker not in the validated set");
    }
  } else {
    return BranchResult::reject("branch tail tag not in the validated set");
  }
  PwbBranchRecord out;
  out.flags = flags;
  out.shift_unread = shift_unread;
  Branch& branch = out.branch;
  branch.from = ends[0];
  branch.to = ends[1];
  branch.r = r;
  branch.x = x;
  branch.b = b;
  branch.rate_a = 100.0 * rates[0];
  branch.rate_b = 100.0 * rates[1];
  branch.rate_c = 100.0 * rates[2];
  branch.tap = tap;
  branch.in_service = true;
  if (circuit) {
    const std::string_view trimmed = trim_white_space(*circuit);
    // Circuit "1" is the ordinary case and is not recorded. Trimming comes first because a
    // two-byte ID may be padded with a space.
    if (trimmed != "1") branch.extras = one_text_extra("LineCircuit", trimmed);
  }
  return BranchResult::accept(std::move(out), end);
}

}  // namespace

PwbDecoded<PwbBranchRecord> decode_pwb_branch_record(const PwbBytes& bytes, std::uint64_t record,
                                                     const PwbKnownBuses& known, const PwbBusNames& names) {
  // The step up form goes first because its anchors and name test are far more specific. When both
  // forms fail, the caller sees only the reason from the regular form.
  BranchResult step_up = step_up_transformer(bytes, record, known, names);
  if (step_up.value) return step_up;
  return regular_branch(bytes, record, known);
}

}  // namespace kelvane::tx
