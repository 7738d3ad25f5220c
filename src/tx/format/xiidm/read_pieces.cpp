// The read state of one piece of a document, begun from the head's and joined back onto it.
#include <algorithm>
#include <iterator>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "tx/format/xiidm/walk.h"

namespace kelvane::tx {
namespace {

// A document is read in as many pieces as the machine runs threads at once, up to this many.
constexpr std::size_t k_most_xiidm_pieces = 8;

// Joins one list of a piece onto the same list of the state, moving the records. The order of the
// result is the order of the calls, so pieces must be joined in document order.
template <class Record>
void append_piece_records(std::vector<Record>& to, std::vector<Record>& from) {
  // Taking the whole buffer saves a move per record, but it is done only where `to` lacks the
  // room: a buffer already reserved large enough is kept and filled instead.
  if (to.empty() && to.capacity() < from.size()) {
    to = std::move(from);
  } else {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
  }
  from.clear();
}

void append_piece_unmapped(XiidmReadState::UnmappedElements& to, const XiidmReadState::UnmappedElements& from) {
  if (from.count == 0) return;
  // The span of the earliest piece that met such an element wins, so it is copied only while
  // nothing has been counted yet.
  if (to.count == 0) to.first_span = from.first_span;
  to.count += from.count;
  to.names.add_all(from.names);
}

}  // namespace

// Takes over the identifiers of a later piece, or returns false at the first id both hold. By then
// the records before the repeat are already in, so after false the joined state must not be read
// on.
bool XiidmIdentifierIndex::absorb(XiidmIdentifierIndex&& later, std::uint32_t metadata_shift,
                                  std::uint32_t equipment_shift) {
  records_.reserve(records_.size() + later.records_.size());
  for (const Record& record : later.records_) {
    // Growth comes before the mask is computed, because the mask depends on the slot count.
    if (records_.size() >= grow_at_) grow();
    const std::uint32_t tag = tag_of(record.hash);
    const std::size_t mask = slots_.size() - 1;
    const std::string_view id(record.text, record.size);
    std::size_t index = record.hash & mask;
    // Linear probing: a slot of 0 is free, any other packs some tag bits of the hash with a
    // one-based record position, so position 5 means `records_[4]`. The tag is compared first,
    // which spares most full text comparisons.
    for (; slots_[index] != 0; index = (index + 1) & mask) {
      if ((slots_[index] & tag_bits_) == tag && holds(records_[(slots_[index] & ~tag_bits_) - 1], record.hash, id)) {
        return false;
      }
    }
    // Positions in the piece count from its own first record. With a metadata shift of 100,
    // position 3 becomes 103; the mark for no equipment is not a position and stays.
    Entry entry{record.entry.metadata + metadata_shift, record.entry.equipment};
    if (entry.equipment != k_no_equipment) entry.equipment += equipment_shift;
    records_.push_back(Record{record.hash, record.text, record.size, entry});
    slots_[index] = tag | static_cast<std::uint32_t>(records_.size());
  }
  // The texts copied into the later index's blocks stay where they are.
  for (auto& block : later.own_blocks_) own_blocks_.push_back(std::move(block));
  later = XiidmIdentifierIndex();
  return true;
}

// Gives the piece the context open at the end of the head, such as the element stack and
// namespace. Record lists stay empty, so the piece's positions start at 0 until
// `append_xiidm_piece` shifts them.
void begin_xiidm_piece(const XiidmReadState& head, XiidmReadState& piece) {
  piece.root_seen = head.root_seen;
  piece.json_input = head.json_input;
  piece.element_stack = head.element_stack;
  piece.version = head.version;
  piece.network_namespace = head.network_namespace;
  piece.network_id = head.network_id;
  piece.case_metadata = head.case_metadata;
  piece.temporary_limit_room = head.temporary_limit_room;
}

bool append_xiidm_piece(XiidmReadState& state, XiidmReadState&& piece) {
  // Must run before the lists below grow: the sizes of the metadata and equipment lists at this
  // moment are the shifts for the piece's positions.
  if (!state.identifiers.absorb(std::move(piece.identifiers), static_cast<std::uint32_t>(state.component_metadata.size()),
                                static_cast<std::uint32_t>(state.equipment.size()))) {
    return false;
  }
  state.element_names.merge(piece.element_names);
  state.unread_attributes.add_all(piece.unread_attributes);
  append_piece_unmapped(state.unmapped_elements, piece.unmapped_elements);
  append_piece_unmapped(state.unmapped_extension_elements, piece.unmapped_extension_elements);
  state.temporary_limit_room = piece.temporary_limit_room;
  append_piece_records(state.component_metadata, piece.component_metadata);
  append_piece_records(state.substations, piece.substations);
  append_piece_records(state.voltage_levels, piece.voltage_levels);
  append_piece_records(state.buses, piece.buses);
  append_piece_records(state.busbar_sections, piece.busbar_sections);
  append_piece_records(state.internal_connections, piece.internal_connections);
  append_piece_records(state.switches, piece.switches);
  // Splicing relinks the nodes without moving the texts, so views into them stay valid.
  state.kept_texts.splice_after(state.kept_texts.before_begin(), piece.kept_texts);
  state.attribute_pool.adopt(std::move(piece.attribute_pool));
  append_piece_records(state.areas, piece.areas);
  append_piece_records(state.equipment, piece.equipment);
  append_piece_records(state.tie_lines, piece.tie_lines);
  append_piece_records(state.hvdc_lines, piece.hvdc_lines);
  append_piece_records(state.slack_terminals, piece.slack_terminals);
  append_piece_records(state.subnetworks, piece.subnetworks);
  append_piece_records(state.dc_nodes, piece.dc_nodes);
  append_piece_records(state.dc_grounds, piece.dc_grounds);
  append_piece_records(state.dc_lines, piece.dc_lines);
  append_piece_records(state.dc_switches, piece.dc_switches);
  append_piece_records(state.vsc_converters, piece.vsc_converters);
  append_piece_records(state.lcc_converters, piece.lcc_converters);
  return true;
}

// `hardware_concurrency` may answer 0, which counts as 1 here; 4 threads give 4 pieces and 12 give
// 8.
std::size_t most_xiidm_pieces() {
  // Asked once: the answer is read from the system's files, which costs more than a small read.
  static const std::size_t most =
      std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), k_most_xiidm_pieces);
  return most;
}

