// Messages, codes and debug rendering of `MatrixError`.
#include "matrix/matrix/matrix_error.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "core/validation/text.h"
#include "tx/collect/number_text.h"

namespace kelvane::matrix {
namespace {

using core::str_cat;
using tx::message_float;

// Turns the alternative held by a `MatrixError` into a message, a catalog entry, a category and a
// debug text. `matrix_error_to_error` joins them into a `core::Error`: entry and message make the
// error, the debug text becomes its cause, and a singular network also gets its branch named.
// `matrix_error_category` starts from the same entry, except that a commit failure is judged by
// its own diagnostics. Dispatch runs through `std::visit` with one lambda per alternative, so a
// new alternative does not compile until the message, entry and debug visitors handle it, while
// the tables here are extended by hand.
constexpr std::array<const core::DiagnosticInfo*, 22> k_entries{
    &k_read_matrix_io_failed,
    &k_build_matrix_shape_mismatch,
    &k_build_opf_objective_unsupported,
    &k_build_ac_pf_specification_unsupported,
    &k_build_multi_lindist3flow_coefficient_invalid,
    &k_build_opf_constraint_identity_unknown,
    &k_build_opf_element_identity_duplicate,
    &k_build_sensitivity_singular,
    &k_build_sensitivity_invalid_option,
    &k_build_instance_no_generators,
    &k_build_instance_unsupported_cost_model,
    &k_build_instance_piecewise_cost_invalid,
    &k_build_instance_piecewise_cost_nonconvex,
    &k_build_opf_nodal_cost_unsupported,
    &k_build_instance_concave_cost,
    &k_emit_mtx_failed,
    &k_emit_parquet_failed,
    &k_build_gridfm_empty_batch,
    &k_build_gridfm_scenario_id_overflow,
    &k_build_gridfm_normalized_snapshot,
    &k_build_gridfm_not_a_number,
    &k_build_gridfm_scenario_shape_mismatch,
};
// The list above is published as one area. A `Transmission` failure takes its entry from
// `tx::case_error_entry` instead, and both mismatch kinds share one entry, so the list is shorter
// than the table of kind names.
constexpr std::array<core::DiagnosticArea, 1> k_areas{core::DiagnosticArea{"matrix.errors", k_entries}};

// Indexed by the position of the alternative held, so the names must stand in the order of the
// alternatives of `MatrixError`. A name put in the wrong place shifts the ones after it without a
// compile error, and a list shorter than the stated size would leave empty names at the end. The
// debug text starts with these names too.
constexpr std::array<std::string_view, 25> k_kind_names{
    "Transmission", "Io", "Commit", "DimensionMismatch", "ShapeMismatch", "UnsupportedOpfObjective",
    "UnsupportedAcPfSpecification", "InvalidLinDist3FlowCoefficients", "UnknownConstraintIdentity",
    "DuplicateElementIdentity", "SingularNetwork", "InvalidSensitivityOptions", "NoGenerators",
    "UnsupportedCostModel", "InvalidPiecewiseCost", "NonconvexPiecewiseCost", "PiecewiseNodalCost", "ConcaveCost",
    "Mtx", "Parquet", "EmptyScenarioBatch", "ScenarioIdOverflow", "NormalizedGridfmSnapshot", "NonFiniteGridfmValue",
    "ScenarioShapeMismatch"};

// Inherits from each lambda and brings their call operators into one overload set, so `std::visit`
// picks the lambda by the type of the alternative. Without the using declaration the inherited
// operators would not overload each other and the call would be ambiguous.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Lets `Overloaded{...}` take its template arguments from the lambdas, whose types have no names
// that could be written out.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// --- Debug pieces ---

std::string debug_text(std::string_view text) {
  // The text is escaped between two quotes, so a line break in it does not break the output and a
  // quote in it cannot be taken for the end: the three characters a"b come out as "a\"b".
  std::string out = "\"";
  // Reading the bytes as unsigned matters for UTF-8 text: where char is signed, a byte of 0x80 or
  // more would be negative, pass the `c < 0x20` test and be escaped. As it is, such bytes are
  // copied unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char escaped[12];
          std::snprintf(escaped, sizeof escaped, "\\u{%x}", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// A float in the shortest form that reads back: positional from 1e-4 up to below 1e16 (".0" on a
// whole number), otherwise "{mantissa}e{exponent}".
std::string debug_float(double value) {
  // NaN and the infinities are settled first, because the range test below would send them to the
  // exponent path, where the text is expected to hold an 'e'.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[64];
  const double magnitude = std::fabs(value);
  // Zero needs its own test, as it lies below 1e-4 and would otherwise be written with an
  // exponent. Negative zero keeps its sign and comes out as "-0.0".
  if (magnitude == 0.0 || (magnitude >= 1e-4 && magnitude < 1e16)) {
    // Without a precision argument `std::to_chars` writes the fewest digits that read back to the
    // same value. The range limits keep the positional text short enough for the buffer; a value
    // such as 1e300 would need some 300 digits here.
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed).ptr;
    std::string text{buffer, end};
    // A whole number has no point in this form, so 3 becomes "3.0" and still reads as a float,
    // while 0.5 is left alone.
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
  }
  // `std::to_chars` writes the exponent with a sign and at least two digits, and the steps below
  // reduce it to the plain form: 1.5e-07 becomes "1.5e-7" and 1e+16 becomes "1e16".
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
  const std::string_view text{buffer, static_cast<std::size_t>(end - buffer)};
  const std::size_t e = text.find('e');
  std::string out{text.substr(0, e)};
  out += 'e';
  std::string_view exponent = text.substr(e + 1);
  bool negative = false;
  // The sign is taken off before the leading zeros, since the loop that strips them looks at the
  // front character. That loop stops at one digit, so an exponent cannot become empty.
  if (!exponent.empty() && (exponent.front() == '+' || exponent.front() == '-')) {
    negative = exponent.front() == '-';
    exponent.remove_prefix(1);
  }
  while (exponent.size() > 1 && exponent.front() == '0') exponent.remove_prefix(1);
  // A minus is put back, while a plus stays dropped.
  if (negative) out += '-';
  out += exponent;
  return out;
}

// Adds four spaces after each line break and leaves the first line alone, because the caller has
// already placed it after a field name or its own indent. Each enclosing record runs this over the
// whole inner text, so a value nested two levels deep ends up eight spaces in without any depth
// being passed along.
std::string indent_continuation(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '\n') out += "    ";
  }
  return out;
}

// A record's rendering from its fields (already rendered in the same form).
std::string debug_record(std::string_view name, const std::vector<std::pair<std::string_view, std::string>>& fields,
                         bool alternate) {
  // A record without fields is its bare name with no braces, in both forms.
  if (fields.empty()) return std::string{name};
  std::string out{name};
  // The compact form stays on one line, as in PiecewiseNodalCost { gen_index: 3 }. The values are
  // inserted as they are, so they must have been rendered in the compact form as well.
  if (!alternate) {
    out += " { ";
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) out += ", ";
      out += str_cat(fields[i].first, ": ", fields[i].second);
    }
    return out + " }";
  }
  out += " {\n";
  // Each field takes its own line with a comma after it, the last one included. An inner record
  // ending in a line with a closing brace has that brace moved under its field name by the
  // continuation indent.
  for (const auto& [field, value] : fields) out += str_cat("    ", field, ": ", indent_continuation(value), ",\n");
  return out + "}";
}

