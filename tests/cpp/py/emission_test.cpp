// Emission reports as the dictionaries the emit and serialise methods return.
#include "py/emission.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/source/source.h"
#include "python_fixture.h"

namespace kelvane::py {
namespace {

using testing::run_python;

std::vector<core::Artifact> inventory(std::initializer_list<std::pair<const char*, const char*>> files) {
  std::vector<core::Artifact> artifacts;
  for (const auto& [name, data] : files) artifacts.push_back({core::new_artifact_path(name).value(), data});
  return artifacts;
}

// Returns an empty string when the conversion and the Python checks succeed, otherwise the text of
// the library error or Python exception, so a failed comparison with "" prints the cause. The
// early return keeps value() from being called on a failed result.
std::string check(core::Result<core::EmittedOutput> output, std::string_view checks) {
  EXPECT_TRUE(output.ok());
  if (!output.ok()) return core::display_error(output.error());
  ObjectRef result = emit_result_to_py(std::move(output).value());
  if (!result) return testing::take_exception_text();
  return run_python(checks, {{"r", result.get()}});
}

TEST(EmissionReports, MemoryTargets) {
  const auto root = core::output_root_from_path("case").value();
  std::vector<core::Diagnostic> findings{core::new_diagnostic(core::k_read_io_open, "dropped something")};
  // With the file layout the single artifact takes the name of the output root, so case.m is
  // reported as case. Comparing list(r) also fixes the key order, which comparing dictionaries
  // would ignore.
  EXPECT_EQ(check(core::write_artifacts(root, core::OutputLayout::File, core::OutputFidelity::Canonical,
                                        inventory({{"case.m", "mpc"}}), findings),
                  "assert list(r) == ['artifacts', 'layout', 'fidelity', 'diagnostics']\n"
                  "assert r['artifacts'] == [{'name': 'case', 'data': b'mpc', 'path': None}]\n"
                  "assert list(r['artifacts'][0]) == ['name', 'data', 'path']\n"
                  "assert r['layout'] == 'file' and r['fidelity'] == 'canonical'\n"
                  "assert [d.message for d in r['diagnostics']] == ['dropped something']\n"),
            "");
  // With the directory layout the root is put before each name, so a.csv becomes case/a.csv. The
  // names are sorted first, so this check does not depend on the order of the inventory.
  EXPECT_EQ(check(core::write_artifacts(root, core::OutputLayout::Directory, core::OutputFidelity::ExactSameFormat,
                                        inventory({{"b.csv", "2"}, {"a.csv", "1"}}), {}),
                  "assert sorted(a['name'] for a in r['artifacts']) == ['case/a.csv', 'case/b.csv']\n"
                  "assert all(a['path'] is None and type(a['data']) is bytes for a in r['artifacts'])\n"
                  "assert r['layout'] == 'directory' and r['fidelity'] == 'exact_same_format'\n"
                  "assert r['diagnostics'] == []\n"),
            "");
}

TEST(EmissionReports, PathTargets) {
  // The process id keeps test processes that run at the same time apart; the removal below clears
  // what an earlier run with the same id may have left.
  const std::filesystem::path directory =
      std::filesystem::temp_directory_path() / ("kelvane-py-emission-" + std::to_string(::getpid()));
  std::filesystem::remove_all(directory);
  std::filesystem::create_directories(directory);
  const std::string file = (directory / "out.m").string();
  const std::string folder = (directory / "out").string();
  // For a path target the name comes from the target, out.m, and not from the artifact, x.m. The
  // bytes are on disk, so data is None and path says where.
  EXPECT_EQ(check(core::write_artifacts(core::OutputTarget::path(file), core::OutputLayout::File,
                                        core::OutputFidelity::Canonical, inventory({{"x.m", "mpc"}}), {}),
                  "assert r['artifacts'] == [{'name': 'out.m', 'data': None, 'path': '" + file + "'}]\n"),
            "");
  // Names stay relative to the target folder, without the prefix that memory targets get, while
  // path holds the full location, including the sub directory.
  EXPECT_EQ(check(core::write_artifacts(core::OutputTarget::path(folder), core::OutputLayout::Directory,
                                        core::OutputFidelity::Canonical,
                                        inventory({{"buses.csv", "1"}, {"sub/lines.csv", "2"}}), {}),
                  "assert [a['name'] for a in r['artifacts']] == ['buses.csv', 'sub/lines.csv']\n"
                  "assert [a['path'] for a in r['artifacts']] == ['" + folder + "/buses.csv', '" + folder +
                      "/sub/lines.csv']\n"),
            "");
  std::filesystem::remove_all(directory);
}

TEST(EmissionReports, PathsThatAreNotUtf8AreRefused) {
  // The output is assembled by hand, so nothing is written to disk. The byte 0xff cannot occur in
  // UTF-8. The literal is split after \xff because b, a and d are hexadecimal digits and would
  // otherwise be read as part of the escape.
  core::EmittedOutput output{{}, core::OutputTarget::path("/tmp/\xff" "bad"), {}, {"/tmp/\xff" "bad"},
                             core::OutputLayout::File, core::OutputFidelity::Canonical};
  EXPECT_FALSE(emit_result_to_py(std::move(output)));
  // The message shows the bad byte as U+FFFD, encoded as ef bf bd, so the exception text itself
  // remains valid UTF-8.
  EXPECT_EQ(testing::take_exception_text(),
            "KelvaneError: output path is not valid UTF-8 and cannot be returned as a string: /tmp/\xef\xbf\xbd" "bad");
}

}  // namespace
}  // namespace kelvane::py
