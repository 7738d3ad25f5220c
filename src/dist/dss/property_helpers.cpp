// Property helpers of the typed OpenDSS passes.
#include "dist/dss/property_helpers.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <span>
#include <tuple>
#include <type_traits>

#include "core/json/float_text.h"
#include "core/json/tree_assembler.h"
#include "core/json/writer.h"
#include "core/validation/fast_text_hash.h"
#include "core/validation/short_text.h"
#include "core/validation/text.h"
#include "dist/dss/diagnostics.h"
#include "dist/dss/length_units.h"

namespace kelvane::dist {
namespace {

using core::str_cat;

constexpr std::uint64_t k_max_count = 64;

// The builder of one-value trees, kept per thread so that its working lists are allocated once.
core::json::TreeBuilder& scalar_builder() {
  thread_local core::json::TreeBuilder builder;
  return builder;
}

DssExtraItem json_string(std::string_view text) { return DssExtraItem::text(text); }
DssExtraItem property_json_number(double value) { return DssExtraItem::number(value); }
DssExtraItem json_unsigned(std::uint64_t value) { return DssExtraItem::unsigned_integer(value); }

// Writes a held JSON value into a builder.
void write_value(core::json::TreeBuilder& builder, const core::json::Value& value) {
  switch (value.kind()) {
    case core::json::ValueKind::null: builder.null_value(); break;
    case core::json::ValueKind::boolean: builder.bool_value(value.as_bool()); break;
    case core::json::ValueKind::string: builder.string_value(value.as_string()); break;
    case core::json::ValueKind::number: {
      const core::json::Number number = value.as_number();
      if (number.kind == core::json::NumberKind::u64) builder.u64_value(number.u64);
      else if (number.kind == core::json::NumberKind::i64) builder.i64_value(number.i64);
      else builder.f64_number(number.f64);
      break;
    }
    case core::json::ValueKind::array:
      builder.begin_array(value.size());
      for (std::size_t i = 0; i < value.size(); ++i) write_value(builder, value.element(i));
      builder.end_array();
      break;
    case core::json::ValueKind::object:
      builder.begin_object();
      for (std::size_t i = 0; i < value.size(); ++i) {
        builder.key(value.member_name(i));
        write_value(builder, value.member_value(i));
      }
      builder.end_object();
      break;
  }
}

// A decimal number as written (finite or not), or inf, infinity, nan in any case, with a sign.
bool looks_like_plain_decimal(std::string_view text) {
  if (is_dss_decimal_text(text)) return true;
  std::string_view body = text;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
  const std::string folded = dss_fold(body);
  return folded == "inf" || folded == "infinity" || folded == "nan";
}

// Reports an unusable value of the viewed object once per property and keeps its text.
void report_unusable_text(DssReadContext& context, PropertyView& view, const RawProperty& property,
                          std::string_view failure, std::string_view kept) {
  const std::string_view name = property.name ? std::string_view{*property.name} : std::string_view{};
  if (!view.note_unusable(name, property.value)) return;
  add_finding(context, core::new_diagnostic(
                           k_read_dss_value_defaulted,
                           str_cat(view.class_name(), " ", view.name(), ": `", name, "` value `",
                                   core::display_cut(property.value), "` ", failure, "; ", kept, " kept")));
}

void report_unusable(DssReadContext& context, PropertyView& view, const RawProperty& property,
                     const DssNumberError& error, std::string_view kept) {
  report_unusable_text(context, view, property,
                       error.kind == DssNumberError::Kind::NotFinite ? "does not evaluate to a finite number"
                                                                     : "does not evaluate",
                       kept);
}

}  // namespace

core::json::ValueTree dss_json_string(std::string_view text) {
  core::json::TreeBuilder& builder = scalar_builder();
  builder.string_value(text);
  return builder.finish();
}

core::json::ValueTree dss_json_number(double value) {
  core::json::TreeBuilder& builder = scalar_builder();
  if (std::isfinite(value)) builder.f64_number(value);
  else builder.null_value();
  return builder.finish();
}

core::json::ValueTree dss_json_unsigned(std::uint64_t value) {
  core::json::TreeBuilder& builder = scalar_builder();
  builder.u64_value(value);
  return builder.finish();
}

core::json::ValueTree dss_json_copy(const core::json::Value& value) {
  core::json::TreeBuilder builder;
  write_value(builder, value);
  return builder.finish();
}

DssExtraItem DssExtraItem::text(std::string_view text) {
  DssExtraItem item;
  item.kind_ = Kind::text;
  item.text_.assign(text);
  return item;
}

DssExtraItem DssExtraItem::number(double value) {
  DssExtraItem item;
  item.kind_ = Kind::number;
  item.number_ = value;
  return item;
}

DssExtraItem DssExtraItem::unsigned_integer(std::uint64_t value) {
  DssExtraItem item;
  item.kind_ = Kind::unsigned_integer;
  item.integer_ = value;
  return item;
}

DssExtraItem DssExtraItem::copy(const core::json::Value& value) {
  DssExtraItem item;
  item.kind_ = Kind::copy;
  item.copy_ = std::make_shared<const core::json::ValueTree>(dss_json_copy(value));
  return item;
}

void DssExtraItem::write(core::json::TreeBuilder& builder) const {
  switch (kind_) {
    case Kind::text: builder.string_value(text_); break;
    case Kind::number:
      if (std::isfinite(number_)) builder.f64_number(number_);
      else builder.null_value();
      break;
    case Kind::unsigned_integer: builder.u64_value(integer_); break;
    case Kind::copy: write_value(builder, copy_->root()); break;
  }
}

core::json::ValueTree::Node DssExtraItem::node(core::json::TreeAssembler& assembler) const {
  using core::json::TreeAssembler;
  switch (kind_) {
    case Kind::text: return TreeAssembler::string_node(assembler.text(text_));
    case Kind::number: return TreeAssembler::plain_float_node(number_);
    case Kind::unsigned_integer:
      return core::json::ValueTree::Node{integer_, core::json::internal::header(core::json::internal::Tag::u64, 0)};
    case Kind::copy: break;
  }
  return TreeAssembler::null_node();
}

std::optional<std::uint64_t> DssExtraItem::key_hash() const noexcept {
  switch (kind_) {
    case Kind::text: return core::fast_text_hash(text_);
    case Kind::number: return core::mix_bits(std::bit_cast<std::uint64_t>(number_) ^ 0x9E3779B97F4A7C15ULL);
    case Kind::unsigned_integer: return core::mix_bits(integer_ ^ 0xC2B2AE3D27D4EB4FULL);
    case Kind::copy: break;
  }
  return std::nullopt;
}

bool DssExtraItem::same_key(const DssExtraItem& other) const noexcept {
  if (kind_ != other.kind_) return false;
  switch (kind_) {
    case Kind::text: return core::same_short_text(text_, other.text_);
    case Kind::number: return std::bit_cast<std::uint64_t>(number_) == std::bit_cast<std::uint64_t>(other.number_);
    case Kind::unsigned_integer: return integer_ == other.integer_;
    case Kind::copy: return false;
  }
  return false;
}

bool DssExtras::same_keys(const DssExtras& other) const noexcept {
  if (entries_.size() != other.entries_.size()) return false;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (!core::same_short_text(entries_[i].first, other.entries_[i].first) ||
        !entries_[i].second.same_key(other.entries_[i].second)) {
      return false;
    }
  }
  return true;
}

