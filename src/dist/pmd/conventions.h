// The value conventions of PowerModelsDistribution ENGINEERING documents, shared by the reader and
// the writer: the registered findings, objects read by ascending member name, bounded numbers,
// terminal lists, status, unknown members kept as extras, and the reader's context.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json/value.h"
#include "core/validation/diagnostic.h"
#include "core/validation/diagnostic_info.h"
#include "dist/collect/dist_error.h"
#include "dist/convert/writer_dispatch.h"
#include "dist/model/network.h"
#include "dist/shared/json_members.h"

namespace kelvane::dist {

// ---- Reader findings ----
inline constexpr core::DiagnosticInfo k_read_pmd_retained_source_only{
    "READ.PMD.RETAINED_SOURCE_ONLY", core::Severity::Warning, std::nullopt,
    "a PMD field survives in extras rather than in a typed field", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_pmd_source_malformed{
    "READ.PMD.SOURCE_MALFORMED", core::Severity::Warning, std::nullopt,
    "a PMD value is not the shape its key declares", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_pmd_value_clamped{
    "READ.PMD.VALUE_CLAMPED", core::Severity::Warning, std::nullopt,
    "a PMD dimension beyond the supported maximum was clamped", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_pmd_value_collapsed{
    "READ.PMD.VALUE_COLLAPSED", core::Severity::Warning, std::nullopt,
    "a per terminal or per phase PMD value was collapsed to one entry", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_pmd_record_dropped{
    "READ.PMD.RECORD_DROPPED", core::Severity::Warning, std::nullopt,
    "a PMD object beyond the modeled set was dropped", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_pmd_value_inlined{
    "READ.PMD.VALUE_INLINED", core::Severity::Remark, std::nullopt,
    "an inline PMD impedance was materialized as a named linecode", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_pmd_value_defaulted{
    "READ.PMD.VALUE_DEFAULTED", core::Severity::Warning, std::nullopt,
    "a PMD value the model needs was absent or unusable and was defaulted", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_pmd_field_dropped{
    "READ.PMD.FIELD_DROPPED", core::Severity::Warning, std::nullopt,
    "a repeated PMD member lost its earlier values", core::CodeStatus::active()};

// ---- Writer findings (EMIT.PMD.FIELD_DROPPED is the dispatch's entry) ----
inline constexpr core::DiagnosticInfo k_emit_pmd_record_dropped{
    "EMIT.PMD.RECORD_DROPPED", core::Severity::Warning, std::nullopt,
    "an element the ENGINEERING document does not model was dropped", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_emit_pmd_value_clamped{
    "EMIT.PMD.VALUE_CLAMPED", core::Severity::Warning, std::nullopt,
    "a conductor count beyond the supported maximum was clamped", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_emit_pmd_value_substituted{
    "EMIT.PMD.VALUE_SUBSTITUTED", core::Severity::Warning, std::nullopt,
    "a stated value was replaced by one the PMD schema can hold", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_emit_pmd_value_defaulted{
    "EMIT.PMD.VALUE_DEFAULTED", core::Severity::Warning, std::nullopt,
    "a value the ENGINEERING schema requires was synthesized", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_emit_pmd_extras_dropped{
    "EMIT.PMD.EXTRAS_DROPPED", core::Severity::Warning, std::nullopt,
    "extras the PMD schema has no key for were dropped", core::CodeStatus::active()};

inline constexpr std::array<const core::DiagnosticInfo*, 13> k_pmd_diagnostics{
    &k_read_pmd_retained_source_only, &k_read_pmd_source_malformed, &k_read_pmd_value_clamped,
    &k_read_pmd_value_collapsed,      &k_read_pmd_record_dropped,   &k_read_pmd_value_inlined,
    &k_read_pmd_value_defaulted,      &k_read_pmd_field_dropped,    &k_emit_pmd_record_dropped,
    &k_emit_pmd_value_clamped,        &k_emit_pmd_value_substituted, &k_emit_pmd_value_defaulted,
    &k_emit_pmd_extras_dropped};

// The most columns of a matrix, windings of a transformer and conductor ids a document holds.
inline constexpr std::size_t k_pmd_max_dimension = 64;

// ---- Objects ----

// An object's members in ascending byte order of their names, the last of repeated names holding.
class PmdObject {
 public:
  struct Repeat {
    std::string_view name;
    std::size_t count = 0;  // occurrences
    std::size_t first = 0;  // position of the first occurrence, from 0
  };

  PmdObject() = default;
  // Precondition: `object` is an object.
  explicit PmdObject(core::json::Value object) { assign(object); }
  // Views another object, keeping the storage already reserved.
  void assign(core::json::Value object);

  std::size_t size() const noexcept { return members_.size(); }
  std::string_view name(std::size_t index) const noexcept { return members_[index].first; }
  core::json::Value value(std::size_t index) const noexcept { return object_.member_value(members_[index].second); }
  std::optional<core::json::Value> find(std::string_view name) const noexcept;
  bool has(std::string_view name) const noexcept { return find(name).has_value(); }
  core::json::Value json() const noexcept { return object_; }
  const std::vector<Repeat>& repeats() const noexcept { return repeats_; }

 private:
  core::json::Value object_;
  std::vector<std::pair<std::string_view, std::size_t>> members_;
  std::vector<Repeat> repeats_;
};

// ---- Extras under construction ----

// An element's extras while it is read: values held as handles into the document or as trees of
// their own; a later set under a present key replaces it. `finish` builds the sorted extras.
class ExtrasDraft {
 public:
  void set(std::string key, core::json::Value value) { items_.insert_or_assign(std::move(key), Item{value}); }
  void set_tree(std::string key, core::json::ValueTree tree) {
    items_.insert_or_assign(std::move(key), Item{std::move(tree)});
  }
  void set_number(std::string key, double value);  // a float, null when not finite
  void set_unsigned(std::string key, std::uint64_t value);
  bool empty() const noexcept { return items_.empty(); }
  Extras finish() const;

 private:
  using Item = std::variant<core::json::Value, core::json::ValueTree>;
  std::map<std::string, Item, std::less<>> items_;
};

// ---- Reading ----

// The state of one read: the network being filled, the findings in order, the (absent) source
// position, and the tallies of members read at their defaults, reported once per table.
struct PmdReadContext {
  MulticonductorNetwork network;
  std::vector<core::Diagnostic> findings;
  SpanContext span;

  // The table and element being read, for the tallies.
  std::string_view table;
  std::string_view element;
  struct Tally {
    std::string member;
    std::string expected;
    std::size_t count = 0;
    std::vector<std::string> names;  // the first three elements
    // Repeated members: the occurrences in the first element that repeats it, and the position of
    // the first occurrence there (from 0).
    std::size_t occurrences = 0;
    std::size_t first_position = 0;
  };
  std::vector<Tally> malformed;  // of the current table
  std::vector<Tally> repeated;   // of the current table

  void add(const core::DiagnosticInfo& entry, std::string message);
  // Notes a known member of the current element whose JSON kind its table does not read.
  void note_malformed(std::string_view member, std::string_view expected);
  // Notes the repeated member names of an element object of the current table.
  void note_repeats(const PmdObject& object, std::string_view prefix = {});
  // The same for every object nested in the object's member values (inside objects and arrays, at
  // any depth), tallied under the dotted path of the member, "note.a" for a name `a` repeated
  // in the value of `note`.
  void note_nested_repeats(const PmdObject& object, std::string_view prefix = {});
  // Raises the tallies of the current table (SOURCE_MALFORMED, then FIELD_DROPPED) and clears them.
  void close_table();
};

// The list of terminal names of a JSON array: integers in the signed 64-bit range as decimal text,
// strings unchanged, anything else the empty name; anything but an array gives the empty list.
StringList pmd_terminal_names(std::optional<core::json::Value> value);
// The name of one entry of such a list.
std::string pmd_terminal_name(core::json::Value entry);

// The element's unknown members (neither "name" nor in `known`), values as they stand.
ExtrasDraft collect_pmd_extras(const PmdObject& object, std::span<const std::string_view> known);

// A status string other than exactly "ENABLED" is kept as extras `pmd_status` with one
// READ.PMD.RETAINED_SOURCE_ONLY "{label}: status {status} kept in extras; other formats emit the
// element enabled"; a status of another JSON kind is noted as malformed.
void read_pmd_status(const PmdObject& object, ExtrasDraft& extras, std::string_view label, PmdReadContext& context);

// A member that names something: its string, or empty (another kind noted as malformed).
std::string pmd_string_member(const PmdObject& object, std::string_view member, PmdReadContext& context);
// A member that must be an array: the array, or nothing (another kind noted as malformed).
std::optional<core::json::Value> pmd_array_member(const PmdObject& object, std::string_view member,
                                                  PmdReadContext& context);
// Entries of an array by `pmd_bound_value` under the member name, times `factor`.
FloatList pmd_scaled_entries(core::json::Value array, std::string_view member, double factor);

// ---- Writing ----

// The state of one write: the findings in order, the numbers of non-numeric terminal names and
// the (absent) source position.
struct PmdWriteContext {
  std::vector<core::Diagnostic> findings;
  const std::map<std::string, std::int64_t>* terminal_ids = nullptr;
  SpanContext span;

  void add(const core::DiagnosticInfo& entry, std::string message);
};

// Terminal names as integers: a numeric name its value; any other the id of `terminal_ids` (0
// when it has none) with one EMIT.PMD.VALUE_SUBSTITUTED "{label}: terminal `{name}` is not
// numeric; emitted as {id}".
std::vector<std::int64_t> numeric_terminal_ids(PmdWriteContext& context, const StringList& names,
                                               std::string_view label);
// The extras value under exactly `key` as a number: a JSON number, or a string spelling a decimal
// floating-point number whole (inf, infinity and nan in any case included).
std::optional<double> extra_number(const Extras& extras, std::string_view key);
// n, or 64 with one EMIT.PMD.VALUE_CLAMPED "{label}: {n} conductors exceed the supported maximum of
// 64; matrices emitted at 64".
std::size_t clamp_conductor_count(PmdWriteContext& context, std::size_t n, std::string_view label);
// One EMIT.PMD.FIELD_DROPPED "{label}: `{key}` has no ENGINEERING field; dropped from the output"
// per extras key outside `allowed` that neither begins with "pmd_" nor is "bmopf_subtype".
void report_unmapped_extras(PmdWriteContext& context, const Extras& extras, std::span<const std::string_view> allowed,
                            std::string_view label);

}  // namespace kelvane::dist