// Renders an alternative that holds one value without a field name, such as Mtx("disk full"). The
// alternate form puts the value on lines of its own, indented by four, with a comma after it.
std::string debug_wrapper(std::string_view name, const std::string& inner, bool alternate) {
  if (!alternate) return str_cat(name, "(", inner, ")");
  return str_cat(name, "(\n    ", indent_continuation(inner), ",\n)");
}

std::string count(std::size_t value) { return str_cat(value); }
std::string signed_count(std::int64_t value) { return str_cat(value); }

// `os_error` is printed even when it is 0, so the record has the same two fields for each cause.
std::string debug_cause(const core::ErrorCause& cause, bool alternate) {
  return debug_record("ErrorCause", {{"text", debug_text(cause.text)}, {"os_error", str_cat(cause.os_error)}},
                      alternate);
}

}  // namespace

std::string_view MatrixError::kind_name() const noexcept { return k_kind_names[value_.index()]; }

// Gives a clause, not a full sentence: `matrix_error_message` puts it behind the generator's
// number. For generator 2 with one declared breakpoint the whole reads "generator 2 has an invalid
// piecewise linear cost: need at least two breakpoints, got 1". A capital letter or a full stop
// here would end up in the middle of that text.
std::string piecewise_cost_reason_message(const PiecewiseCostReason& reason) {
  return std::visit(Overloaded{
                        [](const FewerThanTwoBreakpoints& r) {
                          return str_cat("need at least two breakpoints, got ", r.declared);
                        },
                        [](const TruncatedBreakpoints& r) {
                          return str_cat("declared breakpoints require ", r.expected_values, " values, got ", r.got);
                        },
                        [](const NonFinitePoint& r) {
                          return str_cat("breakpoint ", r.point, " has a non-finite coordinate");
                        },
                        [](const NonIncreasingPower& r) {
                          return str_cat("breakpoint ", r.point, " does not have greater power than its predecessor");
                        },
                    },
                    reason);
}

