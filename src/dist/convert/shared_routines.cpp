// Small routines the distribution readers, writers and transforms share.
#include "dist/convert/shared_routines.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "core/json/writer.h"
#include "core/validation/text.h"

namespace kelvane::dist {
namespace {

// Reads loosely typed extras into finite numbers, phase counts and OpenDSS load models, and shapes
// findings about them. Number reading follows one path: finite_number_of takes a JSON number or a
// text, extra_is_finite_number looks the key up first, and the load model checks build on that.
// dss_load_model_agrees in turn relies on dss_load_model_beyond for the models that a voltage
// model alone does not name. Nothing is kept between calls, and the networks, loads and extras
// passed in stay unchanged.
constexpr std::size_t k_max_target_bytes = 8192;

// from_chars takes no leading blank or plus sign, and the stop check refuses trailing text, so
// "12.5" reads as 12.5 while "12.5kV" and an empty text give nothing. It does accept "inf" and
// "nan", which finite_number_of turns away.
std::optional<double> number_text(std::string_view text) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, failure] = std::from_chars(text.data(), end, value);
  if (failure != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace

void bound_diagnostic_target(core::Diagnostic& finding, std::string_view target) {
  if (!target.empty() && target.size() <= k_max_target_bytes && target.find('\0') == std::string_view::npos) {
    finding.target = std::string(target);
    return;
  }
  // An unusable target is not cut to fit; its length is recorded instead, 0 for an empty one.
  auto inserted = core::insert_diagnostic_detail(finding, "dropped_target_bytes",
                                                 core::DetailValue::unsigned_integer(target.size()));
  (void)inserted;  // a refused detail is left out
}

std::optional<double> finite_number_of(core::json::Value value) {
  std::optional<double> number;
  if (value.is_number()) {
    number = value.as_number().as_double();
  } else if (value.is_string()) {
    number = number_text(value.as_string());
  }
  if (!number || !std::isfinite(*number)) return std::nullopt;
  return number;
}

std::optional<double> extra_is_finite_number(const Extras& extras, std::string_view key) {
  std::optional<core::json::Value> value = extras.find(key);
  if (!value) return std::nullopt;
  return finite_number_of(*value);
}

std::uint64_t source_phase_count(const MulticonductorNetworkTables& network, const VoltageSource& source) {
  if (std::optional<core::json::Value> phases = source.extras.find("phases"); phases && phases->is_number()) {
    const core::json::Number number = phases->as_number();
    if (number.kind == core::json::NumberKind::u64) return std::max<std::uint64_t>(number.u64, 1);
    // A float counts only when it is whole and below 2^64, because converting a larger one to
    // uint64 is undefined. 3.0 gives 3, while 2.5 or a negative value falls through to the
    // magnitudes.
    if (number.kind == core::json::NumberKind::f64 && number.f64 >= 0 && std::isfinite(number.f64) &&
        number.f64 == std::floor(number.f64) && number.f64 < 18446744073709551616.0) {
      return std::max<std::uint64_t>(static_cast<std::uint64_t>(number.f64), 1);
    }
  }
  const FloatList& magnitudes = source.v_magnitude;
  // Magnitudes 7200, 7200, 7200, 0 on four terminals give 3: the closing zero is taken as the
  // neutral.
  if (!magnitudes.empty() && magnitudes.size() == source.terminal_map.size() && magnitudes.back() == 0.0 &&
      std::all_of(magnitudes.begin(), magnitudes.end() - 1, [](double v) { return v > 0.0; })) {
    return std::max<std::uint64_t>(magnitudes.size() - 1, 1);
  }
  const DistBus* bus = nullptr;
  for (const DistBus& candidate : network.buses) {
    if (core::ascii_case_equal(candidate.id, source.bus)) {
      bus = &candidate;
      break;
    }
  }
  std::uint64_t count = 0;
  for (const std::string& terminal : source.terminal_map) {
    // Without a matching bus no terminal counts as grounded, so the whole terminal map is counted.
    const bool grounded =
        bus != nullptr && std::find(bus->grounded.begin(), bus->grounded.end(), terminal) != bus->grounded.end();
    if (!grounded) ++count;
  }
  return std::max<std::uint64_t>(count, 1);
}

Extras extras_with_member(const Extras& extras, std::string_view key, core::json::Value value) {
  core::json::TreeBuilder builder(core::json::ObjectOrder::sorted);
  builder.begin_object();
  const core::json::Value object = extras.object();
  if (object.is_object()) {
    for (std::size_t i = 0; i < object.size(); ++i) {
      // The old member is skipped here and the new one added after the loop, so the key cannot
      // appear twice.
      if (object.member_name(i) == key) continue;
      builder.key(object.member_name(i));
      builder.value(object.member_value(i));
    }
  }
  builder.key(key);
  builder.value(value);
  builder.end_object();
  return Extras(builder.finish());
}

namespace {

std::optional<std::uint64_t> kept_model_number(const Extras& extras) {
  const std::optional<double> kept = extra_is_finite_number(extras, "model");
  // The range is checked before the cast, so a negative value is never converted to unsigned.
  // Nothing is returned both for a missing model and for an unusable one such as 4.5 or 9.
  if (!kept || *kept < 0 || *kept > 8 || *kept != std::floor(*kept)) return std::nullopt;
  return static_cast<std::uint64_t>(*kept);
}

// The comparison is exact, and an empty list fails it, so a ZIP model with an empty coefficient
// list is not taken for model 3 or 7.
bool all_equal(const FloatList& values, double value) {
  return !values.empty() && std::all_of(values.begin(), values.end(), [value](double x) { return x == value; });
}

// The ZIP model of constant active power and impedance reactive power, the same on every phase.
bool constant_p_quadratic_q(const ZipModel& zip) {
  return all_equal(zip.alpha_z, 0) && all_equal(zip.alpha_i, 0) && all_equal(zip.alpha_p, 1) &&
         all_equal(zip.beta_z, 1) && all_equal(zip.beta_i, 0) && all_equal(zip.beta_p, 0);
}

}  // namespace

std::uint64_t dss_load_model_beyond(const DistLoad& load) {
  const std::optional<std::uint64_t> kept = kept_model_number(load.extras);
  if (!kept) return 0;
  if (const ZipModel* zip = std::get_if<ZipModel>(&load.voltage_model.get())) {
    return (*kept == 3 || *kept == 7) && constant_p_quadratic_q(*zip) ? *kept : 0;
  }
  return *kept == 6 && std::holds_alternative<ConstantPowerModel>(load.voltage_model.get()) ? 6 : 0;
}

bool dss_load_model_agrees(const DistLoad& load) {
  // Absence is tested separately because kept_model_number cannot tell it from an unusable value:
  // no model agrees, an unreadable one does not.
  if (!load.extras.find("model")) return true;
  const std::optional<std::uint64_t> kept = kept_model_number(load.extras);
  if (!kept) return false;
  // Models 3, 6 and 7 match no case below, so this is the one place where they can agree.
  if (dss_load_model_beyond(load) != 0) return true;
  // The cases follow the order of the alternatives in the voltage model variant; reordering those
  // changes which OpenDSS model each one is compared with.
  switch (load.voltage_model.index()) {
    case 0: return *kept == 1;
    case 1: return *kept == 5;
    case 2: return *kept == 2;
    case 3: return *kept == 8;
    default: return *kept == 4;
  }
}

std::string dss_load_model_lost_message(std::uint64_t model, const std::vector<std::string_view>& loads,
                                        std::string_view target, std::string_view written) {
  constexpr std::size_t k_named = 10;
  std::string out = loads.size() == 1 ? "load " : "loads ";
  for (std::size_t i = 0; i < loads.size() && i < k_named; ++i) {
    if (i > 0) out += ", ";
    out += loads[i];
  }
  // Twelve loads give ten names followed by " and 2 more".
  if (loads.size() > k_named) out += core::str_cat(" and ", loads.size() - k_named, " more");
  if (model == 6) {
    return core::str_cat(out, ": OpenDSS load model 6 (constant P, fixed Q) has no ", target, " form; written as ",
                         written, " (constant P and Q), which OpenDSS solves otherwise outside vminpu..vmaxpu");
  }
  return core::str_cat(out, ": OpenDSS load model 7 (constant P, Q through a fixed reactance) has no ", target,
                       " form; written as ", written, " (constant P, quadratic Q), which OpenDSS solves otherwise "
                       "below vminpu");
}

}  // namespace kelvane::dist
