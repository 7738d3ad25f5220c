// PSS/E side files end to end: read by extension or declared token into modules of their set
// kinds, written back as their own side files, refused for every other target, and serialised.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "facade/collect/read_routing.h"
#include "facade/stored/document/module_document.h"
#include "facade/write/emit.h"
#include "support/test_support.h"
#include "tx/contingency/mod.h"
#include "tx/contingency/mon.h"
#include "tx/contingency/sub.h"

namespace kelvane::facade {
namespace {

using kelvane::testing::first_code;
using kelvane::testing::first_message;

std::string description_fixture(const std::string& name) {
  std::ifstream in{std::filesystem::path{KELVANE_TEST_DATA_DIR} / "contingency" / name, std::ios::binary};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct SideFile {
  const char* fixture;
  const char* token;
  const char* other_token;
  const char* type;
  std::string (*write)(const GeneralModule&);
};

std::string write_contingency_value(const GeneralModule& module) {
  return tx::write_contingencies(*module.value().get_if<tx::ContingencySet>());
}
std::string write_subsystem_value(const GeneralModule& module) {
  return tx::write_subsystems(*module.value().get_if<tx::SubsystemSet>());
}
std::string write_monitored_value(const GeneralModule& module) {
  return tx::write_monitored_elements(*module.value().get_if<tx::MonitoredSet>());
}

const SideFile k_side_files[] = {
    {"sample.con", "psse-con", "psse-mon", "kelvane.ContingencySet", write_contingency_value},
    {"sample.sub", "psse-sub", "con", "kelvane.SubsystemSet", write_subsystem_value},
    {"sample.mon", "psse-mon", "psse-sub", "kelvane.MonitoredSet", write_monitored_value},
};

std::optional<core::EmittedOutput> emitted(const GeneralModule& module, std::string_view target) {
  auto output = emit_memory(module, target);
  EXPECT_TRUE(output.ok()) << (output.ok() ? "" : core::display_error(output.error()));
  if (!output.ok()) return std::nullopt;
  return std::move(output).value();
}

TEST(DescriptionSets, ReadByExtensionWriteCanonically) {
  for (const SideFile& file : k_side_files) {
    SCOPED_TRACE(file.fixture);
    const std::string bytes = description_fixture(file.fixture);
    auto module = parse_memory("\xEF\xBB\xBF" + bytes, file.fixture, std::nullopt);
    ASSERT_TRUE(module.ok()) << core::display_error(module.error());
    EXPECT_EQ(type_name(module->value()), file.type);
    EXPECT_FALSE(module->diagnostics().empty());  // the reader's notes
    EXPECT_EQ(module->diagnostics()[0].severity, core::Severity::Warning);
    const auto output = emitted(*module, file.token);
    ASSERT_TRUE(output.has_value());
    EXPECT_EQ(output->fidelity, core::OutputFidelity::Canonical);
    EXPECT_EQ(output->layout, core::OutputLayout::File);
    ASSERT_EQ(output->artifacts.size(), 1u);
    EXPECT_EQ(output->artifacts[0].data, file.write(*module));
    EXPECT_NE(output->artifacts[0].data, bytes);
  }
}

TEST(DescriptionSets, ReadFromOneDeclaredBufferCopyThrough) {
  for (const SideFile& file : k_side_files) {
    SCOPED_TRACE(file.fixture);
    const std::string bytes = description_fixture(file.fixture);
    auto module = parse_memory(bytes, "data", file.token);
    ASSERT_TRUE(module.ok()) << core::display_error(module.error());
    EXPECT_EQ(type_name(module->value()), file.type);
    const auto output = emitted(*module, file.token);
    ASSERT_TRUE(output.has_value());
    EXPECT_EQ(output->fidelity, core::OutputFidelity::ExactSameFormat);
    ASSERT_EQ(output->artifacts.size(), 1u);
    EXPECT_EQ(output->artifacts[0].data, bytes);
  }
}

TEST(DescriptionSets, OtherTargetsAreRefused) {
  for (const SideFile& file : k_side_files) {
    SCOPED_TRACE(file.fixture);
    auto module = parse_memory(description_fixture(file.fixture), file.fixture, std::nullopt);
    ASSERT_TRUE(module.ok());
    struct Refusal {
      std::string target;
      std::string code;
      std::string message;
    };
    const std::string type = file.type;
    const std::string token = file.token;
    const Refusal refusals[] = {
        {file.other_token, "REQUEST.EMIT.UNSUPPORTED_VALUE_TYPE",
         std::string{file.other_token} + " names another PSS/E contingency analysis file, not " + type +
             "; write this one as `" + token + "`"},
        {"matpower", "REQUEST.EMIT.UNSUPPORTED_VALUE_TYPE",
         "matpower states a grid case, not " + type + "; write this file as `" + token + "`"},
        {"nonsense", "REQUEST.EMIT.UNKNOWN_FORMAT", "nonsense is not a recognized target format name"},
    };
    for (const Refusal& refusal : refusals) {
      SCOPED_TRACE(refusal.target);
      auto output = emit_memory(*module, refusal.target);
      ASSERT_FALSE(output.ok());
      EXPECT_EQ(first_code(output.error()), refusal.code);
      EXPECT_EQ(first_message(output.error()), refusal.message);
    }
  }
}

TEST(DescriptionSets, ReaderFailuresAndBadText) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {"x.con", "CONTINGENCY A\n", "PARSE.SOURCE.MALFORMED", "psse contingency read error: line 1: CONTINGENCY 'A' has no END"},
      {"x.sub", "SUBSYSTEM 'A'\nJOIN\n", "PARSE.SOURCE.MALFORMED", "psse subsystem read error: line 2: JOIN has no END"},
      {"x.mon", "MONITOR BRANCHES\n", "PARSE.SOURCE.MALFORMED",
       "psse monitored elements read error: line 1: MONITOR BRANCHES has no END"},
      {"x.con", "caf\xE9!", "READ.CON.NOT_TEXT",
       "a PSS/E contingency description file is not valid UTF-8: invalid utf-8 sequence of 1 bytes at line 1 "
       "column 4; the file must be UTF-8"},
      {"x.sub", "\xC3", "READ.SUB.NOT_TEXT",
       "a PSS/E subsystem description file is not valid UTF-8: incomplete utf-8 byte sequence at line 1 column 1; "
       "the file must be UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto module = parse_memory(c.bytes, c.name, std::nullopt);
    ASSERT_FALSE(module.ok());
    EXPECT_EQ(first_code(module.error()), c.code);
    EXPECT_EQ(first_message(module.error()), c.message);
  }
  auto refused = parse_memory("CONTINGENCY A\n", "x.con", std::nullopt);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().retained_source(), nullptr);
}

TEST(DescriptionSets, ModulesSerialise) {
  for (const SideFile& file : k_side_files) {
    SCOPED_TRACE(file.fixture);
    auto module = parse_memory(description_fixture(file.fixture), file.fixture, std::nullopt);
    ASSERT_TRUE(module.ok());
    auto document = write_module_document(*module);
    ASSERT_TRUE(document.ok()) << core::display_error(document.error());
    EXPECT_NE(document->find(std::string{"\"type\": \""} + file.type + "\""), std::string::npos);
    EXPECT_NE(document->find("\"data\": {"), std::string::npos);

    // Read back: the same set, written as the same side file and the same document.
    auto back = read_module_document(*document);
    ASSERT_TRUE(back.ok()) << core::display_error(back.error());
    EXPECT_EQ(type_name(back->value()), file.type);
    EXPECT_EQ(file.write(*back), file.write(*module));
    const auto output = emitted(*back, file.token);
    ASSERT_TRUE(output.has_value());
    EXPECT_EQ(output->fidelity, core::OutputFidelity::Canonical);
    EXPECT_TRUE(output->diagnostics.empty());
    EXPECT_EQ(output->artifacts[0].data, file.write(*module));
    auto again = write_module_document(*back);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *document);
  }
}

