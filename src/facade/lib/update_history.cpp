// Update history entries and the JSON values of their parameters.
#include "facade/lib/update_history.h"

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/validation/text.h"

namespace kelvane::facade {
namespace {

namespace json = core::json;

void write_component_id(json::Writer& writer, const core::ComponentId& id) {
  writer.begin_object();
  writer.key("component_type");
  writer.string_value(id.component_type());
  writer.key("local_id");
  writer.string_value(id.local_id());
  writer.end_object();
}

void write_optional_terminal(json::Writer& writer, const std::optional<std::string>& terminal) {
  writer.key("terminal");
  if (terminal) {
    writer.string_value(*terminal);
  } else {
    writer.null_value();
  }
}

template <class Quantity>
void write_quantity(json::Writer& writer, std::string_view member, const Quantity& quantity) {
  writer.key(member);
  writer.begin_object();
  writer.key("unit");
  writer.string_value(prob::unit_text(quantity.unit));
  writer.key("value");
  writer.plain_float_value(quantity.value);
  writer.end_object();
}

void write_field(json::Writer& writer, prob::UpdateField field) {
  writer.key("field");
  writer.string_value(prob::update_field_key(field));
}

void write_element(json::Writer& writer, std::string_view member, const core::ComponentId& id) {
  writer.key(member);
  write_component_id(writer, id);
}

template <class Body>
json::ValueTree build_tree(Body&& body) {
  json::TreeBuilder builder;
  body(builder);
  return builder.finish();
}

}  // namespace

HistoryId apply_updates_history_id() {
  // A fixed bounded text: the constructor cannot refuse it.
  return std::move(new_history_id(std::string{k_apply_updates_history_id})).value();
}

HistoryId next_apply_updates_history_id(const ModuleEnvelope& envelope) {
  const core::IdentityIndex& taken = envelope.history_ids();
  if (!taken.contains(k_apply_updates_history_id)) return apply_updates_history_id();
  // Ends: the history holds at most 65,536 entries, so one of the first 65,537 numbers is free.
  for (std::uint64_t n = 2;; ++n) {
    std::string candidate = core::str_cat(k_apply_updates_history_id, "-", n);
    if (!taken.contains(candidate)) return std::move(new_history_id(std::move(candidate))).value();
  }
}

HistoryEntry new_apply_updates_history_entry(HistoryId id) {
  return HistoryEntry{std::move(id), HistoryKind::edit, std::string{k_apply_updates_operation}, std::nullopt,
                      std::nullopt, {}, {}, {}};
}

void write_network_update_value(json::Writer& writer, const prob::NetworkUpdate& update) {
  writer.begin_object();
  write_element(writer, "branch", update.branch);
  write_field(writer, prob::UpdateField::branch_thermal_rating);
  write_quantity(writer, "rating", update.rating);
  write_optional_terminal(writer, update.terminal);
  writer.end_object();
}

void write_operating_point_update_value(json::Writer& writer, const prob::OperatingPointUpdate& update) {
  using Update = prob::OperatingPointUpdate;
  using Field = prob::UpdateField;
  writer.begin_object();
  std::visit(
      [&writer](const auto& kind) {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, Update::LoadActivePower>) {
          write_field(writer, Field::load_active_power);
          write_element(writer, "load", kind.load);
          write_optional_terminal(writer, kind.terminal);
          write_quantity(writer, "p", kind.p);
        } else if constexpr (std::is_same_v<Kind, Update::LoadReactivePower>) {
          write_field(writer, Field::load_reactive_power);
          write_element(writer, "load", kind.load);
          write_optional_terminal(writer, kind.terminal);
          write_quantity(writer, "q", kind.q);
        } else if constexpr (std::is_same_v<Kind, Update::GeneratorActivePower>) {
          write_field(writer, Field::generator_active_power);
          write_element(writer, "generator", kind.generator);
          write_optional_terminal(writer, kind.terminal);
          write_quantity(writer, "p", kind.p);
        } else if constexpr (std::is_same_v<Kind, Update::GeneratorReactivePower>) {
          write_field(writer, Field::generator_reactive_power);
          write_element(writer, "generator", kind.generator);
          write_optional_terminal(writer, kind.terminal);
          write_quantity(writer, "q", kind.q);
        } else if constexpr (std::is_same_v<Kind, Update::GeneratorVoltageMagnitude>) {
          write_field(writer, Field::generator_voltage_magnitude);
          write_element(writer, "generator", kind.generator);
          writer.key("vm_pu");
          writer.plain_float_value(kind.vm_pu);
        } else if constexpr (std::is_same_v<Kind, Update::GeneratorInService>) {
          write_field(writer, Field::generator_in_service);
          write_element(writer, "generator", kind.generator);
          writer.key("in_service");
          writer.bool_value(kind.in_service);
        } else if constexpr (std::is_same_v<Kind, Update::BranchInService>) {
          write_field(writer, Field::branch_in_service);
          write_element(writer, "branch", kind.branch);
          writer.key("in_service");
          writer.bool_value(kind.in_service);
        } else if constexpr (std::is_same_v<Kind, Update::TransformerTapRatio>) {
          write_field(writer, Field::transformer_tap_ratio);
          write_element(writer, "transformer", kind.transformer);
          writer.key("tap_ratio");
          writer.plain_float_value(kind.tap_ratio);
        } else if constexpr (std::is_same_v<Kind, Update::TransformerPhaseShift>) {
          write_field(writer, Field::transformer_phase_shift);
          write_element(writer, "transformer", kind.transformer);
          writer.key("shift_degrees");
          writer.plain_float_value(kind.shift_degrees);
        } else {
          static_assert(std::is_same_v<Kind, Update::SwitchClosed>);
          write_field(writer, Field::switch_closed);
          write_element(writer, "switch", kind.switch_element);
          writer.key("closed");
          writer.bool_value(kind.closed);
        }
      },
      update.value);
  writer.end_object();
}

