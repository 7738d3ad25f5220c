/*
 * Builds a geographic layer from the raw display bytes in stages: the display reader supplies the
 * substations and the save stamp, a search finds the bus table, and a last scan collects the
 * drawing objects that repeat the stamp. Bus objects are placed during that scan, while branch
 * objects wait until it ends because a route needs both of its buses placed. Table rows hold views
 * into the input, so the bytes must stay alive throughout. A table candidate that fails a layout
 * test is dropped quietly, whereas a spent step count or two accepted tables refuse the file.
 */
#include "tx/format/powerworld/pwd_positions.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/validation/text.h"
#include "tx/geo/diagnostics.h"

namespace kelvane::tx {
namespace {

constexpr std::uint64_t k_bus_step_limit = 1'000'000;
constexpr std::uint64_t k_record_size = 38;
constexpr double k_coordinate_bound = 10'000'000.0;
constexpr std::uint16_t k_bus_table_mark = 3900;
constexpr std::uint16_t k_substation_table_mark = 3901;
constexpr std::uint16_t k_bus_object = 10110;
constexpr std::uint16_t k_branch_object = 10163;
constexpr std::uint16_t k_branch_object_alternate = 10167;
constexpr std::uint16_t k_route_record = 12593;
constexpr std::uint32_t k_max_route_points = 100'000;

CaseError pwd_positions_refusal(std::string message) {
  return CaseError{CaseError::FormatRead{k_powerworld_pwd_label, std::move(message)}};
}

CaseError bus_search_spent() { return pwd_positions_refusal("bus identity search exceeded its work limit"); }

bool is_coordinate(double value) { return std::isfinite(value) && std::fabs(value) <= k_coordinate_bound; }

// A drawing record frame at `at` that repeats the stamp, with finite coordinates inside the bound
// and single-precision copies equal to them bit for bit.
bool is_drawing_object(const PwbBytes& bytes, std::uint64_t at, std::uint32_t stamp) {
  if (!bytes.has(at, k_record_size) || bytes.u32(at + 18) != stamp) return false;
  const double x = bytes.f64(at + 22);
  const double y = bytes.f64(at + 30);
  // The copies are compared as bits, so 0.0 and -0.0 differ; for x = 1.5 the word at +2 must be
  // exactly 0x3FC00000.
  return is_coordinate(x) && is_coordinate(y) &&
         bytes.u32(at + 2) == std::bit_cast<std::uint32_t>(static_cast<float>(x)) &&
         bytes.u32(at + 6) == std::bit_cast<std::uint32_t>(static_cast<float>(y));
}

// cut_off is kept apart from none because find_pwd_label may move on to a second offset after
// none, but gives up when the file ends inside a possible label.
enum class LabelAt : std::uint8_t { none, cut_off, complete };

// What stands at `at`: a complete label, a length of 1 to 64 whose text runs past the end (or fewer
// than four bytes), or anything else.
LabelAt label_at(const PwbBytes& bytes, std::uint64_t at) {
  if (!bytes.has(at, 4)) return LabelAt::cut_off;
  const std::uint64_t length = bytes.u32(at);
  if (length < 1 || length > 64) return LabelAt::none;
  if (!bytes.has(at + 4, length)) return LabelAt::cut_off;
  // A text that fits but leaves fewer than four bytes for the FF mark counts as none, not cut_off.
  if (!bytes.printable(at + 4, length) || !bytes.has(at + 4 + length, 4) || bytes.u32(at + 4 + length) != 0xFFFFFFFFu) {
    return LabelAt::none;
  }
  return LabelAt::complete;
}

// One candidate bus identity table from `at`: its rows when it ends with at least one, an empty map
// when it is dropped or ends without rows, or the work-limit refusal.
CaseResult<std::map<std::uint32_t, std::string_view>> walk_bus_table(const PwbBytes& bytes, std::uint64_t at,
                                                                     std::uint64_t& steps) {
  using Rows = std::map<std::uint32_t, std::string_view>;
  // Each row is a number, a text length, the text, the number again, a zero byte, an opaque
  // length, the opaque bytes and a float.
  Rows rows;
  while (true) {
    // A walk stops before it would pass the limit, so the shared count never exceeds it and
    // find_bus_table can test for equality.
    if (steps >= k_bus_step_limit) return bus_search_spent();
    ++steps;
    // The end mark needs six bytes and a row at least eight, so the mark is tested first; read as
    // a row number, 0xFFFFFFFF would be out of range and drop the table.
    if (bytes.has(at, 6) && bytes.u32(at) == 0xFFFFFFFFu && bytes.u16(at + 4) == k_substation_table_mark) return rows;
    if (!bytes.has(at, 8)) return Rows{};
    const std::uint32_t number = bytes.u32(at);
    const std::uint64_t length = bytes.u32(at + 4);
    // length + 9 covers the text, the repeated number (4), the zero byte (1) and the opaque length
    // (4), which is read next.
    if (number < 1 || number > 99'999'999 || length < 1 || length > 64 || !bytes.has(at + 8, length + 9) ||
        !bytes.printable(at + 8, length) || bytes.u32(at + 8 + length) != number || bytes.u8(at + 12 + length) != 0) {
      return Rows{};
    }
    const std::uint64_t opaque = bytes.u32(at + 13 + length);
    if (opaque > 64 || !bytes.has(at + 17 + length, opaque + 4)) return Rows{};
    const float value = bytes.f32(at + 17 + length + opaque);
    if (!std::isfinite(value) || value < 0.0f || value > 10'000.0f) return Rows{};
    // A number that occurs twice drops the whole candidate, not just the row.
    if (!rows.emplace(number, bytes.text(at + 8, length)).second) return Rows{};
    // With a 5-byte name and 3 opaque bytes the next row starts 21 + 5 + 3 = 29 bytes on.
    at += 21 + length + opaque;
  }
}

// The one bus identity table of the file (empty when there is none).
CaseResult<std::map<std::uint32_t, std::string_view>> find_bus_table(const PwbBytes& bytes) {
  std::map<std::uint32_t, std::string_view> accepted;
  std::uint64_t steps = 0;
  // The scan moves one byte at a time and does not jump over an accepted table, so a second mark
  // inside it that also walks to the end makes the file ambiguous.
  for (std::uint64_t k = 0; k + 2 <= bytes.size(); ++k) {
    if (bytes.u16(k) != k_bus_table_mark) continue;
    auto rows = walk_bus_table(bytes, k + 2, steps);
    if (!rows.ok()) return std::move(rows).error();
    if (!rows.value().empty()) {
      if (!accepted.empty()) return pwd_positions_refusal("ambiguous bus identity tables");
      accepted = std::move(rows.value());
    }
    // A walk that ended on the very last step is refused too, even if its table was complete.
    if (steps == k_bus_step_limit) return bus_search_spent();
  }
  return accepted;
}

// The bus a bus drawing object at `at` names, when its label, tag and number bytes are readable.
std::optional<std::uint32_t> bus_object_number(const PwbBytes& bytes, std::uint64_t at) {
  // For an object at 1000 with a 5-byte label, the end is 1000 + 67 + 4 + 5 = 1076, the tag is at
  // 1093 and the number at 1094.
  const std::optional<std::uint64_t> end = find_pwd_label(bytes, at, {67});
  if (!end || !bytes.has(*end + 17, 5) || bytes.u8(*end + 17) != 3) return std::nullopt;
  return bytes.u32(*end + 18);
}

// The route feature of a branch drawing object at `at` between two placed buses, or nothing.
std::optional<GeoFeature> branch_feature(const PwbBytes& bytes, std::uint64_t at, std::uint32_t stamp,
                                         const std::map<std::uint32_t, GeoPoint>& placed) {
  const std::optional<std::uint64_t> first = find_pwd_label(bytes, at, {75, 79});
  if (!first || !bytes.has(*first + 63, 8)) return std::nullopt;
  const std::uint32_t from = bytes.u32(*first + 63);
  const std::uint32_t to = bytes.u32(*first + 67);
  if (!placed.contains(from) || !placed.contains(to)) return std::nullopt;
  // The route stands in a second frame that starts one byte after the two bus numbers (63 + 8 + 1
  // = 72).
  const std::uint64_t second = *first + 72;
  if (!is_drawing_object(bytes, second, stamp) || bytes.u16(second) != k_route_record) return std::nullopt;
  const std::optional<std::uint64_t> label = find_pwd_label(bytes, second, {75, 79});
  if (!label || !bytes.has(*label + 58, 4)) return std::nullopt;
  const std::uint32_t count = bytes.u32(*label + 58);
  if (count < 2 || count > k_max_route_points || !bytes.has(*label + 62, std::uint64_t{16} * count)) {
    return std::nullopt;
  }
  std::vector<GeoPoint> points;
  points.reserve(count);
  for (std::uint64_t p = *label + 62, i = 0; i < count; ++i, p += 16) {
    const double x = bytes.f64(p);
    const double y = bytes.f64(p + 8);
    // One bad point drops the entire route rather than shortening it.
    if (!is_coordinate(x) || !is_coordinate(y)) return std::nullopt;
    points.push_back({x, y});
  }
  return GeoFeature{GeoTarget::branch, ElementKey{}, GeoGeometry{std::move(points)}, std::to_string(from),
                    std::to_string(to), std::nullopt};
}

}  // namespace

GeoLayer display_substation_layer(const PwdDisplay& display) {
  std::vector<SubstationPosition> positions;
  positions.reserve(display.substations.size());
  for (const PwdSubstation& substation : display.substations) {
    positions.push_back({substation.number, substation.name, substation.x, substation.y});
  }
  return build_substation_layer(positions, display.canvas_width, display.canvas_height);
}

std::optional<std::uint64_t> find_pwd_label(const PwbBytes& bytes, std::uint64_t base,
                                            std::initializer_list<std::uint64_t> offsets) {
  const auto* held = offsets.begin();
  for (; held != offsets.end(); ++held) {
    const LabelAt found = label_at(bytes, base + *held);
    if (found == LabelAt::complete) break;
    // Only the first offset may hold something else; a later one must hold the label itself.
    if (found == LabelAt::cut_off || held != offsets.begin()) return std::nullopt;
  }
  if (held == offsets.end()) return std::nullopt;
  // With offsets 75 and 79, a label at 75 begins its text at 79, where printable or FF bytes read
  // as a length far above 64, so a label found at 75 passes this test.
  for (const auto* later = held + 1; later != offsets.end(); ++later) {
    if (label_at(bytes, base + *later) != LabelAt::none) return std::nullopt;
  }
  return base + *held + 4 + bytes.u32(base + *held);
}

CaseResult<GeoLayerRead> decode_pwd_positions(std::string_view data) {
  KEL_ASSIGN_OR_RETURN(const PwdDisplay display, read_powerworld_pwd(data));
  GeoLayerRead read{display_substation_layer(display), {}};
  const PwbBytes bytes(data);
  KEL_ASSIGN_OR_RETURN(const auto buses, find_bus_table(bytes));
  if (!buses.empty()) {
    std::map<std::uint32_t, GeoPoint> placed;
    std::vector<std::uint64_t> branch_objects;
    for (std::uint64_t j = 0; j + k_record_size < bytes.size(); ++j) {
      const std::uint16_t type = bytes.u16(j);
      if (type != k_bus_object && type != k_branch_object && type != k_branch_object_alternate) continue;
      if (!is_drawing_object(bytes, j, display.stamp)) continue;
      if (type != k_bus_object) {
        branch_objects.push_back(j);
        continue;
      }
      const std::optional<std::uint32_t> number = bus_object_number(bytes, j);
      // An object without a readable number, or with one the table lacks, is skipped and not
      // counted itself; the count below starts from the table rows left without a position.
      if (!number || !buses.contains(*number)) continue;
      if (!placed.emplace(*number, GeoPoint{bytes.f64(j + 22), bytes.f64(j + 30)}).second) {
        return pwd_positions_refusal("duplicate bus drawing identity");
      }
    }
    for (const auto& [number, point] : placed) {
      read.layer.features.push_back(GeoFeature{GeoTarget::bus,
                                               ElementKey{std::nullopt, std::to_string(number),
                                                          std::string{buses.at(number)}, std::nullopt},
                                               GeoGeometry{point}, std::nullopt, std::nullopt, std::nullopt});
    }
    // placed holds only numbers from buses, so the subtraction cannot wrap. Ten rows with eight
    // placed and one unusable branch object give 2 + 1 = 3.
    std::uint64_t unsupported = buses.size() - placed.size();
    for (const std::uint64_t at : branch_objects) {
      std::optional<GeoFeature> route = branch_feature(bytes, at, display.stamp, placed);
      if (route) {
        read.layer.features.push_back(std::move(*route));
      } else {
        ++unsupported;
      }
    }
    if (unsupported > 0) {
      read.notes.push_back(core::new_diagnostic(
          k_read_geo_source_malformed,
          core::str_cat(unsupported,
                        " bus or branch drawing objects have unsupported layouts or unmatched identities")));
    }
  }
  // Checked after both sources, so substations alone or buses alone are enough for a result.
  if (read.layer.features.empty()) {
    return pwd_positions_refusal("no supported bus, branch, or substation positions were decoded from the drawing");
  }
  return read;
}

}  // namespace kelvane::tx