core::json::ValueTree DssExtraItem::tree() const {
  core::json::TreeBuilder builder;
  write(builder);
  return builder.finish();
}

DssExtras::DssExtras(std::initializer_list<std::pair<std::string_view, core::json::ValueTree>> values) {
  for (const auto& [name, value] : values) insert_or_assign(name, DssExtraItem::copy(value.root()));
}

core::json::ValueTree DssExtras::at(std::string_view name) const {
  for (const Entry& entry : entries_) {
    if (entry.first == name) return entry.second.tree();
  }
  return core::json::ValueTree{};
}

std::vector<DssExtras::Entry>::iterator DssExtras::lower_bound(std::string_view name) {
  return std::lower_bound(entries_.begin(), entries_.end(), name,
                          [](const Entry& entry, std::string_view wanted) { return std::string_view{entry.first} < wanted; });
}

// In line in each setter, as the bodies it holds were.
template <bool replace, class Value>
[[gnu::always_inline]] inline void DssExtras::put(std::string_view name, Value&& value) {
  constexpr bool text = std::is_same_v<std::remove_cvref_t<Value>, std::string_view>;
  // A pass most often adds names past the last one held: they go to the end without a search.
  if (entries_.empty() || std::string_view{entries_.back().first} < name) {
    // The name is made in its place, not made and then moved there.
    if constexpr (text) {
      entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(name), std::forward_as_tuple())
          .second.assign_text(value);
    } else {
      entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(name),
                            std::forward_as_tuple(std::forward<Value>(value)));
    }
    return;
  }
  const auto at = lower_bound(name);
  if (at != entries_.end() && at->first == name) {
    if constexpr (replace) {
      if constexpr (text) {
        at->second.assign_text(value);
      } else {
        at->second = std::forward<Value>(value);
      }
    }
    return;
  }
  if constexpr (text) {
    entries_.emplace(at, std::string{name}, DssExtraItem::text(value));
  } else {
    entries_.emplace(at, std::string{name}, std::forward<Value>(value));
  }
}

void DssExtras::insert_or_assign(std::string_view name, DssExtraItem value) { put<true>(name, std::move(value)); }

void DssExtras::emplace(std::string_view name, DssExtraItem value) { put<false>(name, std::move(value)); }

void DssExtras::insert_or_assign_text(std::string_view name, std::string_view text) { put<true>(name, text); }

void DssExtras::emplace_text(std::string_view name, std::string_view text) { put<false>(name, text); }

void DssExtras::erase(std::string_view name) {
  const auto at = lower_bound(name);
  if (at != entries_.end() && at->first == name) entries_.erase(at);
}

bool DssExtras::contains(std::string_view name) const {
  return std::any_of(entries_.begin(), entries_.end(), [name](const Entry& entry) { return entry.first == name; });
}

core::Extras dss_record_extras(const DssExtras& extras) {
  if (extras.empty()) return core::Extras{};
  // Extras of texts and numbers alone (nearly every element's) are laid out in a tree sized for
  // them: the names are in order already, so nothing is sorted or moved.
  std::size_t arena_bytes = 0;
  bool scalar = true;
  const std::string* last = nullptr;
  for (const auto& [name, value] : extras) {
    arena_bytes += name.size() + value.text_size();
    scalar = scalar && !value.is_copy() && (last == nullptr || std::string_view{*last} < std::string_view{name});
    last = &name;
  }
  if (scalar) {
    core::json::TreeAssembler assembler(2 * extras.size(), arena_bytes);
    for (const auto& [name, value] : extras) {
      const core::json::TreeAssembler::Text held_name = assembler.text(name);
      assembler.push_member(held_name, value.node(assembler));
    }
    return core::Extras{std::move(assembler).finish(core::json::TreeAssembler::sorted_object_node(0, extras.size()))};
  }
  thread_local core::json::TreeBuilder builder;
  builder.begin_object();
  for (const auto& [name, value] : extras) {
    builder.key(name);
    value.write(builder);
  }
  builder.end_object();
  return core::Extras{builder.finish()};
}

namespace pools {

// A table of values made once for the whole process and handed to every read: entries are added,
// never taken away, up to a bound, and are found without a lock. A feeder's elements carry a few
// small values (an extras object, a terminal list) that most reads of the process meet again, so
// a read then makes none of its own. Past the bound a read keeps such values to itself.
template <class Entry, std::size_t k_slot_bits, std::size_t k_max_held>
class ProcessTable {
 public:
  ProcessTable() = default;
  ProcessTable(const ProcessTable&) = delete;
  ProcessTable& operator=(const ProcessTable&) = delete;
  ~ProcessTable() {
    for (std::atomic<Entry*>& slot : slots_) delete slot.load(std::memory_order_acquire);
  }

  // The entry that `matches` among those placed from `hash`, or the one `make()` gives when none
  // does and the table has room; null when it has none or `make()` gives none.
  template <class Matches, class Make>
  const Entry* find_or_add(std::uint64_t hash, Matches&& matches, Make&& make) {
    std::unique_ptr<Entry> made;
    // At most half the slots are held, so a probe ends soon at an empty one. The bound is checked
    // before a slot is taken, not with it, so racing reads may fill more: a probe still ends after
    // one pass over the slots.
    std::size_t at = static_cast<std::size_t>((hash * 0x9E3779B97F4A7C15ULL) >> (64 - k_slot_bits));
    for (std::size_t probed = 0; probed < k_slots; ++probed, at = (at + 1) & k_mask) {
      Entry* held = slots_[at].load(std::memory_order_acquire);
      if (held == nullptr) {
        if (held_.load(std::memory_order_relaxed) >= k_max_held) return nullptr;
        if (!made) made = make();
        if (!made) return nullptr;
        if (slots_[at].compare_exchange_strong(held, made.get(), std::memory_order_acq_rel,
                                               std::memory_order_acquire)) {
          held_.fetch_add(1, std::memory_order_relaxed);
          return made.release();
        }
        // Another read placed an entry there first: it is compared as any other.
      }
      if (matches(*held)) return held;
    }
    return nullptr;
  }

  // Whether `find_or_add` may still add entries.
  bool has_room() const noexcept { return held_.load(std::memory_order_relaxed) < k_max_held; }

 private:
  static constexpr std::size_t k_slots = std::size_t{1} << k_slot_bits;
  static constexpr std::size_t k_mask = k_slots - 1;
  static_assert(2 * k_max_held <= k_slots);
  std::array<std::atomic<Entry*>, k_slots> slots_{};
  std::atomic<std::size_t> held_{0};
};

}  // namespace pools

// At most 512 objects of a few short entries: a few hundred kilobytes.
class DssExtrasPool::Table : public pools::ProcessTable<DssExtrasPool::Held, 10, 512> {};

namespace {

// The process's tables are never freed: a read still running on another thread while the
// process ends keeps using their entries.
DssExtrasPool::Table& process_extras() {
  static DssExtrasPool::Table& table = *new DssExtrasPool::Table;
  return table;
}

// A hash of the names and value keys of the extras; nothing when they hold a copied value or take
// more key bytes than `max_key_bytes`.
std::optional<std::uint64_t> extras_key_hash(const DssExtras& extras, std::size_t max_key_bytes) {
  std::uint64_t hash = extras.size();
  std::size_t key_bytes = 0;
  for (const auto& [name, value] : extras) {
    const std::optional<std::uint64_t> value_hash = value.key_hash();
    key_bytes += 2 + name.size() + value.key_size();
    if (!value_hash || key_bytes > max_key_bytes) return std::nullopt;
    hash = core::mix_bits(hash ^ core::fast_text_hash(name)) + *value_hash;
  }
  return hash;
}

}  // namespace

