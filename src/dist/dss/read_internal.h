// What the typed OpenDSS passes share: the raw objects sorted by class, the line-code register, the
// helpers that build extras, and the passes themselves, which `read_dss` runs in their fixed order.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json/float_text.h"
#include "core/validation/envelope_checks.h"
#include "core/validation/short_text.h"
#include "core/validation/text.h"
#include "dist/dss/property_helpers.h"
#include "dist/dss/raw.h"
#include "dist/model/records.h"

namespace kelvane::dist::read_internal {

inline constexpr double k_pi = std::numbers::pi;

inline Extras record_extras(const DssExtras& extras) { return dss_record_extras(extras); }

// The extras of an element read through `view`: the written text of every value that did not
// evaluate replaces what the pass put under its name. Equal small extras of one read are shared.
inline Extras record_extras(DssReadContext& context, const PropertyView& view, DssExtras extras) {
  view.keep_unusable_texts(extras);
  return context.extras.extras_of(extras);
}
// The same for the extras a pass built in the context's `element_extras`, which it may change.
inline Extras record_element_extras(DssReadContext& context, const PropertyView& view) {
  view.keep_unusable_texts(context.element_extras);
  return context.extras.extras_of(context.element_extras);
}

inline DssExtraItem json_number(double value) { return DssExtraItem::number(value); }

inline std::string plain(double value) { return core::json::float_text(value, core::json::FloatStyle::plain); }

// Sets `name` to the written text, replacing an earlier entry.
inline void put_text(DssExtras& extras, std::string_view name, std::string_view text) {
  extras.insert_or_assign_text(name, text);
}

// The last few entries a pass made, found again by what they hold: the objects of a feeder
// alternate between a few values (phase counts, voltages, sets of nodes), each made once.
template <class Held, std::size_t N = 4>
class RecentEntries {
 public:
  // The first entry held that `matches` accepts, or null.
  template <class Matches>
  const Held* find(Matches&& matches) const {
    for (std::size_t i = 0; i < used_; ++i) {
      if (matches(held_[i])) return &held_[i];
    }
    return nullptr;
  }
  // Holds `held` in the place of the oldest entry.
  void remember(Held held) {
    held_[next_] = std::move(held);
    next_ = (next_ + 1) % N;
    if (used_ < N) ++used_;
  }

 private:
  std::array<Held, N> held_{};
  std::size_t next_ = 0;
  std::size_t used_ = 0;
};

// The numbers read last from written values, taken again for a value of the same text (and
// quotes) when its reading reported nothing: read again, it would give the same number and report
// nothing. A feeder's loads and lines alternate between a few kinds, each writing its values alike.
template <class Number>
class RecentReadNumbers {
 public:
  template <class Read>
  Number read(const DssReadContext& context, const RawProperty* written, Read&& read_written) {
    if (written == nullptr) return read_written();
    const Held* const found = held_.find([written](const Held& held) {
      return held.quoted == written->quoted && core::same_short_text(held.text, written->value);
    });
    if (found != nullptr) return found->number;
    const std::uint64_t findings_before = context.findings.size() + context.dropped_findings;
    const Number number = read_written();
    if (context.findings.size() + context.dropped_findings == findings_before) {
      held_.remember(Held{written->quoted, std::string{written->value}, number});
    }
    return number;
  }

 private:
  struct Held {
    bool quoted = false;
    std::string text;
    Number number{};
  };
  RecentEntries<Held> held_;
};

// Positions of records by name, ASCII case ignored; of equal names the first is the one found.
class FoldedNameIndex {
 public:
  template <class Records>
  explicit FoldedNameIndex(const Records& records) {
    positions_.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) positions_.try_emplace(dss_fold(records[i].name), i);
  }

  std::optional<std::size_t> find(std::string_view name) const {
    DssFoldBuffer buffer;
    const auto found = positions_.find(buffer.fold(name));
    if (found == positions_.end()) return std::nullopt;
    return found->second;
  }

 private:
  std::unordered_map<std::string, std::size_t, core::SeededHash, std::equal_to<>> positions_;
};

