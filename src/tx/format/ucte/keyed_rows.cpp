#include "tx/format/ucte/keyed_rows.h"

#include <cstdint>

#include "tx/format/mod/text_cells.h"

namespace kelvane::tx {
namespace {

// Keys as one text: a positional key is a tag byte and the position; a text key is a different
// tag byte and each text preceded by its length, so no two distinct keys share an encoding. Numbers
// are written seven bits to a byte (a prefix-free form), so that short keys stay within the
// string's own buffer.
void append_length(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out += static_cast<char>((value & 0x7F) | 0x80);
    value >>= 7;
  }
  out += static_cast<char>(value);
}

// Exact name equality with the cheap tests first: most names of a record differ in length or lead.
bool same_name(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && (a.empty() || (a.front() == b.front() && a.back() == b.back() && a == b));
}

}  // namespace

std::optional<std::string_view> KeyedRowEntry::find(std::string_view field) const noexcept {
  for (const auto& [name, value] : fields_) {
    if (same_name(name, field)) return value;
  }
  return std::nullopt;
}

void KeyedRowEntry::set(std::string_view field, std::string_view value) {
  for (auto& [name, held] : fields_) {
    if (same_name(name, field)) {
      held = value;
      return;
    }
  }
  fields_.emplace_back(field, value);
}

std::vector<std::vector<std::size_t>> KeyedRowTable::resolve(const std::vector<std::string>& fields) const {
  std::vector<std::vector<std::size_t>> columns(key_groups_.size());
  for (std::size_t group = 0; group < key_groups_.size(); ++group) {
    for (std::string_view alias : key_groups_[group]) {
      for (std::size_t position = 0; position < fields.size(); ++position) {
        if (ascii_case_equal(fields[position], alias)) {
          columns[group].push_back(position);
          break;
        }
      }
    }
  }
  return columns;
}

void KeyedRowTable::reserve(std::size_t more) {
  entries_.reserve(entries_.size() + more);
  index_.reserve(index_.size() + more);
}

bool KeyedRowTable::merge_one(const std::vector<std::string>& fields,
                              const std::vector<std::vector<std::size_t>>& columns, std::size_t index,
                              const std::vector<std::string_view>& values, bool create) {
  bool positional = true;
  for (const auto& group : columns) positional = positional && group.empty();
  std::string key;
  if (positional) {
    key += 'p';
    append_length(key, index);
  } else {
    key += 't';
    for (const auto& group : columns) {
      std::string_view text;
      for (std::size_t column : group) {
        if (column >= values.size()) continue;
        const std::string_view trimmed = trim_white_space(values[column]);
        if (!trimmed.empty()) {
          text = trimmed;
          break;
        }
      }
      append_length(key, text.size());
      key += text;
    }
  }
  std::size_t position = 0;
  if (const auto found = index_.find(key); found != index_.end()) {
    position = found->second;
  } else {
    if (!create) return false;
    position = entries_.size();
    entries_.emplace_back().reserve(fields.size());
    index_.emplace(std::move(key), position);
  }
  KeyedRowEntry& entry = entries_[position];
  const std::size_t reach = std::min(values.size(), fields.size());
  for (std::size_t i = 0; i < reach; ++i) entry.set(fields[i], values[i]);
  return true;
}

std::size_t KeyedRowTable::merge(const std::vector<std::string>& fields,
                                 const std::vector<std::vector<std::string_view>>& rows, bool create) {
  return merge_rows(fields, rows, create, [](const std::vector<std::string_view>& row) -> const auto& { return row; });
}

}  // namespace kelvane::tx
