// The geographic sidecar reader.
#include "tx/geo/reader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <variant>

#include "core/json/reader.h"
#include "core/json/writer.h"
#include "core/validation/folded_items.h"
#include "core/validation/text.h"
#include "tx/contingency/lexer.h"
#include "tx/format/mod/text_cells.h"
#include "tx/geo/record_features.h"

namespace kelvane::tx {
namespace {

using core::json::Value;

enum class InputKind : std::uint8_t { csv, json };

// Gives both failures of read_geo_layer, invalid JSON and no features, the same error form and
// label.
CaseError geo_read_error(std::string message) {
  return CaseError{CaseError::FormatRead{k_geo_layer_label, std::move(message)}};
}

// A hint without a dot is taken whole as the extension, so "csv" works as well as "grid.CSV". An
// unknown extension gives none, which leaves the choice to sniff_kind.
std::optional<InputKind> kind_of_hint(std::string_view hint) {
  const std::size_t dot = hint.rfind('.');
  const std::string extension = core::ascii_lower(dot == std::string_view::npos ? hint : hint.substr(dot + 1));
  if (extension == "csv") return InputKind::csv;
  if (extension == "json" || extension == "geojson") return InputKind::json;
  return std::nullopt;
}

InputKind sniff_kind(std::string_view text) {
  for (char c : text) {
    // The cast matters where plain char is signed: the byte 0xEF would be negative there and miss
    // its case label.
    switch (static_cast<unsigned char>(c)) {
      case '\t': case '\n': case '\f': case '\r': case ' ': case 0xEF: case 0xBB: case 0xBF: continue;
      default: return (c == '[' || c == '{') ? InputKind::json : InputKind::csv;
    }
  }
  // A text of nothing but blanks counts as CSV, yields no rows and ends in the error for no
  // features.
  return InputKind::csv;
}

// ---- CSV ----

using GeoRow = std::vector<std::string>;

// Splits the text in one pass with a single state, inside or outside quotes. Commas and line
// breaks inside quotes belong to the field, and a doubled quote there stands for one: "a ""b"""
// becomes a "b".
std::vector<GeoRow> tokenize_csv(std::string_view text) {
  std::vector<GeoRow> rows;
  GeoRow row;
  std::string field;
  bool quoted = false;
  const auto end_field = [&] { row.push_back(std::exchange(field, {})); };
  // Ending a row also ends its last field, so an empty line gives a row of one empty field, which
  // clean_rows later drops.
  const auto end_row = [&] {
    end_field();
    rows.push_back(std::exchange(row, {}));
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c != '"') {
        field.push_back(c);
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        field.push_back('"');
        ++i;
      } else {
        quoted = false;  // the next character, if any, is handled outside the quotes
      }
      continue;
    }
    switch (c) {
      case '\n': end_row(); break;
      case ',': end_field(); break;
      // A carriage return outside quotes is dropped, so CRLF and LF files give the same rows.
      case '\r': break;
      // A quote opens quoting anywhere in a field, not only at its start: ab"c,d" is the one field
      // abc,d.
      case '"': quoted = true; break;
      default: field.push_back(c);
    }
  }
  // Keeps a last line that has no line break. After a final line break both are empty, so no extra
  // row appears.
  if (!field.empty() || !row.empty()) end_row();
  return rows;
}

// Rows whose fields are all blank dropped; every field trimmed.
void clean_rows(std::vector<GeoRow>& rows) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    bool blank = true;
    for (std::string& field : rows[i]) {
      const std::string_view trimmed = trim_white_space(field);
      // The trimmed view points into the field itself, so a new string is built before the field
      // is replaced.
      if (trimmed.size() != field.size()) field = std::string(trimmed);
      blank = blank && field.empty();
    }
    if (blank) continue;
    // Kept rows slide down over dropped ones in place, in their order. The test avoids moving a
    // row onto itself.
    if (kept != i) rows[kept] = std::move(rows[i]);
    ++kept;
  }
  rows.resize(kept);
}