// Gives back the properties of a raw object of the script being read when its scope ends, when
// the read owns the script: the pass that reads the object is its last reader. Declared before
// any view of the object, so that the view goes first.
class ConsumedObject {
 public:
  ConsumedObject(DssReadContext& context, const RawObject& object) noexcept : context_(context), object_(object) {}
  ConsumedObject(const ConsumedObject&) = delete;
  ConsumedObject& operator=(const ConsumedObject&) = delete;
  ~ConsumedObject() {
    RawScript* const owned = context_.owned_script;
    if (owned == nullptr) return;
    RawObject& released = owned->objects[static_cast<std::size_t>(&object_ - owned->objects.data())];
    std::vector<RawProperty>{}.swap(released.properties);
    released.statement_ends = {};
  }

 private:
  DssReadContext& context_;
  const RawObject& object_;
};

inline constexpr std::array<std::string_view, 13> k_typed_classes{
    "line",      "load",      "linecode",   "pvsystem",   "vsource",    "reactor",    "xycurve",
    "capacitor", "generator", "invcontrol", "swtcontrol", "regcontrol", "transformer"};

// The position of a class name among the typed classes, or their count for another class.
inline std::size_t typed_class_index(std::string_view class_name) noexcept {
  std::size_t at = 0;
  while (at < k_typed_classes.size() && !core::same_short_text(k_typed_classes[at], class_name)) ++at;
  return at;
}

// A typed class, named by a literal and found among the typed classes when the code is compiled
// (a name of no typed class does not compile).
class TypedClass {
 public:
  template <std::size_t N>
  consteval TypedClass(const char (&name)[N]) : index_(0) {
    const std::string_view wanted{name, N - 1};
    while (index_ < k_typed_classes.size() && k_typed_classes[index_] != wanted) ++index_;
    if (index_ == k_typed_classes.size()) throw "not a typed class";
  }
  constexpr std::size_t index() const noexcept { return index_; }

 private:
  std::size_t index_;
};

// The ranges "like=" copied into an object that no other copied range holds, in ascending order.
inline std::vector<std::pair<std::uint32_t, std::uint32_t>> outer_copies(
    std::span<const std::pair<std::uint32_t, std::uint32_t>> ranges) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sorted(ranges.begin(), ranges.end());
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second > b.second;
  });
  std::vector<std::pair<std::uint32_t, std::uint32_t>> outer;
  for (const auto& range : sorted) {
    if (!outer.empty() && range.first < outer.back().second) continue;
    outer.push_back(range);
  }
  return outer;
}

// The raw objects of every typed class in script order, sorted out in one pass over the script.
// The lists lie one after another in one block, class by class.
class ScriptClasses {
 public:
  // Objects marked in `excluded` (by position) are in no list.
  explicit ScriptClasses(const RawScript& script, const std::vector<bool>* excluded = nullptr) : script_(&script) {
    // Each object's class is found once; each list's place is then known from the counts.
    std::vector<unsigned char> class_of(script.objects.size());
    std::array<std::size_t, k_typed_classes.size() + 1> counts{};
    for (std::size_t i = 0; i < script.objects.size(); ++i) {
      const bool left_out = excluded != nullptr && i < excluded->size() && (*excluded)[i];
      class_of[i] = left_out ? static_cast<unsigned char>(k_typed_classes.size())
                             : static_cast<unsigned char>(typed_class_index(script.objects[i].class_name));
      ++counts[class_of[i]];
    }
    for (std::size_t c = 0; c < k_typed_classes.size(); ++c) starts_[c + 1] = starts_[c] + counts[c];
    objects_.resize(starts_.back());
    std::array<std::size_t, k_typed_classes.size()> next{};
    std::copy(starts_.begin(), starts_.end() - 1, next.begin());
    for (std::size_t i = 0; i < script.objects.size(); ++i) {
      if (class_of[i] < next.size()) objects_[next[class_of[i]]++] = &script.objects[i];
    }
  }

