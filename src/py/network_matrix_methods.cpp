// `_BalancedNetwork` matrix methods: admittance parts, fast-decoupled and linear AC matrices,
// adjacency, PTDF and LODF, the analysis index map, and the DC operator products.
//
// Every method binds its arguments, takes a shared borrow of the handle, converts the arguments in
// signature order, reads its option texts, and only then looks at the network.
#include "py/network_matrix_methods.h"

#include <optional>
#include <string_view>
#include <utility>

#include "matrix/matrix/sensitivity.h"
#include "matrix/matrix/ybus.h"
#include "py/arguments.h"
#include "py/boundary.h"
#include "py/classes.h"
#include "py/conversions.h"
#include "py/errors.h"
#include "py/matrix_helpers.h"
#include "py/network_classes.h"

namespace kelvane::py {
namespace {

// Computes network matrices and DC vectors and hands them to Python as COO tuples, lists of floats
// or dicts of axis labels. Each handler binds its arguments with a spec, then does its work in a
// lambda that `with_network` runs under a shared borrow. The admittance, fast-decoupled, linear
// AC, adjacency, sensitivity and index map methods work on the view from `analysis_view`, while
// the DC products go from the held network through `call_dc_operator_method`. Templates let
// related methods share one body, and the table at the end ties each instantiation to its Python
// name. An empty `ObjectRef` signals failure throughout.
constexpr std::string_view k_class = "_BalancedNetwork";
// Used by the DC methods when no formula is given. `ptdf` and `lodf` do not use it: they pass the
// missing formula on to `extract_sensitivity_options`.
constexpr std::string_view k_default_formula = "series_susceptance";

// --- Argument shapes ---

constexpr KeywordOnlyParameter k_ybus_flags[] = {{"include_taps"}, {"include_shifts"}, {"skip_zero_impedance"}};
// Shared by the scheme, operator and angle specs. The flag takes the slot after the named
// parameters, so it is `arguments[1]` with one parameter before it and `arguments[2]` with two.
constexpr KeywordOnlyParameter k_skip_flag[] = {{"skip_zero_impedance"}};
constexpr KeywordOnlyParameter k_index_map_flags[] = {{"zero_resistance"}, {"skip_zero_impedance"}};
constexpr std::string_view k_scheme_parameter[] = {"scheme"};
constexpr std::string_view k_sensitivity_parameters[] = {"formula", "solver"};
constexpr std::string_view k_formula_parameter[] = {"formula"};
constexpr std::string_view k_angle_parameters[] = {"voltage_angles", "formula"};

// These builders are constexpr so that each handler can keep its spec as a static constant, with
// just the method name differing between methods of the same shape.
constexpr ArgumentSpec ybus_spec(std::string_view name) { return {name, k_class, {}, 0, 0, k_ybus_flags}; }
constexpr ArgumentSpec scheme_spec(std::string_view name) { return {name, k_class, k_scheme_parameter, 0, 0, k_skip_flag}; }
constexpr ArgumentSpec sensitivity_spec(std::string_view name) { return {name, k_class, k_sensitivity_parameters, 0, 0}; }
constexpr ArgumentSpec operator_spec(std::string_view name) { return {name, k_class, k_formula_parameter, 0, 0, k_skip_flag}; }
// `voltage_angles` has no default, unlike the other parameters of these methods, so
// `dc_angle_method` reads slot 0 without testing for absence. The formula is slot 1 and the flag
// slot 2.
constexpr ArgumentSpec angle_spec(std::string_view name) { return {name, k_class, k_angle_parameters, 0, 1, k_skip_flag}; }

// --- Shared steps ---

// Runs `body(handle)` under a shared borrow of the handle.
template <class Body>
ObjectRef with_network(PyObject* self, Body body) {
  // The body gets the handle and not just the network, because `analysis_view` also needs the
  // cached index. The borrow lasts until the body has built its Python result, so views into the
  // handle stay usable throughout.
  BalancedNetworkHandle& handle = held<BalancedNetworkHandle>(self);
  auto borrow = borrow_shared(handle.borrow);
  if (!borrow) return {};
  return body(handle);
}

// A text argument that may be omitted or None (then nothing).
bool read_optional_text(PyObject* value, std::string_view name, std::optional<std::string_view>& out) {
  // True with `out` untouched means "not given", and the caller picks the default; false means the
  // conversion failed and the caller must return at once.
  if (!value || value == Py_None) return true;
  auto text = text_argument(value, name);
  if (!text) return false;
  // `out` is a view and owns no text, so it must not be kept beyond the call whose argument it
  // came from.
  out = *text;
  return true;
}

// A flag argument; `out` keeps its default when the flag was not passed.
bool flag(PyObject* value, std::string_view name, bool& out) {
  // Only an omitted flag keeps the default. An explicit None is not treated as absent here, unlike
  // in `read_optional_text`, and goes on to the bool conversion.
  if (!value) return true;
  auto converted = bool_argument(value, name);
  if (!converted) return false;
  out = *converted;
  return true;
}

// The network with the buses open substation switches part split, its three-winding transformers
// expanded and the buses closed switches join merged, and its index (the handle's cached one when
// there is nothing to split, expand or merge).
std::optional<tx::IndexedView> analysis_view(const BalancedNetworkHandle& handle) {
  auto view = tx::calculation_view(handle.inner.value(), handle.index);
  if (!view.ok()) {
    // The returned `ObjectRef` is ignored since this function has another return type; what counts
    // is the Python error it sets, which callers rely on when they return empty.
    raise_case_error(view.error());
    return std::nullopt;
  }
  // Moves the view out of the result, avoiding a copy of a network that may have been rebuilt.
  return std::move(view).value();
}

// Common exit for the builders that return one matrix, so their errors are turned into Python
// exceptions in the same way.
ObjectRef matrix_result_to_py(matrix::MatrixResult<matrix::CsrMatrix> result) {
  if (!result.ok()) return matrix_error_to_py_err(result.error());
  return sparse_to_coo_tuple(result.value());
}

ObjectRef position_list(std::span<const std::uint64_t> values) {
  // A list created with a length has null slots until they are filled, so the loop has to set each
  // of them before the list is handed out. Three values fill slots 0 to 2; an empty span gives an
  // empty list.
  ObjectRef list = new_list(static_cast<Py_ssize_t>(values.size()));
  for (std::size_t i = 0; i < values.size(); ++i) {
    // PyList_SetItem takes over the reference, which is why the new int is released from its
    // `ObjectRef`.
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), new_int(values[i]).release());
  }
  return list;
}

