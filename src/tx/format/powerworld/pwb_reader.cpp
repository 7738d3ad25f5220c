#include "tx/format/powerworld/pwb_reader.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/validation/text.h"
#include "tx/format/mod/text_cells.h"
#include "tx/format/pandapower/numbered_entry.h"
#include "tx/format/powerworld/auxiliary_reader.h"
#include "tx/format/powerworld/findings.h"
#include "tx/format/powerworld/pwb_records.h"
#include "tx/indexed/island_references.h"
#include "tx/network/reference_check.h"

namespace kelvane::tx {
namespace {

constexpr std::uint64_t k_magic = 15000;
constexpr std::uint64_t k_format_word = 20;
constexpr std::uint64_t k_minimum_length = 64;
constexpr std::uint64_t k_bus_area = 65'536;
constexpr std::uint64_t k_max_table_count = 10'000'000;

constexpr std::uint32_t k_variable_id = 0x000001;
constexpr std::uint32_t k_presence = 0x000100;
constexpr std::uint32_t k_separator = 0x010000;

struct Era {
  std::uint64_t word;
  std::uint32_t capabilities;
};
constexpr Era k_eras[] = {{338, 0x000001}, {368, 0x000001}, {425, 0x000001}, {483, 0x000100}, {508, 0x000101},
                          {537, 0x000101}, {550, 0x000100}, {551, 0x000100}, {554, 0x010000}};

CaseError pwb_refusal(std::string message) { return CaseError{CaseError::FormatRead{k_powerworld_pwb_label, std::move(message)}}; }

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// ---- Run memos (device records) ----
//
// A memo entry keeps where its records lie, the start and end offset of each, not the records: a
// chain's records are decoded again from their starts when it is assembled (a decoder reads the
// bytes alone, so a record that decoded once decodes alike). What the search holds so grows by 16
// bytes for each record of a run, not by a decoded record's size (a few hundred bytes); the work of
// keeping a record is still counted at its decoded size.

struct RunEntry {
  std::vector<std::uint64_t> starts;
  std::vector<std::uint64_t> ends;
  // The window after the last record, in which the next one is sought.
  std::uint64_t window = k_pwb_window;
  bool exhausted = false;

  std::size_t size() const noexcept { return starts.size(); }
};

// What one record of a run holds, and what a memo node holds beside its records.
constexpr std::uint64_t k_held_per_record = 2 * sizeof(std::uint64_t);
constexpr std::uint64_t k_held_per_entry = k_pwb_map_node_bytes + sizeof(RunEntry);

// Appends a record of `decoded` bytes to an entry: false, with nothing appended, when its work or
// the memory its lists would grow by is over the budget. The lists grow by doubling, and what they
// take is charged as taken.
bool append_record(RunEntry& entry, std::uint64_t start, std::uint64_t end, std::uint64_t decoded,
                   PwbBudget& budget) {
  std::uint64_t grown = 0;
  std::size_t room = entry.starts.capacity();
  if (entry.starts.size() == room) {
    room = std::max<std::size_t>(4, 2 * room);
    grown = (room - entry.starts.capacity()) * k_held_per_record;
  }
  if (!budget.charge(decoded, grown)) return false;
  if (grown != 0) {
    entry.starts.reserve(room);
    entry.ends.reserve(room);
  }
  entry.starts.push_back(start);
  entry.ends.push_back(end);
  return true;
}

// An entry of one record.
RunEntry first_record_entry(std::uint64_t start, std::uint64_t end, std::uint64_t window) {
  RunEntry entry;
  entry.starts.reserve(1);
  entry.ends.reserve(1);
  entry.starts.push_back(start);
  entry.ends.push_back(end);
  entry.window = window;
  return entry;
}

// The first `count` records of an entry, decoded again from their starts; none when one of them no
// longer decodes (which a decoder of the bytes alone never does).
template <class Decode>
auto decode_records(const RunEntry& entry, std::size_t count, const Decode& decode)
    -> std::optional<std::vector<std::remove_cvref_t<decltype(*decode(std::uint64_t{0}).value)>>> {
  std::vector<std::remove_cvref_t<decltype(*decode(std::uint64_t{0}).value)>> records;
  records.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    auto decoded = decode(entry.starts[i]);
    if (!decoded.value) return std::nullopt;
    records.push_back(std::move(*decoded.value));
  }
  return records;
}

// Per offset where a record ended, the offset of the first record that decodes in the window it
// opens (`k_no_record` for none): runs from different starts meet at one record and go on alike,
// so each window is searched once.
inline constexpr std::uint64_t k_no_record = UINT64_MAX;
using NextRecords = std::unordered_map<std::uint64_t, std::uint64_t>;

struct RunMemo {
  std::unordered_map<std::uint64_t, RunEntry> entries;
  NextRecords next;
};

// The first `count` records of a memoised run entry. The entry (a node of its memo) outlives the
// view; a later request may extend it, so its offsets are looked up when used.
struct RunView {
  const RunEntry* entry = nullptr;
  std::size_t count = 0;
  std::uint64_t end = 0;

