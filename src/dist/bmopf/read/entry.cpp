// The BMOPF JSON reader: parsing, the whole-document checks, the table reader, geometry and the
// closing reference check.
#include "dist/bmopf/read/entry.h"

#include <set>

#include "core/json/reader.h"
#include "core/validation/text.h"
#include "dist/bmopf/finish_read.h"
#include "dist/bmopf/geo_sidecar.h"
#include "dist/bmopf/read/semantics.h"
#include "dist/bmopf/read/tables.h"
#include "dist/bmopf/schema.h"
#include "dist/model/terminal_roles.h"

namespace kelvane::dist {
namespace {

// Turns BMOPF JSON text into a network, reporting what it finds wrong on the way. One context
// carries the network, the span and the findings through every pass. The schema and consistency
// checks look only at the parsed document and never stop the read. The tables are read after them,
// and geometry comes later still because it locates buses and lines by their position in the
// filled tables. The findings then move to the caller's list, and the closing check appends its
// own behind them.
std::string accepted_versions() {
  return core::str_cat("both ", k_bmopf_schema_versions[0].version, " and ", k_bmopf_schema_versions[1].version,
                       " are accepted");
}

// The version found here is used only for findings: nothing is returned or stored, so the later
// passes run the same way whatever the document states. At most one finding is added.
void identify_schema(BmopfReadContext& context, const BmopfObject& root) {
  OptionalValue meta = root.find("meta");
  std::optional<BmopfObject> meta_object;
  if (meta && meta->is_object()) meta_object.emplace(*meta);
  // A missing `meta`, a `meta` that is not an object and a `$schema` that is not a string all end
  // in the same absent-schema finding.
  OptionalValue identifier = meta_object ? meta_object->find("$schema") : std::nullopt;
  if (!identifier || !identifier->is_string()) {
    context.add(k_read_bmopf_schema_absent,
                core::str_cat("the document states no `meta.$schema`, so the BMOPF schema version it was written "
                              "against is unknown; ",
                              accepted_versions()));
    return;
  }
  const std::optional<std::string_view> version = bmopf_schema_table(identifier->as_string());
  if (!version) {
    context.add(k_read_bmopf_schema_unknown,
                core::str_cat("`meta.$schema` is `", identifier->as_string(),
                              "`, which names no known BMOPF schema version; ", accepted_versions()));
    return;
  }
  // `schema_version` is optional, so its absence is no finding. When present it must be a string
  // equal to the version the identifier resolved to; a number such as 0.2 is reported as a
  // mismatch too.
  const OptionalValue stated = meta_object->find("schema_version");
  if (stated && !(stated->is_string() && stated->as_string() == *version)) {
    context.add(k_read_bmopf_schema_mismatch, core::str_cat("meta.schema_version ", compact_json(*stated),
                                                            " disagrees with the ", *version, " schema URI"));
  }
}

// The caller must pass conventions that hold a value, since they are dereferenced without a test.
// A value that is not an object yields three empty lists and no finding.
void check_role_lists(BmopfReadContext& context, OptionalValue conventions) {
  std::optional<BmopfObject> roles;
  if (conventions->is_object()) roles.emplace(*conventions);
  // One set spans all three roles, so a single insert test catches repeats within a list and
  // between lists. With phase [a, b] and neutral [b], the second b is reported under
  // terminal_conventions.neutral, the list in which the repeat is met.
  std::set<std::string, std::less<>> seen;
  for (std::string_view role : {"phase", "neutral", "earth"}) {
    const StringList names = roles ? string_items(roles->find(role)) : StringList{};
    for (const std::string& name : names) {
      if (!seen.insert(name).second) {
        report_semantic_invalid(context, core::str_cat("terminal_conventions.", role),
                                "role lists must be unique and disjoint");
      }
    }
  }
}

// `buses` must be an object, which the caller checks. `conventions` may be empty and is handed on
// as it is to the phase terminal count.
void check_buses(BmopfReadContext& context, Value buses, OptionalValue conventions) {
  const BmopfObject table(buses);
  for (std::size_t i = 0; i < table.size(); ++i) {
    const std::string path = core::str_cat("bus.", table.name(i));
    const Value record = table.value(i);
    std::optional<BmopfObject> bus;
    if (record.is_object()) bus.emplace(record);
    const StringList names = bus ? string_items(bus->find("terminal_names")) : StringList{};
    const std::set<std::string, std::less<>> unique(names.begin(), names.end());
    // A record that is not an object has no names, so it is reported by this test before the loop
    // moves on to the next bus. Comparing set and list sizes finds repeats: [a, b, a] has three
    // names but only two distinct ones.
    if (names.empty() || unique.contains("g") || unique.size() != names.size()) {
      report_semantic_invalid(context, path, "terminal_names must be nonempty, unique and exclude implicit ground g");
    }
    if (!bus) continue;
    for (const std::string& grounded : string_items(bus->find("perfectly_grounded_terminals"))) {
      if (!unique.contains(grounded)) {
        report_semantic_invalid(context, path, "a perfectly grounded terminal is absent from terminal_names");
      }
    }
    const std::size_t n = phase_terminal_count(names, conventions);
    const std::size_t per_terminal[] = {n};
    // Phase-to-phase bounds hold one entry for each unordered pair of phase terminals: 3 terminals
    // give 3 pairs and 4 give 6. The per-terminal bounds above them need exactly n entries.
    const std::size_t per_pair[] = {n == 0 ? 0 : n * (n - 1) / 2};
    for (std::string_view member : {"v_min", "v_max", "vpn_min", "vpn_max"}) {
      check_array_length(context, *bus, member, per_terminal, path);
    }
    for (std::string_view member : {"vpp_min", "vpp_max"}) check_array_length(context, *bus, member, per_pair, path);
    const std::pair<std::string_view, std::string_view> bounds[] = {
        {"v_min", "v_max"}, {"vpn_min", "vpn_max"}, {"vpp_min", "vpp_max"}};
    for (const auto& [low_name, high_name] : bounds) {
      const OptionalValue low = bus->find(low_name);
      const OptionalValue high = bus->find(high_name);
      if (!low || !high || !low->is_array() || !high->is_array()) continue;
      // Only the positions both arrays have are compared, so arrays of unequal length are not read
      // past their end. Equal bounds pass, and the break limits each low and high pair to one
      // finding per bus.
      for (std::size_t k = 0; k < std::min(low->size(), high->size()); ++k) {
        const Value a = low->element(k);
        const Value b = high->element(k);
        if (a.is_number() && b.is_number() && a.as_number().as_double() > b.as_number().as_double()) {
          report_semantic_invalid(context, path, "a minimum voltage exceeds its maximum");
          break;
        }
      }
    }
  }
}

// Must run after the tables are read, because features and `geo` members are matched to the buses
// and lines already in the network.
void assign_geometry(BmopfReadContext& context, const BmopfObject& root) {
  const OptionalValue meta = root.find("meta");
  OptionalValue geojson;
  if (const OptionalValue extras = root.find("extras"); extras && extras->is_object()) {
    geojson = BmopfObject(*extras).find("geojson");
  }
  // Absent members are passed as null values, as the sidecar reader expects. Its error ends the
  // whole geometry pass with one finding, before any shape is applied.
  std::variant<DistGeoMeta, std::string> geo = read_bmopf_geo_sidecar(meta.value_or(Value{}), geojson.value_or(Value{}));
  if (const std::string* error = std::get_if<std::string>(&geo)) {
    context.add(k_read_bmopf_retained_source_only,
                core::str_cat(*error, "; geometry retained without assigning coordinates"));
    return;
  }
  const DistGeoMeta& space = std::get<DistGeoMeta>(geo);
  bool walk_features = false;
  if (geojson) {
    std::optional<BmopfObject> collection;
    if (geojson->is_object()) collection.emplace(*geojson);
    const OptionalValue type = collection ? collection->find("type") : std::nullopt;
    const OptionalValue features = collection ? collection->find("features") : std::nullopt;
    walk_features = type && type->is_string() && type->as_string() == "FeatureCollection" && features &&
                    features->is_array();
    // A malformed collection turns off only the walk over features. The `geo` members of bus and
    // line records are still looked for and applied below.
    if (!walk_features) {
      context.add(k_read_bmopf_retained_source_only,
                  "invalid GeoJSON feature collection; retained without assigning its coordinates");
    }
  }
  // Nothing to place: no feature to walk and no bus or line record with a `geo` member.
  bool has_geo_member = false;
  for (std::string_view table : {"bus", "line"}) {
    const OptionalValue members = root.find(table);
    for (std::size_t i = 0; members && members->is_object() && i < members->size() && !has_geo_member; ++i) {
      has_geo_member = members->member_value(i).find("geo").has_value();
    }
  }
  if (!walk_features && !has_geo_member) return;
  GeometryContext geometry;
  geometry.geographic_bounds = space.space.kind == core::CoordinateSpaceKind::geographic;
  geometry.network = &context.network;
  geometry.span = context.span;
  geometry.findings = &context.findings;
  // Maps each id to its position in the table. When an id occurs twice the later entry wins, and
  // the positions hold only while the tables are neither reordered nor shortened.
  for (std::size_t i = 0; i < context.network->buses.size(); ++i) {
    geometry.bus_index.insert_or_assign(context.network->buses[i].id, i);
  }
  for (std::size_t i = 0; i < context.network->lines.size(); ++i) {
    geometry.line_index.insert_or_assign(context.network->lines[i].name, i);
  }
  if (walk_features) {
    const Value features = *BmopfObject(*geojson).find("features");
    for (std::size_t i = 0; i < features.size(); ++i) {
      const Value feature = features.element(i);
      OptionalValue kind;
      OptionalValue id;
      Value shape;
      if (feature.is_object()) {
        const BmopfObject members(feature);
        if (const OptionalValue properties = members.find("properties"); properties && properties->is_object()) {
          const BmopfObject named(*properties);
          kind = named.find("kind");
          id = named.find("id");
        }
        shape = members.find("geometry").value_or(Value{});
      }
      // A feature lacking a string kind or id is still handed on, under a fixed label, rather than
      // skipped here. A feature that is not an object also arrives with a null shape.
      if (kind && id && kind->is_string() && id->is_string()) {
        apply_bmopf_geometry(geometry, kind->as_string(), id->as_string(), shape);
      } else {
        apply_bmopf_geometry(geometry, "feature", "(missing kind or id)", shape);
      }
    }
  }
  // Shapes stored on the records themselves come after the features, keyed by table and record
  // name. Records that are not objects are passed over.
  for (std::string_view table : {"bus", "line"}) {
    const OptionalValue members = root.find(table);
    if (!members || !members->is_object()) continue;
    const BmopfObject records(*members);
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (!records.value(i).is_object()) continue;
      if (const OptionalValue shape = BmopfObject(records.value(i)).find("geo")) {
        apply_bmopf_geometry(geometry, table, records.name(i), *shape);
      }
    }
  }
  // The coordinate space is recorded only if `applied` is set after both walks, so a document
  // whose shapes were not used does not get one.
  if (geometry.applied) context.tables().geo = space;
}

}  // namespace

