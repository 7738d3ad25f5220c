// The typed OpenDSS pass of line codes: their impedances as OpenDSS leaves them after their statements.
#include "dist/dss/read_internal.h"

#include <complex>

#include "core/validation/text.h"
#include "dist/dss/diagnostics.h"
#include "dist/dss/length_units.h"
#include "dist/dss/untyped.h"
#include "dist/dss/values.h"

namespace kelvane::dist::read_internal {

using core::str_cat;

namespace {

// Whether a `kron` value is a yes ("y..." or "t..."), as OpenDSS reads it.
bool kron_says_yes(std::string_view value) noexcept {
  if (value.empty()) return false;
  const char first = core::ascii_lower(value.front());
  return first == 'y' || first == 't';
}

// The matrices with conductor k eliminated as OpenDSS's `kron` does: the series impedance
// R + jX by its Schur complement on k, the capacitance without k's row and column (OpenDSS
// reduces the inverse of the shunt admittance, whose reduction inverts back to that). False, with
// the matrices unchanged, where k's self-impedance is zero.
bool eliminate_conductor(DssMatrix& r, DssMatrix& x, DssMatrix& c, std::size_t k) {
  const std::size_t n = r.size();
  if (k >= n || x.size() != n || c.size() != n) return false;
  const std::complex<double> pivot{r[k][k], x[k][k]};
  if (pivot == std::complex<double>{}) return false;
  DssMatrix rr(n - 1, std::vector<double>(n - 1));
  DssMatrix xx = rr;
  DssMatrix cc = rr;
  for (std::size_t i = 0, ri = 0; i < n; ++i) {
    if (i == k) continue;
    const std::complex<double> zik{r[i][k], x[i][k]};
    for (std::size_t j = 0, rj = 0; j < n; ++j) {
      if (j == k) continue;
      const std::complex<double> reduced = std::complex<double>{r[i][j], x[i][j]} -
                                           zik * std::complex<double>{r[k][j], x[k][j]} / pivot;
      rr[ri][rj] = reduced.real();
      xx[ri][rj] = reduced.imag();
      cc[ri][rj] = c[i][j];
      ++rj;
    }
    ++ri;
  }
  r = std::move(rr);
  x = std::move(xx);
  c = std::move(cc);
  return true;
}

// A line code's impedances as OpenDSS leaves them after its statements. Each statement applies its
// properties in written order: a matrix replaces its own matrix; a sequence value is noted, and
// when the statement ends with a sequence value noted since its last matrix, all three matrices are
// made anew from the code's sequence values (its defaults where it stated none). A susceptance is
// a capacitance at the base frequency in force where it stands; and a code stated by matrices
// last has its shunt admittances made at the frequency in force when its capacitance matrix was
// made, so that `c` is given at the code's final frequency, as the admittances scale from it.
struct CodeImpedances {
  DssMatrix r;  // ohms per unit length
  DssMatrix x;
  DssMatrix c;  // nanofarads per unit length
  std::size_t n = 3;  // the conductors left after every `kron` that reduced the code
  std::array<double, 6> sequence{0.058, 0.1206, 0.1784, 0.4047, 3.4, 1.6};
  // Whether a sequence value came after every matrix (or nothing was stated): a line then takes
  // the values from the sequence values, one phase by the positive-sequence ones.
  bool by_sequence = true;
  bool none_given = true;
  double frequency = 60.0;
  UnusableMatrices unusable;
  // Whether a copied range ended with the code standing by matrices (OpenDSS's copy stands by the
  // sequence values instead).
  bool copied_matrices = false;
};

// The reductions `kron=yes` could not make, by their cause (the conductor named and the count it
// was not among, or that conductor's lack of self-impedance): the codes, each named once, and how
// many times. Reported once per cause when the codes are read, so that a chain of copies, each
// holding the reductions of those before it, raises no more findings than it has causes.
struct FailedReductions {
  struct Cause {
    std::vector<std::string_view> codes;
    std::uint64_t count = 0;
  };
  std::map<std::string, Cause, std::less<>> by_cause;
  // The causes in the order first met.
  std::vector<std::string_view> order;

