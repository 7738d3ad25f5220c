// Reading a stored record by both roads for table tests: from text, and from a held value tree,
// each written back compactly or turned into "error: {message}" (without its position). `@` in a
// case stands for an empty balanced network in its compact stored form.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/held_reader.h"
#include "core/json/reader.h"
#include "core/json/value.h"
#include "core/json/writer.h"
#include "facade/stored/dto/stored_value.h"

namespace kelvane::facade::stored::roads {

inline constexpr std::string_view k_network =
    R"({"name":"n","base_mva":100.0,"base_frequency":60.0,"case_metadata":{},"buses":[],"loads":[],"shunts":[],)"
    R"("static_var_compensators":[],"branches":[],"switches":[],"generators":[],"storage":[],"hvdc":[],)"
    R"("transformers_3w":[],"areas":[],"solver":null,"source_format":"matpower"})";

inline std::string expand(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '@') {
      out.append(k_network);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

inline std::string collapse(std::string text) {
  for (std::size_t at = text.find(k_network); at != std::string::npos; at = text.find(k_network, at + 1)) {
    text.replace(at, k_network.size(), "@");
  }
  return text;
}

template <class T>
std::string written(const T& value) {
  core::json::TextWriter writer(core::json::Layout::compact);
  DefaultCodec<T>::write(writer, value);
  return collapse(writer.take());
}

// The value read from text and written back compactly, or "error: {message}" without position.
template <class T>
std::string through_text(std::string_view input) {
  const std::string text = expand(input);
  core::json::Reader reader(text);
  core::json::Result<T> value = DefaultCodec<T>::read(reader);
  if (!value.ok()) return "error: " + value.error().message();
  core::json::Status finished = reader.finish();
  if (!finished.ok()) return "error: " + finished.error().message();
  return written(*value);
}

// The same from a held value tree of the text.
template <class T>
std::string through_held(std::string_view input) {
  const std::string text = expand(input);
  core::json::Result<core::json::ValueTree> tree = core::json::parse_value_tree(text, core::json::ObjectOrder::document);
  if (!tree.ok()) return "error: " + tree.error().message();
  core::json::HeldReader held(tree->root());
  core::json::Result<T> value = DefaultCodec<T>::read(held);
  if (!value.ok()) return "error: " + value.error().message();
  return written(*value);
}

struct Case {
  std::string input;
  std::string text;  // the text road's outcome; empty: the input itself
  std::string held;  // the held road's; empty: as the text road
};

template <class T, class Cases>
void run_both_roads(const Cases& cases) {
  for (const Case& c : cases) {
    const std::string text_expected = c.text.empty() ? c.input : c.text;
    const std::string held_expected = c.held.empty() ? text_expected : c.held;
    EXPECT_EQ(through_text<T>(c.input), text_expected) << "text road: " << c.input;
    EXPECT_EQ(through_held<T>(c.input), held_expected) << "held road: " << c.input;
  }
}

}  // namespace kelvane::facade::stored::roads
