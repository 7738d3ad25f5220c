// Typed OpenDSS passes of transformers (windings replayed statement by statement) and of regulator
// controls, with the autotransformer and open-delta bank marks.
#include "dist/dss/read_internal.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <map>
#include <memory>
#include <unordered_map>

#include "core/validation/text.h"
#include "dist/dss/diagnostics.h"
#include "dist/dss/untyped.h"
#include "dist/shared/extras_compare.h"
#include "dist/shared/lead_lag.h"
#include "dist/shared/terminal_maps.h"

namespace kelvane::dist::read_internal {

using core::str_cat;

namespace {

constexpr std::size_t k_max_windings = 64;

// XHL, XHT and XLT (percent) where a transformer states none of them.
constexpr std::array<double, 3> k_default_reactances{7.0, 35.0, 30.0};

// A winding as the replay holds it; its bus, when it has one, is held beside the windings.
struct WorkingWinding {
  bool has_bus = false;
  double kv = 12.47;
  double kva = 1000.0;
  double tap = 1.0;
  double r_pct = 0.2;
  bool delta = false;
  std::optional<double> r_neutral;
  std::optional<double> x_neutral;
  bool kv_given = false;
  bool kva_given = false;
};

// Position of the winding pair (a, b), a < b counted from 0, in the order (0,1), (0,2), ..., (n-2,n-1).
std::size_t pair_index(std::size_t a, std::size_t b, std::size_t n) { return a * (2 * n - a - 1) / 2 + (b - a - 1); }

// The pair of a name "x" + two different nonzero digits, as 0-based (lower, higher).
std::optional<std::pair<std::size_t, std::size_t>> winding_pair_of(std::string_view name) {
  if (name.size() != 3 || name[0] != 'x') return std::nullopt;
  const char i = name[1];
  const char j = name[2];
  if (i < '1' || i > '9' || j < '1' || j > '9' || i == j) return std::nullopt;
  const std::size_t a = static_cast<std::size_t>(std::min(i, j) - '1');
  const std::size_t b = static_cast<std::size_t>(std::max(i, j) - '1');
  return std::pair{a, b};
}

// The code keywords a transformer record has no field for: a transformer taking a code takes
// each of them from it, stated in the code or not.
constexpr std::array<std::string_view, 17> k_code_set_extras{
    "thermal", "n",      "m",       "flrise",  "hsrise", "%loadloss",     "%noloadloss", "normhkva", "emerghkva",
    "maxtap",  "mintap", "numtaps", "%imag",   "rdcohms", "ppm_antifloat", "seasons",     "ratings"};

// The place of a written code property name among the code keywords, or nothing.
std::optional<std::size_t> code_keyword(std::string_view written) {
  return match_keyword_abbrev(dss_code_keywords(), written);
}

// What a transformer takes from a code that it names: the code's values as its properties made
// them, at the length its property list had then.
struct CodeValues {
  std::vector<WorkingWinding> windings;
  std::size_t phases = 3;
  double xhl = 7.0;
  double xht = 35.0;
  double xlt = 30.0;
  FloatList xsc{7.0};
  bool xhl_given = false;
  // The written texts of the code's properties the transformer record has no field for, and the
  // properties among them that state its no-load loss and magnetising current.
  DssExtras extras;
  std::array<const RawProperty*, 2> magnetising{};
};

// Replays the transformers of a read one after another, its working storage (the windings and
// their buses) reused from one to the next. It replays the codes the transformers name alike,
// into the values a transformer naming one takes.
class TransformerReplay {
 public:
  TransformerReplay(DssReadContext& context, const ScriptClasses& script) : context_(context), script_(script) {}

  // `copied`: the ranges of the transformer's properties that "like=" copied from another.
  DistTransformer run(const RawObject& object, std::span<const std::pair<std::uint32_t, std::uint32_t>> copied) {
    PropertyView view{object};
    // The extras are built in the context's storage for an element's extras, reused from element
    // to element.
    context_.element_extras.clear();
    extras_ = &context_.element_extras;
    references_ = script_.code_references(object);
    begin_replay(object, view, copied);
    advance(object.properties.size());
    return finish();
  }

  // Whether the transformer replayed last states a magnetising branch.
  bool magnetised() const noexcept { return magnetised_; }

 private:
  // The values of a code as its first `properties` properties make them. The replay goes on from
  // the length asked before (the transformers naming a code name it at the lengths it grows to,
  // in script order), so that each length costs what the code gained since; a shorter length, or
  // one after a statement cut short, is replayed anew.
  CodeValues code_values(const RawObject& code, std::size_t properties) {
    if (object_ != &code || partial_ || properties < replayed_) {
      code_view_ = std::make_unique<PropertyView>(code);
      code_extras_.clear();
      extras_ = &code_extras_;
      references_ = {};
      in_code_ = true;
      begin_replay(code, *code_view_, script_.like_ranges(code));
    }
    advance(properties);
    replayed_ = properties;
    CodeValues values;
    values.windings = windings_;
    values.phases = phases_;
    values.xhl = xhl_;
    values.xht = xht_;
    values.xlt = xlt_;
    values.xsc = xsc_;
    values.xhl_given = xhl_given_;
    values.extras = code_extras_;
    values.magnetising = magnetising_;
    return values;
  }

