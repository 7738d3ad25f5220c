// Conversions between runtime module records and the stored records of the module document.
#include "facade/stored/convert/envelope_convert.h"

#include <set>
#include <string>
#include <utility>
#include <variant>

#include "core/json/reader.h"
#include "core/json/writer.h"
#include "facade/stored/convert/collection_convert.h"
#include "facade/stored/convert/instance_convert.h"
#include "facade/stored/convert/operating_point_convert.h"
#include "facade/stored/dto/language_sets.h"
#include "facade/stored/dto/member_table.h"
#include "facade/lib/text_utilities.h"
#include "tx/collect/case_error.h"
#include "tx/network/reference_check.h"
#include "tx/network/uids.h"

namespace kelvane::facade {
namespace {

stored::SourceSpan encode_span(const core::SourceSpan& span) {
  return stored::SourceSpan{span.source().text(), span.byte_start(), span.byte_end()};
}

std::vector<stored::SourceSpan> encode_spans(const std::vector<core::SourceSpan>& spans) {
  std::vector<stored::SourceSpan> out;
  out.reserve(spans.size());
  for (const core::SourceSpan& span : spans) out.push_back(encode_span(span));
  return out;
}

core::Result<void> check_network(const tx::BalancedNetwork& network) {
  tx::CaseResult<void> checked = tx::check_network_references(network, "network");
  if (checked.ok()) return {};
  return core::new_error(k_read_module_invalid,
                         "decoded network fails validation: " + tx::display_case_error(checked.error()));
}

}  // namespace

core::Error unavailable_value_kind_error(std::string_view tag) {
  return core::new_error(k_read_module_unsupported,
                         "the module document value kind `" + std::string(tag) + "` is not available in this build");
}

namespace {

// A description set as its stored record: the set's own writer renders the stored form, which the
// record's reader then reads, so the two sides of the set's storage stay one form.
template <stored::StoredValueKind Kind, class Set>
core::Result<stored::StoredValue> stored_set_value(const Set& set, void (*write)(core::json::Writer&, const Set&)) {
  using Body = typename stored::BodyOf<Kind>::type;
  core::json::TextWriter writer(core::json::Layout::compact);
  write(writer, set);
  core::json::Reader reader(writer.text());
  core::json::Result<Body> body = DefaultCodec<Body>::read(reader);
  if (!body.ok()) return module_serialize_error(body.error());
  return stored::StoredValue::of<Kind>(std::move(body).value());
}

}  // namespace

core::Result<stored::StoredValue> runtime_to_stored_value(const ModuleValue& value) {
  if (const tx::BalancedNetwork* network = value.get_if<tx::BalancedNetwork>()) {
    tx::BalancedNetwork share = *network;
    tx::assign_missing_uids(share);
    return stored::StoredValue::balanced(std::move(share));
  }
  if (const dist::MulticonductorNetwork* network = value.get_if<dist::MulticonductorNetwork>()) {
    return stored::StoredValue::multiconductor(*network);
  }
  if (const auto* set = value.get_if<tx::ContingencySet>()) {
    return stored_set_value<stored::StoredValueKind::contingency_set>(*set, &stored::write_contingency_set);
  }
  if (const auto* set = value.get_if<tx::SubsystemSet>()) {
    return stored_set_value<stored::StoredValueKind::subsystem_set>(*set, &stored::write_subsystem_set);
  }
  if (const auto* set = value.get_if<tx::MonitoredSet>()) {
    return stored_set_value<stored::StoredValueKind::monitored_set>(*set, &stored::write_monitored_set);
  }
  if (const auto* point = value.get_if<prob::BalancedOperatingPoint>()) {
    KEL_ASSIGN_OR_RETURN(auto stored_point, encode_stored_balanced_operating_point(*point));
    return stored::StoredValue::of<stored::StoredValueKind::balanced_operating_point>(std::move(stored_point));
  }
  if (auto instance = runtime_instance_to_stored(value)) return std::move(*instance);
  if (const auto* series = value.get_if<TimeSeries<ModuleValue>>()) return encode_time_series_value(*series);
  if (const auto* set = value.get_if<ScenarioSetValue<ModuleValue>>()) return encode_scenario_set_value(*set);
  return unavailable_value_kind_error(type_name(value));
}

stored::SourceDescriptor encode_source_descriptor(const SourceDescriptor& source) {
  stored::SourceDescriptor out{source.id.text(), source.name, source.byte_length, std::nullopt, std::nullopt};
  if (source.format) out.format = source.format->text();
  if (source.digest) out.digest = stored::Digest{source.digest->algorithm, source.digest->value};
  return out;
}

stored::SourceMapEntry encode_source_map_entry(const SourceMapEntry& entry) {
  return stored::SourceMapEntry{entry.target(), entry.relation(), encode_spans(entry.spans())};
}

stored::HistoryEntry encode_history_entry(const HistoryEntry& entry) {
  return stored::HistoryEntry{entry.id.text(), entry.kind,        entry.name,       entry.input_type,
                              entry.output_type, entry.parameters, entry.assumptions, entry.losses};
}

stored::StoredSeverity encode_severity(core::Severity severity) noexcept {
  switch (severity) {
    case core::Severity::Error:
      return stored::StoredSeverity::error;
    case core::Severity::Warning:
      return stored::StoredSeverity::warning;
    case core::Severity::Remark:
      return stored::StoredSeverity::remark;
    case core::Severity::Note:
      return stored::StoredSeverity::note;
  }
  return stored::StoredSeverity::error;
}

core::Severity decode_severity(stored::StoredSeverity severity) noexcept {
  switch (severity) {
    case stored::StoredSeverity::error:
      return core::Severity::Error;
    case stored::StoredSeverity::warning:
      return core::Severity::Warning;
    case stored::StoredSeverity::remark:
      return core::Severity::Remark;
    case stored::StoredSeverity::note:
      return core::Severity::Note;
  }
  return core::Severity::Error;
}

core::Result<std::vector<stored::Diagnostic>> encode_module_diagnostics(
    const std::vector<core::Diagnostic>& diagnostics) {
  std::set<std::string_view> explicit_ids;
  for (const core::Diagnostic& diagnostic : diagnostics) {
    if (diagnostic.id) explicit_ids.insert(diagnostic.id->text());
  }
  std::uint64_t counter = 0;
  std::vector<stored::Diagnostic> out;
  out.reserve(diagnostics.size());
  for (const core::Diagnostic& diagnostic : diagnostics) {
    stored::Diagnostic record;
    if (diagnostic.id) {
      record.id = diagnostic.id->text();
    } else {
      do {
        record.id.assign(1, 'd').append(std::to_string(counter++));
      } while (explicit_ids.contains(record.id));
    }
    record.severity = encode_severity(diagnostic.severity);
    record.code = std::string(diagnostic.code());
    record.message = diagnostic.message;
    record.target = diagnostic.target;
    record.spans = encode_spans(diagnostic.spans);
    record.related.reserve(diagnostic.related.size());
    for (const core::DiagnosticId& related : diagnostic.related) record.related.push_back(related.text());
    record.suggested_action = diagnostic.suggested_action;
    for (const auto& [key, value] : diagnostic.details) {
      core::json::Result<core::json::ValueTree> tree =
          core::json::parse_value_tree(value.json_text(), core::json::ObjectOrder::sorted);
      if (!tree.ok()) return module_serialize_error(tree.error());
      record.details.emplace_hint(record.details.end(), key, std::move(tree).value());
    }
    out.push_back(std::move(record));
  }
  return out;
}

core::Result<ModuleValue> stored_to_runtime_value(stored::StoredValue value) {
  if (tx::BalancedNetwork* network = std::get_if<tx::BalancedNetwork>(&value.body)) {
    tx::BalancedNetwork runtime = std::move(*network);
    tx::assign_missing_uids(runtime);
    return ModuleValue(std::move(runtime));
  }
  if (dist::MulticonductorNetwork* network = std::get_if<dist::MulticonductorNetwork>(&value.body)) {
    return ModuleValue(std::move(*network));
  }
  if (auto* point = std::get_if<stored::StoredOperatingPoint<tx::BalancedNetwork>>(&value.body)) {
    KEL_ASSIGN_OR_RETURN(prob::BalancedOperatingPoint runtime,
                         decode_balanced_operating_point(point->network, point->quantities));
    return ModuleValue(std::move(runtime));
  }
  if (std::optional<core::Result<ModuleValue>> collection = stored_collection_to_runtime(value)) {
    return std::move(*collection);
  }
  if (std::optional<core::Result<ModuleValue>> instance = stored_instance_to_runtime(value)) {
    return std::move(*instance);
  }
  return unavailable_value_kind_error(stored::stored_value_tag(value.kind));
}

core::Result<void> validate_decoded_networks(const ModuleValue& value) {
  if (const tx::BalancedNetwork* network = value.get_if<tx::BalancedNetwork>()) return check_network(*network);
  if (const auto* point = value.get_if<prob::BalancedOperatingPoint>()) return check_network(point->network);
  if (const auto* instance = value.get_if<prob::DcPfInstance>()) return check_network(instance->network);
  if (const auto* instance = value.get_if<prob::AcPfInstance>()) return check_network(instance->network);
  if (const auto* instance = value.get_if<prob::DcOpfInstance>()) return check_network(instance->network);
  if (const auto* instance = value.get_if<prob::AcOpfInstance>()) return check_network(instance->network);
  if (const TimeSeries<ModuleValue>* series = value.get_if<TimeSeries<ModuleValue>>()) {
    if (!series->values) return {};
    // Points of one series share their base network: each network body is checked once.
    const tx::BalancedNetwork* checked = nullptr;
    for (const ModuleValue& entry : *series->values) {
      if (const auto* point = entry.get_if<prob::BalancedOperatingPoint>()) {
        if (checked != nullptr && point->network.shares_body_with(*checked)) continue;
        checked = &point->network;
      }
      KEL_TRY(validate_decoded_networks(entry));
    }
  }
  if (const auto* set = value.get_if<ScenarioSetValue<ModuleValue>>()) {
    if (!set->scenarios.entries) return {};
    for (const ScenarioEntry<ModuleValue>& entry : *set->scenarios.entries) {
      KEL_TRY(validate_decoded_networks(entry.value));
    }
  }
  return {};
}

}  // namespace kelvane::facade
