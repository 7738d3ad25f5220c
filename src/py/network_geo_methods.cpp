// Geographic layer methods of `_BalancedNetwork` and `_MulticonductorNetwork`.
#include "py/network_geo_methods.h"

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "facade/dist_geo/dist_geo.h"
#include "py/arguments.h"
#include "py/errors.h"
#include "py/network_classes.h"
#include "py/network_members.h"
#include "py/report.h"
#include "tx/geo/placement.h"
#include "tx/geo/reader.h"
#include "tx/geo/writer.h"

namespace kelvane::py {
namespace {

constexpr std::string_view k_apply_parameters[] = {"text", "name_hint"};
constexpr ArgumentSpec k_balanced_apply_spec{"apply_geo_layer", "_BalancedNetwork", k_apply_parameters, 0, 1};
constexpr ArgumentSpec k_multiconductor_apply_spec{"apply_geo_layer", "_MulticonductorNetwork", k_apply_parameters,
                                                   0, 1};

// The sidecar of the call's arguments, read; none with the Python error raised.
std::optional<tx::GeoLayerRead> read_sidecar(const CallArguments<2>& arguments) {
  const std::optional<std::string_view> text = text_argument(arguments[0], "text");
  if (!text) return std::nullopt;
  std::optional<std::string_view> hint;
  if (arguments.given(1)) {
    hint = text_argument(arguments[1], "name_hint");
    if (!hint) return std::nullopt;
  }
  tx::CaseResult<tx::GeoLayerRead> read = tx::read_geo_layer(*text, hint);
  if (!read.ok()) {
    raise_case_error(read.error());
    return std::nullopt;
  }
  return std::move(read).value();
}

// The report as a dictionary, its keys in the report's order.
ObjectRef report_dict(const tx::GeoMatchReport& report) {
  ObjectRef dict = new_dict();
  if (!dict || !set_count_entry(dict.get(), "matched_buses", report.matched_buses) ||
      !set_count_entry(dict.get(), "matched_branches", report.matched_branches) ||
      !set_count_entry(dict.get(), "unmatched_features", report.unmatched_features) ||
      !set_count_entry(dict.get(), "unlocated_buses", report.unlocated_buses) ||
      !set_count_entry(dict.get(), "unlocated_branches", report.unlocated_branches) ||
      !set_text_list_entry(dict.get(), "notes", report.notes)) {
    return {};
  }
  return dict;
}

ObjectRef placed_pair(ObjectRef network, const tx::GeoMatchReport& report) {
  ObjectRef dict = report_dict(report);
  ObjectRef pair = new_tuple(2);
  if (!network || !dict || !pair) return {};
  PyTuple_SetItem(pair.get(), 0, network.release());
  PyTuple_SetItem(pair.get(), 1, dict.release());
  return pair;
}

// A layer document shorter than this is written whole and copied into the string once: the
// allocator then mostly reuses memory it holds. A longer one would take fresh pages twice, for the
// text and for the string, so it goes over in pieces.
constexpr std::size_t k_whole_geo_text_bytes = 16 * tx::k_geo_piece_bytes;

const facade::MulticonductorNetworkModule& multiconductor_module(PyObject* self) {
  return held<MulticonductorNetworkHandle>(self).inner;
}

}  // namespace

ObjectRef balanced_to_geo_layer_json(PyObject* self) {
  return with_shared_network(self, [](const BalancedNetworkHandle& handle) -> ObjectRef {
    const tx::BalancedNetwork& network = handle.inner.value();
    if (tx::estimated_balanced_geo_layer_bytes(network) < k_whole_geo_text_bytes) {
      return new_str(tx::write_balanced_geo_layer_json(network));
    }
    // The text grows in place piece by piece (a string held only here is extended, a large one
    // remapped rather than copied), so that the whole document is never held twice.
    PyObject* text = nullptr;
    const bool whole = tx::write_balanced_geo_layer_json_pieces(
        network, tx::k_geo_piece_bytes, [&](std::string_view piece) {
          ObjectRef part = new_str(piece);
          if (!part) return false;
          if (text == nullptr) {
            text = part.release();
          } else {
            PyUnicode_Append(&text, part.get());  // on failure: text released and null
          }
          return text != nullptr;
        });
    ObjectRef owned(text);
    if (!whole) return {};
    return owned;
  });
}

ObjectRef balanced_apply_geo_layer(PyObject* self, PyObject* args, PyObject* kwargs) {
  CallArguments<2> arguments;
  if (!arguments.extract(k_balanced_apply_spec, args, kwargs)) return {};
  return with_shared_network(self, [&](const BalancedNetworkHandle& handle) -> ObjectRef {
    std::optional<tx::GeoLayerRead> read = read_sidecar(arguments);
    if (!read) return {};
    tx::BalancedNetwork placed = handle.inner.value();  // shares the network until the first change
    const tx::GeoMatchReport report = tx::apply_geo_layer_balanced(placed, read->layer);
    DerivedNetworkState state = derived_network_state(handle.inner, std::move(placed), std::move(read->notes));
    return placed_pair(new_balanced_network_object(std::move(state.module), std::move(state.index)), report);
  });
}

ObjectRef multiconductor_to_geo_layer_json(PyObject* self) {
  return new_str(tx::write_geo_layer_json(facade::multiconductor_geo_layer(multiconductor_module(self).value())));
}

ObjectRef multiconductor_apply_geo_layer(PyObject* self, PyObject* args, PyObject* kwargs) {
  CallArguments<2> arguments;
  if (!arguments.extract(k_multiconductor_apply_spec, args, kwargs)) return {};
  std::optional<tx::GeoLayerRead> read = read_sidecar(arguments);
  if (!read) return {};
  dist::MulticonductorNetwork placed = multiconductor_module(self).value();
  const tx::GeoMatchReport report = facade::apply_geo_layer_multiconductor(placed, read->layer);
  if (placed.tables().source_format) dist::network_make_mut(placed).source_format.reset();
  // A fresh envelope: the reader's notes are the copy's only diagnostics.
  facade::MulticonductorNetworkModule module{std::move(placed)};
  for (core::Diagnostic& note : read->notes) (void)facade::insert_module_diagnostic(module, std::move(note));
  return placed_pair(new_multiconductor_network_object(std::move(module)), report);
}

}  // namespace kelvane::py