json::ValueTree serialize_network_update_value(const prob::NetworkUpdate& update) {
  return build_tree([&](json::Writer& writer) { write_network_update_value(writer, update); });
}

json::ValueTree serialize_operating_point_update_value(const prob::OperatingPointUpdate& update) {
  return build_tree([&](json::Writer& writer) { write_operating_point_update_value(writer, update); });
}

json::ValueTree operating_point_updates_to_values(std::span<const prob::OperatingPointUpdate> updates) {
  return build_tree([&](json::Writer& writer) {
    writer.begin_array(updates.size());
    for (const prob::OperatingPointUpdate& update : updates) write_operating_point_update_value(writer, update);
    writer.end_array();
  });
}

json::ValueTree network_updates_to_values(std::span<const prob::NetworkUpdate> updates) {
  return build_tree([&](json::Writer& writer) {
    writer.begin_array(updates.size());
    for (const prob::NetworkUpdate& update : updates) write_network_update_value(writer, update);
    writer.end_array();
  });
}

json::ValueTree collect_calculation_updates(std::span<const prob::CalculationUpdate> updates) {
  return build_tree([&](json::Writer& writer) {
    writer.begin_array(updates.size());
    for (const prob::CalculationUpdate& update : updates) {
      writer.begin_object();
      writer.key("data_role");
      if (const auto* network = std::get_if<prob::NetworkUpdate>(&update.update)) {
        writer.string_value("network");
        writer.key("update");
        write_network_update_value(writer, *network);
      } else {
        writer.string_value("operating_point");
        writer.key("update");
        write_operating_point_update_value(writer, std::get<prob::OperatingPointUpdate>(update.update));
      }
      writer.end_object();
    }
    writer.end_array();
  });
}

json::ValueTree collect_update_changes(std::span<const prob::UpdateChange> changes) {
  return build_tree([&](json::Writer& writer) {
    writer.begin_array(changes.size());
    for (const prob::UpdateChange& change : changes) {
      writer.begin_object();
      writer.key("component_id");
      write_component_id(writer, change.component_id);
      write_field(writer, change.field);
      if (change.terminal) {
        writer.key("terminal");
        writer.string_value(*change.terminal);
      }
      writer.end_object();
    }
    writer.end_array();
  });
}

HistoryParameters apply_updates_parameters(json::ValueTree updates, json::ValueTree changes,
                                           bool connectivity_changed) {
  HistoryParameters parameters;
  parameters.emplace("updates", std::move(updates));
  parameters.emplace("changes", std::move(changes));
  parameters.emplace("connectivity_changed",
                     build_tree([&](json::Writer& writer) { writer.bool_value(connectivity_changed); }));
  return parameters;
}

json::ValueTree write_reference_policy_options(const prob::LinDist3FlowBuildOptions& options) {
  return build_tree([&](json::Writer& writer) {
    writer.begin_object();
    writer.key("reference_policy");
    writer.string_value(prob::reference_policy_text(options.reference_policy));
    writer.key("unsupported");
    writer.string_value(prob::unsupported_policy_text(options.unsupported));
    writer.key("require_neutral_provenance");
    writer.bool_value(options.require_neutral_provenance);
    writer.end_object();
  });
}

HistoryParameters reference_policy_parameters(const prob::LinDist3FlowBuildOptions& options) {
  HistoryParameters parameters;
  parameters.emplace("reference_policy",
                     build_tree([&](json::Writer& w) { w.string_value(prob::reference_policy_text(options.reference_policy)); }));
  parameters.emplace("unsupported",
                     build_tree([&](json::Writer& w) { w.string_value(prob::unsupported_policy_text(options.unsupported)); }));
  parameters.emplace("require_neutral_provenance",
                     build_tree([&](json::Writer& w) { w.bool_value(options.require_neutral_provenance); }));
  return parameters;
}

}  // namespace kelvane::facade
