// Records both network models share: free extras, coordinate provenance and coordinate spaces.
//
// The balanced and the multiconductor network keep the same free `extras` object and describe
// their coordinates the same way, so these live below both.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json/value.h"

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
  explicit Extras(json::ValueTree object) : held_(new Held(std::move(object))) {}
  Extras(const Extras& other) noexcept : held_(other.held_) {
    if (held_ != nullptr) held_->copies.fetch_add(1, std::memory_order_relaxed);
  }
  Extras(Extras&& other) noexcept : held_(std::exchange(other.held_, nullptr)) {}
  Extras& operator=(const Extras& other) noexcept {
    Extras copy(other);
    std::swap(held_, copy.held_);
    return *this;
  }
  Extras& operator=(Extras&& other) noexcept {
    Extras moved(std::move(other));
    std::swap(held_, moved.held_);
    return *this;
  }
  ~Extras() {
    if (held_ != nullptr && held_->copies.fetch_sub(1, std::memory_order_acq_rel) == 0) delete held_;
  }

  bool empty() const noexcept { return size() == 0; }
  std::size_t size() const noexcept { return object().is_object() ? object().size() : 0; }
  // The object (a null value when empty and never set).
  json::Value object() const noexcept { return held_ ? held_->tree.root() : json::Value{}; }
  std::optional<json::Value> find(std::string_view key) const noexcept { return object().find(key); }
  const json::ValueTree& tree() const noexcept { return held_ ? held_->tree : null_tree(); }

  friend bool operator==(const Extras& a, const Extras& b) noexcept {
    if (a.empty() || b.empty()) return a.empty() == b.empty();
    return a.held_ == b.held_ || a.held_->tree == b.held_->tree;
  }

 private:
  static const json::ValueTree& null_tree() noexcept {
    static const json::ValueTree k_null;
    return k_null;
  }

  // The shared object and the count of holders beyond the first.
  struct Held {
    explicit Held(json::ValueTree object) noexcept : tree(std::move(object)) {}
    json::ValueTree tree;
    std::atomic<std::size_t> copies{0};
  };
  // Most records carry no extras: the tree is held apart, and not at all until one is set.
  Held* held_ = nullptr;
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
