// A deliberately plain reading of MATPOWER matrices, for checking the reader against the public cases.
#pragma once

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace kelvane::testing {

// The rows of one `mpc.<name> = [ ... ];` block as the PGLib files write it: rows end with `;`,
// comments start at `%`, values are separated by blanks and tabs. Empty when the block is absent.
inline std::vector<std::vector<double>> plain_matpower_matrix(const std::string& text, const std::string& name) {
  std::vector<std::vector<double>> rows;
  const std::string opening = "\nmpc." + name + " = [";
  std::size_t at = text.find(opening);
  if (at == std::string::npos) return rows;
  at = text.find('\n', at + 1) + 1;
  std::istringstream lines(text.substr(at));
  std::string line;
  while (std::getline(lines, line)) {
    line = line.substr(0, line.find('%'));
    const bool last = line.find(']') != std::string::npos;
    line = line.substr(0, line.find(']'));
    std::istringstream segments(line);
    std::string segment;
    while (std::getline(segments, segment, ';')) {
      std::istringstream tokens(segment);
      std::vector<double> row;
      std::string token;
      while (tokens >> token) row.push_back(std::strtod(token.c_str(), nullptr));
      if (!row.empty()) rows.push_back(std::move(row));
    }
    if (last) break;
  }
  return rows;
}

}  // namespace kelvane::testing
