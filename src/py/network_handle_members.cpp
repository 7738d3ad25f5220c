// `_BalancedNetwork` members: scalars, counts, topology on the calculation view, normalised copies
// and the representation.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "py/arguments.h"
#include "py/dict_items.h"
#include "py/errors.h"
#include "py/network_members.h"
#include "py/text_forms.h"
#include "tx/indexed/bus_graph.h"
#include "tx/normalize/normalize.h"

namespace kelvane::py {
namespace {

// Supplies the bodies behind the scalar getters, topology members, normalising methods and
// representation of the balanced handle. Each member body reaches the handle through
// with_shared_network, directly or by way of with_calculation_view, and turns the result into a
// new Python object. Scalars and the representation read the stored tables, whereas topology
// answers come from the calculation view. Normalising leaves the handle as it is and builds a
// second one from the result, with its own envelope and index.
const tx::BalancedNetworkTables& tables_of(const BalancedNetworkHandle& handle) {
  return handle.inner.value().tables();
}

// Runs `body` on the handle's calculation view: the network with its cached index, or a private
// copy with a fresh index when the network has three-winding transformers to expand, buses that
// open substation switches part or buses that closed switches join.
template <class Body>
ObjectRef with_calculation_view(PyObject* self, Body&& body) {
  // The view is made and used inside the shared access, as it may refer to the handle's own
  // network and index. It ends with this call, so a body must return finished Python objects and
  // keep no reference to the view.
  return with_shared_network(self, [&](const BalancedNetworkHandle& handle) -> ObjectRef {
    tx::CaseResult<tx::IndexedView> view = tx::calculation_view(handle.inner.value(), handle.index);
    if (!view.ok()) return raise_case_error(view.error());
    return body(view.value());
  });
}

ObjectRef int_list(const std::vector<std::uint64_t>& values) {
  ObjectRef list = new_list(static_cast<Py_ssize_t>(values.size()));
  for (std::size_t i = 0; i < values.size(); ++i) {
    // PyList_SetItem takes over the reference it is given, hence the release. An empty vector
    // skips the loop and gives an empty list.
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), new_int(values[i]).release());
  }
  return list;
}

// Common end of both normalising methods. When keep_notes is false the findings of this run are
// dropped, but the diagnostics already on the source handle are still carried over.
ObjectRef normalized_handle(const BalancedNetworkHandle& handle, const tx::NormalizeOptions& options,
                            bool keep_notes) {
  tx::CaseResult<tx::NormalizedCase> normalized = tx::to_normalized_with_options(handle.inner.value(), options);
  if (!normalized.ok()) return raise_case_error(normalized.error());
  tx::NormalizedCase& result = normalized.value();
  std::vector<core::Diagnostic> notes;
  if (keep_notes) notes = std::move(result.findings);
  DerivedNetworkState state = derived_network_state(handle.inner, std::move(result.network), std::move(notes));
  return new_balanced_network_object(std::move(state.module), std::move(state.index));
}

// The order here fixes the positions the method body reads: 0 is clamp_angle_bounds, 1 is
// angle_bound_pad.
constexpr KeywordOnlyParameter k_normalize_options[] = {{"clamp_angle_bounds"}, {"angle_bound_pad"}};
constexpr ArgumentSpec k_to_normalized_with_options_spec{
    "to_normalized_with_options", "_BalancedNetwork", {}, 0, 0, k_normalize_options};

}  // namespace

// --- Scalars ---

ObjectRef network_name(PyObject* self) {
  return with_shared_network(self, [](const BalancedNetworkHandle& handle) { return new_str(tables_of(handle).name); });
}

ObjectRef network_base_mva(PyObject* self) {
  return with_shared_network(self,
                             [](const BalancedNetworkHandle& handle) { return new_float(tables_of(handle).base_mva); });
}

ObjectRef network_base_frequency(PyObject* self) {
  return with_shared_network(
      self, [](const BalancedNetworkHandle& handle) { return new_float(tables_of(handle).base_frequency); });
}

ObjectRef network_source_format(PyObject* self) {
  return with_shared_network(self, [](const BalancedNetworkHandle& handle) {
    // The enum value serves directly as an index, so the token table must list its names in the
    // order of the enumerators.
    return new_str(tx::k_source_format_tokens[static_cast<std::size_t>(tables_of(handle).source_format)]);
  });
}

// --- Topology ---