// Same scheme as `position_list`: presized, then filled slot by slot with references the list
// takes over.
ObjectRef str_list(std::span<const std::string> values) {
  ObjectRef list = new_list(static_cast<Py_ssize_t>(values.size()));
  for (std::size_t i = 0; i < values.size(); ++i) {
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), new_str(values[i]).release());
  }
  return list;
}

// Sets `dict[key] = value` (a new reference, released here); false with the error on failure.
bool set_item(PyObject* dict, const char* key, ObjectRef value) {
  // A null `value` means its builder failed, so callers can nest the builder in the call and test
  // once. PyDict_SetItemString adds its own reference, unlike the list and tuple setters, so
  // `get()` is right here and `release()` would leak.
  return value && PyDict_SetItemString(dict, key, value.get()) == 0;
}

// --- Admittance, fast-decoupled, linear AC and adjacency matrices ---

ObjectRef ybus_parts(PyObject* self, PyObject* args, PyObject* kwargs) {
  static constexpr ArgumentSpec spec = ybus_spec("ybus_parts");
  CallArguments<3> arguments;
  if (!arguments.extract(spec, args, kwargs)) return {};
  return with_network(self, [&](const BalancedNetworkHandle& handle) -> ObjectRef {
    bool include_taps = true;
    bool include_shifts = true;
    // The default for `skip_zero_impedance` comes from YbusOptions itself, whereas the other two
    // flags start from the literals above. The docstring states False for it, so a changed default
    // there has to be matched in the text.
    matrix::YbusOptions options;
    if (!flag(arguments[0], "include_taps", include_taps) || !flag(arguments[1], "include_shifts", include_shifts) ||
        !flag(arguments[2], "skip_zero_impedance", options.skip_zero_impedance)) {
      return {};
    }
    // The Python flags say what to include and the options say what to neutralise, so both are
    // inverted: `include_taps=False` sets `unit_taps` to true, and the defaults leave both options
    // false.
    options.unit_taps = !include_taps;
    options.zero_shifts = !include_shifts;
    auto view = analysis_view(handle);
    if (!view) return {};
    auto parts = matrix::build_ybus_parts(*view, options);
    if (!parts.ok()) return matrix_error_to_py_err(parts.error());
    // Both parts come from one build and so share the same options and view. Each conversion is
    // checked before the pair is made, so that no null ends up in the tuple.
    ObjectRef g = sparse_to_coo_tuple(parts.value().g);
    if (!g) return {};
    ObjectRef b = sparse_to_coo_tuple(parts.value().b);
    if (!b) return {};
    ObjectRef pair = new_tuple(2);
    PyTuple_SetItem(pair.get(), 0, g.release());
    PyTuple_SetItem(pair.get(), 1, b.release());
    return pair;
  });
}

