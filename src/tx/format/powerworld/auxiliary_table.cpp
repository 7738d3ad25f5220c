/*
 * Merges the rows of successive DATA sections into one object per key, stored column by column.
 * Both merge overloads pass a way to fetch a row to merge_rows, which resolves the header once,
 * builds a byte key for each row, finds or adds its slot in the hash table and writes the values
 * at that object's row number. Objects are never removed, so row numbers stay valid. The columns
 * hold views, so the parsed text and its owned strings must outlive the table.
 */
#include "tx/format/powerworld/auxiliary_table.h"

#include <algorithm>

#include "tx/format/mod/text_cells.h"

namespace kelvane::tx {
namespace {

// Keys as one text: a positional key is a tag byte and the position; a text key is another tag
// byte and each text after its length, so no two distinct keys share a text. Numbers are written
// seven bits to a byte (a prefix-free form), so short keys stay in the string's own buffer.
void append_varint(std::string& out, std::uint64_t value) {
  // 300 becomes the bytes AC 02: the low seven bits with the top bit set because more follow, then
  // the rest. Zero still takes one byte.
  while (value >= 0x80) {
    out += static_cast<char>((value & 0x7F) | 0x80);
    value >>= 7;
  }
  out += static_cast<char>(value);
}

}  // namespace

AuxTable::AuxTable(std::span<const std::string_view> fields,
                   std::initializer_list<std::initializer_list<std::string_view>> keys)
    : fields_(fields), columns_(fields.size()) {
  for (const auto& group : keys) keys_.emplace_back(group);
}

// Probes linearly until a match or an empty slot. The table must not be empty, or the mask would
// wrap, and the search for a new key ends only because reserve_keys leaves empty slots.
AuxTable::Slot& AuxTable::slot_of(std::string_view key, std::size_t hash) noexcept {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    Slot& slot = slots_[at];
    if (slot.row == k_empty_slot) return slot;
    if (slot.hash == hash && std::string_view{key_texts_}.substr(slot.key_start, slot.key_size) == key) return slot;
  }
}

void AuxTable::reserve_keys(std::size_t count) {
  // Eight keys fit in 16 slots; nine need 32.
  std::size_t wanted = 16;
  while (wanted < 2 * count) wanted *= 2;
  if (wanted <= slots_.size()) return;
  std::vector<Slot> held = std::move(slots_);
  slots_.assign(wanted, Slot{});
  const std::size_t mask = wanted - 1;
  for (const Slot& slot : held) {
    if (slot.row == k_empty_slot) continue;
    // Held keys are distinct, so the stored hash alone places them, without comparing texts.
    std::size_t at = slot.hash & mask;
    while (slots_[at].row != k_empty_slot) at = (at + 1) & mask;
    slots_[at] = slot;
  }
}

std::size_t AuxTable::merge(const std::vector<std::string>& header, const std::vector<AuxRow>& rows, bool create) {
  return merge_rows(
      header, rows.size(), [&](std::size_t index) { return std::span<const std::string_view>{rows[index].values}; },
      create);
}

std::size_t AuxTable::merge(const std::vector<std::string>& header, std::span<const std::string_view> values,
                            std::size_t row_count, bool create) {
  const std::size_t width = header.size();
  return merge_rows(
      header, row_count, [&](std::size_t index) { return values.subspan(index * width, width); }, create);
}

template <class RowValues>
std::size_t AuxTable::merge_rows(const std::vector<std::string>& header, std::size_t row_count, RowValues row_values,
                                 bool create) {
  // The header resolved once: the positions each key group reads, and the column of each field.
  std::vector<std::vector<std::size_t>> key_positions(keys_.size());
  bool positional = true;
  for (std::size_t group = 0; group < keys_.size(); ++group) {
    for (std::string_view alias : keys_[group]) {
      const auto found = std::find_if(header.begin(), header.end(),
                                      [&](const std::string& field) { return ascii_case_equal(field, alias); });
      // Positions are kept in alias order, not header order, so an earlier alias is preferred when
      // a row fills several.
      if (found != header.end()) key_positions[group].push_back(static_cast<std::size_t>(found - header.begin()));
    }
    positional = positional && key_positions[group].empty();
  }
  // The header positions that hold a read field, in header order, with the column each fills.
  struct Read {
    std::size_t position;
    std::vector<std::string_view>* column;
  };
  std::vector<Read> reads;
  for (std::size_t position = 0; position < header.size(); ++position) {
    const auto found = std::find(fields_.begin(), fields_.end(), header[position]);
    if (found != fields_.end()) reads.push_back({position, &columns_[static_cast<std::size_t>(found - fields_.begin())]});
  }
  // Makes room as if every row started an object, so the loop can add keys without growing the
  // table.
  if (create) {
    reserve_keys(size_ + row_count);
    for (const Read& read : reads) read.column->reserve(size_ + row_count);
  }

  std::size_t skipped = 0;
  std::string key;
  for (std::size_t index = 0; index < row_count; ++index) {
    const std::span<const std::string_view> values = row_values(index);
    key.clear();
    if (positional) {
      key += 'p';
      // The index restarts with each section, so row 0 of two positional sections reaches the same
      // object.
      append_varint(key, index);
    } else {
      key += 't';
      for (const std::vector<std::size_t>& group : key_positions) {
        std::string_view text;
        for (const std::size_t position : group) {
          if (position >= values.size()) continue;
          text = core::trim_white_space(values[position]);
          if (!text.empty()) break;
        }
        // The length keeps group boundaries apart: "1", "23" and "12", "3" give different keys.
        append_varint(key, text.size());
        key += text;
      }
    }
    std::size_t row = 0;
    const std::size_t hash = slots_.empty() ? 0 : core::SeededHash{}(key);
    // Slots are empty only before the first creating merge; every row is then skipped.
    Slot* const slot = slots_.empty() ? nullptr : &slot_of(key, hash);
    if (slot != nullptr && slot->row != k_empty_slot) {
      row = slot->row;
    } else if (create) {
      *slot = Slot{hash, key_texts_.size(), key.size(), size_};
      key_texts_ += key;
      row = size_++;
    } else {
      ++skipped;
      continue;
    }
    for (const Read& read : reads) {
      // Reads are in header order, so the remaining ones lie beyond a short row too; their fields
      // keep what they had.
      if (read.position >= values.size()) break;
      std::vector<std::string_view>& column = *read.column;
      if (row < column.size()) {
        column[row] = values[read.position];
        continue;
      }
      // For row 5 and a column of 2 values, rows 2 to 4 are marked absent, which find tells apart
      // from an empty value.
      if (row > column.size()) column.resize(row, std::string_view{k_aux_absent, 0});
      column.push_back(values[read.position]);
    }
  }
  return skipped;
}

}  // namespace kelvane::tx
