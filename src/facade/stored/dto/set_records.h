// Stored records of the contingency-set, subsystem-set, monitored-set and geographic-layer bodies,
// each described once by its member table.
//
// Optional members are omitted when absent or empty (never written as null): a set with nothing
// in it is "{}", a selector group with nothing in it "{}", a feature key with no member "{}".
// Stored floats follow the stored float convention; a point is [x, y]. Members of other names are
// skipped whatever their value, in every record here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "facade/stored/dto/collection_records.h"
#include "facade/stored/dto/member_table.h"
#include "facade/stored/dto/tagged_union.h"
#include "tx/geo/layer.h"
#include "tx/network/records.h"

namespace kelvane::facade::stored {

// ---- Shared records ----
struct RetainedStatement {
  std::uint64_t line = 0;
  std::string text;
  // Read with a default, unlike line and text, so a stored statement without this member is
  // accepted and keeps false.
  bool after_end = false;
};

// Has the same members as OpenBranchAction and SkipRule, but is a type of its own, since record
// tables are chosen by type. The order of from and to is kept as given.
struct BranchRef {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  std::string circuit;
};

// ---- Contingency sets ----
enum class ChangeOp : std::uint8_t { increase, decrease, set };
// EnumCodec gets just the enum and this array, so a token's position must equal its enumerator's
// value: "set" is at index 2 because ChangeOp::set is 2. The other token arrays in this header
// follow the same rule, so enumerators and tokens must be reordered together.
inline constexpr std::array<std::string_view, 3> k_change_op_tokens = {"increase", "decrease", "set"};
enum class ChangeUnit : std::uint8_t { mw, percent };
inline constexpr std::array<std::string_view, 2> k_change_unit_tokens = {"mw", "percent"};

// The change of load or generation at a bus (the amount finite).
struct Change {
  // These defaults serve code that builds a Change by hand. The record table marks the three
  // members as required, so a stored change never falls back on them.
  ChangeOp op = ChangeOp::increase;
  double amount = 0;
  ChangeUnit unit = ChangeUnit::mw;
};

struct OpenBranchAction {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  std::string circuit;
};
struct OpenThreeWindingAction {
  // The length 3 is repeated in the FixedArrayCodec of this record's table, and the two must
  // agree.
  std::array<std::uint64_t, 3> buses{};
  std::string circuit;
};
// Removing (0) or adding (1) a machine.
template <int Kind>
struct MachineAction {
  // Kind appears in no member. It makes MachineAction<0> and MachineAction<1> different types, so
  // the alternative held by ContingencyAction is what tells removal from addition. The other
  // templates with a Kind work the same way.
  std::uint64_t bus = 0;
  std::string id;
};
// Removing a shunt (0) or a load (1), named by an optional id.
template <int Kind>
struct OptionalIdAction {
  std::uint64_t bus = 0;
  // Absence is a state of its own here, where MachineAction requires its id. Code handling this
  // action must deal with an empty optional.
  std::optional<std::string> id;
};
// Removing the switched shunt (0) or disconnecting the bus (1).
template <int Kind>
struct BusAction {
  std::uint64_t bus = 0;
};
// Changing the load (0) or the generation (1).
template <int Kind>
struct ChangeAction {
  std::uint64_t bus = 0;
  Change change;
};
// Carries the action as plain text in place of bus numbers and ids. It is the last alternative,
// index 10, which matches the last token below.
struct UnrecognizedAction {
  std::string text;
};
using ContingencyAction =
    std::variant<OpenBranchAction, OpenThreeWindingAction, MachineAction<0>, MachineAction<1>, OptionalIdAction<0>,
                 BusAction<0>, OptionalIdAction<1>, BusAction<1>, ChangeAction<0>, ChangeAction<1>, UnrecognizedAction>;
// Token i names alternative i of ContingencyAction, and the order is interleaved: index 4 is
// OptionalIdAction<0>, 5 is BusAction<0>, 6 is OptionalIdAction<1> and 7 is BusAction<1>. Swapping
// tokens 5 and 7 would still compile, and since both records hold just a bus, a stored removal of
// a switched shunt would quietly read as a disconnected bus.
inline constexpr std::array<std::string_view, 11> k_contingency_action_tokens = {
    "open_branch", "open_three_winding", "remove_machine", "add_machine",      "remove_shunt", "remove_switched_shunt",
    "remove_load", "disconnect_bus",     "change_load",    "change_generation", "unrecognized"};
inline constexpr std::string_view k_expect_contingency_action = "internally tagged enum ContingencyAction";

// A case needs a name but may have no actions; its actions member is then left out, and a missing
// one reads as an empty list.
struct ContingencyCase {
  std::string name;
  std::vector<ContingencyAction> actions;
};

// The second enumerator cannot be called double, which is a C++ keyword, so its name differs from
// its stored token "double". The match is made by position, not by spelling.
enum class ContingencyOrder : std::uint8_t { single, double_outage };
inline constexpr std::array<std::string_view, 2> k_contingency_order_tokens = {"single", "double"};
enum class ContingencyTarget : std::uint8_t { branch, unit, tie };
inline constexpr std::array<std::string_view, 3> k_contingency_target_tokens = {"branch", "unit", "tie"};

// The subsystem is held by name. Reading this record does not look the name up in a SubsystemSet,
// so code that resolves it must handle a name with no match.
struct AutomaticSpec {
  ContingencyOrder order = ContingencyOrder::single;
  ContingencyTarget target = ContingencyTarget::branch;
  std::string subsystem;
  bool low_voltage_3w = false;
};

struct SkipRule {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  std::string circuit;
};

// The lists are separate members, so the relative order of a case, an automatic spec and a skip
// rule is not recorded here. A missing list and an empty one read the same, and a reader cannot
// tell which was stored.
struct ContingencySet {
  std::vector<std::string> header;
  std::vector<ContingencyCase> cases;
  std::vector<AutomaticSpec> automatic;
  std::vector<SkipRule> skips;
  std::vector<RetainedStatement> retained;
};

// ---- Subsystem sets ----
struct AnonymousJoin {};
// This alternative has a record table further down, while AnonymousJoin has none, as it has no
// member to describe beyond its tag.
struct NamedJoin {
  std::string name;
};
using JoinName = std::variant<AnonymousJoin, NamedJoin>;
// Follows the alternatives of JoinName: index 0 is AnonymousJoin, index 1 is NamedJoin.
inline constexpr std::array<std::string_view, 2> k_join_name_tokens = {"anonymous", "named"};
inline constexpr std::string_view k_expect_join_name = "internally tagged enum JoinName";

// A range of area, zone, owner or bus numbers (one type per selector kind).
template <int Selector>
struct SelectorRange {
  // Selector is used by no member and just separates the types. The two ends are read
  // independently of each other, so this record gives no promise that from is at most to.
  std::uint64_t from = 0;
  std::uint64_t to = 0;
};
// Bounds are floating point here, so a voltage range cannot share SelectorRange, whose ends are
// unsigned integers.
struct KvRangeSelector {
  double lo = 0;
  double hi = 0;
};
using SubsystemSelector = std::variant<SelectorRange<0>, SelectorRange<1>, SelectorRange<2>, SelectorRange<3>,
                                       KvRangeSelector>;
// For the first four tokens the index is also the Selector argument: "owner" is index 2 and stands
// for SelectorRange<2>. The name array in RecordTable<SelectorRange> uses the same numbering, so a
// new range kind touches the variant, this array and that one.
inline constexpr std::array<std::string_view, 5> k_subsystem_selector_tokens = {"area", "zone", "owner", "bus",
                                                                                "kv_range"};
inline constexpr std::string_view k_expect_subsystem_selector = "internally tagged enum SubsystemSelector";

struct SelectorGroup {
  // Three states must be kept apart: no join at all, which omits the member, an anonymous join,
  // which is stored as a tagged value, and a named one. Treating an empty optional as anonymous
  // would change what is written back.
  std::optional<JoinName> join;
  std::vector<SubsystemSelector> selectors;
  std::vector<RetainedStatement> retained;
};

// Retained statements are kept at three levels, in the group, in the subsystem and in the whole
// set. Moving one between levels changes its place in the stored form.
struct Subsystem {
  std::string name;
  std::vector<SelectorGroup> groups;
  std::vector<RetainedStatement> retained;
};

struct SubsystemSet {
  std::vector<std::string> header;
  std::vector<Subsystem> subsystems;
  std::vector<RetainedStatement> retained;
};

// ---- Monitored-element sets ----
struct AllBusesScope {};
// Refers to a subsystem by name, where the other scopes with a member hold a number.
struct SubsystemScope {
  std::string name;
};
struct BusScope {
  std::uint64_t bus = 0;
};
struct AreaScope {
  std::uint64_t area = 0;
};
struct ZoneScope {
  std::uint64_t zone = 0;
};
struct OwnerScope {
  std::uint64_t owner = 0;
};
struct KvScope {
  double kv = 0;
};
using MonitorScope = std::variant<AllBusesScope, SubsystemScope, BusScope, AreaScope, ZoneScope, OwnerScope, KvScope>;
// Token i names alternative i of MonitorScope, so "bus" at index 2 is BusScope and "kv" at index 6
// is KvScope. The first alternative, AllBusesScope, has no members and no record table.
inline constexpr std::array<std::string_view, 7> k_monitor_scope_tokens = {"all_buses", "subsystem", "bus", "area",
                                                                           "zone",      "owner",     "kv"};
inline constexpr std::string_view k_expect_monitor_scope = "internally tagged enum MonitorScope";

// The branch list is a required member here, so an empty list must still be stored.
// InterfaceStatement treats its own list as sparse, and leaves it out when empty.
struct BranchesStatement {
  std::vector<BranchRef> branches;
  std::vector<RetainedStatement> retained;
};
struct BranchesInSubsystemStatement {
  std::string subsystem;
  // Required by the record table in spite of the default, so a stored statement has to state false
  // explicitly.
  bool low_voltage_3w = false;
};
struct TiesFromSubsystemStatement {
  std::string subsystem;
};
struct InterfaceStatement {
  std::string name;
  // An empty optional means no rating was stored, which is not the same as a rating of 0.
  std::optional<double> rating_mw;
  std::vector<BranchRef> branches;
  std::vector<RetainedStatement> retained;
};
struct VoltageRangeStatement {
  // A default MonitorScope holds its first alternative, so a statement built in code covers all
  // buses until a scope is assigned. When read from storage the scope is required.
  MonitorScope scope;
  double vmin = 0;
  double vmax = 0;
};
struct VoltageDeviationStatement {
  MonitorScope scope;
  double down = 0;
  // Where up is missing it stays empty, and nothing here copies down into it. Code using the
  // statement has to decide what a missing upper deviation means.
  std::optional<double> up;
};
using MonitorStatement = std::variant<BranchesInSubsystemStatement, TiesFromSubsystemStatement, BranchesStatement,
                                      InterfaceStatement, VoltageRangeStatement, VoltageDeviationStatement>;
// Follows the order of the variant, not that of the struct declarations above: BranchesStatement
// is declared first but is alternative 2, and so "branches" is at index 2.
inline constexpr std::array<std::string_view, 6> k_monitor_statement_tokens = {
    "branches_in_subsystem", "ties_from_subsystem", "branches", "interface", "voltage_range", "voltage_deviation"};
inline constexpr std::string_view k_expect_monitor_statement = "internally tagged enum MonitorStatement";

// Statements of different kinds share one list, so their order relative to each other survives a
// round trip. That is unlike ContingencySet, which splits its contents by kind.
struct MonitoredSet {
  std::vector<std::string> header;
  std::vector<MonitorStatement> statements;
  std::vector<RetainedStatement> retained;
};

// ---- Geographic layers (the runtime model of tx/geo/layer.h, stored member by member) ----
using tx::GeoTarget;
using tx::k_geo_target_tokens;
using GeoFeatureKey = tx::ElementKey;
using tx::GeoPoint;
using tx::GeoGeometry;
using tx::k_geo_geometry_tokens;
using tx::GeoFeature;
using tx::GeoLayer;

// A point [x, y] ("an array of length 2"): two stored floats. Over text each coordinate follows the
// stored float rule (null refused with the float null message); a held coordinate is a number or one
// of the three non-finite strings, anything else refused as an invalid type "f64".
using CoordinateSourceCodec = TagCodec<tx::CoordinateSource, tx::k_coordinate_source_tokens>;

// The template read is defined further down in this header, so it can be instantiated wherever it
// is used; write is not a template and lives in the source file.
struct GeoPointCodec {
  template <class Source>
  static json::Result<GeoPoint> read(Source& source);
  static void write(json::Writer& writer, const GeoPoint& point);
};

// Reads and writes a line as an array of points, leaving the form of each point to GeoPointCodec.
// No minimum number of points is imposed here, so code that needs two ends must check for them
// itself.
struct GeoLineStringCodec {
  template <class Source>
  static json::Result<std::vector<GeoPoint>> read(Source& source) {
    std::vector<GeoPoint> out;
    // A failure in one point ends the read and is returned, so a partly filled list never reaches
    // the caller.
    KEL_TRY(json::read_list(source, out, [](Source& at) { return GeoPointCodec::read(at); }));
    return out;
  }
  static void write(json::Writer& writer, const std::vector<GeoPoint>& points) {
    // The count given here must match the number of points written by the loop, which holds
    // because both come from the same vector.
    writer.begin_array(points.size());
    for (const GeoPoint& point : points) GeoPointCodec::write(writer, point);
    writer.end_array();
  }
};

// A coordinate space tagged by its own `space` member, with `crs` (geographic and projected) or
// `canvas` (diagram) when present.
struct CoordinateSpaceCodec {
  // The body is in the source file, instantiated there for json::Reader and json::HeldReader.
  // Calling it with another source type compiles but does not link.
  template <class Source>
  static json::Result<tx::CoordinateSpace> read(Source& source);
  static void write(json::Writer& writer, const tx::CoordinateSpace& space);
};

// Reads exactly two coordinates from either kind of source. The loop is shared, but the float
// codec and the handling of surplus elements depend on the source type, which is settled at
// compile time.
template <class Source>
json::Result<GeoPoint> GeoPointCodec::read(Source& source) {
  constexpr std::string_view k_expectation = "an array of length 2";
  KEL_TRY(source.begin_array(json::Expected(k_expectation)));
  GeoPoint out{};
  for (std::size_t i = 0; i < 2; ++i) {
    KEL_ASSIGN_OR_RETURN(bool more, source.next_element());
    // The length reported is the number of coordinates found so far: for [1.5] the second pass has
    // i at 1, so the error gives length 1, and an empty array gives 0.
    if (!more) return source.locate(json::invalid_length(i, json::Expected(k_expectation)));
    if constexpr (std::is_same_v<Source, json::Reader>) {
      KEL_ASSIGN_OR_RETURN(out[i], StoredFloat::read(source));
    } else {
      KEL_ASSIGN_OR_RETURN(out[i], PlainFloat::read(source));
    }
  }
  if constexpr (std::is_same_v<Source, json::Reader>) {
    // The array has to be asked for a third element even when the point is complete, since that is
    // how the end of the array is reached in text. If there is one, it is refused without being
    // read.
    KEL_ASSIGN_OR_RETURN(bool extra, source.next_element());
    if (extra) return trailing_characters(source);
  } else {
    // A held array knows how many elements are left, so the error can give the full length: for
    // [1, 2, 3, 4] extra is 2 and the reported length is 4. The count is taken before the last
    // next_element call.
    const std::size_t extra = source.remaining_elements();
    if (extra > 0) return json::invalid_length(2 + extra, json::Expected::elements_in_sequence(2));
    // Called to finish the array, as in the text branch. No element can be left at this point,
    // because extra was 0, so the answer is discarded while an error is still passed on.
    KEL_ASSIGN_OR_RETURN(bool more, source.next_element());
    (void)more;
  }
  return out;
}

}  // namespace kelvane::facade::stored

