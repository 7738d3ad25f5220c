// The voltage models a reader makes, shared among the loads that carry the same one.
//
// A model matching one of the last few the pool made is taken as a copy of it: the same kind, and
// every list of the same length and the same bits (a negative zero, or NaNs of other payloads, are
// told apart, so a shared model reads exactly as the one it stands for).
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>
#include <variant>

#include "dist/model/records.h"

namespace kelvane::dist {

class VoltageModelPool {
 public:
  SharedVoltageModel share(DistLoadVoltageModel model) {
    for (const SharedVoltageModel& held : recent_) {
      if (same_bits(held.get(), model)) return held;
    }
    SharedVoltageModel made(std::move(model));
    recent_[next_] = made;
    next_ = (next_ + 1) % recent_.size();
    return made;
  }

  // `share` of a model of one voltage list, `count` copies of `volts`: a held one is found by the
  // value's bits without the list being made first.
  template <class Model>
    requires(std::is_same_v<Model, ConstantPowerModel> || std::is_same_v<Model, ConstantCurrentModel> ||
             std::is_same_v<Model, ConstantImpedanceModel>)
  SharedVoltageModel share_uniform(std::size_t count, double volts) {
    for (const SharedVoltageModel& held : recent_) {
      const Model* const model = std::get_if<Model>(&held.get());
      if (model != nullptr && all_bits(model->v_nom, count, volts)) return held;
    }
    return share(Model{FloatList(count, volts)});
  }

 private:
  static bool all_bits(const FloatList& list, std::size_t count, double value) noexcept {
    if (list.size() != count) return false;
    for (const double entry : list) {
      if (std::memcmp(&entry, &value, sizeof value) != 0) return false;
    }
    return true;
  }
  static bool same_bits(const FloatList& a, const FloatList& b) noexcept {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
  }
  static bool same_bits(const ConstantPowerModel& a, const ConstantPowerModel& b) noexcept {
    return same_bits(a.v_nom, b.v_nom);
  }
  static bool same_bits(const ConstantCurrentModel& a, const ConstantCurrentModel& b) noexcept {
    return same_bits(a.v_nom, b.v_nom);
  }
  static bool same_bits(const ConstantImpedanceModel& a, const ConstantImpedanceModel& b) noexcept {
    return same_bits(a.v_nom, b.v_nom);
  }
  static bool same_bits(const ZipModel& a, const ZipModel& b) noexcept {
    return same_bits(a.v_nom, b.v_nom) && same_bits(a.alpha_z, b.alpha_z) && same_bits(a.alpha_i, b.alpha_i) &&
           same_bits(a.alpha_p, b.alpha_p) && same_bits(a.beta_z, b.beta_z) && same_bits(a.beta_i, b.beta_i) &&
           same_bits(a.beta_p, b.beta_p);
  }
  static bool same_bits(const ExponentialModel& a, const ExponentialModel& b) noexcept {
    return same_bits(a.v_nom, b.v_nom) && same_bits(a.gamma_p, b.gamma_p) && same_bits(a.gamma_q, b.gamma_q);
  }
  static bool same_bits(const DistLoadVoltageModel& a, const DistLoadVoltageModel& b) noexcept {
    if (a.index() != b.index()) return false;
    return std::visit(
        [&b](const auto& model) { return same_bits(model, *std::get_if<std::decay_t<decltype(model)>>(&b)); }, a);
  }

  // Unset holders read as a constant power model with no voltages, and share as one.
  std::array<SharedVoltageModel, 8> recent_;
  std::size_t next_ = 0;
};

}  // namespace kelvane::dist
