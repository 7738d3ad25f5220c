// Helpers of the pandapower JSON tests: DataFrame members and network documents built from JSON
// fragments, and a read with its findings.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/writer.h"
#include "tx/collect/case_error.h"
#include "tx/collect/findings.h"
#include "tx/support/case_reads.h"
#include "tx/format/pandapower/reader.h"

namespace kelvane::tx::pandapower_test {

// The split payload text {"columns":…,"data":…,"index":…} from three JSON fragments; an empty
// `index` leaves the member out.
inline std::string payload(std::string_view columns, std::string_view data, std::string_view index) {
  std::string text = std::string{R"({"columns":)"} + std::string{columns} + R"(,"data":)" + std::string{data};
  if (!index.empty()) text += std::string{R"(,"index":)"} + std::string{index};
  return text + "}";
}

// A DataFrame member whose `_object` is the given payload text.
inline std::string frame_of_text(std::string_view payload_text) {
  std::string text = R"({"_class":"DataFrame","_module":"pandas.core.frame","_object":)";
  core::json::append_json_string(text, payload_text);
  return text + R"(,"orient":"split"})";
}

inline std::string frame(std::string_view columns, std::string_view data, std::string_view index) {
  return frame_of_text(payload(columns, data, index));
}

// A network map with the given members ("name": value fragments).
inline std::string network_map(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string text = "{";
  for (const auto& [name, value] : members) {
    if (text.size() > 1) text += ",";
    text += "\"" + name + "\":" + value;
  }
  return text + "}";
}

// A wrapper holding that map.
inline std::string network(const std::vector<std::pair<std::string, std::string>>& members) {
  return R"({"_class":"pandapowerNet","_module":"pandapower.auxiliary","_object":)" + network_map(members) + "}";
}

// Two 110 kV buses with indexes 0 and 1.
inline std::pair<std::string, std::string> two_buses() {
  return {"bus", frame(R"(["name","vn_kv","in_service"])", R"([["a",110.0,true],["b",110.0,true]])", "[0,1]")};
}

using case_reads::finding_lines;
using Read = case_reads::Read;

inline Read read(std::string_view text, std::optional<std::string_view> name = std::nullopt) {
  return case_reads::read_with(read_pandapower_json, text, name);
}

}  // namespace kelvane::tx::pandapower_test