template <bool Prime>
ObjectRef fast_decoupled(PyObject* self, PyObject* args, PyObject* kwargs) {
  // `Prime` picks the method name for argument errors here and the builder at the end; the two
  // choices must stay in step with the table entry.
  static constexpr ArgumentSpec spec = scheme_spec(Prime ? "bprime" : "bdoubleprime");
  CallArguments<2> arguments;
  if (!arguments.extract(spec, args, kwargs)) return {};
  return with_network(self, [&](const BalancedNetworkHandle& handle) -> ObjectRef {
    std::optional<std::string_view> scheme_text;
    bool skip_zero_impedance = false;
    if (!read_optional_text(arguments[0], "scheme", scheme_text) ||
        !flag(arguments[1], "skip_zero_impedance", skip_zero_impedance)) {
      return {};
    }
    // An omitted scheme and None both become "bx". The text is checked before `analysis_view`, so
    // a bad scheme is refused without the cost of preparing the network.
    auto scheme = extract_fast_decoupled_scheme(scheme_text.value_or("bx"));
    if (!scheme) return {};
    auto view = analysis_view(handle);
    if (!view) return {};
    return matrix_result_to_py(Prime ? matrix::build_bprime(*view, *scheme, skip_zero_impedance)
                                     : matrix::build_bdoubleprime(*view, *scheme, skip_zero_impedance));
  });
}

ObjectRef lacpf(PyObject* self, PyObject* args, PyObject* kwargs) {
  // Reuses the `ybus_parts` shape because the three flags and their order are the same.
  static constexpr ArgumentSpec spec = ybus_spec("lacpf");
  CallArguments<3> arguments;
  if (!arguments.extract(spec, args, kwargs)) return {};
  return with_network(self, [&](const BalancedNetworkHandle& handle) -> ObjectRef {
    bool include_taps = true;
    bool include_shifts = true;
    bool skip_zero_impedance = false;
    if (!flag(arguments[0], "include_taps", include_taps) || !flag(arguments[1], "include_shifts", include_shifts) ||
        !flag(arguments[2], "skip_zero_impedance", skip_zero_impedance)) {
      return {};
    }
    auto view = analysis_view(handle);
    if (!view) return {};
    // Here the include flags are passed on as they are; the inversion in `ybus_parts` belongs to
    // YbusOptions and must not be copied over.
    return matrix_result_to_py(matrix::build_lacpf_matrix(*view, include_taps, include_shifts, skip_zero_impedance));
  });
}

// Takes no arguments, so there is no spec and it is registered through `noargs_method` with
// METH_NOARGS.
ObjectRef adjacency(PyObject* self) {
  return with_network(self, [&](const BalancedNetworkHandle& handle) -> ObjectRef {
    auto view = analysis_view(handle);
    if (!view) return {};
    return matrix_result_to_py(matrix::build_adjacency(*view));
  });
}

// --- Sensitivities ---