  // The values the code of `reference` gives, made once for each code and length, each code by a
  // replay of its own.
  const CodeValues& code_of(const RawCodeReference& reference) {
    const auto key = std::pair{reference.code, reference.properties};
    if (const auto found = code_values_.find(key); found != code_values_.end()) return found->second;
    std::unique_ptr<TransformerReplay>& replay = code_replays_[reference.code];
    if (!replay) replay = std::make_unique<TransformerReplay>(context_, script_);
    const RawObject& code = script_.script().objects[reference.code];
    return code_values_.emplace(key, replay->code_values(code, reference.properties)).first->second;
  }

  // Replaces the windings with `count` made by `make`; the buses of the windings both OpenDSS's
  // count and the new one have stay (a winding a longer list added here has no terminal in
  // OpenDSS, which grows no transformer by a list).
  template <class Make>
  void replace_windings(std::size_t count, Make make) {
    const std::size_t kept_buses = std::min({windings_.size(), engine_windings_, count});
    windings_.resize(count);
    for (std::size_t k = 0; k < count; ++k) {
      const bool has_bus = k < kept_buses && windings_[k].has_bus;
      windings_[k] = make(k);
      windings_[k].has_bus = has_bus;
    }
    engine_windings_ = count;
    // The winding OpenDSS addresses stays, and the values that follow go to it; past the new count
    // they go to none until a winding is selected again.
    detached_ = engine_current_ >= count;
    current_ = detached_ ? 0 : engine_current_;
  }

  // What OpenDSS does where a transformer names a code: the code's phase count and windings with
  // all their values, its reactances and its other values replace the transformer's; the buses of
  // the windings both have, and the winding later properties address, stay.
  void take_code(const CodeValues& code) {
    phases_ = code.phases;
    replace_windings(code.windings.size(), [&](std::size_t k) { return code.windings[k]; });
    xhl_ = code.xhl;
    xht_ = code.xht;
    xlt_ = code.xlt;
    xsc_ = code.xsc;
    xhl_given_ = xhl_given_ || code.xhl_given;
    // The code sets these whether it states them or not: what the transformer stated before goes.
    for (std::string_view name : k_code_set_extras) extras_->erase(name);
    for (const auto& [name, value] : code.extras) extras_->insert_or_assign(name, value);
    magnetising_ = code.magnetising;
  }

  // Sets the initial state for a replay of `object`.
  void begin_replay(const RawObject& object, PropertyView& view,
                    std::span<const std::pair<std::uint32_t, std::uint32_t>> copied) {
    object_ = &object;
    view_ = &view;
    windings_.assign(2, WorkingWinding{});
    phases_ = 3;
    lead_lag_ = DeltaShift::lag;
    current_ = 0;
    xhl_ = 7.0;
    xht_ = 35.0;
    xlt_ = 30.0;
    xsc_.assign(1, 7.0);
    scalar_in_statement_ = false;
    xhl_given_ = false;
    magnetising_ = {};
    zero_reactances_ = {};
    // A copy leaves the copying transformer's active winding as it stood: the winding the copied
    // properties set last is the original's, not the copy's. Copied ranges nest (a copy of a copy
    // holds the ranges its original copied), each ending before any range around it.
    copies_.assign(copied.begin(), copied.end());
    std::sort(copies_.begin(), copies_.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first < b.first : a.second > b.second;
    });
    next_copy_ = 0;
    held_windings_.clear();
    engine_windings_ = 2;
    engine_current_ = 0;
    detached_ = false;
    detached_reported_ = false;
    begin_ = 0;
    next_end_ = 0;
    partial_ = false;
    replayed_ = 0;
  }

