// Element keys and the small texts shared by the geographic readers, writers and placements.
#include "tx/geo/layer.h"

#include <charconv>

#include "tx/contingency/lexer.h"

namespace kelvane::tx {

std::string element_key_text(const std::optional<std::string>& uid, std::string_view list, std::size_t position) {
  if (uid) return *uid;
  std::string out;
  element_key_into(out, uid, list, position);
  return out;
}

std::string_view element_key_into(std::string& out, const std::optional<std::string>& uid, std::string_view list,
                                  std::size_t position) {
  if (uid) return *uid;
  out.assign(list).push_back(':');
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, position).ptr);
  return out;
}

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text) noexcept {
  return parse_statement_unsigned(text);  // the languages' unsigned-integer rule is the same
}

}  // namespace kelvane::tx
