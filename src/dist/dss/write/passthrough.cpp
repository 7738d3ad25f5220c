// Extras written back as OpenDSS properties, typed values read from extras, element checks.
#include "dist/dss/write/passthrough.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/json/writer.h"
#include "dist/dss/raw.h"
#include "dist/dss/write/references.h"
#include "dist/dss/write/values.h"

namespace kelvane::dist {
namespace {

// The reader's table holds these two names folded; the class spells them with capitals.
std::string_view property_spelling(std::string_view folded) {
  if (folded == "risefalllimit") return "riseFallLimit";
  if (folded == "deltap_factor") return "deltaP_factor";
  return folded;
}

// from_chars takes no leading blank or plus sign and reports a value out of double range as a
// failure. The stop check refuses trailing text as well: "12.5" gives 12.5, while "12.5 kV", "
// 12.5" and "" give nothing.
std::optional<double> whole_float_text(std::string_view text) {
  double value = 0;
  const auto [stop, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (failure != std::errc() || stop != text.data() + text.size()) return std::nullopt;
  return value;
}

// Null when the variant holds the writer's own number instead of JSON; callers rely on this to
// know which alternative they may read.
const core::json::Value* json_of(const DssExtraValue& value) { return std::get_if<core::json::Value>(&value); }

std::string compact(const core::json::Value& value) { return core::json::to_json_text(value, core::json::Layout::compact); }

}  // namespace

DssExtrasCopy copy_extras(const Extras& extras) {
  DssExtrasCopy out;
  const core::json::Value object = extras.object();
  // Extras that are not a JSON object give an empty copy, so callers need no check of their own.
  if (!object.is_object()) return out;
  for (std::size_t i = 0; i < object.size(); ++i) {
    // Of members that repeat a name, the last one wins. The sorted map also fixes the order in
    // which the properties are later written, whatever the order in the source.
    out.insert_or_assign(std::string(object.member_name(i)), DssExtraValue{object.member_value(i)});
  }
  return out;
}

bool is_dss_class_property(std::string_view class_word, std::string_view property) {
  const ClassKeywordList* list = find_class_keyword_list(class_word);
  // An unknown class word has no properties at all, so `passthrough_extras` then keeps only the
  // keys listed in its `also`.
  if (list == nullptr) return false;
  // The table's name is respelled before the comparison, and the comparison is exact:
  // `riseFallLimit` is found, `risefalllimit` is not.
  return std::any_of(list->keywords.begin(), list->keywords.end(),
                     [&](std::string_view keyword) { return property_spelling(keyword) == property; });
}

// Each key goes through the same chain: convert to text, check against the class, rename what it
// refers to, quote, append. Any step that cannot go on reports a finding and skips that key alone.
// Each piece starts with a blank, so the result can be appended directly to a statement.
std::string passthrough_extras(DssWriterState& state, std::string_view class_label, std::string_view name,
                               const DssExtrasCopy& extras, std::span<const std::string_view> also) {
  std::string out;
  const auto label = [&] { return std::string(class_label) + " " + std::string(name); };
  for (const auto& [key, value] : extras) {
    // Counted before the next line, whose `pmd_` prefix test would otherwise skip the key
    // uncounted. Keys skipped there raise no finding.
    if (key == "pmd_status") ++state.pmd_statuses;
    if (key.starts_with("pmd_") || key == "bmopf_subtype") continue;
    // Stays empty for a JSON boolean, null, array or object and for an unset writer number; such
    // an extra is reported and dropped below, even under a valid property name.
    std::optional<std::string> text;
    if (const core::json::Value* json = json_of(value)) {
      if (json->is_string()) {
        text = std::string(json->as_string());
      } else if (json->is_number()) {
        text = dss_number(json->as_number().as_double());
      }
    } else if (const auto& number = std::get<std::optional<double>>(value)) {
      text = dss_number(*number);
    }
    if (!text || (!is_dss_class_property(class_label, key) && std::find(also.begin(), also.end(), key) == also.end())) {
      raise_dss_finding(state, k_emit_dss_extras_dropped,
                        label() + ": extra `" + key + "` is not a dss property; dropped from the output");
      continue;
    }
    *text = written_data_file_names(state, label(), key, std::move(*text));
    // An object the script writes under another name (one that holds a delimiter) is named so.
    *text = with_written_names(state, class_label, key, std::move(*text), true);
    // A typed element is in service: a kept `enabled` that says no is one a later statement or
    // command undid.
    if (key == "enabled" && !text->empty() &&
        std::string_view{"nf0"}.find(static_cast<char>(text->front() | 0x20)) != std::string_view::npos) {
      // Only the first character decides. `| 0x20` lowers a letter and leaves the digit 0 as it
      // is, so `No`, `FALSE` and `0` all end here, while `yes` is written like any other value.
      raise_dss_finding(state, k_emit_dss_extras_dropped,
                        label() + ": extra `enabled` is `" + *text +
                            "`, and the element is in service; dropped from the output");
      continue;
    }
    // Has to come before the quoting, which must see the text exactly as it will be written.
    if (blank_line_breaks(*text)) {
      raise_dss_finding(state, k_emit_dss_value_substituted,
                        label() + ": extra `" + key + "` value holds a line break; written with a blank in its place");
    }
    DssQuotedValue quoted = quote_dss_value(*text);
    if (!quoted.representable) {
      raise_dss_finding(state, k_emit_dss_value_substituted,
                        label() + ": extra `" + key + "` value `" + *text +
                            "` contains every dss quote closer and splits when scanned bare; dropped");
      continue;
    }
    // Reached only by a value that is going to be written, so a dropped extra never raises a
    // finding about the objects it names.
    report_typed_references(state, class_label, name, key, *text);
    out.push_back(' ');
    out += key;
    out.push_back('=');
    out += quoted.text;
  }
  return out;
}

std::optional<std::pair<double, double>> extra_matrix_first_row(const DssExtrasCopy& extras, std::string_view key) {
  const auto found = extras.find(key);
  if (found == extras.end()) return std::nullopt;
  const core::json::Value* json = json_of(found->second);
  // A number set by the writer is no matrix, so json_of's null ends the look-up just as an empty
  // or non-array value does.
  if (json == nullptr || !json->is_array() || json->size() == 0) return std::nullopt;
  const core::json::Value row = json->element(0);
  if (!row.is_array() || row.size() == 0 || !row.element(0).is_number()) return std::nullopt;
  const double first = row.element(0).as_number().as_double();
  // A one-column row has no mutual term: [[0.3]] gives (0.3, 0), while [[0.3, 0.1], [0.1, 0.3]]
  // gives (0.3, 0.1). A second entry that is not a number also counts as 0, whereas the first must
  // be one.
  const double second = row.size() > 1 && row.element(1).is_number() ? row.element(1).as_number().as_double() : 0.0;
  return std::pair{first, second};
}

std::optional<DssSeriesImpedance> take_series_impedance_extras(DssWriterState& state, DssExtrasCopy& extras,
                                                               std::string_view r_key, std::string_view x_key,
                                                               std::string_view label) {
  const std::optional<std::pair<double, double>> r = extra_matrix_first_row(extras, r_key);
  const std::optional<std::pair<double, double>> x = extra_matrix_first_row(extras, x_key);
  // Taken out together or not at all: with only one usable matrix both keys stay in the copy, so
  // nothing is lost before the finding is raised.
  if (r && x) {
    // Both finds succeed because both matrices were just read from this map. The two keys must
    // differ, or the second find would return end(), which erase does not accept.
    extras.erase(extras.find(r_key));
    extras.erase(extras.find(x_key));
    return DssSeriesImpedance{r->first, r->second, x->first, x->second};
  }
  const bool has_r = extras.contains(r_key);
  const bool has_x = extras.contains(x_key);
  if (!has_r && !has_x) return std::nullopt;
  // Words the state of one key for the finding, so that a good matrix whose partner is absent
  // reads "is usable" and the partner "is missing".
  const auto state_of = [](std::string_view key, bool present, bool usable) {
    const std::string quoted = "`" + std::string(key) + "`";
    if (usable) return quoted + " is usable";
    return present ? quoted + " is not a numeric matrix" : quoted + " is missing";
  };
  raise_dss_finding(state, k_emit_dss_extras_dropped,
                    std::string(label) + ": series impedance extras unusable (" + state_of(r_key, has_r, r.has_value()) +
                        ", " + state_of(x_key, has_x, x.has_value()) + "); left in extras");
  return std::nullopt;
}

std::optional<double> check_vsource_number_extra(DssWriterState& state, const VoltageSource& source,
                                                 std::string_view key) {
  const std::optional<core::json::Value> value = source.extras.find(key);
  // An absent key is normal and stays silent; only a value that is present and unusable is
  // reported below.
  if (!value) return std::nullopt;
  if (value->is_number()) return value->as_number().as_double();
  if (value->is_string()) {
    // Text counts when the whole of it is a number, so "0.95" is taken and "0.95 pu" falls through
    // to the finding.
    if (std::optional<double> parsed = whole_float_text(value->as_string())) return parsed;
  }
  raise_dss_finding(state, k_emit_dss_value_defaulted,
                    "vsource " + source.name + ": " + std::string(key) + " extra `" + compact(*value) +
                        "` does not parse as a number; using the derived value");
  return std::nullopt;
}

void remove_regenerated_extras(DssExtrasCopy& extras) {
  for (std::string_view key : {"kv", "kvar", "phases", "conn"}) {
    // Looked up first so that an absent key is passed over; erase gets an iterator, which needs no
    // std::string built from the view.
    if (auto found = extras.find(key); found != extras.end()) extras.erase(found);
  }
}

// Takes the branch value c from the first pair, then checks every entry against what equal
// branches would give: c between paired conductors, 0 between others, and -degree * c on the
// diagonal. With n = 3, pairs (0,1), (1,2), (2,0) and c = -2, each conductor has degree 2, so the
// diagonal must be 4 and all other entries -2.
bool is_uniform_branch_matrix(const FloatMatrix& rows, const std::vector<std::pair<std::size_t, std::size_t>>& pairs,
                              std::size_t n) {
  if (n <= 1 || pairs.empty() || rows.empty()) return false;
  double m = 0;
  for (const FloatList& row : rows) {
    for (double v : row) {
      // NaN is left out of the scale here but still fails the match, because every comparison with
      // it in `near` is false.
      if (!std::isnan(v)) m = std::max(m, std::abs(v));
    }
  }
  if (m == 0) return false;
  // Rows may be short or missing; what is not stored reads as zero.
  const auto entry = [&](std::size_t r, std::size_t c) -> double {
    return r < rows.size() && c < rows[r].size() ? rows[r][c] : 0.0;
  };
  const auto [pi, pj] = pairs.front();
  if (pi >= rows.size() || pj >= rows[pi].size() || rows[pi][pj] == 0) return false;
  const double c = rows[pi][pj];
  // Relative to the largest entry, with a floor for tiny matrices: a largest entry of 4 allows a
  // difference of 4e-9.
  const double tolerance = std::max(std::max(m, std::abs(c)) * 1e-9, 1e-12);
  const auto near = [&](double v, double expected) { return std::abs(v - expected) <= tolerance; };
  // Entries beyond the first n conductors must be zero, since a caller that goes on with n and c
  // alone would lose them.
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t k = 0; k < rows[r].size(); ++k) {
      if ((r >= n || k >= n) && !near(rows[r][k], 0.0)) return false;
    }
  }
  for (std::size_t r = 0; r < n; ++r) {
    std::size_t degree = 0;
    // Each pair must be listed once: a repeated one would raise the degree without changing the
    // expected off-diagonal value.
    for (const auto& [a, b] : pairs) degree += (a == r || b == r) ? 1 : 0;
    for (std::size_t k = 0; k < n; ++k) {
      double expected = 0;
      if (r == k) {
        expected = -static_cast<double>(degree) * c;
      } else if (std::any_of(pairs.begin(), pairs.end(), [&](const auto& p) {
                   return (p.first == r && p.second == k) || (p.first == k && p.second == r);
                 })) {
        expected = c;
      }
      if (!near(entry(r, k), expected)) return false;
    }
  }
  return true;
}

