// The value readers of the BMOPF reader.
#include "dist/bmopf/read/values.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/json/float_text.h"
#include "core/json/writer.h"
#include "core/validation/folded_items.h"
#include "core/validation/text.h"
#include "dist/convert/shared_routines.h"

namespace kelvane::dist {
namespace {

// Quiet NaN marks a stated value that is not a number, so that arithmetic on it stays NaN. Absence
// is reported separately, as an empty optional, by the readers that return one.
constexpr double k_nan = std::numeric_limits<double>::quiet_NaN();

// Held sorted by bytes for the binary search.
constexpr std::array<std::string_view, 46> k_numeric_member_names = {
    "alpha_i",     "alpha_p",  "alpha_z",  "beta_i",      "beta_p",   "beta_z",   "cost",        "energy_cost_rate",
    "frequency",   "gamma_p",  "gamma_q",  "i_max",       "i_max_from", "i_max_to", "length",    "p_max",
    "p_min",       "p_nom",    "q_max",    "q_min",       "q_nom",    "q_rated",  "r_series",    "r_series_from",
    "r_series_to", "s_max",    "s_rating", "v_angle",     "v_magnitude", "v_max", "v_min",       "v_nom",
    "v_nom_from",  "v_nom_to", "vn_max",   "vneg_max",    "vpn_max",  "vpn_min",  "vpos_max",    "vpos_min",
    "vpp_max",     "vpp_min",  "vzero_max", "x_series",   "x_series_from", "x_series_to"};
// The order does not matter, although some prefixes begin others. `B_from_1_2` tried against `B`
// leaves `from_1_2`, whose first part is not an index, so only the `B_from` prefix accepts it.
constexpr std::array<std::string_view, 8> k_numeric_matrix_prefixes = {"B_from", "B_to",     "B",       "G_from",
                                                                       "G_to",   "G",        "R_series", "X_series"};

// A decimal index of 1 to 64: one optional "+", then digits only.
std::optional<std::size_t> matrix_index(std::string_view text) noexcept {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::size_t>(c - '0');
    // Resetting to 1000 at each further digit keeps the value small however long the text is, and
    // still out of range. `650` passes 65, becomes 1000, then 10000, then 1000 again, and is
    // refused below.
    if (value > k_bmopf_max_matrix_index) value = 1000;  // out of range, and no overflow
  }
  // Zero is refused here because callers subtract one to get a zero-based position. Leading zeros
  // are accepted, so `01` and `1` name the same index.
  if (value < 1 || value > k_bmopf_max_matrix_index) return std::nullopt;
  return value;
}

// Exact names are looked up first; otherwise the name must be a full matrix entry such as
// `R_series_1_2`. A bare `R_series` is not numeric by this test.
bool is_numeric_member(std::string_view name) noexcept {
  if (std::binary_search(k_numeric_member_names.begin(), k_numeric_member_names.end(), name)) return true;
  for (std::string_view prefix : k_numeric_matrix_prefixes) {
    if (parse_matrix_member_name(name, prefix)) return true;
  }
  return false;
}

// The wording for an array assumes that the caller has already let arrays of numbers pass, as
// `report_non_numeric_fields` does.
std::string_view type_word(Value value) noexcept {
  switch (value.kind()) {
    case core::json::ValueKind::null: return "null";
    case core::json::ValueKind::boolean: return "a boolean";
    case core::json::ValueKind::string: return "a string";
    case core::json::ValueKind::array: return "an array holding a value that is not a number";
    case core::json::ValueKind::object: return "an object";
    case core::json::ValueKind::number: break;
  }
  return "a number";
}

// True for an empty array, so an empty numeric field is not reported. An array of arrays gives
// false, because only direct elements are tested. The caller must pass an array.
bool all_numbers(Value array) noexcept {
  for (std::size_t i = 0; i < array.size(); ++i) {
    if (!array.element(i).is_number()) return false;
  }
  return true;
}

}  // namespace

// The finding takes the span that the context holds at the time of the call.
void BmopfReadContext::add(const core::DiagnosticInfo& entry, std::string message) {
  findings.push_back(finding_with_span(span, core::new_diagnostic(entry, std::move(message))));
}