// The order of the tests decides the result: exact identifiers and version path segments come
// before the two loose name matches. An identifier holding both "bmopf-report" and "/0.2.0/"
// therefore gives the second version; with the loose tests first it would give the first.
std::optional<std::string_view> bmopf_schema_table(std::string_view identifier) noexcept {
  const std::string_view first = k_bmopf_schema_versions[0].version;
  const std::string_view second = k_bmopf_schema_versions[1].version;
  if (identifier == k_bmopf_schema_versions[0].identifier) return first;
  if (identifier.find("/0.1.0/") != std::string_view::npos) return first;
  if (identifier == k_bmopf_schema_versions[1].identifier) return second;
  if (identifier.find("/0.2.0/") != std::string_view::npos) return second;
  if (identifier.find("bmopf-report") != std::string_view::npos) return first;
  if (identifier.find("draft_bmopf_schema") != std::string_view::npos) return first;
  return std::nullopt;
}

void report_semantic_invalid(BmopfReadContext& context, std::string_view path, std::string_view message) {
  context.add(k_read_bmopf_semantic_invalid, core::str_cat(path, ": ", message));
}

void check_array_length(BmopfReadContext& context, const BmopfObject& object, std::string_view member,
                        std::span<const std::size_t> allowed, std::string_view path) {
  const OptionalValue value = object.find(member);
  // An absent member or one of another type is no length error and passes silently here.
  if (!value || !value->is_array()) return;
  const std::size_t length = value->size();
  if (std::find(allowed.begin(), allowed.end(), length) != allowed.end()) return;
  // For a bus b1 with three phase terminals and two v_min entries, the finding reads
  // "bus.b1.v_min: expected array length [3], found 2".
  std::string lengths = "[";
  for (std::size_t i = 0; i < allowed.size(); ++i) lengths += core::str_cat(i > 0 ? ", " : "", allowed[i]);
  lengths += "]";
  report_semantic_invalid(context, core::str_cat(path, ".", member),
                          core::str_cat("expected array length ", lengths, ", found ", length));
}

