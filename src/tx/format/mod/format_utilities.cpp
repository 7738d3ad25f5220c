/*
 * Turns the loose inputs of case readers into checked or normalised values: format names into
 * errors, names into artifact paths, bytes into text, voltage levels into buses, and generator
 * identifiers into component metadata. The helpers share no state of their own; the bus and
 * generator ones change the list or network passed in. Fallible conversions answer with an empty
 * optional or an error result, so the caller decides how to go on.
 */
#include "tx/format/mod/format_utilities.h"

#include <utility>

#include "core/validation/text.h"
#include "tx/network/balanced_network.h"
#include "tx/network/uids.h"

namespace kelvane::tx {
namespace {

// The distribution format token of a name, compared lower-cased without "-" and "_".
std::optional<std::string_view> distribution_format_token(std::string_view name) {
  // Folding lets spellings meet: "PMD_JSON" and "pmd-json" both become "pmdjson" and give the
  // token "pmd-json". The tokens are string literals, so the returned view outlives this local
  // string.
  std::string folded;
  folded.reserve(name.size());
  for (char c : name) {
    if (c == '-' || c == '_') continue;
    folded += core::ascii_lower(c);
  }
  if (folded == "dss" || folded == "opendss") return "dss";
  if (folded == "pmd" || folded == "pmdjson" || folded == "engineering") return "pmd-json";
  if (folded == "bmopf" || folded == "bmopfjson") return "bmopf-json";
  return std::nullopt;
}

}  // namespace

std::uint64_t push_voltage_level_bus(std::vector<Bus>& buses, const VoltageLevelVoltages& level,
                                     const BusVoltageState& state, std::optional<std::string> name) {
  Bus bus;
  // With 4 buses in the list the new one gets 5. Numbers stay unique only while buses are appended
  // this way and none is removed between calls.
  bus.id = static_cast<std::uint64_t>(buses.size()) + 1;
  bus.kind = BusKind::pq;
  // A voltage without an angle, or the reverse, is ignored as a pair. For example, 231 kV on a 220
  // kV level gives 1.05.
  if (state.voltage_kv && state.angle) {
    bus.vm = *state.voltage_kv / level.nominal_kv;
    bus.va = *state.angle;
  } else {
    bus.vm = 1.0;
    bus.va = 0.0;
  }
  bus.base_kv = level.nominal_kv;
  // One limit alone also falls back to both defaults. Limits of 380 and 420 kV on a 400 kV level
  // give 0.95 and 1.05.
  if (level.low_limit_kv && level.high_limit_kv) {
    bus.vmax = *level.high_limit_kv / level.nominal_kv;
    bus.vmin = *level.low_limit_kv / level.nominal_kv;
  } else {
    bus.vmax = 1.1;
    bus.vmin = 0.9;
  }
  bus.area = 1;
  bus.zone = 1;
  // The copy must come before the move below, which leaves the parameter without a dependable
  // value.
  bus.uid = name;
  bus.name = std::move(name);
  const std::uint64_t number = bus.id;
  buses.push_back(std::move(bus));
  return number;
}

CaseError unknown_format_error(std::string_view name) {
  if (const auto token = distribution_format_token(name)) {
    return CaseError::UnknownFormat{core::str_cat(
        "`", *token,
        "` is a distribution format; this reader reads only balanced transmission formats; parse the "
        "case through the library's one parse entry (`kelvane::parse`, `parse` in the Python binding), "
        "which routes distribution formats")};
  }
  return CaseError::UnknownFormat{core::str_cat(name, "; accepted names: ", k_accepted_transmission_format_names)};
}

std::optional<core::ArtifactPath> artifact_path_or_none(std::string_view name) {
  auto path = core::new_artifact_path(std::string{name});
  if (!path.ok()) return std::nullopt;
  return std::move(path).value();
}

core::ArtifactPath case_zip_artifact_path() {
  // The fixed name obeys the artifact-path rule, so this cannot fail.
  return std::move(core::new_artifact_path("case.zip")).value();
}

std::optional<std::string> utf8_text_or_none(std::string_view bytes) {
  if (!core::is_valid_utf8(bytes)) return std::nullopt;
  return std::string{bytes};
}

std::optional<std::string> utf8_text_or_none(std::span<const std::byte> bytes) {
  // Views the same memory as characters, so both overloads share one check and text is copied only
  // once it has passed.
  return utf8_text_or_none(std::string_view{reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

CaseResult<void> keep_generator_ids(BalancedNetwork& network, std::string_view format, std::string_view property,
                                    std::vector<std::pair<std::size_t, std::string>> ids) {
  // Must run first, because the loop names each component by its generator's uid.
  assign_missing_uids(network);
  DetailedConnectivity connectivity;
  connectivity.component_metadata.reserve(ids.size());
  const auto& generators = network->generators;
  for (auto& [index, id] : ids) {
    // The position is used unchecked, so each one must be below the number of generators.
    auto component = core::new_component_id(std::string{"generator"}, generators[index].uid.value_or(std::string{}));
    if (!component.ok()) {
      return CaseError{CaseError::FormatRead{format, component.error().diagnostics().front().message}};
    }
    ComponentMetadata record{std::move(component).value()};
    // Each list entry gets its own record; a generator listed twice yields two records.
    record.properties.emplace(property, std::move(id));
    connectivity.component_metadata.push_back(std::move(record));
  }
  // Reached only when every identifier was accepted; after an error the previous connectivity is
  // still in place, though the uids are already assigned.
  reset_detailed_connectivity(network) = SharedValue<DetailedConnectivity>(std::move(connectivity));
  return {};
}

}  // namespace kelvane::tx