double number_or_nan(Value value) noexcept { return value.is_number() ? value.as_number().as_double() : k_nan; }

// A missing value, a value of another type and a stated empty string all give the same result.
// Where the difference matters, use `optional_string`.
std::string string_or_empty(OptionalValue value) {
  return value && value->is_string() ? std::string(value->as_string()) : std::string();
}

std::optional<std::string> optional_string(OptionalValue value) {
  if (value && value->is_string()) return std::string(value->as_string());
  return std::nullopt;
}

// A non-number becomes NaN instead of being skipped, so positions still match the document's: `[1,
// "a", 3]` gives 1, NaN, 3. An empty array gives an empty list, not an empty optional.
std::optional<FloatList> number_list(OptionalValue value) {
  if (!value || !value->is_array()) return std::nullopt;
  FloatList out;
  out.reserve(value->size());
  for (std::size_t i = 0; i < value->size(); ++i) out.push_back(number_or_nan(value->element(i)));
  return out;
}

// Replaces several entries by their sum or their largest: `{1, 2, 3}` becomes `{6}` or `{3}`. An
// absent, empty or single-entry list is left as it is. The maximum starts from the first entry and
// not from zero, so a list of negative values keeps a negative result.
void fold_one_phase_list(std::optional<FloatList>& values, bool sum) {
  if (!values || values->size() < 2) return;
  double folded = sum ? 0.0 : values->front();
  for (double value : *values) folded = sum ? folded + value : std::max(folded, value);
  values->assign(1, folded);
}

FloatList number_list_or_empty(OptionalValue value) {
  std::optional<FloatList> list = number_list(value);
  return list ? std::move(*list) : FloatList{};
}

// Three outcomes are kept apart: absent or an empty array gives an empty optional, a number or the
// first element of an array gives that number, and anything else gives NaN. `[7.2, 7.3]` reads as
// 7.2.
std::optional<double> scalar_number(OptionalValue value) {
  if (!value) return std::nullopt;
  if (value->is_number()) return value->as_number().as_double();
  if (value->is_array()) {
    if (value->size() == 0) return std::nullopt;
    return number_or_nan(value->element(0));
  }
  return k_nan;
}

// Stricter than `scalar_number`: an array gives NaN here, and so does a missing value, so the two
// cannot be told apart.
double plain_number(OptionalValue value) noexcept { return value ? number_or_nan(*value) : k_nan; }

// Keeps one entry per array element, with an empty string in place of a non-string, so indices
// still match lists read beside it. `string_items` drops those elements and so shifts the later
// ones.
StringList read_string_list(OptionalValue value) {
  StringList out;
  if (!value || !value->is_array()) return out;
  out.reserve(value->size());
  for (std::size_t i = 0; i < value->size(); ++i) {
    const Value element = value->element(i);
    out.emplace_back(element.is_string() ? element.as_string() : std::string_view());
  }
  return out;
}

StringList string_items(OptionalValue value) {
  StringList out;
  if (!value || !value->is_array()) return out;
  for (std::size_t i = 0; i < value->size(); ++i) {
    if (value->element(i).is_string()) out.emplace_back(value->element(i).as_string());
  }
  return out;
}

// The value is rebuilt with sorted object members before it is written, so the text follows that
// order and not the document's.
std::string compact_json(Value value) {
  core::json::TreeBuilder builder(core::json::ObjectOrder::sorted);
  builder.value(value);
  const core::json::ValueTree tree = builder.finish();
  return core::json::to_json_text(tree.root(), core::json::Layout::compact);
}

std::string plain_number_text(double value) { return core::json::float_text(value, core::json::FloatStyle::plain); }

// At most three names are written, and a longer list ends in an ellipsis: a, b, c, d gives `a, b,
// c, ...`.
std::string first_names(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size() && i < 3; ++i) out += (i > 0 ? ", " : "") + names[i];
  if (names.size() > 3) out += ", ...";
  return out;
}

