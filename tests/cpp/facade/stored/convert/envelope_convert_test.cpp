// Stored diagnostics of a module: identities generated for diagnostics without one, never taking an
// identity that another diagnostic of the module carries; members copied.
#include "facade/stored/convert/envelope_convert.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "facade/lib/text_utilities.h"

namespace kelvane::facade {
namespace {

// Encodes core diagnostics with encode_module_diagnostics and compares the stored records with
// what went in. A helper builds one diagnostic, with or without an id, and stored_ids sends a
// whole list through the encoder and keeps only the resulting ids, so the table test can state its
// cases as plain lists of strings. The last test fills the optional members by hand and checks a
// single record member by member.
core::Diagnostic envelope_convert_diagnostic(std::optional<std::string> id) {
  core::Diagnostic out = core::new_diagnostic(k_read_module_invalid, "m");
  if (id) out.id = core::new_diagnostic_id(*id).value();
  return out;
}

// The stored ids of diagnostics given by their own ids ("" for none).
std::vector<std::string> stored_ids(const std::vector<std::string>& ids) {
  std::vector<core::Diagnostic> diagnostics;
  for (const std::string& id : ids) diagnostics.push_back(envelope_convert_diagnostic(id.empty() ? std::nullopt : std::optional(id)));
  core::Result<std::vector<stored::Diagnostic>> encoded = encode_module_diagnostics(diagnostics);
  EXPECT_TRUE(encoded.ok());
  std::vector<std::string> out;
  // EXPECT_TRUE records a failure but does not leave the function, so this return keeps the loop
  // from dereferencing a failed result.
  if (!encoded.ok()) return out;
  for (const stored::Diagnostic& record : *encoded) out.push_back(record.id);
  return out;
}

TEST(StoredDiagnostics, GeneratedIdentitiesSkipTheModulesOwn) {
  struct Case {
    std::vector<std::string> given;
    std::vector<std::string> stored;
  };
  // Generated ids count up from d0 and step over any id given in the same list, even one that
  // comes later: in {"", "", "d0"} the first two become d1 and d2. In the row with d7, the free
  // slots take d0 to d6 and the last one jumps to d8.
  const Case cases[] = {
      {{}, {}},
      {{"", "", ""}, {"d0", "d1", "d2"}},
      {{"d0", "", ""}, {"d0", "d1", "d2"}},
      {{"", "", "d0"}, {"d1", "d2", "d0"}},
      {{"d0", "", "d2", ""}, {"d0", "d1", "d2", "d3"}},
      {{"", "d7", "", "", "", "", "", "", ""}, {"d0", "d7", "d1", "d2", "d3", "d4", "d5", "d6", "d8"}},
      {{"a", "b"}, {"a", "b"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stored_ids(c.given), c.stored) << ::testing::PrintToString(c.given);
  }
}

TEST(StoredDiagnostics, MembersAreCopied) {
  core::Diagnostic registered = envelope_convert_diagnostic(std::nullopt);
  registered.severity = core::Severity::Remark;
  registered.target = "/buses/0";
  registered.related = {core::new_diagnostic_id("w1").value()};
  registered.suggested_action = "look again";
  core::Result<std::vector<stored::Diagnostic>> encoded = encode_module_diagnostics({registered});
  ASSERT_TRUE(encoded.ok());
  // The size is asserted before the record is indexed, because an ASSERT ends the test while an
  // EXPECT would go on.
  ASSERT_EQ(encoded->size(), 1u);
  const stored::Diagnostic& record = (*encoded)[0];
  // No id was given and no other diagnostic is present, so the first generated id is used.
  EXPECT_EQ(record.id, "d0");
  EXPECT_EQ(record.code, "READ.MODULE.INVALID");
  EXPECT_EQ(record.severity, stored::StoredSeverity::remark);
  EXPECT_EQ(record.message, "m");
  EXPECT_EQ(record.target, std::optional<std::string>("/buses/0"));
  EXPECT_EQ(record.related, std::vector<std::string>{"w1"});
  EXPECT_EQ(record.suggested_action, std::optional<std::string>("look again"));
}

}  // namespace
}  // namespace kelvane::facade
