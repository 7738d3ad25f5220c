// Dispatch of update batches by value kind, their recording, and collection-entry updates.
#include "facade/transform/updates/updates.h"

#include <memory>
#include <type_traits>
#include <utility>

#include "core/validation/text.h"
#include "facade/lib/integrity.h"
#include "facade/lib/payload.h"
#include "facade/lib/update_history.h"
#include "prob/update/frames.h"

namespace kelvane::facade {
namespace {

using prob::UpdateReport;

// Checks a batch against the value kind, applies it to a copy, and replaces the caller's module
// once everything has succeeded. Plain values go through apply_update_batch, which asks
// update_batch_refusal first, runs the matching frame, and builds a history entry if the report
// holds changes. For a time series or scenario set, EntrySelection finds one slot in a copied
// collection; that slot then passes through the same plain path as a temporary module and is put
// back. The code relies on the order of the UpdateBatch alternatives, as several places test the
// batch by index.
std::string_view batch_class_name(const UpdateBatch& batch) {
  switch (batch.index()) {
    case 1:
      return "OperatingPointUpdate";
    case 2:
      return "NetworkUpdate";
    // The empty batch, index 0, would also land here, but update_batch_refusal returns before it
    // asks for a name.
    default:
      return "CalculationUpdate";
  }
}

template <class T>
using Updates = std::vector<T>;

// The frame of the value kind for the batch, applied to `value` in place (a copy of the module's).
// Precondition: the kind takes the batch.
core::Result<UpdateReport> apply_frame(ModuleValue& value, const UpdateBatch& batch) {
  return std::visit(
      [&batch](auto& held) -> core::Result<UpdateReport> {
        using Held = std::decay_t<decltype(held)>;
        // The choice by held type happens at compile time. The choice by batch class happens at
        // run time, and std::get throws if the batch holds another class, which is why the kind
        // check has to come first.
        if constexpr (std::is_same_v<Held, tx::BalancedNetwork>) {
          if (const auto* updates = std::get_if<Updates<prob::OperatingPointUpdate>>(&batch)) {
            return prob::apply_operating_point_updates_to_balanced_network(held, *updates);
          }
          return prob::apply_network_updates_to_balanced_network(held, std::get<Updates<prob::NetworkUpdate>>(batch));
        } else if constexpr (std::is_same_v<Held, dist::MulticonductorNetwork>) {
          if (const auto* updates = std::get_if<Updates<prob::OperatingPointUpdate>>(&batch)) {
            return prob::apply_operating_point_updates_to_multiconductor_network(held, *updates);
          }
          return prob::apply_network_updates_to_multiconductor_network(held,
                                                                       std::get<Updates<prob::NetworkUpdate>>(batch));
        } else if constexpr (std::is_same_v<Held, prob::BalancedOperatingPoint>) {
          return prob::apply_operating_point_updates_to_balanced_point(
              held, std::get<Updates<prob::OperatingPointUpdate>>(batch));
        } else if constexpr (std::is_same_v<Held, prob::MulticonductorOperatingPoint>) {
          return prob::apply_operating_point_updates_to_multiconductor_point(
              held, std::get<Updates<prob::OperatingPointUpdate>>(batch));
        } else if constexpr (std::is_same_v<Held, prob::DcPfInstance> || std::is_same_v<Held, prob::AcPfInstance> ||
                             std::is_same_v<Held, prob::DcOpfInstance> || std::is_same_v<Held, prob::AcOpfInstance> ||
                             std::is_same_v<Held, prob::McAcPfInstance> || std::is_same_v<Held, prob::McAcOpfInstance>) {
          return prob::apply_calculation_updates_to_instance(held, std::get<Updates<prob::CalculationUpdate>>(batch));
        } else {
          // std::visit needs a branch for every alternative of the value, including collections,
          // so this one must exist to compile.
          return UpdateReport{};  // refused before: never reached
        }
      },
      value.variant());
}

// The "updates" parameter of the batch: each update's own form, a calculation update wrapped.
core::json::ValueTree updates_parameter(const UpdateBatch& batch) {
  if (const auto* updates = std::get_if<Updates<prob::OperatingPointUpdate>>(&batch)) {
    return operating_point_updates_to_values(*updates);
  }
  if (const auto* updates = std::get_if<Updates<prob::NetworkUpdate>>(&batch)) return network_updates_to_values(*updates);
  if (const auto* updates = std::get_if<Updates<prob::CalculationUpdate>>(&batch)) {
    return collect_calculation_updates(*updates);
  }
  return operating_point_updates_to_values({});
}

UpdateRefusal type_refusal(std::string message) {
  return UpdateRefusal{UpdateRefusal::Kind::type_error, std::move(message), std::nullopt};
}
UpdateRefusal value_refusal(std::string message) {
  return UpdateRefusal{UpdateRefusal::Kind::value_error, std::move(message), std::nullopt};
}

// Collection-entry selection over a copy of the handle's value: every list entered is replaced by
// a private copy, so the returned slot can be written without touching any other holder.
class EntrySelection {
 public:
  EntrySelection(std::optional<std::uint64_t> time_index, std::optional<std::string> scenario_id)
      : time_index_(time_index), scenario_id_(std::move(scenario_id)) {}

