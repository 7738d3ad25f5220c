// The JIIDM writer: the JSON form of an IIDM 1.17 network, converted element by element from the
// XIIDM text the XIIDM writer produced.
#pragma once

#include <string>
#include <string_view>

#include "tx/collect/case_error.h"
#include "tx/format/mod/emit_vocabulary.h"
#include "tx/network/balanced_network.h"

namespace kelvane::tx {

// The JIIDM document of a fresh XIIDM text: "version" "1.17" and the "extensionVersions" of the
// root's extension namespaces, then per element its typed attributes in the element's fixed order,
// its text as "content" and its children (repeated kinds gathered under a plural key). Refusals
// are `Emit` "JIIDM JSON" ("attribute `{}` on `{}` has no JIIDM type", "fresh XIIDM is malformed:
// {}" ...).
// The writer's own syntax is tokenised directly; any other text goes through the XML reader, and
// the two give the same document or the same refusal.
CaseResult<std::string> convert_xiidm_to_jiidm(std::string_view xiidm);
// The conversion through the XML reader alone.
CaseResult<std::string> convert_xiidm_to_jiidm_through_xml(std::string_view xiidm);

// `emit_xiidm`, then the conversion; the notes of the XIIDM writer are kept.
CaseResult<CaseText> emit_jiidm(const BalancedNetwork& network);

// A text as a JSON string literal: `"` and `\` escaped, tab, line feed and carriage return as \t,
// \n, \r, other characters below U+0020 as \u00xx (lower-case hex), everything else as it is.
std::string json_string_literal(std::string_view text);
void append_json_string(std::string& out, std::string_view text);

}  // namespace kelvane::tx
