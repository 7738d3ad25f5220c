// Routines the OpenDSS reader and writer share: line-code matrix shapes and sequence fallbacks,
// transformer reactance pairs, bus node numbers, ground references and the unknown-line-code check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dist/model/records.h"

namespace kelvane::dist {

using WindingPair = std::pair<std::size_t, std::size_t>;

// "{file}:{line}: {message}".
std::string locate_dss_message(std::string_view file, std::uint64_t line, std::string_view message);

// The n-by-n matrix of parsed rows: a lower triangle (row i holds i + 1 entries, mirrored) or n
// full rows; anything else is unusable (nothing).
std::optional<FloatMatrix> linecode_matrix_from_rows(const FloatMatrix& rows, std::size_t n);

// The n-by-n matrix of sequence values: [z1] for n = 1; otherwise (2·z1 + z0)/3 on the diagonal
// and (z0 − z1)/3 elsewhere.
FloatMatrix matrix_from_sequence_values(std::size_t n, double z1, double z0);

// "x" and two different digits 1 to 9: the zero-based winding pair, lower first (x21 gives (0, 1)).
std::optional<WindingPair> parse_winding_pair_property(std::string_view name);

// The winding pairs of k stated short-circuit reactances of an n-winding transformer: none for
// n ≤ 1; a chain (0,1), (1,2), ... of min(n − 1, max(k, 1)) pairs when k < 3 or n = 2; otherwise
// the ring of n pairs closing with (n − 1, 0).
std::vector<WindingPair> leakage_winding_pairs(std::size_t n, std::size_t k);

// The node numbers of a bus specification: one per dot-separated part (blanks around a part
// trimmed), each a signed 32-bit decimal integer or −1 when it does not read as one.
std::vector<std::int32_t> bus_node_numbers(std::string_view specification);

// Replaces every terminal "0" by the ground terminal mapped to the (ASCII-lower-cased) bus.
void substitute_ground_terminal(const std::map<std::string, std::string>& ground_terminals, std::string_view bus,
                                StringList& terminals);

// For every line, in network order, whose line code (ASCII-lower-cased) is not among `known`:
// "line {name} references unknown linecode `{linecode}`".
std::vector<std::string> find_unknown_linecodes(const std::vector<DistLine>& lines, const std::set<std::string>& known);

// How many pairs hold the index (a pair (i, i) counts once).
std::size_t count_pairs_containing(const std::vector<WindingPair>& pairs, std::size_t index);

}  // namespace kelvane::dist
