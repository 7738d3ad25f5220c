// The CGMES writer's output as the writer tests read it: the four documents and the findings as
// lines, or the failure's text.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tx/format/cgmes/write/driver.h"
#include "tx/format/cgmes/write/identity.h"
#include "tx/support/case_reads.h"

namespace kelvane::tx::cgmes_written {

// The accessors find a document by its position in artifacts: EQ, TP, SSH, then SV. They need all
// four present, and a Written from a failed emit has none.
struct Written {
  std::vector<CgmesArtifact> artifacts;
  std::vector<std::string> findings;
  const std::string& eq() const { return artifacts[0].content; }
  const std::string& tp() const { return artifacts[1].content; }
  const std::string& ssh() const { return artifacts[2].content; }
  const std::string& sv() const { return artifacts[3].content; }
  // Matches part of a line, case included, so a test can give just a finding's code.
  bool has_finding(std::string_view text) const {
    for (const std::string& line : findings) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

// Uses EXPECT because a GoogleTest ASSERT cannot stand in a function that returns a value; a
// failure is recorded and the caller gets an empty Written.
inline Written emit(const BalancedNetwork& network) {
  CaseResult<CgmesOutput> written = emit_cgmes(network);
  EXPECT_TRUE(written.ok()) << (written.ok() ? "" : display_case_error(written.error()));
  if (!written.ok()) return {};
  return Written{written.value().artifacts, case_reads::finding_lines(written.value().findings)};
}

// An empty string means the write succeeded.
inline std::string emit_failure(const BalancedNetwork& network) {
  CaseResult<CgmesOutput> written = emit_cgmes(network);
  return written.ok() ? std::string{} : display_case_error(written.error());
}

// The pair must form a valid identifier, since the result is unwrapped without a check.
inline ComponentId id(std::string_view type, std::string_view local) {
  return core::new_component_id(std::string{type}, std::string{local}).value();
}

// The computed mRID of a detailed component without a retained identifier.
inline std::string mrid(std::string_view type, std::string_view local) {
  // For type "load" and local "L1" the name passed is "load/L1".
  return cgmes_object_uuid(type, std::string{type} + "/" + std::string{local});
}

inline bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

inline std::size_t count(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  // Steps one character past each hit, so overlapping hits count: "aa" occurs twice in "aaa".
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace kelvane::tx::cgmes_written