  // Walks down one collection level per pass and returns the first value that is neither a
  // scenario set nor a time series. The two may be nested in either order. For a scenario set of
  // time series with an ID and index 2, the first pass enters the scenario, the second enters
  // element 2, and the third returns it. On a refusal the start value may already be partly
  // rewritten, so pass a copy.
  std::variant<ModuleValue*, UpdateRefusal> select(ModuleValue& start) {
    ModuleValue* value = &start;
    while (true) {
      if (auto* set = value->get_if<ScenarioSetValue<ModuleValue>>()) {
        // One ID serves one level: a second scenario set nested inside the first is refused even
        // though an ID was given.
        if (!scenario_id_ || scenario_used_) return type_refusal("a ScenarioSet entry update requires a scenario ID");
        const auto& index = *set->scenarios.scenario_id_index;
        const auto found = index.find(*scenario_id_);
        if (found == index.end()) {
          return UpdateRefusal{UpdateRefusal::Kind::value_error, "unknown scenario ID ", *scenario_id_};
        }
        auto entries = std::make_shared<std::vector<ScenarioEntry<ModuleValue>>>(*set->scenarios.entries);
        // The address is taken before the move, which leaves the local pointer null. Moving a
        // shared_ptr does not relocate the vector, so the address stays valid.
        value = &(*entries)[found->second].value;
        set->scenarios.entries = std::move(entries);
        scenario_used_ = true;
        continue;
      }
      if (auto* series = value->get_if<TimeSeries<ModuleValue>>()) {
        if (!time_index_ || time_used_) return type_refusal("a TimeSeries entry update requires a time index");
        // A series of 3 values accepts 0 to 2. This also keeps the narrowing cast below within
        // range.
        if (*time_index_ >= series->size()) return value_refusal("time series index out of range");
        auto entries = std::make_shared<std::vector<ModuleValue>>(*series->values);
        value = &(*entries)[static_cast<std::size_t>(*time_index_)];
        series->values = std::move(entries);
        time_used_ = true;
        continue;
      }
      // A selector that matched no level is refused rather than ignored, for example a time index
      // given for a scenario set of plain networks.
      if (time_index_ && !time_used_) return type_refusal("the selected value is not a TimeSeries");
      if (scenario_id_ && !scenario_used_) return type_refusal("the selected value is not a ScenarioSet");
      return value;
    }
  }