DssExtrasPool::DssExtrasPool() = default;
DssExtrasPool::~DssExtrasPool() = default;

core::Extras DssExtrasPool::extras_of(const DssExtras& extras) {
  if (extras.empty()) return core::Extras{};
  // The one served last is tried first: a run of elements of one kind most often holds one object.
  if (const Held* last = recent_[last_recent_]; last != nullptr && last->entries.same_keys(extras)) {
    return last->extras;
  }
  for (std::size_t i = 0; i < recent_.size(); ++i) {
    const Held* const recent = recent_[i];
    if (recent == nullptr) break;
    if (i != last_recent_ && recent->entries.same_keys(extras)) {
      last_recent_ = i;
      return recent->extras;
    }
  }
  const std::optional<std::uint64_t> hash = extras_key_hash(extras, k_max_key_bytes);
  if (!hash) return dss_record_extras(extras);
  const auto same = [&extras](const Held& held) { return held.entries.same_keys(extras); };
  const auto make = [&extras] { return std::make_unique<Held>(Held{extras, dss_record_extras(extras)}); };
  // Objects met by an earlier read of the process are taken from there, and new ones placed there
  // while it has room; the read's own table serves once it has none.
  const Held* held = process_extras().find_or_add(*hash, same, make);
  if (held == nullptr) {
    if (!own_) own_ = std::make_unique<Table>();
    held = own_->find_or_add(*hash, same, make);
  }
  if (held == nullptr) return dss_record_extras(extras);
  last_recent_ = next_recent_;
  recent_[next_recent_] = held;
  next_recent_ = (next_recent_ + 1) % recent_.size();
  return held->extras;
}

core::Extras dss_extras_with_text(const core::Extras& extras, std::string_view key, std::string_view text) {
  const core::json::Value object = extras.object();
  const std::size_t count = object.is_object() ? object.size() : 0;
  // The extras of a read hold their names in order (as `DssExtras` orders them): the text then
  // goes into its place in one pass. Others are ordered through `DssExtras` first.
  bool ordered = true;
  for (std::size_t i = 1; ordered && i < count; ++i) ordered = object.member_name(i - 1) < object.member_name(i);
  if (!ordered) {
    DssExtras entries;
    for (std::size_t i = 0; i < count; ++i) {
      entries.insert_or_assign(object.member_name(i), DssExtraItem::copy(object.member_value(i)));
    }
    entries.insert_or_assign(key, DssExtraItem::text(text));
    return dss_record_extras(entries);
  }
  thread_local core::json::TreeBuilder builder;
  builder.begin_object();
  bool placed = false;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view name = object.member_name(i);
    if (!placed && key <= name) {
      builder.key(key);
      builder.string_value(text);
      placed = true;
      if (name == key) continue;
    }
    builder.key(name);
    write_value(builder, object.member_value(i));
  }
  if (!placed) {
    builder.key(key);
    builder.string_value(text);
  }
  builder.end_object();
  return core::Extras{builder.finish()};
}

namespace {

struct HeldLabelList {
  TerminalList list;
};

// The short lists of labels of the process, as `share` is given them (a bus's ground terminal in
// place of node 0): a feeder names a few, and most reads name the same ones. Never freed, as the
// table of extras.
using LabelListTable = pools::ProcessTable<HeldLabelList, 9, 256>;

LabelListTable& process_label_lists() {
  static LabelListTable& table = *new LabelListTable;
  return table;
}

constexpr std::size_t k_max_process_label_bytes = 64;

// The lists of a few node numbers of the process, each the list the process's table of labels
// holds for their decimal labels: a list of nodes is found without writing its labels.
using HeldNodeList = TerminalListPool::HeldNodes;

using NodeListTable = pools::ProcessTable<HeldNodeList, 9, 256>;

NodeListTable& process_node_lists() {
  static NodeListTable& table = *new NodeListTable;
  return table;
}

std::uint64_t node_list_hash(std::span<const std::int64_t> nodes) noexcept {
  std::uint64_t hash = nodes.size();
  for (const std::int64_t node : nodes) {
    hash = (std::rotl(hash, 7) ^ static_cast<std::uint64_t>(node)) * 0xC2B2AE3D27D4EB4FULL;
  }
  return hash;
}

// The list the process's table of labels holds for `labels`, made there when it has room; null
// when it has none or the labels are too long for it.
const TerminalList* process_label_list(const std::vector<std::string>& labels) {
  std::size_t label_bytes = 0;
  std::uint64_t hash = labels.size();
  for (const std::string& label : labels) {
    label_bytes += label.size();
    hash = (std::rotl(hash, 7) ^ core::fast_text_hash(label)) * 0xC2B2AE3D27D4EB4FULL;
  }
  if (label_bytes > k_max_process_label_bytes) return nullptr;
  const HeldLabelList* const held = process_label_lists().find_or_add(
      hash, [&labels](const HeldLabelList& held) { return held.list == labels; },
      [&labels] { return std::make_unique<HeldLabelList>(HeldLabelList{TerminalList{std::vector<std::string>(labels)}}); });
  return held != nullptr ? &held->list : nullptr;
}

}  // namespace

TerminalList TerminalListPool::share(const std::vector<std::string>& labels) {
  if (labels.empty()) return TerminalList{};
  for (const TerminalList& held : recent_) {
    if (held.size() == labels.size() && held == labels) return held;
  }
  TerminalList& recent = recent_[next_recent_];
  next_recent_ = (next_recent_ + 1) % recent_.size();
  // A list the process holds already is taken from there, and a new one placed there while it has
  // room; the read's own lists serve once it has none.
  if (const TerminalList* const shared = process_label_list(labels)) {
    recent = *shared;
    return recent;
  }
  // A read names a dozen or so lists: room for them at once.
  if (held_.capacity() == 0) held_.reserve(k_first_held);
  // One search finds the list or the place a new one goes.
  const auto at = std::lower_bound(held_.begin(), held_.end(), labels, ByLabels{});
  if (at != held_.end() && !ByLabels{}(labels, *at)) {
    recent = *at;
    return recent;
  }
  TerminalList made{std::vector<std::string>(labels)};
  if (held_.size() < k_max_held) {
    held_.insert(at, made);
    recent = made;
  }
  return made;
}