std::string snapshot_shape_reason_message(const SnapshotShapeReason& reason) {
  // The wording is the same as in `element_counts_message` of the GridFM blocks, so a change to
  // one has to be made in the other if they are to stay alike.
  const auto counts = [](const ElementCounts& c) {
    return str_cat(c.buses, " buses, ", c.branches, " branches, ", c.gens, " gens");
  };
  return std::visit(Overloaded{
                        [&](const CountsShape& r) {
                          // The snapshot at hand comes first and the one it is compared with
                          // second, while the debug form lists `expected` before `got`.
                          return str_cat("got (", counts(r.got), ") vs the first snapshot's (", counts(r.expected), ")");
                        },
                        [](const BusOrderShape&) {
                          // The string is built explicitly because `std::visit` needs the same
                          // return type from each lambda; a bare literal would make this one
                          // return a pointer.
                          return std::string{"counts match but the bus ids are in a different order"};
                        },
                        [](const BranchOrderShape&) {
                          return std::string{"counts match but branch endpoints or identities differ by row"};
                        },
                        [](const GeneratorOrderShape&) {
                          return std::string{"counts match but generator buses or identities differ by row"};
                        },
                        [](const BaseMvaShape&) { return std::string{"base_mva differs from the first snapshot"}; },
                        [](const DuplicateScenarioIdShape& r) {
                          return str_cat("scenario id ", r.scenario, " is already used by snapshot ", r.first_index);
                        },
                    },
                    reason);
}