// The content check refuses a set before its document is written.
TEST(DescriptionSets, SetsBreakingTheContentRulesAreNotWritten) {
  tx::ContingencySet contingencies;
  contingencies.cases = {{"A", {}}, {" ", {}}};
  tx::SubsystemSet subsystems;
  subsystems.subsystems = {{"S", {tx::SelectorGroup{std::nullopt, {tx::SubsystemSelector::kv(230, 115)}, {}}}, {}}};
  tx::MonitoredSet monitored;
  monitored.statements = {tx::MonitorStatement::Interface{"I", std::numeric_limits<double>::infinity(), {}, {}}};
  const std::pair<ModuleValue, std::string> cases[] = {
      {ModuleValue{contingencies}, "contingency case 1 has no name"},
      {ModuleValue{subsystems}, "subsystem `S` states a base kV band that does not run low to high"},
      {ModuleValue{monitored}, "monitor statement 0 states an interface rating that is not finite"},
  };
  for (const auto& [value, message] : cases) {
    auto document = write_module_document(GeneralModule{value});
    ASSERT_FALSE(document.ok());
    EXPECT_EQ(first_code(document.error()), "READ.MODULE.INVALID");
    EXPECT_EQ(first_message(document.error()), message);
  }
}

// A side file written from a set holding texts its lines cannot carry: one warning per kind.
TEST(DescriptionSets, TextsTheSideFileCannotCarryAreSubstituted) {
  tx::ContingencySet set;
  set.cases = {{"C", {tx::ContingencyAction::Unrecognized{"MOVE\nTEXT"}, tx::ContingencyAction::RemoveMachine{7, "a'\"b"},
                      tx::ContingencyAction::AddMachine{7, "c\nd"}}}};
  const auto output = emitted(GeneralModule{ModuleValue{set}}, "psse-con");
  ASSERT_TRUE(output.has_value());
  ASSERT_EQ(output->diagnostics.size(), 2u);
  EXPECT_EQ(output->diagnostics[0].code(), "EMIT.PSSE.VALUE_SUBSTITUTED");
  EXPECT_EQ(output->diagnostics[0].severity, core::Severity::Warning);
  EXPECT_EQ(output->diagnostics[0].message,
            "2 identifier(s) held a line break or both quote characters, which a PSS/E contingency file cannot carry; "
            "written with blanks for line breaks and apostrophes for double quotes");
  EXPECT_EQ(output->diagnostics[1].message.substr(0, 27), "1 unrecognized statement(s)");
  EXPECT_EQ(output->artifacts[0].data, "CONTINGENCY 'C'\nMOVE TEXT\nREMOVE MACHINE \"a''b\" FROM BUS      7\n"
                                       "ADD MACHINE 'c d' TO BUS      7\nEND\nEND\n");
}

}  // namespace
}  // namespace kelvane::facade
