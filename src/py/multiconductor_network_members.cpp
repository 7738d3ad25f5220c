// The members of `_MulticonductorNetwork`: scalar members, element counts, record rows and the
// graph view of the handle's network, which is read in place and never changed.
#include <string>

#include "dist/graph/network_graph.h"
#include "facade/stored/dto/multiconductor_network.h"
#include "py/boundary.h"
#include "py/conversions.h"
#include "py/errors.h"
#include "py/network_classes.h"
#include "py/network_geo_methods.h"

namespace kelvane::py {
namespace {

// Serves the read side of the multiconductor handle, with each getter starting from the tables
// that `network_of` finds inside the Python object. Counts and scalars are taken straight from
// those tables, whereas record rows go through a JSON value tree and the graph through a
// projection, both built anew on each call. Two templates produce the count and row getters, and
// the method table at the end gives each instantiation its Python name. The reference returned
// here points into the handle, so it is valid while `self` is alive and must not be kept beyond
// the call.
const dist::MulticonductorNetworkTables& network_of(PyObject* self) {
  return held<MulticonductorNetworkHandle>(self).inner.value().tables();
}

// None says that no name was stored, which callers can tell apart from a name that is an empty
// string.
ObjectRef dist_network_name(PyObject* self) {
  const auto& name = network_of(self).name;
  return name ? new_str(*name) : new_none();
}

ObjectRef dist_network_source_format(PyObject* self) {
  const auto& format = network_of(self).source_format;
  return format ? new_str(dist::dist_format_token(*format)) : new_none();
}

ObjectRef dist_network_base_frequency(PyObject* self) { return new_float(network_of(self).base_frequency); }

// The table is chosen by a member pointer at compile time, so each instantiation is a separate
// plain function that fits a method table entry. Asking for the count avoids the tree that
// `element_rows` builds, which makes `n_buses()` much cheaper than `len(buses())`.
template <auto Member>
ObjectRef element_count(PyObject* self) {
  return new_int(static_cast<std::uint64_t>((network_of(self).*Member).size()));
}

// The rows of one member of the network's value tree; the three lists a network leaves out when
// empty give an empty list.
template <const char* Member>
ObjectRef element_rows(PyObject* self) {
  // The whole network is converted even though one member is wanted, so `buses()` followed by
  // `lines()` does the full conversion twice. The tree dies with this call, and edits to the
  // returned rows do not reach the network.
  const core::json::ValueTree tree = facade::multiconductor_network_to_value(network_of(self));
  const std::string_view member(Member);
  // With no capacitors the tree has no such key, yet `capacitors()` must agree with
  // `n_capacitors()` returning 0, so the result is []. The exception is limited to these names;
  // another missing member goes on to `json_member_to_python` and is not passed off as empty here.
  if (!tree.root().find(member) &&
      (member == "ibrs" || member == "capacitors" || member == "control_profiles")) {
    return new_list(0);
  }
  return json_member_to_python(tree.root(), member);
}

ObjectRef graph_json(PyObject* self) {
  return new_str(dist::network_graph_json(dist::build_network_graph(network_of(self))));
}

// Named arrays are needed because a string literal cannot be a template argument for `const
// char*`. The texts are keys of the value tree, not Python method names: `line_codes` reads
// "linecodes", `voltage_sources` reads "sources" and `untyped_objects` reads "untyped".
constexpr char k_buses[] = "buses";
constexpr char k_linecodes[] = "linecodes";
constexpr char k_lines[] = "lines";
constexpr char k_switches[] = "switches";
constexpr char k_transformers[] = "transformers";
constexpr char k_loads[] = "loads";
constexpr char k_generators[] = "generators";
constexpr char k_ibrs[] = "ibrs";
constexpr char k_control_profiles[] = "control_profiles";
constexpr char k_shunts[] = "shunts";
constexpr char k_capacitors[] = "capacitors";
constexpr char k_sources[] = "sources";
constexpr char k_untyped[] = "untyped";

using DistTables = dist::MulticonductorNetworkTables;

}  // namespace

ObjectRef new_multiconductor_network_object(facade::MulticonductorNetworkModule inner) {
  return new_instance<MulticonductorNetworkHandle>(ClassId::multiconductor_network, std::move(inner));
}

// A network with 3 buses, 2 lines, no transformer and 1 load prints as
// MulticonductorNetwork(n_buses=3, n_lines=2, n_transformers=0, n_loads=1).
ObjectRef multiconductor_network_repr(PyObject* self) {
  const DistTables& network = network_of(self);
  return new_str("MulticonductorNetwork(n_buses=" + std::to_string(network.buses.size()) +
                 ", n_lines=" + std::to_string(network.lines.size()) +
                 ", n_transformers=" + std::to_string(network.transformers.size()) +
                 ", n_loads=" + std::to_string(network.loads.size()) + ")");
}

// A new element table needs a count entry, a key constant and a rows entry here, plus a place
// among the exceptions in `element_rows` if the tree omits it when empty. The all-null entry must
// stay last, as CPython finds the end of the table by it.
PyMethodDef multiconductor_network_methods[] = {
    {"name", noargs_method<&dist_network_name>(), METH_NOARGS, "name($self)\n--\n\n"},
    {"source_format", noargs_method<&dist_network_source_format>(), METH_NOARGS,
     "source_format($self)\n--\n\nFormat the case was parsed from (`dss`, `pmd-json`, `bmopf-json`)."},
    {"base_frequency", noargs_method<&dist_network_base_frequency>(), METH_NOARGS,
     "base_frequency($self)\n--\n\nSystem base frequency in hertz."},
    {"n_buses", noargs_method<&element_count<&DistTables::buses>>(), METH_NOARGS, "n_buses($self)\n--\n\n"},
    {"n_lines", noargs_method<&element_count<&DistTables::lines>>(), METH_NOARGS, "n_lines($self)\n--\n\n"},
    {"n_line_codes", noargs_method<&element_count<&DistTables::linecodes>>(), METH_NOARGS, "n_line_codes($self)\n--\n\n"},
    {"n_switches", noargs_method<&element_count<&DistTables::switches>>(), METH_NOARGS, "n_switches($self)\n--\n\n"},
    {"n_transformers", noargs_method<&element_count<&DistTables::transformers>>(), METH_NOARGS,
     "n_transformers($self)\n--\n\n"},
    {"n_loads", noargs_method<&element_count<&DistTables::loads>>(), METH_NOARGS, "n_loads($self)\n--\n\n"},
    {"n_generators", noargs_method<&element_count<&DistTables::generators>>(), METH_NOARGS, "n_generators($self)\n--\n\n"},
    {"n_ibrs", noargs_method<&element_count<&DistTables::ibrs>>(), METH_NOARGS, "n_ibrs($self)\n--\n\n"},
    {"n_control_profiles", noargs_method<&element_count<&DistTables::control_profiles>>(), METH_NOARGS,
     "n_control_profiles($self)\n--\n\n"},
    {"n_shunts", noargs_method<&element_count<&DistTables::shunts>>(), METH_NOARGS, "n_shunts($self)\n--\n\n"},
    {"n_capacitors", noargs_method<&element_count<&DistTables::capacitors>>(), METH_NOARGS, "n_capacitors($self)\n--\n\n"},
    {"n_voltage_sources", noargs_method<&element_count<&DistTables::sources>>(), METH_NOARGS,
     "n_voltage_sources($self)\n--\n\n"},
    {"n_untyped_objects", noargs_method<&element_count<&DistTables::untyped>>(), METH_NOARGS,
     "n_untyped_objects($self)\n--\n\n"},
    {"buses", noargs_method<&element_rows<k_buses>>(), METH_NOARGS, "buses($self)\n--\n\n"},
    {"line_codes", noargs_method<&element_rows<k_linecodes>>(), METH_NOARGS, "line_codes($self)\n--\n\n"},
    {"lines", noargs_method<&element_rows<k_lines>>(), METH_NOARGS, "lines($self)\n--\n\n"},
    {"switches", noargs_method<&element_rows<k_switches>>(), METH_NOARGS, "switches($self)\n--\n\n"},
    {"transformers", noargs_method<&element_rows<k_transformers>>(), METH_NOARGS, "transformers($self)\n--\n\n"},
    {"loads", noargs_method<&element_rows<k_loads>>(), METH_NOARGS, "loads($self)\n--\n\n"},
    {"generators", noargs_method<&element_rows<k_generators>>(), METH_NOARGS, "generators($self)\n--\n\n"},
    {"ibrs", noargs_method<&element_rows<k_ibrs>>(), METH_NOARGS, "ibrs($self)\n--\n\n"},
    {"control_profiles", noargs_method<&element_rows<k_control_profiles>>(), METH_NOARGS,
     "control_profiles($self)\n--\n\n"},
    {"shunts", noargs_method<&element_rows<k_shunts>>(), METH_NOARGS, "shunts($self)\n--\n\n"},
    {"capacitors", noargs_method<&element_rows<k_capacitors>>(), METH_NOARGS, "capacitors($self)\n--\n\n"},
    {"voltage_sources", noargs_method<&element_rows<k_sources>>(), METH_NOARGS, "voltage_sources($self)\n--\n\n"},
    {"untyped_objects", noargs_method<&element_rows<k_untyped>>(), METH_NOARGS, "untyped_objects($self)\n--\n\n"},
    {"graph_json", noargs_method<&graph_json>(), METH_NOARGS,
     "graph_json($self)\n--\n\nThe collapsed bus and terminal graph projection as JSON."},
    {"to_geo_layer_json", noargs_method<&multiconductor_to_geo_layer_json>(), METH_NOARGS, k_to_geo_layer_json_doc},
    {"apply_geo_layer", call_method<&multiconductor_apply_geo_layer>(), METH_VARARGS | METH_KEYWORDS,
     k_multiconductor_apply_geo_layer_doc},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace kelvane::py
