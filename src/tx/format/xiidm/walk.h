// The IIDM element walk: start, text and end events of one document into an `XiidmReadState`.
//
// The XML reader and the JIIDM reader feed the same walk. Every refusal is the `FormatRead` error
// "XIIDM XML"; findings (READ.XIIDM, PARSE.XIIDM) go to the collector and never stop the read.
#pragma once

#include <optional>
#include <string_view>

#include "tx/collect/findings.h"
#include "tx/format/xiidm/document.h"
#include "tx/network/balanced_network.h"

namespace kelvane::tx {

struct XiidmStartEvent {
  std::string_view local_name;
  std::optional<std::string_view> namespace_uri;
  AttributeMap attributes;
  bool empty = false;
};

// Records copy what they keep of the event, so that a caller may reuse one event for every element.
CaseResult<void> handle_xiidm_start(XiidmReadState& state, const XiidmStartEvent& event, FindingCollector& findings);
// Appends `text` to the open alias.
void append_xiidm_alias_text(XiidmReadState& state, std::string_view text);
// Text is appended to an open alias; any other text is ignored. In line: most texts are the blanks
// between elements.
inline void handle_xiidm_text(XiidmReadState& state, std::string_view text) {
  if (state.skip_depth == 0 && state.pending_alias) [[unlikely]] append_xiidm_alias_text(state, text);
}
CaseResult<void> handle_xiidm_end(XiidmReadState& state, std::string_view local_name, FindingCollector& findings);
// With the root read, no element open and no alias pending: the network of `build_xiidm_network`;
// otherwise "incomplete XIIDM document".
CaseResult<BalancedNetwork> finish_xiidm_document(XiidmReadState state, FindingCollector& findings);

// Adds " (element `{}` at byte {})" or " (element `{}` `{}` at byte {})" to a `FormatRead` error.
CaseError add_element_context(CaseError error, std::string_view local_name, std::optional<std::string_view> id,
                              std::uint64_t position);

}  // namespace kelvane::tx