TerminalList TerminalListPool::share_nodes(std::span<const std::int64_t> nodes) {
  if (nodes.empty()) return TerminalList{};
  const bool recorded = nodes.size() <= k_recent_node_count;
  // The few numbers are compared in line.
  const auto same = [&nodes](const HeldNodes& held) {
    if (held.count != nodes.size()) return false;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      if (held.nodes[i] != nodes[i]) return false;
    }
    return true;
  };
  if (recorded) {
    // The list served last is tried first: a line's two ends, a run of loads on one phase.
    if (last_shared_nodes_ != nullptr && same(*last_shared_nodes_)) return last_shared_nodes_->list;
    const HeldNodeList* const shared = process_node_lists().find_or_add(
        node_list_hash(nodes), same,
        [&nodes]() -> std::unique_ptr<HeldNodeList> {
          // Each entry holds the list of the table of labels: none is made once that one is full.
          if (!process_label_lists().has_room()) return nullptr;
          std::vector<std::string> labels;
          labels.reserve(nodes.size());
          for (const std::int64_t node : nodes) labels.push_back(std::to_string(node));
          const TerminalList* const list = process_label_list(labels);
          if (list == nullptr) return nullptr;
          auto made = std::make_unique<HeldNodeList>();
          std::copy(nodes.begin(), nodes.end(), made->nodes.begin());
          made->count = nodes.size();
          made->list = *list;
          return made;
        });
    if (shared != nullptr) {
      last_shared_nodes_ = shared;
      return shared->list;
    }
    // Then the read's own, the one served last first.
    if (same(recent_nodes_[last_recent_nodes_])) return recent_nodes_[last_recent_nodes_].list;
    for (std::size_t i = 0; i < recent_nodes_.size(); ++i) {
      if (i != last_recent_nodes_ && same(recent_nodes_[i])) {
        last_recent_nodes_ = i;
        return recent_nodes_[i].list;
      }
    }
  }
  std::vector<std::string>& labels = scratch();
  for (const std::int64_t node : nodes) labels.push_back(std::to_string(node));
  TerminalList shared = share(labels);
  if (recorded) {
    last_recent_nodes_ = next_recent_nodes_;
    RecentNodes& recent = recent_nodes_[next_recent_nodes_];
    next_recent_nodes_ = (next_recent_nodes_ + 1) % recent_nodes_.size();
    std::copy(nodes.begin(), nodes.end(), recent.nodes.begin());
    recent.count = nodes.size();
    recent.list = shared;
  }
  return shared;
}

void add_finding(DssReadContext& context, core::Diagnostic finding) {
  if (context.findings.size() >= context.finding_room) {
    ++context.dropped_findings;
    return;
  }
  context.findings.push_back(std::move(finding));
}

namespace {

// The order of a view's entries: by length, then by bytes (as unsigned, as string views order
// them). Names are a few letters long: they are compared in line, without a call per look-up.
int name_order(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

bool name_before(std::string_view a, std::string_view b) noexcept { return name_order(a, b) < 0; }

}  // namespace

class DssPropertyTable {
 public:
  static constexpr std::size_t k_none = static_cast<std::size_t>(-1);

  // The distinct names of the list, the first of a repeated one kept; past the 64 places a view
  // marks in one word, the rest get none and are read as names outside the list.
  explicit DssPropertyTable(const ClassKeywordList& list) {
    by_keyword_.fill(k_unplaced);
    for (std::size_t position = 0; position < list.keywords.size(); ++position) {
      const std::string_view keyword = list.keywords[position];
      std::size_t place = find_text(keyword);
      if (place == k_none) {
        if (count_ == names_.size()) break;
        place = count_;
        std::size_t at = text_hash(keyword) & k_mask;
        while (text_slots_[at] != 0) at = (at + 1) & k_mask;
        names_[count_] = keyword;
        text_slots_[at] = static_cast<std::uint8_t>(++count_);
      }
      // The raw model names a property by the list's own text, and the readers' names are most
      // often the same text where the linker merged equal literals: such a name is found by its
      // address, without reading its bytes.
      std::size_t at = address_hash(keyword.data()) & k_mask;
      while (addresses_[at].data != nullptr && !(addresses_[at].data == keyword.data() && addresses_[at].size == keyword.size())) {
        at = (at + 1) & k_mask;
      }
      addresses_[at] = Address{keyword.data(), static_cast<std::uint32_t>(keyword.size()), static_cast<std::uint32_t>(place)};
      if (position < by_keyword_.size()) by_keyword_[position] = static_cast<std::uint8_t>(place);
    }
  }

  // The place of the keyword at `position` of the class's list (a raw property's keyword place),
  // or `k_none`.
  std::size_t place_of_keyword(std::uint8_t position) const noexcept {
    const std::uint8_t place = by_keyword_[position];
    return place == k_unplaced ? k_none : place;
  }

  // The place of the name (its bytes compared), or `k_none`.
  std::size_t find(std::string_view name) const noexcept {
    const std::size_t place = find_by_address(name);
    return place != k_none ? place : find_text(name);
  }
  // The place of a name that is the list's own text or a literal the linker merged with it, found
  // by its address alone; `k_none` for any other text, whatever its bytes.
  std::size_t find_by_address(std::string_view name) const noexcept {
    for (std::size_t at = address_hash(name.data()) & k_mask;; at = (at + 1) & k_mask) {
      const Address& held = addresses_[at];
      if (held.data == nullptr) return k_none;
      if (held.data == name.data() && held.size == name.size()) return held.place;
    }
  }
  // The place of the name by its bytes, or `k_none`.
  std::size_t find_text(std::string_view name) const noexcept {
    for (std::size_t at = text_hash(name) & k_mask;; at = (at + 1) & k_mask) {
      const std::uint8_t held = text_slots_[at];
      if (held == 0) return k_none;
      const std::string_view candidate = names_[held - 1U];
      if (candidate.size() == name.size() && std::memcmp(candidate.data(), name.data(), name.size()) == 0) {
        return held - 1U;
      }
    }
  }
  std::string_view name(std::size_t place) const noexcept { return names_[place]; }

 private:
  // Keywords are a few letters long and differ in length or at their ends.
  static std::size_t text_hash(std::string_view name) noexcept {
    if (name.empty()) return 0;
    const auto first = static_cast<unsigned char>(name.front());
    const auto second = static_cast<unsigned char>(name[name.size() > 1 ? 1 : 0]);
    const auto last = static_cast<unsigned char>(name.back());
    const std::uint64_t mixed = (name.size() * 0x9E3779B97F4A7C15ULL) ^ (first * 0xC2B2AE3D27D4EB4FULL) ^
                                (second * 0x165667B19E3779F9ULL) ^ (last * 0x27D4EB2F165667C5ULL);
    return static_cast<std::size_t>(mixed >> 56);
  }
  static std::size_t address_hash(const char* data) noexcept {
    const auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(data));
    return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ULL) >> 56);
  }
  struct Address {
    const char* data = nullptr;
    std::uint32_t size = 0;  // a keyword is a few bytes long
    std::uint32_t place = 0;
  };
  static constexpr std::size_t k_slots = 128;  // at most half held, so a probe ends soon
  static constexpr std::size_t k_mask = k_slots - 1;
  std::array<std::string_view, 64> names_{};
  std::array<std::uint8_t, k_slots> text_slots_{};
  std::array<Address, k_slots> addresses_{};
  // The place of each keyword by its position in the list; `k_unplaced` for none.
  static constexpr std::uint8_t k_unplaced = 0xFF;
  std::array<std::uint8_t, 256> by_keyword_{};
  std::size_t count_ = 0;
};

namespace {

// The table of the class named `class_name` (as held by a raw object, lower-case), or null for a
// class without a keyword list. Each class's table is made when an object of the class is first
// read, and kept: a script reads a few of the classes, and the others' tables would only take room.
// The slots and the tables are never destroyed: a read may still be running while the process exits.
const DssPropertyTable* property_table_of(std::string_view class_name) {
  static const std::span<const ClassKeywordList> lists = dss_class_keyword_lists();
  static std::atomic<const DssPropertyTable*>* const tables = new std::atomic<const DssPropertyTable*>[lists.size()]();
  // The list is found as the execution finds it for the object's properties.
  const ClassKeywordList* const list = find_held_class_keyword_list(class_name);
  if (list == nullptr) return nullptr;
  std::atomic<const DssPropertyTable*>& slot = tables[static_cast<std::size_t>(list - lists.data())];
  const DssPropertyTable* held = slot.load(std::memory_order_acquire);
  if (held != nullptr) return held;
  // Threads reading at once may each make the table: the first one set is kept by all.
  auto made = std::make_unique<const DssPropertyTable>(*list);
  if (slot.compare_exchange_strong(held, made.get(), std::memory_order_acq_rel, std::memory_order_acquire)) {
    return made.release();
  }
  return held;
}

}  // namespace

