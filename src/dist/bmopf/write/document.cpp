// The BMOPF document writer: values, the frame with its meta block, the number guard, matrix
// flattening, the extras tally and the dispatch's entry.
#include "dist/bmopf/write/document.h"

#include <array>
#include <cmath>
#include <utility>

#include "core/json/float_text.h"
#include "core/validation/text.h"
#include "core/version.h"
#include "dist/bmopf/write/write_internal.h"
#include "dist/convert/shared_routines.h"
#include "dist/shared/cut_off.h"
#include "dist/shared/script_steps.h"

namespace kelvane::dist {
namespace {

// Builds a BMOPF document in memory as a tree of BmopfJson values, then prints it as indented JSON
// text. write_bmopf_case creates one BmopfWriter, and emit_bmopf_json passes it through the table
// emitters, so that findings and dropped fields gather in one place along the way. The helpers for
// numbers, matrices and keys decide what happens to content the format cannot hold: it is
// replaced, renamed or left out, with a finding. The target version decides the meta block's
// contents and whether inverter tables go to the top level or into the extras. Text is produced
// after the whole tree is complete.
constexpr std::size_t k_max_square_dimension = 64;

constexpr std::array<const core::DiagnosticInfo*, 24> k_write_entries{
    &k_emit_bmopf_record_dropped,
    &k_emit_bmopf_value_defaulted,
    &k_emit_bmopf_value_substituted,
    &k_emit_bmopf_value_clamped,
    &k_emit_bmopf_bus_location_dropped,
    &k_emit_bmopf_retained_source_only,
    &k_emit_bmopf_source_count,
    &k_emit_bmopf_autotransformer_dropped,
    &k_emit_bmopf_regcontrol_dropped,
    &k_emit_bmopf_transformer_missing_xsc,
    &k_emit_bmopf_transformer_unsupported,
    &k_emit_bmopf_transformer_connection_lossy,
    &k_emit_bmopf_transformer_windings_clamped,
    &k_emit_bmopf_transformer_open_delta_merged,
    &k_emit_bmopf_transformer_wye_wye_decomposed,
    &k_emit_bmopf_transformer_center_tap_tap_collapsed,
    &k_emit_bmopf_transformer_center_tap_rating_collapsed,
    &k_emit_bmopf_transformer_center_tap_leakage_unrepresentable,
    &k_emit_bmopf_transformer_center_tap_neutral_collapsed,
    &k_emit_bmopf_transformer_tap_dropped,
    &k_emit_bmopf_transformer_per_phase_tap_collapsed,
    &k_emit_bmopf_transformer_neutral_dropped,
    &k_emit_bmopf_transformer_extra_dropped,
    &k_emit_bmopf_transformer_no_load_shunt_unconvertible,
};

// Members of `bmopf_meta` copied into `meta`, and those the writer states itself.
constexpr std::array<std::string_view, 9> k_copied_meta = {"title",   "license",    "authors",
                                                          "created", "version",    "modified",
                                                          "provenance", "description", "data_sources"};
// Kept members with these names are skipped without a finding, because the writer states its own
// values or, for schema_version under 0.1.0, leaves the member out.
constexpr std::array<std::string_view, 4> k_own_meta = {"$schema", "frequency", "schema_version",
                                                       "case_study_generator"};

bool listed(std::span<const std::string_view> names, std::string_view name) {
  for (std::string_view candidate : names) {
    if (candidate == name) return true;
  }
  return false;
}

// Holds nothing that varies from one write to the next, such as a time, so two writes by the same
// release give equal records and place_provenance can recognise its own earlier one. The version
// is fixed at 0.2.0 because build_meta asks for the record for that target alone.
BmopfJsonObject provenance_record() {
  BmopfJsonObject record;
  record["producer"] = BmopfJson::text("kelvane");
  record["producer_version"] = BmopfJson::text(core::k_release_version);
  record["schema_status"] = BmopfJson::text("proposal");
  record["schema_version"] = BmopfJson::text("0.2.0");
  record["schema_id"] = BmopfJson::text(k_bmopf_schema_id_0_2_0);
  record["schema_retrieval_url"] = BmopfJson::text(k_bmopf_schema_0_2_0);
  record["schema_upstream_url"] = BmopfJson::text(k_bmopf_schema_upstream_url);
  record["schema_commit"] = BmopfJson::text(k_bmopf_schema_commit);
  record["schema_sha256"] = BmopfJson::text(k_bmopf_schema_sha256);
  return record;
}

// The record goes under the first of "kelvane_bmopf", "kelvane_bmopf_1", ... that is free, unless
// one of the keys before it already holds an equal record.
void place_provenance(BmopfJsonObject& meta) {
  // try_emplace leaves a provenance member copied from the source in place and creates an empty
  // object when there is none.
  auto [slot, created] = meta.try_emplace("provenance", BmopfJson::object());
  (void)created;
  BmopfJsonObject* provenance = slot->second.as_object();
  // A source may state provenance as a string or a list; that value is kept as it is and no record
  // is added.
  if (provenance == nullptr) return;
  const BmopfJson record = BmopfJson::object(provenance_record());
  // If "kelvane_bmopf" holds a record from another release, k = 1 tries "kelvane_bmopf_1". Writing
  // that output again finds the equal record at k = 1 and adds nothing, so repeated round trips do
  // not grow the block. The loop ends because the object has finitely many keys.
  for (std::size_t k = 0;; ++k) {
    const std::string key = k == 0 ? std::string("kelvane_bmopf") : "kelvane_bmopf_" + std::to_string(k);
    const auto found = provenance->find(key);
    if (found == provenance->end()) {
      provenance->emplace(key, record);
      return;
    }
    if (found->second == record) return;
  }
}

// Builds the writer's own members first, then adds what the source document's meta block left in
// the network's extras under "bmopf_meta".
BmopfJson build_meta(BmopfWriter& writer, const MulticonductorNetworkTables& network) {
  const bool v2 = writer.target_version == BmopfWriteVersion::v0_2_0;
  BmopfJsonObject meta;
  meta["$schema"] = BmopfJson::text(v2 ? k_bmopf_schema_0_2_0 : k_bmopf_schema_0_1_0);
  if (v2) meta["schema_version"] = BmopfJson::text("0.2.0");
  // A NaN or infinite base frequency is written as 0 with a finding, which keeps the member
  // present and numeric.
  meta["frequency"] = finite_number_value(writer, network.base_frequency, "meta frequency");
  BmopfJsonObject generator;
  generator["tool"] = BmopfJson::text("kelvane");
  generator["version"] = BmopfJson::text(core::k_release_version);
  meta["case_study_generator"] = BmopfJson::object(std::move(generator));
  // A kept "bmopf_meta" that is not an object is passed over without a finding.
  if (const std::optional<core::json::Value> kept = network.extras.find("bmopf_meta"); kept && kept->is_object()) {
    for (std::size_t i = 0; i < kept->size(); ++i) {
      const std::string_view name = kept->member_name(i);
      if (listed(k_copied_meta, name)) {
        // The copied names and the writer's own names do not overlap, so this cannot overwrite a
        // member set above. For a name repeated in the source, the last value holds.
        meta.insert_or_assign(std::string(name), BmopfJson::copy_of(kept->member_value(i)));
      } else if (!listed(k_own_meta, name)) {
        push_bare_finding(writer, k_emit_bmopf_field_dropped,
                          "meta `" + std::string(name) + "` has no slot in the BMOPF schema; dropped");
      }
    }
  }
  // Has to follow the copy loop: the copied "provenance" would otherwise replace the object
  // holding the new record.
  if (v2) place_provenance(meta);
  return BmopfJson::object(std::move(meta));
}

}  // namespace

// ---- Values ----

BmopfJson BmopfJson::copy_of(core::json::Value held) {
  // Copies the value recursively. Numbers keep their Number form, so an integer is not turned into
  // a double on the way through.
  switch (held.kind()) {
    case core::json::ValueKind::null: return BmopfJson{};
    case core::json::ValueKind::boolean: return BmopfJson{held.as_bool()};
    case core::json::ValueKind::number: return BmopfJson{held.as_number()};
    case core::json::ValueKind::string: return BmopfJson::text(held.as_string());
    case core::json::ValueKind::array: {
      BmopfArray items;
      items.reserve(held.size());
      for (std::size_t i = 0; i < held.size(); ++i) items.push_back(copy_of(held.element(i)));
      return BmopfJson::array(std::move(items));
    }
    case core::json::ValueKind::object: {
      BmopfJsonObject members;
      for (std::size_t i = 0; i < held.size(); ++i) {
        // A repeated member name collapses to one member with the last value, the same rule the
        // reader applies to objects.
        members.insert_or_assign(std::string(held.member_name(i)), copy_of(held.member_value(i)));
      }
      return BmopfJson::object(std::move(members));
    }
  }
  return BmopfJson{};
}

bool operator==(const BmopfJson& a, const BmopfJson& b) noexcept {
  // Equal indices mean both sides hold the same alternative, so the std::get calls below cannot
  // throw; in a noexcept function a throw would end the program.
  if (a.value.index() != b.value.index()) return false;
  if (const auto* x = std::get_if<core::json::Number>(&a.value)) {
    const auto& y = std::get<core::json::Number>(b.value);
    // The kind is part of the comparison: 1 held as u64 and 1 held as f64 are different values
    // here.
    return x->kind == y.kind && x->u64 == y.u64;
  }
  if (const auto* x = std::get_if<bool>(&a.value)) return *x == std::get<bool>(b.value);
  if (const auto* x = std::get_if<std::string>(&a.value)) return *x == std::get<std::string>(b.value);
  // Arrays compare element by element through this same operator, so order and length both count.
  if (const auto* x = std::get_if<BmopfArray>(&a.value)) return *x == std::get<BmopfArray>(b.value);
  if (const auto* x = std::get_if<BmopfJsonObject>(&a.value)) return *x == std::get<BmopfJsonObject>(b.value);
  return true;  // both null
}

// Walks the tree depth first, with one overload for each alternative the value can hold; arrays
// and objects call back into this function for their children.
void write_bmopf_json(core::json::Writer& writer, const BmopfJson& value) {
  struct Visit {
    core::json::Writer& out;
    void operator()(std::nullptr_t) const { out.null_value(); }
    void operator()(bool v) const { out.bool_value(v); }
    void operator()(const core::json::Number& n) const {
      // Each kind goes to its own writer call, so large integers are not rounded by passing
      // through a double.
      switch (n.kind) {
        case core::json::NumberKind::u64: out.u64_value(n.u64); break;
        case core::json::NumberKind::i64: out.i64_value(n.i64); break;
        case core::json::NumberKind::f64: out.float_value(n.f64); break;
      }
    }
    void operator()(const std::string& v) const { out.string_value(v); }
    void operator()(const BmopfArray& items) const {
      out.begin_array(items.size());
      for (const BmopfJson& item : items) write_bmopf_json(out, item);
      out.end_array();
    }
    void operator()(const BmopfJsonObject& members) const {
      out.begin_object();
      for (const auto& [name, member] : members) {
        out.key(name);
        write_bmopf_json(out, member);
      }
      out.end_object();
    }
  };
  std::visit(Visit{writer}, value.value);
}

BmopfJson string_array(const StringList& items) {
  BmopfArray out;
  out.reserve(items.size());
  for (const std::string& item : items) out.push_back(BmopfJson::text(item));
  return BmopfJson::array(std::move(out));
}

// ---- Findings ----

void push_bare_finding(BmopfWriter& writer, const core::DiagnosticInfo& entry, std::string message) {
  // Attaches the writer's current span and appends, so findings stay in the order the emitters
  // raised them.
  writer.out.findings.push_back(finding_with_span(writer.out.span, core::new_diagnostic(entry, std::move(message))));
}

std::string message_number(double value) { return core::json::float_text(value, core::json::FloatStyle::plain); }

// ---- Numbers, matrices, the extras tally ----

BmopfJson finite_number_value(BmopfWriter& writer, double value, std::string_view label) {
  // JSON has no spelling for NaN or infinity, so either becomes 0 with a finding. Use this where
  // the member must be present; where 0 would be read as a real limit, emit_limit_vector drops the
  // field instead.
  if (std::isfinite(value)) return BmopfJson::number(value);
  push_bare_finding(writer, k_emit_bmopf_value_defaulted, std::string(label) + ": nonfinite value emitted as 0");
  return BmopfJson::number(0.0);
}

BmopfJson finite_number_array(BmopfWriter& writer, const FloatList& values, std::string_view label) {
  BmopfArray out;
  out.reserve(values.size());
  // Each nonfinite entry raises its own finding and the length is kept: [1, NaN, inf] becomes [1,
  // 0, 0] with two findings.
  for (double value : values) out.push_back(finite_number_value(writer, value, label));
  return BmopfJson::array(std::move(out));
}

std::optional<BmopfJson> emit_limit_vector(BmopfWriter& writer, const FloatList& values, std::string_view label) {
  // All entries are checked before anything is built, so one nonfinite entry drops the whole
  // vector with a single finding: [400, inf, 400] gives nothing. Writing 0 for the infinite entry
  // would turn an unbounded phase into one limited to zero.
  for (double value : values) {
    if (!std::isfinite(value)) {
      push_bare_finding(writer, k_emit_bmopf_field_dropped,
                        std::string(label) + ": nonfinite entries (an unbounded phase) have no BMOPF spelling; field dropped");
      return std::nullopt;
    }
  }
  BmopfArray out;
  out.reserve(values.size());
  for (double value : values) out.push_back(BmopfJson::number(value));
  return BmopfJson::array(std::move(out));
}

void emit_matrix_entries(BmopfWriter& writer, BmopfJsonObject& element, std::string_view key, const FloatMatrix& matrix,
                         std::string_view name) {
  const std::string label = std::string(name) + " " + std::string(key);
  for (std::size_t r = 0; r < matrix.size(); ++r) {
    for (std::size_t c = 0; c < matrix[r].size(); ++c) {
      // Indices in member names start at 1, so r = 1, c = 0 under "R_series" becomes
      // "R_series_2_1", the form parse_matrix_member_name takes apart. Each row is walked to its
      // own length, so rows need not be equally long.
      std::string member = std::string(key) + "_" + std::to_string(r + 1) + "_" + std::to_string(c + 1);
      element.insert_or_assign(std::move(member), finite_number_value(writer, matrix[r][c], label));
    }
  }
}

void emit_square_matrix(BmopfWriter& writer, BmopfJsonObject& element, std::string_view key, const FloatMatrix& matrix,
                        std::size_t n, std::string_view name) {
  // A stated matrix is written at its own size and n is ignored; n matters for an empty matrix,
  // which is written out as n×n zeros.
  if (!matrix.empty()) {
    emit_matrix_entries(writer, element, key, matrix, name);
    return;
  }
  // The limit equals the largest index the reader accepts in a matrix member name. With n = 70 the
  // finding names 70 and a 64×64 zero matrix is written, 4096 members in all; with n = 0 nothing
  // is written.
  if (n > k_max_square_dimension) {
    push_bare_finding(writer, k_emit_bmopf_value_clamped,
                      std::string(name) + ": " + std::string(key) + " dimension " + std::to_string(n) +
                          " exceeds the supported maximum of " + std::to_string(k_max_square_dimension) +
                          "; zero matrix clamped");
    n = k_max_square_dimension;
  }
  emit_matrix_entries(writer, element, key, FloatMatrix(n, FloatList(n, 0.0)), name);
}

void register_dropped_extras(BmopfWriter& writer, const Extras& extras, std::string_view label,
                             std::string_view carried) {
  const core::json::Value object = extras.object();
  // Extras that hold no object have no member names to tally.
  if (!object.is_object()) return;
  for (std::size_t i = 0; i < object.size(); ++i) {
    const std::string_view key = object.member_name(i);
    // "conn" and "bmopf_subtype" are left out of the tally, as is the one key the caller names in
    // `carried`; an empty `carried` exempts nothing further.
    if (key == "conn" || key == "bmopf_subtype" || (!carried.empty() && key == carried)) continue;
    // Grouped by member name, with one label added per element that held it, so a name's list
    // grows with the number of elements.
    writer.dropped_fields[std::string(key)].emplace_back(label);
  }
}

// ---- Unique keys ----

std::string insert_unique(BmopfWriter& writer, BmopfJsonObject& table, std::string_view table_word, const std::string& name,
                          BmopfJson element, std::set<std::string, std::less<>>* folded_keys) {
  // With folded_keys, names that differ in ASCII case alone collide, and the set is consulted
  // instead of the table. It must therefore already hold the lower-case form of every key in the
  // table, or the emplace below could quietly keep an older element.
  const auto taken = [&](const std::string& key) {
    return folded_keys ? folded_keys->contains(core::ascii_lower(key)) : table.contains(key);
  };
  // Underscores are added until the name is free: with "Load1" taken and folding on, "load1"
  // becomes "load1_", and a further "LOAD1" becomes "LOAD1__".
  std::string key = name;
  while (taken(key)) key += "_";
  if (key != name) {
    push_writer_finding(writer.out, k_emit_bmopf_value_substituted, std::string(table_word) + " " + name,
                        std::string(table_word) + " " + name + ": another element has this name; written as `" + key +
                            "`");
  }
  // Records the key actually written, suffix included, so that a later element really named
  // "load1_" is seen as a collision too.
  if (folded_keys) folded_keys->insert(core::ascii_lower(key));
  table.emplace(key, std::move(element));
  // Callers that refer to the element elsewhere need this returned key, since it may differ from
  // the name passed in.
  return key;
}

// ---- Entry ----

BmopfJson emit_bmopf_json(BmopfWriter& writer, const MulticonductorNetworkTables& network) {
  BmopfJsonObject document;
  if (network.name) document["name"] = BmopfJson::text(*network.name);
  document["meta"] = build_meta(writer, network);
  emit_bmopf_terminal_conventions(writer, network, document);
  emit_bmopf_buses(writer, network, document);
  emit_bmopf_branch_tables(writer, network, document);
  emit_bmopf_element_tables(writer, network, document);
  emit_bmopf_capacitors(writer, network, document);
  // An empty result leaves the "transformer" member out altogether instead of writing an empty
  // object.
  if (BmopfJsonObject transformers = emit_bmopf_transformers(writer, network); !transformers.empty()) {
    document.insert_or_assign("transformer", BmopfJson::object(std::move(transformers)));
  }
  // Started before the inverter tables because under 0.1.0 those are written into it.
  BmopfJsonObject extras = start_bmopf_extras(network);
  // Bound by reference, so the two calls below fill either the document itself or the extras, and
  // neither object may be moved from until they are done.
  BmopfJsonObject& inverter_target = writer.target_version == BmopfWriteVersion::v0_2_0 ? document : extras;
  emit_bmopf_control_profiles(writer, network, inverter_target);
  emit_bmopf_ibrs(writer, network, inverter_target);
  // Runs after the tables are in place, as it receives both the document and the extras, and
  // before the extras are moved into the document.
  finish_bmopf_extras(writer, network, document, extras);
  if (!extras.empty()) document.insert_or_assign("extras", BmopfJson::object(std::move(extras)));
  report_unplaced_untyped(writer, network.untyped);
  // Reads the writer's dropped_transformers, so it has to come after the transformer pass, when
  // that record is complete.
  for (const CutOff& cut : buses_cut_off(network, writer.dropped_transformers)) {
    push_bare_finding(writer, k_emit_bmopf_record_dropped, cut_off_message(cut));
  }
  for (const ScriptStep& step : script_steps_left_out(network)) {
    // A step marked as an option is reported as a dropped field, any other step as a dropped
    // record.
    push_bare_finding(writer, step.option ? k_emit_bmopf_field_dropped : k_emit_bmopf_record_dropped,
                      step.text + " is not represented in BMOPF; dropped from the output");
  }
  return BmopfJson::object(std::move(document));
}

core::Result<DistWriterOutput> write_bmopf_case(const DistWriterInput& input) {
  // One writer per call, so findings and name tallies from one case cannot leak into the next.
  BmopfWriter writer;
  writer.target_version = input.options.bmopf_version ? BmopfWriteVersion::v0_2_0 : BmopfWriteVersion::v0_1_0;
  const BmopfJson document = emit_bmopf_json(writer, input.network);
  core::json::TextWriter text(core::json::Layout::indented, 4096);
  write_bmopf_json(text, document);
  DistWriterOutput output;
  output.text = text.take();
  output.text += '\n';
  // Moved out after the document is built; the emitters must not use the writer past this point.
  output.findings = std::move(writer.out.findings);
  output.dropped_fields = std::move(writer.dropped_fields);
  return output;
}

// The span points at a constant with static storage, so callers may keep it.
std::span<const core::DiagnosticInfo* const> bmopf_write_diagnostics() noexcept { return k_write_entries; }

}  // namespace kelvane::dist
