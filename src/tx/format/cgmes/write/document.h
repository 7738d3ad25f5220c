// The RDF/XML text of the four CGMES profile documents: object, property and reference lines of a
// document body, the model header around it, and the ledger of values a body could not take as
// given (characters XML cannot carry, numbers that are not finite).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tx/collect/findings.h"
#include "tx/format/cgmes/write/identity.h"

namespace kelvane::tx {

// The namespace and profile URIs of a run.
struct CgmesNamespaces {
  std::string_view cim;
  std::string_view extension_prefix;
  std::string_view extension;
  std::string_view eq_profile;
  std::string_view tp_profile;
  std::string_view ssh_profile;
  std::string_view sv_profile;
};

// The published CIM 100 and CGMES 3.0 URIs.
const CgmesNamespaces& cgmes_namespaces() noexcept;

// What the documents of one run could not write as given, for the closing findings: texts holding
// characters XML 1.0 cannot carry (written as U+FFFD), non-finite numbers per class and property,
// and the first value that cannot be written at all.
class ValueLedger {
 public:
  // `characters` were replaced in a text of the object `object`.
  void note_replaced_characters(std::size_t characters, std::string_view object);
  // A value stated only when known, left out because it is not finite (NaN or infinite).
  void note_left_out(std::string_view class_name, std::string_view property, std::string_view object);
  // A required value: infinities become the largest finite double with their sign (noted); a NaN
  // records the run's failure (the first one only) and is returned unchanged.
  double required(std::string_view class_name, std::string_view property, std::string_view object, double value);

  // The failure message of the first NaN in a required value.
  const std::optional<std::string>& failure() const noexcept { return failure_; }
  // Appends the findings: VALUE_SUBSTITUTED for replaced characters, then one NOT_A_NUMBER per
  // class and property in first-seen order.
  void report(NoteList& findings) const;

 private:
  struct NonFinite {
    std::string class_name;
    std::string property;
    std::string first_object;
    std::size_t count = 0;
    bool left_out = false;
  };
  NonFinite& slot(std::string_view class_name, std::string_view property, std::string_view object, bool left_out);

  std::size_t replaced_characters_ = 0;
  std::size_t replaced_texts_ = 0;
  std::string first_replaced_object_;
  std::vector<NonFinite> non_finite_;
  std::optional<std::string> failure_;
};

// The body of one profile document. Objects open at two blanks, their lines stand at four.
class CimDocument {
 public:
  CimDocument(const IdentityMetadata& metadata, ValueLedger& ledger) : metadata_(&metadata), ledger_(&ledger) {}

  // `<cim:{class} rdf:ID="_{id}">` and the identity metadata of the mRID, or, for a fragment of an
  // object another profile defines, `<cim:{class} rdf:about="#_{id}">` alone.
  void open(std::string_view class_name, std::string_view id, bool about = false);
  // `open` in full form, then `IdentifiedObject.name` with the default name unless the identity
  // metadata named the object.
  void open_named(std::string_view class_name, std::string_view id, std::string_view name);
  void close(std::string_view class_name);

  // `<cim:{property} rdf:resource="#_{id}"/>`.
  void local_ref(std::string_view property, std::string_view id);
  // `<cim:{property} rdf:resource="{prefix}{suffix}"/>`.
  void resource_ref(std::string_view property, std::string_view prefix, std::string_view suffix);
  // `<{prefix}:{property} rdf:resource="{resource}"/>`.
  void prefixed_resource_ref(std::string_view prefix, std::string_view property, std::string_view resource);

  void text(std::string_view property, std::string_view value);
  void boolean(std::string_view property, bool value);
  void integer(std::string_view property, std::int64_t value);
  void sequence_number(std::uint8_t value);
  // A required number (see `ValueLedger::required`).
  void number(std::string_view property, double value);
  // A number written only when stated: a non-finite one is left out (see `ValueLedger::note_left_out`).
  void optional_number(std::string_view property, std::optional<double> value);

  // Room for a body of that many bytes.
  void reserve(std::size_t bytes) { body_.reserve(bytes); }
  void append(const CimDocument& other) { body_ += other.body_; }
  const std::string& body() const noexcept { return body_; }
  std::string take_body() noexcept { return std::move(body_); }

 private:
  std::string body_;
  std::string class_name_;
  std::string id_;
  const IdentityMetadata* metadata_;
  ValueLedger* ledger_;
};

// One whole profile document: the XML declaration, the `rdf:RDF` root with its namespaces, the
// `md:FullModel` header (scenario time and creation time both `created`, version 1, the profile,
// the dependencies in order, the modelling authority set), the body and the closing tag.
std::string write_cgmes_header(const CgmesNamespaces& namespaces, std::string_view profile_uri,
                               std::string_view model_id, std::string_view description, std::string_view created,
                               std::span<const std::string> dependencies, std::string body);

}  // namespace kelvane::tx