template <bool Ptdf>
ObjectRef sensitivity(PyObject* self, PyObject* args, PyObject* kwargs) {
  // `Ptdf` decides both the name shown in argument errors and the matrix kind requested below.
  static constexpr ArgumentSpec spec = sensitivity_spec(Ptdf ? "ptdf" : "lodf");
  CallArguments<2> arguments;
  if (!arguments.extract(spec, args, kwargs)) return {};
  return with_network(self, [&](const BalancedNetworkHandle& handle) -> ObjectRef {
    std::optional<std::string_view> formula;
    std::optional<std::string_view> solver;
    if (!read_optional_text(arguments[0], "formula", formula) || !read_optional_text(arguments[1], "solver", solver)) return {};
    // A formula or solver that was omitted or None arrives as an empty optional, leaving the
    // choice of default to this function. A refusal here comes before the network is prepared.
    auto options = extract_sensitivity_options(formula, solver);
    if (!options) return {};
    auto view = analysis_view(handle);
    if (!view) return {};
    // Only the returned matrix is computed, its rows going into the Python lists as the solves give
    // them; the checks and refusals are those of a run storing both.
    CooTupleSink sink;
    // The rows go in through short-lived lists, each counting towards a collection that would walk
    // the growing result.
    const CollectorPause pause;
    // The matrix goes into `sink` and `run` is used just to tell success from failure, so it has
    // to be checked before the sink is finished.
    auto run = matrix::stream_sensitivities(
        *view, *options, Ptdf ? matrix::SensitivityMatrixKind::ptdf : matrix::SensitivityMatrixKind::lodf, sink);
    // Rows already received are dropped together with `sink`, so a failure midway raises and no
    // partial matrix reaches Python.
    if (!run.ok()) return matrix_error_to_py_err(run.error());
    // `finish` uses up the sink. The return value is built before the locals are destroyed, so the
    // collector pause still covers this step.
    return std::move(sink).finish();
  });
}

ObjectRef matrix_index_map(PyObject* self, PyObject* args, PyObject* kwargs) {
  // Written out in place since no other method takes this pair of flags; `zero_resistance` is slot
  // 0 and `skip_zero_impedance` slot 1.
  static constexpr ArgumentSpec spec{"_matrix_index_map", k_class, {}, 0, 0, k_index_map_flags};
  CallArguments<2> arguments;
  if (!arguments.extract(spec, args, kwargs)) return {};
  return with_network(self, [&](const BalancedNetworkHandle& handle) -> ObjectRef {
    bool zero_resistance = false;
    bool skip_zero_impedance = false;
    if (!flag(arguments[0], "zero_resistance", zero_resistance) ||
        !flag(arguments[1], "skip_zero_impedance", skip_zero_impedance)) {
      return {};
    }
    auto view = analysis_view(handle);
    if (!view) return {};
    auto built = matrix::build_matrix_index_map(*view, zero_resistance, skip_zero_impedance);
    if (!built.ok()) return matrix_error_to_py_err(built.error());
    // A reference into `built`, which therefore has to outlive the dict building below.
    const matrix::MatrixIndexMap& map = built.value();
    ObjectRef dict = new_dict();
    // The lists are made inside the chain, so after a failed entry the later ones are not built.
    if (!set_item(dict.get(), "bus_ids", position_list(map.bus_ids)) ||
        !set_item(dict.get(), "branch_ids", str_list(map.branch_ids)) ||
        !set_item(dict.get(), "skipped_branch_rows", position_list(map.skipped_branch_rows))) {
      return {};
    }
    // Each merged bus as a pair (bus, the bus it merged into); each split-off bus as a pair (bus,
    // the bus it was parted from).
    const auto pairs = [](const auto& items, auto second) {
      // `second` is a pointer to a member, which lets one loop serve both record types. A merge of
      // bus 7 into bus 3 becomes (7, 3), and a bus 12 split from bus 4 becomes (12, 4).
      ObjectRef list = new_list(static_cast<Py_ssize_t>(items.size()));
      // With a null list the loop is skipped and the null is returned, which `set_item` then
      // reports as failure.
      for (std::size_t i = 0; list && i < items.size(); ++i) {
        ObjectRef pair = new_tuple(2);
        PyTuple_SetItem(pair.get(), 0, new_int(items[i].bus).release());
        PyTuple_SetItem(pair.get(), 1, new_int(items[i].*second).release());
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), pair.release());
      }
      return list;
    };
    if (!set_item(dict.get(), "merged_buses", pairs(map.merged_buses, &tx::BusMerge::into)) ||
        !set_item(dict.get(), "split_buses", pairs(map.split_buses, &tx::BusSplit::from))) {
      return {};
    }
    return dict;
  });
}

