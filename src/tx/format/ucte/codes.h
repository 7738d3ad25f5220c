// UCTE-DEF writer codes and fields: a node code for every bus, free order codes for elements, and
// numbers and names put into fixed-width fields with blanking, clamping and notes.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/validation/envelope_checks.h"
#include "tx/format/ucte/layout.h"
#include "tx/geo/position_index.h"
#include "tx/network/identity_hash.h"
#include "tx/network/records.h"

namespace kelvane::tx {

// What the code and field writers of one write noticed, for the writer's findings.
struct UcteWriteNotes {
  std::vector<std::string> node_codes;  // "bus {} -> "{code}""
  std::vector<std::string> off_level;   // "bus {} ({} kV under level {} = {} kV)"
  std::vector<std::string> no_kv;       // "bus {} (level {} = {} kV)"
  std::vector<std::string> clamps;      // "{label} {value} clamped to {clamp}"
  std::vector<std::string> below_floor;  // "{element id} ({x} ohm)": reactances the readers raise to 0.05 ohm
  std::size_t names_shortened = 0;
  std::size_t names_with_line_breaks = 0;
  std::size_t non_finite = 0;
};

// One node code per bus, in bus order: a bus keeps the code its name spells when no earlier bus
// took it and its voltage digit names a level as near the bus's base kV as the nearest one; every other bus gets <country of its area><id in base 36, five digits><nearest level
// digit><first free busbar character>. Fails with "bus id {} exceeds the 36^5 ids a five character
// geographical spot can name" or "bus {} has no free UCTE node code".
CaseResult<std::vector<UcteNodeCode>> assign_ucte_node_codes(const std::vector<Bus>& buses,
                                                             const std::vector<Area>& areas, UcteWriteNotes& notes);

// Element identities handed out in one write (lines, transformers and couplers share them). Nodes
// are named by their index in the write's node codes (one code per bus, no two alike).
class UcteTakenIds {
 public:
  // Room for `elements` identities among `nodes` nodes.
  void reserve(std::size_t nodes, std::size_t elements) {
    firsts_.reserve(nodes);
    entries_.reserve(elements);
  }
  // The preferred character when its identity is free, else the first free order code; the
  // identity is then taken. None when all 39 are taken.
  std::optional<std::string> pick(std::size_t node1, std::size_t node2, std::optional<std::string_view> preferred);

 private:
  // A node's first pairs are a short list of its own, reached from the node's index (elements
  // mostly come node by node, so these reads stay near one another); a node with more pairs keeps
  // the rest in one hashed table.
  static constexpr std::uint32_t k_listed_pairs = 8;
  struct Entry {
    std::uint64_t alphabet = 0;  // the order codes of the alphabet taken (bit i for its i-th character)
    std::size_t node2 = 0;
    std::uint32_t next = 0;  // the node's next entry plus one (zero: none)
  };
  struct First {
    std::uint32_t entry = 0;  // the node's first entry plus one (zero: none)
    std::uint32_t listed = 0;
  };
  // The alphabet of an ordered node pair, made empty when the pair is new.
  std::uint64_t& alphabet_of(std::size_t node1, std::size_t node2);

  std::vector<First> firsts_;  // by node1
  std::vector<Entry> entries_;
  FlatPositionMap<std::uint64_t, SeededBusHash> more_pairs_;  // node pair -> its entry, past a node's list
  // The other characters taken (preferred characters outside the alphabet, rare), by node pair.
  std::set<std::pair<std::uint64_t, std::string>, std::less<>> others_;
};

// The real at columns [start, end): blank and counted when not finite, clamped to 10^(w-s) - 1 of
// its sign (s = 1 when negative) with a note when it does not fit.
void put_ucte_real_field(FixedColumnLine& line, UcteWriteNotes& notes, std::size_t start, std::size_t end,
                         double value, std::string_view label);
// The integer at columns [start, end), right-aligned, clamped likewise.
void put_ucte_integer_field(FixedColumnLine& line, UcteWriteNotes& notes, std::size_t start, std::size_t end,
                            std::int64_t value, std::string_view label);
// A name from `start`: trailing white space removed, line breaks replaced by blanks, at most 12
// characters; counted when changed.
void put_ucte_text_field(FixedColumnLine& line, UcteWriteNotes& notes, std::size_t start, std::string_view text);

}  // namespace kelvane::tx
