// The GO Challenge 3 problem reader.
#include "prob/goc3/problem_reader.h"

#include <array>
#include <optional>
#include <string>
#include <variant>

#include "core/validation/text.h"
#include "prob/goc3/problem_decoder.h"
#include "prob/goc3/sections.h"
#include "prob/prob_error.h"
#include "tx/format/goc3/findings.h"
#include "tx/format/goc3/network_reader.h"

namespace kelvane::prob {

namespace json = core::json;

namespace {

// Names are reported in this order, whatever their order in the document, and a member not listed
// here gets no note.
constexpr std::array<std::string_view, 10> k_general_optional{
    "timestamp_start",   "timestamp_stop",      "season",   "electricity_demand", "vre_availability",
    "solar_availability", "wind_availability", "weather_temperature", "day_type", "net_load"};

// Both forms are kept so that `element_note` can match the noun to the count, as in "1 bus" and "2
// buses".
struct ElementNoteKind {
  std::string_view noun;
  std::string_view nouns;
};
constexpr ElementNoteKind k_bus_noun{"bus", "buses"};
constexpr ElementNoteKind k_device_noun{"device", "devices"};

// Joins at most the first three uids in the order given, so five uids a, b, c, d, e give "a, b,
// c". The callers print the full count next to it, which shows that the list was cut.
std::string samples(const std::vector<std::string>& uids) {
  std::string out;
  for (std::size_t i = 0; i < uids.size() && i < 3; ++i) {
    if (i > 0) out += ", ";
    out += uids[i];
  }
  return out;
}

// An empty uid list adds nothing, so callers pass each query's result without testing it first.
// Four buses a, b, c, d give "{label}; {detail} for 4 buses (sample uids: a, b, c)".
void element_note(std::vector<core::Diagnostic>& notes, const core::DiagnosticInfo& entry, std::string_view label,
                  std::string_view detail, ElementNoteKind noun, const std::vector<std::string>& uids) {
  if (uids.empty()) return;
  notes.push_back(build_diagnostic(entry, core::str_cat(label, "; ", detail, " for ", uids.size(), " ",
                                                        uids.size() == 1 ? noun.noun : noun.nouns,
                                                        " (sample uids: ", samples(uids), ")")));
}

// An absent member and one that is not an object look the same to the caller, which then leaves
// out the notes that depend on it.
std::optional<json::Value> object_member(json::Value object, std::string_view name) {
  const std::optional<json::Value> value = object.find(name);
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

}  // namespace

// The order of the blocks below is the order of the notes. Without a `network` object the result
// is empty, even if `time_series_input` has a `development` member.
std::vector<core::Diagnostic> goc3_retained_member_notes(json::Value document) {
  std::vector<core::Diagnostic> notes;
  const std::optional<json::Value> network = object_member(document, "network");
  if (!network) return notes;
  if (const std::optional<json::Value> general = object_member(*network, "general")) {
    // All the optional fields found share one note, so `season` and `day_type` together give a
    // single "season, day_type".
    std::string present;
    for (const std::string_view name : k_general_optional) {
      if (!general->find(name)) continue;
      if (!present.empty()) present += ", ";
      present += name;
    }
    if (!present.empty()) {
      notes.push_back(build_diagnostic(tx::k_read_goc3_retained_source_only,
                                       core::str_cat("optional network.general fields retained in source only: ",
                                                     present)));
    }
  }
  if (const std::optional<json::Value> buses = network->find("bus"); buses && buses->is_array()) {
    // Each field has its own note, so a bus with both `area` and `zone` is counted in two of them.
    for (const std::string_view field : {"area", "zone", "city", "county", "state", "country"}) {
      element_note(notes, tx::k_read_goc3_optional_field_untyped,
                   core::str_cat("`network.bus.", field, "` has no typed Kelvane field"), "retained in `Bus.extras`",
                   k_bus_noun, uids_with_member(*buses, field));
    }
    element_note(notes, tx::k_read_goc3_optional_field_untyped,
                 "`network.bus.longitude` without `latitude` cannot form a typed bus location",
                 "retained in `Bus.extras`", k_bus_noun, uids_with_longitude_only(*buses));
    element_note(notes, tx::k_read_goc3_optional_field_untyped,
                 "`network.bus.latitude` without `longitude` cannot form a typed bus location",
                 "retained in `Bus.extras`", k_bus_noun, uids_with_latitude_only(*buses));
    // The sentence after the sample uids does not fit the wording of `element_note`, so this note
    // is built by hand and needs its own check for an empty list.
    const std::vector<std::string> legacy = uids_with_con_loss_factor(*buses);
    if (!legacy.empty()) {
      notes.push_back(build_diagnostic(
          tx::k_read_goc3_retained_source_only,
          core::str_cat("legacy network.bus.con_loss_factor retained in source only for ", legacy.size(),
                        " buses (sample uids: ", samples(legacy),
                        "); GO Challenge 3 data format 1.1.1 removed this field")));
    }
  }
  // Adds its note unconditionally; the two callers below test for the member first.
  const auto development_note = [&](std::string_view section) {
    notes.push_back(build_diagnostic(tx::k_read_goc3_retained_source_only,
                                     core::str_cat("optional ", section, ".development retained in source only")));
  };
  if (network->find("development")) development_note("network");
  if (const std::optional<json::Value> series = object_member(document, "time_series_input");
      series && series->find("development")) {
    development_note("time_series_input");
  }
  if (const std::optional<json::Value> devices = network->find("simple_dispatchable_device");
      devices && devices->is_array()) {
    // Producers and consumers are queried separately because the text is kept in different places:
    // only in the source for a producer, in `Load.extras` for a consumer. The diagnostic entry
    // differs accordingly.
    element_note(notes, tx::k_read_goc3_retained_source_only,
                 "`network.simple_dispatchable_device.description` on a producer has no typed Kelvane field",
                 "retained in the original source only", k_device_noun, producer_uids_with_description(*devices));
    element_note(notes, tx::k_read_goc3_optional_field_untyped,
                 "`network.simple_dispatchable_device.description` on a consumer has no typed Kelvane field",
                 "retained in `Load.extras`", k_device_noun, consumer_uids_with_description(*devices));
    // These two fields are noted for consumers only; a producer that has them gets no note here.
    for (const std::string_view field : {"vm_setpoint", "nameplate_capacity"}) {
      element_note(notes, tx::k_read_goc3_optional_field_untyped,
                   core::str_cat("`network.simple_dispatchable_device.", field, "` on a consumer has no typed Kelvane field"),
                   "retained in `Load.extras`", k_device_noun, consumer_uids_with_member(*devices, field));
    }
  }
  return notes;
}

// Whatever is neither a JSON error nor a case error reaches the last return, which dereferences
// `message_text()`. A new kind therefore needs either a message text or its own branch before that
// return.
core::Error goc3_decode_failure(Goc3DecodeError error) {
  const Goc3DecodeError::Kind& kind = error.kind();
  if (const auto* json_error = std::get_if<core::json::Error>(&kind)) {
    return prob_error(tx::k_parse_goc3_malformed, core::str_cat("invalid GOC3 JSON: ", json_error->text()));
  }
  if (const auto* case_error = std::get_if<tx::CaseError>(&kind)) {
    return prob_error(tx::case_error_entry(case_error->kind()),
                      core::str_cat("invalid GOC3 source: ", tx::display_case_error(*case_error)));
  }
  return prob_error(tx::k_read_goc3_invalid_document, *error.message_text());
}

// The network part is read first because its result also holds the parsed document, which the
// decoding and the notes then use without parsing the text again.
core::Result<Goc3ProblemRead> read_goc3_problem(std::string_view name, std::string_view text) {
  tx::CaseResult<tx::Goc3NetworkRead> network = tx::read_goc3_network(text);
  if (!network.ok()) {
    const tx::CaseError& error = network.error();
    return prob_error(tx::case_error_entry(error.kind()), core::str_cat(name, ": ", tx::display_case_error(error)));
  }
  tx::Goc3NetworkRead read = std::move(network).value();
  // Only `findings` and `network` are moved out of `read` below. Its `document` member stays in
  // place, so this root can still be used for the notes after the decoding.
  const json::Value document = read.document->root();
  Goc3Result<ScucInputs> inputs = decode_goc3_problem(document);
  // Returning here means that notes are gathered only for a document that passed the full
  // validation. Unlike the network error above, this one does not carry `name`.
  if (!inputs.ok()) return goc3_decode_failure(std::move(inputs).error());
  std::vector<core::Diagnostic> findings = std::move(read.findings);
  // The loop keeps the returned temporary vector alive until it ends, so its notes can be moved
  // out one by one. Appending them here puts them after the network part's findings.
  for (core::Diagnostic& note : goc3_retained_member_notes(document)) findings.push_back(std::move(note));
  // This comes last because it consumes both the network and the inputs. If it fails, the
  // collected findings are dropped with the local vector.
  KEL_ASSIGN_OR_RETURN(AcScucInstance instance,
                       build_ac_scuc_instance(std::move(read.network), std::move(inputs).value()));
  return Goc3ProblemRead{std::move(instance), std::move(findings)};
}

}  // namespace kelvane::prob