// The pieces of a text between runs of Unicode white space.
std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t space = white_space_length_at(text, at);
    if (space == 0) {
      ++at;
      continue;
    }
    // An empty piece is never added, so leading or repeated white space does no harm: " 5  10"
    // gives "5" and "10".
    if (at > start) pieces.push_back(text.substr(start, at - start));
    at += space;
    start = at;
  }
  if (at > start) pieces.push_back(text.substr(start, at - start));
  return pieces;
}

// These skips are counted rather than noted one by one; read_geo_layer turns each count above zero
// into a single note.
struct SilentSkips {
  std::uint64_t features = 0;  // GeoJSON features without a geometry object or type
  std::uint64_t records = 0;   // records that gave nothing
  std::uint64_t rows = 0;      // headerless rows with an empty bus
};

void read_buscoords_rows(const std::vector<GeoRow>& rows, GeoReadState& state, SilentSkips& skips) {
  for (const GeoRow& row : rows) {
    std::vector<std::string_view> columns;
    // A single field means the row had no commas, so it is read as columns parted by white space,
    // as in "B1 10 20". The columns are views into the row and are valid only while it is.
    if (row.size() == 1) {
      columns = split_white_space(row.front());
    } else {
      columns.assign(row.begin(), row.end());
    }
    // Columns after the third are ignored.
    if (columns.size() < 3) {
      record_reader_note(state, "skipped a buscoords row with fewer than 3 columns");
      continue;
    }
    const std::optional<double> x = parse_statement_finite_real(columns[1]);
    const std::optional<double> y = parse_statement_finite_real(columns[2]);
    if (!x || !y) {
      record_reader_note(state, "skipped a buscoords row with unparseable coordinates");
      continue;
    }
    // Tested after the coordinates, so a row with both an empty bus and bad coordinates gets only
    // the note above.
    if (columns[0].empty()) {
      ++skips.rows;
      continue;
    }
    std::string bus(columns[0]);
    // The text serves as both id and name. In find_balanced_bus "12" is then tried as a bus number
    // first and as a bus name after that.
    state.features.push_back(GeoFeature{GeoTarget::bus, ElementKey{std::nullopt, bus, bus, std::nullopt},
                                        GeoGeometry{GeoPoint{*x, *y}}, std::nullopt, std::nullopt, std::nullopt});
  }
}

// Needs at least one row, the header; read_csv returns before this when there is none. Cells are
// turned into JSON strings so that CSV rows and JSON objects go through the same
// extract_record_features.
void read_headed_rows(const std::vector<GeoRow>& rows, GeoReadState& state, SilentSkips& skips) {
  std::vector<std::string> keys;
  keys.reserve(rows.front().size());
  for (const std::string& field : rows.front()) keys.push_back(normalize_geo_key(field));
  // Every field as a JSON string, in one tree the records point into.
  core::json::TreeBuilder builder(core::json::ObjectOrder::document);
  // The header is not part of the tree, so row r of the file is element r - 1 below.
  builder.begin_array(rows.size() - 1);
  for (std::size_t r = 1; r < rows.size(); ++r) {
    builder.begin_array(rows[r].size());
    for (const std::string& field : rows[r]) builder.string_value(field);
    builder.end_array();
  }
  builder.end_array();
  // The records hold values that point into this tree, so it must stay alive until the last row is
  // extracted.
  const core::json::ValueTree tree = builder.finish();
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const Value row = tree.root().element(r - 1);
    FieldRecord record;
    // Cells beyond the header's width are dropped, and a short row simply lacks its last keys.
    const std::size_t width = std::min(row.size(), keys.size());
    // When two headers normalize to one key, the rightmost column wins.
    for (std::size_t c = 0; c < width; ++c) record.insert_or_assign(keys[c], row.element(c));
    if (!extract_record_features(record, state)) ++skips.records;
  }
}

void read_csv(std::string_view text, GeoReadState& state, SilentSkips& skips) {
  std::vector<GeoRow> rows = tokenize_csv(text);
  clean_rows(rows);
  if (rows.empty()) return;
  // One known name in the first row is enough to make it a header; otherwise that row is read as
  // data too.
  const bool header = std::any_of(rows.front().begin(), rows.front().end(),
                                  [](const std::string& field) { return is_geo_header_name(normalize_geo_key(field)); });
  if (header) {
    read_headed_rows(rows, state, skips);
  } else {
    read_buscoords_rows(rows, state, skips);
  }
}