void report_ibr_unmapped_fields(DssWriterState& state, const DistIbr& ibr, bool extras_written) {
  const core::json::Value object = ibr.extras.object();
  if (!extras_written && object.is_object()) {
    for (std::size_t i = 0; i < object.size(); ++i) {
      const std::string_view key = object.member_name(i);
      // These two are left out silently here, unlike every other key.
      if (key == "kv" || key == "phases") continue;
      raise_dss_finding(state, k_emit_dss_field_dropped,
                        "ibr " + ibr.name + ": `" + std::string(key) + "` has no OpenDSS export mapping; dropped");
    }
  }
  if (ibr.i_max) {
    raise_dss_finding(state, k_emit_dss_field_dropped,
                      "ibr " + ibr.name + ": i_max has no OpenDSS PVSystem current limit field; dropped");
  }
  std::string_view mover;
  // There is no default label, so a compiler that warns about unhandled enumerators can point here
  // when a prime mover is added.
  switch (ibr.prime_mover) {
    case DistPrimeMover::battery: mover = "Battery"; break;
    case DistPrimeMover::statcom: mover = "Statcom"; break;
    case DistPrimeMover::dstatcom: mover = "Dstatcom"; break;
    case DistPrimeMover::pv:
    case DistPrimeMover::generic: break;
  }
  if (!mover.empty()) {
    raise_dss_finding(state, k_emit_dss_field_dropped,
                      "ibr " + ibr.name + ": prime_mover " + std::string(mover) +
                          " has no dedicated OpenDSS export path; emitted with the generic inverter mapping");
  }
}

bool check_ibr_voltage_reference(DssWriterState& state, std::string_view ibr_name,
                                 std::optional<DistVoltageReference> reference) {
  // The only case in which the control is not written; the false return tells the caller to leave
  // it out.
  if (reference == DistVoltageReference::pp_per_phase || reference == DistVoltageReference::pp_averaged) {
    raise_dss_finding(state, k_emit_dss_record_dropped,
                      "ibr " + std::string(ibr_name) + ": PP voltage control is not representable by OpenDSS InvControl; skipped");
    return false;
  }
  if (reference == DistVoltageReference::pg_averaged || reference == DistVoltageReference::pg_per_phase) return true;
  // Reached by any remaining reference, an unset one included, so a missing reference is also
  // written as phase-to-ground and reported.
  raise_dss_finding(state, k_emit_dss_value_substituted,
                    "ibr " + std::string(ibr_name) + ": PN voltage control is approximated by OpenDSS phase-to-ground InvControl");
  return true;
}

}  // namespace kelvane::dist
