// Member tables of the multiconductor network's stored records, and the codecs of their special
// values.
//
// Included by the stored-record sources only: the public entry points are in
// multiconductor_network.h. Each record is described once here; its text and held readers, its
// indented, compact and value-tree writers and the Python rows all follow from the table.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "dist/model/records.h"
#include "facade/stored/dto/balanced_tables.h"
#include "facade/stored/dto/member_table.h"

namespace kelvane::facade {

// ---------------------------------------------------------------------------------------------
// Codecs of special values (defined in multiconductor_network.cpp for both sources).

// The network's `geo`: `space` and the members its space carries, beside `kind`.
struct DistGeoMetaCodec {
  // Only declared here; the definition is instantiated for the text reader and the held reader, so
  // no other source type links.
  template <class Source>
  static json::Result<dist::DistGeoMeta> read(Source& source);
  static void write(json::Writer& writer, const dist::DistGeoMeta& geo);
};
// Inheriting the codec makes it the default for the type, so the `geo` row of the network table
// need not name one.
template <>
struct DefaultCodec<dist::DistGeoMeta> : DistGeoMetaCodec {};

// A load's `voltage_model`, tagged by its member `model` (anywhere in the object, or first in the
// array form); over a held value the tag may also be the variant's index.
struct DistLoadVoltageModelCodec {
  // Accepts the object form and the array form. Both end in the variant's own record table further
  // down, so a change to such a table changes both forms.
  template <class Source>
  static json::Result<dist::DistLoadVoltageModel> read(Source& source);
  static void write(json::Writer& writer, const dist::DistLoadVoltageModel& model);
};
template <>
struct DefaultCodec<dist::DistLoadVoltageModel> : DistLoadVoltageModelCodec {};
// A load's member: the model it holds, read into a holder of its own.
template <>
struct DefaultCodec<dist::SharedVoltageModel> {
  // Delegates to the model codec, so errors are the same as for a bare model. Equal models of two
  // loads are not merged here.
  template <class Source>
  static json::Result<dist::SharedVoltageModel> read(Source& source) {
    KEL_ASSIGN_OR_RETURN(dist::DistLoadVoltageModel model, DistLoadVoltageModelCodec::read(source));
    return dist::SharedVoltageModel(std::move(model));
  }
  static void write(json::Writer& writer, const dist::SharedVoltageModel& model) {
    DistLoadVoltageModelCodec::write(writer, model.get());
  }
};

// A retained command or option: an array of exactly two strings.
struct StringPairCodec {
  // Refuses arrays shorter or longer than two. Both values must be strings, unlike the first value
  // of an untyped property.
  template <class Source>
  static json::Result<dist::StringPair> read(Source& source);
  static void write(json::Writer& writer, const dist::StringPair& pair);
};
template <>
struct DefaultCodec<dist::StringPair> : StringPairCodec {};

// A property of an untyped object: an array of its name (a string, or null when given by position)
// and its value string.
struct UntypedPropertyCodec {
  // A null name comes back as an unset `name`, which is distinct from an empty string; `write`
  // keeps the two apart by writing null only for the unset one.
  template <class Source>
  static json::Result<dist::UntypedProperty> read(Source& source);
  static void write(json::Writer& writer, const dist::UntypedProperty& property);
};
template <>
struct DefaultCodec<dist::UntypedProperty> : UntypedPropertyCodec {};

// A terminal list: a list of texts.
template <>
struct DefaultCodec<dist::TerminalList> {
  // Read and written as a plain list of strings, so the stored form shows nothing of the
  // `TerminalList` type. The labels are moved in, with no check against the bus they belong to.
  template <class Source>
  static json::Result<dist::TerminalList> read(Source& source) {
    KEL_ASSIGN_OR_RETURN(std::vector<std::string> labels, DefaultCodec<std::vector<std::string>>::read(source));
    return dist::TerminalList(std::move(labels));
  }
  static void write(json::Writer& writer, const dist::TerminalList& labels) {
    DefaultCodec<std::vector<std::string>>::write(writer, labels.items());
  }
  static bool is_empty(const dist::TerminalList& labels) noexcept { return labels.empty(); }
};

// A shared text: a string.
template <>
struct DefaultCodec<dist::SharedText> {
  // Makes a separate text for each value read. Sharing between equal texts is a later step, done
  // for the line code names of lines once the whole network is read.
  template <class Source>
  static json::Result<dist::SharedText> read(Source& source) {
    KEL_ASSIGN_OR_RETURN(std::string text, DefaultCodec<std::string>::read(source));
    return dist::SharedText(std::move(text));
  }
  static void write(json::Writer& writer, const dist::SharedText& text) {
    DefaultCodec<std::string>::write(writer, text.str());
  }
};

// Enumerations: names from a fixed list, read as the tags of the balanced records are.
template <>
struct DefaultCodec<dist::DistFormat> : TagCodec<dist::DistFormat, dist::k_dist_format_tokens> {};
// Adding an enumerator means extending its token list as well, since the codec takes the stored
// names from that list alone.
template <>
struct DefaultCodec<dist::DistConfiguration> : TagCodec<dist::DistConfiguration, dist::k_dist_configuration_tokens> {};
template <>
struct DefaultCodec<dist::WindingConnection> : TagCodec<dist::WindingConnection, dist::k_winding_connection_tokens> {};
// The connection of a unit with a delta winding: written only when it is lead.
struct DeltaShiftCodec : TagCodec<dist::DeltaShift, dist::k_delta_shift_tokens> {
  // Treats lag as the empty value, which is what lets the `defaulted_sparse` row `lead_lag` leave
  // it out. No default codec for `DeltaShift` is declared here, so that row has to name this codec
  // itself.
  static bool is_empty(dist::DeltaShift shift) noexcept { return shift == dist::DeltaShift::lag; }
};
template <>
struct DefaultCodec<dist::DistIbrTopology> : TagCodec<dist::DistIbrTopology, dist::k_ibr_topology_tokens> {};
template <>
struct DefaultCodec<dist::DistPrimeMover> : TagCodec<dist::DistPrimeMover, dist::k_prime_mover_tokens> {};
template <>
struct DefaultCodec<dist::DistVoltageAggregation>
    : TagCodec<dist::DistVoltageAggregation, dist::k_voltage_aggregation_tokens> {};
template <>
struct DefaultCodec<dist::DistVoltageReference>
    : TagCodec<dist::DistVoltageReference, dist::k_voltage_reference_tokens> {};
template <>
struct DefaultCodec<dist::VoltVarQUnit> : TagCodec<dist::VoltVarQUnit, dist::k_volt_var_q_unit_tokens> {};
template <>
struct DefaultCodec<dist::VoltVarQRef> : TagCodec<dist::VoltVarQRef, dist::k_volt_var_q_ref_tokens> {};
template <>
struct DefaultCodec<dist::VoltWattPUnit> : TagCodec<dist::VoltWattPUnit, dist::k_volt_watt_p_unit_tokens> {};
template <>
struct DefaultCodec<dist::VoltWattPRef> : TagCodec<dist::VoltWattPRef, dist::k_volt_watt_p_ref_tokens> {};

// ---------------------------------------------------------------------------------------------
// Records. Optional members written as null need their position in the positional form unless
// the record lets them be left off (`Positional::takes_outcome`).

template <>
struct RecordTable<dist::DistLocation> {
  using R = dist::DistLocation;
  // In these tables `name` is the record's name as text, kept apart from the members; a record's
  // own `name` member is a separate row.
  static constexpr std::string_view name = "DistLocation";
  // The order of rows is both the order of writing and the order of the positional form, so moving
  // a row changes stored documents. This holds for each table below. A location without `kind` is
  // written with two members.
  static constexpr auto members = MemberList{
      member<&R::x>("x", Presence::required),
      member<&R::y>("y", Presence::required),
      member<&R::kind>("kind", Presence::optional_omitted),
  };
};

// Mixes the two optional styles. A bus with no limits and no location is written with ten members:
// the four required ones and the six `optional_null` ones as null. The eight `optional_omitted`
// ones are left out.
template <>
struct RecordTable<dist::DistBus> {
  using R = dist::DistBus;
  static constexpr std::string_view name = "DistBus";
  // The null-written limits carry no `takes_outcome`, so the positional form needs a place for
  // each of them, even when it holds null.
  static constexpr auto members = MemberList{
      member<&R::id>("id", Presence::required),
      member<&R::terminals>("terminals", Presence::required),
      member<&R::grounded>("grounded", Presence::required),
      member<&R::v_min>("v_min", Presence::optional_null),
      member<&R::v_max>("v_max", Presence::optional_null),
      member<&R::v_min_phase>("v_min_phase", Presence::optional_omitted),
      member<&R::v_max_phase>("v_max_phase", Presence::optional_omitted),
      member<&R::vpn_min>("vpn_min", Presence::optional_null),
      member<&R::vpn_max>("vpn_max", Presence::optional_null),
      member<&R::vpp_min>("vpp_min", Presence::optional_null),
      member<&R::vpp_max>("vpp_max", Presence::optional_null),
      member<&R::vpos_min>("vpos_min", Presence::optional_omitted),
      member<&R::vpos_max>("vpos_max", Presence::optional_omitted),
      member<&R::vneg_max>("vneg_max", Presence::optional_omitted),
      member<&R::vzero_max>("vzero_max", Presence::optional_omitted),
      member<&R::vn_max>("vn_max", Presence::optional_omitted),
      member<&R::location>("location", Presence::optional_omitted),
      member<&R::extras>("extras", Presence::required),
  };
};

// `i_max` and `s_max` are written as null when unset and may be left off in the positional form,
// while an unset `source` is not written at all. A code without these three is written with eleven
// of its twelve members.
template <>
struct RecordTable<dist::DistLineCode> {
  using R = dist::DistLineCode;
  static constexpr std::string_view name = "DistLineCode";
  static constexpr auto members = MemberList{
      member<&R::name>("name", Presence::required),
      member<&R::n_conductors>("n_conductors", Presence::required),
      member<&R::r_series>("r_series", Presence::required),
      member<&R::x_series>("x_series", Presence::required),
      member<&R::g_from>("g_from", Presence::required),
      member<&R::b_from>("b_from", Presence::required),
      member<&R::g_to>("g_to", Presence::required),
      member<&R::b_to>("b_to", Presence::required),
      member<&R::i_max>("i_max", Presence::optional_null, Positional::takes_outcome),
      member<&R::s_max>("s_max", Presence::optional_null, Positional::takes_outcome),
      member<&R::source>("source", Presence::optional_omitted),
      member<&R::extras>("extras", Presence::required),
  };
};

// `i_max` and `s_max` are omitted here when unset, whereas a line code writes them as null. The
// rows look alike but are not interchangeable: copying one over would change the written
// documents.
template <>
struct RecordTable<dist::DistLine> {
  using R = dist::DistLine;
  static constexpr std::string_view name = "DistLine";
  // `linecode` is a plain name in the stored form. Reading does not check that the network has a
  // line code of that name.
  static constexpr auto members = MemberList{
      member<&R::name>("name", Presence::required),
      member<&R::bus_from>("bus_from", Presence::required),
      member<&R::bus_to>("bus_to", Presence::required),
      member<&R::terminal_map_from>("terminal_map_from", Presence::required),
      member<&R::terminal_map_to>("terminal_map_to", Presence::required),
      member<&R::linecode>("linecode", Presence::required),
      member<&R::length>("length", Presence::required),
      member<&R::route>("route", Presence::optional_omitted),
      member<&R::i_max>("i_max", Presence::optional_omitted),
      member<&R::s_max>("s_max", Presence::optional_omitted),
      member<&R::extras>("extras", Presence::required),
  };
};

// Seven required members and one limit. An unset `i_max` is written as null, as in a line code and
// unlike in a line.
template <>
struct RecordTable<dist::DistSwitch> {
  using R = dist::DistSwitch;
  static constexpr std::string_view name = "DistSwitch";
  static constexpr auto members = MemberList{
      member<&R::name>("name", Presence::required),
      member<&R::bus_from>("bus_from", Presence::required),
      member<&R::bus_to>("bus_to", Presence::required),
      member<&R::terminal_map_from>("terminal_map_from", Presence::required),
      member<&R::terminal_map_to>("terminal_map_to", Presence::required),
      member<&R::open>("open", Presence::required),
      member<&R::i_max>("i_max", Presence::optional_null, Positional::takes_outcome),
      member<&R::extras>("extras", Presence::required),
  };
};

// Nested in a transformer's `windings` and read by the same record rules. It is one of the records
// without an `extras` member. Without its two neutral values, a winding is written with seven
// members.
template <>
struct RecordTable<dist::DistWinding> {
  using R = dist::DistWinding;
  static constexpr std::string_view name = "DistWinding";
  static constexpr auto members = MemberList{
      member<&R::bus>("bus", Presence::required),
      member<&R::terminal_map>("terminal_map", Presence::required),
      member<&R::conn>("conn", Presence::required),
      member<&R::v_ref>("v_ref", Presence::required),
      member<&R::s_rating>("s_rating", Presence::required),
      member<&R::r_pct>("r_pct", Presence::required),
      member<&R::tap>("tap", Presence::required),
      member<&R::r_neutral>("r_neutral", Presence::optional_omitted),
      member<&R::x_neutral>("x_neutral", Presence::optional_omitted),
  };
};

// `lead_lag` comes after `extras`, so it is the sixth positional value. Moving it up beside the
// other data would shift `extras` from the fifth place and break existing arrays.
template <>
struct RecordTable<dist::DistTransformer> {
  using R = dist::DistTransformer;
  static constexpr std::string_view name = "DistTransformer";
  // The table does not tie the number of `windings` to the length of `xsc_pct` or to `phases`;
  // code that relies on such a match must check it itself.
  static constexpr auto members = MemberList{
      member<&R::name>("name", Presence::required),
      member<&R::windings>("windings", Presence::required),
      member<&R::xsc_pct>("xsc_pct", Presence::required),
      member<&R::phases>("phases", Presence::required),
      member<&R::extras>("extras", Presence::required),
      member<&R::lead_lag, DeltaShiftCodec>("lead_lag", Presence::defaulted_sparse),
  };
};

// The coefficient lists of the load voltage models: plain floats, as the balanced load models
// read theirs ("invalid type: ..., expected f64"), the three non-finite strings accepted.
using PlainFloatList = ListCodec<PlainFloat, double>;

// The first three variants have the same single member, so nothing but the tag tells them apart.
// Their names carry the word "variant" and the enum's name, unlike those of the plain records.
template <>
struct RecordTable<dist::ConstantPowerModel> {
  static constexpr std::string_view name = "variant DistLoadVoltageModel::ConstantPower";
  // The list codec is named because the row would otherwise fall back to the default codec of its
  // type. The one row here is the 1 at index 0 of `k_model_member_counts`.
  static constexpr auto members =
      MemberList{member<&dist::ConstantPowerModel::v_nom, PlainFloatList>("v_nom", Presence::required)};
};
// Variant index 1. In the array form its single list stands directly after the tag.
template <>
struct RecordTable<dist::ConstantCurrentModel> {
  static constexpr std::string_view name = "variant DistLoadVoltageModel::ConstantCurrent";
  static constexpr auto members =
      MemberList{member<&dist::ConstantCurrentModel::v_nom, PlainFloatList>("v_nom", Presence::required)};
};
// Variant index 2. Keeping these three as separate types lets the variant's index carry the choice
// of model when it is written back.
template <>
struct RecordTable<dist::ConstantImpedanceModel> {
  static constexpr std::string_view name = "variant DistLoadVoltageModel::ConstantImpedance";
  static constexpr auto members =
      MemberList{member<&dist::ConstantImpedanceModel::v_nom, PlainFloatList>("v_nom", Presence::required)};
};
// Variant index 3. In the array form the tag takes the first place, so `v_nom` is the second value
// of the whole array and `beta_p` the eighth.
template <>
struct RecordTable<dist::ZipModel> {
  using R = dist::ZipModel;
  static constexpr std::string_view name = "variant DistLoadVoltageModel::Zip";
  // All seven lists are required, but their lengths are not compared with each other. Adding or
  // removing a row also needs the 7 in `k_model_member_counts` changed, or the array form is
  // checked against the wrong length.
  static constexpr auto members = MemberList{
      member<&R::v_nom, PlainFloatList>("v_nom", Presence::required),
      member<&R::alpha_z, PlainFloatList>("alpha_z", Presence::required),
      member<&R::alpha_i, PlainFloatList>("alpha_i", Presence::required),
      member<&R::alpha_p, PlainFloatList>("alpha_p", Presence::required),
      member<&R::beta_z, PlainFloatList>("beta_z", Presence::required),
      member<&R::beta_i, PlainFloatList>("beta_i", Presence::required),
      member<&R::beta_p, PlainFloatList>("beta_p", Presence::required),
  };
};
// Variant index 4, the one that `read_dist_model_variant` reaches through `default`. Its three
// rows match the last entry of `k_model_member_counts`.
template <>
struct RecordTable<dist::ExponentialModel> {
  using R = dist::ExponentialModel;
  static constexpr std::string_view name = "variant DistLoadVoltageModel::Exponential";
  static constexpr auto members = MemberList{
      member<&R::v_nom, PlainFloatList>("v_nom", Presence::required),
      member<&R::gamma_p, PlainFloatList>("gamma_p", Presence::required),
      member<&R::gamma_q, PlainFloatList>("gamma_q", Presence::required),
  };
};

// All eight members are required, so a load is written in full. `voltage_model` goes through the
// `SharedVoltageModel` codec, which adds no level of its own to the stored form.
template <>
struct RecordTable<dist::DistLoad> {
  using R = dist::DistLoad;
  static constexpr std::string_view name = "DistLoad";
  static constexpr auto members = MemberList{
      member<&R::name>("name", Presence::required),
      member<&R::bus>("bus", Presence::required),
      member<&R::terminal_map>("terminal_map", Presence::required),
      member<&R::configuration>("configuration", Presence::required),
      member<&R::p_nom>("p_nom", Presence::required),
      member<&R::q_nom>("q_nom", Presence::required),
      member<&R::voltage_model>("voltage_model", Presence::required),
      member<&R::extras>("extras", Presence::required),
  };
};

// Three styles meet here. With no optional value set, twelve of the fourteen members are written:
// seven required and five as null, while `s_max` and `i_max` are left out.
template <>
struct RecordTable<dist::DistGenerator> {
  using R = dist::DistGenerator;
  static constexpr std::string_view name = "DistGenerator";
  // `cost` is written as null like the four power limits before it, but it lacks `takes_outcome`,
  // so the positional form must keep its place.
  static constexpr auto members = MemberList{
      member<&R::name>("name", Presence::required),
      member<&R::bus>("bus", Presence::required),
      member<&R::terminal_map>("terminal_map", Presence::required),
      member<&R::configuration>("configuration", Presence::required),
      member<&R::p_nom>("p_nom", Presence::required),
      member<&R::q_nom>("q_nom", Presence::required),
      member<&R::p_min>("p_min", Presence::optional_null, Positional::takes_outcome),
      member<&R::p_max>("p_max", Presence::optional_null, Positional::takes_outcome),
      member<&R::q_min>("q_min", Presence::optional_null, Positional::takes_outcome),
      member<&R::q_max>("q_max", Presence::optional_null, Positional::takes_outcome),
      member<&R::cost>("cost", Presence::optional_null),
      member<&R::s_max>("s_max", Presence::optional_omitted),
      member<&R::i_max>("i_max", Presence::optional_omitted),
      member<&R::extras>("extras", Presence::required),
  };
};

// No member is ever omitted on writing: seven are required and eight fall back to null, so a
// record shows all fifteen. `s_max` is required here though it is optional for a generator.
template <>
struct RecordTable<dist::DistIbr> {
  using R = dist::DistIbr;
  static constexpr std::string_view name = "DistIbr";
  // Among the null-written members, `p_avail`, `control_profile` and `voltage_aggregation` need
  // their positions; the five current and power limits may be left off. `control_profile` is not
  // looked up in the network's `control_profiles`.
  static constexpr auto members = MemberList{
      member<&R::name>("name", Presence::required),
      member<&R::bus>("bus", Presence::required),
      member<&R::terminal_map>("terminal_map", Presence::required),
      member<&R::topology>("topology", Presence::required),
      member<&R::prime_mover>("prime_mover", Presence::required),
      member<&R::s_max>("s_max", Presence::required),
      member<&R::i_max>("i_max", Presence::optional_null, Positional::takes_outcome),
      member<&R::p_avail>("p_avail", Presence::optional_null),
      member<&R::p_min>("p_min", Presence::optional_null, Positional::takes_outcome),
      member<&R::p_max>("p_max", Presence::optional_null, Positional::takes_outcome),
      member<&R::q_min>("q_min", Presence::optional_null, Positional::takes_outcome),
      member<&R::q_max>("q_max", Presence::optional_null, Positional::takes_outcome),
      member<&R::control_profile>("control_profile", Presence::optional_null),
      member<&R::voltage_aggregation>("voltage_aggregation", Presence::optional_null),
      member<&R::extras>("extras", Presence::required),
  };
};

// A record with one member rather than a bare number, so the stored form is an object holding
// `pf`, or an array of one value. The range of `pf` is not checked here.
template <>
struct RecordTable<dist::PowerFactorControl> {
  static constexpr std::string_view name = "PowerFactorControl";
  static constexpr auto members = MemberList{member<&dist::PowerFactorControl::pf>("pf", Presence::required)};
};

// Only `breakpoints` and `q_limits` are required. The five others stay unset when null or missing;
// no default unit or reference is filled in, so users of the record must handle the unset case.
template <>
struct RecordTable<dist::VoltVarControl> {
  using R = dist::VoltVarControl;
  static constexpr std::string_view name = "VoltVarControl";
  // The two required lists are not checked for equal length, nor `breakpoints` for ascending
  // order.
  static constexpr auto members = MemberList{
      member<&R::voltage_reference>("voltage_reference", Presence::optional_null),
      member<&R::breakpoints>("breakpoints", Presence::required),
      member<&R::q_limits>("q_limits", Presence::required),
      member<&R::q_unit>("q_unit", Presence::optional_null),
      member<&R::q_ref>("q_ref", Presence::optional_null),
      member<&R::p_min_for_q>("p_min_for_q", Presence::optional_null),
      member<&R::p_min_for_q_max>("p_min_for_q_max", Presence::optional_null),
  };
};

// Close to the volt-var table but not the same: `p_unit` and `p_ref` have their own enumerations
// and token lists, and there are no members for a minimum power.
template <>
struct RecordTable<dist::VoltWattControl> {
  using R = dist::VoltWattControl;
  static constexpr std::string_view name = "VoltWattControl";
  static constexpr auto members = MemberList{
      member<&R::voltage_reference>("voltage_reference", Presence::optional_null),
      member<&R::breakpoints>("breakpoints", Presence::required),
      member<&R::p_limits>("p_limits", Presence::required),
      member<&R::p_unit>("p_unit", Presence::optional_null),
      member<&R::p_ref>("p_ref", Presence::optional_null),
  };
};

// The three controls are independent optional records. The table accepts a profile with none, one
// or several of them, and writes null for each one that is unset.
template <>
struct RecordTable<dist::DistControlProfile> {
  using R = dist::DistControlProfile;
  static constexpr std::string_view name = "DistControlProfile";
  static constexpr auto members = MemberList{
      member<&R::name>("name", Presence::required),
      member<&R::power_factor>("power_factor", Presence::optional_null),
      member<&R::volt_var>("volt_var", Presence::optional_null),
      member<&R::volt_watt>("volt_watt", Presence::optional_null),
      member<&R::extras>("extras", Presence::required),
  };
};

// Six required members, with none optional, so a shunt missing any of them is refused and a
// written shunt shows all six.
template <>
struct RecordTable<dist::DistShunt> {
  using R = dist::DistShunt;
  static constexpr std::string_view name = "DistShunt";
  static constexpr auto members = MemberList{
      member<&R::name>("name", Presence::required),
      member<&R::bus>("bus", Presence::required),
      member<&R::terminal_map>("terminal_map", Presence::required),
      member<&R::g>("g", Presence::required),
      member<&R::b>("b", Presence::required),
      member<&R::extras>("extras", Presence::required),
  };
};

// All seven members are required within a capacitor, although the network's list of capacitors may
// itself be missing. `v_nom` uses the default codec of its type here, not the plain float list of
// the load models.
template <>
struct RecordTable<dist::DistCapacitor> {
  using R = dist::DistCapacitor;
  static constexpr std::string_view name = "DistCapacitor";
  static constexpr auto members = MemberList{
      member<&R::name>("name", Presence::required),
      member<&R::bus>("bus", Presence::required),
      member<&R::terminal_map>("terminal_map", Presence::required),
      member<&R::configuration>("configuration", Presence::required),
      member<&R::q_rated>("q_rated", Presence::required),
      member<&R::v_nom>("v_nom", Presence::required),
      member<&R::extras>("extras", Presence::required),
  };
};

// An unset `energy_cost_rate` is omitted, which gives six members instead of seven. In the
// positional form it stands sixth, before `extras`.
template <>
struct RecordTable<dist::VoltageSource> {
  using R = dist::VoltageSource;
  static constexpr std::string_view name = "VoltageSource";
  static constexpr auto members = MemberList{
      member<&R::name>("name", Presence::required),
      member<&R::bus>("bus", Presence::required),
      member<&R::terminal_map>("terminal_map", Presence::required),
      member<&R::v_magnitude>("v_magnitude", Presence::required),
      member<&R::v_angle>("v_angle", Presence::required),
      member<&R::energy_cost_rate>("energy_cost_rate", Presence::optional_omitted),
      member<&R::extras>("extras", Presence::required),
  };
};

// The stored name `class` is a C++ keyword, so the field is called `class_name`. The stored name
// comes from the string, and renaming the field does not touch documents.
template <>
struct RecordTable<dist::UntypedObject> {
  using R = dist::UntypedObject;
  static constexpr std::string_view name = "UntypedObject";
  // The values of `props` go through `UntypedPropertyCodec`, so they are two-value arrays and not
  // an object; this keeps their order, repeated names and properties without a name.
  static constexpr auto members = MemberList{
      member<&R::class_name>("class", Presence::required),
      member<&R::name>("name", Presence::required),
      member<&R::props>("props", Presence::required),
  };
};

// The root table, from which the other record tables are reached through its lists.
// `defaulted_properties` has no row, so reading does not fill it from the document either.
template <>
struct RecordTable<dist::MulticonductorNetworkTables> {
  using R = dist::MulticonductorNetworkTables;
  static constexpr std::string_view name = "MulticonductorNetworkTables";
  // An empty network with nothing optional set is written with sixteen of the twenty members:
  // fourteen required ones, and `name` and `source_format` as null. `geo` and the three sparse
  // lists are left out. A new row in the middle would shift the later values of the positional
  // form.
  static constexpr auto members = MemberList{
      member<&R::name>("name", Presence::optional_null),
      member<&R::base_frequency>("base_frequency", Presence::required),
      member<&R::geo>("geo", Presence::optional_omitted),
      member<&R::buses>("buses", Presence::required),
      member<&R::linecodes>("linecodes", Presence::required),
      member<&R::lines>("lines", Presence::required),
      member<&R::switches>("switches", Presence::required),
      member<&R::transformers>("transformers", Presence::required),
      member<&R::loads>("loads", Presence::required),
      member<&R::generators>("generators", Presence::required),
      member<&R::ibrs>("ibrs", Presence::defaulted_sparse),
      member<&R::control_profiles>("control_profiles", Presence::defaulted_sparse),
      member<&R::shunts>("shunts", Presence::required),
      member<&R::capacitors>("capacitors", Presence::defaulted_sparse),
      member<&R::sources>("sources", Presence::required),
      member<&R::untyped>("untyped", Presence::required),
      member<&R::commands>("commands", Presence::required),
      member<&R::options>("options", Presence::required),
      member<&R::source_format>("source_format", Presence::optional_null),
      member<&R::extras>("extras", Presence::required),
  };
};

}  // namespace kelvane::facade