std::size_t PropertyView::place_of(const RawProperty& property) const noexcept {
  if (table_ == nullptr) return k_no_place;
  // The execution matched the name in the class's list already: its place there is kept.
  if (property.keyword != RawProperty::k_no_keyword) return table_->place_of_keyword(property.keyword);
  return table_->find(*property.name);
}

PropertyView::PropertyView(const RawObject& object)
    : object_(&object), table_(property_table_of(object.class_name)) {
  // A name of the class's list takes its place (a later assignment replacing an earlier one);
  // any other name is an entry. The places set are gathered in a register and noted once.
  std::size_t others = 0;
  if (table_ == nullptr) {
    for (const RawProperty& property : object.properties) others += property.name.has_value() ? 1 : 0;
  } else {
    std::uint64_t held = 0;
    for (const RawProperty& property : object.properties) {
      if (!property.name) continue;
      const std::size_t place = place_of(property);
      if (place == k_no_place) {
        ++others;
        continue;
      }
      by_place_[place] = &property;
      held |= std::uint64_t{1} << place;
    }
    held_ = held;
  }
  if (others > 0) order_entries(others);
}

std::size_t PropertyView::place_of(std::string_view name) const noexcept {
  return table_ == nullptr ? k_no_place : table_->find(name);
}

void PropertyView::order_entries(std::size_t named) {
  if (named > k_inline_entries) {
    spilled().entries.resize(named);
    entries_spilled_ = true;
  }
  Entry* const entries = this->entries();
  for (const RawProperty& property : object_->properties) {
    if (property.name && place_of(property) == k_no_place) {
      entries[entry_count_++] = Entry{*property.name, &property, false};
    }
  }
  // By name (shorter names first, then by bytes: a look-up compares lengths before it compares
  // text), the assignments of one name in written order; the last of each is kept. An object
  // holds a few such properties: an insertion sort orders them without a buffer of its own.
  const auto by_name = [](const Entry& a, const Entry& b) { return name_before(a.name, b.name); };
  if (entry_count_ <= 32) {
    for (std::size_t i = 1; i < entry_count_; ++i) {
      const Entry moved = entries[i];
      std::size_t at = i;
      for (; at > 0 && by_name(moved, entries[at - 1]); --at) entries[at] = entries[at - 1];
      entries[at] = moved;
    }
  } else {
    std::stable_sort(entries, entries + entry_count_, by_name);
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entry_count_; ++i) {
    if (i + 1 < entry_count_ && name_order(entries[i + 1].name, entries[i].name) == 0) continue;
    entries[kept++] = entries[i];
  }
  entry_count_ = kept;
}

std::size_t PropertyView::find(std::string_view name) const {
  // The names are unique: a binary search stops at the one equal.
  const Entry* const held = entries();
  std::size_t low = 0;
  std::size_t high = entry_count_;
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    const int order = name_order(held[middle].name, name);
    if (order == 0) return middle;
    if (order < 0) low = middle + 1;
    else high = middle;
  }
  return entry_count_;
}

const std::vector<std::string>& PropertyView::consulted() const {
  std::vector<std::string>& consulted_list = spilled().consulted_list;
  consulted_list.clear();
  consulted_list.reserve(consulted_count_);
  const char* const missing = missing_spilled_ ? spilled_->missing.data() : inline_missing_.data();
  const Entry* const held = entries();
  for (std::size_t i = 0; i < consulted_count_; ++i) {
    const Consulted& noted = i < inline_consulted_.size() ? inline_consulted_[i] : spilled_->consulted[i - inline_consulted_.size()];
    if ((noted.at & k_missing_mark) != 0) {
      consulted_list.emplace_back(missing + (noted.at & ~k_missing_mark), noted.size);
    } else if ((noted.at & k_place_mark) != 0) {
      consulted_list.emplace_back(table_->name(noted.at & ~k_place_mark));
    } else {
      consulted_list.emplace_back(held[noted.at].name);
    }
  }
  return consulted_list;
}

bool PropertyView::note_unusable(std::string_view property, std::string_view text) {
  auto [entry, added] = spilled().unusable.try_emplace(std::string{property});
  entry->second.assign(text);
  return added;
}

void PropertyView::keep_unusable_texts(DssExtras& extras) const {
  if (!spilled_) return;
  for (const auto& [name, text] : spilled_->unusable) extras.insert_or_assign_text(name, text);
}

namespace {

// The value of an unquoted decimal of at most fifteen digits, an optional sign and point and no
// exponent ("3", "4.16", "-1.0817": most values of a script), read in line; false for any other
// text, which the evaluator reads (reading such a text alike).
[[gnu::always_inline]] inline bool short_decimal_value(std::string_view text, double& value) noexcept {
  const char* at = text.data();
  const char* const end = at + text.size();
  return read_short_decimal_form(at, end, value) && at == end;
}

// `read_number` of a value the evaluator reads.
template <class Kept>
[[gnu::noinline]] std::optional<double> evaluate_number(DssReadContext& context, PropertyView& view,
                                                        const RawProperty& property, Kept&& kept) {
  const DssNumber number = eval_dss_number(property.value, property.quoted, context.variables);
  if (number.ok()) return number.value;
  report_unusable(context, view, property, *number.error, kept());
  return std::nullopt;
}

// `read_number` with the kept text made by `kept()` only when a finding needs it.
template <class Kept>
[[gnu::always_inline]] inline std::optional<double> read_number_keeping(DssReadContext& context, PropertyView& view,
                                                                        const RawProperty* property, Kept&& kept) {
  if (property == nullptr) return std::nullopt;
  if (double value = 0; !property->quoted && short_decimal_value(property->value, value)) return value;
  return evaluate_number(context, view, *property, kept);
}

}  // namespace

std::optional<double> read_number(DssReadContext& context, PropertyView& view, const RawProperty* property,
                                  std::string_view kept) {
  return read_number_keeping(context, view, property, [kept] { return kept; });
}

std::optional<double> read_number(DssReadContext& context, PropertyView& view, const RawProperty* property,
                                  double kept) {
  return read_number_keeping(context, view, property,
                             [kept] { return core::json::float_text(kept, core::json::FloatStyle::plain); });
}

std::optional<double> read_power_factor(DssReadContext& context, PropertyView& view, const RawProperty* property,
                                        double kept) {
  const std::optional<double> value = read_number(context, view, property, kept);
  if (!value || (*value != 0 && std::abs(*value) <= 1)) return value;
  report_unusable_text(context, view, *property, "is not a power factor (0 < |pf| <= 1)",
                       core::json::float_text(kept, core::json::FloatStyle::plain));
  return std::nullopt;
}

double read_number_or(DssReadContext& context, PropertyView& view, const RawProperty* property, double kept) {
  if (property == nullptr) return kept;
  return read_number(context, view, property, kept).value_or(kept);
}