// Returns rising cut positions, or none when the document is to be read in one go. For 1000 bytes,
// pieces of 200 and at most 8 pieces, five are wanted; a body of 900 bytes then puts the search
// starts at 0, 180, 360, 540 and 720.
std::vector<std::size_t> plan_xiidm_piece_cuts(std::size_t document_bytes, std::size_t body_bytes, std::size_t piece_bytes,
                                               std::size_t most_pieces,
                                               const std::function<std::size_t(std::size_t)>& next_cut,
                                               const std::function<std::size_t()>& last_cut) {
  const std::size_t wanted = std::min(most_pieces, document_bytes / std::max<std::size_t>(piece_bytes, 1));
  if (wanted < 2) return {};
  std::vector<std::size_t> cuts;
  for (std::size_t k = 0; k < wanted; ++k) {
    // Starting past the previous cut keeps the cuts strictly rising even where that cut lies
    // beyond the next even share.
    const std::size_t from = k == 0 ? 0 : std::max(cuts.back() + 1, k * (body_bytes / wanted));
    const std::size_t cut = next_cut(from);
    if (cut == std::string_view::npos) break;
    cuts.push_back(cut);
  }
  if (cuts.empty()) return {};
  if (const std::size_t last = last_cut(); last != std::string_view::npos && last > cuts.back()) cuts.push_back(last);
  // Three cuts bound two pieces; fewer leave nothing to read side by side.
  if (cuts.size() < 3) return {};
  return cuts;
}

// Piece 0 runs on the calling thread and piece i on worker i - 1. `walk` must not throw, since an
// exception that leaves a worker ends the program. `walked` is called on this thread in piece
// order, each time after that piece is done.
void walk_xiidm_pieces(std::size_t count, const std::function<void(std::size_t)>& walk,
                       const std::function<bool(std::size_t)>& walked) {
  std::vector<std::thread> workers;
  workers.reserve(count == 0 ? 0 : count - 1);
  try {
    for (std::size_t i = 1; i < count; ++i) workers.emplace_back(walk, i);
  } catch (const std::system_error&) {
    // The pieces no thread took are walked here.
  }
  if (count > 0) walk(0);
  for (std::size_t i = workers.size() + 1; i < count; ++i) walk(i);
  bool going = static_cast<bool>(walked);
  for (std::size_t i = 0; i < count; ++i) {
    // Workers are joined even after `walked` has returned false, because destroying a thread that
    // is still joinable ends the program.
    if (i > 0 && i <= workers.size()) workers[i - 1].join();
    if (going) going = walked(i);
  }
}

}  // namespace kelvane::tx
