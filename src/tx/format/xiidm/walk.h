// The IIDM element walk: start, text and end events of one document into an `XiidmReadState`.
//
// The XML reader and the JIIDM reader feed the same walk. Every refusal is the `FormatRead` error
// "XIIDM XML"; findings (READ.XIIDM, PARSE.XIIDM) go to the collector and never stop the read.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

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
// Moves the records `piece` walked onto the end of `state`'s, as a walk of the whole document would
// have made them; false when `piece` registered an identifier `state` holds already (the whole
// document is then to be walked in one, which refuses it where it stands).
bool append_xiidm_piece(XiidmReadState& state, XiidmReadState&& piece);

// How many pieces a document is read in at most: as many as the machine runs threads at once, up
// to eight.
std::size_t most_xiidm_pieces();
// Where the body (`body_bytes` of a document of `document_bytes`) is cut for pieces of
// `piece_bytes` at least, at most `most_pieces` of them: at the first place `next_cut` gives at or
// after each k-th share of the body, then at the place `last_cut` gives when it comes later (the
// tail after it is walked last). Both give npos where they find none. Empty when fewer than two
// pieces come of it.
std::vector<std::size_t> plan_xiidm_piece_cuts(std::size_t document_bytes, std::size_t body_bytes, std::size_t piece_bytes,
                                               std::size_t most_pieces,
                                               const std::function<std::size_t(std::size_t)>& next_cut,
                                               const std::function<std::size_t()>& last_cut);
// Calls `walk(i)` for each of `count` pieces: the first on the caller's thread, the others each on
// a thread of its own (on the caller's too where no thread can be started), all done on return.
// `walked(i)`, when given, is called on the caller's thread for each piece in order once it is
// walked, while later ones may still be walking, until it gives false. Neither may throw.
void walk_xiidm_pieces(std::size_t count, const std::function<void(std::size_t)>& walk,
                       const std::function<bool(std::size_t)>& walked = {});

// Adds " (element `{}` at byte {})" or " (element `{}` `{}` at byte {})" to a `FormatRead` error.
CaseError add_element_context(CaseError error, std::string_view local_name, std::optional<std::string_view> id,
                              std::uint64_t position);

}  // namespace kelvane::tx
