// The Egret JSON reader: one Egret case document to a balanced network, or a time-keyed document
// to one network per time key.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/json/value.h"
#include "tx/collect/case_error.h"
#include "tx/collect/findings.h"
#include "tx/format/mod/time_point.h"
#include "tx/network/balanced_network.h"

namespace kelvane::tx {

// Reads one Egret snapshot document (`model_name`, `system`, `elements`; an object, or an array of
// these three in this order). The kinds `bus`, `load`, `shunt`, `branch`, `generator` and
// `dc_branch` are read, each in natural order of its element names; a recognised member given twice
// in one record is refused as a duplicate field. Unknown members of bus, load, shunt, branch and DC
// branch rows stay in the record's `extras` (the later of two with one name, with a finding).
//
// Findings (READ.EGRET.FIELD_DROPPED, once per kind): element kinds not read, with their counts;
// generator members not read; `system` members other than `baseMVA`, `time_keys`, `reference_bus`
// and `reference_bus_angle`; repeated unknown row members.
//
// Failures are `FormatRead` "egret JSON": the JSON reader's errors (with " at line {L} column {C}"
// for syntax faults and for refusals of the records: a value of the wrong kind, a record array too
// long, a repeated member), the member conversion messages, and the reference check's message. A document
// whose `system` has `time_keys` is refused: it is read by `read_egret_time_series`.
CaseResult<BalancedNetwork> read_egret_case_json(std::string_view text, std::optional<std::string_view> case_name,
                                                 FindingCollector& context);

// `read_egret_case_json` of a text already parsed whole into `document` (document order, as
// `parse_value_tree` reads it): the same results and messages.
CaseResult<BalancedNetwork> read_egret_case_document(std::string_view text, const core::json::ValueTree& document,
                                                     std::optional<std::string_view> case_name,
                                                     FindingCollector& context);

// Whether the document's top-level object has a `system` object holding a `time_keys` member that
// is not null: a first look, which checks the text up to the end of the document's top-level object
// only by brackets and quotes outside `system` (malformed text there is refused by the reader the
// document goes to; malformed text the look meets gives false).
bool egret_document_has_time_keys(std::string_view text);
// The same look at a parsed document (true for the same texts, when they parse).
bool egret_document_value_has_time_keys(const core::json::Value& document);

// A time-keyed document: one network per time key, in key order. Each element member may hold a
// series object {"data_type": "time_series", "values": [...]} with one value per key; the network of
// key i takes value i. The time points are the keys' texts. The document is read from its parsed
// value: only syntax faults carry a line and column.
struct EgretTimeSeries {
  std::vector<TimePoint> time_points;
  std::vector<BalancedNetwork> networks;
};
CaseResult<EgretTimeSeries> read_egret_time_series(std::string_view text, std::optional<std::string_view> case_name,
                                                   FindingCollector& context);
// The same for a text already parsed whole into `document` (document order).
CaseResult<EgretTimeSeries> read_egret_time_series(const core::json::ValueTree& document,
                                                   std::optional<std::string_view> case_name,
                                                   FindingCollector& context);

// The identity class of the format: a whole number from 0 below 2^63, given as a JSON number or a
// string of decimal digits (optional leading "+") or of a decimal float; none otherwise.
std::optional<std::uint64_t> egret_bus_id(const core::json::Value& value);

// Sort key of an element name: the value of its trailing ASCII digit run; 2^63 - 1 when there is no
// such run or it is worth more. Allocates nothing.
std::int64_t natural_name_key(std::string_view name) noexcept;

// Natural order of element names: by key, then byte by byte (the shorter first on a tie).
bool natural_name_less(std::string_view a, std::string_view b) noexcept;

}  // namespace kelvane::tx
