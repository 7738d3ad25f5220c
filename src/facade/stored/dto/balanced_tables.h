// Member tables of the balanced network's stored records, and the codecs of their special values.
//
// Included by the stored-record sources only: the public entry points are in balanced_network.h.
// Each table lists the record's members in member order; the lookups, readers and writers all
// follow from it. Hand-written codecs cover what the generic rules do not: extras, component ids,
// the load voltage model's internal tag, the name-keyed generator caps, the flattened coordinate
// space of `geo`, the detailed connectivity holder and the uid set.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <tuple>

#include "facade/stored/dto/member_table.h"
#include "tx/network/records.h"

namespace kelvane::facade {

// ---------------------------------------------------------------------------------------------
// Codecs of special values (defined in balanced_tables.cpp for both sources).

// `extras`: an object of free values, keys ascending, a repeated key keeping its last value;
// anything else: "invalid type: ..., expected a map".
struct ExtrasCodec {
  // The template body lives in balanced_tables.cpp, so another source file can use only the source
  // types instantiated there; a new one needs its own instantiation or the link fails. Reading
  // {"b":1,"a":2,"b":3} yields a = 2 and b = 3.
  template <class Source>
  static json::Result<tx::Extras> read(Source& source);
  // The writer has no Result to return, unlike read, so there is no error route here. Keys leave
  // in ascending order, which means that a read followed by a write need not give back the input's
  // key order.
  static void write(json::Writer& writer, const tx::Extras& extras);
};
// Inheriting the codec's static functions makes them the default for this type, which is why the
// tables below can list `extras` without naming a codec. The specialisation has to stand before
// the first use that instantiates DefaultCodec for this type, or the program is ill-formed.
template <>
struct DefaultCodec<tx::Extras> : ExtrasCodec {};

// The order is part of the meaning: index 0 is component_type and index 1 is local_id. Being
// inline, the array is one object shared by the sources that include this header.
inline constexpr std::array<std::string_view, 2> k_component_id_field_names = {"component_type", "local_id"};

// A component id {component_type, local_id}, both required, each 1 to 65,536 bytes without NUL.
struct ComponentIdCodec {
  // Both strings are held to the same limits: an empty one fails, one of 65,536 bytes passes and
  // one of 65,537 fails. The limits count bytes, so a text with multi-byte characters reaches them
  // with fewer characters.
  template <class Source>
  static json::Result<tx::ComponentId> read(Source& source);
  // The length and NUL limits are the reader's to report; this function returns nothing through
  // which a bad id could be refused.
  static void write(json::Writer& writer, const tx::ComponentId& id);
};
template <>
struct DefaultCodec<tx::ComponentId> : ComponentIdCodec {};

// The internally tagged load voltage model: `kind` inside the model's object (anywhere) or first
// in its array; the variant's members read from the rest.
struct LoadVoltageModelCodec {
  // Since `kind` may stand after the other members of an object, the variant is not known until
  // the tag is found, and the members seen before it must still be available then. In the array
  // form the tag takes index 0, so the variant's own first member sits at index 1.
  template <class Source>
  static json::Result<tx::LoadVoltageModel> read(Source& source);
  // The tag must go out with the variant's members, because neither variant's table lists `kind`
  // and the reader cannot choose a variant without it.
  static void write(json::Writer& writer, const tx::LoadVoltageModel& model);
};
template <>
struct DefaultCodec<tx::LoadVoltageModel> : LoadVoltageModelCodec {};

// Generator caps: null gives every member absent; an object is a map of name to stored float
// (every value must be a float, a repeated name keeps its last value, unknown names are dropped).
// Written as an object of the present members only.
struct GeneratorCapsCodec {
  // A value is checked even when its name is unknown, so a string under an unknown name fails the
  // read while a float there is dropped. With one name given as 1.0 and then 2.0, the member ends
  // as 2.0.
  template <class Source>
  static json::Result<tx::GeneratorCaps> read(Source& source);
  // Input null comes back out as an empty object, since no member is present and null itself is
  // not remembered. Names dropped on reading are lost from the output too.
  static void write(json::Writer& writer, const tx::GeneratorCaps& caps);
};
template <>
struct DefaultCodec<tx::GeneratorCaps> : GeneratorCapsCodec {};

// The members of a `geo` object of either network model: the coordinate space (`space` and the
// variant's `crs` or `canvas`) and the provenance `kind`. Read from a held object ("missing field
// `space`", a repeated member refused; the space tag is a name, or on the held road also the
// variant's position); written as one object, members the space does not carry left out.
struct GeoMembers {
  // The space is not optional, so a GeoMembers cannot stand for a `geo` without one; that case has
  // to end as an error in read_geo_members.
  core::CoordinateSpace space;
  // Empty when the object gives no `kind`, which keeps a missing provenance apart from any real
  // value of the enumeration.
  std::optional<core::CoordinateSource> kind;
};
// `index_allowed` decides whether the space tag may also be a variant's position; with false, a
// name is the sole accepted form. A repeated member is an error here, unlike in `extras` and the
// generator caps, where the last value wins.
json::Result<GeoMembers> read_geo_members(json::Value geo, bool index_allowed);
// The two parts are passed separately, so a caller with its own geo type can write without first
// building a GeoMembers. An empty `kind` must leave the member out for the reader to get it back
// as empty.
void write_geo_members(json::Writer& writer, const core::CoordinateSpace& space,
                       const std::optional<core::CoordinateSource>& kind);

// The network's `geo`: an object holding the coordinate space's members (`space` and the variant's
// `crs` or `canvas`) beside its own `kind`.
struct GeoMetaCodec {
  // The network's geo has the flattened shape that read_geo_members deals with, so the space's
  // members and `kind` are siblings in one object and their names must not collide.
  template <class Source>
  static json::Result<tx::GeoMeta> read(Source& source);
  static void write(json::Writer& writer, const tx::GeoMeta& geo);
};
template <>
struct DefaultCodec<tx::GeoMeta> : GeoMetaCodec {};

// Detailed connectivity: the container's object or positional form, read into a fresh shared
// holder (defined with the records' tables in detailed_connectivity.cpp).
struct DetailedConnectivityCodec {
  // A fresh holder per read means the result does not share state with a network read earlier. The
  // body is in detailed_connectivity.cpp, so that is where an instantiation for a further source
  // type belongs.
  template <class Source>
  static json::Result<tx::SharedValue<tx::DetailedConnectivity>> read(Source& source);
  static void write(json::Writer& writer, const tx::SharedValue<tx::DetailedConnectivity>& connectivity);
};
template <>
struct DefaultCodec<tx::SharedValue<tx::DetailedConnectivity>> : DetailedConnectivityCodec {};

// `generated_uids`: an array of strings read as a set (duplicates collapse), written ascending.
struct UidSetCodec {
  // Input ["b","a","b"] becomes the set {a, b} and is written as ["a","b"], so neither the order
  // nor the number of entries survives a round trip.
  template <class Source>
  static json::Result<tx::SharedValue<tx::UidSet>> read(Source& source);
  static void write(json::Writer& writer, const tx::SharedValue<tx::UidSet>& uids);
  // The test looks through the holder at the set, so a holder with no uids counts as empty. This
  // is the one codec here with such a test, and `generated_uids` is the one member listed as
  // defaulted_sparse.
  static bool is_empty(const tx::SharedValue<tx::UidSet>& uids) noexcept { return uids->empty(); }
};
template <>
struct DefaultCodec<tx::SharedValue<tx::UidSet>> : UidSetCodec {};

// An element list held copy-on-write.
template <class T>
struct DefaultCodec<tx::SharedList<T>> {
  // This covers any element type for which the vector codec works, so a new list of records needs
  // no codec of its own. It is defined in the header because it is a template over both the
  // element and the source.
  template <class Source>
  static json::Result<tx::SharedList<T>> read(Source& source) {
    // A failure in any element leaves through this line with the vector codec's error, so a partly
    // read list never reaches the caller.
    KEL_ASSIGN_OR_RETURN(std::vector<T> items, DefaultCodec<std::vector<T>>::read(source));
    // The vector is moved, so the shared list takes over the elements already read without a
    // second copy of a possibly long table.
    return tx::SharedList<T>(std::move(items));
  }
  // Taking the list by const reference and iterating over const items keeps this a pure read, so
  // writing does not set off the copy that a change to a shared list would need.
  static void write(json::Writer& writer, const tx::SharedList<T>& list) {
    // Element by element: a list held as pieces is never joined for writing.
    writer.begin_array(list.size());
    // The array was opened with list.size(), so the loop must write exactly that many elements:
    // three items give begin_array(3), three values and end_array, and an empty list gives
    // begin_array(0) followed at once by end_array. Skipping an element here would make the
    // announced count wrong.
    for (const T& item : list) DefaultCodec<T>::write(writer, item);
    writer.end_array();
  }
};

// Enumerations.
template <>
struct DefaultCodec<tx::CoordinateSource> : TagCodec<tx::CoordinateSource, tx::k_coordinate_source_tokens> {};
// The token table is a template argument, so it must be a compile-time constant, and the codec
// holds no spelling itself. A change to a stored name therefore belongs in the tx table, and it
// changes which stored texts can be read. The same holds for the enumerations below.
template <>
struct DefaultCodec<tx::BusKind> : TagCodec<tx::BusKind, tx::k_bus_kind_tokens> {};
template <>
struct DefaultCodec<tx::SwitchedShuntMode> : TagCodec<tx::SwitchedShuntMode, tx::k_switched_shunt_mode_tokens> {};
template <>
struct DefaultCodec<tx::SvcRegulationMode> : TagCodec<tx::SvcRegulationMode, tx::k_svc_regulation_mode_tokens> {};
// The enumeration and its table are paired by hand in each of these specialisations, so a new one
// must name the table that matches its own type.
template <>
struct DefaultCodec<tx::TransformerControlMode>
    : TagCodec<tx::TransformerControlMode, tx::k_transformer_control_mode_tokens> {};
template <>
struct DefaultCodec<tx::EnergySource> : TagCodec<tx::EnergySource, tx::k_energy_source_tokens> {};
template <>
struct DefaultCodec<tx::HvdcConvertersMode> : TagCodec<tx::HvdcConvertersMode, tx::k_hvdc_converters_mode_tokens> {};
// This codec also replaces the starting kind that HvdcConverter's blank() sets below.
template <>
struct DefaultCodec<tx::HvdcConverterKind> : TagCodec<tx::HvdcConverterKind, tx::k_hvdc_converter_kind_tokens> {};
template <>
struct DefaultCodec<tx::SourceFormat> : TagCodec<tx::SourceFormat, tx::k_source_format_tokens> {};

// A component id to start records holding one from (always overwritten by a successful read).
const tx::ComponentId& placeholder_component_id();

// ---------------------------------------------------------------------------------------------
// Shared nested records.

template <>
struct RecordTable<tx::Location> {
  // The name is a string written out by hand and is not derived from the type, so renaming the C++
  // type leaves it as it is.
  static constexpr std::string_view name = "Location";
  // The deduced type of the list encodes its members, so the table costs nothing at run time. The
  // names are literals independent of the pointers beside them: a pointer paired with the wrong
  // name still compiles and would store one value under the other's key.
  static constexpr auto members = MemberList{
      member<&tx::Location::x>("x", Presence::required),
      member<&tx::Location::y>("y", Presence::required),
      member<&tx::Location::kind>("kind", Presence::optional_omitted),
  };
};

// Unlike Location, this record needs a starting value of its own, because it holds a component id.
template <>
struct RecordTable<tx::TerminalReference> {
  static constexpr std::string_view name = "TerminalReference";
  static constexpr auto members = MemberList{
      member<&tx::TerminalReference::equipment>("equipment", Presence::required),
      member<&tx::TerminalReference::terminal>("terminal", Presence::required),
  };
  // Both members are required, so a successful read replaces the placeholder and the 0 alike.
  // Neither is a meaningful default, and a failed read must not let them out as a real reference.
  static tx::TerminalReference blank() { return tx::TerminalReference{placeholder_component_id(), 0}; }
};

// ---------------------------------------------------------------------------------------------
// Buses, areas, solver settings.

template <>
struct RecordTable<tx::Bus> {
  using B = tx::Bus;
  static constexpr std::string_view name = "Bus";
  // Position follows this list, so `vmax` comes before `vmin`; swapping the two lines would
  // exchange the limits in positional input without a type error. `evhi` and `evlo` carry
  // takes_outcome while `name`, also optional_null, does not, so that setting does not follow from
  // the presence and must be chosen for each member.
  static constexpr auto members = MemberList{
      member<&B::id>("id", Presence::required),
      member<&B::kind>("kind", Presence::required),
      member<&B::vm>("vm", Presence::required),
      member<&B::va>("va", Presence::required),
      member<&B::base_kv>("base_kv", Presence::required),
      member<&B::vmax>("vmax", Presence::required),
      member<&B::vmin>("vmin", Presence::required),
      member<&B::evhi>("evhi", Presence::optional_null, Positional::takes_outcome),
      member<&B::evlo>("evlo", Presence::optional_null, Positional::takes_outcome),
      member<&B::area>("area", Presence::required),
      member<&B::zone>("zone", Presence::required),
      member<&B::name>("name", Presence::optional_null),
      member<&B::uid>("uid", Presence::optional_omitted),
      member<&B::location>("location", Presence::optional_omitted),
      member<&B::extras>("extras", Presence::required),
  };
};

template <>
struct RecordTable<tx::Area> {
  using A = tx::Area;
  static constexpr std::string_view name = "Area";
  // `slack_bus` and `name` are optional_null while `uid` and `area_type` are optional_omitted, so
  // the two kinds of optional member mix within one record. Changing one to the other alters the
  // stored form even though the C++ member stays the same.
  static constexpr auto members = MemberList{
      member<&A::number>("number", Presence::required),
      member<&A::slack_bus>("slack_bus", Presence::optional_null),
      member<&A::net_interchange>("net_interchange", Presence::required),
      member<&A::tolerance>("tolerance", Presence::required),
      member<&A::name>("name", Presence::optional_null),
      member<&A::uid>("uid", Presence::optional_omitted),
      member<&A::area_type>("area_type", Presence::optional_omitted),
  };
};

// With no required member, an empty object is a complete record in which nothing is set. That
// differs from a network with no solver settings at all, which the network table expresses through
// its own optional `solver`.
template <>
struct RecordTable<tx::SolverParams> {
  using S = tx::SolverParams;
  static constexpr std::string_view name = "SolverParams";
  // Every member is optional without a default: the positional form gives all eight (null for absent).
  static constexpr auto members = MemberList{
      member<&S::newton_tolerance>("newton_tolerance", Presence::optional_null),
      member<&S::max_iterations>("max_iterations", Presence::optional_null),
      member<&S::zero_impedance_threshold>("zero_impedance_threshold", Presence::optional_null),
      member<&S::adjust_taps>("adjust_taps", Presence::optional_null),
      member<&S::adjust_area_interchange>("adjust_area_interchange", Presence::optional_null),
      member<&S::adjust_phase_shift>("adjust_phase_shift", Presence::optional_null),
      member<&S::adjust_dc_taps>("adjust_dc_taps", Presence::optional_null),
      member<&S::adjust_switched_shunt>("adjust_switched_shunt", Presence::optional_null),
  };
};

// ---------------------------------------------------------------------------------------------
// Loads, shunts, static var compensators.

template <>
struct RecordTable<tx::ZipLoadModel> {
  using Z = tx::ZipLoadModel;
  // The name is a phrase, not a bare type name, because this record is reached as one variant of
  // the load voltage model.
  static constexpr std::string_view name = "variant LoadVoltageModel::Zip";
  // `kind` is missing from this list because LoadVoltageModelCodec takes the tag out first.
  // Counting from what is left, `p_constant_power` has index 0 and `v_nom` index 6. The floats
  // name PlainFloat explicitly, so a new float added here without it would get the default codec
  // instead and be stored by other rules than its neighbours.
  static constexpr auto members = MemberList{
      member<&Z::p_constant_power, PlainFloat>("p_constant_power", Presence::required),
      member<&Z::q_constant_power, PlainFloat>("q_constant_power", Presence::required),
      member<&Z::p_constant_current, PlainFloat>("p_constant_current", Presence::required),
      member<&Z::q_constant_current, PlainFloat>("q_constant_current", Presence::required),
      member<&Z::p_constant_impedance, PlainFloat>("p_constant_impedance", Presence::required),
      member<&Z::q_constant_impedance, PlainFloat>("q_constant_impedance", Presence::required),
      member<&Z::v_nom, PlainFloat>("v_nom", Presence::optional_null, Positional::takes_outcome),
      member<&Z::load_type>("load_type", Presence::optional_null, Positional::takes_outcome),
      member<&Z::scaling, PlainFloat>("scaling", Presence::optional_null, Positional::takes_outcome),
  };
};

template <>
struct RecordTable<tx::ExponentialLoadModel> {
  using E = tx::ExponentialLoadModel;
  static constexpr std::string_view name = "variant LoadVoltageModel::Exponential";
  // `v_nom` stands between `q` and `gamma_p`, not at the end as an optional member might. A
  // positional record with its tag thus has six places: kind, p, q, v_nom, gamma_p, gamma_q. This
  // `v_nom` does not carry takes_outcome, though the one in the other variant does.
  static constexpr auto members = MemberList{
      member<&E::p, PlainFloat>("p", Presence::required),
      member<&E::q, PlainFloat>("q", Presence::required),
      member<&E::v_nom, PlainFloat>("v_nom", Presence::optional_null),
      member<&E::gamma_p, PlainFloat>("gamma_p", Presence::required),
      member<&E::gamma_q, PlainFloat>("gamma_q", Presence::required),
  };
};

template <>
struct RecordTable<tx::Load> {
  using L = tx::Load;
  static constexpr std::string_view name = "Load";
  // A load without a voltage model is valid, since `voltage_model` is optional_null; `extras` is
  // required, so a load with nothing extra still has to give an empty object.
  static constexpr auto members = MemberList{
      member<&L::bus>("bus", Presence::required),
      member<&L::p>("p", Presence::required),
      member<&L::q>("q", Presence::required),
      member<&L::voltage_model>("voltage_model", Presence::optional_null, Positional::takes_outcome),
      member<&L::in_service>("in_service", Presence::required),
      member<&L::uid>("uid", Presence::optional_omitted),
      member<&L::extras>("extras", Presence::required),
  };
};

template <>
struct RecordTable<tx::ShuntBlock> {
  static constexpr std::string_view name = "ShuntBlock";
  // The list gives `steps` first, then `g` and `b`; in the array form a block is told apart by
  // these places alone.
  static constexpr auto members = MemberList{
      member<&tx::ShuntBlock::steps>("steps", Presence::required),
      member<&tx::ShuntBlock::g>("g", Presence::required),
      member<&tx::ShuntBlock::b>("b", Presence::required),
  };
};

template <>
struct RecordTable<tx::SwitchedShuntControl> {
  using C = tx::SwitchedShuntControl;
  static constexpr std::string_view name = "SwitchedShuntControl";
  // `vhigh` precedes `vlow`, the reverse of the min-then-max order of TransformerControl.
  // `control_bus` and `regulating_terminal` are separate optional members, and this table does not
  // stop a record from giving both or neither.
  static constexpr auto members = MemberList{
      member<&C::mode>("mode", Presence::required),
      member<&C::vhigh>("vhigh", Presence::required),
      member<&C::vlow>("vlow", Presence::required),
      member<&C::control_bus>("control_bus", Presence::optional_null),
      member<&C::regulating_terminal>("regulating_terminal", Presence::optional_omitted),
      member<&C::rmpct>("rmpct", Presence::required),
      member<&C::blocks>("blocks", Presence::required),
  };
};

template <>
struct RecordTable<tx::Shunt> {
  using S = tx::Shunt;
  static constexpr std::string_view name = "Shunt";
  // `section_count` sits in the middle of the list but is optional_omitted, so the members after
  // it cannot be found by counting the fields of a written object; they are matched by name there.
  static constexpr auto members = MemberList{
      member<&S::bus>("bus", Presence::required),
      member<&S::g>("g", Presence::required),
      member<&S::b>("b", Presence::required),
      member<&S::in_service>("in_service", Presence::required),
      member<&S::section_count>("section_count", Presence::optional_omitted),
      member<&S::control>("control", Presence::optional_null, Positional::takes_outcome),
      member<&S::uid>("uid", Presence::optional_omitted),
      member<&S::extras>("extras", Presence::required),
  };
};

template <>
struct RecordTable<tx::StaticVarCompensator> {
  using S = tx::StaticVarCompensator;
  static constexpr std::string_view name = "StaticVarCompensator";
  // Here the minimum comes before the maximum. `regulating` is required and independent of
  // `regulation_mode`, so the table accepts any combination of the two.
  static constexpr auto members = MemberList{
      member<&S::bus>("bus", Presence::required),
      member<&S::b_min_siemens>("b_min_siemens", Presence::required),
      member<&S::b_max_siemens>("b_max_siemens", Presence::required),
      member<&S::voltage_setpoint_kv>("voltage_setpoint_kv", Presence::required),
      member<&S::reactive_power_setpoint_mvar>("reactive_power_setpoint_mvar", Presence::required),
      member<&S::regulation_mode>("regulation_mode", Presence::required),
      member<&S::regulating>("regulating", Presence::required),
      member<&S::regulating_terminal>("regulating_terminal", Presence::optional_omitted),
      member<&S::p>("p", Presence::required),
      member<&S::q>("q", Presence::required),
      member<&S::in_service>("in_service", Presence::required),
      member<&S::uid>("uid", Presence::optional_omitted),
      member<&S::extras>("extras", Presence::required),
  };
};

// ---------------------------------------------------------------------------------------------
// Branches and switches.

template <>
struct RecordTable<tx::BranchCharging> {
  using C = tx::BranchCharging;
  static constexpr std::string_view name = "BranchCharging";
  // The order is by end, with both `_fr` members before both `_to` members, so [1, 2, 3, 4] puts 2
  // in `b_fr` and 3 in `g_to`.
  static constexpr auto members = MemberList{
      member<&C::g_fr>("g_fr", Presence::required),
      member<&C::b_fr>("b_fr", Presence::required),
      member<&C::g_to>("g_to", Presence::required),
      member<&C::b_to>("b_to", Presence::required),
  };
};

template <>
struct RecordTable<tx::BranchRatingSet> {
  static constexpr std::string_view name = "BranchRatingSet";
  // Both parts are required, so a rating without a name is refused instead of being given a
  // made-up one.
  static constexpr auto members = MemberList{
      member<&tx::BranchRatingSet::name>("name", Presence::required),
      member<&tx::BranchRatingSet::rate_mva>("rate_mva", Presence::required),
  };
};

template <>
struct RecordTable<tx::BranchCurrentRatings> {
  using C = tx::BranchCurrentRatings;
  static constexpr std::string_view name = "BranchCurrentRatings";
  // The three ratings are required together: a branch either has the whole group or leaves out
  // `current_ratings`, which is optional_null in the branch table.
  static constexpr auto members = MemberList{
      member<&C::c_rating_a>("c_rating_a", Presence::required),
      member<&C::c_rating_b>("c_rating_b", Presence::required),
      member<&C::c_rating_c>("c_rating_c", Presence::required),
  };
};

template <>
struct RecordTable<tx::BranchSolution> {
  using S = tx::BranchSolution;
  static constexpr std::string_view name = "BranchSolution";
  // The order is pf, qf, pt, qt. Hvdc lists the same four names as pf, pt, qf, qt, so positional
  // values cannot be moved from one record to the other unchanged.
  static constexpr auto members = MemberList{
      member<&S::pf>("pf", Presence::required),
      member<&S::qf>("qf", Presence::required),
      member<&S::pt>("pt", Presence::required),
      member<&S::qt>("qt", Presence::required),
  };
};

template <>
struct RecordTable<tx::TransformerControl> {
  using C = tx::TransformerControl;
  static constexpr std::string_view name = "TransformerControl";
  // `controlled_bus_on_winding_side` is the one defaulted member, so a stored control without it
  // still reads. `tap_min`, `tap_max`, `band_min` and `band_max` are required even when `enabled`
  // is false, so a control that is switched off still carries its full range.
  static constexpr auto members = MemberList{
      member<&C::mode>("mode", Presence::required),
      member<&C::enabled>("enabled", Presence::required),
      member<&C::controlled_bus>("controlled_bus", Presence::optional_null),
      member<&C::controlled_bus_on_winding_side>("controlled_bus_on_winding_side", Presence::defaulted),
      member<&C::regulating_terminal>("regulating_terminal", Presence::optional_omitted),
      member<&C::tap_min>("tap_min", Presence::required),
      member<&C::tap_max>("tap_max", Presence::required),
      member<&C::band_min>("band_min", Presence::required),
      member<&C::band_max>("band_max", Presence::required),
      member<&C::ntp>("ntp", Presence::required),
      member<&C::mva_base>("mva_base", Presence::required),
      member<&C::winding_connection_angle>("winding_connection_angle", Presence::optional_omitted),
  };
};

template <>
struct RecordTable<tx::Branch> {
  using B = tx::Branch;
  static constexpr std::string_view name = "Branch";
  // `name` leads the list although it is optional_omitted, so `from` has index 1 in the positional
  // order, not 0. `rating_sets` is defaulted, whereas `current_ratings`, `charging`, `control` and
  // `solution` are optional_null: the first can be missing and still give a list, while the other
  // four can be truly absent.
  static constexpr auto members = MemberList{
      member<&B::name>("name", Presence::optional_omitted),
      member<&B::from>("from", Presence::required),
      member<&B::to>("to", Presence::required),
      member<&B::r>("r", Presence::required),
      member<&B::x>("x", Presence::required),
      member<&B::b>("b", Presence::required),
      member<&B::charging>("charging", Presence::optional_null, Positional::takes_outcome),
      member<&B::rate_a>("rate_a", Presence::required),
      member<&B::rate_b>("rate_b", Presence::required),
      member<&B::rate_c>("rate_c", Presence::required),
      member<&B::rating_sets>("rating_sets", Presence::defaulted),
      member<&B::current_ratings>("current_ratings", Presence::optional_null, Positional::takes_outcome),
      member<&B::tap>("tap", Presence::required),
      member<&B::shift>("shift", Presence::required),
      member<&B::in_service>("in_service", Presence::required),
      member<&B::angmin>("angmin", Presence::required),
      member<&B::angmax>("angmax", Presence::required),
      member<&B::control>("control", Presence::optional_null, Positional::takes_outcome),
      member<&B::solution>("solution", Presence::optional_null, Positional::takes_outcome),
      member<&B::uid>("uid", Presence::optional_omitted),
      member<&B::route>("route", Presence::optional_omitted),
      member<&B::extras>("extras", Presence::required),
  };
};

template <>
struct RecordTable<tx::Switch> {
  using S = tx::Switch;
  static constexpr std::string_view name = "Switch";
  // The four flow members are separate optional values here, not one nested record as in Branch,
  // so some may be present without the others. Code that uses them has to test each one it needs.
  static constexpr auto members = MemberList{
      member<&S::from>("from", Presence::required),
      member<&S::to>("to", Presence::required),
      member<&S::closed>("closed", Presence::required),
      member<&S::thermal_rating>("thermal_rating", Presence::optional_null, Positional::takes_outcome),
      member<&S::current_rating>("current_rating", Presence::optional_null, Positional::takes_outcome),
      member<&S::pf>("pf", Presence::optional_null, Positional::takes_outcome),
      member<&S::qf>("qf", Presence::optional_null, Positional::takes_outcome),
      member<&S::pt>("pt", Presence::optional_null, Positional::takes_outcome),
      member<&S::qt>("qt", Presence::optional_null, Positional::takes_outcome),
      member<&S::uid>("uid", Presence::optional_omitted),
      member<&S::extras>("extras", Presence::required),
  };
};

// ---------------------------------------------------------------------------------------------
// Generators and storage.

template <>
struct RecordTable<tx::GenCost> {
  using C = tx::GenCost;
  static constexpr std::string_view name = "GenCost";
  // `ncost` is stored beside `coeffs` and is not derived from it, so nothing in this table keeps
  // the two in step.
  static constexpr auto members = MemberList{
      member<&C::model>("model", Presence::required),
      member<&C::startup>("startup", Presence::required),
      member<&C::shutdown>("shutdown", Presence::required),
      member<&C::ncost>("ncost", Presence::required),
      member<&C::coeffs>("coeffs", Presence::required),
  };
};

template <>
struct RecordTable<tx::ActivePowerControl> {
  using C = tx::ActivePowerControl;
  static constexpr std::string_view name = "ActivePowerControl";
  // `participate` is the sole required member. The limits are independent of each other, so a
  // record may give a minimum without a maximum.
  static constexpr auto members = MemberList{
      member<&C::participate>("participate", Presence::required),
      member<&C::droop_percent>("droop_percent", Presence::optional_omitted),
      member<&C::participation_factor>("participation_factor", Presence::optional_omitted),
      member<&C::minimum_target_active_power_mw>("minimum_target_active_power_mw", Presence::optional_omitted),
      member<&C::maximum_target_active_power_mw>("maximum_target_active_power_mw", Presence::optional_omitted),
  };
};

template <>
struct RecordTable<tx::Generator> {
  using G = tx::Generator;
  static constexpr std::string_view name = "Generator";
  // Maxima come before minima for both `pmax`/`pmin` and `qmax`/`qmin`, while Storage lists `qmin`
  // first. `energy_source`, `caps` and `voltage_regulation_on` are defaulted, so a record without
  // them is still accepted. The list ends with `controllable`, which makes `uid` the last but one,
  // not the last before `extras` as in Load or Branch.
  static constexpr auto members = MemberList{
      member<&G::bus>("bus", Presence::required),
      member<&G::energy_source>("energy_source", Presence::defaulted),
      member<&G::pg>("pg", Presence::required),
      member<&G::qg>("qg", Presence::required),
      member<&G::pmax>("pmax", Presence::required),
      member<&G::pmin>("pmin", Presence::required),
      member<&G::qmax>("qmax", Presence::required),
      member<&G::qmin>("qmin", Presence::required),
      member<&G::vg>("vg", Presence::required),
      member<&G::mbase>("mbase", Presence::required),
      member<&G::in_service>("in_service", Presence::required),
      member<&G::cost>("cost", Presence::optional_null),
      member<&G::caps>("caps", Presence::defaulted),
      member<&G::voltage_regulation_on>("voltage_regulation_on", Presence::defaulted),
      member<&G::regulating_terminal>("regulating_terminal", Presence::optional_omitted),
      member<&G::regulated_bus>("regulated_bus", Presence::optional_null, Positional::takes_outcome),
      member<&G::active_power_control>("active_power_control", Presence::optional_omitted),
      member<&G::uid>("uid", Presence::optional_omitted),
      member<&G::controllable>("controllable", Presence::optional_omitted),
  };
};

template <>
struct RecordTable<tx::Storage> {
  using S = tx::Storage;
  static constexpr std::string_view name = "Storage";
  // `thermal_rating` is required and `current_rating` is optional_null, though Switch treats both
  // as optional. Charge comes before discharge in both the rating pair and the efficiency pair, so
  // index 5 is `charge_rating` and index 6 `discharge_rating`.
  static constexpr auto members = MemberList{
      member<&S::bus>("bus", Presence::required),
      member<&S::ps>("ps", Presence::required),
      member<&S::qs>("qs", Presence::required),
      member<&S::energy>("energy", Presence::required),
      member<&S::energy_rating>("energy_rating", Presence::required),
      member<&S::charge_rating>("charge_rating", Presence::required),
      member<&S::discharge_rating>("discharge_rating", Presence::required),
      member<&S::charge_efficiency>("charge_efficiency", Presence::required),
      member<&S::discharge_efficiency>("discharge_efficiency", Presence::required),
      member<&S::thermal_rating>("thermal_rating", Presence::required),
      member<&S::current_rating>("current_rating", Presence::optional_null, Positional::takes_outcome),
      member<&S::qmin>("qmin", Presence::required),
      member<&S::qmax>("qmax", Presence::required),
      member<&S::r>("r", Presence::required),
      member<&S::x>("x", Presence::required),
      member<&S::p_loss>("p_loss", Presence::required),
      member<&S::q_loss>("q_loss", Presence::required),
      member<&S::in_service>("in_service", Presence::required),
      member<&S::active_power_control>("active_power_control", Presence::optional_omitted),
      member<&S::uid>("uid", Presence::optional_omitted),
      member<&S::extras>("extras", Presence::required),
  };
};

// ---------------------------------------------------------------------------------------------
// HVDC links and three-winding transformers.

template <>
struct RecordTable<tx::HvdcConverter> {
  using C = tx::HvdcConverter;
  static constexpr std::string_view name = "HvdcConverter";
  static constexpr auto members = MemberList{
      member<&C::component>("component", Presence::required),
      member<&C::kind>("kind", Presence::required),
      member<&C::loss_factor_percent>("loss_factor_percent", Presence::required),
      member<&C::voltage_regulator_on>("voltage_regulator_on", Presence::optional_omitted),
      member<&C::voltage_setpoint_kv>("voltage_setpoint_kv", Presence::optional_omitted),
      member<&C::reactive_power_setpoint_mvar>("reactive_power_setpoint_mvar", Presence::optional_omitted),
      member<&C::power_factor>("power_factor", Presence::optional_omitted),
      member<&C::regulating_terminal>("regulating_terminal", Presence::optional_omitted),
  };
  // A starting value is supplied because the record holds a component id, for which
  // placeholder_component_id() provides one.
  static tx::HvdcConverter blank() {
    // The initialisers go by place, so they must follow the struct's member order: eight values
    // for eight members. The placeholder, vsc and 0 are replaced by a successful read because
    // those members are required; the five empty ones stay empty when the input leaves them out.
    return tx::HvdcConverter{placeholder_component_id(), tx::HvdcConverterKind::vsc, 0, {}, {}, {}, {}, {}};
  }
};

template <>
struct RecordTable<tx::Hvdc> {
  using H = tx::Hvdc;
  static constexpr std::string_view name = "Hvdc";
  // Members are grouped by quantity, not by end, so index 3 is `pf` and index 4 is `pt`. Each
  // converter is optional by itself, and the table does not tie their presence to
  // `converters_mode`.
  static constexpr auto members = MemberList{
      member<&H::from>("from", Presence::required),
      member<&H::to>("to", Presence::required),
      member<&H::in_service>("in_service", Presence::required),
      member<&H::pf>("pf", Presence::required),
      member<&H::pt>("pt", Presence::required),
      member<&H::qf>("qf", Presence::required),
      member<&H::qt>("qt", Presence::required),
      member<&H::vf>("vf", Presence::required),
      member<&H::vt>("vt", Presence::required),
      member<&H::pmin>("pmin", Presence::required),
      member<&H::pmax>("pmax", Presence::required),
      member<&H::qminf>("qminf", Presence::required),
      member<&H::qmaxf>("qmaxf", Presence::required),
      member<&H::qmint>("qmint", Presence::required),
      member<&H::qmaxt>("qmaxt", Presence::required),
      member<&H::loss0>("loss0", Presence::required),
      member<&H::loss1>("loss1", Presence::required),
      member<&H::resistance_ohm>("resistance_ohm", Presence::optional_omitted),
      member<&H::nominal_voltage_kv>("nominal_voltage_kv", Presence::optional_omitted),
      member<&H::converters_mode>("converters_mode", Presence::optional_omitted),
      member<&H::converter1>("converter1", Presence::optional_omitted),
      member<&H::converter2>("converter2", Presence::optional_omitted),
      member<&H::cost>("cost", Presence::optional_null, Positional::takes_outcome),
      member<&H::uid>("uid", Presence::optional_omitted),
      member<&H::extras>("extras", Presence::required),
  };
};

template <>
struct RecordTable<tx::Winding> {
  using W = tx::Winding;
  static constexpr std::string_view name = "Winding";
  // `control` is optional_omitted here but optional_null in Branch, so an absent control is
  // handled under different rules in the two records.
  static constexpr auto members = MemberList{
      member<&W::bus>("bus", Presence::required),
      member<&W::tap>("tap", Presence::required),
      member<&W::shift>("shift", Presence::required),
      member<&W::nominal_kv>("nominal_kv", Presence::required),
      member<&W::rate_a>("rate_a", Presence::required),
      member<&W::rate_b>("rate_b", Presence::required),
      member<&W::rate_c>("rate_c", Presence::required),
      member<&W::control>("control", Presence::optional_omitted),
  };
};

template <>
struct RecordTable<tx::Impedance> {
  static constexpr std::string_view name = "Impedance";
  // All three values are required, so `r` and `x` cannot be stored without the `base_mva` that
  // belongs with them.
  static constexpr auto members = MemberList{
      member<&tx::Impedance::r>("r", Presence::required),
      member<&tx::Impedance::x>("x", Presence::required),
      member<&tx::Impedance::base_mva>("base_mva", Presence::required),
  };
};

template <>
struct RecordTable<tx::Transformer3W> {
  using T = tx::Transformer3W;
  static constexpr std::string_view name = "Transformer3W";
  // The star point's `star_vm` and `star_va` are required even when `in_service` is false. The
  // type of `windings`, not this table, settles how many windings are accepted.
  static constexpr auto members = MemberList{
      member<&T::windings>("windings", Presence::required),
      member<&T::z>("z", Presence::required),
      member<&T::star_vm>("star_vm", Presence::required),
      member<&T::star_va>("star_va", Presence::required),
      member<&T::mag_g>("mag_g", Presence::required),
      member<&T::mag_b>("mag_b", Presence::required),
      member<&T::in_service>("in_service", Presence::required),
      member<&T::name>("name", Presence::optional_null),
      member<&T::uid>("uid", Presence::optional_omitted),
      member<&T::extras>("extras", Presence::required),
  };
};

// ---------------------------------------------------------------------------------------------
// The network record.

template <>
struct RecordTable<tx::CaseMetadata> {
  using C = tx::CaseMetadata;
  static constexpr std::string_view name = "CaseMetadata";
  // With all four members optional_omitted, an empty object is a valid record. The network table
  // lists the record itself as defaulted, so the input may leave it out altogether.
  static constexpr auto members = MemberList{
      member<&C::case_date>("case_date", Presence::optional_omitted),
      member<&C::forecast_distance>("forecast_distance", Presence::optional_omitted),
      member<&C::source_model_format>("source_model_format", Presence::optional_omitted),
      member<&C::minimum_validation_level>("minimum_validation_level", Presence::optional_omitted),
  };
};

template <>
struct RecordTable<tx::Canvas> {
  using C = tx::Canvas;
  static constexpr std::string_view name = "Canvas";
  // Width and height can each be absent, so a canvas may have one without the other. Both name
  // PlainFloat, as the load voltage variants do, while `units` uses the default codec for its
  // type.
  static constexpr auto members = MemberList{
      member<&C::width, PlainFloat>("width", Presence::optional_omitted),
      member<&C::height, PlainFloat>("height", Presence::optional_omitted),
      member<&C::units>("units", Presence::optional_omitted),
  };
};

template <>
struct RecordTable<tx::BalancedNetworkTables> {
  using N = tx::BalancedNetworkTables;
  static constexpr std::string_view name = "BalancedNetworkTables";
  // Of the element tables, buses, loads, shunts, branches, generators, storage and hvdc are
  // required, so a network with none of them must still give empty arrays. Compensators, switches,
  // three-winding transformers and areas are defaulted and may be missing. With 20 members,
  // `buses` has index 7 and `source_format` index 19; a member inserted between them would shift
  // every later place in positional input.
  static constexpr auto members = MemberList{
      member<&N::name>("name", Presence::required),
      member<&N::base_mva>("base_mva", Presence::required),
      member<&N::base_frequency>("base_frequency", Presence::defaulted),
      member<&N::geo>("geo", Presence::optional_omitted),
      member<&N::case_metadata>("case_metadata", Presence::defaulted),
      member<&N::detailed_connectivity>("detailed_connectivity", Presence::optional_omitted),
      member<&N::generated_uids>("generated_uids", Presence::defaulted_sparse),
      member<&N::buses>("buses", Presence::required),
      member<&N::loads>("loads", Presence::required),
      member<&N::shunts>("shunts", Presence::required),
      member<&N::static_var_compensators>("static_var_compensators", Presence::defaulted),
      member<&N::branches>("branches", Presence::required),
      member<&N::switches>("switches", Presence::defaulted),
      member<&N::generators>("generators", Presence::required),
      member<&N::storage>("storage", Presence::required),
      member<&N::hvdc>("hvdc", Presence::required),
      member<&N::transformers_3w>("transformers_3w", Presence::defaulted),
      member<&N::areas>("areas", Presence::defaulted),
      member<&N::solver>("solver", Presence::optional_null, Positional::takes_outcome),
      member<&N::source_format>("source_format", Presence::required),
  };
};

}  // namespace kelvane::facade