  // The objects of a typed class.
  std::span<const RawObject* const> of(TypedClass typed) const noexcept {
    const std::size_t c = typed.index();
    return std::span<const RawObject* const>{objects_.data() + starts_[c], starts_[c + 1] - starts_[c]};
  }
  // Whether the script has objects of the class.
  bool has(TypedClass typed) const noexcept { return starts_[typed.index() + 1] != starts_[typed.index()]; }
  // The script the lists were sorted out of.
  const RawScript& script() const noexcept { return *script_; }
  // The ranges of an object's properties that "like=" copied (none for most objects).
  std::span<const std::pair<std::uint32_t, std::uint32_t>> like_ranges(const RawObject& object) const {
    const auto found = script_->like_ranges.find(static_cast<std::size_t>(&object - script_->objects.data()));
    if (found == script_->like_ranges.end()) return {};
    return found->second;
  }
  // The codes a transformer's `xfmrcode=` assignments named, in the order of their places.
  std::span<const RawCodeReference> code_references(const RawObject& object) const {
    const auto found = script_->code_references.find(static_cast<std::size_t>(&object - script_->objects.data()));
    if (found == script_->code_references.end()) return {};
    return found->second;
  }

 private:
  const RawScript* script_;
  std::vector<const RawObject*> objects_;
  // Where each class's list starts in `objects_`, and where the last one ends.
  std::array<std::size_t, k_typed_classes.size() + 1> starts_{};
};

// The line codes by folded name, with what a line that names one takes from it; of equal names
// the last declared. The folded names of the lines' own codes are held apart: a line may name
// one (it is declared), but takes nothing from it.
// How OpenDSS carries a line's impedances stated at the line's own base frequency (its code's) to
// the frequency it solves at: by the frequency ratio `scale`, with its earth-return correction
// (Carson's approximation) taken off the reactance before the scaling and added to the
// resistance, each per unit length of the values and on every entry of the matrices. The identity
// when the two frequencies agree.
struct FrequencyShift {
  double scale = 1.0;
  double resistance = 0.0;
  double reactance = 0.0;

  // The shift from `own` hertz to `solved` hertz for the earth-return resistance `rg`, reactance
  // `xg` (ohms per unit length at `own`) and earth resistivity `rho` (ohm-metres).
  static FrequencyShift between(double own, double solved, double rg, double xg, double rho) noexcept;
  // The same with the reactance's coefficient as OpenDSS fixed it (`EarthReturn::coefficient_of`).
  static FrequencyShift between(double own, double solved, double rg, double xg, double rho,
                                double coefficient) noexcept;
  bool identity() const noexcept { return scale == 1.0 && resistance == 0.0 && reactance == 0.0; }
  bool operator==(const FrequencyShift&) const = default;
  // The values per `per` unit length at the solved frequency, of values per unit at the own one.
  void to_solved(DssMatrix& r, DssMatrix& x, double per) const;
  // The values per unit length at the own frequency, of values per `per` unit at the solved one.
  void to_own(DssMatrix& r, DssMatrix& x, double per) const;
};

// A line's or line code's earth return as OpenDSS holds it: Carson's resistance and reactance
// (ohms per unit length of its impedances, at its base frequency), the earth resistivity
// (ohm-metres), and the reactance's coefficient, fixed at the base frequency in force when the
// object was made or its reactance or resistivity was last stated.
struct EarthReturn {
  double rg = 0.01805;
  double xg = 0.155081;
  double rho = 100.0;
  double coefficient = 0.0;

  // OpenDSS's coefficient of the earth return's reactance at `frequency` hertz.
  static double coefficient_of(double xg, double rho, double frequency) noexcept {
    return xg / std::log(658.5 * std::sqrt(rho / frequency));
  }
  // The defaults, the coefficient at `frequency`.
  static EarthReturn made_at(double frequency) noexcept {
    EarthReturn earth;
    earth.coefficient = coefficient_of(earth.xg, earth.rho, frequency);
    return earth;
  }
  // The shift of values at `own` hertz to `solved` hertz.
  FrequencyShift shift(double own, double solved) const noexcept {
    return FrequencyShift::between(own, solved, rg, xg, rho, coefficient);
  }
};