 private:
  std::optional<std::uint64_t> time_index_;
  std::optional<std::string> scenario_id_;
  // These flags record that a selector has been spent on a level, so it is neither reused deeper
  // down nor left over at the end.
  bool time_used_ = false;
  bool scenario_used_ = false;
};

}  // namespace

std::optional<UpdateRefusal> update_batch_refusal(const ModuleValue& value, const UpdateBatch& batch) {
  // An empty batch has no class to mismatch, so it passes for any kind, collections included.
  if (std::holds_alternative<std::monostate>(batch)) return std::nullopt;
  bool accepted = false;
  switch (value.kind()) {
    case ModuleValueKind::balanced_network:
    case ModuleValueKind::multiconductor_network:
      // Index 1 is operating point updates, 2 network updates and 3 calculation updates, following
      // the order in UpdateBatch.
      accepted = batch.index() == 1 || batch.index() == 2;
      break;
    case ModuleValueKind::balanced_operating_point:
    case ModuleValueKind::multiconductor_operating_point:
      accepted = batch.index() == 1;
      break;
    case ModuleValueKind::dc_pf_instance:
    case ModuleValueKind::ac_pf_instance:
    case ModuleValueKind::dc_opf_instance:
    case ModuleValueKind::ac_opf_instance:
    case ModuleValueKind::mc_ac_pf_instance:
    case ModuleValueKind::mc_ac_opf_instance:
      accepted = batch.index() == 3;
      break;
    // Collections end up here too; their entries are updated through
    // apply_collection_update_batch.
    default:
      accepted = false;
  }
  if (accepted) return std::nullopt;
  return type_refusal(core::str_cat(batch_class_name(batch), " cannot be applied to ", type_name(value)));
}

UpdateOutcome apply_update_batch(GeneralModule& module, const UpdateBatch& batch) {
  if (std::holds_alternative<std::monostate>(batch)) return UpdateReport{};
  if (auto refusal = update_batch_refusal(module.value(), batch)) return std::move(*refusal);
  // Chosen from the module as it is before the batch.
  HistoryId id = next_apply_updates_history_id(module.envelope());
  // The frame writes in place, so it gets a copy; a frame that fails halfway leaves the module's
  // own value alone.
  ModuleValue working = module.value();
  auto applied = apply_frame(working, batch);
  if (!applied.ok()) return std::move(applied).error();
  UpdateReport report = std::move(applied).value();
  // Without changes the value is still replaced by the working copy, but no history entry is made
  // and the envelope is not touched.
  if (report.changes.empty()) {
    module.value() = std::move(working);
    return report;
  }
  auto entry = check_history_entry(
      new_apply_updates_history_entry(std::move(id)),
      apply_updates_parameters(updates_parameter(batch), collect_update_changes(report.changes),
                               report.connectivity_changed));
  if (!entry.ok()) return std::move(entry).error();
  // The entry and the record copies are both made before the commit, so a failure in either
  // returns with the module unchanged.
  auto records = copy_module_records(module.records());
  if (!records.ok()) return std::move(records).error();
  auto committed = commit_updated_module(GeneralModule{std::move(working), std::move(records).value()}, module,
                                         new_producer(), std::move(entry).value());
  if (!committed.ok()) return std::move(committed).error();
  return report;
}

UpdateOutcome apply_collection_update_batch(GeneralModule& module, const UpdateBatch& batch,
                                            std::optional<std::uint64_t> time_index,
                                            std::optional<std::string> scenario_id) {
  // This check comes before the empty-batch shortcut: an empty batch without selectors is refused,
  // while one with selectors returns an empty report without looking at whether they match.
  if (!time_index && !scenario_id) return type_refusal("a collection entry update requires a time index or scenario ID");
  if (std::holds_alternative<std::monostate>(batch)) return UpdateReport{};
  ModuleValue collection = module.value();
  EntrySelection selection(time_index, std::move(scenario_id));
  auto selected = selection.select(collection);
  if (auto* refusal = std::get_if<UpdateRefusal>(&selected)) return std::move(*refusal);
  ModuleValue* slot = std::get<ModuleValue*>(selected);
  auto records = copy_module_records(module.records());
  if (!records.ok()) return std::move(records).error();
  // The temporary module pairs the selected entry with the collection's records, so the history ID
  // is chosen against the collection's history and the new entry lands there.
  GeneralModule entry{*slot, std::move(records).value()};
  UpdateOutcome outcome = apply_update_batch(entry, batch);
  // On a refusal or error just the local copies are lost, and the caller's collection stays as it
  // was.
  if (!std::holds_alternative<UpdateReport>(outcome)) return outcome;
  *slot = std::move(entry).value();
  // The slot points into the copied collection, so it has to be filled before that collection is
  // moved into the module.
  module = GeneralModule{std::move(collection), std::move(entry).records()};
  return outcome;
}

}  // namespace kelvane::facade
