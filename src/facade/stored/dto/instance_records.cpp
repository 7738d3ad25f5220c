// Stored records of problem instances: the initial point's text reader, the objective term and
// the constraint selection.
#include "facade/stored/dto/instance_records.h"

#include <span>
#include <type_traits>
#include <variant>

#include "core/json/record.h"
#include "facade/stored/dto/held_values.h"
#include "facade/stored/dto/lookup.h"
#include "facade/stored/dto/tagged_union.h"

namespace kelvane::facade::stored {

namespace {

// A term is an internally tagged union of unit variants: its tag read by the shared codec, which
// skips the other members of the object form and refuses content after the tag of the array form.
struct NetworkGeneratorCostTerm {};
// Must stay the second alternative: ObjectiveTermCodec::read turns the variant index straight into
// an ObjectiveTermKind, so index 1 has to mean active_power_dispatch_cost.
struct ActivePowerDispatchCostTerm {};
using ObjectiveTermTag = std::variant<NetworkGeneratorCostTerm, ActivePowerDispatchCostTerm>;
constexpr std::string_view k_term_member = "term";
constexpr std::string_view k_expect_objective_term = "internally tagged enum ObjectiveTerm";
using ObjectiveTermTagCodec =
    InternalTagCodec<ObjectiveTermTag, k_term_member, k_objective_term_tokens, k_expect_objective_term>;

constexpr std::string_view k_select_member = "select";
constexpr std::string_view k_identities_member = "identities";
// Position 0 answers for "all" and position 1 for "none"; "only" has no entry because its
// identities are a real list.
constexpr std::array<std::string_view, 2> k_unit_selection_expectations = {"unit variant ConstraintSelection::All",
                                                                           "unit variant ConstraintSelection::None"};

// The identities of a selection whose tag is known: the list for "only", null for the others.
template <class Source>
json::Status read_identities(Source& source, ConstraintSelection& selection) {
  // `selection.select` has to be set before this call, as it decides which form of identities is
  // accepted.
  if (selection.select == ConstraintSelect::only) {
    KEL_ASSIGN_OR_RETURN(selection.identities, DefaultCodec<std::vector<std::string>>::read(source));
    return {};
  }
  KEL_ASSIGN_OR_RETURN(bool is_null, source.try_null());
  // With null the identities stay as they were, which is empty for a selection that has just been
  // built.
  if (is_null) return {};
  KEL_ASSIGN_OR_RETURN(json::Unexpected found, source.read_unexpected());
  // "only" has already returned, so whatever is not "all" here is "none".
  const std::string_view expectation = k_unit_selection_expectations[selection.select == ConstraintSelect::all ? 0 : 1];
  return source.locate(json::invalid_type(found, json::Expected(expectation)));
}

// The position of the matched token becomes the enum value, so k_constraint_select_tokens and
// ConstraintSelect must keep the same order: "none" is found at 1 and gives
// ConstraintSelect::none.
template <class Source>
json::Result<ConstraintSelect> read_select(Source& source) {
  KEL_ASSIGN_OR_RETURN(std::size_t index, read_tag(source, std::span<const std::string_view>(k_constraint_select_tokens)));
  return static_cast<ConstraintSelect>(index);
}

// The tag comes first in this form, so the identities can be read directly and nothing has to be
// held. Both elements are needed whatever the tag: ["all"] fails with length 1, while ["all",
// null] is accepted.
template <class Source>
json::Result<ConstraintSelection> read_positional_selection(Source& source, const json::Expected& expected) {
  KEL_TRY(source.begin_array(expected));
  ConstraintSelection selection;
  KEL_ASSIGN_OR_RETURN(bool has_select, source.next_element());
  if (!has_select) return source.locate(json::invalid_length(0, expected));
  KEL_ASSIGN_OR_RETURN(selection.select, read_select(source));
  KEL_ASSIGN_OR_RETURN(bool has_identities, source.next_element());
  if (!has_identities) return source.locate(json::invalid_length(1, expected));
  KEL_TRY(read_identities(source, selection));
  KEL_ASSIGN_OR_RETURN(bool extra, source.next_element());
  if (extra) {
    // An element too many is reported differently by each source. Text fails at the surplus
    // characters, while a held array can give its length: the 3 stands for the two elements read
    // and the one just found, and the remaining ones are added.
    if constexpr (std::is_same_v<Source, json::Reader>) {
      return trailing_characters(source);
    } else {
      return json::invalid_length(3 + source.remaining_elements(), json::Expected::elements_in_sequence(2));
    }
  }
  return selection;
}

}  // namespace

// Null is tried first, so the record reader runs only on a value that is present. Failure travels
// in the Result and absence in the optional, which keeps a bad point apart from no point.
json::Result<std::optional<StoredOperatingPointAssignment>> read_initial_point_text(json::Reader& reader) {
  KEL_ASSIGN_OR_RETURN(bool is_null, reader.try_null());
  if (is_null) return std::optional<StoredOperatingPointAssignment>{};
  KEL_ASSIGN_OR_RETURN(StoredOperatingPointAssignment point, read_record<StoredOperatingPointAssignment>(reader));
  return std::optional<StoredOperatingPointAssignment>(std::move(point));
}

template <class Source>
json::Result<ObjectiveTerm> ObjectiveTermCodec::read(Source& source) {
  KEL_ASSIGN_OR_RETURN(ObjectiveTermTag tag, ObjectiveTermTagCodec::read(source));
  // The alternatives hold no data, so the index is all that is taken from the variant.
  return ObjectiveTerm{static_cast<ObjectiveTermKind>(tag.index())};
}

// Goes through the member table of ObjectiveTerm, whose single member is the tag, so no other
// member is written.
void ObjectiveTermCodec::write(json::Writer& writer, const ObjectiveTerm& term) { write_record(writer, term); }

// Members may come in either order, but identities can be judged only once the tag is known. They
// are read in place when `select` came first; otherwise they are kept as a tree and read as soon
// as `select` arrives.
template <class Source>
json::Result<ConstraintSelection> ConstraintSelectionCodec::read(Source& source) {
  const json::Expected expected(k_expect_constraint_selection);
  KEL_ASSIGN_OR_RETURN(json::ValueKind kind, source.peek_kind());
  // Every other kind goes on to begin_object, which is given the expectation text for its refusal.
  if (kind == json::ValueKind::array) return read_positional_selection(source, expected);
  KEL_TRY(source.begin_object(expected));
  ConstraintSelection selection;
  // A selection starts out as "all" with no identities, so its fields cannot show whether a member
  // was given; these flags record it.
  bool has_select = false;
  bool has_identities = false;
  std::optional<json::ValueTree> held_identities;  // given before the tag
  std::string_view name;
  while (true) {
    KEL_ASSIGN_OR_RETURN(bool more, source.next_member_name(name));
    if (!more) break;
    if (name == k_select_member) {
      // A repeated member is refused before its value is read, so the first value is never
      // overwritten.
      if (has_select) return source.locate_at_next_character(json::duplicate_field(k_select_member));
      KEL_TRY(source.read_colon());
      KEL_ASSIGN_OR_RETURN(selection.select, read_select(source));
      has_select = true;
      if (held_identities) {
        json::HeldReader held(held_identities->root());
        json::Status read = read_identities(held, selection);
        // The held reader walks a tree and not the text, so the failure is placed where the source
        // now stands, just after the tag.
        if (!read.ok()) return source.locate(std::move(read).error());
        held_identities.reset();
      }
    } else if (name == k_identities_member) {
      if (has_identities) return source.locate_at_next_character(json::duplicate_field(k_identities_member));
      KEL_TRY(source.read_colon());
      // Set for a held value too, so that the check after the loop counts identities given ahead
      // of the tag.
      has_identities = true;
      if (has_select) {
        KEL_TRY(read_identities(source, selection));
      } else {
        // Any shape is taken for now. Given {"identities": 5, "select": "only"}, the 5 is refused
        // only when the tag has been read.
        KEL_ASSIGN_OR_RETURN(held_identities, json::read_free_value(source));
      }
    } else {
      KEL_TRY(source.read_colon());
      KEL_TRY(source.skip_value());
    }
  }
  if (!has_select) return source.locate(json::missing_field(k_select_member));
  // "all" and "none" may leave the member out; only "only" depends on it.
  if (selection.select == ConstraintSelect::only && !has_identities) {
    return source.locate(json::missing_field(k_identities_member));
  }
  return selection;
}

// The template bodies live in this source file, so other units can link only against the
// instantiations named here. A further source type needs its own pair of lines.
template json::Result<ObjectiveTerm> ObjectiveTermCodec::read(json::Reader&);
template json::Result<ObjectiveTerm> ObjectiveTermCodec::read(json::HeldReader&);
template json::Result<ConstraintSelection> ConstraintSelectionCodec::read(json::Reader&);
template json::Result<ConstraintSelection> ConstraintSelectionCodec::read(json::HeldReader&);

// Output is the object form, with the tag ahead of the identities, so reading it back needs no
// held tree. Identities left in a selection of "all" or "none" are not written.
void ConstraintSelectionCodec::write(json::Writer& writer, const ConstraintSelection& selection) {
  writer.begin_object();
  writer.key("select");
  writer.string_value(k_constraint_select_tokens[static_cast<std::size_t>(selection.select)]);
  if (selection.select == ConstraintSelect::only) {
    writer.key("identities");
    writer.begin_array(selection.identities.size());
    for (const std::string& identity : selection.identities) writer.string_value(identity);
    writer.end_array();
  }
  writer.end_object();
}

}  // namespace kelvane::facade::stored

namespace kelvane::facade {

// These lines are the counterpart of the `extern template` list at the end of the header. A body
// listed there but not here would leave its users with unresolved symbols.
KELVANE_RECORD_CODE(template, stored::DcPfInstance);
KELVANE_RECORD_CODE(template, stored::AcPfInstance);
KELVANE_RECORD_CODE(template, stored::DcOpfInstance);
KELVANE_RECORD_CODE(template, stored::AcOpfInstance);
// The generic bodies are compiled for this one network type.
KELVANE_RECORD_CODE(template, stored::McAcPfInstance<dist::MulticonductorNetwork>);
KELVANE_RECORD_CODE(template, stored::McAcOpfInstance<dist::MulticonductorNetwork>);
KELVANE_RECORD_CODE(template, stored::LinDist3FlowPfInstance<dist::MulticonductorNetwork>);
KELVANE_RECORD_CODE(template, stored::LinDist3FlowOpfInstance<dist::MulticonductorNetwork>);
KELVANE_RECORD_CODE(template, stored::AcScucInstance);

}  // namespace kelvane::facade
