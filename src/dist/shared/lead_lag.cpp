/*
 * Decides whether a transformer's stated delta shift can be expressed with the lagging connection,
 * and builds the transformer to write in that form. `lead_lag_form` sorts the case from the typed
 * field, or from a `leadlag` text in the extras, and `lag_form_transformer` acts on that answer by
 * changing a copy of its input.
 */
#include "dist/shared/lead_lag.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/writer.h"
#include "core/validation/text.h"

namespace kelvane::dist {
namespace {

bool has_delta(const DistTransformer& transformer) {
  for (const DistWinding& winding : transformer.windings) {
    if (winding.conn == WindingConnection::delta) return true;
  }
  return false;
}

// Every winding of three phases: a delta on three terminals, a wye on three and its neutral.
bool three_phases_per_winding(const DistTransformer& transformer) {
  if (transformer.phases != 3) return false;
  for (const DistWinding& winding : transformer.windings) {
    if (winding.terminal_map.size() != (winding.conn == WindingConnection::delta ? 3U : 4U)) return false;
  }
  return true;
}

Extras without_member(const Extras& extras, std::string_view key) {
  core::json::TreeBuilder builder(core::json::ObjectOrder::sorted);
  builder.begin_object();
  const core::json::Value object = extras.object();
  for (std::size_t i = 0; i < object.size(); ++i) {
    if (object.member_name(i) == key) continue;
    builder.key(object.member_name(i));
    builder.value(object.member_value(i));
  }
  builder.end_object();
  return Extras(builder.finish());
}

}  // namespace

LeadLagForm lead_lag_form(const DistTransformer& transformer) {
  // A typed lead wins: the text in the extras is then not read.
  if (transformer.lead_lag != DeltaShift::lead) {
    // A document may still carry the connection as OpenDSS's text among the extras.
    const std::optional<core::json::Value> stated = transformer.extras.find("leadlag");
    if (!stated) return LeadLagForm::absent;
    if (!stated->is_string()) return LeadLagForm::unplaced;
    const std::optional<DeltaShift> shift = stated_delta_shift(stated->as_string());
    if (!shift) return LeadLagForm::unplaced;
    if (*shift == DeltaShift::lag) return LeadLagForm::lag;
  }
  // On one phase, or without a delta winding, there is no lead or lag to tell apart, so the lag
  // form serves unchanged.
  if (transformer.phases == 1 || !has_delta(transformer)) return LeadLagForm::lag;
  return three_phases_per_winding(transformer) ? LeadLagForm::relabelled : LeadLagForm::unplaced;
}

std::optional<DeltaShift> stated_delta_shift(std::string_view text) {
  const std::string folded = core::ascii_lower(text);
  const auto prefix_of = [&](std::string_view word) {
    return folded.size() <= word.size() && word.starts_with(folded);
  };
  // An empty text is a prefix of every word; the extra test keeps it from reading as lead, so it
  // gives lag below. `eu` gives lead and `an` gives lag, while `le` gives nothing.
  if (folded == "lead" || (!folded.empty() && prefix_of("euro"))) return DeltaShift::lead;
  if (folded == "lag" || prefix_of("ansi")) return DeltaShift::lag;
  return std::nullopt;
}

std::optional<DistTransformer> lag_form_transformer(const DistTransformer& transformer) {
  const LeadLagForm form = lead_lag_form(transformer);
  if (form != LeadLagForm::lag && form != LeadLagForm::relabelled) return std::nullopt;
  DistTransformer written = transformer;
  written.lead_lag = DeltaShift::lag;
  if (transformer.extras.find("leadlag")) written.extras = without_member(transformer.extras, "leadlag");
  if (form == LeadLagForm::relabelled) {
    for (DistWinding& winding : written.windings) {
      std::vector<std::string>& labels = winding.terminal_map.edit();
      // Exchanging two phases on every winding reverses the phase sequence the transformer sees,
      // which turns a lagging shift into a leading one. `1 2 3 4` becomes `1 3 2 4`, the neutral
      // staying last; `three_phases_per_winding` has already ensured at least three labels.
      std::swap(labels[1], labels[2]);
    }
  }
  return written;
}

}  // namespace kelvane::dist