  // Enters and leaves the copied ranges that reach the place `at`. A copy takes all its original
  // holds but the buses (OpenDSS's like= copies the windings, their count and values, the phases
  // and the reactances): its range is replayed from a new transformer's values. Leaving it, the
  // copy keeps its own buses of the windings both it and its original have, and the winding it
  // addressed.
  void pass_copies(std::size_t at) {
    for (;;) {
      if (!held_windings_.empty() && at >= held_windings_.back().end) {
        HeldWindings& held = held_windings_.back();
        engine_current_ = held.engine_current;
        detached_ = held.detached || held.current >= windings_.size();
        current_ = detached_ ? 0 : held.current;
        const std::size_t kept = std::min(held.engine_windings, engine_windings_);
        for (std::size_t k = 0; k < windings_.size(); ++k) {
          windings_[k].has_bus = k < kept && k < held.buses.size() && held.buses[k] != 0;
        }
        held_windings_.pop_back();
      } else if (next_copy_ < copies_.size() && at >= copies_[next_copy_].first) {
        HeldWindings held{copies_[next_copy_].second, current_, engine_current_, engine_windings_, detached_, {}};
        held.buses.reserve(windings_.size());
        for (const WorkingWinding& winding : windings_) held.buses.push_back(winding.has_bus ? 1 : 0);
        held_windings_.push_back(std::move(held));
        ++next_copy_;
        windings_.assign(2, WorkingWinding{});
        phases_ = 3;
        current_ = 0;
        engine_windings_ = 2;
        engine_current_ = 0;
        detached_ = false;
        xhl_ = k_default_reactances[0];
        xht_ = k_default_reactances[1];
        xlt_ = k_default_reactances[2];
        xsc_.assign(1, k_default_reactances[0]);
        zero_reactances_ = {};
      } else {
        return;
      }
    }
  }

  // Replays the statement from where the last one ended to `end`.
  void statement(std::size_t end) {
    const RawObject& object = *object_;
    scalar_in_statement_ = false;
    // A code's properties are named by the code's keywords, a positional value by its place
    // after the property before it in the statement.
    std::size_t place = 0;
    bool placed = false;
    for (std::size_t i = begin_; i < end; ++i) {
      pass_copies(i);
      const RawProperty& property = object.properties[i];
      std::string_view name;
      if (!in_code_) {
        if (!property.name) continue;
        name = *property.name;
      } else if (property.name) {
        name = *property.name;
        const std::optional<std::size_t> keyword = code_keyword(name);
        placed = keyword.has_value();
        if (keyword) place = *keyword, name = dss_code_keywords()[*keyword];
      } else {
        place = placed ? place + 1 : 0;
        placed = true;
        if (place >= dss_code_keywords().size()) continue;
        name = dss_code_keywords()[place];
      }
      apply(name, property);
      xsc_.resize(pair_count(), 30.0);
    }
    pass_copies(end);
    const std::size_t n = windings_.size();
    if (scalar_in_statement_ && (n == 2 || n == 3)) {
      xsc_[0] = xhl_;
      if (n == 3) {
        xsc_[1] = xht_;
        xsc_[2] = xlt_;
      }
    }
    begin_ = end;
  }

  // Replays the object's properties on to the first `upto`, statement by statement. A statement
  // cut short at `upto` ends there (a code named before its statement ended), and the replay
  // cannot go on past it.
  void advance(std::size_t upto) {
    const RawObject& object = *object_;
    upto = std::min(upto, object.properties.size());
    const RawStatementEnds& ends = object.statement_ends;
    while (next_end_ < ends.size() && ends[next_end_] <= upto) statement(static_cast<std::size_t>(ends[next_end_++]));
    if (begin_ < upto || (ends.empty() && upto == object.properties.size())) {
      statement(upto);
      partial_ = true;
    }
  }

  // A code's value that OpenDSS refuses, reported; the code keeps what it held.
  void refuse_code_value(std::string_view name, const RawProperty& property, std::string_view outcome) {
    add_finding(context_, core::new_diagnostic(k_read_dss_value_defaulted,
                                               str_cat("xfmrcode ", object_->name, ": `", name, "` value `",
                                                       core::display_cut(property.value), "` ", outcome)));
  }

  std::size_t pair_count() const { return windings_.size() * (windings_.size() - 1) / 2; }

  // The bus of the winding at `k`, which then has one; a bus read into it replaces all it held
  // (the storage of an earlier transformer's bus among it).
  BusSpec& bus_of(std::size_t k) {
    if (buses_.size() <= k) buses_.resize(k + 1);
    windings_[k].has_bus = true;
    return buses_[k];
  }

  // The property's number; `held` is what the replay keeps when it does not evaluate.
  std::optional<double> number(const RawProperty& property, double held) {
    return read_number(context_, *view_, &property, held);
  }
  std::optional<double> number(const RawProperty& property, std::string_view held) {
    return read_number(context_, *view_, &property, held);
  }
  std::optional<std::uint64_t> count(const RawProperty& property, std::uint64_t held) {
    return read_count_property(context_, *view_, &property, held);
  }

  void grow(std::size_t k) {
    // A code's lists fill the windings it has: OpenDSS grows no code by a longer list.
    if (in_code_) return;
    if (k > k_max_windings) {
      add_finding(context_, core::new_diagnostic(
          k_read_dss_value_clamped, str_cat("transformer ", object_->name, ": winding count ", k,
                                            " exceeds the supported maximum of ", k_max_windings, "; clamped")));
      k = k_max_windings;
    }
    if (k > windings_.size()) windings_.resize(k);
  }