// The message of a `MatrixError`. Transmission, I/O and commit failures pass on text that comes
// from the error they wrap, and the other kinds build theirs from their own fields.
// `matrix_error_to_error` uses the result as the text of the error it makes.
std::string matrix_error_message(const MatrixError& error) {
  using E = MatrixError;
  return std::visit(
      Overloaded{
          [](const E::Transmission& e) { return tx::display_case_error(e.error); },
          [](const E::Io& e) { return e.error.text; },
          [](const E::Commit& e) {
            // The first diagnostic of severity Error supplies the message, so a warning listed
            // ahead of it is passed over. When none has that severity, the fixed fallback text is
            // returned instead of an empty message.
            for (const core::Diagnostic& d : e.error.diagnostics()) {
              if (d.severity == core::Severity::Error) return d.message;
            }
            return std::string{core::k_error_without_diagnostic_text};
          },
          [](const E::DimensionMismatch& e) {
            // The matrix is square, so `n` is printed for both dimensions: n = 5 with a vector of
            // 4 gives "matrix is 5x5 but RHS has length 4".
            return str_cat("output dimension mismatch: matrix is ", e.n, "x", e.n, " but RHS has length ", e.b_len);
          },
          [](const E::ShapeMismatch& e) {
            return str_cat("dimension mismatch: `", e.what, "` expected length ", e.expected, ", got ", e.got);
          },
          [](const E::UnsupportedOpfObjective& e) { return str_cat("unsupported OPF objective: ", e.reason); },
          [](const E::UnsupportedAcPfSpecification&) {
            return std::string{"unsupported AC power flow bus specification"};
          },
          [](const E::InvalidLinDist3FlowCoefficients& e) {
            return str_cat("invalid LinDist3Flow coefficient input: ", e.reason);
          },
          [](const E::UnknownConstraintIdentity& e) {
            return str_cat(e.family, " constraint selection names unknown identity `", e.identity, "`");
          },
          [](const E::DuplicateElementIdentity& e) {
            return str_cat(e.family, " has duplicate stable identity `", e.identity, "`");
          },
          [](const E::SingularNetwork&) {
            return std::string{
                "DC sensitivity solve failed: the reference-grounded Laplacian is singular even though every "
                "component is grounded"};
          },
          [](const E::InvalidSensitivityOptions& e) { return str_cat("invalid DC sensitivity option: ", e.reason); },
          [](const E::NoGenerators&) {
            return std::string{"case has no generators; DC-OPF requires an `mpc.gen` block"};
          },
          [](const E::UnsupportedCostModel& e) {
            // The cast makes `model` print as a number even if the field is a character-sized
            // integer, which could otherwise be written as a character. The debug form casts it
            // for the same reason.
            return str_cat("generator ", e.gen_index, " has an unsupported cost model (model ",
                           static_cast<unsigned>(e.model), ", ncost ", e.ncost,
                           "); need polynomial model 2 with degree ≤ 2");
          },
          [](const E::InvalidPiecewiseCost& e) {
            return str_cat("generator ", e.gen_index, " has an invalid piecewise linear cost: ",
                           piecewise_cost_reason_message(e.reason));
          },
          [](const E::NonconvexPiecewiseCost& e) {
            return str_cat("generator ", e.gen_index, " has a nonconvex piecewise linear cost: segment ", e.segment,
                           " has a lower slope than the preceding segment");
          },
          [](const E::PiecewiseNodalCost& e) {
            return str_cat("generator ", e.gen_index,
                           " has a piecewise linear cost that cannot be projected to one nodal quadratic cost");
          },
          [](const E::ConcaveCost& e) {
            // The coefficient goes through `message_float` here and through `debug_float` in the
            // debug text, so a change to one leaves the other form as it is.
            return str_cat("generator ", e.gen_index, " has a concave cost row (c2 = ", message_float(e.c2),
                           "); need a nonnegative quadratic coefficient");
          },
          [](const E::Mtx& e) { return str_cat("matrix-market I/O: ", e.error); },
          [](const E::Parquet& e) { return str_cat("gridfm Parquet export: ", e.error); },
          [](const E::EmptyScenarioBatch&) {
            return std::string{"gridfm scenario batch is empty; provide at least one snapshot"};
          },
          [](const E::ScenarioIdOverflow& e) {
            return str_cat("gridfm scenario id overflows i64 when numbering snapshot ", e.index, " from base ",
                           e.base);
          },
          [](const E::NormalizedGridfmSnapshot& e) {
            return str_cat("gridfm snapshot scenario ", e.scenario,
                           " is normalized; gridfm export expects raw MW and degree fields");
          },
          [](const E::NonFiniteGridfmValue& e) {
            return str_cat("gridfm snapshot scenario ", e.scenario, " has non-finite ", e.element, " row ", e.row,
                           " field `", e.field, "`: ", message_float(e.value));
          },
          [](const E::ScenarioShapeMismatch& e) {
            // The reason sits between two fixed parts, the second of which states what a batch
            // requires and follows whatever the reason is.
            return str_cat("gridfm snapshot ", e.index, " doesn't align with the scenario batch: ",
                           snapshot_shape_reason_message(e.reason),
                           "; a batch requires unique scenario ids, one system base, and fixed bus/branch/gen row "
                           "identities");
          },
      },
      error.value());
}

