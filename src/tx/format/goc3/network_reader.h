// The GO Challenge 3 network reader: the `network` object of a problem document as a balanced
// network, in MW, Mvar and MVA on the document's own base `network.general.base_norm_mva`.
//
// Buses become buses (numbered from their "bus_{n}" uids when every uid has that form and the
// numbers differ, else by position from 1), consumers loads, producers generators (their cost the
// piecewise-linear curve of the first interval's blocks), AC lines and then two-winding
// transformers branches, shunts shunts and DC lines HVDC links. Without a "Slack" bus the bus of
// the producer with the largest `pmax` becomes the reference (READ.GOC3.VALUE_INFERRED).
//
// Nothing is dropped silently: a member read as a number (or `initial_status` read as an object)
// that holds another kind, and a producer `cost` that cannot be read, raise
// READ.GOC3.RETAINED_SOURCE_ONLY once per member with the count of records; AC lines or
// transformers without `additional_shunt` whose `g_fr`, `b_fr`, `g_to` or `b_to` is not zero raise
// one READ.GOC3.OPTIONAL_FIELD_UNTYPED remark with the count. A name given twice within one
// object is read from its last member (the document is then held with every object's members in
// name order) and raises READ.GOC3.RETAINED_SOURCE_ONLY once per name with the count.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/json/value.h"
#include "core/validation/diagnostic.h"
#include "tx/collect/case_error.h"
#include "tx/network/balanced_network.h"

namespace kelvane::tx {

// One entry of a section: its value and, for a section given as an object, its member name.
struct Goc3SectionItem {
  std::optional<std::string_view> key;
  core::json::Value value;
};

// The items of member `name` of `parent`: none when absent; an array's elements in order; an
// object's members ordered by key (keys that read as unsigned decimal numbers first, by value, then
// the others byte-wise). Another kind fails with "`network.{name}` is not an array or object, got
// {kind}".
CaseResult<std::vector<Goc3SectionItem>> goc3_network_section(core::json::Value parent, std::string_view name);

// The uid of one record: its `uid` member when a non-empty string; when `uid` is absent or not a
// string, the key when it is not empty; else none.
std::optional<std::string_view> goc3_record_uid(std::optional<std::string_view> key, core::json::Value record);

// A section item with its uid: `goc3_record_uid` for an object, falling back to the key as it
// stands.
struct Goc3KeyedRecord {
  std::optional<std::string_view> uid;
  core::json::Value value;
};
CaseResult<std::vector<Goc3KeyedRecord>> goc3_network_records(core::json::Value parent, std::string_view name);

// The in-service rule of every element: out of service only when `initial_status` is an object
// whose `on_status` is a number equal to zero.
bool goc3_in_service(core::json::Value record) noexcept;

struct Goc3NetworkRead {
  std::shared_ptr<const core::json::ValueTree> document;  // the parsed problem document
  BalancedNetwork network;
  std::vector<core::Diagnostic> findings;
};

// Parses the whole problem document once and reads its `network` object. Failures are
// `FormatRead` "GO Challenge 3 JSON" (the JSON reader's message with its position, "top level is
// not a JSON object", "missing object `network`", "missing required number
// `network.general.base_norm_mva`", section, record and bus reference faults), `InvalidBaseMva`
// for a base that is not positive and finite, or the reference check's error.
CaseResult<Goc3NetworkRead> read_goc3_network(std::string_view text);

}  // namespace kelvane::tx
