// Update history entries and the JSON values of their parameters.
#include "facade/lib/update_history.h"

#include <array>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/json/tree_assembler.h"

namespace kelvane::facade {
namespace {

namespace json = core::json;

// Produces the ids, entries and parameter values with which applied updates are recorded in a
// module's history. A single update is written member by member through a JSON writer, while a
// batch goes through a tree assembler that is sized in a first pass and filled in a second. The
// batch path works only if the size computed for a record agrees with the record later built from
// the same item, since the positions of nested objects are fixed before their contents exist.
// RecordTexts keeps the shared strings of one such tree, and Record holds one object until it is
// pushed.
void write_component_id(json::Writer& writer, const core::ComponentId& id) {
  writer.begin_object();
  writer.key("component_type");
  writer.string_value(id.component_type());
  writer.key("local_id");
  writer.string_value(id.local_id());
  writer.end_object();
}

// The key is written even without a terminal, with null as its value. The records of update
// changes differ here: they leave the member out.
void write_optional_terminal(json::Writer& writer, const std::optional<std::string>& terminal) {
  writer.key("terminal");
  if (terminal) {
    writer.string_value(*terminal);
  } else {
    writer.null_value();
  }
}

// Works for a quantity whose unit has a prob::unit_text overload. The unit is written before the
// value, the same order quantity_members uses for batches.
template <class Quantity>
void write_quantity(json::Writer& writer, std::string_view member, const Quantity& quantity) {
  writer.key(member);
  writer.begin_object();
  writer.key("unit");
  writer.string_value(prob::unit_text(quantity.unit));
  writer.key("value");
  writer.plain_float_value(quantity.value);
  writer.end_object();
}

void write_field(json::Writer& writer, prob::UpdateField field) {
  writer.key("field");
  writer.string_value(prob::update_field_key(field));
}

void write_element(json::Writer& writer, std::string_view member, const core::ComponentId& id) {
  writer.key(member);
  write_component_id(writer, id);
}

// The body sees the builder as a json::Writer, so the write functions of this file need no variant
// of their own for trees.
template <class Body>
json::ValueTree build_tree(Body&& body) {
  json::TreeBuilder builder;
  body(builder);
  return builder.finish();
}

// ---- Records assembled in place ----
//
// The arrays of a batch hold one small object per update or change, each of a few members, so
// they are laid out directly: the array's elements first, then each element's block (its members,
// then its nested objects' members). Member names, field keys and units are held once per tree.

using Tree = json::TreeAssembler;
using Node = Tree::Node;
using Text = Tree::Text;

// The enumerators are indexes into k_words and into the per-tree cache of entered texts. count
// stays last because it gives both arrays their size. Names that differ from their text, such as
// switch_element for "switch", are resolved by k_words alone.
enum class Word : uint8_t {
  branch,
  closed,
  component_id,
  component_type,
  data_role,
  field,
  generator,
  in_service,
  load,
  local_id,
  network,
  operating_point,
  p,
  q,
  rating,
  shift_degrees,
  switch_element,
  tap_ratio,
  terminal,
  transformer,
  unit,
  update,
  value,
  vm_pu,
  count
};

// Entry i is the text of enumerator i, so a word added to one list goes to the same place in the
// other. A list that is too short still compiles and leaves empty texts at its end.
constexpr std::array<std::string_view, static_cast<size_t>(Word::count)> k_words{
    "branch",    "closed",     "component_id", "component_type", "data_role", "field",
    "generator", "in_service", "load",         "local_id",       "network",   "operating_point",
    "p",         "q",          "rating",       "shift_degrees",  "switch",    "tap_ratio",
    "terminal",  "transformer", "unit",        "update",         "value",     "vm_pu"};

// The order is tied to unit_index: active power at 0 and 1, reactive at 2 and 3, apparent at 4 and
// 5, with the mega unit first in each pair.
constexpr std::array<std::string_view, 6> k_units{
    prob::unit_text(prob::ActivePowerUnit::megawatts),       prob::unit_text(prob::ActivePowerUnit::watts),
    prob::unit_text(prob::ReactivePowerUnit::megavars),      prob::unit_text(prob::ReactivePowerUnit::vars),
    prob::unit_text(prob::ApparentPowerUnit::megavolt_amperes), prob::unit_text(prob::ApparentPowerUnit::volt_amperes)};

// Each overload tells two units apart and sends whatever is not the mega unit to the second slot,
// so a further unit needs its own entry in k_units and its own case here.
constexpr size_t unit_index(prob::ActivePowerUnit unit) { return unit == prob::ActivePowerUnit::megawatts ? 0 : 1; }
constexpr size_t unit_index(prob::ReactivePowerUnit unit) { return unit == prob::ReactivePowerUnit::megavars ? 2 : 3; }
constexpr size_t unit_index(prob::ApparentPowerUnit unit) {
  return unit == prob::ApparentPowerUnit::megavolt_amperes ? 4 : 5;
}

// Room for every shared text of one tree.
constexpr size_t k_shared_text_bytes = [] {
  // Counts the whole vocabulary although a tree may use a few words of it. This is an upper bound
  // because RecordTexts enters each slot at most once per tree.
  size_t bytes = 0;
  for (std::string_view word : k_words) bytes += word.size();
  for (std::string_view key : prob::k_update_field_keys) bytes += key.size();
  for (std::string_view unit : k_units) bytes += unit.size();
  return bytes;
}();

// The texts of one tree: a shared one entered at its first use; a record's own ones appended,
// except that a component type or local id equal to the previous one shares its bytes.
class RecordTexts {
 public:
  // The cached Text handles come from this assembler, so one RecordTexts serves one tree, and the
  // assembler has to outlive it.
  explicit RecordTexts(Tree& assembler) : assembler_(assembler) {}