// Picks the catalog entry by kind alone, except for transmission and commit failures, which look
// into the error they hold. The lambdas spell out a reference return type because a deduced one
// would be a copy, and the reference handed back would then point to a temporary.
const core::DiagnosticInfo& matrix_error_entry(const MatrixError& error) noexcept {
  using E = MatrixError;
  return std::visit(
      Overloaded{
          [](const E::Transmission& e) -> const core::DiagnosticInfo& { return tx::case_error_entry(e.error.kind()); },
          [](const E::Io&) -> const core::DiagnosticInfo& { return k_read_matrix_io_failed; },
          [](const E::Commit& e) -> const core::DiagnosticInfo& {
            // The front diagnostic lends its entry, whatever its severity. The empty test has to
            // come first, as `front` on an empty list is undefined, and a diagnostic without an
            // entry falls back to `k_emit_mtx_failed`.
            const auto& diagnostics = e.error.diagnostics();
            if (!diagnostics.empty() && diagnostics.front().info() != nullptr) return *diagnostics.front().info();
            return k_emit_mtx_failed;
          },
          [](const E::DimensionMismatch&) -> const core::DiagnosticInfo& { return k_build_matrix_shape_mismatch; },
          [](const E::ShapeMismatch&) -> const core::DiagnosticInfo& { return k_build_matrix_shape_mismatch; },
          [](const E::UnsupportedOpfObjective&) -> const core::DiagnosticInfo& {
            return k_build_opf_objective_unsupported;
          },
          [](const E::UnsupportedAcPfSpecification&) -> const core::DiagnosticInfo& {
            return k_build_ac_pf_specification_unsupported;
          },
          [](const E::InvalidLinDist3FlowCoefficients&) -> const core::DiagnosticInfo& {
            return k_build_multi_lindist3flow_coefficient_invalid;
          },
          [](const E::UnknownConstraintIdentity&) -> const core::DiagnosticInfo& {
            return k_build_opf_constraint_identity_unknown;
          },
          [](const E::DuplicateElementIdentity&) -> const core::DiagnosticInfo& {
            return k_build_opf_element_identity_duplicate;
          },
          [](const E::SingularNetwork&) -> const core::DiagnosticInfo& { return k_build_sensitivity_singular; },
          [](const E::InvalidSensitivityOptions&) -> const core::DiagnosticInfo& {
            return k_build_sensitivity_invalid_option;
          },
          [](const E::NoGenerators&) -> const core::DiagnosticInfo& { return k_build_instance_no_generators; },
          [](const E::UnsupportedCostModel&) -> const core::DiagnosticInfo& {
            return k_build_instance_unsupported_cost_model;
          },
          [](const E::InvalidPiecewiseCost&) -> const core::DiagnosticInfo& {
            return k_build_instance_piecewise_cost_invalid;
          },
          [](const E::NonconvexPiecewiseCost&) -> const core::DiagnosticInfo& {
            return k_build_instance_piecewise_cost_nonconvex;
          },
          [](const E::PiecewiseNodalCost&) -> const core::DiagnosticInfo& { return k_build_opf_nodal_cost_unsupported; },
          [](const E::ConcaveCost&) -> const core::DiagnosticInfo& { return k_build_instance_concave_cost; },
          [](const E::Mtx&) -> const core::DiagnosticInfo& { return k_emit_mtx_failed; },
          [](const E::Parquet&) -> const core::DiagnosticInfo& { return k_emit_parquet_failed; },
          [](const E::EmptyScenarioBatch&) -> const core::DiagnosticInfo& { return k_build_gridfm_empty_batch; },
          [](const E::ScenarioIdOverflow&) -> const core::DiagnosticInfo& {
            return k_build_gridfm_scenario_id_overflow;
          },
          [](const E::NormalizedGridfmSnapshot&) -> const core::DiagnosticInfo& {
            return k_build_gridfm_normalized_snapshot;
          },
          [](const E::NonFiniteGridfmValue&) -> const core::DiagnosticInfo& { return k_build_gridfm_not_a_number; },
          [](const E::ScenarioShapeMismatch&) -> const core::DiagnosticInfo& {
            return k_build_gridfm_scenario_shape_mismatch;
          },
      },
      error.value());
}

// The category normally comes from the entry, with Data where the entry states none. A commit
// failure is handled ahead of that, because its category follows the first diagnostic of severity
// Error, not the front one that `matrix_error_entry` uses.
core::ErrorCategory matrix_error_category(const MatrixError& error) noexcept {
  if (const auto* commit = std::get_if<MatrixError::Commit>(&error.value())) {
    for (const core::Diagnostic& diagnostic : commit->error.diagnostics()) {
      if (diagnostic.severity != core::Severity::Error) continue;
      const core::DiagnosticInfo* entry = diagnostic.info();
      // The first error decides and the loop ends here, even if that diagnostic has no entry or
      // its entry has no category; both cases give Data, and later errors are not consulted. With
      // a warning first and an error second, the error's category is returned.
      return entry && entry->category ? *entry->category : core::ErrorCategory::Data;
    }
    // Reached when the diagnostics are empty or hold no error.
    return core::ErrorCategory::Data;
  }
  return matrix_error_entry(error).category.value_or(core::ErrorCategory::Data);
}

// Converts the typed error into the general one. The singular branch is named on the front
// diagnostic, so the error made from the entry and message must hold at least one. This step comes
// before the cause is attached, because `made` is moved from in the last line.
core::Error matrix_error_to_error(const MatrixError& error) {
  core::Error made = core::new_error(matrix_error_entry(error), matrix_error_message(error));
  if (const auto* singular = std::get_if<MatrixError::SingularNetwork>(&error.value())) {
    name_singular_element(made.diagnostics().front(), *singular);
  }
  // The debug text keeps the kind and its field values readable in the cause after the typed error
  // is gone.
  return core::attach_error_cause(std::move(made), core::ErrorCause{debug_matrix_error(error), 0});
}