std::optional<std::pair<std::size_t, std::size_t>> parse_matrix_member_name(std::string_view name,
                                                                             std::string_view prefix) noexcept {
  // The length test comes first because it makes reading the character after the prefix valid and
  // leaves at least one character for the indices.
  if (name.size() <= prefix.size() + 1 || !name.starts_with(prefix) || name[prefix.size()] != '_') return std::nullopt;
  const std::string_view rest = name.substr(prefix.size() + 1);
  const std::size_t split = rest.find('_');
  if (split == std::string_view::npos) return std::nullopt;
  // The split is at the first underscore, so `R_series_2_10` gives 2 and 10, while a rest of
  // `1_2_3` fails because `2_3` is not a number. The returned pair is still one-based.
  const std::optional<std::size_t> row = matrix_index(rest.substr(0, split));
  const std::optional<std::size_t> column = matrix_index(rest.substr(split + 1));
  if (!row || !column) return std::nullopt;
  return std::pair{*row, *column};
}

std::optional<FloatMatrix> read_bmopf_matrix(const BmopfObject& element, std::string_view prefix) {
  struct Entry {
    std::size_t row, column;
    double value;
  };
  // Entries are collected before the matrix is allocated, because its size is the largest index
  // seen in either position. A lone `_1_3` entry therefore makes a 3 by 3 matrix. The index limit
  // bounds that size.
  std::vector<Entry> entries;
  std::size_t n = 0;
  for (std::size_t i = 0; i < element.size(); ++i) {
    const auto index = parse_matrix_member_name(element.name(i), prefix);
    if (!index) continue;
    entries.push_back({index->first - 1, index->second - 1, number_or_nan(element.value(i))});
    n = std::max({n, index->first, index->second});
  }
  if (entries.empty()) return std::nullopt;
  FloatMatrix matrix(n, FloatList(n, 0.0));
  std::vector<std::vector<bool>> stated(n, std::vector<bool>(n, false));
  for (const Entry& entry : entries) {
    // Two spellings of one cell, such as `_1_1` and `_01_1`, land in the same place, and the later
    // member wins.
    matrix[entry.row][entry.column] = entry.value;
    stated[entry.row][entry.column] = true;
  }
  for (std::size_t r = 0; r < n; ++r) {
    for (std::size_t c = 0; c < n; ++c) {
      // A cell given on one side of the diagonal only is mirrored: with 2,1 stated as 0.3 and 1,2
      // absent, both become 0.3. If both are stated, each keeps its own value, so an asymmetric
      // matrix survives. `stated` is needed because a stated zero looks the same as an unfilled
      // cell.
      if (stated[r][c] && !stated[c][r]) matrix[c][r] = matrix[r][c];
    }
  }
  return matrix;
}

FloatMatrix pad_square_matrix(FloatMatrix matrix, std::size_t n) {
  // Only grows a matrix. One that is already `n` or larger is returned whole, not cut down.
  if (matrix.size() >= n) return matrix;
  FloatMatrix out(n, FloatList(n, 0.0));
  for (std::size_t i = 0; i < matrix.size(); ++i) {
    for (std::size_t j = 0; j < matrix[i].size() && j < n; ++j) out[i][j] = matrix[i][j];
  }
  return out;
}

LinecodeMatrices read_linecode_matrices(const BmopfObject& element) {
  LinecodeMatrices out;
  std::array<std::optional<FloatMatrix>, 6> read = {
      read_bmopf_matrix(element, "R_series"), read_bmopf_matrix(element, "X_series"),
      read_bmopf_matrix(element, "G_from"),   read_bmopf_matrix(element, "B_from"),
      read_bmopf_matrix(element, "G_to"),     read_bmopf_matrix(element, "B_to")};
  for (const auto& matrix : read) {
    if (matrix) out.dimension = std::max(out.dimension, matrix->size());
  }
  // This needs the final dimension, hence a second pass. Absent matrices do not count as a
  // disagreement: a 3 by 3 `R_series` with a 2 by 2 `X_series` sets the flag, but a missing
  // `G_from` does not.
  for (const auto& matrix : read) {
    if (matrix && matrix->size() < out.dimension) out.sizes_disagree = true;
  }
  // The order must match that of `read`, since the two arrays are paired by index. An absent
  // matrix becomes all zeros at the common dimension.
  std::array<FloatMatrix*, 6> targets = {&out.r_series, &out.x_series, &out.g_from,
                                         &out.b_from,   &out.g_to,     &out.b_to};
  for (std::size_t i = 0; i < read.size(); ++i) {
    *targets[i] = pad_square_matrix(read[i] ? std::move(*read[i]) : FloatMatrix{}, out.dimension);
  }
  return out;
}