  Text word(Word word) { return shared(words_[static_cast<size_t>(word)], k_words[static_cast<size_t>(word)]); }
  // The enumerator's number is the index, so prob::k_update_field_keys has to follow the order of
  // prob::UpdateField.
  Node field_key(prob::UpdateField field) {
    const auto index = static_cast<size_t>(field);
    return Tree::string_node(shared(field_keys_[index], prob::k_update_field_keys[index]));
  }
  template <class Unit>
  Node unit(Unit unit) {
    const size_t index = unit_index(unit);
    return Tree::string_node(shared(units_[index], k_units[index]));
  }
  // Appends the text on every call, even if an equal one was entered before. The byte count of a
  // record therefore includes its terminal in full.
  Node own(std::string_view text) { return Tree::string_node(assembler_.text(text)); }

  // The members of {"component_type", "local_id"}. The previous texts are views into the batch,
  // which outlives the assembly.
  std::array<std::pair<Text, Node>, 2> component(const core::ComponentId& id) {
    return {{{word(Word::component_type), repeated(last_type_, id.component_type())},
             {word(Word::local_id), repeated(last_id_, id.local_id())}}};
  }

 private:
  // The flag tells "nothing entered yet" from an empty previous text. Without it, an empty first
  // text would equal the default bytes and reuse a handle that was never entered.
  struct Previous {
    std::string_view bytes;
    Text text;
    bool set = false;
  };

  Text shared(std::optional<Text>& held, std::string_view bytes) {
    if (!held) held = assembler_.text(bytes);
    return *held;
  }

  // Compares with the directly preceding text alone, which suits batches that name the same
  // component in a row. The ids A, A, B, A enter three texts: A, B and A again.
  Node repeated(Previous& previous, std::string_view bytes) {
    if (!previous.set || previous.bytes != bytes) previous = Previous{bytes, assembler_.text(bytes), true};
    return Tree::string_node(previous.text);
  }

  Tree& assembler_;
  std::array<std::optional<Text>, static_cast<size_t>(Word::count)> words_{};
  std::array<std::optional<Text>, prob::k_update_field_keys.size()> field_keys_{};
  std::array<std::optional<Text>, k_units.size()> units_{};
  Previous last_type_;
  Previous last_id_;
};

using InnerMembers = std::array<std::pair<Text, Node>, 2>;

// One record: up to four members in ascending name order, each a scalar or an object of two
// scalar members (a component id or a quantity).
struct Record {
  // A nested member uses inner and leaves value at its default; a scalar member does the reverse.
  // The nested flag decides which one push reads.
  struct Member {
    Text name;
    Node value{};
    bool nested = false;
    InnerMembers inner{};
  };
  // Callers add at most four members, and the network update and the load and generator power
  // updates use all four. Members are kept in the order they are added, so the caller supplies the
  // ascending name order.
  std::array<Member, 4> members{};
  size_t count = 0;

