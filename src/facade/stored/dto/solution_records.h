// Stored records of the ten solution bodies and the records nested in them (terminal powers,
// generator dispatch, SOCWR values and duals, LinDist3Flow values and limit checks, AC SCUC
// outputs), each described once by its member table; the readers of fixed-length arrays and
// matrices these records hold. The multiconductor bodies are generic over the network kind.
//
// Every solution body starts with `instance`, `termination`, `residuals` (both mismatches always
// written, null when absent) and `producer` (omitted when absent). Lists of floats are always
// written ("[]" when empty), optional lists omitted when absent. Unknown members are refused, except
// inside `termination` and `residuals`, which skip them. A SOCWR body without `duals` has all four
// dual lists absent; `duals` is always written ("{}" when none is present), null is refused.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "facade/stored/dto/collection_records.h"
#include "facade/stored/dto/instance_records.h"
#include "facade/stored/dto/member_table.h"
#include "prob/scuc/records.h"

namespace kelvane::facade::stored {

// ---- Bounds ----
inline constexpr std::string_view k_terminal_powers_noun = "three winding transformer terminal powers";
// Given to RecordListCodec as a template argument, so it has to stay a compile-time constant.
inline constexpr std::string_view k_terminal_active_powers_noun = "three winding transformer terminal active powers";
// Both terminal list codecs take this bound, the one for active powers as well as the one with
// reactive powers.
inline constexpr std::uint64_t k_max_terminal_powers = 65'536;

// ---- Fixed-length arrays and matrices ----

// How many elements a held list reserves before reading them: the elements present, at most 1 MiB
// worth.
template <class T>
constexpr std::size_t k_reserve_cap = (std::size_t{1} << 20) / sizeof(T);

namespace matrix_internal {
// Chosen for held values, which know how many elements remain. The cap limits only the early
// allocation: a longer list is still read whole, because push_back grows the vector past the
// reserved size.
template <class T>
void reserve_rows(json::HeldReader& source, std::vector<T>& out) {
  // With 8-byte doubles the cap is 1,048,576 / 8 = 131,072 elements. A row of 24 values reserves
  // 24, and a row of 200,000 reserves 131,072 and grows for the rest.
  out.reserve(std::min(source.remaining_elements(), k_reserve_cap<T>));
}
// Chosen for text, where it does nothing and the vector grows as elements arrive. Having both
// overloads lets MatrixCodec::read keep one body for the two sources.
template <class T>
void reserve_rows(json::Reader&, std::vector<T>&) {}
}  // namespace matrix_internal

// A list of rows of any lengths; the matrix and every row must be arrays ("a sequence").
template <class Element, class ElementCodec>
struct MatrixCodec {
  using Row = std::vector<Element>;
  // Two nested loops, one over rows and one over the elements of a row, both driven by
  // next_element. Row lengths are not compared, so [[1,2],[3]] gives rows of 2 and 1, [] gives no
  // rows and [[]] gives one empty row. An error at any depth returns at once and drops the rows
  // read so far.
  template <class Source>
  static json::Result<std::vector<Row>> read(Source& source) {
    std::vector<Row> out;
    KEL_TRY(source.begin_array(json::k_expect_sequence));
    matrix_internal::reserve_rows(source, out);
    while (true) {
      KEL_ASSIGN_OR_RETURN(bool more, source.next_element());
      // The end of the outer array is the only successful way out of this function.
      if (!more) return out;
      Row row;
      // The row is opened only after next_element has reported one; from here until the row ends,
      // next_element speaks for the inner array.
      KEL_TRY(source.begin_array(json::k_expect_sequence));
      matrix_internal::reserve_rows(source, row);
      while (true) {
        KEL_ASSIGN_OR_RETURN(bool in_row, source.next_element());
        // Leaves the inner loop only. The finished row, empty or not, is then stored and the outer
        // loop asks for the next one.
        if (!in_row) break;
        KEL_ASSIGN_OR_RETURN(Element element, ElementCodec::read(source));
        row.push_back(element);
      }
      // Moving hands over the row's buffer without copying it. Row is declared inside the loop, so
      // the next pass starts from a fresh vector and never from a moved-from one.
      out.push_back(std::move(row));
    }
  }
  // Mirrors read: one array for the matrix and one for each row, with sizes announced up front.
  // Each begin_array needs its own end_array, so an early exit between them would leave the output
  // unbalanced.
  static void write(json::Writer& writer, const std::vector<Row>& rows) {
    writer.begin_array(rows.size());
    for (const Row& row : rows) {
      writer.begin_array(row.size());
      // For a bool matrix the row is a const std::vector<bool>, whose iterator yields a plain bool
      // by value; the const reference keeps that temporary alive for the call. A non-const
      // Element& would not compile there.
      for (const Element& element : row) ElementCodec::write(writer, element);
      writer.end_array();
    }
    writer.end_array();
  }
  // Looks at the number of rows only. A matrix holding one empty row counts as not empty, which
  // matches the omission rule of the DC line series: left out when there are no rows, not when the
  // rows are empty.
  static bool is_empty(const std::vector<Row>& rows) noexcept { return rows.empty(); }
};

using FloatMatrix = std::vector<std::vector<double>>;
using BoolMatrix = std::vector<std::vector<bool>>;
using IntegerMatrix = std::vector<std::vector<std::int64_t>>;
using FloatMatrixCodec = MatrixCodec<double, ElementFloat>;
using BoolMatrixCodec = MatrixCodec<bool, DefaultCodec<bool>>;
using IntegerMatrixCodec = MatrixCodec<std::int64_t, DefaultCodec<std::int64_t>>;

// Three stored floats by the element rule ("an array of length 3").
using FloatTripleCodec = FixedArrayCodec<ElementFloat, double, 3>;
// Three unsigned integers ("an array of length 3"; each element "usize").
using UnsignedTripleCodec = FixedArrayCodec<UnsignedCodec, std::uint64_t, 3>;

// ---- Common head ----

enum class TerminationKind : std::uint8_t { converged, iteration_limit, infeasible, unbounded, failed, not_reported };
// Must list the names in the order of TerminationKind, since the tag reader casts the matched
// position to the enum: "failed" is at 4, as is TerminationKind::failed. A seventh name would not
// compile until the size is raised, but a missing one compiles and leaves an empty name at the
// end.
inline constexpr std::array<std::string_view, 6> k_termination_tokens = {
    "converged", "iteration_limit", "infeasible", "unbounded", "failed", "not_reported"};
// Tagged by `kind`, with no content: other members are skipped. On a held value the tag may also
// be its position (0 to 5). Written as {"kind": tag}.
struct Termination {
  // A default-built Termination already says converged, so code that fills a solution by hand must
  // set the kind for every other outcome. On reading, the key is required and the default is
  // replaced.
  TerminationKind kind = TerminationKind::converged;
};
// Has its own reader because a termination is refused with its own wording and its tag may be a
// position. The template is only declared here; its definition is instantiated for json::Reader
// and json::HeldReader, and another source type would fail to link.
struct TerminationCodec {
  template <class Source>
  static json::Result<Termination> read(Source& source);
  static void write(json::Writer& writer, const Termination& termination);
};

// An empty optional means that no mismatch was given, which differs from a mismatch of 0. Keep the
// two apart when filling or testing these fields.
struct Residuals {
  std::optional<double> max_active_power_mismatch;
  std::optional<double> max_reactive_power_mismatch;
};

// ---- Nested records ----

struct ThreeWindingTransformerTerminalPower {
  // The length of 3 is fixed here and again in FloatTripleCodec, so the two must change together.
  // The braces set all three entries to zero in a default-built record.
  std::array<double, 3> p_mw{};
  std::array<double, 3> q_mvar{};
};

// A separate type, not the record above with an optional q_mvar: its strict table has no such key,
// so a DC body that carries q_mvar is refused instead of having it dropped.
struct ThreeWindingTransformerTerminalActivePower {
  std::array<double, 3> p_mw{};
};

using TerminalPowerListCodec = RecordListCodec<ThreeWindingTransformerTerminalPower, k_terminal_powers_noun,
                                               k_max_terminal_powers>;
using TerminalActivePowerListCodec = RecordListCodec<ThreeWindingTransformerTerminalActivePower,
                                                     k_terminal_active_powers_noun, k_max_terminal_powers>;

// Fixes the record type and forwards to read_record_list. The noun and bound come from the caller,
// so k_max_terminal_powers applies only when it is passed in.
template <class Source>
json::Result<std::vector<ThreeWindingTransformerTerminalPower>> read_terminal_power_list(Source& source,
                                                                                         std::string_view noun,
                                                                                         std::uint64_t bound) {
  return read_record_list<ThreeWindingTransformerTerminalPower>(source, noun, bound);
}
// The same forwarding for records without reactive power; the record type cannot be deduced from
// the arguments, so it is named explicitly.
template <class Source>
json::Result<std::vector<ThreeWindingTransformerTerminalActivePower>> read_terminal_active_power_list(
    Source& source, std::string_view noun, std::uint64_t bound) {
  return read_record_list<ThreeWindingTransformerTerminalActivePower>(source, noun, bound);
}

// Optional as a whole in the two power flow bodies that hold it. Once the record is present both
// lists are required, though either may be an empty array.
struct GeneratorDispatch {
  std::vector<double> p_mw;
  std::vector<double> q_mvar;
};

using FloatList = std::vector<double>;
using OptionalFloatList = std::optional<std::vector<double>>;

// Ten required members: nine float lists and one list of terminal records. A quantity with no
// entries is stored as an empty array, so a missing key is always an error, in contrast to
// SocwrOpfDuals.
struct SocwrOpfValues {
  FloatList bus_voltage_magnitude_squared;
  FloatList branch_voltage_product_real;
  FloatList branch_voltage_product_imaginary;
  FloatList generator_active_power;
  FloatList generator_reactive_power;
  FloatList branch_from_active_power;
  FloatList branch_from_reactive_power;
  FloatList branch_to_active_power;
  FloatList branch_to_reactive_power;
  std::vector<ThreeWindingTransformerTerminalPower> three_winding_transformer_terminal_powers;
};

// Each list is optional on its own. An absent list is omitted on writing, while a present list
// without entries is written as [], so testing only for emptiness would lose the difference.
struct SocwrOpfDuals {
  OptionalFloatList bus_active_power_marginal;
  OptionalFloatList bus_reactive_power_marginal;
  OptionalFloatList branch_from_thermal_limit_multiplier;
  OptionalFloatList branch_to_thermal_limit_multiplier;
};

// Despite its name this record also holds the values of LinDist3FlowPfSolution, so a member added
// here changes the stored form of both LinDist3Flow bodies.
struct LinDist3FlowOpfValues {
  FloatList terminal_voltage_magnitude_squared;
  FloatList line_active_power;
  FloatList line_reactive_power;
  FloatList generator_active_power;
  FloatList generator_reactive_power;
  FloatList source_active_power;
  FloatList source_reactive_power;
};

enum class LimitCheckKind : std::uint8_t { line_apparent_power, line_current_from, line_current_to };
// Indexed by LimitCheckKind through EnumCodec, so a new kind needs its name at the same position
// as its enumerator: line_current_from is 1 in both lists.
inline constexpr std::array<std::string_view, 3> k_limit_check_kind_tokens = {
    "line_apparent_power", "line_current_from", "line_current_to"};

// One check of one conductor of a line. The ratio and both flags are stored members of their own:
// nothing in this record derives loading_ratio from value and limit, or overloaded from the ratio,
// so whoever fills it must set them all consistently.
struct LinDist3FlowLimitCheck {
  std::string line;
  std::uint64_t conductor = 0;
  LimitCheckKind kind = LimitCheckKind::line_apparent_power;
  double value = 0;
  double limit = 0;
  double loading_ratio = 0;
  bool overloaded = false;
  bool constraint_enforced = false;
};

// One row per interval, one entry per element: the problem layer's output records. In the stored
// form the three DC line series are omitted when they have no rows.
using prob::ScucDeviceOutputs;
using prob::ScucNetworkOutputs;

// ---- Solutions ----

// The common head: the instance solved, how the solver ended, the mismatches, the producer.
template <class Instance>
struct SolutionHead {
  // Its type is the only part of the head that varies between kinds. The other three members are
  // the same for all ten bodies, which lets one macro describe the head in every table.
  Instance instance;
  Termination termination;
  Residuals residuals;
  std::optional<std::string> producer;
};

// The head comes from a base class, yet the table can name &R::instance with R as this type,
// because member lookup also searches the base. The resulting pointer has the base's member type.
struct DcPfSolution : SolutionHead<DcPfInstance> {
  FloatList bus_voltage_angle;
  FloatList bus_active_injection;
  FloatList branch_from_active_flow;
  FloatList branch_to_active_flow;
  std::vector<ThreeWindingTransformerTerminalActivePower> three_winding_transformer_terminal_active_powers;
  // Sits in the optional as a record, so active and reactive lists are either both given or both
  // absent. The OPF bodies have required generator lists in its place.
  std::optional<GeneratorDispatch> generator_dispatch;
};

// Adds voltage magnitudes and the reactive counterpart of each injection and flow to the DC form,
// and its terminal records carry q_mvar as well.
struct AcPfSolution : SolutionHead<AcPfInstance> {
  FloatList bus_voltage_magnitude;
  FloatList bus_voltage_angle;
  FloatList bus_active_injection;
  FloatList bus_reactive_injection;
  FloatList branch_from_active_flow;
  FloatList branch_from_reactive_flow;
  FloatList branch_to_active_flow;
  FloatList branch_to_reactive_flow;
  std::vector<ThreeWindingTransformerTerminalPower> three_winding_transformer_terminal_powers;
  std::optional<GeneratorDispatch> generator_dispatch;
};

// Unlike the DC power flow body it requires generator_active_power and objective, and it ends in
// three optional lists. Those must stay last, because the table lets the positional form stop
// before them.
struct DcOpfSolution : SolutionHead<DcOpfInstance> {
  FloatList bus_voltage_angle;
  FloatList bus_active_injection;
  FloatList branch_from_active_flow;
  FloatList branch_to_active_flow;
  FloatList generator_active_power;
  std::vector<ThreeWindingTransformerTerminalActivePower> three_winding_transformer_terminal_active_powers;
  // The zero is only the value before filling. The key is required on reading, so a stored body
  // without an objective is refused and never taken as 0.
  double objective = 0;
  OptionalFloatList bus_active_power_marginal;
  OptionalFloatList branch_from_limit_multiplier;
  OptionalFloatList branch_to_limit_multiplier;
};

// Has four optional lists at the end where the DC body has three; the additional one is the
// reactive marginal. An added required member belongs before them, in the table too.
struct AcOpfSolution : SolutionHead<AcOpfInstance> {
  FloatList bus_voltage_magnitude;
  FloatList bus_voltage_angle;
  FloatList bus_active_injection;
  FloatList bus_reactive_injection;
  FloatList branch_from_active_flow;
  FloatList branch_from_reactive_flow;
  FloatList branch_to_active_flow;
  FloatList branch_to_reactive_flow;
  FloatList generator_active_power;
  FloatList generator_reactive_power;
  std::vector<ThreeWindingTransformerTerminalPower> three_winding_transformer_terminal_powers;
  double objective = 0;
  OptionalFloatList bus_active_power_marginal;
  OptionalFloatList bus_reactive_power_marginal;
  OptionalFloatList branch_from_limit_multiplier;
  OptionalFloatList branch_to_limit_multiplier;
};

// Shares AcOpfInstance with AcOpfSolution, so the instance type does not tell the two bodies
// apart. Results sit in two nested records and the number is stored as objective_lower_bound, not
// objective.
struct SocwrOpfSolution : SolutionHead<AcOpfInstance> {
  SocwrOpfValues values;
  // A plain record, not an optional: "no duals" is expressed by four absent lists, so callers test
  // the lists one by one.
  SocwrOpfDuals duals;
  double objective_lower_bound = 0;
};

// Generic over the network, which reaches the stored form only through the instance in the head.
// The extern declarations at the end of this header cover dist::MulticonductorNetwork alone.
template <class Network>
struct McAcPfSolution : SolutionHead<McAcPfInstance<Network>> {
  FloatList terminal_voltage_magnitude;
  FloatList terminal_voltage_angle;
  // This and the next list are optional although a required list follows them, which is why the
  // table uses KELVANE_OPTIONAL_FLOAT_LIST and not the trailing form.
  OptionalFloatList terminal_current_magnitude;
  OptionalFloatList terminal_active_power;
  FloatList source_active_injection;
};

// Repeats the five result lists of the power flow body in the same order, then adds generator
// output and the objective. It does not derive from that body, so a shared change has to be made
// in both.
template <class Network>
struct McAcOpfSolution : SolutionHead<McAcOpfInstance<Network>> {
  FloatList terminal_voltage_magnitude;
  FloatList terminal_voltage_angle;
  OptionalFloatList terminal_current_magnitude;
  OptionalFloatList terminal_active_power;
  FloatList source_active_injection;
  FloatList generator_active_power;
  double objective = 0;
};

// Pairs the common values record with the limit checks. The list is required, so a result without
// checks is stored as an empty array.
template <class Network>
struct LinDist3FlowPfSolution : SolutionHead<LinDist3FlowPfInstance<Network>> {
  LinDist3FlowOpfValues values;
  std::vector<LinDist3FlowLimitCheck> limit_checks;
};

// Has an objective where the power flow body has limit checks. As its table is strict, a body with
// limit_checks is refused here.
template <class Network>
struct LinDist3FlowOpfSolution : SolutionHead<LinDist3FlowOpfInstance<Network>> {
  LinDist3FlowOpfValues values;
  double objective = 0;
};

// The only body of the ten whose objective may be absent; test the optional before use, since 0 is
// a possible objective value.
struct AcScucSolution : SolutionHead<AcScucInstance> {
  ScucNetworkOutputs network_outputs;
  ScucDeviceOutputs device_outputs;
  std::optional<double> objective;
};

}  // namespace kelvane::facade::stored

