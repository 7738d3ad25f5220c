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

#include "core/json/value.h"

namespace kelvane::core {

// Free data kept with a record and never interpreted: an object of text keys to JSON values, held
// with keys in ascending byte order (a repeated key keeps its last value), nested objects likewise.
// Numbers keep their kind (u64, i64 or f64).
class Extras {
 public:
  Extras() noexcept = default;
  // Takes a tree whose root is an object in sorted order; a tree holding null is the empty object.
  explicit Extras(json::ValueTree object) : tree_(std::make_unique<json::ValueTree>(std::move(object))) {}
  Extras(const Extras& other) : tree_(other.tree_ ? std::make_unique<json::ValueTree>(*other.tree_) : nullptr) {}
  Extras(Extras&&) noexcept = default;
  Extras& operator=(const Extras& other) {
    if (this != &other) tree_ = other.tree_ ? std::make_unique<json::ValueTree>(*other.tree_) : nullptr;
    return *this;
  }
  Extras& operator=(Extras&&) noexcept = default;

  bool empty() const noexcept { return size() == 0; }
  std::size_t size() const noexcept { return object().is_object() ? object().size() : 0; }
  // The object (a null value when empty and never set).
  json::Value object() const noexcept { return tree_ ? tree_->root() : json::Value{}; }
  std::optional<json::Value> find(std::string_view key) const noexcept { return object().find(key); }
  const json::ValueTree& tree() const noexcept { return tree_ ? *tree_ : null_tree(); }

  friend bool operator==(const Extras& a, const Extras& b) noexcept {
    if (a.empty() || b.empty()) return a.empty() == b.empty();
    return *a.tree_ == *b.tree_;
  }

 private:
  static const json::ValueTree& null_tree() noexcept {
    static const json::ValueTree k_null;
    return k_null;
  }

  // Most records carry no extras: the tree is held apart, and not at all until one is set.
  std::unique_ptr<json::ValueTree> tree_;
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
