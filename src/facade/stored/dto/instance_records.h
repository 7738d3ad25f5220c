// Stored records of the nine problem-instance bodies and the records nested in them, each
// described once by its member table. The multiconductor bodies are generic over the network kind
// they hold.
//
// Members are written in table order; an absent `initial_point` is omitted (never null), an
// objective without terms is "{}", a constraint selection "only" always writes its identities.
// On reading, the instance bodies, `Objective` and the LinDist3Flow options refuse unknown members;
// `ObjectiveTerm`, `ConstraintSelection` and the two constraint-family records skip them, and so
// does a bus specification (its tag aside). The array form of an instance body holds every member,
// `initial_point` included (null for none).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "facade/stored/dto/collection_records.h"
#include "facade/stored/dto/member_table.h"
#include "facade/stored/dto/scuc_records.h"
#include "facade/stored/dto/tagged_union.h"
#include "prob/instance/lindist3flow_options.h"

namespace kelvane::facade::stored {

// ---- Bus specifications, tagged by `kind` ----
struct PqSpecification {
  double p = 0;
  double q = 0;
};
// The zeros are starting values for a record built in code. On reading, the table of this type
// requires both members, so a missing one is an error and is not taken as zero.
struct PvSpecification {
  double p = 0;
  double vm = 0;
};
struct ReferenceSpecification {
  double vm = 0;
  double va = 0;
};
// Has no fields, so the tag alone tells the whole specification, and unlike the other three
// alternatives it has no member table below.
struct IsolatedSpecification {};
using AcBusSpecification = std::variant<PqSpecification, PvSpecification, ReferenceSpecification, IsolatedSpecification>;
// Tokens pair with the alternatives of AcBusSpecification by position: "reference" at 2 belongs to
// ReferenceSpecification. A new alternative has to be added at the same place in both lists, since
// nothing but the order links them.
inline constexpr std::array<std::string_view, 4> k_ac_bus_specification_tokens = {"pq", "pv", "reference", "isolated"};
inline constexpr std::string_view k_expect_ac_bus_specification = "internally tagged enum AcBusSpecification";

// ---- Objectives and constraints ----
enum class ObjectiveTermKind : std::uint8_t { network_generator_cost, active_power_dispatch_cost };
// Follows the order of ObjectiveTermKind, and also that of the tag variant in
// instance_records.cpp. All three must change together, or a stored term would be read as another
// one.
inline constexpr std::array<std::string_view, 2> k_objective_term_tokens = {"network_generator_cost",
                                                                            "active_power_dispatch_cost"};
// Tagged by `term`, with no content: other members are skipped. On a held value the tag may also
// be its position (0 or 1).
struct ObjectiveTerm {
  ObjectiveTermKind term = ObjectiveTermKind::network_generator_cost;
};
// Reading and writing take different routes: `read` goes by the tag alone, while `write` uses the
// member table of ObjectiveTerm. The `read` template is defined in instance_records.cpp and
// instantiated there for the text reader and the held reader.
struct ObjectiveTermCodec {
  template <class Source>
  static json::Result<ObjectiveTerm> read(Source& source);
  static void write(json::Writer& writer, const ObjectiveTerm& term);
};
// No terms: written as "{}".
struct Objective {
  std::vector<ObjectiveTerm> terms;
};

// The numeric values index k_constraint_select_tokens on writing and are made from token positions
// on reading, so the enumerators cannot be reordered alone.
enum class ConstraintSelect : std::uint8_t { all, none, only };
inline constexpr std::array<std::string_view, 3> k_constraint_select_tokens = {"all", "none", "only"};
// `identities` belongs to "only" (always written there, "[]" when empty; required when read); with
// "all" and "none" it is absent or null ("invalid type: ..., expected unit variant
// ConstraintSelection::All" otherwise). An `identities` before `select` is held until the tag is
// known. Other members are skipped. The positional form is exactly [select, identities].
struct ConstraintSelection {
  // A selection built without arguments is therefore "all", written as {"select":"all"}.
  ConstraintSelect select = ConstraintSelect::all;
  // Reading leaves this empty for "all" and "none", and the writer looks at it only for "only". An
  // empty list under "only" is valid and differs from "none" in the stored form.
  std::vector<std::string> identities;
};
// What `identities` may hold depends on `select`, so the two members are handled together by this
// codec, and ConstraintSelection has no member table of its own.
struct ConstraintSelectionCodec {
  template <class Source>
  static json::Result<ConstraintSelection> read(Source& source);
  static void write(json::Writer& writer, const ConstraintSelection& selection);
};

// The four families are chosen independently of each other. Built by default, each of them selects
// "all", but a stored record must name all four.
struct ActiveConstraints {
  ConstraintSelection generator_capability;
  ConstraintSelection voltage_bounds;
  ConstraintSelection thermal_limits;
  ConstraintSelection angle_bounds;
};

// The multiconductor counterpart of ActiveConstraints. The two share only `generator_capability`,
// so neither stored form can be read as the other: the required members differ.
struct MulticonductorActiveConstraints {
  ConstraintSelection terminal_voltage_bounds;
  ConstraintSelection conductor_limits;
  ConstraintSelection generator_capability;
};

// The enum itself is declared elsewhere, and the words are matched to its values by position.
// Reordering prob::ReferencePolicy without this list would still compile but change what stored
// files mean.
inline constexpr std::array<std::string_view, 3> k_reference_policy_tokens = {"auto", "explicit", "source_propagated"};
// Tied by position to prob::UnsupportedPolicy in the same way.
inline constexpr std::array<std::string_view, 4> k_unsupported_policy_tokens = {"reject", "lower", "approximate",
                                                                                "permissive"};

// ---- Instances ----
struct DcPfInstance {
  tx::BalancedNetwork network;
  std::string approximation;  // "series_susceptance", "tap_adjusted_reactance" or "reactance_only", as held
  std::optional<StoredOperatingPointAssignment> initial_point;
};

struct AcPfInstance {
  tx::BalancedNetwork network;
  // An entry carries no bus identifier, so its place in the list is the only thing that can
  // connect it to a bus. Keep the order when copying or filtering.
  std::vector<AcBusSpecification> specifications;
  std::optional<StoredOperatingPointAssignment> initial_point;
};

struct DcOpfInstance {
  tx::BalancedNetwork network;
  // Plain text as in DcPfInstance: this record does not check that the word is a known
  // approximation, so code that uses it has to deal with other words.
  std::string approximation;
  Objective objective;
  ActiveConstraints constraints;
  std::optional<StoredOperatingPointAssignment> initial_point;
};

// Holds the same members as DcOpfInstance except for `approximation`. In the array form the
// objective therefore sits at position 1 here and at position 2 there.
struct AcOpfInstance {
  tx::BalancedNetwork network;
  Objective objective;
  ActiveConstraints constraints;
  std::optional<StoredOperatingPointAssignment> initial_point;
};

// The network is a template parameter, so one description serves each network type that has a
// codec. Only dist::MulticonductorNetwork has its code compiled ahead.
template <class Network>
struct McAcPfInstance {
  Network network;
  std::optional<StoredOperatingPointAssignment> initial_point;
};

// Adds objective and constraints to what McAcPfInstance holds. The constraints are of the
// multiconductor kind whatever network type is chosen.
template <class Network>
struct McAcOpfInstance {
  Network network;
  Objective objective;
  MulticonductorActiveConstraints constraints;
  std::optional<StoredOperatingPointAssignment> initial_point;
};

// Holds a complete McAcOpfInstance and does not repeat its members. In the stored object the
// network is thus found at base.network and the initial point at base.initial_point, with only
// `options` added beside `base`.
template <class Network>
struct LinDist3FlowOpfInstance {
  McAcOpfInstance<Network> base;
  prob::LinDist3FlowBuildOptions options;
};

// A power flow is kept as the optimal power flow formulation it wraps, one level deeper: the
// network is at formulation.base.network. Objective and constraints are therefore present in this
// body too.
template <class Network>
struct LinDist3FlowPfInstance {
  LinDist3FlowOpfInstance<Network> formulation;
};

// The one instance body without an initial point.
struct AcScucInstance {
  tx::BalancedNetwork network;
  ScucInputs inputs;
};

// The value of an instance's optional `initial_point` member from text: the literal null gives none
// (a misspelt literal fails with the reader's syntax error), anything else is read as an
// assignment.
json::Result<std::optional<StoredOperatingPointAssignment>> read_initial_point_text(json::Reader& reader);

// Becomes the "expected ..." part of the message when a selection is neither an object nor an
// array, or is an array of the wrong length.
inline constexpr std::string_view k_expect_constraint_selection = "adjacently tagged enum ConstraintSelection";

}  // namespace kelvane::facade::stored

