/*
 * Answers small questions for the case readers without reporting errors: an absent or unusable
 * input gives nothing, an empty list or a default.
 */
#include "tx/format/mod/reader_probes.h"

#include "tx/format/mod/text_cells.h"

namespace kelvane::tx {

// Trimming serves the comparison only: " 1 " gives nothing, while " 2 " comes back with its
// spaces. The view still points into the caller's text.
std::optional<std::string_view> non_default_circuit(std::optional<std::string_view> circuit) {
  if (!circuit || trim_white_space(*circuit) == "1") return std::nullopt;
  return circuit;
}

std::vector<double> generator_nominal_powers(const CsvTable* generators) {
  std::vector<double> powers;
  if (generators == nullptr) return powers;
  powers.reserve(generators->rows.size());
  for (const CsvRow& row : generators->rows) {
    // PyPSA's default where the cell is absent or empty.
    powers.push_back(csv_row_number(row, "p_nom").value_or(0.0));
  }
  return powers;
}

// An explicit text wins even when empty. Otherwise each step down checks the member's type first,
// so a numeric "uid" gives nothing.
std::optional<std::string> goc3_general_uid(std::optional<std::string_view> explicit_uid,
                                            std::optional<core::json::Value> network) {
  if (explicit_uid) return std::string{*explicit_uid};
  if (!network || !network->is_object()) return std::nullopt;
  const auto general = network->find("general");
  if (!general || !general->is_object()) return std::nullopt;
  const auto uid = general->find("uid");
  if (!uid || !uid->is_string()) return std::nullopt;
  return std::string{uid->as_string()};
}

}  // namespace kelvane::tx