struct LineCodeRegister {
  struct Code {
    std::optional<double> length_unit;
    std::uint64_t phases = 0;
    // What a line that names the code and then states impedances of its own starts from: the code's
    // place in the network's table, its sequence values (r1, x1, r0, x0 in ohms and c1, c0 in
    // nanofarads per unit length, OpenDSS's defaults where it gives none), whether it was stated
    // by matrices last, its own base frequency, the shift its table's values took from it and
    // the earth return a line naming it takes.
    std::size_t table_at = static_cast<std::size_t>(-1);
    std::array<double, 6> sequence{0.058, 0.1206, 0.1784, 0.4047, 3.4, 1.6};
    bool matrix_form = false;
    double frequency = 60.0;
    FrequencyShift shift;
    EarthReturn earth = EarthReturn::made_at(60.0);
  };
  std::map<std::string, Code, std::less<>> by_name;
  std::set<std::string, std::less<>> inline_names;
  // The lines (by place in the network's table) naming a code not in `by_name`, in line order.
  std::vector<std::size_t> lines_of_other_codes;
};

inline DssExtraItem json_integer(std::uint64_t value) { return DssExtraItem::unsigned_integer(value); }

// An n x n matrix of zeros, each row made at its size (no row made first to be copied).
inline void zero_matrix_into(DssMatrix& matrix, std::size_t n) {
  matrix.resize(n);
  for (std::vector<double>& row : matrix) row.assign(n, 0.0);
}

// Whether a connection text names delta ("d..." or "ll", ASCII case ignored).
inline bool names_delta(std::string_view text) {
  return (!text.empty() && core::ascii_lower(text.front()) == 'd') || dss_equal_folded(text, "ll");
}

// --- Line codes (read_linecodes.cpp), lines and switches (read_lines.cpp) ---

void read_linecodes(const ScriptClasses& script, DssReadContext& context, MulticonductorNetworkTables& network,
                    LineCodeRegister& codes);
// A full n x n matrix of a property's text (full rows or the lower triangle), or nothing.
std::optional<DssMatrix> line_matrix_value(const RawProperty& property, const DssVariables* variables, std::size_t n);
void read_lines(const ScriptClasses& script, DssReadContext& context, MulticonductorNetworkTables& network,
                LineCodeRegister& codes);
// Reports the switch controls that name no switch line; the state the others leave their switch
// in is set with the state commands.
void read_switch_controls(const ScriptClasses& script, DssReadContext& context, MulticonductorNetworkTables& network);

// --- Voltage sources, loads and generators (read_injections.cpp) ---

void read_voltage_sources(const ScriptClasses& script, DssReadContext& context, MulticonductorNetworkTables& network);
void read_loads(const ScriptClasses& script, DssReadContext& context, MulticonductorNetworkTables& network);
void read_generators(const ScriptClasses& script, DssReadContext& context, MulticonductorNetworkTables& network);

// --- Capacitors and reactors (read_shunts.cpp) ---

void read_capacitors(const ScriptClasses& script, DssReadContext& context, MulticonductorNetworkTables& network);
void read_reactors(const ScriptClasses& script, DssReadContext& context, MulticonductorNetworkTables& network);

// --- Transformers and regulator controls (read_transformers.cpp) ---

void read_transformers(const ScriptClasses& script, DssReadContext& context, MulticonductorNetworkTables& network);
void read_regulator_controls(const ScriptClasses& script, DssReadContext& context, MulticonductorNetworkTables& network);

// --- PV systems, curves and inverter controls (read_der.cpp) ---

void read_dss_controls(const ScriptClasses& script, DssReadContext& context, MulticonductorNetworkTables& network);

// --- Untyped objects and the completion of the network (read_completion.cpp) ---

// Reports the object as kept untyped (READ.DSS.OBJECT_UNTYPED with `message`) and keeps it whole.
void keep_untyped(DssReadContext& context, MulticonductorNetworkTables& network, const RawObject& object,
                  std::string message);
void keep_other_classes_untyped(const RawScript& script, DssReadContext& context,
                                MulticonductorNetworkTables& network);
void complete_network(const RawScript& script, DssReadContext& context, MulticonductorNetworkTables& network,
                      const LineCodeRegister& codes);

}  // namespace kelvane::dist::read_internal