namespace {

// `read_number_list` with the kept text made by `kept()` only when a finding needs it.
template <class Kept>
std::optional<std::vector<double>> read_number_list_keeping(DssReadContext& context, PropertyView& view,
                                                            const RawProperty* property, Kept&& kept) {
  if (property == nullptr) return std::nullopt;
  DssListResult list = parse_dss_matrix_value(property->value, context.variables);
  if (list.ok()) return std::move(list.values);
  report_unusable(context, view, *property, *list.error, kept());
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<double>> read_number_list(DssReadContext& context, PropertyView& view,
                                                    const RawProperty* property, std::string_view kept) {
  return read_number_list_keeping(context, view, property, [kept] { return kept; });
}

std::optional<std::vector<double>> read_number_list(DssReadContext& context, PropertyView& view,
                                                    const RawProperty* property, double kept) {
  return read_number_list_keeping(context, view, property,
                                  [kept] { return core::json::float_text(kept, core::json::FloatStyle::plain); });
}

BusSpec read_bus_spec(DssReadContext& context, const PropertyView& view, std::string_view text) {
  BusSpec spec;
  read_bus_spec_into(context, view, text, spec);
  return spec;
}

void read_bus_spec_into(DssReadContext& context, const PropertyView& view, std::string_view text, BusSpec& spec) {
  parse_bus_spec_into(text, spec);
  if (std::any_of(spec.nodes.begin(), spec.nodes.end(), [](std::int32_t node) { return node < 0; })) {
    add_finding(context, core::new_diagnostic(
                             k_parse_dss_source_malformed,
                             str_cat(view.class_name(), " ", view.name(), ": bus `", core::display_cut(text),
                                     "` names a node that is not a node number; that conductor is read as ground")));
  }
}

void PropertyView::note_consulted(std::uint32_t at, std::uint32_t size) {
  const Consulted noted{at, size};
  if (consulted_count_ < inline_consulted_.size()) inline_consulted_[consulted_count_] = noted;
  else spilled().consulted.push_back(noted);
  ++consulted_count_;
}

void PropertyView::note_missing(std::string_view name) {
  // The names asked for are the readers' own few constants: a scan finds a repeat.
  const char* missing = missing_spilled_ ? spilled_->missing.data() : inline_missing_.data();
  for (std::size_t i = 0; i < consulted_count_; ++i) {
    const Consulted& noted = i < inline_consulted_.size() ? inline_consulted_[i] : spilled_->consulted[i - inline_consulted_.size()];
    if ((noted.at & k_missing_mark) != 0 && std::string_view{missing + (noted.at & ~k_missing_mark), noted.size} == name) {
      return;
    }
  }
  if (!missing_spilled_ && missing_size_ + name.size() > inline_missing_.size()) {
    std::string& spilled_missing = spilled().missing;
    spilled_missing.assign(inline_missing_.data(), missing_size_);
    spilled_missing.reserve(2 * (missing_size_ + name.size()));
    missing_spilled_ = true;
  }
  if (!missing_spilled_) {
    std::copy(name.begin(), name.end(), inline_missing_.data() + missing_size_);
  } else {
    spilled_->missing.append(name);
  }
  note_consulted(k_missing_mark | static_cast<std::uint32_t>(missing_size_), static_cast<std::uint32_t>(name.size()));
  missing_size_ += name.size();
}

const RawProperty* PropertyView::get(std::string_view name) {
  // Nearly every name asked for is a reader's literal of a name of the class's list, which its
  // address finds; the rest are looked up out of line.
  if (table_ != nullptr) {
    if (const std::size_t place = table_->find_by_address(name); place != DssPropertyTable::k_none) {
      return get_place(place);
    }
  }
  return get_by_text(name);
}

const RawProperty* PropertyView::get_by_text(std::string_view name) {
  if (table_ != nullptr) {
    if (const std::size_t place = table_->find_text(name); place != DssPropertyTable::k_none) {
      return get_place(place);
    }
  }
  const std::size_t at = find(name);
  if (at == entry_count_) {
    note_missing(name);
    return nullptr;
  }
  // A property's name is noted the first time it is consulted.
  Entry& entry = entries()[at];
  if (!entry.consulted) {
    entry.consulted = true;
    note_consulted(static_cast<std::uint32_t>(at), 0);
  }
  return entry.property;
}

const RawProperty* PropertyView::peek(std::string_view name) const {
  if (const std::size_t place = place_of(name); place != k_no_place) {
    return ((held_ >> place) & 1U) != 0 ? by_place_[place] : nullptr;
  }
  const std::size_t at = find(name);
  return at == entry_count_ ? nullptr : entries()[at].property;
}

DssExtras PropertyView::extras() const {
  DssExtras extras;
  extras_into(extras);
  return extras;
}

void PropertyView::extras_into(DssExtras& extras) const {
  extras.clear();
  const Entry* const entries = this->entries();
  const std::uint64_t unasked = held_ & ~asked_;
  std::size_t kept = static_cast<std::size_t>(std::popcount(unasked));
  for (std::size_t i = 0; i < entry_count_; ++i) kept += !entries[i].consulted;
  // Most objects have every property they hold consulted: nothing to keep.
  if (kept == 0) return;
  // Room for what the passes put beside them (kv, phases, conn, pf, model, units ...).
  extras.reserve(kept + 6);
  for (std::uint64_t bits = unasked; bits != 0; bits &= bits - 1) {
    const auto place = static_cast<std::size_t>(std::countr_zero(bits));
    const std::string_view name = table_->name(place);
    if (name == "like") continue;
    extras.emplace_text(name, by_place_[place]->value);
  }
  for (std::size_t i = 0; i < entry_count_; ++i) {
    const Entry& entry = entries[i];
    if (entry.consulted || entry.name == "like") continue;
    extras.emplace_text(entry.name, entry.property->value);
  }
}

std::optional<std::uint64_t> read_count_property(DssReadContext& context, PropertyView& view,
                                                 const RawProperty* property, std::uint64_t kept) {
  const auto value = read_number_keeping(context, view, property, [kept] { return str_cat(kept); });
  if (!value) return std::nullopt;
  std::int64_t count = 0;
  const double rounded = std::round(*value);
  if (rounded >= 9223372036854775807.0) count = std::numeric_limits<std::int64_t>::max();
  else if (rounded <= -9223372036854775808.0) count = std::numeric_limits<std::int64_t>::min();
  else count = static_cast<std::int64_t>(rounded);
  const std::uint64_t clamped = count < 0 ? 0 : static_cast<std::uint64_t>(count);
  if (clamped <= k_max_count) return clamped;
  add_finding(context, core::new_diagnostic(
      k_read_dss_value_clamped,
      str_cat("count property ", clamped, " exceeds the supported maximum of ", k_max_count, "; clamped")));
  return k_max_count;
}

std::optional<StatedModel> stated_model(const DssReadContext& context, const RawProperty* written, std::int64_t lowest,
                                        std::int64_t highest) {
  if (written == nullptr) return std::nullopt;
  const DssNumber stated = eval_dss_number(written->value, written->quoted, context.variables);
  if (!stated.ok() || std::isnan(stated.value)) return std::nullopt;
  const double rounded = std::nearbyint(stated.value);
  if (!(rounded >= static_cast<double>(lowest) && rounded <= static_cast<double>(highest))) {
    return StatedModel{lowest, true};
  }
  return StatedModel{static_cast<std::int64_t>(rounded), false};
}

void report_refused_model(DssReadContext& context, const RawProperty& written, std::string_view kind,
                          std::string_view name, std::int64_t lowest, std::int64_t highest, std::string_view read_as) {
  add_finding(context, core::new_diagnostic(
      k_read_dss_value_unsupported,
      str_cat(kind, " ", name, ": OpenDSS refuses model=", written.value, " (a ", kind, " model is ", lowest, " to ",
              highest, "; its compile stops there); read as ", read_as)));
}

double numeric_property_or_default(DssReadContext& context, PropertyView& view, std::string_view property,
                                   std::string_view class_name, std::string_view name, double fallback) {
  return numeric_property_or_default(context, view, view.get(property), property, class_name, name, fallback);
}

double numeric_property_or_default(DssReadContext& context, PropertyView& view, const RawProperty* written,
                                   std::string_view property, std::string_view class_name, std::string_view name,
                                   double fallback) {
  const auto kept = [fallback] { return core::json::float_text(fallback, core::json::FloatStyle::plain); };
  if (const auto value = read_number_keeping(context, view, written, kept)) return *value;
  mark_defaulted(context, class_name, name, property);
  return fallback;
}

void mark_defaulted(DssReadContext& context, std::string_view class_name, std::string_view name,
                    std::string_view property) {
  std::vector<std::string>& names = context.defaulted[str_cat(class_name, ".", name)];
  for (const auto& existing : names) {
    if (existing == property) return;
  }
  names.emplace_back(property);
}

std::optional<double> read_length_units(DssReadContext& context, std::optional<std::string_view> units,
                                        std::string_view class_name, std::string_view name) {
  if (!units) return std::nullopt;
  if (const auto factor = length_unit_factor(*units)) return factor;
  if (units->size() >= 2 && dss_fold(units->substr(0, 2)) == "no") return std::nullopt;
  add_finding(context, core::new_diagnostic(
      k_read_dss_value_unsupported, str_cat(class_name, " ", name, ": unknown units `", *units, "`; treated as none")));
  return std::nullopt;
}

std::optional<DssMatrix> square_matrix_of_rows(DssMatrix rows, std::size_t n) {
  if (rows.empty() || rows.size() > n) return std::nullopt;
  bool full = rows.size() == n;
  bool lower = true;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    full = full && rows[i].size() == n;
    lower = lower && !rows[i].empty() && rows[i].size() <= i + 1;
  }
  if (full) return rows;
  if (!lower) return std::nullopt;
  // The rows of the lower triangle grow in place to full rows, those left out made of zeros.
  rows.resize(n);
  for (std::size_t i = 0; i < n; ++i) rows[i].resize(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < i; ++j) rows[j][i] = rows[i][j];
  }
  return rows;
}

