// Helpers of the PSS/E tests: fixtures, reads with a findings context, finding lookups.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/validation/diagnostic.h"
#include "tx/collect/case_error.h"
#include "tx/collect/findings.h"
#include "tx/format/psse/reader.h"
#include "tx/format/psse/writer.h"

namespace kelvane::tx::psse_testing {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

inline std::string psse_fixture(std::string_view name) {
  return read_file(std::filesystem::path{KELVANE_TEST_DATA_DIR} / "psse" / name);
}

// One read: its result and its findings context (with a source cursor for spans).
struct Read {
  FindingCollector context;
  std::optional<BalancedNetwork> network;
  std::optional<CaseError> error;

  std::string error_text() const { return error ? display_case_error(*error) : std::string{}; }
  std::vector<std::string> codes() const {
    std::vector<std::string> out;
    for (const auto& finding : context.findings) out.emplace_back(finding.code());
    return out;
  }
  std::vector<std::string> messages(std::string_view code) const {
    std::vector<std::string> out;
    for (const auto& finding : context.findings) {
      if (finding.code() == code) out.push_back(finding.message);
    }
    return out;
  }
};

inline Read read_raw(std::string_view text, bool reread = false) {
  Read read;
  read.context.source_cursor = SourceCursor{"/input", 0, std::nullopt};
  auto result = read_psse_raw(text, std::string_view{"fixture"}, read.context, reread);
  if (result.ok()) {
    read.network = std::move(result).value();
  } else {
    read.error = std::move(result).error();
  }
  return read;
}

// The messages of the findings with this code.
inline std::vector<std::string> messages(const std::vector<core::Diagnostic>& findings, std::string_view code) {
  std::vector<std::string> out;
  for (const auto& finding : findings) {
    if (finding.code() == code) out.push_back(finding.message);
  }
  return out;
}

inline std::vector<std::string> codes(const std::vector<core::Diagnostic>& findings) {
  std::vector<std::string> out;
  for (const auto& finding : findings) out.emplace_back(finding.code());
  return out;
}

// The lines of a text (without line feeds).
inline std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      out.emplace_back(text.substr(start));
      break;
    }
    out.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The lines of the written text between the line that starts with `after` and the next section
// terminator (a line starting "0 /").
inline std::vector<std::string> section(std::string_view text, std::string_view after) {
  std::vector<std::string> out;
  bool inside = false;
  for (const std::string& line : lines_of(text)) {
    if (inside) {
      if (line.starts_with("0 /")) break;
      out.push_back(line);
    } else if (line.starts_with(after)) {
      inside = true;
    }
  }
  return out;
}

// The sections of a revision in the order its files hold them.
inline std::vector<std::string_view> section_order(int revision) {
  std::vector<std::string_view> order{"SYSTEM-WIDE", "BUS", "LOAD", "FIXED SHUNT", "GENERATOR", "BRANCH"};
  if (revision >= 34) order.push_back("SYSTEM SWITCHING DEVICE");
  for (std::string_view name : {"TRANSFORMER", "AREA", "TWO-TERMINAL DC", "VSC DC LINE", "IMPEDANCE CORRECTION",
                                "MULTI-TERMINAL DC", "MULTI-SECTION LINE", "ZONE", "INTER-AREA TRANSFER", "OWNER",
                                "FACTS DEVICE", "SWITCHED SHUNT", "GNE DEVICE", "INDUCTION MACHINE"}) {
    order.push_back(name);
  }
  if (revision >= 34) order.push_back("SUBSTATION");
  return order;
}

// A case text of the revision: the header, a title and the body as it stands.
inline std::string raw_case_text(int revision, std::string_view body) {
  return "0, 100.0, " + std::to_string(revision) + ", 0, 0, 60.0 / header\nTITLE\n\n" + std::string{body};
}

// A minimal case text of the revision with the given sections after the header. A body line
// `0 / BEGIN {name} DATA` stands for the terminators that lead there from the section before it:
// the empty sections between are ended by bare terminators, as a file holding them would.
inline std::string case_text(int revision, std::string_view body) {
  std::string text = "0, 100.0, " + std::to_string(revision) + ", 0, 0, 60.0 / header\nTITLE\n\n";
  const auto order = section_order(revision);
  std::optional<std::size_t> at;
  for (const std::string& line : lines_of(body)) {
    const bool terminator = line == "0" || line.starts_with("0 ") || line.starts_with("0,");
    if (!at) {
      const bool keyword = line.starts_with("GENERAL") || line.starts_with("GAUSS") || line.starts_with("SOLVER") ||
                           line.starts_with("RATING") || line.starts_with("NEWTON") || line.starts_with("ADJUST");
      at = (terminator && revision >= 34) || keyword ? 0 : 1;
    }
    const std::size_t begin = line.find("BEGIN ");
    const std::size_t data = line.find(" DATA", begin);
    const bool in_block = *at >= order.size() || order[*at] == "SUBSTATION";
    if (terminator && !in_block && begin != std::string::npos && data != std::string::npos) {
      const std::string_view name = std::string_view{line}.substr(begin + 6, data - begin - 6);
      // A section the revision does not hold lies past the end of its order.
      const auto found = std::find(order.begin(), order.end(), name);
      {
        const auto target = static_cast<std::size_t>(found - order.begin());
        if (target == *at) continue;  // the section the text is in already
        if (target > *at) {
          // The bare terminators end the sections in between; the last one begins the named one.
          for (std::size_t k = *at + 1; k < target; ++k) text += "0\n";
          text += target == *at + 1 ? line : "0 / BEGIN " + std::string{name} + " DATA";
          text += "\n";
          at = target;
          continue;
        }
      }
    }
    if (terminator) ++*at;
    text += line + "\n";
  }
  if (!body.empty() && body.back() != '\n' && !text.empty()) text.pop_back();
  return text;
}

}  // namespace kelvane::tx::psse_testing
