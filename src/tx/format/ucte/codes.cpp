/*
 * Gives each bus a unique eight-character node code, hands out order codes that tell parallel
 * elements between the same two nodes apart, and writes numbers and text into fixed-width columns.
 * Codes are settled in two passes: usable bus names are claimed first, then the remaining buses
 * get codes built from country, id, level and a busbar character. Values that don't fit are
 * clamped or shortened rather than rejected, and the substitutions are recorded in the shared
 * UcteWriteNotes. Only code assignment returns an error; order code picking reports exhaustion
 * with an empty optional.
 */
#include "tx/format/ucte/codes.h"

#include <cmath>
#include <limits>

#include "core/validation/text.h"
#include "tx/collect/number_text.h"
#include "tx/format/mod/text_cells.h"
#include "tx/format/mod/writer_checks.h"

namespace kelvane::tx {
namespace {

constexpr std::uint64_t k_largest_spot_id = 60'466'175;  // 36^5 - 1
constexpr std::string_view k_base36_digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view k_busbar_characters = "123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// The level whose nominal kV is nearest to a base kV (the lower digit on a tie).
int level_digit(double kv) noexcept {
  // Written as a negation so that NaN also ends up at level 1, along with zero and negative
  // voltages.
  if (!(kv > 0)) return 1;
  // Voltages below 27 or above 750 skip the nearest-level search, so the digit here may not be the
  // closest one in the table.
  if (kv < 27) return 7;
  if (kv > 750) return 0;
  int best = 0;
  for (int digit = 1; digit < 10; ++digit) {
    if (std::fabs(k_ucte_level_kv[static_cast<std::size_t>(digit)] - kv) <
        std::fabs(k_ucte_level_kv[static_cast<std::size_t>(best)] - kv)) {
      best = digit;
    }
  }
  return best;
}

// Records a bus whose written level can't reproduce its base kV, either because it has none or
// because the level's nominal value differs by more than rounding noise.
void note_level(UcteWriteNotes& notes, const Bus& bus, int digit) {
  const double nominal = k_ucte_level_kv[static_cast<std::size_t>(digit)];
  if (bus.base_kv <= 0) {
    notes.no_kv.push_back(core::str_cat("bus ", bus.id, " (level ", digit, " = ", message_float(nominal), " kV)"));
  } else if (std::fabs(nominal - bus.base_kv) > 1e-9) {
    notes.off_level.push_back(core::str_cat("bus ", bus.id, " (", message_float(bus.base_kv), " kV under level ", digit,
                                            " = ", message_float(nominal), " kV)"));
  }
}

char country_of(const Bus& bus, const std::vector<Area>& areas) {
  const Area* named = nullptr;
  for (const Area& area : areas) {
    // There is no early exit, so when several named areas share the number, the last one decides.
    if (area.number == bus.area && area.name) named = &area;
  }
  if (named) {
    if (const auto character = ucte_country_character(*named->name)) return *character;
  }
  if (bus.area == 0) return k_ucte_iso_countries[0];
  // Areas without a recognised country name are spread over the country list by number, wrapping
  // at its end, so distant area numbers can share a character.
  return k_ucte_iso_countries[(bus.area - 1) % k_ucte_iso_countries.size()];
}

// Largest magnitude that fits in the width as a whole number, with one column given up for a minus
// sign: width 5 yields 99999 or -9999.
std::int64_t clamp_of(std::size_t width, bool negative) {
  const std::size_t digits = width - (negative ? 1 : 0);
  std::int64_t clamp = 1;
  for (std::size_t i = 0; i < digits; ++i) {
    // Stops before the multiplication can overflow; wide fields saturate at the 64-bit limits
    // instead.
    if (clamp > std::numeric_limits<std::int64_t>::max() / 10) return negative ? std::numeric_limits<std::int64_t>::min() + 1 : std::numeric_limits<std::int64_t>::max();
    clamp *= 10;
  }
  return negative ? -(clamp - 1) : clamp - 1;
}

}  // namespace

CaseResult<std::vector<UcteNodeCode>> assign_ucte_node_codes(const std::vector<Bus>& buses,
                                                             const std::vector<Area>& areas, UcteWriteNotes& notes) {
  std::set<std::string, std::less<>> taken;
  std::vector<UcteNodeCode> codes(buses.size());
  // Buses without a usable name wait until all names are claimed, so a generated code can't take
  // one that a later bus already carries.
  std::vector<std::size_t> waiting;
  for (std::size_t index = 0; index < buses.size(); ++index) {
    const Bus& bus = buses[index];
    std::optional<UcteNodeCode> kept;
    if (bus.name) kept = parse_ucte_node_code(*bus.name);
    // A name whose voltage digit names another level would re-read the bus at that level's kV.
    if (kept && bus.base_kv > 0) {
      const auto distance = [&](int digit) {
        return std::fabs(k_ucte_level_kv[static_cast<std::size_t>(digit)] - bus.base_kv);
      };
      // The name survives if its level is as near as the default one, so a tie doesn't discard it.
      // The small margin absorbs floating-point noise.
      if (distance(kept->level()) > distance(level_digit(bus.base_kv)) + 1e-9) kept.reset();
    }
    // When two buses carry the same code, the first in input order keeps it and the other gets a
    // generated one.
    if (kept && taken.insert(kept->text).second) {
      note_level(notes, bus, kept->level());
      codes[index] = std::move(*kept);
    } else {
      waiting.push_back(index);
    }
  }
  for (const std::size_t index : waiting) {
    const Bus& bus = buses[index];
    // A larger id would lose its leading base-36 digits below. Buses that kept their name never
    // reach this check, whatever their id.
    if (bus.id > k_largest_spot_id) {
      return CaseError{CaseError::Emit{
          k_ucte_label, core::str_cat("bus id ", bus.id, " exceeds the 36^5 ids a five character geographical spot can name")}};
    }
    std::string code(8, ' ');
    code[0] = country_of(bus, areas);
    std::uint64_t id = bus.id;
    // Fills positions 5 down to 1 with the id in base 36, least significant digit last and zero
    // padded: id 71 is 1 * 36 + 35, giving "0001Z". Position 0 keeps the country character.
    for (std::size_t place = 5; place >= 1; --place) {
      code[place] = k_base36_digits[id % 36];
      id /= 36;
    }
    const int digit = level_digit(bus.base_kv);
    code[6] = static_cast<char>('0' + digit);
    note_level(notes, bus, digit);
    bool placed = false;
    // The busbar character only resolves clashes, for instance with a kept name or a repeated id,
    // so the first free one is taken. After 35 failures the whole assignment fails.
    for (const char busbar : k_busbar_characters) {
      code[7] = busbar;
      if (taken.insert(code).second) {
        placed = true;
        break;
      }
    }
    if (!placed) return CaseError{CaseError::Emit{k_ucte_label, core::str_cat("bus ", bus.id, " has no free UCTE node code")}};
    notes.node_codes.push_back(core::str_cat("bus ", bus.id, " -> ", ucte_quoted(code)));
    codes[index] = UcteNodeCode{std::move(code)};
  }
  return codes;
}

// Finds or creates the bit mask of used order codes for an ordered node pair; swapping the nodes
// gives a different pair. The first pairs of a node sit in a linked list inside entries_, and
// later ones are found through more_pairs_. The returned reference points into entries_, so use it
// before another call adds an entry.
std::uint64_t& UcteTakenIds::alphabet_of(std::size_t node1, std::size_t node2) {
  if (node1 >= firsts_.size()) firsts_.resize(node1 + 1);
  First& first = firsts_[node1];
  // List links are positions plus one, which leaves 0 free to mark the end.
  for (std::uint32_t at = first.entry; at != 0; at = entries_[at - 1].next) {
    if (entries_[at - 1].node2 == node2) return entries_[at - 1].alphabet;
  }
  const std::uint64_t pair = (static_cast<std::uint64_t>(node1) << 32) | static_cast<std::uint64_t>(node2);
  if (first.listed == k_listed_pairs) {
    if (const std::optional<std::size_t> entry = more_pairs_.find(pair)) return entries_[*entry].alphabet;
    // The index is stored before the append, so entries_.size() is exactly where the new entry
    // lands. Unlike the list links, it is zero-based.
    more_pairs_.insert(pair, entries_.size(), RepeatedKey::keep_first);
    return entries_.emplace_back(Entry{0, node2, 0}).alphabet;
  }
  // Listed at the front: a node's newest pair is the likeliest to come again.
  entries_.push_back(Entry{0, node2, first.entry});
  first.entry = static_cast<std::uint32_t>(entries_.size());
  ++first.listed;
  return entries_.back().alphabet;
}

// Returns the preferred code if it is still free for this pair, otherwise the first free one in
// k_ucte_order_codes, and nothing once all are used. The result is marked as taken, so repeated
// calls with the same pair give different codes.
std::optional<std::string> UcteTakenIds::pick(std::size_t node1, std::size_t node2,
                                              std::optional<std::string_view> preferred) {
  const std::uint64_t pair = (static_cast<std::uint64_t>(node1) << 32) | static_cast<std::uint64_t>(node2);
  std::uint64_t& alphabet = alphabet_of(node1, node2);
  const auto take = [&](std::string_view code) {
    const std::size_t at = code.size() == 1 ? k_ucte_order_codes.find(code.front()) : std::string_view::npos;
    // Codes outside the standard alphabet, including longer or empty ones, have no bit in the mask
    // and are tracked as text together with their pair.
    if (at == std::string_view::npos) return others_.emplace(pair, std::string{code}).second;
    const std::uint64_t bit = std::uint64_t{1} << at;
    if ((alphabet & bit) != 0) return false;
    alphabet |= bit;
    return true;
  };
  if (preferred && take(*preferred)) return std::string{*preferred};
  for (const char order : k_ucte_order_codes) {
    if (take(std::string_view{&order, 1})) return std::string(1, order);
  }
  return std::nullopt;
}

void put_ucte_real_field(FixedColumnLine& line, UcteWriteNotes& notes, std::size_t start, std::size_t end,
                         double value, std::string_view label) {
  if (!std::isfinite(value)) {
    // The columns are left untouched for NaN and infinity; only the counter shows that a value was
    // dropped.
    ++notes.non_finite;
    return;
  }
  // The end column is exclusive, so start 10 and end 15 give five characters.
  const std::size_t width = end - start;
  if (std::optional<std::string> text = format_fixed_width_real(value, width)) {
    line.put_at_column(start, *text);
    return;
  }
  // Reached only when no rendering fits the width, so 123456 in five columns is written as 99999
  // and noted.
  const std::int64_t clamp = clamp_of(width, value < 0);
  notes.clamps.push_back(core::str_cat(label, " ", message_float(value), " clamped to ", clamp));
  line.put_at_column(start, format_fixed_width_real(static_cast<double>(clamp), width).value_or(""));
}

void put_ucte_integer_field(FixedColumnLine& line, UcteWriteNotes& notes, std::size_t start, std::size_t end,
                            std::int64_t value, std::string_view label) {
  const std::size_t width = end - start;
  if (std::optional<std::string> text = format_fixed_width_integer(value, width)) {
    line.put_at_column(start, *text);
    return;
  }
  const std::int64_t clamp = clamp_of(width, value < 0);
  notes.clamps.push_back(core::str_cat(label, " ", value, " clamped to ", clamp));
  line.put_at_column(start, format_fixed_width_integer(clamp, width).value_or(""));
}

void put_ucte_text_field(FixedColumnLine& line, UcteWriteNotes& notes, std::size_t start, std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  // Drops trailing white space but keeps leading white space, by cutting from the original start
  // to the end of the trimmed part.
  std::string_view kept = text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
  if (trimmed.empty()) kept = {};
  std::string cleaned{kept};
  if (std::optional<std::string> replaced = sanitize_text_field(kept, "", ' ')) {
    cleaned = std::move(*replaced);
    ++notes.names_with_line_breaks;
  }
  std::size_t characters = 0;
  std::size_t cut = cleaned.size();
  for (std::size_t at = 0; at < cleaned.size(); ++at) {
    // UTF-8 continuation bytes have the form 10xxxxxx and don't start a character, so the limit of
    // 12 counts code points rather than bytes.
    if ((static_cast<unsigned char>(cleaned[at]) & 0xC0) == 0x80) continue;
    if (characters++ == 12) {
      // Cuts where the thirteenth character begins, so no multi-byte sequence is split: thirteen
      // two-byte letters shrink from 26 to 24 bytes.
      cut = at;
      break;
    }
  }
  if (cut < cleaned.size()) {
    cleaned.resize(cut);
    ++notes.names_shortened;
  }
  if (!cleaned.empty()) line.put_at_column(start, cleaned);
}

}  // namespace kelvane::tx