  void scalar(Text name, Node value) { members[count++] = Member{name, value, false, {}}; }
  void nested(Text name, InnerMembers inner) { members[count++] = Member{name, {}, true, inner}; }

  // Pushes the members, then the nested objects' members.
  void push(Tree& assembler) const {
    // Each member takes two nodes, its name and its value, so the nested contents start after 2 *
    // count nodes. With four members, two of them nested, and the next index at 3, the members
    // fill 3 to 10 and the nested objects start at 11 and 15. The record ends at 18.
    size_t inner_at = assembler.next_index() + 2 * count;
    for (size_t i = 0; i < count; ++i) {
      const Member& member = members[i];
      if (member.nested) {
        assembler.push_member(member.name, Tree::sorted_object_node(inner_at, 2));
        inner_at += 4;
      } else {
        assembler.push_member(member.name, member.value);
      }
    }
    // Visits the nested members in the same order as the first loop, because each object node
    // already points to the place where its two members must land.
    for (size_t i = 0; i < count; ++i) {
      if (!members[i].nested) continue;
      for (const auto& [name, value] : members[i].inner) assembler.push_member(name, value);
    }
  }
};

// The extent of one record: its member count, its nodes below its own, and its own text bytes.
struct RecordSize {
  size_t members = 0;
  size_t nodes = 0;
  size_t bytes = 0;
};

// Two nodes for each member and four more for the two inner members of each nested object. Two
// scalars and two nested objects give 2 * 4 + 4 * 2 = 16 nodes; two scalars and one nested object
// give 2 * 3 + 4 = 10.
constexpr RecordSize record_size(size_t scalars, size_t nested, size_t bytes) {
  return RecordSize{scalars + nested, 2 * (scalars + nested) + 4 * nested, bytes};
}

// Counts both texts in full even where RecordTexts will share them with the previous record, so
// the sum is an upper bound on what is entered.
size_t component_bytes(const core::ComponentId& id) { return id.component_type().size() + id.local_id().size(); }
size_t terminal_bytes(const std::optional<std::string>& terminal) { return terminal ? terminal->size() : 0; }

// The scalars are the field and the terminal, the nested objects are the branch and the rating.
// The rating adds no bytes of its own because its unit is a shared text.
RecordSize size_of(const prob::NetworkUpdate& update) {
  return record_size(2, 2, component_bytes(update.branch) + terminal_bytes(update.terminal));
}

// Has to agree with record_of for each kind: the six kinds split into power updates with 16 nodes
// and the rest with 10. A kind whose members change there needs the same change here, or the
// blocks of all later records in the batch are misplaced. The last branch covers the two
// transformer kinds.
RecordSize size_of(const prob::OperatingPointUpdate& update) {
  using Update = prob::OperatingPointUpdate;
  return std::visit(
      [](const auto& kind) {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, Update::LoadActivePower> || std::is_same_v<Kind, Update::LoadReactivePower>) {
          return record_size(2, 2, component_bytes(kind.load) + terminal_bytes(kind.terminal));
        } else if constexpr (std::is_same_v<Kind, Update::GeneratorActivePower> ||
                             std::is_same_v<Kind, Update::GeneratorReactivePower>) {
          return record_size(2, 2, component_bytes(kind.generator) + terminal_bytes(kind.terminal));
        } else if constexpr (std::is_same_v<Kind, Update::GeneratorVoltageMagnitude> ||
                             std::is_same_v<Kind, Update::GeneratorInService>) {
          return record_size(2, 1, component_bytes(kind.generator));
        } else if constexpr (std::is_same_v<Kind, Update::BranchInService>) {
          return record_size(2, 1, component_bytes(kind.branch));
        } else if constexpr (std::is_same_v<Kind, Update::SwitchClosed>) {
          return record_size(2, 1, component_bytes(kind.switch_element));
        } else {
          return record_size(2, 1, component_bytes(kind.transformer));
        }
      },
      update.value);
}

// The terminal is a member only when present, so a change takes 10 nodes with it and 8 without.
// The condition must stay the same as in record_of.
RecordSize size_of(const prob::UpdateChange& change) {
  return record_size(change.terminal ? 2 : 1, 1, component_bytes(change.component_id) + terminal_bytes(change.terminal));
}

template <class Quantity>
InnerMembers quantity_members(RecordTexts& texts, const Quantity& quantity) {
  return {{{texts.word(Word::unit), texts.unit(quantity.unit)},
           {texts.word(Word::value), Tree::plain_float_node(quantity.value)}}};
}

// An empty terminal string stays a string; null stands for an absent terminal alone.
Node terminal_node(RecordTexts& texts, const std::optional<std::string>& terminal) {
  return terminal ? texts.own(*terminal) : Tree::null_node();
}

// The order of these calls is the order of the names, "branch" < "field" < "rating" < "terminal",
// which the sorted object node made for this record depends on.
Record record_of(RecordTexts& texts, const prob::NetworkUpdate& update) {
  Record record;
  record.nested(texts.word(Word::branch), texts.component(update.branch));
  record.scalar(texts.word(Word::field), texts.field_key(prob::UpdateField::branch_thermal_rating));
  record.nested(texts.word(Word::rating), quantity_members(texts, update.rating));
  record.scalar(texts.word(Word::terminal), terminal_node(texts, update.terminal));
  return record;
}

// The members of each kind in ascending name order ("closed" < "field" < "generator" <
// "in_service" < "load" < "p" < "q" < "shift_degrees" < "switch" < "tap_ratio" < "terminal" <
// "transformer" < "vm_pu").
Record record_of(RecordTexts& texts, const prob::OperatingPointUpdate& update) {
  using Update = prob::OperatingPointUpdate;
  using Field = prob::UpdateField;
  Record record;
  // Serves the four power updates, whose order is the same for both elements and both values:
  // "field", then "generator" or "load", then "p" or "q", then "terminal". The other kinds spell
  // out their calls because their names sort differently, for example "branch" before "field".
  const auto quantity = [&](Field field, Word element, const core::ComponentId& id, Word value_word,
                            InnerMembers value, const std::optional<std::string>& terminal) {
    record.scalar(texts.word(Word::field), texts.field_key(field));
    record.nested(texts.word(element), texts.component(id));
    record.nested(texts.word(value_word), value);
    record.scalar(texts.word(Word::terminal), terminal_node(texts, terminal));
  };
  std::visit(
      [&](const auto& kind) {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, Update::LoadActivePower>) {
          quantity(Field::load_active_power, Word::load, kind.load, Word::p, quantity_members(texts, kind.p),
                   kind.terminal);
        } else if constexpr (std::is_same_v<Kind, Update::LoadReactivePower>) {
          quantity(Field::load_reactive_power, Word::load, kind.load, Word::q, quantity_members(texts, kind.q),
                   kind.terminal);
        } else if constexpr (std::is_same_v<Kind, Update::GeneratorActivePower>) {
          quantity(Field::generator_active_power, Word::generator, kind.generator, Word::p,
                   quantity_members(texts, kind.p), kind.terminal);
        } else if constexpr (std::is_same_v<Kind, Update::GeneratorReactivePower>) {
          quantity(Field::generator_reactive_power, Word::generator, kind.generator, Word::q,
                   quantity_members(texts, kind.q), kind.terminal);
        } else if constexpr (std::is_same_v<Kind, Update::GeneratorVoltageMagnitude>) {
          record.scalar(texts.word(Word::field), texts.field_key(Field::generator_voltage_magnitude));
          record.nested(texts.word(Word::generator), texts.component(kind.generator));
          record.scalar(texts.word(Word::vm_pu), Tree::plain_float_node(kind.vm_pu));
        } else if constexpr (std::is_same_v<Kind, Update::GeneratorInService>) {
          record.scalar(texts.word(Word::field), texts.field_key(Field::generator_in_service));
          record.nested(texts.word(Word::generator), texts.component(kind.generator));
          record.scalar(texts.word(Word::in_service), Tree::bool_node(kind.in_service));
        } else if constexpr (std::is_same_v<Kind, Update::BranchInService>) {
          record.nested(texts.word(Word::branch), texts.component(kind.branch));
          record.scalar(texts.word(Word::field), texts.field_key(Field::branch_in_service));
          record.scalar(texts.word(Word::in_service), Tree::bool_node(kind.in_service));
        } else if constexpr (std::is_same_v<Kind, Update::TransformerTapRatio>) {
          record.scalar(texts.word(Word::field), texts.field_key(Field::transformer_tap_ratio));
          record.scalar(texts.word(Word::tap_ratio), Tree::plain_float_node(kind.tap_ratio));
          record.nested(texts.word(Word::transformer), texts.component(kind.transformer));
        } else if constexpr (std::is_same_v<Kind, Update::TransformerPhaseShift>) {
          record.scalar(texts.word(Word::field), texts.field_key(Field::transformer_phase_shift));
          record.scalar(texts.word(Word::shift_degrees), Tree::plain_float_node(kind.shift_degrees));
          record.nested(texts.word(Word::transformer), texts.component(kind.transformer));
        } else {
          // A kind added to the variant without a branch of its own stops the build here instead
          // of being recorded as a switch.
          static_assert(std::is_same_v<Kind, Update::SwitchClosed>);
          record.scalar(texts.word(Word::closed), Tree::bool_node(kind.closed));
          record.scalar(texts.word(Word::field), texts.field_key(Field::switch_closed));
          record.nested(texts.word(Word::switch_element), texts.component(kind.switch_element));
        }
      },
      update.value);
  return record;
}