ExtrasDraft retain_bmopf_extras(const BmopfObject& element, std::span<const std::string_view> known,
                                std::string_view label, BmopfReadContext& context,
                                std::span<const std::string_view> prefixes) {
  ExtrasDraft extras;
  for (std::size_t i = 0; i < element.size(); ++i) {
    const std::string_view name = element.name(i);
    if (std::find(known.begin(), known.end(), name) != known.end()) continue;
    // Only well-formed entries are taken as known. A name with an index out of range, such as
    // `R_series_65_1`, fails the parser and so is kept in the extras.
    if (std::any_of(prefixes.begin(), prefixes.end(),
                    [&](std::string_view prefix) { return parse_matrix_member_name(name, prefix).has_value(); })) {
      continue;
    }
    BmopfOutsideMembers& outside = context.outside;
    // The detailed message is built for the first member only, since `report_outside_members` uses
    // it only when the count ends at one. The tally by name serves the summary for larger counts.
    if (++outside.count == 1) {
      outside.only = core::str_cat(label, ": `", name, "` is outside the schema; kept in extras");
    }
    ++outside.elements[std::string(name)];
    extras.set(std::string(name), element.value(i));
  }
  return extras;
}

// The alias is consulted only when `name` is not found. The type is not checked, so a found value
// of the wrong type still hides the alias.
OptionalValue member_or_alias(const BmopfObject& object, std::string_view name, std::string_view alias) {
  if (OptionalValue value = object.find(name)) return value;
  return object.find(alias);
}

std::optional<double> uniform_number_array(OptionalValue value) {
  if (!value || !value->is_array() || value->size() == 0) return std::nullopt;
  const double first = number_or_nan(value->element(0));
  for (std::size_t i = 1; i < value->size(); ++i) {
    // Bits are compared because NaN is unequal to itself; this way an array holding no numbers at
    // all counts as uniform NaN. It also means that 0.0 and -0.0 differ.
    if (std::bit_cast<std::uint64_t>(number_or_nan(value->element(i))) != std::bit_cast<std::uint64_t>(first)) {
      return std::nullopt;
    }
  }
  return first;
}

std::optional<FloatList> per_terminal_numbers(OptionalValue value) {
  // The test is whether a uniform value exists, not what it is, so `[0, 0]` is uniform too. `[5,
  // 5, 5]` gives nothing here and is left to `uniform_number_array`, `[5, 5, 6]` gives the full
  // list, and an empty array gives an empty list.
  if (uniform_number_array(value)) return std::nullopt;
  return number_list(value);
}

DistConfiguration read_bmopf_configuration(OptionalValue value, std::string_view label, BmopfReadContext& context) {
  // A missing or non-string value reads as wye without a finding; only an unknown string is
  // reported.
  if (!value || !value->is_string()) return DistConfiguration::wye;
  std::string upper(value->as_string());
  // Only ASCII letters are folded, so the match does not depend on the locale. The finding quotes
  // the original spelling.
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (upper == "WYE") return DistConfiguration::wye;
  if (upper == "DELTA") return DistConfiguration::delta;
  if (upper == "SINGLE_PHASE") return DistConfiguration::single_phase;
  context.add(k_read_bmopf_value_unsupported,
              core::str_cat(label, ": configuration `", value->as_string(),
                            "` is not WYE, DELTA, or SINGLE_PHASE; read as WYE"));
  return DistConfiguration::wye;
}

