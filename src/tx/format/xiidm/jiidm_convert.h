// What the files of the JIIDM writer share: jiidm_values.cpp (the JSON type and member order of
// each IIDM attribute, and the tokens of its values), jiidm_through_xml.cpp (the conversion through
// the XML reader) and jiidm_writer.cpp (the direct conversion of the writer's own text, and the
// entry points).
#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/validation/decimal.h"
#include "core/validation/text.h"
#include "core/xml/reader.h"
#include "core/xml/scan_words.h"
#include "tx/format/xiidm/attributes.h"
#include "tx/format/xiidm/id_lists.h"
#include "tx/format/xiidm/jiidm_writer.h"
#include "tx/format/xiidm/namespaces.h"
#include "tx/format/xiidm/writer.h"

namespace kelvane::tx::xiidm_jiidm {

inline constexpr std::string_view k_jiidm_label = "JIIDM JSON";

inline CaseError jiidm_error(std::string message) {
  return CaseError{CaseError::Emit{k_jiidm_label, std::move(message)}};
}

enum class JiidmType : std::uint8_t { number, integer, boolean, string, string_list, integer_list };

using AttributeOrder = std::vector<std::string_view>;

// The attribute order of an element as a list.
AttributeOrder attribute_order(std::string_view element);

std::optional<std::string_view> plural_key(std::string_view element);

// Extension name and version of a root namespace declaration, when it names a known extension.
std::optional<std::pair<std::string_view, std::string_view>> extension_of(std::string_view uri);

inline bool xml_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The canonical decimal text of an integer written as JSON asks: digits without a sign other than
// "-", no leading zero, not "-0".
inline bool canonical_integer(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
  if (digits.empty() || digits.size() > 18) return false;
  if (digits.front() == '0' && (digits.size() > 1 || digits.size() != text.size())) return false;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Appends the JSON token (or array) of one attribute value, typed by the attribute's name.
CaseResult<void> append_typed(std::string& out, std::string_view element, std::string_view name,
                              std::string_view value, JiidmType type);

// The start of an object member: its key as a JSON string, then " : ", held with eight spare bytes
// after it so it can be copied a word at a time.
struct MemberKey {
  std::string bytes;
  std::size_t size = 0;
  std::string_view text() const { return {bytes.data(), size}; }
};

MemberKey member_key(std::string_view key);

// One attribute name of an element kind: its place in the kind's order and its type.
struct AttributeSlot {
  std::string name;
  std::size_t rank = 0;
  std::optional<JiidmType> type;
  MemberKey member;         // the name as a member key
  std::uint64_t mark = 0;   // the last element that carried it (the direct conversion's count)
};

// What the conversion keeps per element kind: the attribute order, and the attribute names met on
// the kind, which elements of the kind mostly repeat in one order.
struct ElementKind {
  AttributeOrder order;
  std::vector<AttributeSlot> seen;  // every attribute name met on the kind
  std::size_t cursor = 0;           // where the next attribute is looked for first
  std::optional<std::string_view> plural;
};

// The order and type of an attribute of a kind: looked up after the attribute last found, then
// among all the kind has met, else worked out once.
AttributeSlot& slot_of(ElementKind& kind, std::string_view element, std::string_view name);

// The bytes a JSON string escapes.
inline constexpr auto k_json_escaped = [] {
  std::array<bool, 256> table{};
  for (int byte = 0; byte < 0x20; ++byte) table[static_cast<std::size_t>(byte)] = true;
  table['"'] = true;
  table['\\'] = true;
  return table;
}();

inline void put_json_string(std::string& out, std::string_view text) { append_json_string(out, text); }

// Starts the next member of an object at `indentation` (the column of its closing brace).
template <class Out>
void open_member(Out& out, bool& any, std::size_t indentation, std::string_view key) {
  out.append(any ? ",\n" : "{\n", 2);
  any = true;
  out.append(indentation + 2, ' ');
  put_json_string(out, key);
  out.append(" : ", 3);
}

// Orders attributes by rank, equal ranks as they came: attributes are few and mostly in order
// already, so an insertion sort does it in one pass.
template <class Ranked>
void insertion_sort_by_rank(Ranked* ranked, std::size_t count) {
  for (std::size_t i = 1; i < count; ++i) {
    const Ranked moving = ranked[i];
    std::size_t j = i;
    while (j > 0 && ranked[j - 1].rank > moving.rank) {
      ranked[j] = ranked[j - 1];
      --j;
    }
    ranked[j] = moving;
  }
}

// Ends an object that open_member started at `indentation`, or writes the empty object.
template <class Out>
void close_member_object(Out& out, bool any, std::size_t indentation) {
  if (any) {
    out += '\n';
    out.append(indentation, ' ');
    out += '}';
  } else {
    out.append("{ }", 3);
  }
}

}  // namespace kelvane::tx::xiidm_jiidm