// --- DC operators ---

enum class DcProduct : std::uint8_t {
  // Values count from 0 and serve as indexes into `k_product_names`: `flow_matrix` is 3 and
  // selects "calc_branch_flow_matrix". A new product has to be added at the same position in both
  // places, or argument errors will carry the wrong method name.
  index_map,
  incidence,
  susceptances,
  flow_matrix,
  bus_susceptance,
  branch_shift_injection,
  bus_shift_injection,
};

ObjectRef dc_product_to_py(const matrix::DcOperators& operators, DcProduct product) {
  // There is no default label, so compilers that check switches can point out a product added to
  // the enum but not handled here.
  switch (product) {
    case DcProduct::index_map: {
      ObjectRef dict = new_dict();
      // Unlike `_matrix_index_map`, this dict also carries `branch_rows`, and it has no entries
      // for merged or split buses.
      if (!set_item(dict.get(), "bus_ids", position_list(operators.bus_ids)) ||
          !set_item(dict.get(), "branch_rows", position_list(operators.branch_rows)) ||
          !set_item(dict.get(), "branch_ids", str_list(operators.branch_ids)) ||
          !set_item(dict.get(), "skipped_branch_rows", position_list(operators.skipped_branch_rows))) {
        return {};
      }
      return dict;
    }
    case DcProduct::incidence:
      return sparse_to_coo_tuple(matrix::calc_incidence_matrix(operators));
    case DcProduct::susceptances:
      // The susceptances are already part of the operators, so they are copied out directly; the
      // other numeric products are calculated from the operators on request.
      return floats_to_py_list(operators.susceptances);
    case DcProduct::flow_matrix:
      return sparse_to_coo_tuple(matrix::calc_branch_flow_matrix(operators));
    case DcProduct::bus_susceptance:
      return sparse_to_coo_tuple(matrix::calc_bus_susceptance_matrix(operators));
    case DcProduct::branch_shift_injection:
      return floats_to_py_list(matrix::calc_branch_phase_shift_injection(operators));
    case DcProduct::bus_shift_injection:
      return floats_to_py_list(matrix::calc_bus_phase_shift_injection(operators));
  }
  // Reached just for a value outside the enum; without it the function would run off its end with
  // no result.
  panic("unknown DC operator product");
}

// The name of each product's method, in `DcProduct` order.
constexpr std::string_view k_product_names[] = {
    "calc_dc_index_map",       "calc_incidence_matrix",
    "calc_branch_susceptances", "calc_branch_flow_matrix",
    "calc_bus_susceptance_matrix", "calc_branch_phase_shift_injection",
    "calc_bus_phase_shift_injection"};

template <DcProduct Product>
ObjectRef dc_operator_method(PyObject* self, PyObject* args, PyObject* kwargs) {
  // The name is looked up at compile time from the product, so each instantiation has its own
  // constant spec.
  static constexpr ArgumentSpec spec = operator_spec(k_product_names[static_cast<std::size_t>(Product)]);
  CallArguments<2> arguments;
  if (!arguments.extract(spec, args, kwargs)) return {};
  return with_network(self, [&](const BalancedNetworkHandle& handle) -> ObjectRef {
    std::string_view formula = k_default_formula;
    bool skip_zero_impedance = false;
    // The default applies to an omitted formula. An explicit None goes to the text conversion,
    // unlike in `weighted_laplacian`, which is why the docstrings here show "series_susceptance"
    // as the default and that one shows None.
    if (arguments[0]) {
      auto text = text_argument(arguments[0], "formula");
      if (!text) return {};
      formula = *text;
    }
    if (!flag(arguments[1], "skip_zero_impedance", skip_zero_impedance)) return {};
    // Takes the held network directly, without `analysis_view`. The same operators are built
    // whichever product was asked for, so the axes reported by `calc_dc_index_map` match the other
    // products when formula and flag are the same.
    auto operators = call_dc_operator_method(handle.inner.value(), formula, skip_zero_impedance);
    if (!operators) return {};
    return dc_product_to_py(*operators, Product);
  });
}