  // The properties the replay models; any other name is kept in the extras (or names a pair's
  // reactance).
  enum class Modeled : std::uint8_t {
    other, phases, windings, wdg, bus, conn, kv, kva, tap, r_pct, rneut, xneut, buses, conns, kvs, kvas, taps,
    r_pcts, xhl, xht, xlt, xscarray, loadloss, code, leadlag
  };

  // The modeled property a name stands for: the name's length is compared first, so a look-up
  // reads the bytes of a few names of its length only.
  static Modeled modeled(std::string_view name) noexcept {
    struct Name {
      std::string_view text;
      Modeled property;
    };
    static constexpr std::array<Name, 27> k_names{{
        {"phases", Modeled::phases}, {"windings", Modeled::windings}, {"wdg", Modeled::wdg},
        {"bus", Modeled::bus},       {"conn", Modeled::conn},         {"kv", Modeled::kv},
        {"kva", Modeled::kva},       {"tap", Modeled::tap},           {"%r", Modeled::r_pct},
        {"rneut", Modeled::rneut},   {"xneut", Modeled::xneut},       {"buses", Modeled::buses},
        {"conns", Modeled::conns},   {"kvs", Modeled::kvs},           {"kvas", Modeled::kvas},
        {"taps", Modeled::taps},     {"%rs", Modeled::r_pcts},        {"xhl", Modeled::xhl},
        {"x12", Modeled::xhl},       {"xht", Modeled::xht},           {"x13", Modeled::xht},
        {"xlt", Modeled::xlt},       {"x23", Modeled::xlt},           {"xscarray", Modeled::xscarray},
        {"%loadloss", Modeled::loadloss}, {"xfmrcode", Modeled::code}, {"leadlag", Modeled::leadlag},
    }};
    for (const Name& held : k_names) {
      if (core::same_short_text(held.text, name)) return held.property;
    }
    return Modeled::other;
  }

  // The modeled property of a raw property: by the place the execution matched its name at in the
  // transformer keyword list, through a table made once from that list, or else by its name.
  static Modeled modeled(std::string_view name, const RawProperty& property) noexcept {
    static const std::array<Modeled, 256> by_keyword = [] {
      std::array<Modeled, 256> table{};
      if (const ClassKeywordList* list = find_class_keyword_list("transformer")) {
        for (std::size_t i = 0; i < list->keywords.size() && i < table.size(); ++i) table[i] = modeled(list->keywords[i]);
      }
      return table;
    }();
    return property.keyword != RawProperty::k_no_keyword ? by_keyword[property.keyword] : modeled(name);
  }