  template <class Decode>
  auto records(const Decode& decode) const {
    return decode_records(*entry, count, decode);
  }
};

// Records found one after another, with the offset after the last.
template <class T>
struct Run {
  std::vector<T> records;
  std::uint64_t end = 0;
};

// Grows a run entry until it holds `count` records: after each record, the next one is the first
// that decodes within the window the record opens. Every offset tried costs one work step and every
// record kept its weight in decoded records; a window without a record, or a spent budget, leaves
// the entry exhausted.
// With `known` (runs whose window is the same after every record), the windows already searched
// are looked up there rather than searched again.
template <class Decode, class Window, class Weight>
void extend_run(RunEntry& entry, std::uint64_t count, const PwbBytes& bytes, PwbBudget& budget, const Decode& decode,
                const Window& window, const Weight& weight, NextRecords* known = nullptr) {
  while (!entry.exhausted && entry.size() < count) {
    const std::uint64_t from = entry.ends.back();
    std::uint64_t begin = from;
    std::uint64_t to = std::min(saturating_add(from, entry.window), bytes.size());
    const auto held = known != nullptr ? known->find(from) : NextRecords::iterator{};
    if (known != nullptr && held != known->end()) {
      if (held->second == k_no_record) {
        entry.exhausted = true;
        break;
      }
      begin = held->second;
      to = begin + 1;
    }
    bool appended = false;
    bool spent = false;
    for (std::uint64_t at = begin; at < to; ++at) {
      if (!budget.step()) {
        entry.exhausted = true;
        spent = true;
        break;
      }
      auto next = decode(at);
      if (!next.value) continue;
      if (known != nullptr && held == known->end()) {
        known->emplace(from, at);
        budget.hold(k_pwb_map_node_bytes + 2 * sizeof(std::uint64_t));
      }
      const std::uint64_t kept = weight(*next.value);
      if (!budget.keep(kept) || !append_record(entry, at, next.end, sizeof(*next.value) + sizeof(std::uint64_t) + kept,
                                               budget)) {
        entry.exhausted = true;
        break;
      }
      entry.window = window(*next.value);
      appended = true;
      break;
    }
    if (!appended && !spent && known != nullptr && held == known->end()) {
      known->emplace(from, k_no_record);
      budget.hold(k_pwb_map_node_bytes + 2 * sizeof(std::uint64_t));
    }
    if (!appended) entry.exhausted = true;
  }
}

// One run request: N records of at least M bytes from P + 4 + gap, each next record sought
// within 1,024 bytes of the previous one's end. A start offset is decoded once: one where no record
// begins is remembered as an empty entry, since many table positions and gaps reach the same start.
template <class Decode>
std::optional<RunView> find_run(RunMemo& memo, const PwbBytes& bytes, PwbBudget& budget, std::uint64_t position,
                                std::uint64_t count, std::uint64_t minimum, std::uint64_t gap, const Decode& decode) {
  if (!budget.step()) return std::nullopt;
  const std::uint64_t start = position + 4 + gap;
  if (start > bytes.size() || count > (bytes.size() - start) / minimum) return std::nullopt;
  auto found = memo.entries.find(start);
  if (found == memo.entries.end()) {
    const auto first = decode(start);
    if (!first.value) {
      RunEntry none;
      none.exhausted = true;
      memo.entries.emplace(start, std::move(none));
      budget.hold(k_held_per_entry);
      return std::nullopt;
    }
    if (!budget.keep(1) ||
        !budget.charge(k_held_per_entry + sizeof(*first.value) + sizeof(std::uint64_t), k_held_per_entry + k_held_per_record)) {
      return std::nullopt;
    }
    found = memo.entries.emplace(start, first_record_entry(start, first.end, k_pwb_window)).first;
  }
  RunEntry& entry = found->second;
  if (count == 0 || entry.size() == 0) return std::nullopt;
  extend_run(entry, count, bytes, budget, decode, [](const auto&) { return k_pwb_window; },
             [](const auto&) { return std::uint64_t{1}; }, &memo.next);
  if (entry.size() < count) return std::nullopt;
  return RunView{&entry, static_cast<std::size_t>(count), entry.ends[count - 1]};
}

// ---- Bus runs ----

constexpr std::uint32_t k_bus_signature_mask = 0xFFFFCAAE;

struct BusRunEntry {
  RunEntry run;
  std::uint32_t signature = 0;
};
using BusRunMemo = std::unordered_map<std::uint64_t, BusRunEntry>;

std::uint64_t window_of(std::uint32_t flags) noexcept { return (flags & 0x10u) != 0 ? k_pwb_wide_window : k_pwb_window; }

std::uint64_t bus_weight(const PwbBusRecord& record) noexcept {
  return 1 + (record.bus.name ? record.bus.name->size() : 0);
}

std::optional<Run<PwbBusRecord>> find_bus_run(BusRunMemo& memo, const PwbBytes& bytes, std::uint64_t start,
                                              std::uint64_t count, PwbBudget& budget, std::uint64_t era) {
  auto found = memo.find(start);
  if (found == memo.end()) {
    PwbDecoded<PwbBusRecord> first = decode_pwb_bus_record(bytes, start, era);
    if (!first.value || !budget.keep(bus_weight(*first.value))) return std::nullopt;
    const std::uint64_t node = k_pwb_map_node_bytes + sizeof(BusRunEntry);
    if (!budget.charge(node + sizeof(PwbBusRecord) + sizeof(std::uint64_t) + bus_weight(*first.value),
                       node + k_held_per_record)) {
      return std::nullopt;
    }
    BusRunEntry entry{first_record_entry(start, first.end, window_of(first.value->flags)),
                      first.value->flags & k_bus_signature_mask};
    found = memo.emplace(start, std::move(entry)).first;
  }
  if (count == 0) return std::nullopt;
  BusRunEntry& entry = found->second;
  const auto matching = [&](std::uint64_t at) {
    PwbDecoded<PwbBusRecord> next = decode_pwb_bus_record(bytes, at, era);
    if (next.value && (next.value->flags & k_bus_signature_mask) != entry.signature) {
      return PwbDecoded<PwbBusRecord>::reject("bus record flags differ from the run's");
    }
    return next;
  };
  extend_run(entry.run, count, bytes, budget, matching,
             [](const PwbBusRecord& record) { return window_of(record.flags); }, bus_weight);
  if (entry.run.size() < count) return std::nullopt;
  auto records = decode_records(entry.run, static_cast<std::size_t>(count), matching);
  if (!records) return std::nullopt;
  return Run<PwbBusRecord>{std::move(*records), entry.run.ends[count - 1]};
}

// ---- Branch tables ----

using BranchMemo = std::unordered_map<std::uint64_t, RunEntry>;

// A branch table found: its first `count` records in a memo entry, and the offset after them.
struct BranchTable {
  const RunEntry* entry = nullptr;
  std::size_t count = 0;
  std::uint64_t end = 0;
};

// The branches of a table, decoded again from their starts, with the positions of those whose
// phase shift the record layout does not locate.
struct TableBranches {
  std::vector<Branch> branches;
  std::vector<std::size_t> shift_unread;
};

template <class Decode>
std::optional<TableBranches> table_branches(const BranchTable& table, const Decode& decode) {
  auto records = decode_records(*table.entry, table.count, decode);
  if (!records) return std::nullopt;
  TableBranches out;
  out.branches.reserve(records->size());
  for (PwbBranchRecord& record : *records) {
    if (record.shift_unread) out.shift_unread.push_back(out.branches.size());
    out.branches.push_back(std::move(record.branch));
  }
  return out;
}

std::optional<BranchTable> find_branch_table(const PwbBytes& bytes, std::uint64_t begin, const PwbKnownBuses& known,
                                             const PwbBusNames& names, BranchMemo& memo, bool era_554,
                                             PwbBudget& budget) {
  const auto decode = [&](std::uint64_t at) { return decode_pwb_branch_record(bytes, at, known, names); };
  if (bytes.size() < 4) return std::nullopt;
  const std::uint64_t last = std::min(saturating_add(begin, 2'048), bytes.size() - 4);
  for (std::uint64_t position = begin; position < last; ++position) {
    const std::uint64_t count = bytes.u32(position);
    if (count < 1 || count > k_max_table_count) continue;
    std::optional<std::uint64_t> first;
    bool abandoned = false;
    const std::uint64_t first_limit = std::min(position + 64, bytes.size());
    for (std::uint64_t at = position + 4; at < first_limit; ++at) {
      if (!budget.step()) {
        abandoned = true;
        break;
      }
      if (decode(at).value) {
        first = at;
        break;
      }
    }
    if (abandoned || !first) continue;
    std::vector<std::uint64_t> counts{count};
    if (era_554 && count > 1) counts.push_back(count - 1);
    for (const std::uint64_t n : counts) {
      if (n > (bytes.size() - (position + 4)) / 24) continue;
      auto found = memo.find(*first);
      if (found == memo.end()) {
        PwbDecoded<PwbBranchRecord> record = decode(*first);
        if (!record.value || !budget.keep(1)) continue;
        if (!budget.charge(k_held_per_entry + sizeof(PwbBranchRecord) + sizeof(std::uint64_t),
                           k_held_per_entry + k_held_per_record)) {
          return std::nullopt;
        }
        found = memo.emplace(*first, first_record_entry(*first, record.end, window_of(record.value->flags))).first;
      }
      RunEntry& entry = found->second;
      extend_run(entry, n, bytes, budget, decode,
                 [](const PwbBranchRecord& record) { return window_of(record.flags); },
                 [](const PwbBranchRecord&) { return std::uint64_t{1}; });
      if (entry.size() < n) continue;
      const std::uint64_t end = entry.ends[n - 1];
      // The window after the n-th record (the entry may hold more records than n).
      const PwbDecoded<PwbBranchRecord> last_record = decode(entry.starts[n - 1]);
      if (!last_record.value) continue;
      const std::uint64_t check_to = std::min(saturating_add(end, window_of(last_record.value->flags)), bytes.size());
      bool continues = false;
      for (std::uint64_t at = end; at < check_to; ++at) {
        if (!budget.step()) return std::nullopt;
        if (decode(at).value) {
          continues = true;
          break;
        }
      }
      if (continues) continue;
      return BranchTable{&entry, static_cast<std::size_t>(n), end};
    }
  }
  return std::nullopt;
}

// ---- Chains ----

struct Gaps {
  std::uint64_t loads = 128;
  std::uint64_t variable_id = 128;
};

struct ChainOutcome {
  CaseResult<BalancedNetwork> network;
  bool untailed = false;
  std::uint64_t size = 0;
  std::uint64_t end = 0;  // the offset after the branch table
  std::vector<std::size_t> shift_unread;  // the branches whose phase shift was not read
};

// Whether a chain that assembles replaces a best one that assembled too.
bool replaces_when_ok(const ChainOutcome& fresh, const ChainOutcome& best) {
  if (fresh.size != best.size) return fresh.size > best.size;
  return best.untailed && !fresh.untailed;
}

// Whether a newly assembled chain replaces the best one kept so far.
bool replaces(const ChainOutcome& fresh, const ChainOutcome& best) {
  if (fresh.network.ok() != best.network.ok()) return fresh.network.ok();
  return replaces_when_ok(fresh, best);
}

enum class GeneratorLayout : std::uint8_t { presence, separator, tailed, untailed };

struct PwbScan {
  const PwbBytes& bytes;
  std::optional<std::string_view> case_name;
  std::uint64_t era;
  std::uint32_t capabilities;
  BusRunMemo& bus_memo;
  Gaps gaps;
  bool second_pass;
  PwbBudget& budget;
};

// The table positions of a window [from, to): each with a count of 1 to 10,000,000.
template <class Visit>
void each_table_position(const PwbScan& scan, std::uint64_t from, std::uint64_t to, const Visit& visit) {
  for (std::uint64_t position = from; position < to; ++position) {
    if (scan.budget.steps_spent()) return;
    const std::uint64_t count = scan.bytes.u32(position);
    if (count < 1 || count > k_max_table_count) continue;
    visit(position, count);
  }
}

class PwbCandidate {
 public:
  PwbCandidate(const PwbScan& scan, const std::vector<PwbBusRecord>& buses, std::uint64_t bus_end)
      : scan_(scan), bus_end_(bus_end), known_(bus_numbers(buses)) {
    for (const PwbBusRecord& record : buses) {
      buses_.push_back(record.bus);
      if (record.shunt) bus_shunts_.push_back(*record.shunt);
      if (record.bus.name) {
        std::string key{trim_white_space(*record.bus.name)};
        for (char& c : key) {
          if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        names_.insert_or_assign(std::move(key), record.bus.id);
      }
    }
    last_flags_ = buses.back().flags;
  }

  std::optional<ChainOutcome> run() {
    const PwbBytes& bytes = scan_.bytes;
    const std::uint64_t limit = bytes.size() - 4;
    const std::uint64_t to = std::min(saturating_add(bus_end_, window_of(last_flags_)), limit);
    each_table_position(scan_, bus_end_, to, [&](std::uint64_t position, std::uint64_t count) {
      for (std::uint64_t gap = 0; gap <= scan_.gaps.loads; ++gap) {
        auto loads = find_run(load_memo_, bytes, scan_.budget, position, count, 12, gap, [&](std::uint64_t at) {
          return decode_load_record(bytes, at, known_);
        });
        if (loads) generators_after(*loads);
      }
    });
    return std::move(best_);
  }

 private:
  static PwbKnownBuses bus_numbers(const std::vector<PwbBusRecord>& buses) {
    std::vector<std::uint64_t> numbers;
    numbers.reserve(buses.size());
    for (const PwbBusRecord& record : buses) numbers.push_back(record.bus.id);
    return PwbKnownBuses(numbers);
  }

  bool admits(std::uint32_t capability) const noexcept { return (scan_.capabilities & capability) != 0; }

  struct GeneratorTable {
    RunView run;
    GeneratorLayout layout = GeneratorLayout::presence;
  };

  // The generator record of a layout at `at`.
  PwbDecoded<Generator> decode_generator(GeneratorLayout layout, std::uint64_t at) const {
    switch (layout) {
      case GeneratorLayout::presence: return decode_presence_generator(scan_.bytes, at, known_);
      case GeneratorLayout::separator: return decode_separator_generator(scan_.bytes, at, known_);
      case GeneratorLayout::tailed: return decode_variable_id_generator(scan_.bytes, at, known_, true);
      case GeneratorLayout::untailed: return decode_variable_id_generator(scan_.bytes, at, known_, false);
    }
    return PwbDecoded<Generator>::reject("no such generator layout");  // not reached
  }

  void generator_layout(std::uint64_t loads_end, GeneratorLayout layout, std::uint64_t minimum, std::uint64_t max_gap,
                        RunMemo& memo, std::vector<GeneratorTable>& tables) {
    const auto decode = [&](std::uint64_t at) { return decode_generator(layout, at); };
    const PwbBytes& bytes = scan_.bytes;
    const std::uint64_t to = std::min(saturating_add(loads_end, k_pwb_window), bytes.size() - 4);
    // The tables whose count stands at a position depend on that position alone, and the windows
    // after the ends of load runs overlap: each position is searched once per layout.
    auto& searched = searched_positions_[static_cast<std::size_t>(layout)];
    each_table_position(scan_, loads_end, to, [&](std::uint64_t position, std::uint64_t count) {
      auto [found, added] = searched.try_emplace(position);
      std::vector<GeneratorTable>& held = found->second;
      if (added) {
        for (std::uint64_t gap = 0; gap <= max_gap; ++gap) {
          auto generators = find_run(memo, bytes, scan_.budget, position, count, minimum, gap, decode);
          if (generators && !followed_by_generator(generators->end)) {
            held.push_back(GeneratorTable{*generators, layout});
          }
        }
        scan_.budget.hold(k_pwb_map_node_bytes + sizeof(held) + held.size() * sizeof(GeneratorTable));
      }
      tables.insert(tables.end(), held.begin(), held.end());
    });
  }

  // The generator tables that may follow a load table ending at `loads_end`, in search order. They
  // depend on that offset alone, and many load runs (of other counts and starts) end at the same
  // record boundary, so each offset is searched once.
  const std::vector<GeneratorTable>& generator_tables(std::uint64_t loads_end) {
    auto [found, added] = generator_tables_.try_emplace(loads_end);
    if (!added) return found->second;
    std::vector<GeneratorTable>& tables = found->second;
    if (admits(k_presence)) generator_layout(loads_end, GeneratorLayout::presence, 40, 128, presence_memo_, tables);
    if (admits(k_separator)) generator_layout(loads_end, GeneratorLayout::separator, 40, 128, separator_memo_, tables);
    if (admits(k_variable_id)) {
      generator_layout(loads_end, GeneratorLayout::tailed, 38, scan_.gaps.variable_id, tailed_memo_, tables);
      generator_layout(loads_end, GeneratorLayout::untailed, 32, scan_.gaps.variable_id, untailed_memo_, tables);
    }
    scan_.budget.hold(k_pwb_map_node_bytes + sizeof(tables) + tables.capacity() * sizeof(GeneratorTable));
    return tables;
  }

  void generators_after(const RunView& loads) {
    // `chains` adds no generator table, so the list stays in place while it is walked.
    for (const GeneratorTable& table : generator_tables(loads.end)) chains(loads, table);
  }

  // Whether one more generator record of an admitted layout decodes within 1,024 bytes.
  bool followed_by_generator(std::uint64_t end) {
    const PwbBytes& bytes = scan_.bytes;
    const std::uint64_t to = std::min(saturating_add(end, k_pwb_window), bytes.size());
    for (std::uint64_t at = end; at < to; ++at) {
      if (!scan_.budget.step()) return false;
      if (admits(k_variable_id) && decode_variable_id_generator(bytes, at, known_, false).value) return true;
      if (admits(k_presence) && decode_presence_generator(bytes, at, known_).value) return true;
      if (admits(k_separator) && decode_separator_generator(bytes, at, known_).value) return true;
    }
    return false;
  }

  void offer(const RunView& loads, const GeneratorTable& generators, std::vector<Shunt> shunts,
             const BranchTable& branches) {
    const bool untailed = generators.layout == GeneratorLayout::untailed;
    ChainOutcome outcome{CaseError{CaseError::FormatRead{k_powerworld_pwb_label, ""}}, untailed, 0, branches.end, {}};
    outcome.size = loads.count + generators.run.count + shunts.size() + branches.count;
    // A chain that could not replace the best one even if it assembled is not assembled.
    if (best_ && best_->network.ok() && !replaces_when_ok(outcome, *best_)) return;
    auto load_records = loads.records([&](std::uint64_t at) { return decode_load_record(scan_.bytes, at, known_); });
    auto generator_records =
        generators.run.records([&](std::uint64_t at) { return decode_generator(generators.layout, at); });
    auto branch_records = table_branches(branches, [&](std::uint64_t at) {
      return decode_pwb_branch_record(scan_.bytes, at, known_, names_);
    });
    if (!load_records || !generator_records || !branch_records) return;
    outcome.shift_unread = std::move(branch_records->shift_unread);
    outcome.network = assemble_pwb_network(scan_.case_name, buses_, std::move(*load_records), std::move(shunts),
                                           std::move(branch_records->branches), std::move(*generator_records));
    if (!best_ || replaces(outcome, *best_)) best_ = std::move(outcome);
  }

  // The branch table that starts within 2,048 bytes of `begin`. It depends on that offset alone,
  // and the generator and shunt tables of many chains end at the same offset, so each offset is
  // searched once.
  const std::optional<BranchTable>& branch_table_after(std::uint64_t begin) {
    auto [found, added] = branch_tables_.try_emplace(begin);
    if (added) {
      found->second = find_branch_table(scan_.bytes, begin, known_, names_, branch_memo_, scan_.era == 554,
                                        scan_.budget);
      scan_.budget.hold(k_pwb_map_node_bytes + sizeof(found->second));
    }
    return found->second;
  }

  void direct_chain(const RunView& loads, const GeneratorTable& generators) {
    if (const auto& branches = branch_table_after(generators.run.end)) offer(loads, generators, bus_shunts_, *branches);
  }

  // A shunt table and the branch table after it.
  struct ShuntChain {
    RunView shunts;
    BranchTable branches;
  };

  // The shunt tables after a generator table ending at `end` that a branch table follows, in search
  // order. They depend on that offset alone, and the generator tables of many load runs end at the
  // same offset, so each offset is searched once.
  const std::vector<ShuntChain>& shunt_chains_after(std::uint64_t end) {
    auto [found, added] = shunt_chains_.try_emplace(end);
    if (!added) return found->second;
    std::vector<ShuntChain>& held = found->second;
    const PwbBytes& bytes = scan_.bytes;
    const std::uint64_t to = std::min(saturating_add(end, k_pwb_window), bytes.size() - 4);
    each_table_position(scan_, end, to, [&](std::uint64_t position, std::uint64_t count) {
      for (std::uint64_t gap = 0; gap <= 48; ++gap) {
        auto shunts = find_run(shunt_memo_, bytes, scan_.budget, position, count, 28, gap,
                               [&](std::uint64_t at) { return decode_shunt_record(bytes, at, known_); });
        if (!shunts) continue;
        if (const auto& branches = branch_table_after(shunts->end)) held.push_back(ShuntChain{*shunts, *branches});
      }
    });
    scan_.budget.hold(k_pwb_map_node_bytes + sizeof(held) + held.capacity() * sizeof(ShuntChain));
    return held;
  }

  void chains(const RunView& loads, const GeneratorTable& generators) {
    const PwbBytes& bytes = scan_.bytes;
    if (!bus_shunts_.empty()) direct_chain(loads, generators);
    // `offer` adds no shunt chain, so the list stays in place while it is walked.
    for (const ShuntChain& chain : shunt_chains_after(generators.run.end)) {
      auto found = chain.shunts.records([&](std::uint64_t at) { return decode_shunt_record(bytes, at, known_); });
      if (!found) continue;
      std::vector<Shunt> all = std::move(*found);
      for (const Shunt& bus_shunt : bus_shunts_) {
        const bool repeated = std::any_of(all.begin(), all.end(), [&](const Shunt& held) {
          return held.bus == bus_shunt.bus && std::fabs(held.g - bus_shunt.g) <= 1e-9 &&
                 std::fabs(held.b - bus_shunt.b) <= 1e-9;
        });
        if (!repeated) all.push_back(bus_shunt);
      }
      offer(loads, generators, std::move(all), chain.branches);
    }
    direct_chain(loads, generators);
  }

  const PwbScan& scan_;
  std::unordered_map<std::uint64_t, std::vector<GeneratorTable>> generator_tables_;
  std::unordered_map<std::uint64_t, std::vector<GeneratorTable>> searched_positions_[4];
  std::uint64_t bus_end_;
  std::uint32_t last_flags_ = 0;
  PwbKnownBuses known_;
  PwbBusNames names_;
  std::vector<Bus> buses_;
  std::vector<Shunt> bus_shunts_;
  RunMemo load_memo_;
  RunMemo presence_memo_;
  RunMemo separator_memo_;
  RunMemo tailed_memo_;
  RunMemo untailed_memo_;
  RunMemo shunt_memo_;
  BranchMemo branch_memo_;
  std::unordered_map<std::uint64_t, std::optional<BranchTable>> branch_tables_;
  std::unordered_map<std::uint64_t, std::vector<ShuntChain>> shunt_chains_;
  std::optional<ChainOutcome> best_;
};

bool has_duplicate_numbers(const std::vector<PwbBusRecord>& buses) {
  std::unordered_set<std::uint64_t> seen;
  for (const PwbBusRecord& record : buses) {
    if (!seen.insert(record.bus.id).second) return true;
  }
  return false;
}

std::optional<ChainOutcome> scan_pwb_tables(const PwbScan& scan) {
  const PwbBytes& bytes = scan.bytes;
  const std::uint64_t last = std::min(bytes.size() - 4, k_bus_area);
  for (std::uint64_t position = 32; position < last; ++position) {
    if (scan.budget.steps_spent()) break;
    const std::uint64_t count = bytes.u32(position);
    std::uint64_t first_gap = 0;
    std::uint64_t last_gap = 0;
    if (!scan.second_pass) {
      if (count < 1 || count > 2'000'000) continue;
      last_gap = count <= 255 ? 48 : 96;
    } else {
      if (count < 1 || count > 255) continue;
      first_gap = 49;
      last_gap = 96;
    }
    for (std::uint64_t gap = first_gap; gap <= last_gap; ++gap) {
      if (!scan.budget.step()) continue;
      const std::uint64_t start = position + 4 + gap;
      if (start > bytes.size() || (bytes.size() - start) / 32 < count) continue;
      auto buses = find_bus_run(scan.bus_memo, bytes, start, count, scan.budget, scan.era);
      if (!buses || has_duplicate_numbers(buses->records)) continue;
      PwbCandidate candidate(scan, buses->records, buses->end);
      if (auto best = candidate.run()) return best;
    }
  }
  return std::nullopt;
}

// Two bus records within the first 64 KiB, the second after the first one's voltage block.
bool bus_layout_present(const PwbBytes& bytes, std::uint64_t era) {
  const std::uint64_t area = std::min(bytes.size(), k_bus_area);
  std::uint64_t from = 32;
  for (int found = 0; found < 2; ++found) {
    bool decoded = false;
    for (std::uint64_t at = from; at + 9 <= area; ++at) {
      PwbDecoded<PwbBusRecord> record = decode_pwb_bus_record(bytes, at, era);
      if (record.value) {
        from = record.end;
        decoded = true;
        break;
      }
    }
    if (!decoded) return false;
  }
  return true;
}

// One finding for the branches read with phase shift 0 because their record layout locates none:
// their count and the first few.
void report_unread_shifts(const BalancedNetworkTables& network, const std::vector<std::size_t>& positions,
                          FindingCollector& findings) {
  constexpr std::size_t k_listed = 5;
  std::string first;
  for (std::size_t i = 0; i < positions.size() && i < k_listed; ++i) {
    const Branch& branch = network.branches[positions[i]];
    first += core::str_cat(i == 0 ? "" : ", ", branch.from, " to ", branch.to);
  }
  const std::string more =
      positions.size() > k_listed ? core::str_cat(" and ", positions.size() - k_listed, " more") : std::string{};
  record_finding(findings, k_read_powerworld_value_defaulted,
                 core::str_cat(positions.size(),
                               " branch record(s) read with phase shift 0, their shift not read: the validated .pwb "
                               "branch record layouts do not locate a transformer's phase shift (nor does a legacy "
                               "tail tell a ratio-1 transformer from a line), so a phase-shifting transformer reads as "
                               "unshifted (",
                               first, more, ")"));
}

}  // namespace

CaseResult<BalancedNetwork> assemble_pwb_network(std::optional<std::string_view> case_name, std::vector<Bus> buses,
                                                 std::vector<Load> loads, std::vector<Shunt> shunts,
                                                 std::vector<Branch> branches, std::vector<Generator> generators) {
  promote_generator_buses(buses, generators);
  for (std::size_t i = 0; i < loads.size(); ++i) find_numbered_entry(loads[i].extras, {"LoadID"}, i);
  for (std::size_t i = 0; i < shunts.size(); ++i) find_numbered_entry(shunts[i].extras, {"ShuntID"}, i);
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t> parallel;
  for (Branch& branch : branches) {
    const std::uint64_t k = ++parallel[{branch.from, branch.to}];
    find_numbered_entry(branch.extras, {"LineCircuit"}, k - 1);
  }
  BalancedNetworkTables body;
  body.name = case_name ? std::string{*case_name} : std::string{"case"};
  body.base_mva = 100.0;
  body.base_frequency = 60.0;
  body.source_format = SourceFormat::powerworld_pwb;
  body.generated_uids.set(UidSet{});
  if (std::any_of(buses.begin(), buses.end(), [](const Bus& bus) { return bus.location.has_value(); })) {
    body.geo = GeoMeta{CoordinateSpace{CoordinateSpaceKind::geographic, {}, {}}, {}};
  }
  body.buses = SharedList<Bus>(std::move(buses));
  body.loads = SharedList<Load>(std::move(loads));
  body.shunts = SharedList<Shunt>(std::move(shunts));
  body.branches = SharedList<Branch>(std::move(branches));
  body.generators = SharedList<Generator>(std::move(generators));
  BalancedNetwork network{std::move(body)};
  if (auto checked = check_network_references(network, k_powerworld_pwb_label); !checked.ok()) {
    return std::move(checked).error();
  }
  return network;
}

CaseResult<BalancedNetwork> read_powerworld_pwb(std::string_view data, std::optional<std::string_view> case_name,
                                                FindingCollector& findings) {
  const PwbBytes bytes(data);
  if (bytes.size() < k_minimum_length || bytes.u64(0) != k_magic) {
    return pwb_refusal(
        "not a recognized PowerWorld binary case (header magic mismatch); only the validated .pwb layouts are read");
  }
  const std::uint64_t era = bytes.u64(8);
  const std::uint64_t format_word = bytes.u64(16);
  const Era* known_era = nullptr;
  for (const Era& candidate : k_eras) {
    if (candidate.word == era) known_era = &candidate;
  }
  if (format_word != k_format_word || known_era == nullptr) {
    return pwb_refusal(core::str_cat(
        "unsupported PowerWorld .pwb vintage: header format words (", era, ", ", format_word,
        "); the decoded eras are 338/368/425/483/508/537/550/551/554 with 20; only the validated "
        "338/368/425/483/508/537/550/551/554 layouts are decoded (see src/tx/format/powerworld/FORMAT.md)"));
  }
  if (!bus_layout_present(bytes, era)) return pwb_refusal("no recognized bus record layout in the leading 64 KiB");

  PwbBudget budget = PwbBudget::for_input(bytes.size());
  BusRunMemo bus_memo;
  std::vector<std::pair<bool, Gaps>> attempts;
  if (era == 425) {
    attempts = {{false, {48, 48}}, {false, {128, 128}}, {true, {48, 48}}, {true, {128, 128}}};
  } else {
    attempts = {{false, {128, 128}}, {true, {128, 128}}};
  }
  std::optional<ChainOutcome> outcome;
  for (const auto& [second_pass, gaps] : attempts) {
    const PwbScan scan{bytes, case_name, era, known_era->capabilities, bus_memo, gaps, second_pass, budget};
    outcome = scan_pwb_tables(scan);
    if (outcome) break;
  }
  if (!outcome) {
    if (budget.exceeded()) return pwb_refusal("table search exceeded its work budget; the bytes are not a decodable .pwb layout");
    return pwb_refusal("no table chain matches the validated .pwb layouts (buses, loads, generators, shunts, branches in "
                   "sequence)");
  }
  if (!outcome->network.ok()) return std::move(outcome->network).error();
  BalancedNetwork network = std::move(outcome->network).value();
  const std::size_t generators = network->generators.size();
  if (outcome->untailed && generators > 0) {
    record_finding(findings, k_read_powerworld_value_defaulted,
                   core::str_cat(generators,
                                 " generator(s) read as in service, their status not read: this .pwb generator record "
                                 "carries no status tail, so an open machine is indistinguishable from a closed one"));
  }
  if (!outcome->shift_unread.empty()) report_unread_shifts(network.tables(), outcome->shift_unread, findings);
  // The validated bus record layouts locate no slack flag: each island with generation takes the bus
  // of its largest generator as its reference.
  for (const IslandReference& island : assign_island_references(network)) {
    record_finding(findings, k_read_powerworld_value_defaulted,
                   core::str_cat("no slack bus flag is located in this .pwb bus record layout: ",
                                 island_reference_note(network.tables(), island)));
  }
  record_finding(findings, k_read_powerworld_retained_source_only,
                 core::str_cat("PowerWorld .pwb decodes buses, loads, generators, shunts and branches only; the ",
                               bytes.size() - outcome->end,
                               " byte(s) after the branch table (other object kinds, solution and display data) are "
                               "not decoded and survive only in the retained source for same-format writeback"));
  return network;
}

}  // namespace kelvane::tx
