// Records both network models share: free extras, coordinate provenance and coordinate spaces.
//
// The balanced and the multiconductor network keep the same free `extras` object and describe
// their coordinates the same way, so these live below both.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json/value.h"
#include "core/records/shared_block.h"

namespace kelvane::core {

// Free data kept with a record and never interpreted: an object of text keys to JSON values, held
// with keys in ascending byte order (a repeated key keeps its last value), nested objects likewise.
// Numbers keep their kind (u64, i64 or f64).
//
// The object never changes once set, so copies share it: a copy costs a count, and a reader that
// meets one small object on many records (every line's length unit) may hand the same one to each.
class Extras {
 public:
  Extras() noexcept = default;
  // Takes a tree whose root is an object in sorted order; a tree holding null is the empty object.
  explicit Extras(json::ValueTree object) : held_(std::move(object)) {}

  bool empty() const noexcept { return size() == 0; }
  std::size_t size() const noexcept { return object().is_object() ? object().size() : 0; }
  // The object (a null value when empty and never set).
  json::Value object() const noexcept { return held_.get() != nullptr ? held_.get()->root() : json::Value{}; }
  std::optional<json::Value> find(std::string_view key) const noexcept { return object().find(key); }
  const json::ValueTree& tree() const noexcept { return held_.get() != nullptr ? *held_.get() : null_tree(); }

  friend bool operator==(const Extras& a, const Extras& b) noexcept {
    if (a.empty() || b.empty()) return a.empty() == b.empty();
    return a.held_.shares_with(b.held_) || a.tree() == b.tree();
  }

 private:
  static const json::ValueTree& null_tree() noexcept {
    // Never destroyed: a read may still be running while the process exits.
    static const json::ValueTree& k_null = *new json::ValueTree;
    return k_null;
  }

  // Most records carry no extras: the tree is held apart, and not at all until one is set.
  SharedBlock<json::ValueTree> held_;
};

// The three distribution case formats, in their fixed order, with their format IDs.
enum class DistFormat : std::uint8_t { dss, bmopf_json, pmd_json };
inline constexpr std::array<std::string_view, 3> k_dist_format_tokens = {"dss", "bmopf-json", "pmd-json"};

// Provenance of coordinates.
enum class CoordinateSource : std::uint8_t { source, synthetic, manual, derived };
inline constexpr std::array<std::string_view, 4> k_coordinate_source_tokens = {"source", "synthetic", "manual",
                                                                               "derived"};

enum class CoordinateSpaceKind : std::uint8_t { geographic, projected, diagram, unknown };
inline constexpr std::array<std::string_view, 4> k_coordinate_space_tokens = {"geographic", "projected", "diagram",
                                                                              "unknown"};

// Drawing area of a diagram space; each member optional.
struct Canvas {
  std::optional<double> width;
  std::optional<double> height;
  std::optional<std::string> units;
  friend bool operator==(const Canvas&, const Canvas&) = default;
};

// The space locations are given in. `crs` belongs to geographic and projected spaces only,
// `canvas` to diagram spaces only; the writers ignore a member the kind does not carry.
struct CoordinateSpace {
  CoordinateSpaceKind kind = CoordinateSpaceKind::unknown;
  std::optional<std::string> crs;
  std::optional<Canvas> canvas;
  friend bool operator==(const CoordinateSpace&, const CoordinateSpace&) = default;
};

}  // namespace kelvane::core