// `Injection` selects the per bus result; otherwise the result is per branch.
template <bool Injection>
ObjectRef dc_angle_method(PyObject* self, PyObject* args, PyObject* kwargs) {
  static constexpr ArgumentSpec spec = angle_spec(Injection ? "calc_bus_injection_dc" : "calc_branch_flow_dc");
  CallArguments<3> arguments;
  if (!arguments.extract(spec, args, kwargs)) return {};
  return with_network(self, [&](const BalancedNetworkHandle& handle) -> ObjectRef {
    // Angles are converted first, following the signature, so a bad sequence is reported ahead of
    // a bad formula or flag.
    auto angles = extract_float_sequence(arguments[0], "voltage_angles");
    if (!angles) return {};
    std::string_view formula = k_default_formula;
    bool skip_zero_impedance = false;
    if (arguments[1]) {
      auto text = text_argument(arguments[1], "formula");
      if (!text) return {};
      formula = *text;
    }
    if (!flag(arguments[2], "skip_zero_impedance", skip_zero_impedance)) return {};
    auto operators = call_dc_operator_method(handle.inner.value(), formula, skip_zero_impedance);
    if (!operators) return {};
    // These calculations take numbers from the caller and can refuse them, so their result is
    // checked, unlike the products in `dc_product_to_py`. The error is raised through
    // `raise_error_report`, not through the matrix error conversion.
    auto values = Injection ? matrix::calc_bus_injection_dc(*operators, *angles)
                            : matrix::calc_branch_flow_dc(*operators, *angles);
    if (!values.ok()) return raise_error_report(values.error());
    return floats_to_py_list(values.value());
  });
}

ObjectRef weighted_laplacian(PyObject* self, PyObject* args, PyObject* kwargs) {
  static constexpr ArgumentSpec spec{"weighted_laplacian", k_class, k_formula_parameter, 0, 0};
  CallArguments<1> arguments;
  if (!arguments.extract(spec, args, kwargs)) return {};
  return with_network(self, [&](const BalancedNetworkHandle& handle) -> ObjectRef {
    std::optional<std::string_view> formula;
    if (!read_optional_text(arguments[0], "formula", formula)) return {};
    // The method has no `skip_zero_impedance` parameter, so the flag is fixed to false. An omitted
    // formula and None both fall back to the shared default.
    auto operators = call_dc_operator_method(handle.inner.value(), formula.value_or(k_default_formula), false);
    if (!operators) return {};
    return sparse_to_coo_tuple(matrix::calc_weighted_laplacian(*operators));
  });
}

// METH_KEYWORDS makes CPython pass a third argument for keywords, matching handlers with `kwargs`.
// An entry whose flags and wrapper disagree would be called with the wrong arguments.
constexpr auto k_matrix_method_flags = METH_VARARGS | METH_KEYWORDS;

}  // namespace