  void apply(std::string_view name, const RawProperty& property) {
    WorkingWinding& current = windings_[current_];
    const Modeled which = modeled(name, property);
    // A value of the winding addressed goes to none while that winding is past the count (once
    // reported for the object).
    if (detached_ && (which == Modeled::bus || which == Modeled::conn || which == Modeled::kv ||
                      which == Modeled::kva || which == Modeled::tap || which == Modeled::r_pct ||
                      which == Modeled::rneut || which == Modeled::xneut)) {
      if (!detached_reported_) {
        detached_reported_ = true;
        add_finding(context_, core::new_diagnostic(
            k_read_dss_value_defaulted,
            str_cat(in_code_ ? "xfmrcode " : "transformer ", object_->name, ": `", name, "` value `",
                    core::display_cut(property.value), "` addresses winding ", engine_current_ + 1, " of ",
                    windings_.size(), " (a winding count or code after its selection left fewer); OpenDSS sets no "
                    "winding by it, and it is left out until a winding is selected")));
      }
      return;
    }
    switch (which) {
      case Modeled::phases:
        if (const auto phases = count(property, phases_)) phases_ = *phases;
        return;
      case Modeled::windings: {
        std::size_t m = count(property, windings_.size()).value_or(windings_.size());
        if (in_code_ && m < 2) {
          refuse_code_value(name, property, str_cat("is not a winding count OpenDSS takes (two or more); the code keeps ",
                                                    windings_.size(), " windings"));
          return;
        }
        if (m == 0) m = 1;
        // The windings are made anew, as OpenDSS does, keeping the names of the terminals it keeps
        // and the winding it addresses.
        replace_windings(m, [](std::size_t) { return WorkingWinding{}; });
        return;
      }
      case Modeled::wdg: {
        std::size_t k = count(property, 1).value_or(1);
        if (in_code_ && (k == 0 || k > windings_.size())) {
          refuse_code_value(name, property, str_cat("names no winding of the code's ", windings_.size(),
                                                    "; the winding addressed before stays"));
          return;
        }
        if (k == 0) k = 1;
        // OpenDSS selects only a winding it has.
        if (k <= engine_windings_) engine_current_ = k - 1;
        grow(k);
        current_ = std::min(k, windings_.size()) - 1;
        detached_ = false;
        return;
      }
      case Modeled::bus:
        // OpenDSS copies no bus names with `like=`: a copy is on buses of its own until it names them.
        if (held_windings_.empty()) read_bus_spec_into(context_, *view_, property.value, bus_of(current_));
        return;
      case Modeled::conn: current.delta = names_delta(property.value); return;
      case Modeled::kv:
        current.kv_given = true;
        if (const auto value = number(property, current.kv)) current.kv = *value;
        return;
      case Modeled::kva:
        current.kva_given = true;
        if (const auto value = number(property, current.kva)) current.kva = *value;
        // The first winding's rating is every winding's; of two windings, either one's is both's.
        if (current_ == 0 || windings_.size() == 2) {
          for (WorkingWinding& other : windings_) {
            other.kva = current.kva;
            other.kva_given = true;
          }
        }
        return;
      case Modeled::tap:
        if (const auto value = number(property, current.tap)) current.tap = *value;
        return;
      case Modeled::r_pct:
        if (const auto value = number(property, current.r_pct)) current.r_pct = *value;
        return;
      case Modeled::rneut: current.r_neutral = number(property, "no neutral resistance"); return;
      case Modeled::xneut: current.x_neutral = number(property, "no neutral reactance"); return;
      case Modeled::buses:
      case Modeled::conns: {
        const bool buses = which == Modeled::buses;
        const std::vector<std::string> tokens = split_dss_list(property.value, context_.variables);
        grow(tokens.size());
        for (std::size_t i = 0; i < std::min(tokens.size(), windings_.size()); ++i) {
          if (buses) {
            if (held_windings_.empty()) read_bus_spec_into(context_, *view_, tokens[i], bus_of(i));
          }
          else windings_[i].delta = names_delta(tokens[i]);
        }
        // A list walks the windings: the last one stays the winding a later property sets.
        current_ = windings_.size() - 1;
        engine_current_ = engine_windings_ - 1;
        detached_ = false;
        return;
      }
      case Modeled::kvs:
      case Modeled::kvas:
      case Modeled::taps:
      case Modeled::r_pcts: {
        const auto values = read_number_list(context_, *view_, &property, "the windings' values");
        if (!values) return;
        grow(values->size());
        current_ = windings_.size() - 1;
        engine_current_ = engine_windings_ - 1;
        detached_ = false;
        for (std::size_t i = 0; i < std::min(values->size(), windings_.size()); ++i) {
          WorkingWinding& winding = windings_[i];
          if (which == Modeled::kvs) winding.kv = (*values)[i], winding.kv_given = true;
          else if (which == Modeled::kvas) winding.kva = (*values)[i], winding.kva_given = true;
          else if (which == Modeled::taps) winding.tap = (*values)[i];
          else winding.r_pct = (*values)[i];
        }
        return;
      }
      case Modeled::xhl:
      case Modeled::xht:
      case Modeled::xlt: {
        const std::size_t place = which == Modeled::xhl ? 0 : which == Modeled::xht ? 1 : 2;
        double& scalar = place == 0 ? xhl_ : place == 1 ? xht_ : xlt_;
        if (const auto value = number(property, scalar)) {
          // OpenDSS takes a zero XHL, XHT or XLT (by that name or as X12, not as X13 or X23) as a
          // hundred times the default percentage.
          zero_reactances_[place] = *value == 0.0 && name != "x13" && name != "x23";
          scalar = zero_reactances_[place] ? 100.0 * k_default_reactances[place] : *value;
        }
        scalar_in_statement_ = true;
        if (place == 0) xhl_given_ = true;
        return;
      }
      case Modeled::xscarray: {
        const auto values = read_number_list(context_, *view_, &property, "the retained reactances");
        if (!values) {
          // reported as not evaluating
        } else if (values->size() != pair_count()) {
          add_finding(context_, core::new_diagnostic(
              k_read_dss_value_defaulted,
              str_cat("transformer ", object_->name, ": xscarray has ", values->size(), " values; expected ",
                      pair_count(), " for ", windings_.size(), " windings; retained reactances apply")));
        } else {
          xsc_ = *values;
          xhl_given_ = true;
        }
        return;
      }
      case Modeled::loadloss:
        if (const auto value = number(property, "the windings' resistances")) {
          windings_[0].r_pct = *value * 0.5;
          if (windings_.size() >= 2) windings_[1].r_pct = *value * 0.5;
        }
        put_text(*extras_, name, property.value);
        return;
      case Modeled::code: {
        // The code the assignment named when it ran (none when it named no code), and the name
        // kept, so that a writer can name the code again.
        if (!in_code_) {
          const auto place = static_cast<std::uint32_t>(&property - object_->properties.data());
          const auto reference = std::lower_bound(
              references_.begin(), references_.end(), place,
              [](const RawCodeReference& held, std::uint32_t wanted) { return held.place < wanted; });
          if (reference != references_.end() && reference->place == place) take_code(code_of(*reference));
        }
        put_text(*extras_, name, property.value);
        return;
      }
      case Modeled::leadlag:
        // OpenDSS reads "lead" and "lag" in any letter case and the leading letters of "euro"
        // (lead) and "ansi" (lag); any other text it refuses, and that text is kept as written.
        if (!in_code_) {
          if (const std::optional<DeltaShift> shift = stated_delta_shift(property.value)) {
            lead_lag_ = *shift;
            extras_->erase(name);
            return;
          }
        }
        put_text(*extras_, name, property.value);
        return;
      case Modeled::other: break;
    }
    if (const auto pair = winding_pair_of(name)) {
      const double value = number(property, 0.0).value_or(0.0);
      if (pair->second < windings_.size()) {
        xsc_.resize(pair_count(), 30.0);
        xsc_[pair_index(pair->first, pair->second, windings_.size())] = value;
      }
      return;
    }
    if (name == "%noloadloss") magnetising_[0] = &property;
    if (name == "%imag") magnetising_[1] = &property;
    put_text(*extras_, name, property.value);
  }