ObjectRef network_is_radial(PyObject* self) {
  return with_calculation_view(self, [](const tx::IndexedView& view) -> ObjectRef {
    tx::CaseResult<bool> radial = tx::network_is_radial(view);
    if (!radial.ok()) return raise_case_error(radial.error());
    return new_bool(radial.value());
  });
}

ObjectRef network_n_islands(PyObject* self) {
  return with_calculation_view(self, [](const tx::IndexedView& view) -> ObjectRef {
    tx::CaseResult<std::uint64_t> islands = tx::count_islands(view);
    if (!islands.ok()) return raise_case_error(islands.error());
    return new_int(islands.value());
  });
}

ObjectRef network_reference_bus_index(PyObject* self) {
  // The result is a position in the view's buses, not a bus id.
  return with_calculation_view(self, [](const tx::IndexedView& view) -> ObjectRef {
    tx::CaseResult<std::uint64_t> position = tx::single_reference_bus(view);
    if (!position.ok()) return raise_case_error(position.error());
    return new_int(position.value());
  });
}

ObjectRef network_reference_bus_indices(PyObject* self) {
  return with_calculation_view(self,
                               [](const tx::IndexedView& view) { return int_list(tx::reference_bus_positions(view)); });
}

ObjectRef network_connectivity_report(PyObject* self) {
  return with_calculation_view(self, [](const tx::IndexedView& view) -> ObjectRef {
    tx::CaseResult<tx::ConnectivityReport> report = tx::connectivity_report(view);
    if (!report.ok()) return raise_case_error(report.error());
    // Built on the first call and reused. DictRow receives values without names, so the calls
    // below must follow the order of these keys.
    static const DictKeys<4> keys{{"n_buses", "n_branches_in_service", "n_components", "isolated_buses"}};
    // These counts belong to the view, so n_buses here can differ from the n_buses getter, for
    // example once closed switches have joined buses.
    const tx::ConnectivityReport& r = report.value();
    return DictRow(keys)
        .integer(r.n_buses)
        .integer(r.n_branches_in_service)
        .integer(r.n_components)
        .object(int_list(r.isolated_buses))
        .finish();
  });
}

// --- Normalised copies ---

ObjectRef network_to_normalized(PyObject* self) {
  return with_shared_network(self, [](const BalancedNetworkHandle& handle) {
    // Default options, with the findings of the run left off the copy.
    return normalized_handle(handle, tx::NormalizeOptions{}, false);
  });
}

ObjectRef network_to_normalized_with_options(PyObject* self, PyObject* args, PyObject* kwargs) {
  CallArguments<2> arguments;
  // Arguments are unpacked before the network is accessed, so a malformed call returns early with
  // nothing computed.
  if (!arguments.extract(k_to_normalized_with_options_spec, args, kwargs)) return {};
  return with_shared_network(self, [&](const BalancedNetworkHandle& handle) -> ObjectRef {
    // Starts from the defaults; an option the caller leaves out keeps its default value.
    tx::NormalizeOptions options;
    if (arguments[0]) {
      std::optional<bool> clamp = bool_argument(arguments[0], "clamp_angle_bounds");
      if (!clamp) return {};
      options.clamp_angle_bounds = *clamp;
    }
    if (arguments.given(1)) {
      std::optional<double> pad = float_argument(arguments[1], "angle_bound_pad");
      if (!pad) return {};
      options.angle_bound_pad = *pad;
    }
    // Passing true puts the findings on the copy. A call without options therefore normalises just
    // as to_normalized does, yet can return a handle with more diagnostics.
    return normalized_handle(handle, options, true);
  });
}

// --- Representation ---

ObjectRef network_repr(PyObject* self) {
  return with_shared_network(self, [](const BalancedNetworkHandle& handle) {
    // Sizes come from the stored tables, so no view is built for a representation. Three buses,
    // two branches and one generator end the text with "n_buses=3, n_branches=2, n_generators=1)".
    const tx::BalancedNetworkTables& tables = tables_of(handle);
    std::string text = "BalancedNetwork(name=";
    append_quoted(text, tables.name);
    text += ", n_buses=" + std::to_string(tables.buses.size());
    text += ", n_branches=" + std::to_string(tables.branches.size());
    text += ", n_generators=" + std::to_string(tables.generators.size()) + ")";
    return new_str(text);
  });
}

}  // namespace kelvane::py