std::size_t phase_terminal_count(const StringList& names, OptionalValue conventions) {
  return phase_terminal_positions(names, conventions).size();
}

std::variant<MulticonductorNetwork, DistError> read_bmopf_document(std::string_view text,
                                                                   std::vector<core::Diagnostic>& findings) {
  // `parsed` must live until the end of the function, since the later passes all work on values
  // taken from its tree. Both error returns below happen before `findings` is touched.
  core::json::Result<core::json::ValueTree> parsed = core::json::parse_value_tree(text);
  if (!parsed.ok()) return DistError::json("BMOPF", parsed.error().text());
  const Value root_value = parsed.value().root();
  if (!root_value.is_object()) return DistError::json("BMOPF", "top level is not an object");

  BmopfReadContext context;
  {
    MulticonductorNetworkTables& network = context.tables();
    // Set before the tables are read, so that it acts as a default and does not overwrite a
    // frequency the document states.
    network.base_frequency = 60.0;
    network.source_format = DistFormat::bmopf_json;
  }
  const BmopfObject root(root_value);
  report_repeated_members(root_value, "", context);
  report_non_numeric_fields(root_value, "", context);
  identify_schema(context, root);
  const OptionalValue conventions = root.find("terminal_conventions");
  if (conventions) check_role_lists(context, conventions);
  if (const OptionalValue buses = root.find("bus"); buses && buses->is_object()) {
    check_buses(context, *buses, conventions);
  }
  // Buses and terminal conventions have had their own checks above, and `meta` and `extras` are
  // not tables. Every other top-level member goes to the semantic validation, whatever its name.
  for (std::size_t i = 0; i < root.size(); ++i) {
    const std::string_view name = root.name(i);
    if (name == "bus" || name == "meta" || name == "extras" || name == "terminal_conventions") continue;
    validate_bmopf_semantics(context, root, root.value(i), name);
  }
  read_bmopf_tables(context, root);
  assign_geometry(context, root);
  // Moving these first keeps the read's findings ahead of those the closing check appends to the
  // same list. Entries the caller already had stay in front.
  for (core::Diagnostic& finding : context.findings) findings.push_back(std::move(finding));
  finish_json_dist_read(*context.network, context.span, findings);
  // The explicit move is needed: the network is a member of the local context, and returning a
  // member does not move it implicitly.
  return std::move(context.network);
}

}  // namespace kelvane::dist
