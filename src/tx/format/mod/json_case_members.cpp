// Member helpers the JSON case formats share.
#include "tx/format/mod/json_case_members.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/json/writer.h"
#include "tx/normalize/per_unit.h"

namespace kelvane::tx {

core::json::Result<std::optional<std::string>> read_text_or_absent(core::json::Reader& reader) {
  KEL_ASSIGN_OR_RETURN(const core::json::ValueKind kind, reader.peek_kind());
  if (kind != core::json::ValueKind::string) {
    // The discarded value is still consumed whole, so the caller finds the reader past it just as
    // after a string.
    KEL_TRY(reader.skip_value());
    return std::optional<std::string>{};
  }
  KEL_ASSIGN_OR_RETURN(const std::string_view text, reader.read_string());
  // The text is copied into an owning string, so the result does not depend on the view the reader
  // handed out.
  return std::optional<std::string>{std::string(text)};
}

std::optional<double> take_non_finite_word(core::json::Reader& reader) noexcept {
  static constexpr std::pair<std::string_view, double> k_words[] = {
      {"Infinity", std::numeric_limits<double>::infinity()},
      {"-Infinity", -std::numeric_limits<double>::infinity()},
      {"NaN", std::numeric_limits<double>::quiet_NaN()}};
  // The offset is clamped because `substr` throws when it starts past the end, and a throw out of
  // this noexcept function would end the program.
  const std::string_view rest = reader.text().substr(std::min(reader.offset(), reader.text().size()));
  // A quick look at one or two bytes turns away ordinary values: "-5" stops at its second byte and
  // is left for the number reader.
  if (rest.empty() || !(rest[0] == 'I' || rest[0] == 'N' || (rest[0] == '-' && rest.size() > 1 && rest[1] == 'I'))) {
    return std::nullopt;
  }
  for (const auto& [word, value] : k_words) {
    if (!rest.starts_with(word)) continue;
    // The reader is moved forward by rewinding to a mark advanced past the word. Only the word
    // itself is compared, so whatever follows it is left at the reader.
    core::json::Reader::Mark past = reader.mark();
    past.offset += word.size();
    reader.rewind(past);
    return value;
  }
  return std::nullopt;
}

PowerModelsCostMember match_powermodels_cost_field(std::string_view name) noexcept {
  if (name == "model") return PowerModelsCostMember::model;
  if (name == "ncost") return PowerModelsCostMember::ncost;
  if (name == "startup") return PowerModelsCostMember::startup;
  if (name == "shutdown") return PowerModelsCostMember::shutdown;
  if (name == "cost") return PowerModelsCostMember::cost;
  return PowerModelsCostMember::ignored;
}

PowerModelsCostMember match_powermodels_cost_field_bytes(std::span<const std::byte> name) noexcept {
  return match_powermodels_cost_field(
      std::string_view(reinterpret_cast<const char*>(name.data()), name.size()));
}

std::optional<GenCost> build_powermodels_cost(const PowerModelsCostMembers& members, double base_mva, bool per_unit) {
  if (!members.model) return std::nullopt;
  const std::uint8_t model = *members.model;
  const std::size_t listed = members.cost.size();
  std::size_t taken = listed;
  // Below 2^63 the doubling cannot wrap around 64 bits; from there on the count is ignored and the
  // whole list stays taken.
  if (members.ncost && *members.ncost < (std::uint64_t{1} << 63)) {
    const std::uint64_t wanted = model == 1 ? 2 * *members.ncost : *members.ncost;
    // Capping at the listed size keeps the iterator range below inside the vector and makes the
    // narrowing cast lossless.
    taken = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, listed));
  }
  // A piecewise linear cost is a list of (power, cost) points: a value without its partner is no point.
  if (model == 1) taken -= taken % 2;
  std::vector<double> coeffs(members.cost.begin(), members.cost.begin() + static_cast<std::ptrdiff_t>(taken));
  // Scaling comes after the cut because the power of the base for a polynomial coefficient depends
  // on how many coefficients are kept.
  if (per_unit) coeffs = gen_cost_from_per_unit(coeffs, model, base_mva);
  // For model 1 with `ncost` 3 and five listed values, 6 are wanted, 5 exist and 4 remain after
  // pairing, so the count is 2.
  std::uint64_t count = model == 1 ? taken / 2 : taken;
  if (members.ncost) count = std::min(count, *members.ncost);
  return GenCost{model, members.startup.value_or(0.0), members.shutdown.value_or(0.0), count, std::move(coeffs)};
}

bool powermodels_cost_leaves_value_unpaired(const PowerModelsCostMembers& members) noexcept {
  if (!members.model || *members.model != 1) return false;
  std::uint64_t taken = members.cost.size();
  // This must follow the same cap and 2^63 limit as `build_powermodels_cost`. With five values
  // listed, an `ncost` of 2 takes 4 and leaves nothing unpaired, while an `ncost` of 3 takes all 5
  // and gives true.
  if (members.ncost && *members.ncost < (std::uint64_t{1} << 63)) taken = std::min(taken, 2 * *members.ncost);
  return taken % 2 != 0;
}

core::json::ValueTree json_kind_number_pair(std::string_view kind, std::uint64_t number) {
  core::json::TreeBuilder builder;
  builder.begin_array(2);
  builder.string_value(kind);
  builder.u64_value(number);
  builder.end_array();
  return builder.finish();
}

}  // namespace kelvane::tx
