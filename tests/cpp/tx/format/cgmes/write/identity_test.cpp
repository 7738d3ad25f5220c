// Identities of the CGMES writer: name-based UUIDs, accepted UUID texts, retained identifiers and
// the identity metadata with its findings.
#include "tx/format/cgmes/write/identity.h"

#include <gtest/gtest.h>

#include "tx/format/mod/emit_vocabulary.h"

namespace kelvane::tx {
namespace {

// The literals pin the namespace and the way kind and name enter the hash. Were either to change,
// every exported mRID would change with it, and tests that build their expectation with
// cgmes_object_uuid itself would still pass.
TEST(CgmesIdentity, NameBasedUuidsMatchAnIndependentComputation) {
  // Python: uuid.uuid5(uuid.uuid5(uuid.NAMESPACE_URL, "https://kelvane.org/cgmes"), name).
  EXPECT_EQ(cgmes_object_uuid("connectivity_node", "bus:7"), "67b4c808-8e2a-5bcd-8bdf-69fc60a7e31a");
  EXPECT_EQ(cgmes_object_uuid("load", "4-0"), "f195ced5-23fc-541e-906c-6dd27b1669d2");
  // The kind takes part in the hash, so a load and a generator that share the local name 4-0 still
  // get different identities in one document.
  EXPECT_NE(cgmes_object_uuid("load", "4-0"), cgmes_object_uuid("generator", "4-0"));
}

TEST(CgmesIdentity, AcceptedUuidTexts) {
  // Hex digits may be in either case and the hyphens may be left out together. Refused are the urn
  // prefix in capitals, a last group of 11 digits, a hyphen moved by one place, the digit g, an
  // opening brace without its partner and the empty text.
  const struct {
    const char* text;
    bool accepted;
  } cases[] = {
      {"6ba7b8119dad11d180b400c04fd430c8", true},
      {"6ba7b811-9dad-11d1-80b4-00c04fd430c8", true},
      {"6BA7B811-9DAD-11D1-80B4-00C04FD430C8", true},
      {"{6BA7B811-9dad-11d1-80b4-00c04fd430c8}", true},
      {"urn:uuid:6ba7b811-9dad-11d1-80b4-00c04fd430c8", true},
      {"URN:UUID:6ba7b811-9dad-11d1-80b4-00c04fd430c8", false},
      {"6ba7b811-9dad-11d1-80b4-00c04fd430c", false},
      {"6ba7b8119-dad-11d1-80b4-00c04fd430c8", false},
      {"6ba7b811-9dad-11d1-80b4-00c04fd430cg", false},
      {"{6ba7b811-9dad-11d1-80b4-00c04fd430c8", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parses_as_cgmes_uuid(c.text), c.accepted) << c.text;
}

TEST(CgmesIdentity, UidAndComponentIdentities) {
  // Without a uid the second argument, the positional key 1-2-0, is what gets hashed.
  EXPECT_EQ(cgmes_uid_mrid("branch", "1-2-0", std::nullopt), cgmes_object_uuid("branch", "1-2-0"));
  // A branch keeps a uid that an rdf:ID carries as it is; any other uid, and any other kind's, is
  // replaced by its computed identity.
  const struct {
    std::string_view kind;
    std::string uid;
    bool kept;
  } uids[] = {{"branch", "L1", true},
              {"branch", "NHV1_NHV2_1", true},
              {"branch", "L-1.a", true},
              {"branch", "4/7", false},
              {"branch", "T 1", false},
              {"branch", "line:1", false},
              {"branch", "Ünter", false},
              {"load", "L1", false},
              {"transformer_3w", "T1", false}};
  for (const auto& c : uids) {
    EXPECT_EQ(cgmes_uid_mrid(c.kind, "1-2-0", c.uid), c.kept ? c.uid : cgmes_object_uuid(c.kind, c.uid)) << c.uid;
    // The plain-identifier check knows nothing of kinds: L1 of the load passes it although that
    // uid is replaced. The expectation relies on the non-branch rows having plain uids, so a load
    // row with 4/7 would need another condition.
    EXPECT_EQ(is_plain_rdf_identifier(c.uid), c.kept || c.kind != "branch") << c.uid;
  }
  EXPECT_FALSE(is_plain_rdf_identifier(""));
  // A uid that parses as a UUID is returned as given, with its braces and capitals, not
  // normalised.
  EXPECT_EQ(cgmes_uid_mrid("branch", "1-2-0", std::string{"{6BA7B811-9DAD-11D1-80B4-00C04FD430C8}"}),
            "{6BA7B811-9DAD-11D1-80B4-00C04FD430C8}");

  const ComponentId load = core::new_component_id("load", "L").value();
  // Two records of one component. The UUID goes to the second record first and is ignored, so the
  // result is the hash of `load/L`.
  std::vector<ComponentMetadata> metadata{ComponentMetadata{.component = load}, ComponentMetadata{.component = load}};
  metadata[1].external_identifiers.push_back({"6ba7b811-9dad-11d1-80b4-00c04fd430c8", "CGMES"});
  // Only the first record counts.
  EXPECT_EQ(cgmes_component_mrid(metadata, load), cgmes_object_uuid("load", "load/L"));
  // The authority is matched without regard to case, and the urn prefix stays in the returned
  // text.
  metadata[0].external_identifiers.push_back({"urn:uuid:6ba7b811-9dad-11d1-80b4-00c04fd430c8", "CgMeS"});
  EXPECT_EQ(cgmes_component_mrid(metadata, load), "urn:uuid:6ba7b811-9dad-11d1-80b4-00c04fd430c8");
}

TEST(CgmesIdentity, MetadataAndItsFindings) {
  NoteList findings(emit_entry(EmitFamily::cgmes, EmitSlot::record_dropped));
  EXPECT_TRUE(build_identity_metadata(nullptr, findings).empty());
  EXPECT_TRUE(findings.notes.empty());

  DetailedConnectivity detailed;
  ComponentMetadata first{.component = core::new_component_id("bus", "5").value()};
  first.name = "North";
  // The type must be exactly short_name. The first such alias is emitted, the second reported, and
  // an alias without a type is reported as `unspecified`.
  first.aliases = {{"N", "short_name"}, {"N2", "short_name"}, {"x", "Short_Name"}, {"y", std::nullopt}};
  first.external_identifiers = {{"not-a-uuid", "cgmes"}, {"42", std::nullopt}};
  ComponentMetadata second{.component = first.component};
  second.fictitious = true;
  detailed.component_metadata = {first, second};
  const IdentityMetadata metadata = build_identity_metadata(&detailed, findings);
  // No identifier here is a valid UUID, so the key is the one computed from bus/5.
  const auto found = metadata.find(cgmes_object_uuid("bus", "bus/5"));
  ASSERT_NE(found, metadata.end());
  // The last record of an mRID wins.
  EXPECT_EQ(found->second.name, std::nullopt);
  // The flag of the second record next to the missing name shows that the later record replaces
  // the entry whole and is not merged into it.
  EXPECT_TRUE(found->second.fictitious);
  std::vector<std::string> lines;
  for (const auto& [message, code] : findings.notes) lines.push_back(std::string{code->code} + " " + message);
  const std::vector<std::string> expected = {
      "EMIT.CGMES.FIELD_DROPPED component `bus/5` has more than one CGMES short name; emitted `N` and omitted `N2`",
      "EMIT.CGMES.FIELD_DROPPED component `bus/5` alias `x` of type `Short_Name` has no CGMES "
      "IdentifiedObject.shortName mapping",
      "EMIT.CGMES.FIELD_DROPPED component `bus/5` alias `y` of type `unspecified` has no CGMES "
      "IdentifiedObject.shortName mapping",
      "EMIT.CGMES.VALUE_SUBSTITUTED component `bus/5` has non-UUID CGMES identifier `not-a-uuid`; fresh CGMES uses a "
      "deterministic UUID",
      "EMIT.CGMES.FIELD_DROPPED component `bus/5` external identifier `42` from authority `unspecified` has no CGMES "
      "IdentifiedObject field",
  };
  // The findings of the first record remain although its entry was replaced. Their order counts:
  // aliases first, then external identifiers.
  EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace kelvane::tx