// ---- JSON records ----

FieldRecord record_of(Value object) {
  FieldRecord record;
  for (std::size_t i = 0; i < object.size(); ++i) {
    // Member names that normalize to the same key overwrite each other, and the last in the tree's
    // member order stays.
    record.insert_or_assign(normalize_geo_key(object.member_name(i)), object.member_value(i));
  }
  return record;
}

// Walks the value with an explicit stack: an array's elements in order (nested arrays alike); an
// object's array members in name order, taking their object elements; an object whose arrays gave
// no record is itself one. Each record goes to the feature rules as it is found.
void collect_json_records(Value root, GeoReadState& state, SilentSkips& skips) {
  struct Frame {
    Value value;
    bool closing = false;     // the object's arrays are walked: it is a record when they gave none
    std::uint64_t found = 0;  // records found before the object's arrays
  };
  std::uint64_t records = 0;
  // The stack lives on the heap, so this walk does not use more call stack as the input nests
  // deeper.
  std::vector<Frame> stack{Frame{root}};
  while (!stack.empty()) {
    // Copied before the pop, because the pushes below may reallocate the stack.
    const Frame frame = stack.back();
    stack.pop_back();
    const Value value = frame.value;
    if (frame.closing) {
      // A changed count means the arrays held records, so this object was only their container.
      // For {"buses":[{...},{...}]} the count goes from 0 to 2 and the outer object is passed
      // over; an object without arrays still has its starting count and becomes a record.
      if (records != frame.found) continue;
      // Counted even when the extraction below gives nothing, so an enclosing object is still
      // treated as a container.
      ++records;
      if (!extract_record_features(record_of(value), state)) ++skips.records;
      continue;
    }
    if (value.is_array()) {
      // Pushed from last to first, so that the first element is popped first and features keep the
      // input's order.
      for (std::size_t i = value.size(); i-- > 0;) stack.push_back(Frame{value.element(i)});
    } else if (value.is_object()) {
      // The closing frame goes under the object's children and is popped only after all of them
      // are walked.
      stack.push_back(Frame{value, true, records});
      for (std::size_t m = value.size(); m-- > 0;) {
        const Value member = value.member_value(m);
        if (!member.is_array()) continue;
        for (std::size_t i = member.size(); i-- > 0;) {
          // Array elements that are not objects are ignored here, so a member such as [10, 20]
          // does not stop its object from being a record.
          if (member.element(i).is_object()) stack.push_back(Frame{member.element(i)});
        }
      }
    }
  }
}

// ---- GeoJSON ----

std::optional<Canvas> read_canvas(Value value) {
  // Null is accepted and leaves the field unset; a value of another type fails, and then the whole
  // canvas is dropped rather than one field.
  const auto number = [](Value member, std::optional<double>& out) {
    if (member.is_null()) return true;
    if (!member.is_number()) return false;
    out = member.as_number().as_double();
    return true;
  };
  const auto text = [](Value member, std::optional<std::string>& out) {
    if (member.is_null()) return true;
    if (!member.is_string()) return false;
    out = std::string(member.as_string());
    return true;
  };
  Canvas canvas;
  if (value.is_object()) {
    const std::optional<Value> width = value.find("width");
    const std::optional<Value> height = value.find("height");
    const std::optional<Value> units = value.find("units");
    if ((width && !number(*width, canvas.width)) || (height && !number(*height, canvas.height)) ||
        (units && !text(*units, canvas.units))) {
      return std::nullopt;
    }
    return canvas;
  }
  // The short form lists width, height and units in that order, as in [800, 600, "px"]. Trailing
  // items may be missing, and an empty array gives a canvas with no fields set.
  if (value.is_array() && value.size() <= 3) {
    if ((value.size() > 0 && !number(value.element(0), canvas.width)) ||
        (value.size() > 1 && !number(value.element(1), canvas.height)) ||
        (value.size() > 2 && !text(value.element(2), canvas.units))) {
      return std::nullopt;
    }
    return canvas;
  }
  return std::nullopt;
}