void report_outside_members(BmopfReadContext& context, std::string_view table) {
  // Taking the tally out resets it, so the next table starts from zero. Call this after all
  // elements of one table have been read and before those of the next, or their counts mix.
  BmopfOutsideMembers outside = std::exchange(context.outside, BmopfOutsideMembers{});
  if (outside.count == 1) {
    context.add(k_read_bmopf_retained_source_only, std::move(outside.only));
  } else if (outside.count > 1) {
    // The count is of members, not names: one name found in five elements also takes this path,
    // and is listed once with its element count.
    core::FoldedItems names;
    for (const auto& [name, elements] : outside.elements) {
      names.add(core::str_cat("`", name, "` (", elements, " element(s))"));
    }
    context.add(k_read_bmopf_retained_source_only,
                core::str_cat(table, " members ", names.samples(), " (", names.count(), " names, ", outside.count,
                              " members in all) are outside the schema; kept in extras"));
  }
}

void report_dropped_elements(BmopfReadContext& context, std::string_view table, const std::vector<std::string>& dropped) {
  if (dropped.empty()) return;
  context.add(k_read_bmopf_record_dropped, core::str_cat(table, ": ", dropped.size(),
                                                         " element(s) are not objects and were dropped: ",
                                                         first_names(dropped)));
}

void report_non_numeric_fields(Value object, std::string_view path, BmopfReadContext& context) {
  const BmopfObject members(object);
  for (std::size_t i = 0; i < members.size(); ++i) {
    const std::string_view name = members.name(i);
    // Extras are skipped at every depth, since members there may use a numeric name for something
    // else.
    if (name == "extras") continue;
    const Value value = members.value(i);
    if (is_numeric_member(name)) {
      // A number or an array of numbers passes whatever the field expects; this checks type, not
      // shape. A stated null is reported.
      if (value.is_number() || (value.is_array() && all_numbers(value))) continue;
      const std::string member_path = core::str_cat(path, "/", name);
      core::Diagnostic finding = core::new_diagnostic(
          k_read_bmopf_field_not_a_number,
          core::str_cat(member_path, ": the schema types this field as a number and it holds ", type_word(value),
                        "; it reads as NaN and anything derived from it is undefined"));
      finding.suggested_action = core::flatten_message_text("state a number, or omit the field");
      // The document path names nothing in the network the read builds, so it is a detail, never
      // the finding's target: a target must resolve in the module's value.
      core::DiagnosticDetails details;
      details.insert_or_assign("member_path", core::DetailValue::string(member_path));
      // If the detail cannot be attached, the finding is still added without it.
      if (core::Result<core::Diagnostic> detailed = core::set_diagnostic_details(finding, std::move(details));
          detailed.ok()) {
        finding = std::move(detailed).value();
      }
      context.findings.push_back(finding_with_span(context.span, std::move(finding)));
      // A numeric field is not searched further, even when it holds an object, so one wrong value
      // gives one finding.
      continue;
    }
    if (value.is_object()) {
      report_non_numeric_fields(value, core::str_cat(path, "/", name), context);
    } else if (value.is_array()) {
      // Only objects directly inside the array are visited, and their index joins the path, as in
      // `/name/0`. Arrays nested in arrays are not entered.
      for (std::size_t k = 0; k < value.size(); ++k) {
        if (value.element(k).is_object()) {
          report_non_numeric_fields(value.element(k), core::str_cat(path, "/", name, "/", k), context);
        }
      }
    }
  }
}

void report_repeated_members(Value object, std::string_view path, BmopfReadContext& context) {
  const BmopfObject members(object);
  for (const BmopfObject::Repeat& repeat : members.repeats()) {
    // The root has an empty path, which is shown as `/` so that the message still names a place.
    context.add(k_read_bmopf_field_dropped,
                core::str_cat(path.empty() ? std::string_view("/") : path, ": `", repeat.name, "` is given ",
                              repeat.count, " times; the earlier value(s) were not read"));
  }
  // Unlike the numeric check, this walk also enters `extras`, because a repeated name loses a
  // value wherever it stands.
  for (std::size_t i = 0; i < members.size(); ++i) {
    const Value value = members.value(i);
    const std::string_view name = members.name(i);
    if (value.is_object()) {
      report_repeated_members(value, core::str_cat(path, "/", name), context);
    } else if (value.is_array()) {
      for (std::size_t k = 0; k < value.size(); ++k) {
        if (value.element(k).is_object()) {
          report_repeated_members(value.element(k), core::str_cat(path, "/", name, "/", k), context);
        }
      }
    }
  }
}

}  // namespace kelvane::dist