namespace kelvane::facade {

// The `kind` row of the Termination table names no codec, so it resolves to this one.
// Specializations like this must stand before the first code that instantiates them, so keep them
// above the tables.
template <>
struct DefaultCodec<stored::TerminationKind> : EnumCodec<stored::TerminationKind, stored::k_termination_tokens> {};
// Supplies the codec for `kind` in LinDist3FlowLimitCheck, whose table names none for that member.
template <>
struct DefaultCodec<stored::LimitCheckKind> : EnumCodec<stored::LimitCheckKind, stored::k_limit_check_kind_tokens> {};

// The members of the common head, then the kind's own.
#define KELVANE_SOLUTION_HEAD                                                          \
  member<&R::instance>("instance", Presence::required),                               \
      member<&R::termination>("termination", Presence::required),                     \
      member<&R::residuals>("residuals", Presence::required),                         \
      member<&R::producer>("producer", Presence::optional_omitted, Positional::needed)
// The stored key is the field name itself, turned into text by #field: KELVANE_FLOAT_LIST(p_mw)
// describes R::p_mw under "p_mw". Renaming a field in C++ therefore changes the stored format. R
// must be the record type in the table where the macro is used.
#define KELVANE_FLOAT_LIST(field) member<&R::field, stored::OperatingPointValuesCodec>(#field, Presence::required)
// For optional lists with further members behind them. The positional form finds members by their
// place, so leaving one out would shift the later ones; Positional::needed keeps its place
// occupied.
#define KELVANE_OPTIONAL_FLOAT_LIST(field) \
  member<&R::field, stored::OperatingPointValuesCodec>(#field, Presence::optional_omitted, Positional::needed)
// Marginal and multiplier lists: optional, and in the positional form they may be left off at the end.
#define KELVANE_TRAILING_FLOAT_LIST(field) \
  member<&R::field, stored::OperatingPointValuesCodec>(#field, Presence::optional_omitted, Positional::takes_outcome)
// The key is required even when the matrix has no rows; the DC line series need another presence
// and so do not use this macro.
#define KELVANE_FLOAT_MATRIX(field) member<&R::field, stored::FloatMatrixCodec>(#field, Presence::required)
#define KELVANE_BOOL_MATRIX(field) member<&R::field, stored::BoolMatrixCodec>(#field, Presence::required)

// Sends the `termination` member of every solution head to TerminationCodec, since that row names
// no codec. Without it the tag checks of the special reader would be bypassed.
template <>
struct DefaultCodec<stored::Termination> : stored::TerminationCodec {};

// Serves writing, where TerminationCodec::write hands it to write_record. Reading follows
// k_termination_shape in the source file, so a new member must be added in both places.
template <>
struct RecordTable<stored::Termination> {
  static constexpr std::string_view name = "Termination";
  using R = stored::Termination;
  static constexpr auto members = MemberList{member<&R::kind>("kind", Presence::required)};
};

// Declares no `unknown` setting, unlike the solution tables, because additional members are
// skipped here. Switching it to a strict table would refuse stored bodies that are accepted now.
template <>
struct RecordTable<stored::Residuals> {
  static constexpr std::string_view name = "Residuals";
  using R = stored::Residuals;
  static constexpr auto members = MemberList{
      member<&R::max_active_power_mismatch>("max_active_power_mismatch", Presence::optional_null),
      member<&R::max_reactive_power_mismatch>("max_reactive_power_mismatch", Presence::optional_null)};
};

template <>
struct RecordTable<stored::ThreeWindingTransformerTerminalPower> {
  // Also provides the alias R that the member rows below rely on, so it must come before them.
  KELVANE_STRICT_TABLE(ThreeWindingTransformerTerminalPower);
  static constexpr auto members =
      MemberList{member<&R::p_mw, stored::FloatTripleCodec>("p_mw", Presence::required),
                 member<&R::q_mvar, stored::FloatTripleCodec>("q_mvar", Presence::required)};
};

template <>
struct RecordTable<stored::ThreeWindingTransformerTerminalActivePower> {
  // Must keep "p_mw" as its only key, as the DC bodies depend on this table to refuse reactive
  // values.
  KELVANE_STRICT_TABLE(ThreeWindingTransformerTerminalActivePower);
  static constexpr auto members = MemberList{member<&R::p_mw, stored::FloatTripleCodec>("p_mw", Presence::required)};
};

// Both rows use the plain list macro, so the record cannot be stored with active power alone.
template <>
struct RecordTable<stored::GeneratorDispatch> {
  KELVANE_STRICT_TABLE(GeneratorDispatch);
  static constexpr auto members = MemberList{KELVANE_FLOAT_LIST(p_mw), KELVANE_FLOAT_LIST(q_mvar)};
};

template <>
struct RecordTable<stored::SocwrOpfValues> {
  KELVANE_STRICT_TABLE(SocwrOpfValues);
  static constexpr auto members = MemberList{
      KELVANE_FLOAT_LIST(bus_voltage_magnitude_squared), KELVANE_FLOAT_LIST(branch_voltage_product_real),
      KELVANE_FLOAT_LIST(branch_voltage_product_imaginary), KELVANE_FLOAT_LIST(generator_active_power),
      KELVANE_FLOAT_LIST(generator_reactive_power), KELVANE_FLOAT_LIST(branch_from_active_power),
      KELVANE_FLOAT_LIST(branch_from_reactive_power), KELVANE_FLOAT_LIST(branch_to_active_power),
      KELVANE_FLOAT_LIST(branch_to_reactive_power),
      member<&R::three_winding_transformer_terminal_powers, stored::TerminalPowerListCodec>(
          "three_winding_transformer_terminal_powers", Presence::required)};
};

// All four rows are trailing, so in the positional form the array may stop early: two entries
// would give both bus marginals and leave the thermal multipliers absent. A required member could
// not be placed after them.
template <>
struct RecordTable<stored::SocwrOpfDuals> {
  KELVANE_STRICT_TABLE(SocwrOpfDuals);
  static constexpr auto members = MemberList{
      KELVANE_TRAILING_FLOAT_LIST(bus_active_power_marginal), KELVANE_TRAILING_FLOAT_LIST(bus_reactive_power_marginal),
      KELVANE_TRAILING_FLOAT_LIST(branch_from_thermal_limit_multiplier),
      KELVANE_TRAILING_FLOAT_LIST(branch_to_thermal_limit_multiplier)};
};

template <>
struct RecordTable<stored::LinDist3FlowOpfValues> {
  KELVANE_STRICT_TABLE(LinDist3FlowOpfValues);
  static constexpr auto members = MemberList{
      KELVANE_FLOAT_LIST(terminal_voltage_magnitude_squared), KELVANE_FLOAT_LIST(line_active_power),
      KELVANE_FLOAT_LIST(line_reactive_power), KELVANE_FLOAT_LIST(generator_active_power),
      KELVANE_FLOAT_LIST(generator_reactive_power), KELVANE_FLOAT_LIST(source_active_power),
      KELVANE_FLOAT_LIST(source_reactive_power)};
};

// Only `conductor` names its codec; the other members take the default for their type. Every key
// is required, so the zeros and false values in the struct never stand in for a missing member.
template <>
struct RecordTable<stored::LinDist3FlowLimitCheck> {
  KELVANE_STRICT_TABLE(LinDist3FlowLimitCheck);
  static constexpr auto members = MemberList{
      member<&R::line>("line", Presence::required), member<&R::conductor, stored::U64Codec>("conductor", Presence::required),
      member<&R::kind>("kind", Presence::required), member<&R::value>("value", Presence::required),
      member<&R::limit>("limit", Presence::required), member<&R::loading_ratio>("loading_ratio", Presence::required),
      member<&R::overloaded>("overloaded", Presence::required),
      member<&R::constraint_enforced>("constraint_enforced", Presence::required)};
};

// Seven matrices are required, while the three DC line series use defaulted_sparse: a missing key
// reads as no rows. shunt_step is the one integer matrix and is spelled out, having no macro.
template <>
struct RecordTable<stored::ScucNetworkOutputs> {
  KELVANE_STRICT_TABLE(ScucNetworkOutputs);
  static constexpr auto members = MemberList{
      KELVANE_FLOAT_MATRIX(bus_vm), KELVANE_FLOAT_MATRIX(bus_va),
      member<&R::shunt_step, stored::IntegerMatrixCodec>("shunt_step", Presence::required),
      KELVANE_BOOL_MATRIX(ac_line_on_status), KELVANE_FLOAT_MATRIX(transformer_tm), KELVANE_FLOAT_MATRIX(transformer_ta),
      KELVANE_BOOL_MATRIX(transformer_on_status),
      member<&R::dc_line_pdc_fr, stored::FloatMatrixCodec>("dc_line_pdc_fr", Presence::defaulted_sparse),
      member<&R::dc_line_qdc_fr, stored::FloatMatrixCodec>("dc_line_qdc_fr", Presence::defaulted_sparse),
      member<&R::dc_line_qdc_to, stored::FloatMatrixCodec>("dc_line_qdc_to", Presence::defaulted_sparse)};
};

// Fifteen required matrices, the first three boolean and the rest floating point. None may be left
// out, even for a device set without reserves; such a series is stored as an empty array.
template <>
struct RecordTable<stored::ScucDeviceOutputs> {
  KELVANE_STRICT_TABLE(ScucDeviceOutputs);
  static constexpr auto members = MemberList{
      KELVANE_BOOL_MATRIX(on_status), KELVANE_BOOL_MATRIX(startup_status), KELVANE_BOOL_MATRIX(shutdown_status),
      KELVANE_FLOAT_MATRIX(p_on), KELVANE_FLOAT_MATRIX(q), KELVANE_FLOAT_MATRIX(p_reg_res_up),
      KELVANE_FLOAT_MATRIX(p_reg_res_down), KELVANE_FLOAT_MATRIX(p_syn_res), KELVANE_FLOAT_MATRIX(p_nsyn_res),
      KELVANE_FLOAT_MATRIX(p_ramp_res_up_online), KELVANE_FLOAT_MATRIX(p_ramp_res_up_offline),
      KELVANE_FLOAT_MATRIX(p_ramp_res_down_online), KELVANE_FLOAT_MATRIX(p_ramp_res_down_offline),
      KELVANE_FLOAT_MATRIX(q_res_up), KELVANE_FLOAT_MATRIX(q_res_down)};
};

// generator_dispatch comes last but is marked Positional::needed, not takes_outcome, so the
// positional form keeps a place for it although the named form omits it when absent.
template <>
struct RecordTable<stored::DcPfSolution> {
  KELVANE_STRICT_TABLE(DcPfSolution);
  static constexpr auto members = MemberList{
      KELVANE_SOLUTION_HEAD, KELVANE_FLOAT_LIST(bus_voltage_angle), KELVANE_FLOAT_LIST(bus_active_injection),
      KELVANE_FLOAT_LIST(branch_from_active_flow), KELVANE_FLOAT_LIST(branch_to_active_flow),
      member<&R::three_winding_transformer_terminal_active_powers, stored::TerminalActivePowerListCodec>(
          "three_winding_transformer_terminal_active_powers", Presence::required),
      member<&R::generator_dispatch>("generator_dispatch", Presence::optional_omitted, Positional::needed)};
};

template <>
struct RecordTable<stored::AcPfSolution> {
  KELVANE_STRICT_TABLE(AcPfSolution);
  static constexpr auto members = MemberList{
      KELVANE_SOLUTION_HEAD, KELVANE_FLOAT_LIST(bus_voltage_magnitude), KELVANE_FLOAT_LIST(bus_voltage_angle),
      KELVANE_FLOAT_LIST(bus_active_injection), KELVANE_FLOAT_LIST(bus_reactive_injection),
      KELVANE_FLOAT_LIST(branch_from_active_flow), KELVANE_FLOAT_LIST(branch_from_reactive_flow),
      KELVANE_FLOAT_LIST(branch_to_active_flow), KELVANE_FLOAT_LIST(branch_to_reactive_flow),
      member<&R::three_winding_transformer_terminal_powers, stored::TerminalPowerListCodec>(
          "three_winding_transformer_terminal_powers", Presence::required),
      member<&R::generator_dispatch>("generator_dispatch", Presence::optional_omitted, Positional::needed)};
};

// The required objective stands before the three trailing lists. Moving it behind them would break
// the positional form, where the array may end before those lists.
template <>
struct RecordTable<stored::DcOpfSolution> {
  KELVANE_STRICT_TABLE(DcOpfSolution);
  static constexpr auto members = MemberList{
      KELVANE_SOLUTION_HEAD, KELVANE_FLOAT_LIST(bus_voltage_angle), KELVANE_FLOAT_LIST(bus_active_injection),
      KELVANE_FLOAT_LIST(branch_from_active_flow), KELVANE_FLOAT_LIST(branch_to_active_flow),
      KELVANE_FLOAT_LIST(generator_active_power),
      member<&R::three_winding_transformer_terminal_active_powers, stored::TerminalActivePowerListCodec>(
          "three_winding_transformer_terminal_active_powers", Presence::required),
      member<&R::objective>("objective", Presence::required), KELVANE_TRAILING_FLOAT_LIST(bus_active_power_marginal),
      KELVANE_TRAILING_FLOAT_LIST(branch_from_limit_multiplier), KELVANE_TRAILING_FLOAT_LIST(branch_to_limit_multiplier)};
};

template <>
struct RecordTable<stored::AcOpfSolution> {
  KELVANE_STRICT_TABLE(AcOpfSolution);
  static constexpr auto members = MemberList{
      KELVANE_SOLUTION_HEAD, KELVANE_FLOAT_LIST(bus_voltage_magnitude), KELVANE_FLOAT_LIST(bus_voltage_angle),
      KELVANE_FLOAT_LIST(bus_active_injection), KELVANE_FLOAT_LIST(bus_reactive_injection),
      KELVANE_FLOAT_LIST(branch_from_active_flow), KELVANE_FLOAT_LIST(branch_from_reactive_flow),
      KELVANE_FLOAT_LIST(branch_to_active_flow), KELVANE_FLOAT_LIST(branch_to_reactive_flow),
      KELVANE_FLOAT_LIST(generator_active_power), KELVANE_FLOAT_LIST(generator_reactive_power),
      member<&R::three_winding_transformer_terminal_powers, stored::TerminalPowerListCodec>(
          "three_winding_transformer_terminal_powers", Presence::required),
      member<&R::objective>("objective", Presence::required), KELVANE_TRAILING_FLOAT_LIST(bus_active_power_marginal),
      KELVANE_TRAILING_FLOAT_LIST(bus_reactive_power_marginal), KELVANE_TRAILING_FLOAT_LIST(branch_from_limit_multiplier),
      KELVANE_TRAILING_FLOAT_LIST(branch_to_limit_multiplier)};
};

// `duals` uses Presence::defaulted, so a missing key yields a record with no lists. It keeps its
// place in the positional form because the required objective_lower_bound follows it.
template <>
struct RecordTable<stored::SocwrOpfSolution> {
  KELVANE_STRICT_TABLE(SocwrOpfSolution);
  static constexpr auto members =
      MemberList{KELVANE_SOLUTION_HEAD, member<&R::values>("values", Presence::required),
                 member<&R::duals>("duals", Presence::defaulted, Positional::needed),
                 member<&R::objective_lower_bound>("objective_lower_bound", Presence::required)};
};

template <class Network>
struct RecordTable<stored::McAcPfSolution<Network>> {
  // The generic tables write out their settings and R by hand because their record type takes a
  // template argument. The stored name leaves that argument out, so it is the same for every
  // network.
  static constexpr json::UnknownMembers unknown = json::UnknownMembers::refuse;
  static constexpr std::string_view name = "McAcPfSolution";
  using R = stored::McAcPfSolution<Network>;
  static constexpr auto members = MemberList{
      KELVANE_SOLUTION_HEAD, KELVANE_FLOAT_LIST(terminal_voltage_magnitude), KELVANE_FLOAT_LIST(terminal_voltage_angle),
      KELVANE_OPTIONAL_FLOAT_LIST(terminal_current_magnitude), KELVANE_OPTIONAL_FLOAT_LIST(terminal_active_power),
      KELVANE_FLOAT_LIST(source_active_injection)};
};

template <class Network>
struct RecordTable<stored::McAcOpfSolution<Network>> {
  static constexpr json::UnknownMembers unknown = json::UnknownMembers::refuse;
  static constexpr std::string_view name = "McAcOpfSolution";
  using R = stored::McAcOpfSolution<Network>;
  static constexpr auto members = MemberList{
      KELVANE_SOLUTION_HEAD, KELVANE_FLOAT_LIST(terminal_voltage_magnitude), KELVANE_FLOAT_LIST(terminal_voltage_angle),
      KELVANE_OPTIONAL_FLOAT_LIST(terminal_current_magnitude), KELVANE_OPTIONAL_FLOAT_LIST(terminal_active_power),
      KELVANE_FLOAT_LIST(source_active_injection), KELVANE_FLOAT_LIST(generator_active_power),
      member<&R::objective>("objective", Presence::required)};
};

template <class Network>
struct RecordTable<stored::LinDist3FlowPfSolution<Network>> {
  static constexpr json::UnknownMembers unknown = json::UnknownMembers::refuse;
  static constexpr std::string_view name = "LinDist3FlowPfSolution";
  using R = stored::LinDist3FlowPfSolution<Network>;
  static constexpr auto members = MemberList{KELVANE_SOLUTION_HEAD, member<&R::values>("values", Presence::required),
                                             member<&R::limit_checks>("limit_checks", Presence::required)};
};

template <class Network>
struct RecordTable<stored::LinDist3FlowOpfSolution<Network>> {
  static constexpr json::UnknownMembers unknown = json::UnknownMembers::refuse;
  static constexpr std::string_view name = "LinDist3FlowOpfSolution";
  using R = stored::LinDist3FlowOpfSolution<Network>;
  // Has the same shape as the power flow table except for its last row, where the objective
  // replaces the limit checks.
  static constexpr auto members = MemberList{KELVANE_SOLUTION_HEAD, member<&R::values>("values", Presence::required),
                                             member<&R::objective>("objective", Presence::required)};
};

template <>
struct RecordTable<stored::AcScucSolution> {
  KELVANE_STRICT_TABLE(AcScucSolution);
  static constexpr auto members =
      MemberList{KELVANE_SOLUTION_HEAD, member<&R::network_outputs>("network_outputs", Presence::required),
                 member<&R::device_outputs>("device_outputs", Presence::required),
                 member<&R::objective>("objective", Presence::optional_omitted, Positional::needed)};
};

#undef KELVANE_SOLUTION_HEAD
#undef KELVANE_FLOAT_LIST
#undef KELVANE_OPTIONAL_FLOAT_LIST
#undef KELVANE_TRAILING_FLOAT_LIST
#undef KELVANE_FLOAT_MATRIX
#undef KELVANE_BOOL_MATRIX

// The value bodies of this header are read and written by code compiled once, in solution_records.cpp.
KELVANE_RECORD_CODE(extern template, stored::DcPfSolution);
KELVANE_RECORD_CODE(extern template, stored::AcPfSolution);
KELVANE_RECORD_CODE(extern template, stored::DcOpfSolution);
KELVANE_RECORD_CODE(extern template, stored::AcOpfSolution);
KELVANE_RECORD_CODE(extern template, stored::SocwrOpfSolution);
// Names the network type exactly as the source file does. A body over another network is not
// covered by this promise of code compiled elsewhere.
KELVANE_RECORD_CODE(extern template, stored::McAcPfSolution<dist::MulticonductorNetwork>);
KELVANE_RECORD_CODE(extern template, stored::McAcOpfSolution<dist::MulticonductorNetwork>);
KELVANE_RECORD_CODE(extern template, stored::LinDist3FlowPfSolution<dist::MulticonductorNetwork>);
KELVANE_RECORD_CODE(extern template, stored::LinDist3FlowOpfSolution<dist::MulticonductorNetwork>);
// A new solution kind needs a line in both lists. With only the extern line, its use can end in a
// link error; with only the line in the source file, including files may compile the same code
// again.
KELVANE_RECORD_CODE(extern template, stored::AcScucSolution);

}  // namespace kelvane::facade
