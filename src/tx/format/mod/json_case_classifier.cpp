// JSON case classifier: the JIIDM version shortcut, the streaming read of the top-level markers
// and the decision rules.
#include "tx/format/mod/json_case_classifier.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json/held_reader.h"
#include "core/json/plain_run.h"
#include "core/json/reader.h"
#include "core/validation/text.h"
#include "tx/format/mod/json_case_members.h"
#include "tx/format/mod/numeric_constants.h"

namespace kelvane::tx {

namespace json = core::json;

namespace {

// ---------------------------------------------------------------------------------------------
// Text before the full reading

std::string_view skip_byte_order_marks(std::string_view text) noexcept {
  while (text.starts_with(k_byte_order_mark)) text.remove_prefix(k_byte_order_mark.size());
  return text;
}

std::string_view skip_unicode_white_space(std::string_view text) noexcept {
  while (!text.empty()) {
    const std::size_t length = core::white_space_length_at(text, 0);
    if (length == 0) break;
    text.remove_prefix(length);
  }
  return text;
}

bool consume(std::string_view& text, std::string_view expected) noexcept {
  if (!text.starts_with(expected)) return false;
  text.remove_prefix(expected.size());
  return true;
}

bool is_ascii_digits(std::string_view text) noexcept {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A JIIDM document begins with an object whose first member is `version` holding a string of
// digits, a point and digits. Only the first few characters are looked at; whatever follows is
// neither read nor validated.
bool begins_with_iidm_version(std::string_view text) noexcept {
  text = skip_unicode_white_space(text);
  if (!consume(text, "{")) return false;
  text = skip_unicode_white_space(text);
  if (!consume(text, "\"version\"")) return false;
  text = skip_unicode_white_space(text);
  if (!consume(text, ":")) return false;
  text = skip_unicode_white_space(text);
  if (!consume(text, "\"")) return false;
  const std::size_t closing = text.find('"');
  if (closing == std::string_view::npos) return false;
  const std::string_view version = text.substr(0, closing);
  const std::size_t point = version.find('.');
  if (point == std::string_view::npos) return false;
  return is_ascii_digits(version.substr(0, point)) && is_ascii_digits(version.substr(point + 1));
}

// ---------------------------------------------------------------------------------------------
// The recognised members

enum class HeaderMember : std::uint8_t {
  schema,
  class_name,
  elements,
  system,
  network,
  time_series_input,
  time_series_output,
  reliability,
  format,
  schema_version,
  grid,
  solution,
  metadata,
  base_mva,
  branch,
  gen,
  gencost,
  data_model,
  line,
  linecode,
  transformer,
  voltage_source,
  bus,
  load,
  generator,
  shunt,
  switch_table,
};

// Names in declaration order: the index of a name is its `HeaderMember` and its array position.
constexpr std::array<std::string_view, 27> k_member_names{
    "schema",       "_class",   "elements",  "system",         "network",    "time_series_input",
    "time_series_output",       "reliability", "format",       "schema_version", "grid",
    "solution",     "metadata", "baseMVA",   "branch",         "gen",        "gencost",
    "data_model",   "line",     "linecode",  "transformer",    "voltage_source", "bus",
    "load",         "generator", "shunt",    "switch",
};

std::optional<HeaderMember> find_header_member(std::string_view name) noexcept {
  const auto found = std::find(k_member_names.begin(), k_member_names.end(), name);
  if (found == k_member_names.end()) return std::nullopt;
  return static_cast<HeaderMember>(found - k_member_names.begin());
}

// ---------------------------------------------------------------------------------------------
// Values on the text road. Python and Julia JSON writers give non-finite floats as the bare words
// `Infinity`, `-Infinity` and `NaN`, which the PowerModels reader takes wherever a value begins;
// the classifier takes them in the same places, so that a document that reader reads is classified
// by its markers. A value tree (the held road) never holds them.

// The kind of the value at the reader; none when it is one of the words, which is then read.
json::Result<std::optional<json::ValueKind>> peek_value_or_word(json::Reader& reader) {
  json::Result<json::ValueKind> kind = reader.peek_kind();  // stands at the value's first byte
  if (kind.ok() && kind.value() != json::ValueKind::number) return std::optional<json::ValueKind>{kind.value()};
  if (take_non_finite_word(reader)) return std::optional<json::ValueKind>{};
  if (!kind.ok()) return std::move(kind).error();
  return std::optional<json::ValueKind>{kind.value()};
}

// Reads past one value whose first plain reading failed, taking the words where a value begins.
json::Status skip_with_non_finite_words(json::Reader& reader) {
  std::vector<bool> open;  // per open container: whether it is an object
  std::string_view name;
  while (true) {
    KEL_ASSIGN_OR_RETURN(const std::optional<json::ValueKind> kind, peek_value_or_word(reader));
    if (!kind) {
      // a word, read
    } else if (*kind == json::ValueKind::object) {
      KEL_TRY(reader.begin_object());
      open.push_back(true);
    } else if (*kind == json::ValueKind::array) {
      KEL_TRY(reader.begin_array());
      open.push_back(false);
    } else {
      KEL_TRY(reader.skip_value());
    }
    // A value is complete: close containers until another value is due.
    while (true) {
      if (open.empty()) return {};
      KEL_ASSIGN_OR_RETURN(const bool more, open.back() ? reader.next_member(name) : reader.next_element());
      if (more) break;
      open.pop_back();
    }
  }
}

bool is_blank(char c) noexcept { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
bool is_hex(char c) noexcept { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The UTF-16 unit of the four hex digits at `p` (precondition: they are hex digits).
unsigned hex_unit(const char* p) noexcept {
  unsigned unit = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = p[i];
    unit = unit * 16 + static_cast<unsigned>(is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return unit;
}

// Past the string whose opening quote is at `p`, without decoding it; null where the string is
// not one the reader takes.
const char* past_string(std::string_view text, const char* p) noexcept {
  const char* const end = text.data() + text.size();
  ++p;
  while (true) {
    p += json::plain_run(p, end);
    if (p >= end) return nullptr;
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"') return p + 1;
    if (c >= 0x80) {
      const std::size_t length = core::utf8_sequence_at(text, static_cast<std::size_t>(p - text.data()));
      if (length == 0) return nullptr;
      p += length;
      continue;
    }
    if (c != '\\' || end - p < 2) return nullptr;
    switch (p[1]) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': p += 2; continue;
      case 'u': break;
      default: return nullptr;
    }
    if (end - p < 6 || !std::all_of(p + 2, p + 6, is_hex)) return nullptr;
    const unsigned unit = hex_unit(p + 2);
    p += 6;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return nullptr;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (end - p < 6 || p[0] != '\\' || p[1] != 'u' || !std::all_of(p + 2, p + 6, is_hex)) return nullptr;
      const unsigned low = hex_unit(p + 2);
      if (low < 0xDC00 || low > 0xDFFF) return nullptr;
      p += 6;
    }
  }
}

// Past the number at `p` by the JSON number syntax; null where none is there.
const char* past_number(const char* p, const char* end) noexcept {
  if (p < end && *p == '-') ++p;
  if (p >= end) return nullptr;
  if (*p == '0') {
    ++p;
    if (p < end && is_digit(*p)) return nullptr;
  } else if (is_digit(*p)) {
    while (p < end && is_digit(*p)) ++p;
  } else {
    return nullptr;
  }
  if (p < end && *p == '.') {
    ++p;
    if (p >= end || !is_digit(*p)) return nullptr;
    while (p < end && is_digit(*p)) ++p;
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    if (p >= end || !is_digit(*p)) return nullptr;
    while (p < end && is_digit(*p)) ++p;
  }
  return p;
}

// The offset just past the value at `at` (blanks before it skipped), walked by its syntax alone
// and only where the reader's plain skip takes it too; none for anything else (a syntax error, a
// word of Python's, an escape the reader refuses), which the reader's own skip then reads from
// the same place. The value's texts are not decoded: a document's long escaped texts are passed
// over quickly.
std::optional<std::size_t> plain_value_end(std::string_view text, std::size_t at) {
  const char* p = text.data() + at;
  const char* const end = text.data() + text.size();
  std::vector<char> open;  // the closing bracket of each container open in the value
  const auto blanks = [&] {
    while (p < end && is_blank(*p)) ++p;
    return p < end;
  };
  while (true) {
    // At a value.
    if (!blanks()) return std::nullopt;
    switch (*p) {
      case '"': p = past_string(text, p); break;
      case 't': p = std::string_view(p, static_cast<std::size_t>(end - p)).starts_with("true") ? p + 4 : nullptr; break;
      case 'f': p = std::string_view(p, static_cast<std::size_t>(end - p)).starts_with("false") ? p + 5 : nullptr; break;
      case 'n': p = std::string_view(p, static_cast<std::size_t>(end - p)).starts_with("null") ? p + 4 : nullptr; break;
      case '[':
      case '{': {
        const char closing = *p == '[' ? ']' : '}';
        ++p;
        if (!blanks()) return std::nullopt;
        if (*p == closing) {
          ++p;
          break;
        }
        open.push_back(closing);
        if (closing == '}') {
          if (*p != '"' || (p = past_string(text, p)) == nullptr || !blanks() || *p != ':') return std::nullopt;
          ++p;
        }
        continue;
      }
      default: p = past_number(p, end); break;
    }
    if (p == nullptr) return std::nullopt;
    // A value is complete: close containers until another value is due.
    while (true) {
      if (open.empty()) return static_cast<std::size_t>(p - text.data());
      if (!blanks()) return std::nullopt;
      if (*p == open.back()) {
        ++p;
        open.pop_back();
        continue;
      }
      if (*p != ',') return std::nullopt;
      ++p;
      if (open.back() == '}') {
        if (!blanks() || *p != '"' || (p = past_string(text, p)) == nullptr || !blanks() || *p != ':') {
          return std::nullopt;
        }
        ++p;
      }
      break;
    }
  }
}

template <class Source>
json::Status skip_member_value(Source& reader) {
  if constexpr (std::is_same_v<Source, json::Reader>) {
    const json::Reader::Mark start = reader.mark();
    if (const std::optional<std::size_t> end = plain_value_end(reader.text(), start.offset)) {
      reader.rewind(json::Reader::Mark{*end, start.depth, start.first});
      return {};
    }
    json::Status plain = reader.skip_value();
    if (plain.ok()) return plain;
    reader.rewind(start);
    return skip_with_non_finite_words(reader);
  } else {
    return reader.skip_value();
  }
}

// The kind of the value at the reader; none when it was a non-finite word, which is then read.
template <class Source>
json::Result<std::optional<json::ValueKind>> peek_member_kind(Source& reader) {
  if constexpr (std::is_same_v<Source, json::Reader>) {
    return peek_value_or_word(reader);
  } else {
    KEL_ASSIGN_OR_RETURN(const json::ValueKind kind, reader.peek_kind());
    return std::optional<json::ValueKind>{kind};
  }
}

// Skips a value whose presence alone counts.
template <class Source>
json::Status read_presence(Source& reader, bool& present) {
  KEL_TRY(skip_member_value(reader));
  present = true;
  return {};
}

template <class Source>
json::Result<std::optional<std::string>> lenient_string(Source& reader) {
  KEL_ASSIGN_OR_RETURN(const std::optional<json::ValueKind> kind, peek_member_kind(reader));
  if (kind != json::ValueKind::string) {
    if (kind) KEL_TRY(skip_member_value(reader));
    return std::optional<std::string>{};
  }
  KEL_ASSIGN_OR_RETURN(const std::string_view text, reader.read_string());
  return std::optional<std::string>{std::string{text}};
}

template <class Source>
json::Result<NetworkHeader> network_header(Source& reader);
template <class Source>
json::Result<std::optional<GridHeader>> grid_header(Source& reader);
template <class Source>
json::Result<std::optional<SolutionHeader>> solution_header(Source& reader);
template <class Source>
json::Result<std::optional<MetadataHeader>> metadata_header(Source& reader);

template <class Source>
json::Status read_member(Source& reader, HeaderMember member, JsonHeader& header) {
  using M = HeaderMember;
  switch (member) {
    case M::schema: {
      KEL_ASSIGN_OR_RETURN(header.schema, lenient_string(reader));
      return {};
    }
    case M::class_name: {
      KEL_ASSIGN_OR_RETURN(header.class_name, lenient_string(reader));
      return {};
    }
    case M::format: {
      KEL_ASSIGN_OR_RETURN(header.format, lenient_string(reader));
      return {};
    }
    case M::network: {
      KEL_ASSIGN_OR_RETURN(header.network, network_header(reader));
      return {};
    }
    case M::grid: {
      KEL_ASSIGN_OR_RETURN(header.grid, grid_header(reader));
      return {};
    }
    case M::solution: {
      KEL_ASSIGN_OR_RETURN(header.solution, solution_header(reader));
      return {};
    }
    case M::metadata: {
      KEL_ASSIGN_OR_RETURN(header.metadata, metadata_header(reader));
      return {};
    }
    case M::elements: return read_presence(reader, header.has_elements);
    case M::system: return read_presence(reader, header.has_system);
    case M::time_series_input: return read_presence(reader, header.has_time_series_input);
    case M::time_series_output: return read_presence(reader, header.has_time_series_output);
    case M::reliability: return read_presence(reader, header.has_reliability);
    case M::schema_version: return read_presence(reader, header.has_schema_version);
    case M::base_mva: return read_presence(reader, header.has_base_mva);
    case M::branch: return read_presence(reader, header.has_branch);
    case M::gen: return read_presence(reader, header.has_gen);
    case M::gencost: return read_presence(reader, header.has_gencost);
    case M::data_model: return read_presence(reader, header.has_data_model);
    case M::line: return read_presence(reader, header.has_line);
    case M::linecode: return read_presence(reader, header.has_linecode);
    case M::transformer: return read_presence(reader, header.has_transformer);
    case M::voltage_source: return read_presence(reader, header.has_voltage_source);
    case M::bus: return read_presence(reader, header.has_bus);
    case M::load: return read_presence(reader, header.has_load);
    case M::generator: return read_presence(reader, header.has_generator);
    case M::shunt: return read_presence(reader, header.has_shunt);
    case M::switch_table: return read_presence(reader, header.has_switch);
  }
  return skip_member_value(reader);  // not reached: every member is handled above
}

// Walks an object value and calls `note(name)` for each member name, skipping the values; any
// other kind of value is skipped. Gives whether the value was an object.
template <class Source, class Note>
json::Result<bool> read_inner_names(Source& reader, Note note) {
  KEL_ASSIGN_OR_RETURN(const std::optional<json::ValueKind> kind, peek_member_kind(reader));
  if (kind != json::ValueKind::object) {
    if (kind) KEL_TRY(skip_member_value(reader));
    return false;
  }
  KEL_TRY(reader.begin_object());
  std::string_view name;
  while (true) {
    KEL_ASSIGN_OR_RETURN(const bool more, reader.next_member(name));
    if (!more) break;
    note(name);
    KEL_TRY(skip_member_value(reader));
  }
  return true;
}

template <class Source>
json::Result<NetworkHeader> network_header(Source& reader) {
  NetworkHeader header;
  header.present = true;
  const auto note = [&header](std::string_view name) {
    if (name == "caseid") header.caseid = true;
    else if (name == "simple_dispatchable_device") header.simple_dispatchable_device = true;
    else if (name == "ac_line") header.ac_line = true;
    else if (name == "two_winding_transformer") header.two_winding_transformer = true;
  };
  KEL_TRY(read_inner_names(reader, note));
  return header;
}

template <class Source>
json::Result<std::optional<GridHeader>> grid_header(Source& reader) {
  GridHeader header;
  const auto note = [&header](std::string_view name) {
    if (name == "nodes") header.nodes = true;
    else if (name == "edges") header.edges = true;
    else if (name == "context") header.context = true;
  };
  KEL_ASSIGN_OR_RETURN(const bool is_object, read_inner_names(reader, note));
  if (!is_object) return std::optional<GridHeader>{};
  return std::optional<GridHeader>{header};
}

template <class Source>
json::Result<std::optional<SolutionHeader>> solution_header(Source& reader) {
  SolutionHeader header;
  const auto note = [&header](std::string_view name) {
    if (name == "nodes") header.nodes = true;
    else if (name == "edges") header.edges = true;
  };
  KEL_ASSIGN_OR_RETURN(const bool is_object, read_inner_names(reader, note));
  if (!is_object) return std::optional<SolutionHeader>{};
  return std::optional<SolutionHeader>{header};
}

template <class Source>
json::Result<std::optional<MetadataHeader>> metadata_header(Source& reader) {
  MetadataHeader header;
  const auto note = [&header](std::string_view name) {
    if (name == "objective") header.objective = true;
  };
  KEL_ASSIGN_OR_RETURN(const bool is_object, read_inner_names(reader, note));
  if (!is_object) return std::optional<MetadataHeader>{};
  return std::optional<MetadataHeader>{header};
}

// The full reading of a document's top level (see `read_json_header`), over its text or its value
// tree (where only the syntax checks differ: a tree was checked when it was parsed).
template <class Source>
json::Result<JsonHeader> read_header(Source& reader) {
  JsonHeader header;
  KEL_ASSIGN_OR_RETURN(const json::ValueKind kind, reader.peek_kind());
  if (kind == json::ValueKind::object) {
    KEL_TRY(reader.begin_object());
    std::uint32_t seen = 0;  // one bit per recognised member
    std::string_view name;
    while (true) {
      KEL_ASSIGN_OR_RETURN(const bool more, reader.next_member(name));
      if (!more) break;
      const std::optional<HeaderMember> member = find_header_member(name);
      if (!member) {
        if (name == "line_std_types") header.pandapower_1_tables = true;
        if (name == "version") {
          // pandapower 1.x wrote its release as a text ("1.6.0") or, before that, as a number (1.6).
          KEL_ASSIGN_OR_RETURN(const std::optional<json::ValueKind> kind, peek_member_kind(reader));
          if (kind == json::ValueKind::number) {
            KEL_ASSIGN_OR_RETURN(const double release, reader.read_f64());
            header.pandapower_1_version = release >= 1.0 && release < 2.0;
          } else if (kind == json::ValueKind::string) {
            KEL_ASSIGN_OR_RETURN(const std::string_view version, reader.read_string());
            header.pandapower_1_version = version == "1" || version.starts_with("1.");
          } else if (kind) {
            KEL_TRY(skip_member_value(reader));
          }
          continue;
        }
        KEL_TRY(skip_member_value(reader));
        continue;
      }
      const std::uint32_t bit = std::uint32_t{1} << static_cast<unsigned>(*member);
      if ((seen & bit) != 0) return reader.locate(json::duplicate_field(name));
      seen |= bit;
      KEL_TRY(read_member(reader, *member, header));
    }
  } else if (kind == json::ValueKind::array) {
    KEL_TRY(reader.begin_array());
    std::size_t index = 0;
    while (true) {
      KEL_ASSIGN_OR_RETURN(const bool more, reader.next_element());
      if (!more) break;
      if (index == k_member_names.size()) {
        return reader.locate(json::invalid_length(index + 1, json::Expected::elements_in_sequence(index)));
      }
      KEL_TRY(read_member(reader, static_cast<HeaderMember>(index), header));
      ++index;
    }
  } else {
    return reader.locate(json::custom("a case document is a JSON object or array"));
  }
  if constexpr (std::is_same_v<Source, json::Reader>) KEL_TRY(reader.finish());
  return header;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

std::string_view json_family_text(JsonFamily family) noexcept {
  switch (family) {
    case JsonFamily::transmission: return "transmission";
    case JsonFamily::distribution: return "distribution";
    case JsonFamily::module: return "module";
    case JsonFamily::ambiguous: return "ambiguous";
    case JsonFamily::unknown: return "unknown";
  }
  return "unknown";  // not reached
}

const std::array<std::string_view, 5>& json_family_texts() noexcept {
  static constexpr std::array<std::string_view, 5> texts{"transmission", "distribution", "module",
                                                         "ambiguous", "unknown"};
  return texts;
}

std::optional<std::string_view> JsonClassification::format_token() const noexcept {
  if (const auto format = transmission_format()) return format_alias_token(*format);
  if (const auto format = distribution_format()) return distribution_format_token(*format);
  return std::nullopt;
}

json::Result<std::optional<std::string>> read_lenient_string(json::Reader& reader) { return lenient_string(reader); }
json::Result<NetworkHeader> read_network_header(json::Reader& reader) { return network_header(reader); }
json::Result<std::optional<GridHeader>> read_grid_header(json::Reader& reader) { return grid_header(reader); }
json::Result<std::optional<SolutionHeader>> read_solution_header(json::Reader& reader) {
  return solution_header(reader);
}
json::Result<std::optional<MetadataHeader>> read_metadata_header(json::Reader& reader) {
  return metadata_header(reader);
}

json::Result<JsonHeader> read_json_header(std::string_view text) {
  json::Reader reader{text};
  return read_header(reader);
}

JsonClassification classify_json_header(const JsonHeader& header) noexcept {
  const NetworkHeader& network = header.network;
  const bool module = header.schema == "kel-ir";
  const bool pandapower = header.class_name == "pandapowerNet";
  const bool egret = header.has_elements && header.has_system;
  const bool rawx = network.caseid;
  const bool goc3 = header.has_time_series_output ||
                    ((header.has_time_series_input || header.has_reliability) &&
                     (network.simple_dispatchable_device || network.ac_line || network.two_winding_transformer));
  const bool brask = header.has_schema_version && network.present && header.format == "brask-json";
  const bool opfdata = header.grid && header.grid->nodes && header.grid->edges && header.grid->context &&
                       header.solution && header.solution->nodes && header.solution->edges &&
                       header.metadata && header.metadata->objective;
  // The weakest transmission marker: table names that many documents use.
  const bool powermodels = header.has_base_mva || header.has_branch || header.has_gen || header.has_gencost;
  const bool transmission = pandapower || egret || rawx || goc3 || brask || opfdata || powermodels;
  const bool pmd = header.has_data_model;
  const bool bmopf = header.has_line || header.has_linecode || header.has_transformer || header.has_voltage_source;
  const bool element_tables =
      header.has_bus || header.has_load || header.has_generator || header.has_shunt || header.has_switch;

  if (module) return JsonClassification::module_document();
  // Only pandapower 1.x saved its tables at the top level, beside a standard-type table or its
  // release; its reader tells the user what to do with such a network.
  if ((header.pandapower_1_tables || (header.pandapower_1_version && header.has_bus)) && !header.class_name) {
    return JsonClassification::transmission(FormatAlias::pandapower_json);
  }
  if (pmd) {
    return transmission ? JsonClassification::ambiguous()
                        : JsonClassification::distribution(DistFormat::pmd_json);
  }
  if (bmopf) {
    return transmission ? JsonClassification::ambiguous()
                        : JsonClassification::distribution(DistFormat::bmopf_json);
  }
  // Transmission kinds from the most specific marker to the weakest.
  if (pandapower) return JsonClassification::transmission(FormatAlias::pandapower_json);
  if (egret) return JsonClassification::transmission(FormatAlias::egret_json);
  if (rawx) return JsonClassification::transmission(FormatAlias::psse_rawx);
  if (goc3) return JsonClassification::transmission(FormatAlias::goc3_json);
  if (brask) return JsonClassification::transmission(FormatAlias::brask_json);
  if (opfdata) return JsonClassification::transmission(FormatAlias::opfdata_json);
  if (powermodels) return JsonClassification::transmission(FormatAlias::powermodels_json);
  // Generic element table names are the weakest evidence of all, so they count last and only
  // without any transmission marker; they never make a result ambiguous.
  if (element_tables) return JsonClassification::distribution(DistFormat::bmopf_json);
  return JsonClassification::unknown();
}

JsonClassification classify_json_text(std::string_view text) {
  text = skip_byte_order_marks(text);
  if (begins_with_iidm_version(text)) return JsonClassification::transmission(FormatAlias::jiidm);
  json::Result<JsonHeader> header = read_json_header(text);
  if (!header.ok()) return JsonClassification::unknown();
  return classify_json_header(*header);
}

JsonClassification classify_json_document(std::string_view text, const json::Value& document) {
  if (begins_with_iidm_version(skip_byte_order_marks(text))) return JsonClassification::transmission(FormatAlias::jiidm);
  json::HeldReader reader(document);
  json::Result<JsonHeader> header = read_header(reader);
  if (!header.ok()) return JsonClassification::unknown();
  return classify_json_header(*header);
}

bool begins_like_egret_document(std::string_view text) {
  json::Reader reader{skip_byte_order_marks(text)};
  auto kind = reader.peek_kind();
  if (!kind.ok() || kind.value() != json::ValueKind::object || !reader.begin_object().ok()) return false;
  std::string_view name;
  auto more = reader.next_member(name);
  return more.ok() && more.value() && (name == "elements" || name == "system" || name == "model_name");
}

}  // namespace kelvane::tx
