// The IIDM readers: XIIDM (XML) and JIIDM (JSON) documents into a balanced network.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "tx/collect/findings.h"
#include "tx/network/balanced_network.h"

namespace kelvane::tx {

// Reads one XIIDM document of at most 64 MiB: document type and entity declarations refused,
// UTF-8 or a declared WHATWG single-byte encoding, at most 256 nested elements. Refusals are
// `FormatRead` "XIIDM XML"; a walk refusal at an element ends with " (element `{}` `{}` at byte {})".
CaseResult<BalancedNetwork> read_xiidm_xml(std::string_view bytes, FindingCollector& findings);

// A large document is read in pieces on several threads (see `begin_xiidm_piece`): the root's
// content cut at substations and lines, each piece of `piece_bytes` at least, at most `most_pieces`
// of them (each on a thread of its own, the first on the caller's). A piece holds substations,
// voltage levels and lines; the head before the first cut and the tail after the last (where
// extensions and the like stand) are walked on the caller's thread, the tail once the pieces are
// joined. The
// network and findings are those of the read in one; nothing is given (and the collector is left
// as it was) when the document is too small to cut, or when a piece is not read whole or holds an
// identifier another holds: the read in one then finds the fault where it stands.
#ifndef KELVANE_XIIDM_PIECE_BYTES
#define KELVANE_XIIDM_PIECE_BYTES (std::size_t{2} << 20)
#endif
inline constexpr std::size_t k_xiidm_piece_bytes = KELVANE_XIIDM_PIECE_BYTES;
std::optional<CaseResult<BalancedNetwork>> read_xiidm_xml_in_pieces(std::string_view bytes, FindingCollector& findings,
                                                                    std::size_t piece_bytes, std::size_t most_pieces);

// Reads one JIIDM document (the JSON form) through the same walk: "JIIDM JSON exceeds the {} byte
// input limit", "malformed JIIDM JSON: {}", "JIIDM document is not a JSON object", "JIIDM document
// has no string `version`", the `extensionVersions` refusals, then those of the walk. The network's
// `source_format` is "jiidm"; refusals carry the label "JIIDM JSON".
CaseResult<BalancedNetwork> read_jiidm(std::string_view text, FindingCollector& findings);

// The two roads of `read_jiidm`. The streamed one replays the document while it reads it, holding
// no value tree, when every object gives its scalars before its objects and lists of objects and
// the root its `version` and `extensionVersions` before those (the writers' shape); for any other
// document, and for one the JSON reader or the walk refuses, it gives nothing and leaves the
// collector as it found it. The road through the document's value tree reads every document, giving every refusal
// in its order; where the streamed road gives a network, both give the same network and findings.
std::optional<CaseResult<BalancedNetwork>> read_jiidm_streamed(std::string_view text, FindingCollector& findings);
CaseResult<BalancedNetwork> read_jiidm_through_tree(std::string_view text, FindingCollector& findings);

// The streamed road for a large document of the writers' layout, in pieces on several threads as
// `read_xiidm_xml_in_pieces` reads XIIDM: the root's lists of substations and lines cut between
// their objects, each piece of `piece_bytes` at least, at most `most_pieces` of them, each replayed
// on a state of its own; the head before the first cut and the tail after the last on the caller's
// thread. The network and findings are those of the stream in one; nothing is given (and the
// collector is left as it was) when the document is too small to cut, or when the head, a piece
// or the tail is not replayed whole (a piece that does not end exactly where the next begins, that
// meets anything of the root but the objects of those lists, that the walk refuses, or that holds
// an identifier another holds): the stream in one then reads it.
std::optional<CaseResult<BalancedNetwork>> read_jiidm_streamed_in_pieces(std::string_view text, FindingCollector& findings,
                                                                         std::size_t piece_bytes, std::size_t most_pieces);

}  // namespace kelvane::tx