// The layer information of a `kelvane_geo` member; true when it stated the space.
bool read_layer_information(Value geo, GeoReadState& state) {
  if (!geo.is_object() || geo.size() == 0) return false;
  // The kind is stored before the space is examined, so it is kept even when this returns false
  // and the caller turns to the root crs.
  if (const auto kind = geo.find("kind")) state.kind = read_coordinate_source(*kind);
  std::optional<std::string> crs;
  if (const auto member = geo.find("crs"); member && member->is_string()) crs = std::string(member->as_string());
  std::optional<Canvas> canvas;
  if (const auto member = geo.find("canvas")) canvas = read_canvas(*member);
  const std::optional<Value> space = geo.find("space");
  if (!space || !space->is_string()) return false;
  const std::string_view text = space->as_string();
  // Any other space text leaves the unknown space but still counts as stated, which keeps
  // read_geo_layer from guessing one from the coordinates.
  CoordinateSpace out;
  if (text == "geographic" || text == "projected") {
    out.kind = text == "geographic" ? CoordinateSpaceKind::geographic : CoordinateSpaceKind::projected;
    // Each space keeps only its own detail: a canvas given with a projected space is ignored, as
    // is a crs given with a diagram.
    out.crs = std::move(crs);
  } else if (text == "diagram") {
    out.kind = CoordinateSpaceKind::diagram;
    out.canvas = std::move(canvas);
  }
  state.space = std::move(out);
  state.space_stated = true;
  return true;
}

void read_root_crs(Value root, GeoReadState& state) {
  const std::optional<Value> crs = root.find("crs");
  if (!crs) return;
  std::optional<std::string_view> text;
  if (crs->is_string()) {
    // Besides a plain text, the crs may be an object that carries its name under properties.
    text = crs->as_string();
  } else if (const auto name = crs->at_pointer("/properties/name"); name && name->is_string()) {
    text = name->as_string();
  }
  if (!text) return;
  // The upper-case copy serves only the comparison; the space stores the text as it was written. A
  // name outside the short list below makes the space projected.
  std::string upper(*text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  const bool geographic = upper == "WGS84" || upper == "EPSG:4326" || upper == "OGC:CRS84" ||
                          upper == "URN:OGC:DEF:CRS:OGC:1.3:CRS84";
  state.space = CoordinateSpace{geographic ? CoordinateSpaceKind::geographic : CoordinateSpaceKind::projected,
                                std::string(*text), std::nullopt};
  state.space_stated = true;
}

constexpr std::size_t k_type_text_shown = 32;

// The first `count` characters of a UTF-8 text.
std::string_view first_characters(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t taken = 0; taken < count && at < text.size(); ++taken) {
    // Advances by at least one byte, so the loop moves on even where no sequence length is
    // reported. The cut below keeps a sequence that runs past the end within the text.
    at += std::max<std::size_t>(1, core::utf8_sequence_at(text, at));
  }
  return text.substr(0, std::min(at, text.size()));
}

void read_geojson_feature(Value element, GeoReadState& state, SilentSkips& skips) {
  const std::optional<Value> geometry =
      element.is_object() && element.size() > 0 ? element.find("geometry") : std::nullopt;
  // Checked before the properties are read, so such a feature costs only a count.
  if (!geometry || !geometry->is_object()) {
    ++skips.features;
    return;
  }
  FieldRecord properties;
  if (const auto member = element.find("properties"); member && member->is_object() && member->size() > 0) {
    properties = record_of(*member);
  }
  const std::optional<Value> type = geometry->find("type");
  if (!type || !type->is_string()) {
    ++skips.features;
    return;
  }
  const std::string_view type_text = type->as_string();
  const std::optional<Value> coordinates = geometry->find("coordinates");
  if (type_text == "Point") {
    std::optional<double> x;
    std::optional<double> y;
    // Further ordinates, such as a height, are ignored.
    if (coordinates && coordinates->is_array() && coordinates->size() >= 2) {
      x = parse_coordinate_value(coordinates->element(0));
      y = parse_coordinate_value(coordinates->element(1));
    }
    if (!x || !y) {
      record_reader_note(state, "skipped a Point feature with unusable coordinates");
      return;
    }
    constexpr std::array<std::string_view, 1> k_target{"target"};
    constexpr std::array<std::string_view, 1> k_kind{"kind"};
    const std::optional<std::string> target = format_element_key(properties, k_target);
    std::optional<CoordinateSource> kind;
    if (const auto value = find_alias_value(properties, k_kind)) kind = read_coordinate_source(*value);
    // The comparison ignores letter case. A missing target or any other text makes the point a
    // bus.
    const bool substation = target && ascii_case_equal(*target, "substation");
    state.features.push_back(GeoFeature{substation ? GeoTarget::substation : GeoTarget::bus,
                                        read_point_key(properties), GeoGeometry{GeoPoint{*x, *y}}, std::nullopt,
                                        std::nullopt, kind});
    return;
  }
  if (type_text == "LineString") {
    std::vector<GeoPoint> points;
    if (coordinates && coordinates->is_array()) points = parse_route_points(*coordinates);
    // Counts the points that parse_route_points returned, not the elements of the input, since a
    // route needs two ends.
    if (points.size() < 2) {
      record_reader_note(state, "skipped a LineString feature with fewer than 2 points");
      return;
    }
    build_route_feature(properties, std::move(points), state);
    return;
  }
  std::string note = "skipped unsupported GeoJSON geometry `";
  // The type text comes from the input and may be long, so only its first characters go into the
  // note.
  note.append(first_characters(type_text, k_type_text_shown)).push_back('`');
  record_reader_note(state, std::move(note));
}

