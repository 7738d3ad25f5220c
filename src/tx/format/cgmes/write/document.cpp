/*
 * Builds the RDF/XML by appending to one string per document, while a shared ledger counts what
 * could not be written as given. `open` stores the class and id of the current object, and the
 * value writers that follow pass them to the ledger so that a finding can say where the value
 * stood. An object is therefore written as `open`, its property lines, then `close` with the same
 * class name. Problems are only collected here: the caller has to ask the ledger for a failure and
 * for its report, and wraps the finished body in a header last.
 */
#include "tx/format/cgmes/write/document.h"

#include <cmath>
#include <limits>

#include "core/validation/text.h"
#include "tx/format/cgmes/settings.h"
#include "tx/format/mod/cim_xml.h"
#include "tx/format/mod/emit_vocabulary.h"

namespace kelvane::tx {
namespace {

// The closing `#` belongs to the namespace: XML joins it with the local name, so `rdf:ID` stands
// for this text followed by `ID`.
constexpr std::string_view k_rdf_namespace = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr std::string_view k_md_namespace = "http://iec.ch/TC57/61970-552/ModelDescription/1#";

const core::DiagnosticInfo& entry(EmitSlot slot) { return emit_entry(EmitFamily::cgmes, slot); }

}  // namespace

const CgmesNamespaces& cgmes_namespaces() noexcept {
  static constexpr CgmesNamespaces namespaces{
      "http://iec.ch/TC57/CIM100#",
      "eu",
      "http://iec.ch/TC57/CIM100-European#",
      "http://iec.ch/TC57/ns/CIM/CoreEquipment-EU/3.0",
      "http://iec.ch/TC57/ns/CIM/Topology-EU/3.0",
      "http://iec.ch/TC57/ns/CIM/SteadyStateHypothesis-EU/3.0",
      "http://iec.ch/TC57/ns/CIM/StateVariables-EU/3.0",
  };
  return namespaces;
}

// ---- ValueLedger ----

void ValueLedger::note_replaced_characters(std::size_t characters, std::string_view object) {
  // Texts without replacements must not count, or the number of affected texts and the first
  // object would be wrong.
  if (characters == 0) return;
  // Has to be tested before the increment below, since a zero count is what marks the first
  // affected text.
  if (replaced_texts_ == 0) first_replaced_object_ = std::string{object};
  replaced_characters_ += characters;
  ++replaced_texts_;
}

// Finds or creates the tally for one class, property and treatment. The object is not part of the
// key, so a tally keeps the object it was created with: the first one seen. The reference points
// into a vector and holds only until the next insertion, which is why callers increment it at
// once.
ValueLedger::NonFinite& ValueLedger::slot(std::string_view class_name, std::string_view property,
                                          std::string_view object, bool left_out) {
  for (NonFinite& entry : non_finite_) {
    if (entry.class_name == class_name && entry.property == property && entry.left_out == left_out) return entry;
  }
  // The count starts at 0 because both callers add one to whatever they get back, new or old.
  non_finite_.push_back(NonFinite{std::string{class_name}, std::string{property}, std::string{object}, 0, left_out});
  return non_finite_.back();
}

void ValueLedger::note_left_out(std::string_view class_name, std::string_view property, std::string_view object) {
  ++slot(class_name, property, object, true).count;
}

double ValueLedger::required(std::string_view class_name, std::string_view property, std::string_view object,
                             double value) {
  if (std::isnan(value)) {
    // A later NaN leaves the stored message alone, so the error names the first offending value in
    // writing order.
    if (!failure_) {
      failure_ = core::str_cat("cannot emit ", class_name, " `", object, "`: `", property, "` is not a finite number");
    }
    // The NaN still reaches the body text. The driver relies on `failure()` after its sections to
    // stop before such a body becomes an artifact.
    return value;
  }
  if (std::isinf(value)) {
    ++slot(class_name, property, object, false).count;
    // Negative infinity becomes about -1.8e308 and positive infinity about 1.8e308, so a bound
    // keeps its direction.
    return std::copysign(std::numeric_limits<double>::max(), value);
  }
  return value;
}

// Reads the tallies without clearing them, so a second call would append the same findings again.
// A NaN in a required value is not listed here; it is available through `failure()`.
void ValueLedger::report(NoteList& findings) const {
  if (replaced_texts_ > 0) {
    push_coded_note(findings, entry(EmitSlot::value_substituted),
                    core::str_cat(replaced_characters_, " character(s) that XML 1.0 cannot carry in ", replaced_texts_,
                                  " text value(s) were written as U+FFFD; the first in `", first_replaced_object_,
                                  "`"));
  }
  for (const NonFinite& entry : non_finite_) {
    if (entry.left_out) {
      // The loop variable hides the helper function `entry`, so the lookup is spelled out in full
      // here.
      push_coded_note(findings, emit_entry(EmitFamily::cgmes, EmitSlot::not_a_number),
                      core::str_cat(entry.count, " ", entry.class_name, " value(s) of `", entry.property,
                                    "` are not finite numbers and were left out (CGMES states a finite number or "
                                    "nothing); the first on `",
                                    entry.first_object, "`"));
    } else {
      push_coded_note(findings, emit_entry(EmitFamily::cgmes, EmitSlot::not_a_number),
                      core::str_cat(entry.count, " infinite ", entry.class_name, " value(s) of `", entry.property,
                                    "` were written as the largest finite double with their sign; the first on `",
                                    entry.first_object, "`"));
    }
  }
}

// ---- CimDocument ----

void CimDocument::open(std::string_view class_name, std::string_view id, bool about) {
  // Kept after the tag is written, because `number`, `optional_number` and `text` name the object
  // from these members. They stay set after `close`, until the next `open`.
  class_name_.assign(class_name);
  id_.assign(id);
  body_ += "  <cim:";
  body_ += class_name;
  body_ += about ? " rdf:about=\"#_" : " rdf:ID=\"_";
  body_ += id;
  body_ += "\">\n";
  // A fragment adds to an object defined in another profile, so its name and flags are not
  // repeated.
  if (about) return;
  const auto found = metadata_->find(id_);
  if (found == metadata_->end()) return;
  const IdentityMetadataEntry& entry = found->second;
  if (entry.name) text("IdentifiedObject.name", *entry.name);
  if (entry.short_name) text("IdentifiedObject.shortName", *entry.short_name);
  // Written only when true; an object that is not fictitious gets no line at all.
  if (entry.fictitious) boolean("IdentifiedObject.isFictitious", true);
}

void CimDocument::open_named(std::string_view class_name, std::string_view id, std::string_view name) {
  open(class_name, id);
  // Looks the object up again because `open` does not say whether it wrote a name. Metadata that
  // holds just a short name still gets the default name here.
  const auto found = metadata_->find(id_);
  if (found != metadata_->end() && found->second.name) return;
  text("IdentifiedObject.name", name);
}

void CimDocument::close(std::string_view class_name) {
  body_ += "  </cim:";
  body_ += class_name;
  body_ += ">\n";
}

void CimDocument::local_ref(std::string_view property, std::string_view id) {
  body_ += "    <cim:";
  body_ += property;
  body_ += " rdf:resource=\"#_";
  body_ += id;
  body_ += "\"/>\n";
}

void CimDocument::resource_ref(std::string_view property, std::string_view prefix, std::string_view suffix) {
  body_ += "    <cim:";
  body_ += property;
  body_ += " rdf:resource=\"";
  body_ += prefix;
  body_ += suffix;
  body_ += "\"/>\n";
}

void CimDocument::prefixed_resource_ref(std::string_view prefix, std::string_view property,
                                        std::string_view resource) {
  body_ += "    <";
  body_ += prefix;
  body_ += ':';
  body_ += property;
  body_ += " rdf:resource=\"";
  body_ += resource;
  body_ += "\"/>\n";
}

void CimDocument::text(std::string_view property, std::string_view value) {
  // Counted on the raw value, because the text handed to the XML writer no longer shows the ledger
  // what was replaced.
  ledger_->note_replaced_characters(xml_forbidden_character_count(value), id_);
  write_cim_str_property(body_, property, value);
}

void CimDocument::boolean(std::string_view property, bool value) { write_cim_bool_property(body_, property, value); }

void CimDocument::integer(std::string_view property, std::int64_t value) {
  // Values outside 32 bits go through the text writer as decimal digits, since the cast would
  // change them: 3000000000 does not fit and is written as a string of digits.
  if (value >= INT32_MIN && value <= INT32_MAX) {
    write_cim_i32_property(body_, property, static_cast<std::int32_t>(value));
  } else {
    write_cim_str_property(body_, property, std::to_string(value));
  }
}

void CimDocument::sequence_number(std::uint8_t value) { write_cim_sequence_number(body_, value); }

void CimDocument::number(std::string_view property, double value) {
  write_cim_float_property(body_, property, ledger_->required(class_name_, property, id_, value));
}

void CimDocument::optional_number(std::string_view property, std::optional<double> value) {
  // An absent value is skipped silently, whereas a NaN or infinity that was present is skipped and
  // noted.
  if (!value) return;
  if (!std::isfinite(*value)) {
    ledger_->note_left_out(class_name_, property, id_);
    return;
  }
  write_cim_float_property(body_, property, *value);
}

// Takes the body by value so that a caller can move it in and the large buffer is reused for the
// result.
std::string write_cgmes_header(const CgmesNamespaces& namespaces, std::string_view profile_uri,
                               std::string_view model_id, std::string_view description, std::string_view created,
                               std::span<const std::string> dependencies, std::string body) {
  std::string out;
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += core::str_cat("<rdf:RDF xmlns:rdf=\"", k_rdf_namespace, "\"\n");
  out += core::str_cat("         xmlns:cim=\"", namespaces.cim, "\"\n");
  out += core::str_cat("         xmlns:", namespaces.extension_prefix, "=\"", namespaces.extension, "\"\n");
  out += core::str_cat("         xmlns:md=\"", k_md_namespace, "\">\n");
  out += core::str_cat("  <md:FullModel rdf:about=\"urn:uuid:", model_id, "\">\n");
  // One escaped timestamp serves both time elements, so they cannot differ.
  const std::string time = escape_xml_text(created);
  out += core::str_cat("    <md:Model.scenarioTime>", time, "</md:Model.scenarioTime>\n");
  out += core::str_cat("    <md:Model.created>", time, "</md:Model.created>\n");
  out += core::str_cat("    <md:Model.description>", escape_xml_text(description), "</md:Model.description>\n");
  out += "    <md:Model.version>1</md:Model.version>\n";
  out += core::str_cat("    <md:Model.profile>", profile_uri, "</md:Model.profile>\n");
  // An empty list writes no dependency line, as for the EQ document.
  for (const std::string& dependency : dependencies) {
    out += core::str_cat("    <md:Model.DependentOn rdf:resource=\"urn:uuid:", dependency, "\"/>\n");
  }
  out += core::str_cat("    <md:Model.modelingAuthoritySet>", modeling_authority_set_uri,
                       "</md:Model.modelingAuthoritySet>\n");
  out += "  </md:FullModel>\n";
  // The body is by far the larger: the header goes in front of it, in its own buffer.
  body.insert(0, out);
  // Closes the `rdf:RDF` root opened in the header text, so it must come after the whole body.
  body += "</rdf:RDF>\n";
  return body;
}

}  // namespace kelvane::tx
