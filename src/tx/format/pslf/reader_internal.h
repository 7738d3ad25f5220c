// What the pieces of the PSLF .epc reader share: the field readers, the extras rules and the state
// of one read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"
#include "tx/collect/case_error.h"
#include "tx/collect/findings.h"
#include "tx/format/pslf/scanner.h"
#include "tx/network/records.h"

#define PSLF_ASSIGN_OR_RETURN(lhs, expr)                                   \
  auto PSLF_CONCAT_(pslf_result_, __LINE__) = (expr);                      \
  if (!PSLF_CONCAT_(pslf_result_, __LINE__).ok()) {                        \
    return std::move(PSLF_CONCAT_(pslf_result_, __LINE__)).error();        \
  }                                                                        \
  lhs = std::move(PSLF_CONCAT_(pslf_result_, __LINE__)).value()
#define PSLF_CONCAT_(a, b) PSLF_CONCAT_INNER_(a, b)
#define PSLF_CONCAT_INNER_(a, b) a##b

namespace kelvane::tx::pslf_detail {

inline constexpr std::string_view k_label = "PSLF .epc";

using Tokens = std::span<const std::string_view>;

CaseError pslf_error(std::string message);

// The identifier rule: decimal digits (one leading "+" allowed) below 2^63, or a number that is
// integral and within 0 <= x < 2^63 ("12.0" and "1.2e1" give 12; "-3", "2.5", "9.3e18" fail).
std::optional<std::uint64_t> parse_epc_id(std::string_view text) noexcept;

CaseResult<std::uint64_t> read_epc_required_id(Tokens tokens, std::size_t index, std::string_view label,
                                               std::uint64_t line);
CaseResult<std::uint64_t> read_epc_optional_id(Tokens tokens, std::size_t index, std::uint64_t fallback,
                                               std::string_view label, std::uint64_t line);
CaseResult<double> read_epc_number(Tokens tokens, std::size_t index, double fallback, std::string_view label,
                                   std::uint64_t line);
// In service unless the first token reads as a number equal to 0; an empty list or token, and NaN,
// are in service.
CaseResult<bool> read_epc_status(Tokens tokens, std::string_view label, std::uint64_t line);

// Whether a token reads as a number that is not 0 (NaN counts as not 0).
bool nonzero_token(std::string_view token) noexcept;

// The extras of one element, built once in key order.
class ExtrasBuilder {
 public:
  void texts(std::string key, Tokens values);
  void text(std::string key, std::string_view value);
  // A finite number, or null.
  void number(std::string key, double value);
  void object(std::string key, const core::json::ValueTree& value);
  void erase(std::string_view key);
  bool empty() const noexcept { return entries_.empty(); }
  Extras finish();

 private:
  enum class Kind : std::uint8_t { texts, text, number, object };
  struct Entry {
    std::string key;
    Kind kind = Kind::text;
    std::vector<std::string> texts;
    double number = 0;
    core::json::ValueTree tree;
  };
  std::vector<Entry> entries_;
};

// "pslf_lhs_extra" and "pslf_rhs_extra": the side's tokens from the index on, when there are any.
void attach_epc_extras(ExtrasBuilder& extras, const EpcTokens& record, std::size_t lhs_from, std::size_t rhs_from);
// "id": the trimmed device identifier (left-side token 3) unless it is empty or "1".
void attach_epc_device_id(ExtrasBuilder& extras, Tokens lhs);

// Scheduled voltages of a bus, for the generator setpoints.
struct BusVoltage {
  double volt = 1.0;
  double vsched = 1.0;
  double base_kv = 0.0;
  bool known = false;  // the case holds the bus
};

// Fields of a section that no element member or extras entry keeps, noted once per section.
struct UnreadFields {
  std::vector<std::pair<std::size_t, std::size_t>> lhs;  // inclusive ranges of left-side positions
  std::vector<std::pair<std::size_t, std::size_t>> rhs;
};

// The state of one read.
struct PslfRead {
  PslfRead(EpcScan& scan_in, FindingCollector& findings_in) : scan(scan_in), findings(findings_in) {}

  EpcScan& scan;
  FindingCollector& findings;
  double base_mva = 100.0;
  std::optional<double> jump;
  std::set<std::string, std::less<>> notices;
  std::vector<double> bus_vsched;  // the scheduled voltage of each of `buses`

  std::vector<Bus> buses;
  std::vector<Load> loads;
  std::vector<Shunt> shunts;
  std::vector<Branch> branches;  // lines, then two-winding transformers
  std::vector<Generator> generators;
  std::vector<Hvdc> hvdc;
  std::vector<Transformer3W> transformers_3w;
  // Generator identifiers the writer would not give back by itself: the generator's index, its text.
  std::vector<std::pair<std::size_t, std::string>> generator_ids;

  // The records of a section; empty when the case has none.
  std::span<const EpcRecord> records(std::string_view section) const;
  // The voltages of the last bus read with this number, or the defaults when there is none.
  BusVoltage bus_voltage(std::uint64_t bus);
  // Frees the records of a section once they are mapped (its name, count and columns stay).
  void release(std::string_view section);
  // Whether the notice key is new to this read (and takes it).
  bool first_notice(std::string_view key);
  // Points the collector's span at the record's lines; `clear_span` removes it.
  void set_span(const EpcRecord& record);
  void clear_span();
  // Counts the record's unread fields that state something (a token that is not blank and not a
  // number equal to 0), for `note_unread`.
  void count_unread(const EpcTokens& tokens, const UnreadFields& fields);
  // RETAINED_SOURCE_ONLY "{section}: field(s) {positions} of {n} record(s) retained in source text
  // only", when any record stated one; then resets the count.
  void note_unread(std::string_view section);

 private:
  std::vector<std::size_t> buses_by_number_;  // positions in `buses`, by bus number, then position
  std::set<std::pair<int, std::size_t>> unread_positions_;
  std::size_t unread_records_ = 0;
};

CaseResult<void> read_epc_buses(PslfRead& read);
CaseResult<void> read_epc_generators(PslfRead& read);
CaseResult<void> read_epc_loads(PslfRead& read);
CaseResult<void> read_epc_shunts(PslfRead& read);
CaseResult<void> read_epc_svds(PslfRead& read);
CaseResult<void> read_epc_branches(PslfRead& read);
CaseResult<void> read_epc_transformers(PslfRead& read);
// Converters, then DC lines; never fails (unreadable records are dropped with a finding).
void read_epc_dc_links(PslfRead& read);

}  // namespace kelvane::tx::pslf_detail
