// Operating points of both network kinds to and from the stored quantity map.
#include "facade/stored/convert/operating_point_convert.h"

#include <algorithm>
#include <utility>

#include "core/validation/text.h"
#include "facade/lib/text_utilities.h"
#include "facade/stored/convert/collection_convert.h"
#include "tx/collect/number_text.h"
#include "tx/format/mod/time_point.h"
#include "tx/network/uids.h"

namespace kelvane::facade {
namespace {

// Converts operating points between a row of a runtime table and the stored map of quantity name
// to identities and values, with one set of templates serving both network kinds through
// `Catalogue`. Decoding resolves each quantity's identities on the network, compares them with the
// stated ones, checks on/off values and hands the columns to the series builder. Decoding several
// maps first tries one table for them all and falls back to decoding one by one, which is where
// refusals of an entry are worded. Encoding reads the point's row back out; the stored balanced
// form then takes its identities from the network it is saved with.
core::Error invalid_operating_point(std::string message) { return core::new_error(k_read_module_invalid, std::move(message)); }

// What the conversions need of each network kind: its catalogue (names in catalogue order, the
// on/off ones last), the identity layout of a quantity and the series builder.
template <class Network>
struct Catalogue;

// The three on/off quantities are recognised by name here, so a new balanced status quantity must
// be added to `is_status` too, or its values would pass through decoding without the 0 or 1 check.
template <>
struct Catalogue<tx::BalancedNetwork> {
  static constexpr std::string_view kind = "balanced";
  static constexpr const auto& names = prob::k_balanced_quantity_names;
  static bool is_status(std::string_view name) {
    return name == prob::quantity_name(prob::BalancedStatusQuantity::generator_in_service) ||
           name == prob::quantity_name(prob::BalancedStatusQuantity::branch_in_service) ||
           name == prob::quantity_name(prob::BalancedStatusQuantity::switch_closed);
  }
  static core::Result<prob::IdentityLayout> layout(const tx::BalancedNetwork& network, std::string_view name) {
    return prob::build_balanced_identity_layout(network, name);
  }
  // Takes one time point per table row. Each input holds its rows back to back, as `decode_points`
  // lays them out: 3 time points over 4 elements make 12 values.
  static core::Result<prob::BalancedOperatingPointSeries> build(std::vector<tx::TimePoint> time_points,
                                                                std::vector<prob::QuantityInput> inputs,
                                                                tx::BalancedNetwork network) {
    return prob::build_balanced_operating_point_series({std::move(time_points), std::move(inputs), std::move(network)});
  }
};

// `is_status` relies on the single on/off quantity being the last catalogue name. A name appended
// after it would turn the new one into the status quantity and leave `switch_closed` unchecked.
template <>
struct Catalogue<dist::MulticonductorNetwork> {
  static constexpr std::string_view kind = "multiconductor";
  static constexpr const auto& names = prob::k_multiconductor_quantity_names;
  static bool is_status(std::string_view name) { return name == names.back(); }
  static core::Result<prob::IdentityLayout> layout(const dist::MulticonductorNetwork& network, std::string_view name) {
    return prob::build_multiconductor_identity_layout(network, name);
  }
  static core::Result<prob::MulticonductorOperatingPointSeries> build(std::vector<tx::TimePoint> time_points,
                                                                      std::vector<prob::QuantityInput> inputs,
                                                                      dist::MulticonductorNetwork network) {
    return prob::build_multiconductor_operating_point_series(
        {std::move(time_points), std::move(inputs), std::move(network)});
  }
};

// The catalogue's own copy of the name (it outlives every builder input), or none.
template <class Network>
std::optional<std::string_view> catalogue_name(std::string_view name) {
  const auto& names = Catalogue<Network>::names;
  const auto found = std::find(names.begin(), names.end(), name);
  if (found == names.end()) return std::nullopt;
  return *found;
}

// The identities of the quantity's elements on the network; a name outside the catalogue fails
// with READ.MODULE.INVALID "`{name}` is not a {kind} operating point quantity".
template <class Network>
core::Result<std::vector<std::string>> quantity_identities(const Network& network, std::string_view name) {
  // Tested before the layout is built, so an unknown name gets this message and not one from the
  // layout builder.
  if (!catalogue_name<Network>(name)) {
    return invalid_operating_point(core::str_cat("`", name, "` is not a ", Catalogue<Network>::kind, " operating point quantity"));
  }
  core::Result<prob::IdentityLayout> layout = Catalogue<Network>::layout(network, name);
  if (!layout.ok()) return module_validation_error(std::move(layout).error());
  return std::move(std::move(layout).value().identities);
}

// The runtime point of a stored map: identities resolved on `resolved_on` and checked (name,
// count, order, then on/off values), in name order; the point is built over `network` with one
// time point "initial" and row 0.
template <class Network>
core::Result<prob::OperatingPoint<Network>> decode_point(const Network& resolved_on, Network network,
                                                         const stored::QuantityCollection& quantities) {
  // Made before the quantities are looked at, so a failure here comes ahead of any refusal of the
  // map.
  KEL_ASSIGN_OR_RETURN(tx::TimePoint initial, tx::new_time_point("initial"));
  std::vector<prob::QuantityInput> inputs;
  inputs.reserve(quantities.size());
  for (const auto& [name, quantity] : quantities) {
    // The identities come from `resolved_on`, not from `network`. For balanced points the two
    // differ: the second has its missing uids filled in, and a map that names an element by
    // position would no longer match there.
    KEL_ASSIGN_OR_RETURN(std::vector<std::string> resolved, quantity_identities(resolved_on, name));
    KEL_TRY(check_quantity_identities(name, quantity.identities, resolved));
    // The optional holds a value here, because `quantity_identities` has already refused names
    // outside the catalogue.
    const std::string_view known = *catalogue_name<Network>(name);
    if (Catalogue<Network>::is_status(name)) {
      // Values other than 0 and 1 are refused with the quantity's name. The trip through booleans
      // also drops the sign of a stored -0.0.
      KEL_ASSIGN_OR_RETURN(std::vector<bool> flags, collect_operating_point_values(name, quantity.values));
      inputs.push_back({known, prob::status_values_to_floats(flags)});
    } else {
      inputs.push_back({known, quantity.values});
    }
  }
  std::vector<tx::TimePoint> time_points;
  time_points.push_back(std::move(initial));
  auto series = Catalogue<Network>::build(std::move(time_points), std::move(inputs), std::move(network));
  if (!series.ok()) return module_validation_error(std::move(series).error());
  const auto& built = series.value();
  // Guards the `front()` below against a missing or empty point list.
  if (!built.values || built.values->empty()) return invalid_operating_point("a stored operating point decoded to no point");
  return built.values->front();
}

// The points of stored quantity maps over one base network, in entry order, with the results and
// refusals of `decode_point` on each entry in turn. When every entry names the same quantities and
// passes its checks, the identities are resolved and the layouts built once, and the points share
// one table (a row per entry); otherwise each entry is decoded by `decode_one`, the points sharing
// the first one's network.
template <class Network, class DecodeOne>
core::Result<std::vector<prob::OperatingPoint<Network>>> decode_points(
    const Network& resolved_on, const Network& network, const std::vector<const stored::QuantityCollection*>& entries,
    DecodeOne&& decode_one) {
  using Point = prob::OperatingPoint<Network>;
  struct Resolved {
    std::string_view name;
    std::vector<std::string> identities;
    bool status = false;
  };
  std::vector<Resolved> resolved;
  // With no entries both paths are skipped in effect and the result is an empty list, not an
  // error.
  bool shared = !entries.empty();
  if (shared) {
    // The first entry serves as the pattern for the rest. Maps iterate in name order, so entries
    // with the same names have the same quantity at the same index k.
    for (const auto& [name, quantity] : *entries.front()) {
      const std::optional<std::string_view> known = catalogue_name<Network>(name);
      // An unknown name gets an empty placeholder layout, so the layout builder is not called for
      // it. No error is returned from this loop; clearing `shared` leaves the refusal to the
      // entry-by-entry path, which words it.
      core::Result<prob::IdentityLayout> layout =
          known ? Catalogue<Network>::layout(resolved_on, name) : core::Result<prob::IdentityLayout>{prob::IdentityLayout{}};
      if (!known || !layout.ok()) {
        shared = false;
        break;
      }
      resolved.push_back({*known, std::move(std::move(layout).value().identities), Catalogue<Network>::is_status(name)});
    }
  }
  // The identity lists already found equal to the resolved ones; entries read from one document
  // share their lists, so most entries are settled by a pointer test.
  std::vector<const stored::IdentityList*> matched(resolved.size(), nullptr);
  for (std::size_t i = 0; shared && i < entries.size(); ++i) {
    // Must come before the inner loop: clearing `shared` keeps that loop from running, so the
    // iterator cannot step past the end of a shorter map.
    if (entries[i]->size() != resolved.size()) shared = false;
    auto quantity = entries[i]->begin();
    for (std::size_t k = 0; shared && k < resolved.size(); ++k, ++quantity) {
      const Resolved& expected = resolved[k];
      const stored::IdentityList& identities = quantity->second.identities;
      const std::vector<double>& values = quantity->second.values;
      // The pointer test goes first because it is cheap; the full comparison runs when the list is
      // not shared with the last one matched.
      const bool same_identities =
          (matched[k] && identities.shares_with(*matched[k])) || identities == expected.identities;
      // Remembers the latest equal list, not the first, so when a run of entries moves to another
      // shared list only the first of that run pays for a full comparison.
      if (same_identities) matched[k] = &identities;
      // The value count must fit each entry by itself. In a joined column of 2 elements, rows of 3
      // and 1 values would still total 4, and the second row would start with a value of the
      // first.
      shared = quantity->first == expected.name && same_identities && values.size() == expected.identities.size();
      // The same rule as `boolean_quantity_value`, without wording a message: -0.0 passes and NaN
      // does not. A failure here only leaves the shared path.
      for (std::size_t v = 0; shared && expected.status && v < values.size(); ++v) {
        shared = values[v] == 0.0 || values[v] == 1.0;
      }
    }
  }
  if (shared) {
    std::vector<prob::QuantityInput> inputs;
    inputs.reserve(resolved.size());
    // Each column is filled entry by entry, so row r of a quantity with n elements starts at r *
    // n. Entries {1, 2}, {3, 4} and {5, 6} give 1, 2, 3, 4, 5, 6, and entry 1 starts at index 2.
    for (std::size_t k = 0; k < resolved.size(); ++k) {
      std::vector<double> values;
      values.reserve(entries.size() * resolved[k].identities.size());
      for (const stored::QuantityCollection* entry : entries) {
        // Stepping k places from the start finds the right quantity only because the loop above
        // proved that the names agree index by index.
        const std::vector<double>& row = std::next(entry->begin(), static_cast<std::ptrdiff_t>(k))->second.values;
        if (resolved[k].status) {
          // The values are known to be 0 or 1 by now; this turns -0.0 into 0.0, so the row equals
          // what `decode_point` yields through booleans.
          for (double value : row) values.push_back(value == 0.0 ? 0.0 : 1.0);
        } else {
          values.insert(values.end(), row.begin(), row.end());
        }
      }
      inputs.push_back({resolved[k].name, std::move(values)});
    }
    KEL_ASSIGN_OR_RETURN(tx::TimePoint initial, tx::new_time_point("initial"));
    // Every row carries the same time point, so only its position ties a point to its entry.
    auto series = Catalogue<Network>::build(std::vector<tx::TimePoint>(entries.size(), initial), std::move(inputs), network);
    // A refusal by the builder, or a point count that differs from the entries, is not returned.
    // Control falls through to the loop below, which starts again from the untouched entries and
    // reports the refusal of the entry that causes it.
    if (series.ok() && series.value().values && series.value().values->size() == entries.size()) {
      return std::vector<Point>(*series.value().values);
    }
  }
  std::vector<Point> points;
  points.reserve(entries.size());
  for (const stored::QuantityCollection* entry : entries) {
    // The first refused entry ends the call, and the points decoded before it are dropped.
    KEL_ASSIGN_OR_RETURN(Point point, decode_one(*entry));
    // Each balanced `decode_one` call completes the uids on its own copy of the network; without
    // this line the points of one series would each hold a different copy.
    if (!points.empty()) point.network = points.front().network;
    points.push_back(std::move(point));
  }
  return points;
}

// One stored quantity from a row view: the row's values, mapped, and the column's identities when
// asked for (else left empty for the caller to fill).
template <class Map>
core::Result<stored::StoredQuantity> stored_quantity(const prob::QuantityRowView& view, bool with_identities,
                                                     Map&& map) {
  const std::vector<std::string>& identities = view.column->layout.identities;
  // Both lists are bounded before anything is reserved or copied. The identity count is checked
  // even when the identities are left out.
  KEL_TRY(check_stored_collection_bound(identities.size()));
  KEL_TRY(check_stored_collection_bound(view.values.size()));
  stored::StoredQuantity out;
  if (with_identities) out.identities = identities;
  out.values.reserve(view.values.size());
  for (double value : view.values) out.values.push_back(map(value));
  return out;
}

// Every quantity the point holds in catalogue order (numeric kinds, then on/off kinds, stored as
// 0.0 and 1.0), each passed to `emit(name, view, stored)`.
template <class Network, class Emit>
core::Result<stored::QuantityCollection> encode_quantities(const prob::OperatingPoint<Network>& point,
                                                           bool with_identities, Emit&& emit) {
  stored::QuantityCollection out;
  // A point without a table encodes to an empty map, not to an error.
  if (!point.table) return out;
  for (std::string_view name : Catalogue<Network>::names) {
    std::optional<prob::QuantityRowView> view = prob::quantity_row_view(*point.table, name, point.row);
    // A quantity the table does not hold is left out of the map; it is not written as zeros.
    if (!view) continue;
    const bool status = Catalogue<Network>::is_status(name);
    KEL_ASSIGN_OR_RETURN(stored::StoredQuantity stored,
                         stored_quantity(*view, with_identities, [status](double value) {
                           // A status of 0.5 or NaN is not equal to 0, so it is stored as 1.0,
                           // which passes the 0 or 1 check when read back.
                           return status ? (value == 0.0 ? 0.0 : 1.0) : value;
                         }));
    // Runs before the quantity enters the map, so `emit` can still fill in its identities, and a
    // refusal ends the encoding.
    KEL_TRY(emit(name, *view, stored));
    out.emplace(std::string(name), std::move(stored));
  }
  return out;
}

// The `emit` for callers that asked for the column's own identities: there is nothing left to fill
// in.
core::Result<void> keep_identities(std::string_view, const prob::QuantityRowView&, stored::StoredQuantity&) {
  return {};
}

// Shared by both rebinding paths, so that they refuse a count mismatch in the same words.
core::Error rebind_count_error(std::string_view name, std::size_t stated, std::size_t resolved) {
  return invalid_operating_point(core::str_cat("quantity `", name, "` has ", std::to_string(stated), " identities; the network resolves ",
                                               std::to_string(resolved)));
}

}  // namespace

core::Result<std::vector<std::string>> balanced_quantity_identities(const tx::BalancedNetwork& network,
                                                                    std::string_view name) {
  return quantity_identities(network, name);
}

core::Result<void> check_quantity_identities(std::string_view name, const std::vector<std::string>& stated,
                                             const std::vector<std::string>& resolved) {
  // Equal counts are settled first, since the loop below indexes both lists with one counter.
  if (stated.size() != resolved.size()) {
    return invalid_operating_point(core::str_cat("quantity `", name, "` states ", std::to_string(stated.size()),
                                                 " identities; the network resolves ", std::to_string(resolved.size())));
  }
  // Order matters because values are matched to elements by position: stated `1`, `2` against
  // resolved `2`, `1` fails at identity 0 although the sets agree.
  for (std::size_t i = 0; i < stated.size(); ++i) {
    if (stated[i] != resolved[i]) {
      return invalid_operating_point(core::str_cat("quantity `", name, "` identity ", std::to_string(i), " is `", stated[i],
                                                   "`; the network resolves `", resolved[i], "` at that position"));
    }
  }
  return {};
}

core::Result<bool> boolean_quantity_value(std::string_view name, double value) {
  if (value == 0.0) return false;
  if (value == 1.0) return true;
  return invalid_operating_point(core::str_cat("boolean operating point quantity `", name, "` contains ", tx::message_float(value),
                                               "; expected 0 or 1"));
}

core::Result<std::vector<bool>> collect_operating_point_values(std::string_view name,
                                                                const std::vector<double>& values) {
  std::vector<bool> out;
  out.reserve(values.size());
  for (double value : values) {
    KEL_ASSIGN_OR_RETURN(bool flag, boolean_quantity_value(name, value));
    out.push_back(flag);
  }
  return out;
}

core::Result<void> check_stored_collection_bound(std::uint64_t count) {
  // The bound is inclusive: exactly `k_max_operating_point_values` entries pass.
  if (count > stored::k_max_operating_point_values) {
    return core::new_error(k_emit_module_record_cap,
                           core::str_cat("a stored record would carry ", std::to_string(count),
                                         " operating point values; Kelvane IR reads at most ",
                                         std::to_string(stored::k_max_operating_point_values)));
  }
  return {};
}

core::Result<std::vector<double>> check_operating_point_value_count(std::vector<double> values) {
  KEL_TRY(check_stored_collection_bound(values.size()));
  return values;
}

core::Result<prob::BalancedOperatingPoint> decode_balanced_operating_point(
    const tx::BalancedNetwork& network, const stored::QuantityCollection& quantities) {
  // Uids are filled in on a copy, while `network` goes on serving for the identity check. Passing
  // the completed copy for both would refuse maps that name elements by position.
  tx::BalancedNetwork completed = network;
  tx::assign_missing_uids(completed);
  return decode_point(network, std::move(completed), quantities);
}

core::Result<prob::MulticonductorOperatingPoint> decode_multiconductor_operating_point(
    const dist::MulticonductorNetwork& network, const stored::QuantityCollection& quantities) {
  return decode_point(network, network, quantities);
}

core::Result<std::vector<prob::BalancedOperatingPoint>> decode_balanced_operating_points(
    const tx::BalancedNetwork& network, const std::vector<const stored::QuantityCollection*>& entries) {
  tx::BalancedNetwork completed = network;
  tx::assign_missing_uids(completed);
  // The lambda captures the network as handed in, not `completed`, so the fallback checks
  // identities against the same network as the shared path.
  return decode_points(network, completed, entries, [&network](const stored::QuantityCollection& quantities) {
    return decode_balanced_operating_point(network, quantities);
  });
}

core::Result<std::vector<prob::MulticonductorOperatingPoint>> decode_multiconductor_operating_points(
    const dist::MulticonductorNetwork& network, const std::vector<const stored::QuantityCollection*>& entries) {
  return decode_points(network, network, entries, [&network](const stored::QuantityCollection& quantities) {
    return decode_multiconductor_operating_point(network, quantities);
  });
}

core::Result<stored::QuantityCollection> encode_balanced_operating_point(const prob::BalancedOperatingPoint& point) {
  return encode_quantities(point, true, &keep_identities);
}

core::Result<stored::QuantityCollection> encode_multiconductor_operating_point(
    const prob::MulticonductorOperatingPoint& point) {
  return encode_quantities(point, true, &keep_identities);
}

core::Result<stored::QuantityCollection> encode_bound_balanced_operating_point(const prob::BalancedOperatingPoint& point,
                                                                               const tx::BalancedNetwork& network,
                                                                               QuantityIdentityCache& cache) {
  // Passing false skips copying the column's identities, which would be replaced at once.
  // `stored.identities` is therefore empty on entry to the lambda.
  return encode_quantities(
      point, false,
      [&](std::string_view name, const prob::QuantityRowView& view, stored::StoredQuantity& stored) -> core::Result<void> {
        // The key is the quantity name alone, so a cache must be used with one network only; with
        // a second network it would hand out the first one's lists.
        auto found = cache.lists.find(name);
        if (found == cache.lists.end()) {
          KEL_ASSIGN_OR_RETURN(std::vector<std::string> resolved, balanced_quantity_identities(network, name));
          found = cache.lists.emplace(std::string(name), std::move(resolved)).first;
        }
        // The count comes from the table's column, as the stored list has not been filled yet.
        const std::size_t stated = view.column->layout.identities.size();
        if (found->second.size() != stated) return rebind_count_error(name, stated, found->second.size());
        stored.identities = found->second;
        return {};
      });
}

core::Result<void> rebind_balanced_quantity_identities(const tx::BalancedNetwork& network,
                                                       stored::QuantityCollection& quantities) {
  // Rebinding works by position: value i keeps its place and takes the network's identity i. Only
  // the counts are compared, so the map must already be in the network's element order.
  for (auto& [name, quantity] : quantities) {
    KEL_ASSIGN_OR_RETURN(std::vector<std::string> resolved, balanced_quantity_identities(network, name));
    if (resolved.size() != quantity.identities.size()) {
      return rebind_count_error(name, quantity.identities.size(), resolved.size());
    }
    quantity.identities = std::move(resolved);
  }
  return {};
}

core::Result<stored::StoredOperatingPoint<tx::BalancedNetwork>> encode_stored_balanced_operating_point(
    const prob::BalancedOperatingPoint& point) {
  stored::StoredOperatingPoint<tx::BalancedNetwork> out{point.network, {}};
  // Uids must be completed before the rebinding below. Otherwise an element without a uid would be
  // stored under its position while the saved network gives it a uid, and
  // `check_quantity_identities` would refuse the map on reading.
  tx::assign_missing_uids(out.network);
  KEL_ASSIGN_OR_RETURN(out.quantities, encode_balanced_operating_point(point));
  KEL_TRY(rebind_balanced_quantity_identities(out.network, out.quantities));
  return out;
}

}  // namespace kelvane::facade