  void note(std::string cause, std::string_view code) {
    auto [at, made] = by_cause.try_emplace(std::move(cause));
    if (made) order.push_back(at->first);
    if (at->second.codes.empty() || at->second.codes.back().data() != code.data()) at->second.codes.push_back(code);
    ++at->second.count;
  }
};

// The properties of a code the impedance replay reads.
enum class CodeProperty : std::uint8_t { other, matrix, nphases, neutral, kron, basefreq, sequence };
struct CodePropertyName {
  CodeProperty kind = CodeProperty::other;
  // A matrix's place among r, x and c; a sequence value's among r1 x1 r0 x0 c1 c0 b1 b0.
  std::size_t place = 0;
};
constexpr std::size_t k_c0_place = 5;

// Asked of every property of every code: told by the name's length and bytes.
CodePropertyName code_property_name(std::string_view name) noexcept {
  switch (name.size()) {
    case 2: {
      if (name[1] != '0' && name[1] != '1') return {};
      const bool zero = name[1] == '0';
      switch (name[0]) {
        case 'r': return {CodeProperty::sequence, zero ? 2U : 0U};
        case 'x': return {CodeProperty::sequence, zero ? 3U : 1U};
        case 'c': return {CodeProperty::sequence, zero ? k_c0_place : 4U};
        case 'b': return {CodeProperty::sequence, zero ? 7U : 6U};
        default: return {};
      }
    }
    case 4:
      return name == "kron" ? CodePropertyName{CodeProperty::kron} : CodePropertyName{};
    case 7:
      if (name == "nphases") return {CodeProperty::nphases};
      if (name == "neutral") return {CodeProperty::neutral};
      if (name.substr(1) != "matrix") return {};
      switch (name[0]) {
        case 'r': return {CodeProperty::matrix, 0};
        case 'x': return {CodeProperty::matrix, 1};
        case 'c': return {CodeProperty::matrix, 2};
        default: return {};
      }
    case 8:
      return name == "basefreq" ? CodePropertyName{CodeProperty::basefreq} : CodePropertyName{};
    default:
      return {};
  }
}

// `copied`: the ranges of the code's properties "like=" copied from another code.
CodeImpedances code_impedances(DssReadContext& context, PropertyView& view, const RawObject& object,
                               double frequency, FailedReductions& failed,
                               std::span<const std::pair<std::uint32_t, std::uint32_t>> copied) {
  static constexpr std::array<std::string_view, 12> k_family{
      "rmatrix", "xmatrix", "cmatrix", "r1", "x1", "r0", "x0", "c1", "c0", "b1", "b0", "basefreq"};
  for (std::string_view name : k_family) view.get(name);
  CodeImpedances code;
  code.frequency = frequency;
  // A new code has three conductors until its `nphases` says otherwise.
  code.n = 3;
  std::size_t& n = code.n;
  // The conductor (from 1) the next `kron=yes` eliminates: the last until `neutral` names one;
  // none once a reduction is made, until `neutral` or `nphases` names one again.
  std::int64_t neutral = 3;
  // The matrices made of the sequence values are made when first needed: most codes replace some
  // of them by matrices of their own, or make them anew at a later statement. Until then the
  // values and the conductor count they are made of are held.
  std::array<bool, 3> pending{};
  std::array<double, 6> pending_sequence{};
  std::size_t pending_n = 0;
  const auto of_sequence = [&] {
    pending.fill(true);
    pending_sequence = code.sequence;
    pending_n = n;
  };
  const auto made = [&](std::size_t which) -> DssMatrix& {
    DssMatrix& matrix = which == 0 ? code.r : which == 1 ? code.x : code.c;
    if (pending[which]) {
      matrix = phase_matrix_of_sequences(pending_n, pending_sequence[which == 2 ? 4 : which],
                                         pending_sequence[which == 2 ? 5 : which + 2], true);
      pending[which] = false;
    }
    return matrix;
  };
  const auto all_made = [&] {
    for (std::size_t which = 0; which < pending.size(); ++which) made(which);
  };
  of_sequence();
  // The frequency the capacitance matrix was made at.
  double c_made_at = frequency;
  const auto number = [&](const RawProperty& property) -> std::optional<double> {
    const DssNumber value = eval_dss_number(property.value, property.quoted, context.variables);
    if (value.ok()) return value.value;
    return read_number(context, view, &property, std::string_view{"the value before it"});
  };
  const auto copy_ends_at = [copied](std::size_t at) {
    return std::any_of(copied.begin(), copied.end(), [at](const auto& range) { return range.second == at; });
  };
  // OpenDSS's copy of a code that stands by its matrices makes them anew of the sequence values;
  // the copy here keeps the matrices, and is named.
  const auto leave_copy = [&] { code.copied_matrices = !code.by_sequence; };
  std::size_t begin = 0;
  const auto statement = [&](std::size_t end) {
    bool sequence_noted = false;
    for (std::size_t at = begin; at < end && at < object.properties.size(); ++at) {
      if (!copied.empty() && at > 0 && copy_ends_at(at)) leave_copy();
      const RawProperty& property = object.properties[at];
      if (!property.name) continue;
      const std::string_view name = *property.name;
      const CodePropertyName named = code_property_name(name);
      if (named.kind == CodeProperty::matrix) {
        code.none_given = false;
        std::optional<DssMatrix> matrix = line_matrix_value(property, context.variables, n);
        if (!matrix) {
          if (view.note_unusable(name, property.value)) {
            code.unusable.emplace_back(std::string{name}, property.value);
            add_finding(context, core::new_diagnostic(
                k_read_dss_retained_source_only,
                str_cat("linecode ", object.name, ": `", name, "` does not parse as a ", n, "x", n,
                        " matrix; sequence values apply and the text is kept in extras")));
          }
          continue;
        }
        const std::size_t which = named.place;
        (which == 0 ? code.r : which == 1 ? code.x : code.c) = std::move(*matrix);
        pending[which] = false;
        if (which == 2) c_made_at = code.frequency;
        sequence_noted = false;
        code.by_sequence = false;
        continue;
      }
      // A phase count, even the one the code has, makes the code anew of its sequence values with
      // that many conductors (the last its neutral), as OpenDSS does.
      if (named.kind == CodeProperty::nphases) {
        const DssNumber value = eval_dss_number(property.value, property.quoted, context.variables);
        if (!value.ok() || std::isnan(value.value)) continue;
        const double rounded = std::round(value.value);
        // Held to the count the phase count's own reading clamps to.
        constexpr std::size_t k_most_conductors = 64;
        n = rounded <= 0.0 ? 0
            : rounded >= static_cast<double>(k_most_conductors) ? k_most_conductors
                                                                 : static_cast<std::size_t>(rounded);
        neutral = static_cast<std::int64_t>(n);
        of_sequence();
        c_made_at = code.frequency;
        sequence_noted = false;
        code.by_sequence = true;
        code.copied_matrices = false;
        continue;
      }
      if (named.kind == CodeProperty::neutral) {
        const DssNumber value = eval_dss_number(property.value, property.quoted, context.variables);
        if (value.ok() && std::abs(value.value) < 1e9) neutral = static_cast<std::int64_t>(std::round(value.value));
        continue;
      }
      // Each `kron=yes` reduces the code standing by its matrices then, at the conductor
      // `neutral` names; one on a one-phase code, or on a code standing by its sequence values,
      // changes nothing.
      if (named.kind == CodeProperty::kron) {
        if (!kron_says_yes(property.value) || code.by_sequence || neutral == 0 || n < 2) continue;
        all_made();
        if (neutral >= 1 && static_cast<std::size_t>(neutral) <= n &&
            eliminate_conductor(code.r, code.x, code.c, static_cast<std::size_t>(neutral - 1))) {
          --n;
          neutral = 0;
          continue;
        }
        const bool among = neutral >= 1 && static_cast<std::size_t>(neutral) <= n;
        failed.note(str_cat("conductor ", neutral, among ? " has no self-impedance" : str_cat(" is not among its ", n)),
                    object.name);
        continue;
      }
      if (named.kind == CodeProperty::basefreq) {
        if (const std::optional<double> value = number(property); value && *value > 0.0) code.frequency = *value;
        continue;
      }
      if (named.kind != CodeProperty::sequence) continue;
      code.none_given = false;
      const std::optional<double> value = number(property);
      if (!value) continue;
      const std::size_t place = named.place;
      // Susceptances in microsiemens per unit length.
      code.sequence[place < 6 ? place : place - 2] =
          place < 6 ? *value : *value * 1e3 / (2.0 * k_pi * code.frequency);
      // OpenDSS (DSS C-API 0.14) notes `c0` without a word: it neither puts the code back to its
      // sequence values nor makes its matrices anew.
      if (place == k_c0_place) continue;
      sequence_noted = true;
      code.by_sequence = true;
      code.copied_matrices = false;
    }
    begin = std::max(begin, end);
    if (sequence_noted) {
      of_sequence();
      c_made_at = code.frequency;
    }
  };
  for (const std::uint32_t end : object.statement_ends) statement(end);
  if (begin < object.properties.size()) statement(object.properties.size());
  if (!copied.empty() && copy_ends_at(object.properties.size())) leave_copy();
  // A line makes its matrices anew from the sequence values of a code that stands by them.
  if (code.by_sequence) of_sequence();
  if (code.by_sequence && n == 1) {
    code.r = DssMatrix{{code.sequence[0]}};
    code.x = DssMatrix{{code.sequence[1]}};
    code.c = DssMatrix{{code.sequence[4]}};
    pending.fill(false);
  }
  if (!code.by_sequence && c_made_at != code.frequency) {
    code.c = scale_matrix(std::move(made(2)), c_made_at / code.frequency);
  }
  all_made();
  return code;
}

}  // namespace

// A full n x n matrix of the written text (full rows or the lower triangle), or nothing.
std::optional<DssMatrix> line_matrix_value(const RawProperty& property, const DssVariables* variables, std::size_t n) {
  DssMatrixResult parsed = parse_dss_matrix(property.value, variables);
  if (!parsed.ok()) return std::nullopt;
  return square_matrix_of_rows(std::move(parsed.matrix), n);
}

FrequencyShift FrequencyShift::between(double own, double solved, double rg, double xg, double rho) noexcept {
  return between(own, solved, rg, xg, rho, own > 0.0 ? EarthReturn::coefficient_of(xg, rho, own) : 0.0);
}

FrequencyShift FrequencyShift::between(double own, double solved, double rg, double xg, double rho,
                                       double coefficient) noexcept {
  FrequencyShift shift;
  if (!(own > 0.0) || !(solved > 0.0) || own == solved) return shift;
  shift.scale = solved / own;
  shift.resistance = rg * (shift.scale - 1.0);
  // OpenDSS's earth-return reactance grows with the log of the frequency (its coefficient set at
  // a base frequency); the part of it beyond the own frequency's is what the scaling overstates.
  if (!(rho > 0.0)) coefficient = 0.0;
  shift.reactance = xg != 0.0 && std::isfinite(coefficient) ? 0.5 * coefficient * std::log(shift.scale) : 0.0;
  return shift;
}

void FrequencyShift::to_solved(DssMatrix& r, DssMatrix& x, double per) const {
  if (identity()) return;
  for (auto& row : r) {
    for (double& entry : row) entry += resistance / per;
  }
  for (auto& row : x) {
    for (double& entry : row) entry = (entry - reactance / per) * scale;
  }
}

void FrequencyShift::to_own(DssMatrix& r, DssMatrix& x, double per) const {
  if (identity()) return;
  for (auto& row : r) {
    for (double& entry : row) entry -= resistance / per;
  }
  for (auto& row : x) {
    for (double& entry : row) entry = entry / scale + reactance / per;
  }
}

namespace {

// The last `units` of a code outside the ranges "like=" copied into it, or null.
const RawProperty* own_units(const RawObject& object, std::span<const std::pair<std::uint32_t, std::uint32_t>> copied) {
  for (std::size_t at = object.properties.size(); at-- > 0;) {
    const RawProperty& property = object.properties[at];
    if (property.name != "units") continue;
    if (std::none_of(copied.begin(), copied.end(),
                     [at](const auto& range) { return range.first <= at && at < range.second; })) {
      return &property;
    }
  }
  return nullptr;
}

}  // namespace

void read_linecodes(const ScriptClasses& script, DssReadContext& context, MulticonductorNetworkTables& network,
                    LineCodeRegister& codes) {
  network.linecodes.reserve(network.linecodes.size() + script.of("linecode").size());
  FailedReductions failed;
  std::vector<std::string_view> copies_by_matrices;
  for (const RawObject* each : script.of("linecode")) {
    const RawObject& object = *each;
    const ConsumedObject consumed{context, object};
    PropertyView view{object};
    const std::string_view name = object.name;
    const auto counted = read_count_property(context, view, view.get("nphases"), 3);
    if (!counted) mark_defaulted(context, "linecode", name, "nphases");
    const RawProperty* units = view.get("units");
    const std::span<const std::pair<std::uint32_t, std::uint32_t>> copied = script.like_ranges(object);
    // OpenDSS's copy of a code takes no length unit: the code's unit is the last it states itself.
    if (units != nullptr && !copied.empty()) units = own_units(object, copied);
    const std::optional<double> unit =
        read_length_units(context, units ? std::optional<std::string_view>{units->value} : std::nullopt, "linecode",
                          name);
    const double u = unit.value_or(1.0);
    CodeImpedances matrices = code_impedances(context, view, object, network.base_frequency, failed, copied);
    if (matrices.copied_matrices) copies_by_matrices.push_back(name);
    // `kron=yes` eliminates a conductor (a neutral, held at zero voltage) as OpenDSS does at each
    // statement of it; the mark stays in the extras, and the lines of the code have the phases left.
    const std::size_t n = matrices.n;
    if (n < counted.value_or(3)) view.get("neutral");
    if (matrices.none_given) mark_defaulted(context, "linecode", name, "rmatrix");
    // OpenDSS solves at the network's frequency: a code of another base frequency has its
    // susceptances at that one, and its series impedances shifted to it below.
    const double susceptance = 2.0 * k_pi * network.base_frequency * 1e-9 / u * 0.5;
    const double emergency = numeric_property_or_default(context, view, "emergamps", "linecode", name, 600.0);
    LineCodeRegister::Code registered;
    registered.length_unit = unit;
    registered.phases = n;
    registered.table_at = network.linecodes.size();
    registered.sequence = matrices.sequence;
    registered.matrix_form = !matrices.by_sequence;
    registered.frequency = matrices.frequency;
    // The earth return's values are per unit length of the code's values; a line naming the code
    // takes them, the coefficient at the code's frequency.
    const auto earth = [&](std::string_view property, double fallback) {
      const RawProperty* const written = view.peek(property);
      if (written == nullptr) return fallback;
      const DssNumber value = eval_dss_number(written->value, written->quoted, context.variables);
      return value.ok() ? value.value : fallback;
    };
    registered.earth.rg = earth("rg", registered.earth.rg);
    registered.earth.xg = earth("xg", registered.earth.xg);
    registered.earth.rho = earth("rho", registered.earth.rho);
    registered.earth.coefficient =
        EarthReturn::coefficient_of(registered.earth.xg, registered.earth.rho, registered.frequency);
    registered.shift = registered.earth.shift(matrices.frequency, network.base_frequency);
    const FrequencyShift shift = registered.shift;
    codes.by_name.insert_or_assign(dss_fold(name), registered);

    // Made in its place in the table (room for every code was set aside above).
    DistLineCode& code = network.linecodes.emplace_back();
    code.name = name;
    code.n_conductors = n;
    code.b_to = scale_matrix(std::move(matrices.c), susceptance);
    code.b_from = code.b_to;
    zero_matrix_into(code.g_to, n);
    code.g_from = code.g_to;
    code.i_max = FloatList(n, emergency);
    // Built in the context's storage for an element's extras, which the next code reuses.
    DssExtras& extras = context.element_extras;
    view.extras_into(extras);
    if (units) put_text(extras, "units", units->value);
    for (const auto& [property, written] : matrices.unusable) put_text(extras, property, written);
    code.extras = record_element_extras(context, view);
    code.r_series = scale_matrix(std::move(matrices.r), 1.0 / u);
    code.x_series = scale_matrix(std::move(matrices.x), 1.0 / u);
    // The code's (reduced) values at the network's frequency, as its lines solve with them.
    shift.to_solved(code.r_series, code.x_series, u);
  }
  if (!copies_by_matrices.empty()) {
    std::string listed;
    for (const std::string_view code : copies_by_matrices) listed += str_cat(listed.empty() ? "" : ", ", code);
    add_finding(context, core::new_diagnostic(
        k_read_dss_value_unsupported,
        str_cat(copies_by_matrices.size() == 1 ? "linecode " : "linecodes ", listed,
                ": copies a line code (like=) that stands by its matrices; OpenDSS's copy takes the original's "
                "conductors, sequence values and ratings and makes its matrices anew of the sequence values (no "
                "length unit), while the reader copies the matrices")));
  }
  for (const std::string_view cause : failed.order) {
    const FailedReductions::Cause& each = failed.by_cause.find(cause)->second;
    std::string listed;
    for (const std::string_view code : each.codes) listed += str_cat(listed.empty() ? "" : ", ", code);
    add_finding(context, core::new_diagnostic(
        k_read_dss_value_unsupported,
        str_cat(each.codes.size() == 1 ? "linecode " : "linecodes ", listed, ": kron=yes does not reduce (", cause,
                each.count == 1 ? std::string{")"} : str_cat("; ", each.count, " times)"),
                "; OpenDSS stops its compile at such a reduction; ",
                each.codes.size() == 1 ? "the code keeps its conductors" : "each code keeps its conductors")));
  }
}

}  // namespace kelvane::dist::read_internal
