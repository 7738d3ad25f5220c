// GO Challenge 3 fragments for the decoding tests: JSON text held as value trees, and a decoding
// context indexed from the sections of a problem fragment.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "core/json/reader.h"
#include "prob/goc3/sections.h"

namespace kelvane::prob::testing {

inline std::string read_fragment(std::string_view name) {
  std::ifstream in(std::string(KELVANE_TEST_DATA_DIR) + "/goc3/" + std::string(name), std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The tree of JSON text (document order); an empty object when the text does not parse, which the
// calling test then reports.
inline core::json::ValueTree tree_of(std::string_view text) {
  auto parsed = core::json::parse_value_tree(text);
  EXPECT_TRUE(parsed.ok()) << (parsed.ok() ? "" : parsed.error().text());
  return parsed.ok() ? std::move(parsed).value() : core::json::ValueTree::empty_container(core::json::ValueKind::object, core::json::ObjectOrder::document);
}

inline core::json::Value at(const core::json::ValueTree& tree, std::string_view pointer) {
  std::optional<core::json::Value> value = tree.root().at_pointer(pointer);
  EXPECT_TRUE(value.has_value()) << pointer;
  return value.value_or(core::json::Value{});
}

inline SectionUidIndex index_of(std::string_view label, core::json::Value section) {
  auto index = build_section_uid_index(label, goc3_network_records(section));
  EXPECT_TRUE(index.ok()) << (index.ok() ? "" : index.error().text());
  return index.ok() ? std::move(index).value() : SectionUidIndex{};
}

// Every section index of a problem document (missing sections are empty), as the decoder builds them.
inline Goc3DecodeContext context_of(const core::json::ValueTree& document) {
  const core::json::Value root = document.root();
  auto section = [&](std::string_view pointer) { return root.at_pointer(pointer).value_or(core::json::Value{}); };
  Goc3DecodeContext context;
  context.bus = index_of("bus", section("/network/bus"));
  context.shunt = index_of("shunt", section("/network/shunt"));
  context.ac_line = index_of("ac_line", section("/network/ac_line"));
  context.two_winding_transformer = index_of("two_winding_transformer", section("/network/two_winding_transformer"));
  context.dc_line = index_of("dc_line", section("/network/dc_line"));
  context.simple_dispatchable_device =
      index_of("simple_dispatchable_device", section("/network/simple_dispatchable_device"));
  context.simple_dispatchable_device_series = index_of("simple_dispatchable_device time series",
                                                       section("/time_series_input/simple_dispatchable_device"));
  context.active_zonal_reserve = index_of("active_zonal_reserve", section("/network/active_zonal_reserve"));
  context.active_zonal_reserve_series =
      index_of("active_zonal_reserve time series", section("/time_series_input/active_zonal_reserve"));
  context.reactive_zonal_reserve = index_of("reactive_zonal_reserve", section("/network/reactive_zonal_reserve"));
  context.reactive_zonal_reserve_series =
      index_of("reactive_zonal_reserve time series", section("/time_series_input/reactive_zonal_reserve"));
  const std::optional<core::json::Value> periods = root.at_pointer("/time_series_input/general/time_periods");
  context.time_periods = periods && periods->is_number() ? periods->as_number().u64 : 0;
  return context;
}

template <class T>
std::string failure_text(const Goc3Result<T>& result) {
  return result.ok() ? std::string("<no failure>") : result.error().text();
}

}  // namespace kelvane::prob::testing