std::optional<DssMatrix> read_matrix_property(PropertyView& view, const DssVariables* variables, std::size_t n,
                                              UnusableMatrices& unusable, std::string_view property) {
  const RawProperty* raw = view.get(property);
  if (raw == nullptr) return std::nullopt;
  DssMatrixResult parsed = parse_dss_matrix(raw->value, variables);
  if (parsed.ok()) {
    if (std::optional<DssMatrix> matrix = square_matrix_of_rows(std::move(parsed.matrix), n)) return matrix;
  }
  unusable.emplace_back(std::string{property}, raw->value);
  return std::nullopt;
}

DssMatrix sequence_to_phase_matrix(DssReadContext& context, std::size_t n, PropertyView& view,
                                   std::string_view positive, double positive_default, std::string_view zero,
                                   double zero_default, bool matrix_form) {
  const double p = read_number_or(context, view, view.get(positive), positive_default);
  const double z = read_number_or(context, view, view.get(zero), zero_default);
  return phase_matrix_of_sequences(n, p, z, matrix_form);
}

DssMatrix phase_matrix_of_sequences(std::size_t n, double p, double z, bool matrix_form) {
  // One phase given by sequence values alone is the positive-sequence value; a phase matrix given
  // for another quantity puts the code in matrix form, where OpenDSS fills the missing one from
  // both sequence values as for any phase count.
  if (n == 1 && !matrix_form) return DssMatrix{{p}};
  const double diagonal = (2.0 * p + z) / 3.0;
  const double mutual = (z - p) / 3.0;
  // Each row made at its size (no row made first to be copied).
  DssMatrix matrix(n);
  for (std::size_t i = 0; i < n; ++i) {
    matrix[i].assign(n, mutual);
    matrix[i][i] = diagonal;
  }
  return matrix;
}

namespace {

// The sequence capacitance (nanofarads per unit length) of `c_name`, or of the susceptance
// `b_name` (microsiemens per unit length at `frequency`) where that is written after it: OpenDSS
// sets one capacitance from either, the later assignment winning.
double sequence_capacitance_nf(DssReadContext& context, PropertyView& view, std::string_view c_name,
                               std::string_view b_name, double fallback, double frequency) {
  const RawProperty* const c = view.get(c_name);
  const RawProperty* const b = view.get(b_name);
  const double written_c = read_number_or(context, view, c, fallback);
  if (b != nullptr && (c == nullptr || std::less<const RawProperty*>{}(c, b)) && frequency > 0) {
    if (const auto microsiemens = read_number(context, view, b, written_c)) {
      return *microsiemens * 1e3 / (2.0 * std::numbers::pi * frequency);
    }
  }
  return written_c;
}

}  // namespace

ImpedanceMatrices read_impedance_matrices(DssReadContext& context, PropertyView& view, std::size_t n,
                                          std::string_view class_name, std::string_view name, double frequency) {
  ImpedanceMatrices result;
  auto r = read_matrix_property(view, context.variables, n, result.unusable, "rmatrix");
  auto x = read_matrix_property(view, context.variables, n, result.unusable, "xmatrix");
  auto c = read_matrix_property(view, context.variables, n, result.unusable, "cmatrix");
  for (const auto& [property, text] : result.unusable) {
    (void)text;
    add_finding(context, core::new_diagnostic(
        k_read_dss_retained_source_only,
        str_cat(class_name, " ", name, ": `", property, "` does not parse as a ", n, "x", n,
                " matrix; sequence values apply and the text is kept in extras")));
  }
  // Any one of them given is enough: the look stops at the first.
  static constexpr std::array<std::string_view, 11> k_impedance_properties{
      "rmatrix", "xmatrix", "cmatrix", "r1", "x1", "r0", "x0", "c1", "c0", "b1", "b0"};
  result.none_given = r == std::nullopt && x == std::nullopt && c == std::nullopt;
  for (std::size_t i = 0; result.none_given && i < k_impedance_properties.size(); ++i) {
    if (view.peek(k_impedance_properties[i]) != nullptr) result.none_given = false;
  }
  // OpenDSS fills a line code's missing one-phase matrix from both sequence values once any matrix
  // is given; a line's own one-phase matrices take the positive-sequence value whatever is given.
  const bool matrix_form = class_name == "linecode" && (r || x || c);
  result.r = r ? std::move(*r) : sequence_to_phase_matrix(context, n, view, "r1", 0.058, "r0", 0.1784, matrix_form);
  result.x = x ? std::move(*x) : sequence_to_phase_matrix(context, n, view, "x1", 0.1206, "x0", 0.4047, matrix_form);
  if (c) {
    result.c = std::move(*c);
  } else {
    const double positive = sequence_capacitance_nf(context, view, "c1", "b1", 3.4, frequency);
    const double zero = sequence_capacitance_nf(context, view, "c0", "b0", 1.6, frequency);
    result.c = phase_matrix_of_sequences(n, positive, zero, matrix_form);
  }
  return result;
}

