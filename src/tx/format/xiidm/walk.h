// The IIDM element walk: start, text and end events of one document into an `XiidmReadState`.
//
// The XML reader and the JIIDM reader feed the same walk. Every refusal is the `FormatRead` error
// "XIIDM XML"; findings (READ.XIIDM, PARSE.XIIDM) go to the collector and never stop the read.
#pragma once

#include <optional>
#include <span>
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

// A document may be walked in pieces, each from a child of the root to a later one, on states of
// their own that are then joined in document order.
//
// Readies `piece` to walk a piece that begins at a child of the root, from `head`, the state of the
// walk where the head of the document ends (the piece's room is the caller's to take).
void begin_xiidm_piece(const XiidmReadState& head, XiidmReadState& piece);
// Moves the records the pieces walked, in their order, onto the end of `state`'s, as a walk of the
// whole document would have made them; false when a piece registered an identifier `state` or an
// earlier piece holds already (the whole document is then to be walked in one, which refuses it
// where it stands).
bool join_xiidm_pieces(XiidmReadState& state, std::span<XiidmReadState* const> pieces);

// Adds " (element `{}` at byte {})" or " (element `{}` `{}` at byte {})" to a `FormatRead` error.
CaseError add_element_context(CaseError error, std::string_view local_name, std::optional<std::string_view> id,
                              std::uint64_t position);

}  // namespace kelvane::tx