namespace kelvane::facade {

// These codec specializations stand before the record tables that rely on them. C++ requires a
// specialization to be declared before the first use that would instantiate it, so a new one
// belongs in this block rather than after the tables.
template <>
struct DefaultCodec<stored::JoinName>
    : InternalTagCodec<stored::JoinName, stored::k_kind_member, stored::k_join_name_tokens, stored::k_expect_join_name> {};
template <>
struct DefaultCodec<stored::SubsystemSelector>
    : InternalTagCodec<stored::SubsystemSelector, stored::k_kind_member, stored::k_subsystem_selector_tokens,
                       stored::k_expect_subsystem_selector> {};
// Used for the scope member of the two voltage statements, which name no codec of their own and so
// get this default one.
template <>
struct DefaultCodec<stored::MonitorScope>
    : InternalTagCodec<stored::MonitorScope, stored::k_kind_member, stored::k_monitor_scope_tokens,
                       stored::k_expect_monitor_scope> {};
// The voltage statements hold a MonitorScope, itself a tagged union. Its tag sits inside the
// nested scope value, so it does not clash with the tag of the statement around it.
template <>
struct DefaultCodec<stored::MonitorStatement>
    : InternalTagCodec<stored::MonitorStatement, stored::k_kind_member, stored::k_monitor_statement_tokens,
                       stored::k_expect_monitor_statement> {};
template <>
struct DefaultCodec<stored::GeoTarget> : EnumCodec<stored::GeoTarget, stored::k_geo_target_tokens> {};
// A point and a line are stored as arrays, which have no member that could hold a tag. The tag is
// therefore external, and the alternatives are handled by two codecs instead of record tables. The
// codecs are given in order, so they must stay in step with the tokens and the alternatives of
// GeoGeometry.
template <>
struct DefaultCodec<stored::GeoGeometry>
    : ExternalTagCodec<stored::GeoGeometry, stored::k_geo_geometry_tokens, stored::GeoPointCodec,
                       stored::GeoLineStringCodec> {};

// The enum codecs pair a type with its own token array. Members of these types can then be listed
// in a record table without naming a codec.
template <>
struct DefaultCodec<stored::ChangeOp> : EnumCodec<stored::ChangeOp, stored::k_change_op_tokens> {};
template <>
struct DefaultCodec<stored::ChangeUnit> : EnumCodec<stored::ChangeUnit, stored::k_change_unit_tokens> {};
template <>
struct DefaultCodec<stored::ContingencyOrder> : EnumCodec<stored::ContingencyOrder, stored::k_contingency_order_tokens> {};
template <>
struct DefaultCodec<stored::ContingencyTarget>
    : EnumCodec<stored::ContingencyTarget, stored::k_contingency_target_tokens> {};
// Ties the variant, its tokens and the expectation text together. An alternative with members also
// needs a record table, so a new action means a change to the variant, the token array and the
// tables below.
template <>
struct DefaultCodec<stored::ContingencyAction>
    : InternalTagCodec<stored::ContingencyAction, stored::k_kind_member, stored::k_contingency_action_tokens,
                       stored::k_expect_contingency_action> {};

template <>
struct RecordTable<stored::Change> {
  // The macro provides R, the short name for the record that the member list uses. Tables that
  // need a name other than the record's own declare their name and R by hand.
  KELVANE_SKIPPING_TABLE(Change);
  static constexpr auto members =
      MemberList{member<&R::op>("op", Presence::required), member<&R::amount, PlainFloat>("amount", Presence::required),
                 member<&R::unit>("unit", Presence::required)};
};

// Variants of the contingency action: their readers skip the tag member.
template <>
struct RecordTable<stored::OpenBranchAction> {
  // This name belongs to the union and its variant, not to the C++ struct, so renaming
  // OpenBranchAction does not call for a change here.
  static constexpr std::string_view name = "variant ContingencyAction::OpenBranch";
  using R = stored::OpenBranchAction;
  static constexpr auto members = MemberList{member<&R::from, stored::U64Codec>("from", Presence::required),
                                             member<&R::to, stored::U64Codec>("to", Presence::required),
                                             member<&R::circuit>("circuit", Presence::required)};
};
template <>
struct RecordTable<stored::OpenThreeWindingAction> {
  static constexpr std::string_view name = "variant ContingencyAction::OpenThreeWinding";
  using R = stored::OpenThreeWindingAction;
  // The element codec and the length are spelled out because the array holds bus numbers; the 3
  // must match the size of buses.
  static constexpr auto members =
      MemberList{member<&R::buses, FixedArrayCodec<UnsignedCodec, std::uint64_t, 3>>("buses", Presence::required),
                 member<&R::circuit>("circuit", Presence::required)};
};
// One table serves both machine actions, since they differ in nothing but name. Kind 0 gives
// RemoveMachine and any other value gives AddMachine, which is enough because the variant uses
// just 0 and 1.
template <int Kind>
struct RecordTable<stored::MachineAction<Kind>> {
  static constexpr std::string_view name =
      Kind == 0 ? "variant ContingencyAction::RemoveMachine" : "variant ContingencyAction::AddMachine";
  using R = stored::MachineAction<Kind>;
  static constexpr auto members = MemberList{member<&R::bus, stored::U64Codec>("bus", Presence::required),
                                             member<&R::id>("id", Presence::required)};
};
template <int Kind>
struct RecordTable<stored::OptionalIdAction<Kind>> {
  static constexpr std::string_view name =
      Kind == 0 ? "variant ContingencyAction::RemoveShunt" : "variant ContingencyAction::RemoveLoad";
  using R = stored::OptionalIdAction<Kind>;
  // The id is optional here and required for machines, so the two tables cannot be merged even
  // though their members have the same names.
  static constexpr auto members =
      MemberList{member<&R::bus, stored::U64Codec>("bus", Presence::required),
                 member<&R::id>("id", Presence::optional_omitted, Positional::takes_outcome)};
};
template <int Kind>
struct RecordTable<stored::BusAction<Kind>> {
  // The records for both kinds hold a bus and nothing else, so the stored forms differ in the tag
  // alone. The kind chooses the name to match: 0 is RemoveSwitchedShunt, 1 is DisconnectBus.
  static constexpr std::string_view name =
      Kind == 0 ? "variant ContingencyAction::RemoveSwitchedShunt" : "variant ContingencyAction::DisconnectBus";
  using R = stored::BusAction<Kind>;
  static constexpr auto members = MemberList{member<&R::bus, stored::U64Codec>("bus", Presence::required)};
};
template <int Kind>
struct RecordTable<stored::ChangeAction<Kind>> {
  static constexpr std::string_view name =
      Kind == 0 ? "variant ContingencyAction::ChangeLoad" : "variant ContingencyAction::ChangeGeneration";
  using R = stored::ChangeAction<Kind>;
  // The change is a nested record with its own table, so op, amount and unit sit under "change"
  // and not beside "bus".
  static constexpr auto members = MemberList{member<&R::bus, stored::U64Codec>("bus", Presence::required),
                                             member<&R::change>("change", Presence::required)};
};
template <>
struct RecordTable<stored::UnrecognizedAction> {
  static constexpr std::string_view name = "variant ContingencyAction::Unrecognized";
  static constexpr auto members = MemberList{member<&stored::UnrecognizedAction::text>("text", Presence::required)};
};

template <>
struct RecordTable<stored::ContingencyCase> {
  KELVANE_SKIPPING_TABLE(ContingencyCase);
  static constexpr auto members = MemberList{member<&R::name>("name", Presence::required),
                                             member<&R::actions>("actions", Presence::defaulted_sparse)};
};

template <>
struct RecordTable<stored::AutomaticSpec> {
  KELVANE_SKIPPING_TABLE(AutomaticSpec);
  // The flag is required, so a spec without low_voltage_3w is refused rather than read as false.
  static constexpr auto members =
      MemberList{member<&R::order>("order", Presence::required), member<&R::target>("target", Presence::required),
                 member<&R::subsystem>("subsystem", Presence::required),
                 member<&R::low_voltage_3w>("low_voltage_3w", Presence::required)};
};

template <>
struct RecordTable<stored::SkipRule> {
  KELVANE_SKIPPING_TABLE(SkipRule);
  static constexpr auto members = MemberList{member<&R::from, stored::U64Codec>("from", Presence::required),
                                             member<&R::to, stored::U64Codec>("to", Presence::required),
                                             member<&R::circuit>("circuit", Presence::required)};
};

template <>
struct RecordTable<stored::ContingencySet> {
  KELVANE_SKIPPING_TABLE(ContingencySet);
  // No member is required, so an empty object is a valid set. Making one of these required would
  // refuse stored sets that were written without it.
  static constexpr auto members = MemberList{member<&R::header>("header", Presence::defaulted_sparse),
                                             member<&R::cases>("cases", Presence::defaulted_sparse),
                                             member<&R::automatic>("automatic", Presence::defaulted_sparse),
                                             member<&R::skips>("skips", Presence::defaulted_sparse),
                                             member<&R::retained>("retained", Presence::defaulted_sparse)};
};

template <>
struct RecordTable<stored::RetainedStatement> {
  KELVANE_SKIPPING_TABLE(RetainedStatement);
  // Adding a member to this record is easiest with a default, as for after_end: a new required
  // member would refuse statements stored before it existed.
  static constexpr auto members =
      MemberList{member<&R::line, stored::U64Codec>("line", Presence::required),
                 member<&R::text>("text", Presence::required), member<&R::after_end>("after_end", Presence::defaulted)};
};

template <>
struct RecordTable<stored::BranchRef> {
  KELVANE_SKIPPING_TABLE(BranchRef);
  static constexpr auto members = MemberList{member<&R::from, stored::U64Codec>("from", Presence::required),
                                             member<&R::to, stored::U64Codec>("to", Presence::required),
                                             member<&R::circuit>("circuit", Presence::required)};
};

// Variants of the tagged unions: their readers skip the tag member.
template <>
struct RecordTable<stored::NamedJoin> {
  static constexpr std::string_view name = "variant JoinName::Named";
  static constexpr auto members = MemberList{member<&stored::NamedJoin::name>("name", Presence::required)};
};

template <int Selector>
struct RecordTable<stored::SelectorRange<Selector>> {
  // Selector picks the name at compile time: 2 gives the Owner entry. An argument outside 0 to 3
  // would index past the array in a constant expression, which the compiler rejects.
  static constexpr std::string_view name = std::array<std::string_view, 4>{
      "variant SubsystemSelector::Area", "variant SubsystemSelector::Zone", "variant SubsystemSelector::Owner",
      "variant SubsystemSelector::Bus"}[Selector];
  using R = stored::SelectorRange<Selector>;
  static constexpr auto members = MemberList{member<&R::from, stored::U64Codec>("from", Presence::required),
                                             member<&R::to, stored::U64Codec>("to", Presence::required)};
};

template <>
struct RecordTable<stored::KvRangeSelector> {
  static constexpr std::string_view name = "variant SubsystemSelector::KvRange";
  // PlainFloat is named explicitly for both bounds, as it is for the other floating-point members
  // in these tables. A new float member should name its codec too, or it takes the default one.
  static constexpr auto members =
      MemberList{member<&stored::KvRangeSelector::lo, PlainFloat>("lo", Presence::required),
                 member<&stored::KvRangeSelector::hi, PlainFloat>("hi", Presence::required)};
};

template <>
struct RecordTable<stored::SubsystemScope> {
  static constexpr std::string_view name = "variant MonitorScope::Subsystem";
  // The member is called "name" while the tag of this scope is "subsystem". In the numeric scopes,
  // the member and the tag share one word, such as "bus".
  static constexpr auto members = MemberList{member<&stored::SubsystemScope::name>("name", Presence::required)};
};
template <>
struct RecordTable<stored::BusScope> {
  static constexpr std::string_view name = "variant MonitorScope::Bus";
  static constexpr auto members = MemberList{member<&stored::BusScope::bus, stored::U64Codec>("bus", Presence::required)};
};
template <>
struct RecordTable<stored::AreaScope> {
  static constexpr std::string_view name = "variant MonitorScope::Area";
  static constexpr auto members =
      MemberList{member<&stored::AreaScope::area, stored::U64Codec>("area", Presence::required)};
};
template <>
struct RecordTable<stored::ZoneScope> {
  static constexpr std::string_view name = "variant MonitorScope::Zone";
  static constexpr auto members =
      MemberList{member<&stored::ZoneScope::zone, stored::U64Codec>("zone", Presence::required)};
};
template <>
struct RecordTable<stored::OwnerScope> {
  static constexpr std::string_view name = "variant MonitorScope::Owner";
  static constexpr auto members =
      MemberList{member<&stored::OwnerScope::owner, stored::U64Codec>("owner", Presence::required)};
};
template <>
struct RecordTable<stored::KvScope> {
  static constexpr std::string_view name = "variant MonitorScope::Kv";
  static constexpr auto members = MemberList{member<&stored::KvScope::kv, PlainFloat>("kv", Presence::required)};
};

template <>
struct RecordTable<stored::BranchesStatement> {
  static constexpr std::string_view name = "variant MonitorStatement::Branches";
  using R = stored::BranchesStatement;
  // The branches are required while retained is sparse, so a statement with neither still stores
  // an empty branches list.
  static constexpr auto members = MemberList{member<&R::branches>("branches", Presence::required),
                                             member<&R::retained>("retained", Presence::defaulted_sparse)};
};
template <>
struct RecordTable<stored::BranchesInSubsystemStatement> {
  static constexpr std::string_view name = "variant MonitorStatement::BranchesInSubsystem";
  using R = stored::BranchesInSubsystemStatement;
  static constexpr auto members = MemberList{member<&R::subsystem>("subsystem", Presence::required),
                                             member<&R::low_voltage_3w>("low_voltage_3w", Presence::required)};
};
template <>
struct RecordTable<stored::TiesFromSubsystemStatement> {
  static constexpr std::string_view name = "variant MonitorStatement::TiesFromSubsystem";
  using R = stored::TiesFromSubsystemStatement;
  static constexpr auto members = MemberList{member<&R::subsystem>("subsystem", Presence::required)};
};
template <>
struct RecordTable<stored::InterfaceStatement> {
  static constexpr std::string_view name = "variant MonitorStatement::Interface";
  using R = stored::InterfaceStatement;
  // Only the name is required, so an interface with no rating, branches or retained statements is
  // stored as its tag and its name.
  static constexpr auto members =
      MemberList{member<&R::name>("name", Presence::required),
                 member<&R::rating_mw, PlainFloat>("rating_mw", Presence::optional_omitted, Positional::takes_outcome),
                 member<&R::branches>("branches", Presence::defaulted_sparse),
                 member<&R::retained>("retained", Presence::defaulted_sparse)};
};
template <>
struct RecordTable<stored::VoltageRangeStatement> {
  static constexpr std::string_view name = "variant MonitorStatement::VoltageRange";
  using R = stored::VoltageRangeStatement;
  static constexpr auto members = MemberList{member<&R::scope>("scope", Presence::required),
                                             member<&R::vmin, PlainFloat>("vmin", Presence::required),
                                             member<&R::vmax, PlainFloat>("vmax", Presence::required)};
};
template <>
struct RecordTable<stored::VoltageDeviationStatement> {
  static constexpr std::string_view name = "variant MonitorStatement::VoltageDeviation";
  using R = stored::VoltageDeviationStatement;
  // The limits are not alike: down must be present and up may be missing, so a reader has to
  // expect a statement with just the lower one.
  static constexpr auto members =
      MemberList{member<&R::scope>("scope", Presence::required), member<&R::down, PlainFloat>("down", Presence::required),
                 member<&R::up, PlainFloat>("up", Presence::optional_omitted, Positional::takes_outcome)};
};

template <>
struct RecordTable<stored::SelectorGroup> {
  KELVANE_SKIPPING_TABLE(SelectorGroup);
  // The join uses the default codec of JoinName inside an optional, so a missing member yields an
  // empty optional and not an anonymous join.
  static constexpr auto members =
      MemberList{member<&R::join>("join", Presence::optional_omitted, Positional::takes_outcome),
                 member<&R::selectors>("selectors", Presence::defaulted_sparse),
                 member<&R::retained>("retained", Presence::defaulted_sparse)};
};

template <>
struct RecordTable<stored::Subsystem> {
  KELVANE_SKIPPING_TABLE(Subsystem);
  // The groups are read through RecordTable<SelectorGroup>, and a subsystem with no groups is
  // valid with its name alone.
  static constexpr auto members = MemberList{member<&R::name>("name", Presence::required),
                                             member<&R::groups>("groups", Presence::defaulted_sparse),
                                             member<&R::retained>("retained", Presence::defaulted_sparse)};
};

template <>
struct RecordTable<stored::SubsystemSet> {
  KELVANE_SKIPPING_TABLE(SubsystemSet);
  static constexpr auto members = MemberList{member<&R::header>("header", Presence::defaulted_sparse),
                                             member<&R::subsystems>("subsystems", Presence::defaulted_sparse),
                                             member<&R::retained>("retained", Presence::defaulted_sparse)};
};

template <>
struct RecordTable<stored::MonitoredSet> {
  KELVANE_SKIPPING_TABLE(MonitoredSet);
  static constexpr auto members = MemberList{member<&R::header>("header", Presence::defaulted_sparse),
                                             member<&R::statements>("statements", Presence::defaulted_sparse),
                                             member<&R::retained>("retained", Presence::defaulted_sparse)};
};

template <>
struct RecordTable<stored::GeoFeatureKey> {
  // GeoFeatureKey is an alias of tx::ElementKey, so this specializes the table of the runtime type
  // itself. The name follows that type, not the alias.
  static constexpr std::string_view name = "ElementKey";
  using R = stored::GeoFeatureKey;
  // The four ways to identify an element are each optional, and this table does not ask for at
  // least one. Code that matches features to elements must cope with a key that has none, or with
  // several at once.
  static constexpr auto members =
      MemberList{member<&R::uid>("uid", Presence::optional_omitted, Positional::takes_outcome),
                 member<&R::id>("id", Presence::optional_omitted, Positional::takes_outcome),
                 member<&R::name>("name", Presence::optional_omitted, Positional::takes_outcome),
                 member<&R::index, stored::U64Codec>("index", Presence::optional_omitted, Positional::takes_outcome)};
};

template <>
struct RecordTable<stored::GeoFeature> {
  KELVANE_SKIPPING_TABLE(GeoFeature);
  // The key itself is required although its members are not, so a feature without any
  // identification still has to store an empty key object. The ends and the kind may be missing.
  static constexpr auto members =
      MemberList{member<&R::target>("target", Presence::required), member<&R::key>("key", Presence::required),
                 member<&R::geometry>("geometry", Presence::required),
                 member<&R::from>("from", Presence::optional_omitted, Positional::takes_outcome),
                 member<&R::to>("to", Presence::optional_omitted, Positional::takes_outcome),
                 member<&R::kind, stored::CoordinateSourceCodec>("kind", Presence::optional_omitted, Positional::takes_outcome)};
};

template <>
struct RecordTable<stored::GeoLayer> {
  KELVANE_SKIPPING_TABLE(GeoLayer);
  // The space names its codec because it does not use one of the generic tagged unions: its tag is
  // the "space" member inside the value. In a stored layer the word therefore appears twice, once
  // as this member and once as the tag within it.
  static constexpr auto members =
      MemberList{member<&R::space, stored::CoordinateSpaceCodec>("space", Presence::required),
                 member<&R::kind, stored::CoordinateSourceCodec>("kind", Presence::optional_omitted, Positional::takes_outcome),
                 member<&R::features>("features", Presence::defaulted_sparse)};
};

// The value bodies of this header are read and written by code compiled once, in set_records.cpp.
KELVANE_RECORD_CODE(extern template, stored::GeoLayer);
// Files that include this header use the code from the source file instead of instantiating it
// again. The list has to match the one there, and a record whose table changes needs that file
// rebuilt.
KELVANE_RECORD_CODE(extern template, stored::ContingencySet);
KELVANE_RECORD_CODE(extern template, stored::SubsystemSet);
KELVANE_RECORD_CODE(extern template, stored::MonitoredSet);

}  // namespace kelvane::facade