void read_geojson(Value root, Value features, GeoReadState& state, SilentSkips& skips) {
  const std::optional<Value> geo = root.find("kelvane_geo");
  // The kelvane_geo member comes first; the root crs is read only when that member is absent or
  // did not state a space.
  if (!geo || !read_layer_information(*geo, state)) read_root_crs(root, state);
  state.features.reserve(state.features.size() + features.size());
  for (std::size_t i = 0; i < features.size(); ++i) read_geojson_feature(features.element(i), state, skips);
}

bool in_geographic_range(const GeoPoint& point) noexcept {
  // The limits themselves are in range. A NaN fails both comparisons and so counts as out of
  // range.
  return std::fabs(point[0]) <= 180 && std::fabs(point[1]) <= 90;
}

// One point outside the range decides for the whole layer. An empty line string has no points and
// does not affect the result.
bool all_in_geographic_range(const std::vector<GeoFeature>& features) {
  for (const GeoFeature& feature : features) {
    if (const auto* point = std::get_if<GeoPoint>(&feature.geometry)) {
      if (!in_geographic_range(*point)) return false;
    } else {
      for (const GeoPoint& at : std::get<std::vector<GeoPoint>>(feature.geometry)) {
        if (!in_geographic_range(at)) return false;
      }
    }
  }
  return true;
}

// The key of a bus point as one text: each of uid, id and name marked present or absent, with
// its length, so that no two keys share a text.
std::string encoded_key(const ElementKey& key) {
  std::string out;
  for (const std::optional<std::string>* part : {&key.uid, &key.id, &key.name}) {
    if (!*part) {
      out += '-';
      continue;
    }
    // Without the lengths, neighbouring parts could run together. No uid, id "12" and name "A"
    // give "-2:121:A".
    out += core::str_cat((*part)->size(), ':');
    out += **part;
  }
  return out;
}

// Bus points that name one bus more than once at different coordinates. Placing the layer keeps
// the last of them, so the earlier positions are lost without this note.
void note_conflicting_bus_points(GeoReadState& state) {
  struct First {
    GeoPoint point;
    bool noted = false;
  };
  std::map<std::string, First, std::less<>> seen;
  core::FoldedItems conflicting;
  for (const GeoFeature& feature : state.features) {
    const GeoPoint* point = std::get_if<GeoPoint>(&feature.geometry);
    const ElementKey& key = feature.key;
    // Points without any key are left out, since they would all share one text and look like the
    // same bus.
    if (feature.target != GeoTarget::bus || !point || !(key.uid || key.id || key.name)) continue;
    auto [at, fresh] = seen.try_emplace(encoded_key(key), First{*point});
    // Each point is compared with the first one seen for its key, and a key is reported once:
    // (1,1), (2,2), (3,3) for one bus add a single entry.
    if (fresh || at->second.noted || at->second.point == *point) continue;
    at->second.noted = true;
    // The last choice can be dereferenced because the test above ensured that at least one of the
    // three is present.
    conflicting.add(core::str_cat("`", key.id ? *key.id : key.name ? *key.name : *key.uid, "`"));
  }
  if (conflicting.empty()) return;
  record_reader_note(state, core::str_cat(conflicting.count(),
                                          " bus(es) given more than once at different coordinates: ",
                                          conflicting.samples(), "; placing the layer keeps the last position of each"));
}

}  // namespace

