// Writing small networks as BMOPF documents and looking into the result.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/json/reader.h"
#include "core/json/writer.h"
#include "dist/bmopf/write/document.h"
#include "dist/support/networks.h"

namespace kelvane::dist::testing {

// Runs the BMOPF writer on a network and holds the outcome for assertions. write_bmopf writes the
// case, parses the text back into a tree and takes over the findings; the accessors then look into
// that tree or scan the findings in order. Objects are parsed sorted, so the text from at() has a
// fixed key order whatever order the writer used.
struct WrittenBmopf {
  std::string text;
  core::json::ValueTree document;
  std::vector<core::Diagnostic> findings;
  std::map<std::string, std::vector<std::string>> dropped_fields;

  // The compact text of the value at the pointer, or "<absent>".
  std::string at(std::string_view pointer) const {
    const std::optional<core::json::Value> value = document.root().at_pointer(pointer);
    return value ? compact(*value) : std::string("<absent>");
  }
  // The pointer must exist: unlike at(), this has no fallback for an absent value.
  double number(std::string_view pointer) const {
    return document.root().at_pointer(pointer).value().as_number().as_double();
  }
  std::vector<std::string> messages(std::string_view code) const {
    std::vector<std::string> out;
    for (const core::Diagnostic& finding : findings) {
      if (finding.code() == code) out.push_back(finding.message);
    }
    return out;
  }
  // Repeats and order are kept, so a test can compare the whole sequence of codes.
  std::vector<std::string> codes() const {
    std::vector<std::string> out;
    for (const core::Diagnostic& finding : findings) out.emplace_back(finding.code());
    return out;
  }
};

inline WrittenBmopf write_bmopf(const MulticonductorNetworkTables& network, bool v0_2_0 = true) {
  const DistWriteOptions options{.bmopf_version = v0_2_0};
  const DistWriterInput input{network, DistFormat::bmopf_json, options, {}, {}, {}, {}};
  // value() demands success, so a refused write ends here and no half-filled result is returned.
  DistWriterOutput output = write_bmopf_case(input).value();
  WrittenBmopf out;
  out.text = output.text;
  out.document = core::json::parse_value_tree(output.text, core::json::ObjectOrder::sorted).value();
  out.findings = std::move(output.findings);
  out.dropped_fields = std::move(output.dropped_fields);
  return out;
}

}  // namespace kelvane::dist::testing