  DistTransformer finish() {
    const std::string_view name = object_->name;
    if (!xhl_given_) mark_defaulted(context_, "transformer", name, "xhl");
    if (std::find(zero_reactances_.begin(), zero_reactances_.end(), true) != zero_reactances_.end()) {
      static constexpr std::array<std::string_view, 3> k_names{"xhl", "xht", "xlt"};
      std::string stated;
      for (std::size_t k = 0; k < k_names.size(); ++k) {
        if (!zero_reactances_[k]) continue;
        stated += str_cat(stated.empty() ? "" : ", ", "`", k_names[k], "` as ", plain(100.0 * k_default_reactances[k]),
                          " %");
      }
      add_finding(context_, core::new_diagnostic(
          k_read_dss_value_defaulted,
          str_cat("transformer ", name, ": a zero reactance is read as OpenDSS reads it, a hundred times its default (",
                  stated, ")")));
    }
    for (const WorkingWinding& winding : windings_) {
      if (!winding.kv_given) mark_defaulted(context_, "transformer", name, "kv");
      if (!winding.kva_given) mark_defaulted(context_, "transformer", name, "kva");
    }
    DistTransformer transformer;
    transformer.name = name;
    transformer.phases = phases_;
    transformer.lead_lag = lead_lag_;
    transformer.windings.reserve(windings_.size());
    // A winding that names no bus is on a bus of its own, named after the transformer and the
    // winding as OpenDSS names it ("{name}_{k}").
    for (std::size_t k = 0; k < windings_.size(); ++k) {
      const WorkingWinding& working = windings_[k];
      if (!working.has_bus) parse_bus_spec_into(str_cat(name, "_", k + 1), unnamed_);
      const BusSpec& spec = working.has_bus ? buses_[k] : unnamed_;
      const std::size_t registered = working.delta ? std::max<std::size_t>(phases_, 2) : phases_ + 1;
      DistWinding winding;
      winding.bus = spec.name;
      winding.terminal_map = build_terminal_map(context_, spec, phases_, phases_ + 1, registered);
      winding.conn = working.delta ? WindingConnection::delta : WindingConnection::wye;
      winding.v_ref = working.kv * 1000.0;
      winding.s_rating = working.kva * 1000.0;
      winding.r_pct = working.r_pct;
      winding.tap = working.tap;
      winding.r_neutral = working.r_neutral;
      winding.x_neutral = working.x_neutral;
      transformer.windings.push_back(std::move(winding));
    }
    // The magnetising branch (no-load loss, magnetising current) has no place in the record.
    magnetised_ = false;
    for (const RawProperty* written : magnetising_) {
      if (written != nullptr) {
        const DssNumber value = eval_dss_number(written->value, written->quoted, context_.variables);
        magnetised_ = magnetised_ || !value.ok() || value.value != 0;
      }
    }
    // The replay ends here: its reactances and extras move to the transformer.
    transformer.xsc_pct = std::move(xsc_);
    transformer.extras = record_element_extras(context_, *view_);
    return transformer;
  }