std::span<const PyMethodDef> network_matrix_methods() {
  // Static because CPython keeps pointers to method definitions, and the returned span points here
  // too. The first line of each docstring, up to `--`, is the signature Python shows; its defaults
  // are plain text and must be kept equal to those in the handlers by hand.
  static const PyMethodDef methods[] = {
      {"ybus_parts", call_method<&ybus_parts>(), k_matrix_method_flags,
       "ybus_parts($self, *, include_taps=True, include_shifts=True, skip_zero_impedance=False)\n--\n\n"
       "`(Re(Y_bus), Im(Y_bus))` as two COO tuples. `skip_zero_impedance` as\nin `bprime`."},
      {"bprime", call_method<&fast_decoupled<true>>(), k_matrix_method_flags,
       "bprime($self, scheme=None, *, skip_zero_impedance=False)\n--\n\n"
       "MATPOWER FDPF Bp matrix. `skip_zero_impedance=False` refuses a zero\n"
       "impedance branch (`r` and `x` both zero); pass `True` to drop it\ninstead."},
      {"bdoubleprime", call_method<&fast_decoupled<false>>(), k_matrix_method_flags,
       "bdoubleprime($self, scheme=None, *, skip_zero_impedance=False)\n--\n\n"
       "MATPOWER FDPF Bpp matrix. `skip_zero_impedance` as in `bprime`."},
      {"lacpf", call_method<&lacpf>(), k_matrix_method_flags,
       "lacpf($self, *, include_taps=True, include_shifts=True, skip_zero_impedance=False)\n--\n\n"
       "`skip_zero_impedance` as in `bprime`."},
      {"adjacency", noargs_method<&adjacency>(), METH_NOARGS, "adjacency($self)\n--\n\n"},
      {"ptdf", call_method<&sensitivity<true>>(), k_matrix_method_flags, "ptdf($self, formula=None, solver=None)\n--\n\n"},
      {"lodf", call_method<&sensitivity<false>>(), k_matrix_method_flags, "lodf($self, formula=None, solver=None)\n--\n\n"},
      {"_matrix_index_map", call_method<&matrix_index_map>(), k_matrix_method_flags,
       "_matrix_index_map($self, *, zero_resistance=False, skip_zero_impedance=False)\n--\n\n"
       "Analysis identities for graph, sensitivity and admittance matrices."},
      {"calc_dc_index_map", call_method<&dc_operator_method<DcProduct::index_map>>(), k_matrix_method_flags,
       "calc_dc_index_map($self, formula=\"series_susceptance\", *, skip_zero_impedance=False)\n--\n\n"
       "Calculate the bus and branch axes the DC calculations share."},
      {"calc_incidence_matrix", call_method<&dc_operator_method<DcProduct::incidence>>(), k_matrix_method_flags,
       "calc_incidence_matrix($self, formula=\"series_susceptance\", *, skip_zero_impedance=False)\n--\n\n"
       "Calculate the PowerModels branch by bus incidence matrix."},
      {"calc_branch_susceptances", call_method<&dc_operator_method<DcProduct::susceptances>>(), k_matrix_method_flags,
       "calc_branch_susceptances($self, formula=\"series_susceptance\", *, skip_zero_impedance=False)\n--\n\n"
       "Calculate the per branch susceptances."},
      {"calc_branch_flow_matrix", call_method<&dc_operator_method<DcProduct::flow_matrix>>(), k_matrix_method_flags,
       "calc_branch_flow_matrix($self, formula=\"series_susceptance\", *, skip_zero_impedance=False)\n--\n\n"
       "Calculate `Bf = diag(b) A`, branches by buses."},
      {"calc_bus_susceptance_matrix", call_method<&dc_operator_method<DcProduct::bus_susceptance>>(),
       k_matrix_method_flags,
       "calc_bus_susceptance_matrix($self, formula=\"series_susceptance\", *, skip_zero_impedance=False)\n--\n\n"
       "Calculate `B = A' diag(b) A`, buses by buses."},
      {"calc_branch_phase_shift_injection", call_method<&dc_operator_method<DcProduct::branch_shift_injection>>(),
       k_matrix_method_flags,
       "calc_branch_phase_shift_injection($self, formula=\"series_susceptance\", *, skip_zero_impedance=False)\n--\n\n"
       "Calculate `b .* shift` in branch order."},
      {"calc_bus_phase_shift_injection", call_method<&dc_operator_method<DcProduct::bus_shift_injection>>(),
       k_matrix_method_flags,
       "calc_bus_phase_shift_injection($self, formula=\"series_susceptance\", *, skip_zero_impedance=False)\n--\n\n"
       "Calculate `A' (b .* shift)` in bus order."},
      {"calc_branch_flow_dc", call_method<&dc_angle_method<false>>(), k_matrix_method_flags,
       "calc_branch_flow_dc($self, voltage_angles, formula=\"series_susceptance\", *, skip_zero_impedance=False)\n"
       "--\n\nCalculate `-Bf * va + b .* shift` in active branch order."},
      {"calc_bus_injection_dc", call_method<&dc_angle_method<true>>(), k_matrix_method_flags,
       "calc_bus_injection_dc($self, voltage_angles, formula=\"series_susceptance\", *, skip_zero_impedance=False)\n"
       "--\n\nCalculate `-B * va + p_shift` in bus order."},
      {"weighted_laplacian", call_method<&weighted_laplacian>(), k_matrix_method_flags,
       "weighted_laplacian($self, formula=None)\n--\n\nWeighted Laplacian `L = -B` for the chosen formula."},
  };
  // The array has no closing null entry, so a user of the table must go by the span's length.
  return methods;
}

}  // namespace kelvane::py
