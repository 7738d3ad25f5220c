// How distribution values appear inside messages.
#include "dist/convert/message_forms.h"

#include <array>

namespace kelvane::dist {
namespace {

// Turns distribution values into the text shown in messages. The display functions index name
// tables by enumerator value, so a table's order must follow its enum, and a new enumerator needs
// a new name. The list functions join items with ", " inside brackets, and an empty list gives
// "[]". Free text passes through append_escaped, which keeps quotes and control characters from
// breaking up the message.
constexpr std::array<std::string_view, 5> k_prime_mover_names = {"Pv", "Battery", "Generic", "Statcom", "Dstatcom"};
constexpr std::array<std::string_view, 2> k_connection_names = {"Wye", "Delta"};

void append_escaped(std::string& out, std::string_view text) {
  static constexpr char k_hex[] = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // The cast keeps bytes of 0x80 and above, such as UTF-8 parts, from counting as negative
        // and being escaped.
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u{";
          if (static_cast<unsigned char>(c) >= 0x10) out += k_hex[static_cast<unsigned char>(c) >> 4];
          out += k_hex[static_cast<unsigned char>(c) & 0xF];
          out += '}';
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

}  // namespace

// The expression appears only for a bad token; for a plain value that text is ignored.
std::string dss_number_error_text(const DssNumberEvaluationError& error) {
  if (error.kind == DssNumberEvaluationError::Kind::not_a_number) return "`" + error.value + "` is not a number";
  return "bad RPN token `" + error.value + "` in `" + error.expression + "`";
}

std::string_view prime_mover_display(DistPrimeMover mover) noexcept {
  return k_prime_mover_names[static_cast<std::size_t>(mover)];
}

std::string_view winding_connection_display(WindingConnection connection) noexcept {
  return k_connection_names[static_cast<std::size_t>(connection)];
}

std::string winding_connection_list(std::span<const WindingConnection> connections) {
  std::string out = "[";
  for (std::size_t i = 0; i < connections.size(); ++i) {
    if (i > 0) out += ", ";
    out += winding_connection_display(connections[i]);
  }
  return out + "]";
}

// Quoting keeps items apart even when one contains ", " itself.
std::string quoted_text_list(std::span<const std::string> items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    append_escaped(out, items[i]);
  }
  return out + "]";
}

std::string number_list(std::span<const std::uint64_t> items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(items[i]);
  }
  return out + "]";
}

std::string containment_debug(const Containment& containment) {
  std::string out = "Containment(";
  append_escaped(out, containment.message);
  return out + ")";
}

}  // namespace kelvane::dist