CaseResult<GeoLayerRead> read_geo_layer(std::string_view text, std::optional<std::string_view> name_hint) {
  // The mark is removed before either parser runs; otherwise it would become part of the first CSV
  // field.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::optional<InputKind> kind;
  if (name_hint) kind = kind_of_hint(*name_hint);
  // The content is looked at only when the hint settled nothing, so a known extension wins over
  // what the text looks like.
  if (!kind) kind = sniff_kind(text);

  GeoReadState state;
  SilentSkips skips;
  core::json::ValueTree tree;
  if (*kind == InputKind::csv) {
    read_csv(text, state, skips);
  } else {
    // Sorted members are what gives collect_json_records its walk in name order.
    core::json::Result<core::json::ValueTree> parsed = core::json::parse_value_tree(text, core::json::ObjectOrder::sorted);
    if (!parsed.ok()) return geo_read_error("invalid JSON: " + parsed.error().text());
    tree = std::move(parsed).value();
    const Value root = tree.root();
    // A features array alone selects the GeoJSON path; the root's type member is not consulted.
    // Any other JSON is searched for records.
    const std::optional<Value> features =
        root.is_object() && root.size() > 0 ? root.find("features") : std::nullopt;
    if (features && features->is_array()) {
      read_geojson(root, *features, state, skips);
    } else {
      collect_json_records(root, state, skips);
    }
  }
  if (skips.features > 0) {
    record_reader_note(state, core::str_cat("skipped ", skips.features,
                                            " GeoJSON feature(s) without a geometry object or geometry type"));
  }
  if (skips.records > 0) {
    record_reader_note(state, core::str_cat("skipped ", skips.records, " record(s) with no usable key or coordinates"));
  }
  if (skips.rows > 0) {
    record_reader_note(state, core::str_cat("skipped ", skips.rows, " buscoords row(s) with an empty bus"));
  }
  // The error carries only this message, so notes gathered up to here are dropped with the state.
  if (state.features.empty()) return geo_read_error("no bus coordinates or branch routes found");
  note_conflicting_bus_points(state);
  // The guess runs only when the input stated no space. A point at (-97.7, 30.3) fits geographic;
  // one at (500000, 4100000) gives unknown, not projected, as nothing names a crs.
  if (!state.space_stated) {
    state.space = CoordinateSpace{
        all_in_geographic_range(state.features) ? CoordinateSpaceKind::geographic : CoordinateSpaceKind::unknown,
        std::nullopt, std::nullopt};
  }
  return GeoLayerRead{GeoLayer{std::move(state.space), state.kind, std::move(state.features)},
                      std::move(state.notes)};
}

GeoLayer build_substation_layer(const std::vector<SubstationPosition>& positions, std::uint16_t canvas_width,
                                std::uint16_t canvas_height) {
  GeoLayer layer;
  // The positions are taken as they are, in canvas units, with no scaling to the width and height.
  layer.space = CoordinateSpace{CoordinateSpaceKind::diagram, std::nullopt,
                                Canvas{static_cast<double>(canvas_width), static_cast<double>(canvas_height), {}}};
  layer.features.reserve(positions.size());
  for (const SubstationPosition& position : positions) {
    std::optional<std::string> name;
    // An empty name is left out of the key, so that it cannot be matched as a name.
    if (!position.name.empty()) name = position.name;
    layer.features.push_back(GeoFeature{GeoTarget::substation,
                                        ElementKey{std::nullopt, std::to_string(position.number), std::move(name),
                                                   std::nullopt},
                                        GeoGeometry{GeoPoint{position.x, position.y}}, std::nullopt, std::nullopt,
                                        std::nullopt});
  }
  return layer;
}

}  // namespace kelvane::tx