// An absent terminal leaves the member out, so the record has two or three members, matching the
// count size_of gives for the same change.
Record record_of(RecordTexts& texts, const prob::UpdateChange& change) {
  Record record;
  record.nested(texts.word(Word::component_id), texts.component(change.component_id));
  record.scalar(texts.word(Word::field), texts.field_key(change.field));
  if (change.terminal) record.scalar(texts.word(Word::terminal), texts.own(*change.terminal));
  return record;
}

// The array of one record per item: sized in a first pass, then laid out.
template <class Item>
json::ValueTree assemble_records(std::span<const Item> items) {
  // Starts with one object node per item; the nodes of each record's block are added on top.
  size_t nodes = items.size();
  size_t bytes = k_shared_text_bytes;
  for (const Item& item : items) {
    const RecordSize size = size_of(item);
    nodes += size.nodes;
    bytes += size.bytes;
  }
  Tree assembler(nodes, bytes);
  // The element nodes come first, so the first block starts right after them. Three network
  // updates of 16 nodes each get object nodes 0 to 2 that point to blocks at 3, 19 and 35, and the
  // tree has 51 nodes.
  size_t block = items.size();
  for (const Item& item : items) {
    const RecordSize size = size_of(item);
    assembler.push(Tree::sorted_object_node(block, size.members));
    block += size.nodes;
  }
  RecordTexts texts(assembler);
  // Runs in the same item order as the loop above, since each element node already names the start
  // of its block.
  for (const Item& item : items) record_of(texts, item).push(assembler);
  // The elements are the nodes from 0 on, whatever their number, so an empty batch gives an array
  // of length zero.
  return std::move(assembler).finish(Tree::array_node(0, items.size()));
}

