// The transmission read dispatcher: the text of one case, in a chosen `CaseFormat`, read into a
// balanced network by the format's reader, and the cheap content sniffers the source probe uses.
//
// Readers of formats that are not part of this build are refused, never skipped: the request fails
// with REQUEST.FORMAT.UNKNOWN and a message naming the format and saying that its reading is not
// available in this build.
#pragma once

#include <optional>
#include <string_view>

#include "core/json/value.h"
#include "core/validation/diagnostic_info.h"
#include "tx/collect/case_error.h"
#include "tx/collect/findings.h"
#include "tx/format/mod/format_registry.h"
#include "tx/network/balanced_network.h"

namespace kelvane::tx {

// The findings context of one transmission read or write: where findings and a located failure
// lie (the source cursor: none, a source with its base offset, or a source with the failing byte
// range) and the findings in the order produced.
using ReaderContext = FindingCollector;

// The content label of a format, used in read errors: "PowerModels JSON", "egret JSON", "PSS/E
// .raw", "PSS/E RAWX 35", "PowerWorld .aux", "pandapower JSON", "MATPOWER .m", "PSLF .epc", "GO
// Challenge 3 JSON", "Brask JSON", "DeepMind OPFData JSON", "XIIDM 1.17 XML", "JIIDM 1.17 JSON",
// "CGMES 3.0 profile set", "UCTE-DEF .uct".
std::string_view case_format_label(CaseFormat format) noexcept;

// Whether the dispatcher can read the format in this build.
bool case_format_reader_built(CaseFormat format) noexcept;

// `UnknownFormat` "`{token}` reading is not available in this build", for a reader that is not
// part of this build (the token as the registry writes it, "pwb", "ieee-cdf" included).
CaseError reader_not_built_error(std::string_view token);

// Passes a network with at least one bus, or whose detailed connectivity holds a DC node, DC
// ground, DC line or DC switch, or whose source format is xiidm or jiidm (an IIDM network without
// voltage levels is an empty case); otherwise `FormatRead` {label, "case has no buses or DC equipment"}. `label` must be a literal.
CaseResult<void> require_case_content(const BalancedNetwork& network, std::string_view label);

// The reader's own finding for a case text of the format that is not UTF-8 and is read as
// windows-1252 (`decode_case_bytes`): READ.PSSE, READ.MATPOWER, READ.POWERWORLD or READ.PSLF
// VALUE_SUBSTITUTED for a PSS/E .raw, MATPOWER, PowerWorld .aux or PSLF text; none for the formats
// whose text must be UTF-8 (the JSON formats) or whose reader decides its bytes itself (UCTE-DEF,
// CGMES, XIIDM).
const core::DiagnosticInfo* windows_1252_reading_entry(CaseFormat format) noexcept;

// Reads the text (UTF-8, byte-order mark already removed) with the format's reader and checks its
// content. GO Challenge 3 documents describe a calculation and are refused with `UnknownFormat`
// "goc3-json defines a GO Challenge 3 calculation; use kelvane::parse to obtain AcScucInstance or
// AcScucSolution". A reader's `CaseError` is returned unchanged; a reader that fails at a known
// place leaves that byte range as the context's current span.
CaseResult<BalancedNetwork> read_case(std::string_view text, CaseFormat format,
                                      std::optional<std::string_view> case_name, ReaderContext& context);
// `read_case` of an Egret document (`CaseFormat::egret_json`) whose text was already parsed whole
// into `document` (document order): the same results and messages, the text not parsed again.
CaseResult<BalancedNetwork> read_parsed_egret_case(std::string_view text, const core::json::ValueTree& document,
                                                   std::optional<std::string_view> case_name,
                                                   ReaderContext& context);

// Whether the first 16,384 bytes (decoded leniently) carry an IIDM namespace root and a network
// element (":network" or "<network").
bool looks_like_iidm_xml(std::string_view bytes) noexcept;

}  // namespace kelvane::tx