  DssReadContext& context_;
  const ScriptClasses& script_;
  // Whether the object replayed is a code, and where its replay puts the texts of properties
  // without a field: the transformer's extras, or the code's own.
  bool in_code_ = false;
  DssExtras* extras_ = nullptr;
  DssExtras code_extras_;
  // The transformer's code references, and the values of each code at each length named.
  std::span<const RawCodeReference> references_;
  std::map<std::pair<std::size_t, std::uint32_t>, CodeValues> code_values_;
  std::unordered_map<std::size_t, std::unique_ptr<TransformerReplay>> code_replays_;
  // A code's replay: the view of the code, the length replayed, and whether a statement was cut
  // short there.
  std::unique_ptr<PropertyView> code_view_;
  std::size_t replayed_ = 0;
  bool partial_ = false;
  // The properties that last stated the no-load loss and the magnetising current.
  std::array<const RawProperty*, 2> magnetising_{};
  // The transformer being replayed, and the view that reads its numbers and keeps the texts of
  // those that do not evaluate.
  const RawObject* object_ = nullptr;
  PropertyView* view_ = nullptr;
  std::vector<WorkingWinding> windings_;
  // The buses of the windings by position, valid where a winding has one, and the bus of a
  // winding without one.
  std::vector<BusSpec> buses_;
  BusSpec unnamed_;
  std::size_t phases_ = 3;
  DeltaShift lead_lag_ = DeltaShift::lag;
  std::size_t current_ = 0;
  // The transformer's copied ranges in order, and the end of each one the replay is in with the
  // active winding before it.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> copies_;
  // OpenDSS's winding count (which no list or selection grows) and the winding it addresses, and
  // whether the winding addressed is past the count.
  std::size_t engine_windings_ = 2;
  std::size_t engine_current_ = 0;
  bool detached_ = false;
  bool detached_reported_ = false;
  // Per copied range the replay is in: its end, and what the copy held before it (the winding
  // addressed, OpenDSS's count and which windings had a bus).
  struct HeldWindings {
    std::size_t end = 0;
    std::size_t current = 0;
    std::size_t engine_current = 0;
    std::size_t engine_windings = 2;
    bool detached = false;
    std::vector<char> buses;
  };
  std::vector<HeldWindings> held_windings_;
  // The next copied range to enter, where the statement replayed next begins, and the next
  // statement end.
  std::size_t next_copy_ = 0;
  std::size_t begin_ = 0;
  std::size_t next_end_ = 0;
  double xhl_ = 7.0;
  double xht_ = 35.0;
  double xlt_ = 30.0;
  FloatList xsc_{7.0};
  bool scalar_in_statement_ = false;
  bool xhl_given_ = false;
  // Which of XHL, XHT and XLT were stated as zero.
  std::array<bool, 3> zero_reactances_{};
  bool magnetised_ = false;
};

}  // namespace

void read_transformers(const ScriptClasses& script, DssReadContext& context, MulticonductorNetworkTables& network) {
  network.transformers.reserve(network.transformers.size() + script.of("transformer").size());
  TransformerReplay replay{context, script};
  std::vector<std::string_view> magnetised;
  for (const RawObject* each : script.of("transformer")) {
    const RawObject& object = *each;
    const ConsumedObject consumed{context, object};
    network.transformers.push_back(replay.run(object, script.like_ranges(object)));
    if (replay.magnetised()) magnetised.push_back(object.name);
  }
  if (!magnetised.empty()) {
    std::string names;
    for (std::size_t i = 0; i < magnetised.size(); ++i) names += str_cat(i == 0 ? "" : ", ", magnetised[i]);
    add_finding(context, core::new_diagnostic(
        k_read_dss_retained_source_only,
        str_cat(magnetised.size(), " transformer(s) state a magnetising branch (%noloadloss, %imag) the transformer "
                "record has no place for; the network leaves it out and the texts are kept in extras: ", names)));
  }
}

namespace {

// Sets the subtype mark in transformers' extras. Transformers of one kind most often hold one
// shared object of extras (a bank's units alike): the object marked last is handed on as it is to
// the next one holding the same object and taking the same mark.
class SubtypeMarks {
 public:
  void set(Extras& extras, std::string_view subtype) {
    if (!marked_ || &extras.tree() != &source_.tree() || subtype != subtype_) {
      // Made before the pair is replaced: a failure to make it leaves the last pair whole.
      Extras marked = dss_extras_with_text(extras, "bmopf_subtype", subtype);
      source_ = extras;
      subtype_ = subtype;
      marked_ = std::move(marked);
    }
    extras = *marked_;
  }