// Each element {"data_role", "update"}, its two members followed by the wrapped update's record.
json::ValueTree assemble_calculation_records(std::span<const prob::CalculationUpdate> updates) {
  // Looks through the wrapper at the update inside, for both passes, so that the sum and the block
  // positions rest on the same size.
  const auto wrapped_size = [](const prob::CalculationUpdate& update) {
    return std::visit([](const auto& wrapped) { return size_of(wrapped); }, update.update);
  };
  size_t nodes = updates.size();
  size_t bytes = k_shared_text_bytes;
  for (const prob::CalculationUpdate& update : updates) {
    const RecordSize size = wrapped_size(update);
    // The four extra nodes are the names and values of "data_role" and "update", which stand in
    // front of the wrapped record.
    nodes += 4 + size.nodes;
    bytes += size.bytes;
  }
  Tree assembler(nodes, bytes);
  // With a network update of 16 nodes followed by a switch update of 10, the blocks start at 2 and
  // 22, and the tree has 2 + 20 + 14 = 36 nodes.
  size_t block = updates.size();
  for (const prob::CalculationUpdate& update : updates) {
    assembler.push(Tree::sorted_object_node(block, 2));
    block += 4 + wrapped_size(update).nodes;
  }
  RecordTexts texts(assembler);
  for (const prob::CalculationUpdate& update : updates) {
    const bool network = std::holds_alternative<prob::NetworkUpdate>(update.update);
    // Read before the two wrapper members are pushed: they take the next four nodes, and the
    // wrapped record follows directly.
    const size_t wrapped_at = assembler.next_index() + 4;
    // Built ahead of the pushes because the "update" node needs the record's member count, while
    // the record's own nodes may follow only after both wrapper members.
    const Record record = std::visit([&texts](const auto& wrapped) { return record_of(texts, wrapped); }, update.update);
    assembler.push_member(texts.word(Word::data_role),
                          Tree::string_node(texts.word(network ? Word::network : Word::operating_point)));
    assembler.push_member(texts.word(Word::update), Tree::sorted_object_node(wrapped_at, record.count));
    record.push(assembler);
  }
  return std::move(assembler).finish(Tree::array_node(0, updates.size()));
}


}  // namespace