namespace kelvane::facade {

// These specialisations must be visible before anything instantiates DefaultCodec for the same
// type, so they stand ahead of the member tables and of the compiled record code. This one selects
// the alternative by its `kind` token.
template <>
struct DefaultCodec<stored::AcBusSpecification>
    : InternalTagCodec<stored::AcBusSpecification, stored::k_kind_member, stored::k_ac_bus_specification_tokens,
                       stored::k_expect_ac_bus_specification> {};
// Lets the `term` member in the table of ObjectiveTerm be written as its token.
template <>
struct DefaultCodec<stored::ObjectiveTermKind>
    : EnumCodec<stored::ObjectiveTermKind, stored::k_objective_term_tokens> {};
template <>
struct DefaultCodec<stored::ConstraintSelect> : EnumCodec<stored::ConstraintSelect, stored::k_constraint_select_tokens> {};
// Members of this type inside the constraint families reach the tag-aware codec through this line.
template <>
struct DefaultCodec<stored::ConstraintSelection> : stored::ConstraintSelectionCodec {};
// Elements of Objective::terms are read by their tag through this codec, even though ObjectiveTerm
// has a member table as well.
template <>
struct DefaultCodec<stored::ObjectiveTerm> : stored::ObjectiveTermCodec {};
// Serves `reference_policy` in the table of the LinDist3Flow options; the next specialisation does
// the same for `unsupported`.
template <>
struct DefaultCodec<prob::ReferencePolicy> : EnumCodec<prob::ReferencePolicy, stored::k_reference_policy_tokens> {};
template <>
struct DefaultCodec<prob::UnsupportedPolicy> : EnumCodec<prob::UnsupportedPolicy, stored::k_unsupported_policy_tokens> {};

// The name is the one used for the alternative in messages, so it differs from the C++ type name.
// The tag is not listed among the members because it belongs to the codec of the whole variant.
template <>
struct RecordTable<stored::PqSpecification> {
  static constexpr std::string_view name = "variant AcBusSpecification::Pq";
  static constexpr auto members = MemberList{member<&stored::PqSpecification::p>("p", Presence::required),
                                             member<&stored::PqSpecification::q>("q", Presence::required)};
};
template <>
struct RecordTable<stored::PvSpecification> {
  static constexpr std::string_view name = "variant AcBusSpecification::Pv";
  static constexpr auto members = MemberList{member<&stored::PvSpecification::p>("p", Presence::required),
                                             member<&stored::PvSpecification::vm>("vm", Presence::required)};
};
// Both values are required, as for the other alternatives with content, so the zeros in the struct
// never fill a gap in stored data.
template <>
struct RecordTable<stored::ReferenceSpecification> {
  static constexpr std::string_view name = "variant AcBusSpecification::Reference";
  static constexpr auto members = MemberList{member<&stored::ReferenceSpecification::vm>("vm", Presence::required),
                                             member<&stored::ReferenceSpecification::va>("va", Presence::required)};
};

// Needed for writing, where ObjectiveTermCodec::write hands the term to write_record.
// ObjectiveTermCodec::read does not consult it.
template <>
struct RecordTable<stored::ObjectiveTerm> {
  static constexpr std::string_view name = "ObjectiveTerm";
  using R = stored::ObjectiveTerm;
  static constexpr auto members = MemberList{member<&R::term>("term", Presence::required)};
};

template <>
struct RecordTable<stored::Objective> {
  // The macro supplies the alias R used in the next line, along with the name and the refusal of
  // unknown members that the template tables below spell out.
  KELVANE_STRICT_TABLE(Objective);
  // An absent list is read as no terms, and an empty one is left out when written. That is how an
  // objective without terms comes to be "{}" and still reads back the same.
  static constexpr auto members = MemberList{member<&R::terms>("terms", Presence::defaulted_sparse)};
};

// Unknown members of the constraint families are skipped.
template <>
struct RecordTable<stored::ActiveConstraints> {
  static constexpr std::string_view name = "ActiveConstraints";
  using R = stored::ActiveConstraints;
  // All four are required: an object without `angle_bounds` fails and does not fall back to the
  // "all" that a default selection would give.
  static constexpr auto members =
      MemberList{member<&R::generator_capability>("generator_capability", Presence::required),
                 member<&R::voltage_bounds>("voltage_bounds", Presence::required),
                 member<&R::thermal_limits>("thermal_limits", Presence::required),
                 member<&R::angle_bounds>("angle_bounds", Presence::required)};
};

template <>
struct RecordTable<stored::MulticonductorActiveConstraints> {
  static constexpr std::string_view name = "MulticonductorActiveConstraints";
  using R = stored::MulticonductorActiveConstraints;
  // Required as well, so dropping a family from a stored record is an error and not a way of
  // switching it off; "none" is there for that.
  static constexpr auto members =
      MemberList{member<&R::terminal_voltage_bounds>("terminal_voltage_bounds", Presence::required),
                 member<&R::conductor_limits>("conductor_limits", Presence::required),
                 member<&R::generator_capability>("generator_capability", Presence::required)};
};

// The struct belongs to prob and only its stored form is described here. A field added to it stays
// out of stored files until it is listed in this table.
template <>
struct RecordTable<prob::LinDist3FlowBuildOptions> {
  static constexpr json::UnknownMembers unknown = json::UnknownMembers::refuse;
  static constexpr std::string_view name = "LinDist3FlowBuildOptions";
  using R = prob::LinDist3FlowBuildOptions;
  // With each option required, a stored body always states its choices and does not depend on the
  // defaults of the struct.
  static constexpr auto members =
      MemberList{member<&R::reference_policy>("reference_policy", Presence::required),
                 member<&R::unsupported>("unsupported", Presence::required),
                 member<&R::require_neutral_provenance>("require_neutral_provenance", Presence::required)};
};

template <>
struct RecordTable<stored::DcPfInstance> {
  KELVANE_STRICT_TABLE(DcPfInstance);
  // The two settings of `initial_point` cover the two forms. In an object it may be left out,
  // which means none; in an array its place must be filled, so [network, approximation, null] is
  // complete while the same array without the null is too short.
  static constexpr auto members =
      MemberList{member<&R::network>("network", Presence::required),
                 member<&R::approximation>("approximation", Presence::required),
                 member<&R::initial_point>("initial_point", Presence::optional_omitted, Positional::needed)};
};

template <>
struct RecordTable<stored::AcPfInstance> {
  KELVANE_STRICT_TABLE(AcPfInstance);
  // The elements of `specifications` are read through DefaultCodec of the bus variant, each with
  // its own tag, so different kinds may be mixed in one list.
  static constexpr auto members =
      MemberList{member<&R::network>("network", Presence::required),
                 member<&R::specifications>("specifications", Presence::required),
                 member<&R::initial_point>("initial_point", Presence::optional_omitted, Positional::needed)};
};

template <>
struct RecordTable<stored::DcOpfInstance> {
  KELVANE_STRICT_TABLE(DcOpfInstance);
  // Table order is part of the format: it sets the order of written members and the meaning of
  // each position in the array form. Inserting or moving an entry would make existing arrays read
  // into the wrong members, even if the struct itself is unchanged.
  static constexpr auto members =
      MemberList{member<&R::network>("network", Presence::required),
                 member<&R::approximation>("approximation", Presence::required),
                 member<&R::objective>("objective", Presence::required),
                 member<&R::constraints>("constraints", Presence::required),
                 member<&R::initial_point>("initial_point", Presence::optional_omitted, Positional::needed)};
};

template <>
struct RecordTable<stored::AcOpfInstance> {
  KELVANE_STRICT_TABLE(AcOpfInstance);
  // With no approximation the array form has four places, the last one for the initial point.
  static constexpr auto members =
      MemberList{member<&R::network>("network", Presence::required),
                 member<&R::objective>("objective", Presence::required),
                 member<&R::constraints>("constraints", Presence::required),
                 member<&R::initial_point>("initial_point", Presence::optional_omitted, Positional::needed)};
};

// A partial specialisation, so it applies to any network type. The macro used for the plain
// records is replaced here by explicit lines, with R naming the type for the given network.
template <class Network>
struct RecordTable<stored::McAcPfInstance<Network>> {
  static constexpr json::UnknownMembers unknown = json::UnknownMembers::refuse;
  static constexpr std::string_view name = "McAcPfInstance";
  using R = stored::McAcPfInstance<Network>;
  static constexpr auto members =
      MemberList{member<&R::network>("network", Presence::required),
                 member<&R::initial_point>("initial_point", Presence::optional_omitted, Positional::needed)};
};

template <class Network>
struct RecordTable<stored::McAcOpfInstance<Network>> {
  static constexpr json::UnknownMembers unknown = json::UnknownMembers::refuse;
  static constexpr std::string_view name = "McAcOpfInstance";
  using R = stored::McAcOpfInstance<Network>;
  // `constraints` reads the three multiconductor families, which skip unknown members although
  // this body refuses them; strictness is set table by table.
  static constexpr auto members =
      MemberList{member<&R::network>("network", Presence::required),
                 member<&R::objective>("objective", Presence::required),
                 member<&R::constraints>("constraints", Presence::required),
                 member<&R::initial_point>("initial_point", Presence::optional_omitted, Positional::needed)};
};

template <class Network>
struct RecordTable<stored::LinDist3FlowOpfInstance<Network>> {
  static constexpr json::UnknownMembers unknown = json::UnknownMembers::refuse;
  static constexpr std::string_view name = "LinDist3FlowOpfInstance";
  using R = stored::LinDist3FlowOpfInstance<Network>;
  // Unknown members are refused at this level and again inside `base`. A `network` placed beside
  // `options` is therefore an error, since it belongs one level down.
  static constexpr auto members = MemberList{member<&R::base>("base", Presence::required),
                                             member<&R::options>("options", Presence::required)};
};

template <class Network>
struct RecordTable<stored::LinDist3FlowPfInstance<Network>> {
  static constexpr json::UnknownMembers unknown = json::UnknownMembers::refuse;
  static constexpr std::string_view name = "LinDist3FlowPfInstance";
  using R = stored::LinDist3FlowPfInstance<Network>;
  // A single member, so the array form is an array of one element holding the whole formulation.
  static constexpr auto members = MemberList{member<&R::formulation>("formulation", Presence::required)};
};

template <>
struct RecordTable<stored::AcScucInstance> {
  KELVANE_STRICT_TABLE(AcScucInstance);
  // As the table is strict and lists no `initial_point`, a stored body that gives one is refused,
  // even when its value is null.
  static constexpr auto members = MemberList{member<&R::network>("network", Presence::required),
                                             member<&R::inputs>("inputs", Presence::required)};
};

// The value bodies of this header are read and written by code compiled once, in instance_records.cpp.
KELVANE_RECORD_CODE(extern template, stored::DcPfInstance);
KELVANE_RECORD_CODE(extern template, stored::AcPfInstance);
KELVANE_RECORD_CODE(extern template, stored::DcOpfInstance);
KELVANE_RECORD_CODE(extern template, stored::AcOpfInstance);
// Only this network type is declared as compiled elsewhere. With another one the templates above
// still work, but their code is generated in each unit that uses it.
KELVANE_RECORD_CODE(extern template, stored::McAcPfInstance<dist::MulticonductorNetwork>);
KELVANE_RECORD_CODE(extern template, stored::McAcOpfInstance<dist::MulticonductorNetwork>);
KELVANE_RECORD_CODE(extern template, stored::LinDist3FlowPfInstance<dist::MulticonductorNetwork>);
KELVANE_RECORD_CODE(extern template, stored::LinDist3FlowOpfInstance<dist::MulticonductorNetwork>);
// A body added to this list needs the matching line without `extern` in instance_records.cpp, or
// units that use its code will not link.
KELVANE_RECORD_CODE(extern template, stored::AcScucInstance);

}  // namespace kelvane::facade
