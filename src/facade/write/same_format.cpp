// The same-format test and the emit refusals.
#include "facade/write/same_format.h"

#include <optional>
#include <variant>

#include "core/validation/text.h"
#include "facade/collect/source_text.h"
#include "facade/lib/format_names.h"
#include "tx/format/mod/format_registry.h"
#include "tx/format/mod/json_case_classifier.h"

namespace kelvane::facade {
namespace {

using FormatIdentity = std::variant<tx::FormatAlias, tx::DistFormat>;

// Transmission names are tried first, so a name both parsers accept counts as transmission. The
// variant keeps the two families apart: identities compare equal only when they hold the same
// alternative and the same value in it.
std::optional<FormatIdentity> identity_of_name(std::string_view name) {
  if (const auto alias = tx::parse_format_alias(name)) return FormatIdentity{*alias};
  if (const auto distribution = tx::parse_distribution_format_name(name)) return FormatIdentity{*distribution};
  return std::nullopt;
}

std::optional<FormatIdentity> identity_of_source(const core::Source& source) {
  // A declared format settles the question alone. If neither parser knows the declared name, the
  // result is empty and the content is not consulted.
  if (source.declared_format()) return identity_of_name(source.declared_format()->text());
  auto buffer = core::acquire_primary_buffer(source);
  if (!buffer.ok()) return std::nullopt;
  const std::string_view text = without_utf8_bom(buffer.value()->text());
  // Only valid UTF-8 reaches the JSON classifier; an unreadable buffer or other bytes leave the
  // source without an identity, which callers treat as no match.
  if (!core::is_valid_utf8(text)) return std::nullopt;
  const tx::JsonClassification classification = tx::classify_json_text(text);
  if (const auto alias = classification.transmission_format()) return FormatIdentity{*alias};
  if (const auto distribution = classification.distribution_format()) return FormatIdentity{*distribution};
  return std::nullopt;
}

}  // namespace

// Gives a borrowed pointer, or null once the value is no longer the one read from the source,
// because replaying the text would then lose the changes.
const core::Source* replayable_source(const ModuleEnvelope& envelope) noexcept {
  if (!envelope.value_as_read() || !envelope.retained_source()) return nullptr;
  return &*envelope.retained_source();
}

bool source_matches_target_format(const ModuleEnvelope& envelope, std::string_view target) {
  const core::Source* source = replayable_source(envelope);
  if (source == nullptr) return false;
  if (core::acquired_buffers(*source).size() != 1) return false;
  // The target name is resolved before the source, so an unknown target returns without reading or
  // classifying any content.
  const std::optional<FormatIdentity> wanted = identity_of_name(target);
  if (!wanted) return false;
  const std::optional<FormatIdentity> found = identity_of_source(*source);
  return found && *found == *wanted;
}

// Looser on names than `source_matches_target_format`, since two names match once both parse to
// the PSS/E case format, whatever else the parsed names carry. It is stricter on the source, which
// must declare its format; content is never classified here.
bool psse_source_for_psse_target(const ModuleEnvelope& envelope, std::string_view target) {
  const core::Source* source = replayable_source(envelope);
  if (source == nullptr || !source->declared_format()) return false;
  if (core::acquired_buffers(*source).size() != 1) return false;
  const auto is_raw = [](std::string_view name) {
    const std::optional<tx::CaseFormatName> format = tx::parse_case_format_name(name);
    return format && format->format == tx::CaseFormat::psse;
  };
  return is_raw(target) && is_raw(source->declared_format()->text());
}

core::Error unrecognized_target_format_error(std::string_view target) {
  return with_accepted_format_names(
      core::new_error(k_request_emit_unknown_format, core::str_cat(target, " is not a recognized target format name")),
      FormatUse::write);
}

core::Error target_format_error(std::string_view target, std::string_view type_name) {
  const std::optional<tx::FormatInfo> info = tx::lookup_format_info(target);
  if (!info) return unrecognized_target_format_error(target);
  // A format with no writer at all is refused as such, in the words of the write dispatcher's
  // refusal of goc3-json and opfdata-json, not as a format of the other network family.
  if (!info->can_emit) {
    // This message names the registry's token, so an alias is reported under that token, while the
    // other refusals repeat the caller's spelling.
    return core::new_error(k_request_emit_unknown_format, core::str_cat(info->token, " is a read only format with no writer"));
  }
  return core::new_error(k_request_emit_unknown_format,
                         core::str_cat(target, " cannot carry a `", type_name, "` value"));
}

// Takes the type name first and the target second, the reverse of `target_format_error`. Both are
// string views, so swapped arguments still compile and only garble the message.
core::Error unsupported_value_type_error(std::string_view type_name, std::string_view target) {
  return core::new_error(k_request_emit_unsupported_value_type,
                         core::str_cat("a ", type_name, " module cannot be emitted as ", target,
                                       "; serialize writes Kelvane IR"));
}

}  // namespace kelvane::facade