// Adds the branch to a diagnostic: as its target, as two details and in the suggested action. An
// empty `element` means that no branch is known, and the diagnostic is then left untouched.
void name_singular_element(core::Diagnostic& diagnostic, const MatrixError::SingularNetwork& singular) {
  if (singular.element.empty()) return;
  // The target call returns a new diagnostic instead of changing the given one. If it fails, the
  // old one stays in place without the target and still receives the details and the action. The
  // replacement comes before them so that they are written to the diagnostic that is kept.
  core::Result<core::Diagnostic> targeted = core::new_diagnostic_target(diagnostic, singular.element);
  if (targeted.ok()) diagnostic = std::move(targeted).value();
  // The result is dropped on purpose: a detail that cannot be inserted does not stop the failure
  // itself from being reported.
  static_cast<void>(core::insert_diagnostic_detail(diagnostic, "element", core::DetailValue::string(singular.element)));
  static_cast<void>(core::insert_diagnostic_detail(diagnostic, "reason", core::DetailValue::string(singular.reason)));
  // Replaces whatever action the diagnostic held before.
  diagnostic.suggested_action = core::str_cat("give branch `", singular.element,
                                              "` a nonzero reactance, or join its buses with a switch");
}

std::string debug_element_counts(const ElementCounts& counts, bool alternate) {
  return debug_record("ElementCounts",
                      {{"buses", count(counts.buses)}, {"branches", count(counts.branches)}, {"gens", count(counts.gens)}},
                      alternate);
}

std::string debug_piecewise_cost_reason(const PiecewiseCostReason& reason, bool alternate) {
  return std::visit(Overloaded{
                        [&](const FewerThanTwoBreakpoints& r) {
                          return debug_record("FewerThanTwoBreakpoints", {{"declared", count(r.declared)}}, alternate);
                        },
                        [&](const TruncatedBreakpoints& r) {
                          // The printed names are written out here and need not match the type
                          // names: `TruncatedBreakpoints` prints as Truncated. Renaming a type
                          // therefore leaves the debug text unchanged.
                          return debug_record("Truncated",
                                              {{"expected_values", count(r.expected_values)}, {"got", count(r.got)}},
                                              alternate);
                        },
                        [&](const NonFinitePoint& r) {
                          return debug_record("NonFinitePoint", {{"point", count(r.point)}}, alternate);
                        },
                        [&](const NonIncreasingPower& r) {
                          return debug_record("NonIncreasingPower", {{"point", count(r.point)}}, alternate);
                        },
                    },
                    reason);
}

std::string debug_snapshot_shape_reason(const SnapshotShapeReason& reason, bool alternate) {
  return std::visit(Overloaded{
                        [&](const CountsShape& r) {
                          // `alternate` is passed on to the inner records so that one rendering
                          // does not mix both forms; the outer record then indents their lines.
                          return debug_record("Counts",
                                              {{"expected", debug_element_counts(r.expected, alternate)},
                                               {"got", debug_element_counts(r.got, alternate)}},
                                              alternate);
                        },
                        [](const BusOrderShape&) { return std::string{"BusOrder"}; },
                        [](const BranchOrderShape&) { return std::string{"BranchOrder"}; },
                        [](const GeneratorOrderShape&) { return std::string{"GeneratorOrder"}; },
                        [](const BaseMvaShape&) { return std::string{"BaseMva"}; },
                        [&](const DuplicateScenarioIdShape& r) {
                          return debug_record("DuplicateScenarioId",
                                              {{"scenario", signed_count(r.scenario)}, {"first_index", count(r.first_index)}},
                                              alternate);
                        },
                    },
                    reason);
}

