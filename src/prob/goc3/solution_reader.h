// The GO Challenge 3 solution reader: a solution document read against the instance of its problem.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/error.h"
#include "core/json/float_text.h"
#include "core/validation/envelope_checks.h"
#include "core/validation/text.h"
#include "prob/goc3/solution_document.h"
#include "prob/prob_error.h"
#include "prob/scuc/instance.h"
#include "prob/scuc/solution.h"
#include "tx/format/goc3/findings.h"

namespace kelvane::prob {

// The solution of the instance that the document `text` (its byte-order mark skipped here) states.
// The document is read first (any fault: PARSE.GOC3.MALFORMED "{name}: {reader message}"); then the
// instance's output uids are gathered and must be distinct, and every quantity of every section is
// matched to the instance's elements by uid (READ.GOC3.INVALID_DOCUMENT). Start-up and shut-down
// statuses are derived from the on statuses and each device's initial status. The solution reports
// no termination and no objective.
core::Result<AcScucSolution> read_goc3_solution(std::string_view name, std::string_view text,
                                                std::shared_ptr<const AcScucInstance> instance);

// One quantity of one section as T rows in the order of `uids`. `value_of` gives a record's values.
// Refusals, in order: "{section} contains duplicate uid `{uid}`", "{section} names unknown uid
// `{uid}`", "{section} omits required uid `{uid}`", "{section} uid `{uid}` field `{quantity}`
// carries {n} values; the instance states {T} intervals", and for floats "{section} field
// `{quantity}` value [{t}][{i}] is not finite: {NaN|inf|-inf}".
template <class Value, class Record, class Field>
core::Result<std::vector<std::vector<Value>>> read_goc3_output_series(std::string_view section,
                                                                      std::string_view quantity,
                                                                      const std::vector<Record>& records,
                                                                      const std::vector<std::string_view>& uids,
                                                                      std::size_t periods, Field value_of) {
  const auto refuse = [](std::string message) { return prob_error(tx::k_read_goc3_invalid_document, std::move(message)); };
  std::unordered_map<std::string_view, const Record*, core::SeededHash, std::equal_to<>> by_uid;
  by_uid.reserve(records.size());
  for (const Record& record : records) {
    if (!by_uid.emplace(record.uid, &record).second) {
      return refuse(core::str_cat(section, " contains duplicate uid `", record.uid, "`"));
    }
  }
  std::unordered_set<std::string_view, core::SeededHash, std::equal_to<>> known(uids.begin(), uids.end());
  for (const Record& record : records) {
    if (!known.contains(record.uid)) return refuse(core::str_cat(section, " names unknown uid `", record.uid, "`"));
  }
  for (const std::string_view uid : uids) {
    if (!by_uid.contains(uid)) return refuse(core::str_cat(section, " omits required uid `", uid, "`"));
  }
  // Rows are sized only once every array has been seen to hold `periods` values.
  for (const std::string_view uid : uids) {
    const auto& values = value_of(*by_uid.find(uid)->second);
    if (values.size() != periods) {
      return refuse(core::str_cat(section, " uid `", uid, "` field `", quantity, "` carries ", values.size(),
                                  " values; the instance states ", periods, " intervals"));
    }
  }
  std::vector<std::vector<Value>> rows(periods);
  for (std::vector<Value>& row : rows) row.reserve(uids.size());
  for (const std::string_view uid : uids) {
    const auto& values = value_of(*by_uid.find(uid)->second);
    for (std::size_t t = 0; t < periods; ++t) rows[t].push_back(static_cast<Value>(values[t]));
  }
  if constexpr (std::is_floating_point_v<Value>) {
    for (std::size_t t = 0; t < rows.size(); ++t) {
      for (std::size_t i = 0; i < rows[t].size(); ++i) {
        if (std::isfinite(rows[t][i])) continue;
        return refuse(core::str_cat(section, " field `", quantity, "` value [", t, "][", i, "] is not finite: ",
                                    core::json::float_text(rows[t][i], core::json::FloatStyle::plain)));
      }
    }
  }
  return rows;
}

// The start-up and shut-down statuses from the on statuses (one row per interval, one value per
// device) and each device's initial on status.
struct Goc3DerivedStatus {
  ScucStatusSeries startup;
  ScucStatusSeries shutdown;
};
Goc3DerivedStatus derive_startup_shutdown_status(const ScucStatusSeries& on_status,
                                                 const std::vector<ScucDevice>& devices);

}  // namespace kelvane::prob
