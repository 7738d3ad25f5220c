// The failure of GO Challenge 3 decoding, its result type, and the small builders every decoding
// step shares: component identities and diagnostics with an optional target.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/json/error.h"
#include "core/result.h"
#include "core/validation/diagnostic.h"
#include "core/validation/identifiers.h"
#include "tx/collect/case_error.h"

namespace kelvane::prob {

// A decoding failure: a transmission case error raised while the network sections are read, a JSON
// reader error, or a message. The problem layer raises only messages.
class Goc3DecodeError {
 public:
  using Kind = std::variant<tx::CaseError, core::json::Error, std::string>;

  explicit Goc3DecodeError(tx::CaseError error) : kind_(std::move(error)) {}
  explicit Goc3DecodeError(core::json::Error error) : kind_(std::move(error)) {}
  static Goc3DecodeError message(std::string text) { return Goc3DecodeError(Kind(std::move(text))); }

  const Kind& kind() const noexcept { return kind_; }
  // The message of a message failure; nullptr for the other kinds.
  const std::string* message_text() const noexcept { return std::get_if<std::string>(&kind_); }
  // The text shown for any kind: the case error's display text, the JSON error with its position,
  // or the message.
  std::string text() const;

 private:
  explicit Goc3DecodeError(Kind kind) : kind_(std::move(kind)) {}
  Kind kind_;
};

// A value or a decoding failure. `KEL_TRY` and `KEL_ASSIGN_OR_RETURN` propagate it between
// functions returning `Goc3Result`.
template <class T>
using Goc3Result = core::BasicResult<T, Goc3DecodeError>;

// A message failure.
inline Goc3DecodeError goc3_message(std::string text) { return Goc3DecodeError::message(std::move(text)); }

// A component identity for the decoder; a refused one (either part empty, longer than 65,536 bytes
// or holding NUL) fails with the display text of the core error.
Goc3Result<core::ComponentId> goc3_component_id(std::string component_type, std::string local_id);

// A diagnostic of the entry (its default severity, the message folded to one line) with `target`
// attached when it is 1 to 8,192 bytes without NUL; any other target is dropped. Never fails.
core::Diagnostic diagnostic_with_target(const core::DiagnosticInfo& entry, std::string message,
                                        std::optional<std::string_view> target);

}  // namespace kelvane::prob