DssExtraItem extra_value_of_text(const RawProperty& property, const DssVariables* variables) {
  if (looks_like_plain_decimal(property.value)) return json_string(property.value);
  const DssNumber number = eval_dss_number(property.value, property.quoted, variables);
  if (!number.ok()) return json_string(property.value);
  return property_json_number(number.value);
}

void retain_kv_phases_conn(const DssVariables* variables, const PropertyView& view, DssExtras& extras,
                           double kv_default, std::uint64_t phases_default) {
  // Set in name order, so that each most often goes to the end of the extras.
  if (const RawProperty* conn = view.peek("conn")) extras.insert_or_assign_text("conn", conn->value);
  if (const RawProperty* kv = view.peek("kv")) extras.insert_or_assign("kv", extra_value_of_text(*kv, variables));
  else extras.insert_or_assign("kv", property_json_number(kv_default));
  if (const RawProperty* phases = view.peek("phases")) {
    extras.insert_or_assign("phases", extra_value_of_text(*phases, variables));
  } else {
    extras.insert_or_assign("phases", json_unsigned(phases_default));
  }
}

namespace {

// Bus names are hashed once or twice per connection of a feeder: with the seeded fast hash, keyed
// per process like the keyed text hash but a few multiplies for a usual name.
std::size_t bus_hash(std::string_view key) noexcept { return static_cast<std::size_t>(core::fast_text_hash(key)); }

}  // namespace

[[gnu::always_inline]] inline std::size_t BusRegister::probe(std::string_view key, std::size_t hash) const noexcept {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const std::uint32_t held = slots_[at];
    if (held == k_empty || core::same_short_text(this->key(held - 1), key)) return at;
  }
}

void BusRegister::grow() { rehash(std::max<std::size_t>(64, slots_.size() * 2)); }

void BusRegister::reserve(std::size_t count) {
  std::size_t slot_count = 64;
  while (slot_count < 2 * (count + 1)) slot_count *= 2;
  if (slot_count > slots_.size()) rehash(slot_count);
  // The buses and their names get a first room of a small feeder's size, so that they do not
  // grow through every small size; past it they grow as they are met (the count is of objects,
  // most of which name no new bus).
  const std::size_t first_buses = std::min<std::size_t>(count, k_first_buses);
  if (buses_.capacity() < first_buses) buses_.reserve(first_buses);
  if (names_.capacity() < first_buses * k_first_name_bytes) names_.reserve(first_buses * k_first_name_bytes);
}

void BusRegister::rehash(std::size_t slot_count) {
  // At most half the slots are held, so a probe ends soon after it starts.
  std::vector<std::uint32_t> slots(slot_count, k_empty);
  slots_.swap(slots);
  for (std::size_t position = 0; position < buses_.size(); ++position) {
    slots_[probe(key(position), bus_hash(key(position)))] = static_cast<std::uint32_t>(position + 1);
  }
}

BusNodeSet& BusRegister::nodes_of(std::string_view key, std::string_view display_name) {
  if (last_ < buses_.size()) {
    Bus& last = buses_[last_];
    if (last.key_size == key.size() && core::same_short_bytes(names_.data() + last.names_start, key.data(), key.size())) {
      return last.nodes;
    }
  }
  if (2 * (buses_.size() + 1) > slots_.size()) grow();
  const std::size_t at = probe(key, bus_hash(key));
  if (slots_[at] == k_empty) {
    // The folded name, then the name as written, in one step.
    const std::size_t start = names_.size();
    names_.resize(start + key.size() + display_name.size());
    char* const names = names_.data() + start;
    std::copy(key.begin(), key.end(), names);
    std::copy(display_name.begin(), display_name.end(), names + key.size());
    Bus& bus = buses_.emplace_back();
    bus.names_start = start;
    bus.key_size = static_cast<std::uint32_t>(key.size());
    bus.display_size = static_cast<std::uint32_t>(display_name.size());
    slots_[at] = static_cast<std::uint32_t>(buses_.size());
  }
  last_ = slots_[at] - 1;
  return buses_[last_].nodes;
}

std::optional<std::size_t> BusRegister::find(std::string_view key) const {
  if (slots_.empty()) return std::nullopt;
  const std::uint32_t held = slots_[probe(key, bus_hash(key))];
  if (held == k_empty) return std::nullopt;
  return held - 1;
}

void BusRegister::release_lookup() noexcept {
  std::vector<std::uint32_t>{}.swap(slots_);
  last_ = static_cast<std::size_t>(-1);
}

void BusRegister::clear() noexcept {
  release_lookup();
  std::vector<Bus>{}.swap(buses_);
  std::string{}.swap(names_);
}

TerminalList build_terminal_map(DssReadContext& context, const BusSpec& spec, std::size_t phases,
                                std::size_t positions, std::size_t registered) {
  return build_terminal_map(context, spec.name, spec.nodes, phases, positions, registered);
}

namespace {

// The nodes of a bus registered with the bus, found by its folded name.
[[gnu::always_inline]] inline BusNodeSet& registered_nodes_of(BusRegister& buses, std::string_view bus) {
  DssFoldBuffer key;
  return buses.nodes_of(key.fold(bus), bus);
}

// The terminal map of the nodes laid out at `nodes` for `positions` positions, registering the
// first `registered` with the bus.
[[gnu::always_inline]] inline TerminalList map_of_nodes(DssReadContext& context, std::string_view bus, const std::int64_t* nodes,
                          std::size_t positions, std::size_t registered) {
  BusNodeSet& registered_nodes = registered_nodes_of(context.buses, bus);
  const std::size_t taken = std::min(registered, positions);
  for (std::size_t i = 0; i < taken; ++i) registered_nodes.insert(nodes[i]);
  return context.terminal_lists.share_nodes(std::span<const std::int64_t>(nodes, taken));
}

// Each position's node written once: the bus's node, else the phase's own number, else ground.
[[gnu::always_inline]] inline void lay_out_nodes(std::span<const std::int32_t> written, std::size_t phases, std::size_t positions,
                   std::int64_t* nodes) noexcept {
  const std::size_t given = written.size();
  for (std::size_t i = 0; i < positions; ++i) {
    if (i < given) nodes[i] = written[i] < 1 ? 0 : written[i];
    else nodes[i] = i < phases ? static_cast<std::int64_t>(i + 1) : 0;
  }
}

[[gnu::noinline]] TerminalList map_of_many_positions(DssReadContext& context, std::string_view bus,
                                                     std::span<const std::int32_t> written, std::size_t phases,
                                                     std::size_t positions, std::size_t registered) {
  std::vector<std::int64_t> nodes(positions);
  lay_out_nodes(written, phases, positions, nodes.data());
  return map_of_nodes(context, bus, nodes.data(), positions, registered);
}

}  // namespace

TerminalList build_terminal_map(DssReadContext& context, std::string_view bus, std::span<const std::int32_t> written,
                                std::size_t phases, std::size_t positions, std::size_t registered) {
  // A connection has a few positions: their nodes are laid out without an allocation then.
  constexpr std::size_t k_inline_positions = 16;
  if (positions > k_inline_positions) {
    return map_of_many_positions(context, bus, written, phases, positions, registered);
  }
  std::array<std::int64_t, k_inline_positions> nodes;
  lay_out_nodes(written, phases, positions, nodes.data());
  return map_of_nodes(context, bus, nodes.data(), positions, registered);
}

}  // namespace kelvane::dist
