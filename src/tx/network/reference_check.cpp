/*
 * Checks a network's bus references in one run and returns the first violation as an error. The
 * pass over the buses goes first because it fills the number set that the element passes and the
 * connectivity check look up. The star-bus check goes last and relies on the range already proved
 * for each bus number. Elements out of service are held to the same rules as the others.
 */
#include "tx/network/reference_check.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/validation/text.h"
#include "tx/network/bus_numbers.h"
#include "tx/network/detail_check.h"

namespace kelvane::tx {
namespace {

using core::str_cat;

// Bus numbers are stored unsigned but must also fit a signed 64-bit integer, so
// 9223372036854775807 is the largest accepted.
constexpr std::uint64_t k_max_signed_bus = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Good for one run: the number set stays filled, so a second run would report the first bus as a
// duplicate. It keeps a reference to the tables and a view of the label, so both must outlive it.
class ReferenceChecker {
 public:
  ReferenceChecker(const BalancedNetworkTables& body, std::string_view label)
      : body_(body), label_(label), buses_(body.buses) {}

  CaseResult<void> run() {
    for (const Bus& bus : body_.buses) {
      // Testing the range before inserting keeps oversized numbers out of the set, and the sum in
      // check_star_room depends on this bound.
      if (bus.id > k_max_signed_bus) return fail(str_cat("bus id ", bus.id, " is outside the int64 id space"));
      if (!buses_.insert(bus.id)) return fail(str_cat("duplicate bus id ", bus.id));
    }

    // Zero-based index used only in messages; it restarts for the switches, so "switch 0" is the
    // first switch.
    std::uint64_t position = 0;
    for (const Branch& branch : body_.branches) {
      for (std::uint64_t end : {branch.from, branch.to}) {
        if (!known(end)) return fail(str_cat("branch ", position, " references unknown bus ", end));
      }
      if (branch.control) {
        // The message is passed as a callable, so its text is built only when the winding-side
        // rule fails.
        if (auto error = check_control(*branch.control, "transformer control",
                                       [&] {
                                         return str_cat("transformer control on branch ", position,
                                                        " marks its controlled bus as lying on the winding "
                                                        "side but has no nonzero controlled bus");
                                       })) {
          return std::move(*error);
        }
      }
      ++position;
    }

    position = 0;
    for (const Switch& element : body_.switches) {
      for (std::uint64_t end : {element.from, element.to}) {
        if (!known(end)) return fail(str_cat("switch ", position, " references unknown bus ", end));
      }
      ++position;
    }

    for (const Load& load : body_.loads) {
      if (!known(load.bus)) return unknown("load", load.bus);
    }
    for (const Shunt& shunt : body_.shunts) {
      if (!known(shunt.bus)) return unknown("shunt", shunt.bus);
      // An absent control bus passes, while a stated one must exist, and 0 is looked up like any
      // other number.
      if (shunt.control && shunt.control->control_bus && !known(*shunt.control->control_bus)) {
        return unknown("switched-shunt control", *shunt.control->control_bus);
      }
    }
    for (const StaticVarCompensator& svc : body_.static_var_compensators) {
      if (!known(svc.bus)) return unknown("static VAR compensator", svc.bus);
    }
    for (const Generator& generator : body_.generators) {
      if (!known(generator.bus)) return unknown("generator", generator.bus);
      if (generator.regulated_bus && !known(*generator.regulated_bus)) {
        return unknown("generator voltage control", *generator.regulated_bus);
      }
    }
    for (const Hvdc& hvdc : body_.hvdc) {
      for (std::uint64_t end : {hvdc.from, hvdc.to}) {
        if (!known(end)) return unknown("dcline", end);
      }
    }
    for (const Storage& storage : body_.storage) {
      if (!known(storage.bus)) return unknown("storage", storage.bus);
    }
    for (const Area& area : body_.areas) {
      if (area.slack_bus && !known(*area.slack_bus)) return unknown("area swing", *area.slack_bus);
    }
    for (const Transformer3W& transformer : body_.transformers_3w) {
      for (const Winding& winding : transformer.windings) {
        // The winding's own bus is checked before its control, so the control message below names
        // a bus that exists.
        if (!known(winding.bus)) return unknown("3-winding transformer", winding.bus);
        if (!winding.control) continue;
        if (auto error = check_control(*winding.control, "3-winding transformer control", [&] {
              return str_cat("3-winding transformer control at bus ", winding.bus,
                             " marks its controlled bus as lying on the winding side but has no nonzero "
                             "controlled bus");
            })) {
          return std::move(*error);
        }
      }
    }

    // By now the set holds each bus number, which the connectivity check needs; a message it
    // returns is wrapped with the same label as the other errors.
    if (body_.detailed_connectivity) {
      if (auto message = find_detailed_connectivity_violation(body_, buses_)) return fail(std::move(*message));
    }
    return check_star_room();
  }

 private:
  bool known(std::uint64_t bus) const { return buses_.contains(bus); }

  CaseError fail(std::string message) const { return CaseError::FormatRead{label_, std::move(message)}; }
  CaseError unknown(std::string_view element, std::uint64_t bus) const {
    return fail(str_cat(element, " references unknown bus ", bus));
  }

  // Returns nullopt when the control is acceptable. The winding-side rule is tested first: with
  // the flag set, a controlled bus of 0 yields that message even if a bus 0 exists. Without the
  // flag, an absent bus passes and 0 must name a real bus.
  template <class WindingSideMessage>
  std::optional<CaseError> check_control(const TransformerControl& control, std::string_view label,
                                         WindingSideMessage winding_side_message) const {
    if (control.controlled_bus_on_winding_side && (!control.controlled_bus || *control.controlled_bus == 0)) {
      return fail(winding_side_message());
    }
    if (control.controlled_bus && !known(*control.controlled_bus)) return unknown(label, *control.controlled_bus);
    return std::nullopt;
  }

  // Requires free numbers directly above the largest bus number, one per in-service transformer.
  // With a largest number of 9223372036854775806, one such transformer passes and two fail.
  CaseResult<void> check_star_room() const {
    if (body_.transformers_3w.empty() || body_.buses.empty()) return {};
    std::uint64_t largest = 0;
    for (const Bus& bus : body_.buses) largest = std::max(largest, bus.id);
    const auto in_service = static_cast<std::uint64_t>(
        std::count_if(body_.transformers_3w.begin(), body_.transformers_3w.end(),
                      [](const Transformer3W& transformer) { return transformer.in_service; }));
    // When all the transformers are out of service, room for one star bus is still required.
    const std::uint64_t needed = std::max<std::uint64_t>(in_service, 1);
    // Every bus number is at most the signed maximum here, so the sum cannot wrap.
    if (largest + needed > k_max_signed_bus) {
      return fail(str_cat("bus id ", largest,
                          " leaves no room to allocate synthetic star bus ids for 3-winding transformers"));
    }
    return {};
  }

  const BalancedNetworkTables& body_;
  std::string_view label_;
  BusNumbers buses_;
};

}  // namespace

// The checker is a temporary that lives until run() has returned its result, so its borrowed
// tables and label remain valid throughout.
CaseResult<void> check_network_references(const BalancedNetwork& network, std::string_view format_label) {
  return ReferenceChecker(network.tables(), format_label).run();
}

}  // namespace kelvane::tx