// Renders the kind name followed by its data. Kinds with named fields go through `record`, those
// wrapping a single value through `debug_wrapper`, and those without data give the name alone.
std::string debug_matrix_error(const MatrixError& error, bool alternate) {
  using E = MatrixError;
  const std::string_view name = error.kind_name();
  // Taking the vector as a declared parameter type lets the lambdas below pass plain braced lists,
  // from which a generic parameter could not deduce a type.
  const auto record = [&](std::vector<std::pair<std::string_view, std::string>> fields) {
    return debug_record(name, fields, alternate);
  };
  return std::visit(
      Overloaded{
          [&](const E::Transmission& e) { return debug_wrapper(name, tx::debug_case_error(e.error), alternate); },
          [&](const E::Io& e) { return debug_wrapper(name, debug_cause(e.error, alternate), alternate); },
          [&](const E::Commit& e) { return debug_wrapper(name, core::debug_string(e.error), alternate); },
          [&](const E::DimensionMismatch& e) { return record({{"n", count(e.n)}, {"b_len", count(e.b_len)}}); },
          [&](const E::ShapeMismatch& e) {
            return record({{"what", debug_text(e.what)}, {"expected", count(e.expected)}, {"got", count(e.got)}});
          },
          [&](const E::UnsupportedOpfObjective& e) { return record({{"reason", debug_text(e.reason)}}); },
          [&](const E::UnsupportedAcPfSpecification&) { return std::string{name}; },
          [&](const E::InvalidLinDist3FlowCoefficients& e) { return record({{"reason", debug_text(e.reason)}}); },
          [&](const E::UnknownConstraintIdentity& e) {
            return record({{"family", debug_text(e.family)}, {"identity", debug_text(e.identity)}});
          },
          [&](const E::DuplicateElementIdentity& e) {
            return record({{"family", debug_text(e.family)}, {"identity", debug_text(e.identity)}});
          },
          [&](const E::SingularNetwork& e) {
            // Without an element the fields are left out, the same test by which
            // `name_singular_element` decides to add nothing.
            if (e.element.empty()) return std::string{name};
            return record({{"element", debug_text(e.element)}, {"reason", debug_text(e.reason)}});
          },
          [&](const E::InvalidSensitivityOptions& e) { return record({{"reason", debug_text(e.reason)}}); },
          [&](const E::NoGenerators&) { return std::string{name}; },
          [&](const E::UnsupportedCostModel& e) {
            return record({{"gen_index", count(e.gen_index)},
                           {"model", str_cat(static_cast<unsigned>(e.model))},
                           {"ncost", count(e.ncost)}});
          },
          [&](const E::InvalidPiecewiseCost& e) {
            // In the compact form, generator 2 with one declared breakpoint gives
            // InvalidPiecewiseCost { gen_index: 2, reason: FewerThanTwoBreakpoints { declared: 1 }
            // }.
            return record(
                {{"gen_index", count(e.gen_index)}, {"reason", debug_piecewise_cost_reason(e.reason, alternate)}});
          },
          [&](const E::NonconvexPiecewiseCost& e) {
            return record({{"gen_index", count(e.gen_index)}, {"segment", count(e.segment)}});
          },
          [&](const E::PiecewiseNodalCost& e) { return record({{"gen_index", count(e.gen_index)}}); },
          [&](const E::ConcaveCost& e) { return record({{"gen_index", count(e.gen_index)}, {"c2", debug_float(e.c2)}}); },
          [&](const E::Mtx& e) { return debug_wrapper(name, debug_text(e.error), alternate); },
          [&](const E::Parquet& e) { return debug_wrapper(name, debug_text(e.error), alternate); },
          [&](const E::EmptyScenarioBatch&) { return std::string{name}; },
          [&](const E::ScenarioIdOverflow& e) { return record({{"base", signed_count(e.base)}, {"index", count(e.index)}}); },
          [&](const E::NormalizedGridfmSnapshot& e) { return record({{"scenario", signed_count(e.scenario)}}); },
          [&](const E::NonFiniteGridfmValue& e) {
            // `debug_float` matters for this kind, as the value may be NaN or infinite and is then
            // written as NaN, inf or -inf.
            return record({{"scenario", signed_count(e.scenario)},
                           {"element", debug_text(e.element)},
                           {"row", count(e.row)},
                           {"field", debug_text(e.field)},
                           {"value", debug_float(e.value)}});
          },
          [&](const E::ScenarioShapeMismatch& e) {
            return record({{"index", count(e.index)}, {"reason", debug_snapshot_shape_reason(e.reason, alternate)}});
          },
      },
      error.value());
}

// The returned span does not own its elements; it stays valid because `k_areas` has static
// storage.
std::span<const core::DiagnosticArea> matrix_error_diagnostic_areas() noexcept { return k_areas; }

}  // namespace kelvane::matrix
