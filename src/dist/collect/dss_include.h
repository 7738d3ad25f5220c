// Reading a file an OpenDSS script includes ("redirect", "compile") under the containment rules.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/error.h"
#include "core/source/source.h"
#include "dist/convert/message_forms.h"

namespace kelvane::dist {

// Why an include could not be read: refused by the containment rules (a `Containment` payload,
// kind permission denied) or failed otherwise (a plain message). The text is the message alone.
struct IncludeFailure {
  enum class Kind : std::uint8_t { permission_denied, invalid_data, other };
  Kind kind = Kind::other;
  std::variant<Containment, std::string> payload;

  bool refused() const noexcept { return std::holds_alternative<Containment>(payload); }
  const std::string& text() const noexcept {
    return refused() ? std::get<Containment>(payload).message : std::get<std::string>(payload);
  }
};

// The include failure of an acquisition error: a refusal for REQUEST.SOURCE.ESCAPES_ROOT,
// SYMLINK_REFUSED and NOT_A_FILE, otherwise a plain failure; both with the error's display text.
IncludeFailure classify_include_failure(const core::Error& error);

// The text of the included file at `path` ("/" separators, resolved by the caller): the part
// below `confinement_root` (compared component by component; anything else is refused with "{path}
// does not sit under the confinement root" before any file access) is acquired as a referenced
// buffer of the case's source, a leading byte-order mark dropped, the rest required to be UTF-8
// ("stream did not contain valid UTF-8: ...").
std::variant<std::string, IncludeFailure> read_included_dss_file(std::string_view confinement_root,
                                                                 const core::Source& source, std::string_view path);

}  // namespace kelvane::dist
