// Helpers of the stored-record tests: read a record from text and write it back, or give the failure.
#pragma once

#include <string>
#include <string_view>

#include "core/json/reader.h"
#include "core/json/writer.h"
#include "facade/stored/dto/member_table.h"

namespace kelvane::facade::testing {

// The record read from `text` and written back as compact text, or "error: {message}" (without
// the position) when reading fails.
template <class R>
std::string rewrite_compact(std::string_view text) {
  core::json::Reader reader(text);
  core::json::Result<R> record = read_record<R>(reader);
  if (!record.ok()) return "error: " + record.error().message();
  core::json::Status finished = reader.finish();
  if (!finished.ok()) return "error: " + finished.error().message();
  core::json::TextWriter writer(core::json::Layout::compact);
  write_record(writer, *record);
  return writer.take();
}

// The same through a held value: the text is parsed into a tree first.
template <class R>
std::string rewrite_compact_held(std::string_view text) {
  core::json::Result<core::json::ValueTree> tree = core::json::parse_value_tree(text);
  if (!tree.ok()) return "error: " + tree.error().message();
  core::json::HeldReader held(tree->root());
  core::json::Result<R> record = read_record<R>(held);
  if (!record.ok()) return "error: " + record.error().message();
  core::json::TextWriter writer(core::json::Layout::compact);
  write_record(writer, *record);
  return writer.take();
}

// One case: text in, and either the compact text written back or "error: {message}".
struct RewriteCase {
  std::string (*rewrite)(std::string_view);
  std::string_view input;
  std::string_view expected;  // empty: the input itself
};

}  // namespace kelvane::facade::testing
