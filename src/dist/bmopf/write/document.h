// The BMOPF JSON writer: a multiconductor network as one BMOPF document of schema 0.1.0 or 0.2.0.
//
// The document is built as a tree of `BmopfJson` values whose objects keep their members in
// byte-wise name order (inserting a present name replaces its value), then written as indented
// text. The writer never fails: what the schema cannot carry is dropped, substituted or moved under
// `extras`, each loss an EMIT.BMOPF finding in the writer context.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/json/value.h"
#include "core/json/writer.h"
#include "dist/bmopf/schema.h"
#include "dist/collect/dist_error.h"
#include "dist/convert/writer_dispatch.h"
#include "dist/model/records.h"

namespace kelvane::dist {

// ---- Values ----

struct BmopfJson;
using BmopfArray = std::vector<BmopfJson>;
using BmopfJsonObject = std::map<std::string, BmopfJson, std::less<>>;

// One JSON value of a document under construction.
struct BmopfJson {
  std::variant<std::nullptr_t, bool, core::json::Number, std::string, BmopfArray, BmopfJsonObject> value = nullptr;

  static BmopfJson number(double v) { return BmopfJson{core::json::Number::from_f64(v)}; }
  static BmopfJson text(std::string_view v) { return BmopfJson{std::string(v)}; }
  static BmopfJson object(BmopfJsonObject members = {}) { return BmopfJson{std::move(members)}; }
  static BmopfJson array(BmopfArray items = {}) { return BmopfJson{std::move(items)}; }
  // A deep copy of a held value (numbers keep their kind).
  static BmopfJson copy_of(core::json::Value held);

  bool is_object() const noexcept { return std::holds_alternative<BmopfJsonObject>(value); }
  BmopfJsonObject* as_object() noexcept { return std::get_if<BmopfJsonObject>(&value); }
  const BmopfJsonObject* as_object() const noexcept { return std::get_if<BmopfJsonObject>(&value); }
};

// Deep equality: numbers of the same kind and bits, objects member by member.
bool operator==(const BmopfJson& a, const BmopfJson& b) noexcept;

// Writes the value on a JSON writer (floats as stored floats, integers as integers).
void write_bmopf_json(core::json::Writer& writer, const BmopfJson& value);

// An array of strings.
BmopfJson string_array(const StringList& items);

// ---- The writer context ----

enum class BmopfWriteVersion : std::uint8_t { v0_1_0, v0_2_0 };

// The keys one table gave its elements, for the references other tables make to them.
class BmopfTableKeys {
 public:
  // The element named `name` went under `key`.
  void record(std::string_view name, const std::string& key);
  // The key for a reference: the key of the first element of exactly that name, else of the first
  // whose name equals it in ASCII case (OpenDSS names are case-blind), else the reference.
  std::string key_for(std::string_view reference) const;

 private:
  std::map<std::string, std::string, std::less<>> exact_;
  std::map<std::string, std::string, std::less<>> folded_;
};

struct BmopfWriter {
  // Span (the BMOPF dispatch gives none) and findings, in the order raised.
  WriterFindings out;
  // The transformer extension, moved under `extras` at the end of the write.
  BmopfJsonObject transformer_extras;
  // Extras key to the labels of the elements that carried it, in registration order.
  std::map<std::string, std::vector<std::string>> dropped_fields;
  BmopfWriteVersion target_version = BmopfWriteVersion::v0_2_0;
  // The keys of the tables that other elements refer to by name.
  BmopfTableKeys bus_keys;
  BmopfTableKeys linecode_keys;
  BmopfTableKeys control_profile_keys;
  // The terminal conventions the document states, once written (none: the default roles).
  std::optional<core::json::ValueTree> terminal_roles;
  // The positions of the transformers no subtype could carry.
  std::vector<std::size_t> dropped_transformers;
};

// ---- Identifiers of the two schema versions ----

inline constexpr std::string_view k_bmopf_schema_id_0_2_0 =
    "https://bmopf-community.github.io/bmopf-json-schema/schemas/0.2.0/bmopf-network-schema/bmopf-network.schema.json";
inline constexpr std::string_view k_bmopf_schema_commit = "4f1d2c8a9b3e7065d1c2b8a7f90e3d4c5b6a7182";
inline constexpr std::string_view k_bmopf_schema_upstream_url =
    "https://github.com/bmopf-community/bmopf-json-schema/blob/4f1d2c8a9b3e7065d1c2b8a7f90e3d4c5b6a7182/"
    "schemas/0.2.0/bmopf-network-schema/bmopf-net.json";
inline constexpr std::string_view k_bmopf_schema_sha256 =
    "9c4e1b7a2d3f6e8a0b5c7d9e1f3a5b7c9d0e2f4a6b8c0d1e3f5a7b9c1d3e5f7a";

// ---- Entry ----

// The document of the network in the context's schema version. Never fails.
BmopfJson emit_bmopf_json(BmopfWriter& writer, const MulticonductorNetworkTables& network);

// The dispatch's writer: the document in the requested version as indented text and one line
// feed, with the findings and the dropped-field tally.
core::Result<DistWriterOutput> write_bmopf_case(const DistWriterInput& input);

// The writer's entries (area "dist.bmopf.write").
std::span<const core::DiagnosticInfo* const> bmopf_write_diagnostics() noexcept;

}  // namespace kelvane::dist
