// The value conventions of PowerModelsDistribution ENGINEERING documents.
#include "dist/pmd/conventions.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/json/float_text.h"
#include "core/json/writer.h"
#include "core/validation/text.h"

namespace kelvane::dist {
namespace {

// The names are a sample and the count is the full number, so three names with a count of 5 end in
// ", ...".
std::string names_text(const std::vector<std::string>& names, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) out += (i > 0 ? ", " : "") + names[i];
  if (count > names.size()) out += ", ...";
  return out;
}

}  // namespace

// Builds an index of name and member position, sorted by name with one entry per name. Everything
// from an earlier object is dropped first, so one instance can be reused.
void PmdObject::assign(core::json::Value object) {
  object_ = object;
  members_.clear();
  repeats_.clear();
  const std::size_t n = object.size();
  members_.reserve(n);
  for (std::size_t i = 0; i < n; ++i) members_.emplace_back(object.member_name(i), i);
  const bool ordered = std::is_sorted(members_.begin(), members_.end(),
                                      [](const auto& a, const auto& b) { return a.first < b.first; });
  if (!ordered) {
    // The sort has to be stable: equal names stay in document order, and the pass below takes the
    // later one as the one that holds.
    std::stable_sort(members_.begin(), members_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  // Repeated names: the last occurrence holds; the first position and the count are kept.
  std::size_t out = 0;
  // Compacts in place, with `out` never ahead of `i`. Members a, b, a at positions 0, 1, 2 sort to
  // a0, a2, b1 and end as a2, b1, with a repeat of a: count 2, first position 0.
  for (std::size_t i = 0; i < members_.size(); ++i) {
    if (out > 0 && members_[out - 1].first == members_[i].first) {
      if (repeats_.empty() || repeats_.back().name != members_[i].first) {
        // Opened with a count of 1 for the occurrence already kept. Its position is still the
        // first one here, because the overwrite comes after.
        repeats_.push_back({members_[i].first, 1, members_[out - 1].second});
      }
      ++repeats_.back().count;
      members_[out - 1] = members_[i];
      continue;
    }
    members_[out++] = members_[i];
  }
  members_.resize(out);
}

std::optional<core::json::Value> PmdObject::find(std::string_view name) const noexcept {
  // An element's few members are scanned; a table's many are searched.
  constexpr std::size_t k_scanned = 16;
  if (members_.size() <= k_scanned) {
    for (const auto& [member, index] : members_) {
      if (member == name) return object_.member_value(index);
    }
    return std::nullopt;
  }
  // Relies on the order made in `assign`. The index holds the position in the document's object,
  // so the value is fetched by that and not by the place in the sorted list.
  const auto found = std::lower_bound(members_.begin(), members_.end(), name,
                                      [](const auto& member, std::string_view key) { return member.first < key; });
  if (found == members_.end() || found->first != name) return std::nullopt;
  return object_.member_value(found->second);
}

// JSON has no infinity or NaN, so a value that is not finite is stored as null; the key stays
// present.
void ExtrasDraft::set_number(std::string key, double value) {
  core::json::TreeBuilder builder(core::json::ObjectOrder::sorted);
  if (std::isfinite(value)) {
    builder.float_value(value);
  } else {
    builder.null_value();
  }
  set_tree(std::move(key), builder.finish());
}

void ExtrasDraft::set_unsigned(std::string key, std::uint64_t value) {
  core::json::TreeBuilder builder(core::json::ObjectOrder::sorted);
  builder.u64_value(value);
  set_tree(std::move(key), builder.finish());
}

Extras ExtrasDraft::finish() const {
  // An empty draft gives default extras and not an empty object.
  if (items_.empty()) return Extras();
  // One builder per thread, its scratch room kept from element to element (finish empties it).
  thread_local core::json::TreeBuilder builder(core::json::ObjectOrder::sorted);
  builder.begin_object();
  for (const auto& [key, item] : items_) {
    builder.key(key);
    // An item is either a value viewed in a source document or a small tree the draft owns. Both
    // are written into the new tree, so a viewed document must still be alive at this point.
    if (const core::json::Value* value = std::get_if<core::json::Value>(&item)) {
      builder.value(*value);
    } else {
      builder.value(std::get<core::json::ValueTree>(item).root());
    }
  }
  builder.end_object();
  return Extras(builder.finish());
}

// The finding takes the span the context holds at the time of the call, so the span must be set
// before anything is reported.
void PmdReadContext::add(const core::DiagnosticInfo& entry, std::string message) {
  findings.push_back(finding_with_span(span, core::new_diagnostic(entry, std::move(message))));
}

namespace {

// Keeps one entry per member, found by a linear search. The expected text is the one given when
// the entry was made; later calls with another text do not change it.
void tally(std::vector<PmdReadContext::Tally>& tallies, std::string_view member, std::string_view expected,
           std::string_view element) {
  auto found = std::find_if(tallies.begin(), tallies.end(),
                            [&](const PmdReadContext::Tally& t) { return t.member == member; });
  if (found == tallies.end()) {
    tallies.push_back({std::string(member), std::string(expected), 0, {}});
    found = tallies.end() - 1;
  }
  ++found->count;
  // Only the first three elements are named, which bounds the message however many elements are
  // affected.
  if (found->names.size() < 3) found->names.emplace_back(element);
}

}  // namespace

void PmdReadContext::note_malformed(std::string_view member, std::string_view expected) {
  tally(malformed, member, expected, element);
}

void PmdReadContext::note_repeats(const PmdObject& object, std::string_view prefix) {
  for (const PmdObject::Repeat& repeat : object.repeats()) {
    const std::string member = core::str_cat(prefix, repeat.name);
    tally(repeated, member, "", element);
    Tally& entry = *std::find_if(repeated.begin(), repeated.end(), [&](const Tally& t) { return t.member == member; });
    // A count of 1 means the call just above made the entry, so the details are those of the first
    // object met. If one object gives a member 3 times and a later one twice, the message says 2
    // objects, first given 3 times.
    if (entry.count == 1) {
      entry.occurrences = repeat.count;
      entry.first_position = repeat.first;
    }
  }
}

// Looks below the object only: its own repeats are left to a separate call of `note_repeats`.
// Arrays are unrolled on a stack and each object found is entered by recursion, so a repeated b
// inside member a is tallied as "a.b", with the prefix in front.
void PmdReadContext::note_nested_repeats(const PmdObject& object, std::string_view prefix) {
  std::vector<core::json::Value> pending;
  std::string path;
  for (std::size_t i = 0; i < object.size(); ++i) {
    const core::json::Value member = object.value(i);
    if (!member.is_object() && !member.is_array()) continue;
    // Objects directly in the member, or in arrays (of arrays) in it, keep the member's path (made
    // for the first of them: most members hold none).
    path.clear();
    pending.assign(1, member);
    while (!pending.empty()) {
      const core::json::Value value = pending.back();
      pending.pop_back();
      if (value.is_object()) {
        if (path.empty()) path = core::str_cat(prefix, object.name(i), ".");
        const PmdObject nested(value);
        if (!nested.repeats().empty()) note_repeats(nested, path);
        note_nested_repeats(nested, path);
      } else if (value.is_array()) {
        // Pushed from the back so that entries are popped in document order, which decides whose
        // details the tally keeps.
        for (std::size_t k = value.size(); k > 0; --k) {
          const core::json::Value entry = value.element(k - 1);
          if (entry.is_object() || entry.is_array()) pending.push_back(entry);
        }
      }
    }
  }
}

// Turns the tallies into one finding per member instead of one per element. It uses the table name
// and span current at the call, so it must run before the context moves on to another table.
void PmdReadContext::close_table() {
  for (const Tally& entry : malformed) {
    add(k_read_pmd_source_malformed,
        core::str_cat(table, ": `", entry.member, "` is not ", entry.expected, " in ", entry.count,
                      entry.count == 1 ? " element" : " elements", " (", names_text(entry.names, entry.count),
                      "); read as absent"));
  }
  for (const Tally& entry : repeated) {
    add(k_read_pmd_field_dropped,
        core::str_cat(table, ": member `", entry.member, "` is repeated in ", entry.count,
                      entry.count == 1 ? " object" : " objects", " (", names_text(entry.names, entry.count),
                      "; first given ", entry.occurrences, " times from member position ", entry.first_position,
                      "); the last value was kept"));
  }
  // Cleared so that the next table counts from zero.
  malformed.clear();
  repeated.clear();
}

// Strings are taken as they are and integers in decimal, so "4" and 4 give the same name. Other
// kinds, a float such as 4.0 among them, give the empty text.
std::string pmd_terminal_name(core::json::Value entry) {
  if (entry.is_string()) return std::string(entry.as_string());
  if (entry.is_number() && entry.as_number().kind == core::json::NumberKind::i64) {
    return std::to_string(entry.as_number().i64);
  }
  // An unsigned value is accepted up to the signed 64-bit maximum: 9223372036854775807 is named,
  // 9223372036854775808 gives the empty text.
  if (entry.is_number() && entry.as_number().kind == core::json::NumberKind::u64 &&
      entry.as_number().u64 <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::to_string(entry.as_number().u64);
  }
  return {};
}

StringList pmd_terminal_names(std::optional<core::json::Value> value) {
  StringList names;
  if (!value || !value->is_array()) return names;
  const std::size_t n = value->size();
  names.reserve(n);
  // An unreadable entry still adds its empty name, so positions match the array: "1", null, 3
  // becomes "1", "", "3".
  for (std::size_t i = 0; i < n; ++i) names.push_back(pmd_terminal_name(value->element(i)));
  return names;
}

// The member "name" is left out whether or not the caller lists it as known. Values go in
// unconverted, and a repeated member gives its last value, as the object index keeps only that.
ExtrasDraft collect_pmd_extras(const PmdObject& object, std::span<const std::string_view> known) {
  ExtrasDraft extras;
  for (std::size_t i = 0; i < object.size(); ++i) {
    const std::string_view name = object.name(i);
    if (name == "name" || std::find(known.begin(), known.end(), name) != known.end()) continue;
    extras.set(std::string(name), object.value(i));
  }
  return extras;
}

// An absent status and "ENABLED" leave no trace. The comparison is exact, so "enabled" in lower
// case is kept in the extras and reported like any other text.
void read_pmd_status(const PmdObject& object, ExtrasDraft& extras, std::string_view label, PmdReadContext& context) {
  const std::optional<core::json::Value> status = object.find("status");
  if (!status) return;
  if (!status->is_string()) {
    context.note_malformed("status", "a string");
    return;
  }
  if (status->as_string() == "ENABLED") return;
  extras.set("pmd_status", *status);
  context.add(k_read_pmd_retained_source_only,
              core::str_cat(label, ": status ", status->as_string(),
                            " kept in extras; other formats emit the element enabled"));
}

// Absent, malformed and empty members all come back as the empty text; only the malformed one is
// tallied, to be reported when the table is closed.
std::string pmd_string_member(const PmdObject& object, std::string_view member, PmdReadContext& context) {
  const std::optional<core::json::Value> value = object.find(member);
  if (!value) return {};
  if (!value->is_string()) {
    context.note_malformed(member, "a string");
    return {};
  }
  return std::string(value->as_string());
}

// Only the member itself is checked to be an array; its entries are left for the caller to check.
std::optional<core::json::Value> pmd_array_member(const PmdObject& object, std::string_view member,
                                                  PmdReadContext& context) {
  const std::optional<core::json::Value> value = object.find(member);
  if (!value) return std::nullopt;
  if (!value->is_array()) {
    context.note_malformed(member, "an array");
    return std::nullopt;
  }
  return value;
}

// The factor is applied after `pmd_bound_value`, which is therefore given the entry as it stands
// in the document. The result has one entry for each one in the array.
FloatList pmd_scaled_entries(core::json::Value array, std::string_view member, double factor) {
  FloatList out;
  out.reserve(array.size());
  for (std::size_t i = 0; i < array.size(); ++i) out.push_back(pmd_bound_value(member, array.element(i)) * factor);
  return out;
}

// ---- Writing ----

void PmdWriteContext::add(const core::DiagnosticInfo& entry, std::string message) {
  findings.push_back(finding_with_span(span, core::new_diagnostic(entry, std::move(message))));
}

// The ids match the names position by position. A name that is not numeric takes its id from the
// context's map, or 0 without a match, and is reported each time. With "n" mapped to 4, the names
// "1", "2", "n" give 1, 2, 4 and one finding.
std::vector<std::int64_t> numeric_terminal_ids(PmdWriteContext& context, const StringList& names,
                                               std::string_view label) {
  std::vector<std::int64_t> ids;
  ids.reserve(names.size());
  for (const std::string& name : names) {
    if (name.size() == 1 && name[0] >= '0' && name[0] <= '9') {  // the common case, a single digit
      ids.push_back(name[0] - '0');
      continue;
    }
    if (const std::optional<std::int64_t> value = numeric_name_value(name)) {
      ids.push_back(*value);
      continue;
    }
    std::int64_t id = 0;
    if (context.terminal_ids != nullptr) {
      if (const auto found = context.terminal_ids->find(name); found != context.terminal_ids->end()) id = found->second;
    }
    ids.push_back(id);
    context.add(k_emit_pmd_value_substituted,
                core::str_cat(label, ": terminal `", name, "` is not numeric; emitted as ", id));
  }
  return ids;
}

namespace {

// The whole text must be a decimal number. The grammar is checked by hand because strtod alone
// would also take leading blanks, hexadecimal and trailing text: "-2e3", "1." and ".5" pass, while
// " 5", "0x10" and "1e" give nothing.
std::optional<double> decimal_text(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string_view body = text;
  bool negative = false;
  if (body.front() == '+' || body.front() == '-') {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  // The sign is already off, so "-Infinity" matches in any case of letters and gets its sign back
  // below.
  const std::string lowered = core::ascii_lower(body);
  if (lowered == "inf" || lowered == "infinity") {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (lowered == "nan") return std::numeric_limits<double>::quiet_NaN();
  // Digits with an optional fraction and exponent; at least one digit in the mantissa.
  std::size_t i = 0;
  // Counts digits on both sides of the point together, so ".5" has one and passes, while "." has
  // none and is refused.
  std::size_t digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++exponent_digits;
    if (exponent_digits == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  // strtod needs a terminated string, which a view does not promise. The copy is of the full text
  // and so still carries the sign; a value too large, such as "1e999", comes back as infinity.
  const std::string whole(text);
  return std::strtod(whole.c_str(), nullptr);
}

}  // namespace

// Numbers held as text are read too, so "12.5" gives 12.5. Null gives nothing, and so does a value
// that `set_number` stored as null because it was not finite.
std::optional<double> extra_number(const Extras& extras, std::string_view key) {
  const std::optional<core::json::Value> value = extras.find(key);
  if (!value) return std::nullopt;
  if (value->is_number()) return value->as_number().as_double();
  if (value->is_string()) return decimal_text(value->as_string());
  return std::nullopt;
}

// The caller must size its matrices by the returned count and not by the one it passed in, or they
// will not agree with the finding.
std::size_t clamp_conductor_count(PmdWriteContext& context, std::size_t n, std::string_view label) {
  if (n <= k_pmd_max_dimension) return n;
  context.add(k_emit_pmd_value_clamped, core::str_cat(label, ": ", n, " conductors exceed the supported maximum of ",
                                                      k_pmd_max_dimension, "; matrices emitted at ",
                                                      k_pmd_max_dimension));
  return k_pmd_max_dimension;
}

void report_unmapped_extras(PmdWriteContext& context, const Extras& extras, std::span<const std::string_view> allowed,
                            std::string_view label) {
  const core::json::Value object = extras.object();
  // Extras that hold no object have nothing to report.
  if (!object.is_object()) return;
  for (std::size_t i = 0; i < object.size(); ++i) {
    const std::string_view key = object.member_name(i);
    // These keys are passed over without a finding. The "pmd_status" that `read_pmd_status` keeps
    // is one of them, and it was already reported on reading.
    if (key.starts_with("pmd_") || key == "bmopf_subtype") continue;
    if (std::find(allowed.begin(), allowed.end(), key) != allowed.end()) continue;
    context.add(k_emit_pmd_field_dropped,
                core::str_cat(label, ": `", key, "` has no ENGINEERING field; dropped from the output"));
  }
}

}  // namespace kelvane::dist
