// Routines the OpenDSS reader and writer share.
#include "dist/convert/dss_routines.h"

#include <algorithm>
#include <charconv>

#include "core/validation/text.h"

namespace kelvane::dist {
namespace {

// Parses and builds the small pieces of an OpenDSS case: bus node suffixes, line-code matrices,
// winding pair names and located messages. The functions hold no state and don't call one another,
// apart from bus_node_numbers, which reads its parts through node_number. Unusable input comes
// back as a value, -1 or nothing, so the caller decides how to report it. Name lookups lower-case
// the query alone, so the maps and sets passed in must already hold lower-case keys.
std::int32_t node_number(std::string_view part) {
  part = core::trim_xml_space(part);
  std::string_view digits = part;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return -1;
  }
  // from_chars accepts a leading '-' but not '+', so "+5" must lose its sign to read as 5.
  if (part.front() == '+') part.remove_prefix(1);
  std::int32_t value = 0;
  const auto [end, failure] = std::from_chars(part.data(), part.data() + part.size(), value);
  // An overflowing value such as "3000000000" also gives -1, so a caller can't tell it from a
  // written "-1".
  if (failure != std::errc() || end != part.data() + part.size()) return -1;
  return value;
}

}  // namespace

std::string locate_dss_message(std::string_view file, std::uint64_t line, std::string_view message) {
  return std::string(file) + ":" + std::to_string(line) + ": " + std::string(message);
}

// The triangle is tried first: [[1],[2,3]] with n = 2 becomes [[1,2],[2,3]]. Full rows are
// returned unchanged, with no symmetry check.
std::optional<FloatMatrix> linecode_matrix_from_rows(const FloatMatrix& rows, std::size_t n) {
  if (rows.size() != n) return std::nullopt;
  bool triangle = true;
  for (std::size_t i = 0; i < n && triangle; ++i) triangle = rows[i].size() == i + 1;
  if (triangle) {
    FloatMatrix out(n, FloatList(n, 0.0));
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j <= i; ++j) out[i][j] = out[j][i] = rows[i][j];
    }
    return out;
  }
  if (std::all_of(rows.begin(), rows.end(), [n](const FloatList& row) { return row.size() == n; })) return rows;
  return std::nullopt;
}

// With z1 = 0.3 and z0 = 0.9 the diagonal is 0.5 and the rest 0.2. For n = 1 z0 is ignored.
FloatMatrix matrix_from_sequence_values(std::size_t n, double z1, double z0) {
  if (n == 1) return FloatMatrix{{z1}};
  FloatMatrix out(n, FloatList(n, (z0 - z1) / 3.0));
  for (std::size_t i = 0; i < n; ++i) out[i][i] = (2.0 * z1 + z0) / 3.0;
  return out;
}

std::optional<WindingPair> parse_winding_pair_property(std::string_view name) {
  if (name.size() != 3 || name[0] != 'x') return std::nullopt;
  const auto digit = [](char c) { return c >= '1' && c <= '9'; };
  if (!digit(name[1]) || !digit(name[2]) || name[1] == name[2]) return std::nullopt;
  const std::size_t a = static_cast<std::size_t>(name[1] - '1');
  const std::size_t b = static_cast<std::size_t>(name[2] - '1');
  return WindingPair{std::min(a, b), std::max(a, b)};
}

// For n = 3, k = 2 gives (0,1), (1,2) and k = 3 adds (2,0). That closing pair puts the higher
// index first, unlike parse_winding_pair_property.
std::vector<WindingPair> leakage_winding_pairs(std::size_t n, std::size_t k) {
  std::vector<WindingPair> pairs;
  if (n <= 1) return pairs;
  if (k < 3 || n == 2) {
    const std::size_t m = std::min(n - 1, std::max<std::size_t>(k, 1));
    for (std::size_t i = 0; i < m; ++i) pairs.emplace_back(i, i + 1);
    return pairs;
  }
  for (std::size_t i = 0; i + 1 < n; ++i) pairs.emplace_back(i, i + 1);
  pairs.emplace_back(n - 1, 0);
  return pairs;
}

// "1..2" gives 1, -1, 2, and an empty text gives a single -1, so the result is never empty.
std::vector<std::int32_t> bus_node_numbers(std::string_view specification) {
  std::vector<std::int32_t> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = specification.find('.', start);
    out.push_back(node_number(specification.substr(start, dot == std::string_view::npos ? std::string_view::npos
                                                                                        : dot - start)));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

void substitute_ground_terminal(const std::map<std::string, std::string>& ground_terminals, std::string_view bus,
                                StringList& terminals) {
  auto found = ground_terminals.find(core::ascii_lower(bus));
  if (found == ground_terminals.end()) return;
  for (std::string& terminal : terminals) {
    if (terminal == "0") terminal = found->second;
  }
}

// The message keeps the line code's own spelling; lower case serves the lookup alone.
std::vector<std::string> find_unknown_linecodes(const std::vector<DistLine>& lines, const std::set<std::string>& known) {
  std::vector<std::string> messages;
  for (const DistLine& line : lines) {
    if (known.contains(core::ascii_lower(line.linecode))) continue;
    messages.push_back("line " + line.name + " references unknown linecode `" + line.linecode + "`");
  }
  return messages;
}

std::size_t count_pairs_containing(const std::vector<WindingPair>& pairs, std::size_t index) {
  return static_cast<std::size_t>(std::count_if(pairs.begin(), pairs.end(), [index](const WindingPair& pair) {
    return pair.first == index || pair.second == index;
  }));
}

}  // namespace kelvane::dist
