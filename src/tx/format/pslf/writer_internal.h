// What the PSLF .epc writer and its loss report share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "tx/collect/findings.h"
#include "tx/network/balanced_network.h"

namespace kelvane::tx::pslf_detail {

// Texts already claimed, per bus or per ordered bus pair.
using BusIdTable = std::map<std::uint64_t, std::set<std::string, std::less<>>>;
using CircuitTable = std::map<std::pair<std::uint64_t, std::uint64_t>, std::set<std::string, std::less<>>>;

// The first of "1", "2", "3" ... that the set does not hold.
std::string first_free_number(const std::set<std::string, std::less<>>& used);

// Claims the preferred text when it is given and still free in the set, else the first free of
// "1", "2", "3" ... (texts compared byte for byte). `taken` is set when a preferred text was
// already claimed.
std::string claim_bus_id(std::optional<std::string_view> preferred, std::uint64_t bus, BusIdTable& table,
                         bool* taken = nullptr);
std::string claim_branch_circuit(std::optional<std::string_view> preferred, std::uint64_t from, std::uint64_t to,
                                 CircuitTable& table, bool* taken = nullptr);

// The component property under which a generator's identifier is retained when the writer would
// not give it back by itself.
inline constexpr std::string_view k_generator_id_property = "pslf_id";

// Whether a branch is written as a line record: no tap and no shift, or, from a format that states a
// tap on every branch (MATPOWER's TAP 1.0), a ratio of exactly 1 and no shift. Every other branch is
// a transformer record.
bool written_as_line(const BalancedNetworkTables& network, const Branch& branch) noexcept;

// What the writer counted while writing, for the loss report.
struct WriterCounts {
  std::size_t quoted_fields = 0;  // quoted fields whose text had characters replaced
  bool non_finite = false;        // a real was written as a sentinel
};

// Appends the loss findings of a written case: what the network states that the text leaves out.
void report_pslf_losses(const BalancedNetwork& network, const WriterCounts& counts, FindingCollector& findings);

}  // namespace kelvane::tx::pslf_detail