HistoryId apply_updates_history_id() {
  // A fixed bounded text: the constructor cannot refuse it.
  return std::move(new_history_id(std::string{k_apply_updates_history_id})).value();
}

// Tries the plain id first and then numbered ones from 2 upwards, taking the first free one. If
// the plain id and "-2" are taken, the result ends in "-3"; a gap left in the numbering is filled.
// The id is not reserved in the envelope, so a second call before the entry is added returns the
// same one.
HistoryId next_apply_updates_history_id(const ModuleEnvelope& envelope) {
  const core::IdentityIndex& taken = envelope.history_ids();
  if (!taken.contains(k_apply_updates_history_id)) return apply_updates_history_id();
  // Ends: the history holds at most 65,536 entries, so one of the first 65,537 numbers is free.
  for (std::uint64_t n = 2;; ++n) {
    std::string candidate{k_apply_updates_history_id};
    candidate += '-';
    candidate += std::to_string(n);
    if (!taken.contains(candidate)) return std::move(new_history_id(std::move(candidate))).value();
  }
}

// Fills in the id, the edit kind and the operation name, and leaves the remaining fields absent or
// empty. The update parameters are not taken here; apply_updates_parameters builds them
// separately.
HistoryEntry new_apply_updates_history_entry(HistoryId id) {
  return HistoryEntry{std::move(id), HistoryKind::edit, std::string{k_apply_updates_operation}, std::nullopt,
                      std::nullopt, {}, {}, {}};
}

// Writes the same members as the batch record of a network update, in the same order, so a member
// added here belongs in record_of and size_of too.
void write_network_update_value(json::Writer& writer, const prob::NetworkUpdate& update) {
  writer.begin_object();
  write_element(writer, "branch", update.branch);
  write_field(writer, prob::UpdateField::branch_thermal_rating);
  write_quantity(writer, "rating", update.rating);
  write_optional_terminal(writer, update.terminal);
  writer.end_object();
}

// The members carry the same names and values as the batch records but are issued in another
// order: the field first, and the terminal ahead of "p" or "q". This path counts no nodes, so the
// order does not affect any position.
void write_operating_point_update_value(json::Writer& writer, const prob::OperatingPointUpdate& update) {
  using Update = prob::OperatingPointUpdate;
  using Field = prob::UpdateField;
  writer.begin_object();
  std::visit(
      [&writer](const auto& kind) {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, Update::LoadActivePower>) {
          write_field(writer, Field::load_active_power);
          write_element(writer, "load", kind.load);
          write_optional_terminal(writer, kind.terminal);
          write_quantity(writer, "p", kind.p);
        } else if constexpr (std::is_same_v<Kind, Update::LoadReactivePower>) {
          write_field(writer, Field::load_reactive_power);
          write_element(writer, "load", kind.load);
          write_optional_terminal(writer, kind.terminal);
          write_quantity(writer, "q", kind.q);
        } else if constexpr (std::is_same_v<Kind, Update::GeneratorActivePower>) {
          write_field(writer, Field::generator_active_power);
          write_element(writer, "generator", kind.generator);
          write_optional_terminal(writer, kind.terminal);
          write_quantity(writer, "p", kind.p);
        } else if constexpr (std::is_same_v<Kind, Update::GeneratorReactivePower>) {
          write_field(writer, Field::generator_reactive_power);
          write_element(writer, "generator", kind.generator);
          write_optional_terminal(writer, kind.terminal);
          write_quantity(writer, "q", kind.q);
        } else if constexpr (std::is_same_v<Kind, Update::GeneratorVoltageMagnitude>) {
          write_field(writer, Field::generator_voltage_magnitude);
          write_element(writer, "generator", kind.generator);
          writer.key("vm_pu");
          writer.plain_float_value(kind.vm_pu);
        } else if constexpr (std::is_same_v<Kind, Update::GeneratorInService>) {
          write_field(writer, Field::generator_in_service);
          write_element(writer, "generator", kind.generator);
          writer.key("in_service");
          writer.bool_value(kind.in_service);
        } else if constexpr (std::is_same_v<Kind, Update::BranchInService>) {
          write_field(writer, Field::branch_in_service);
          write_element(writer, "branch", kind.branch);
          writer.key("in_service");
          writer.bool_value(kind.in_service);
        } else if constexpr (std::is_same_v<Kind, Update::TransformerTapRatio>) {
          write_field(writer, Field::transformer_tap_ratio);
          write_element(writer, "transformer", kind.transformer);
          writer.key("tap_ratio");
          writer.plain_float_value(kind.tap_ratio);
        } else if constexpr (std::is_same_v<Kind, Update::TransformerPhaseShift>) {
          write_field(writer, Field::transformer_phase_shift);
          write_element(writer, "transformer", kind.transformer);
          writer.key("shift_degrees");
          writer.plain_float_value(kind.shift_degrees);
        } else {
          // Keeps the last branch for the switch kind, so a new kind has to be given its members
          // here before the code builds.
          static_assert(std::is_same_v<Kind, Update::SwitchClosed>);
          write_field(writer, Field::switch_closed);
          write_element(writer, "switch", kind.switch_element);
          writer.key("closed");
          writer.bool_value(kind.closed);
        }
      },
      update.value);
  writer.end_object();
}