 private:
  // The object marked last, held so that its place is not taken by another while it is compared.
  Extras source_;
  std::string_view subtype_;
  std::optional<Extras> marked_;
};

bool positive_finite_winding(double value) { return std::isfinite(value) && value > 0; }

bool bit_equal(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

bool is_single_phase_autotransformer(const DistTransformer& transformer) {
  if (transformer.windings.size() != 2 || transformer.phases != 1) return false;
  const DistWinding& w1 = transformer.windings[0];
  const DistWinding& w2 = transformer.windings[1];
  if (w1.conn != w2.conn) return false;
  if (!bit_equal(w1.v_ref, w2.v_ref) || !positive_finite_winding(w1.v_ref)) return false;
  if (!bit_equal(w1.s_rating, w2.s_rating) || !positive_finite_winding(w1.s_rating)) return false;
  if (dss_equal_folded(w1.bus, w2.bus)) return false;
  // Both windings on the same one or two different non-ground labels, in the same order.
  std::array<std::string_view, 2> labels1;
  std::array<std::string_view, 2> labels2;
  const std::size_t count = non_ground_terminals(w1.terminal_map, labels1);
  if (count == 0 || count > 2 || non_ground_terminals(w2.terminal_map, labels2) != count) return false;
  if (labels1[0] != labels2[0]) return false;
  return count == 1 || (labels1[1] == labels2[1] && labels1[0] != labels1[1]);
}

bool open_delta_phases(std::pair<unsigned, unsigned> first, std::pair<unsigned, unsigned> second) {
  using Pair = std::pair<unsigned, unsigned>;
  const auto is = [](Pair p, unsigned a, unsigned b) { return p.first == a && p.second == b; };
  return ((is(first, 1, 2) || is(first, 1, 3)) && is(second, 2, 3)) ||
         (is(first, 2, 3) && (is(second, 1, 2) || is(second, 1, 3))) || (is(first, 2, 1) && is(second, 3, 1)) ||
         (is(first, 3, 1) && is(second, 2, 1));
}

bool same_bank_ratings(const DistTransformer& t1, const DistTransformer& t2) {
  if (t1.windings.size() != 2 || t2.windings.size() != 2) return false;
  for (std::size_t k = 0; k < 2; ++k) {
    const DistWinding& a = t1.windings[k];
    const DistWinding& b = t2.windings[k];
    if (!bit_equal(a.v_ref, b.v_ref) || !bit_equal(a.s_rating, b.s_rating) || !bit_equal(a.r_pct, b.r_pct)) {
      return false;
    }
  }
  if (t1.xsc_pct.size() != t2.xsc_pct.size()) return false;
  for (std::size_t i = 0; i < t1.xsc_pct.size(); ++i) {
    if (!bit_equal(t1.xsc_pct[i], t2.xsc_pct[i])) return false;
  }
  constexpr std::array<std::string_view, 4> k_no_load_keys{"%noloadloss", "%imag", "g_no_load", "b_no_load"};
  return extras_agree_on_keys(std::span<const std::string_view>{k_no_load_keys}, t1.extras, t2.extras);
}

// The value last assigned to the property `name` of the object, or null: what a view of the
// object gives for the name, without the view (the name is all a regulator control is read for).
const RawProperty* last_assigned(const RawObject& object, std::string_view name) noexcept {
  for (auto at = object.properties.rbegin(); at != object.properties.rend(); ++at) {
    if (at->name && core::same_short_text(*at->name, name)) return &*at;
  }
  return nullptr;
}

}  // namespace

void read_regulator_controls(const ScriptClasses& script, DssReadContext& context, MulticonductorNetworkTables& network) {
  // The regulated transformers' folded names, sorted and each once, found by a binary search.
  std::vector<std::string> regulated;
  for (const RawObject* each : script.of("regcontrol")) {
    const RawObject& object = *each;
    const RawProperty* transformer = last_assigned(object, "transformer");
    const std::string_view target = transformer ? transformer->value : std::string_view{};
    add_finding(context, core::new_diagnostic(
        k_read_dss_value_unsupported, str_cat("regcontrol ", object.name, ": voltage regulation is ignored; transformer `",
                                              target, "` keeps its written taps")));
    if (!target.empty()) regulated.push_back(dss_fold(target));
    network.untyped.push_back(untyped_object_from_raw(object));
  }
  if (regulated.empty()) return;
  std::sort(regulated.begin(), regulated.end());
  regulated.erase(std::unique(regulated.begin(), regulated.end()), regulated.end());
  // The transformers of a bank most often hold the very object of extras: it is marked once.
  SubtypeMarks marks;
  std::vector<std::size_t> candidates;
  DssFoldBuffer folded;
  for (std::size_t position = 0; position < network.transformers.size(); ++position) {
    DistTransformer& transformer = network.transformers[position];
    if (!std::binary_search(regulated.begin(), regulated.end(), folded.fold(transformer.name), std::less<>{}) ||
        !is_single_phase_autotransformer(transformer)) {
      continue;
    }
    marks.set(transformer.extras, "single_phase_autotransformer");
    if (line_to_line_phase_pair(transformer.windings[0].terminal_map)) candidates.push_back(position);
  }
  std::map<std::pair<std::string, std::string>, std::vector<std::size_t>> groups;
  for (std::size_t position : candidates) {
    const DistTransformer& transformer = network.transformers[position];
    groups[{dss_fold(transformer.windings[0].bus), dss_fold(transformer.windings[1].bus)}].push_back(position);
  }
  for (const auto& [buses, positions] : groups) {
    if (positions.size() != 2) continue;
    DistTransformer& t1 = network.transformers[positions[0]];
    DistTransformer& t2 = network.transformers[positions[1]];
    const auto first = line_to_line_phase_pair(t1.windings[0].terminal_map);
    const auto second = line_to_line_phase_pair(t2.windings[0].terminal_map);
    if (!first || !second || !open_delta_phases(*first, *second) || !same_bank_ratings(t1, t2)) continue;
    marks.set(t1.extras, "open_delta_regulator");
    marks.set(t2.extras, "open_delta_regulator");
  }
}

}  // namespace kelvane::dist::read_internal
