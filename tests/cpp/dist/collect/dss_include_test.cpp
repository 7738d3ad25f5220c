// Included OpenDSS files under the containment rules.
#include "dist/collect/dss_include.h"

#include <gtest/gtest.h>

#include <map>

namespace kelvane::dist {
namespace {

// Reads included files out of an in-memory source and checks which paths are read, refused or
// failed. case_with supplies the named buffers, read_included_dss_file resolves a path against the
// root, and outcome turns the result into one prefixed string. Buffers are keyed relative to the
// root, so /root/sub/x.dss finds "sub/x.dss".
core::Source case_with(std::map<std::string, std::string> buffers) {
  return core::source_from_memory_with_buffers("case.dss", "redirect x.dss", std::move(buffers)).value();
}

// The prefix comes from refused(), which keeps a containment refusal distinct from a file that
// could not be read.
std::string outcome(const std::variant<std::string, IncludeFailure>& read) {
  if (const std::string* text = std::get_if<std::string>(&read)) return "text: " + *text;
  const IncludeFailure& failure = std::get<IncludeFailure>(read);
  return std::string(failure.refused() ? "refused: " : "failed: ") + failure.text();
}

TEST(DssInclude, ContainmentAndText) {
  const core::Source source = case_with({{"lines.dss", "\xEF\xBB\xBFnew line.l1"}, {"bad.dss", "\xFF\xFE"},
                                         {"sub/x.dss", "ok"}});
  // The buffer starts with a byte order mark, which must be gone from the returned text.
  EXPECT_EQ(outcome(read_included_dss_file("/root", source, "/root/lines.dss")), "text: new line.l1");
  // "/rootx" begins with the characters "/root" but is a different directory, so a plain prefix
  // comparison would wrongly let it in.
  EXPECT_EQ(outcome(read_included_dss_file("/root", source, "/rootx/a.dss")),
            "refused: /rootx/a.dss does not sit under the confinement root");
  EXPECT_EQ(outcome(read_included_dss_file("/root", source, "/root/bad.dss")),
            "failed: stream did not contain valid UTF-8: invalid utf-8 sequence of 1 bytes at line 1 column 1; the file "
            "must be UTF-8");
  EXPECT_EQ(outcome(read_included_dss_file("/root", source, "/root/sub/x.dss")), "text: ok");
  // The source's own rules decide about a "..": leaving the root is a refusal.
  const std::string escaped = outcome(read_included_dss_file("/root", source, "/root/../x.dss"));
  // rfind with position 0 matches only at the start, leaving the rest of the message free to vary.
  EXPECT_EQ(escaped.rfind("refused: REQUEST.SOURCE.ESCAPES_ROOT", 0), 0u) << escaped;
  const std::string missing = outcome(read_included_dss_file("/root", source, "/root/missing.dss"));
  EXPECT_EQ(missing.rfind("failed: REQUEST.SOURCE.UNKNOWN_BUFFER", 0), 0u) << missing;
}

}  // namespace
}  // namespace kelvane::dist