json::ValueTree serialize_network_update_value(const prob::NetworkUpdate& update) {
  return build_tree([&](json::Writer& writer) { write_network_update_value(writer, update); });
}

json::ValueTree serialize_operating_point_update_value(const prob::OperatingPointUpdate& update) {
  return build_tree([&](json::Writer& writer) { write_operating_point_update_value(writer, update); });
}

json::ValueTree operating_point_updates_to_values(std::span<const prob::OperatingPointUpdate> updates) {
  return assemble_records(updates);
}

json::ValueTree network_updates_to_values(std::span<const prob::NetworkUpdate> updates) {
  return assemble_records(updates);
}

json::ValueTree collect_calculation_updates(std::span<const prob::CalculationUpdate> updates) {
  return assemble_calculation_records(updates);
}

json::ValueTree collect_update_changes(std::span<const prob::UpdateChange> changes) {
  return assemble_records(changes);
}

// Takes over both trees, which the caller builds beforehand with the batch functions above. The
// flag becomes a tree whose root is a bare boolean, because each parameter value is a tree of its
// own.
HistoryParameters apply_updates_parameters(json::ValueTree updates, json::ValueTree changes,
                                           bool connectivity_changed) {
  HistoryParameters parameters;
  parameters.emplace("updates", std::move(updates));
  parameters.emplace("changes", std::move(changes));
  parameters.emplace("connectivity_changed",
                     build_tree([&](json::Writer& writer) { writer.bool_value(connectivity_changed); }));
  return parameters;
}

// Gives the three options as one object. reference_policy_parameters offers the same names and
// values as separate parameters, so an option added to one belongs in the other.
json::ValueTree write_reference_policy_options(const prob::LinDist3FlowBuildOptions& options) {
  return build_tree([&](json::Writer& writer) {
    writer.begin_object();
    writer.key("reference_policy");
    writer.string_value(prob::reference_policy_text(options.reference_policy));
    writer.key("unsupported");
    writer.string_value(prob::unsupported_policy_text(options.unsupported));
    writer.key("require_neutral_provenance");
    writer.bool_value(options.require_neutral_provenance);
    writer.end_object();
  });
}

// Each option gets its own small tree with a bare string or boolean as root, keyed by the option's
// name, instead of sharing one object.
HistoryParameters reference_policy_parameters(const prob::LinDist3FlowBuildOptions& options) {
  HistoryParameters parameters;
  parameters.emplace("reference_policy",
                     build_tree([&](json::Writer& w) { w.string_value(prob::reference_policy_text(options.reference_policy)); }));
  parameters.emplace("unsupported",
                     build_tree([&](json::Writer& w) { w.string_value(prob::unsupported_policy_text(options.unsupported)); }));
  parameters.emplace("require_neutral_provenance",
                     build_tree([&](json::Writer& w) { w.bool_value(options.require_neutral_provenance); }));
  return parameters;
}

}  // namespace kelvane::facade
