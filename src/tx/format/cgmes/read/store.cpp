// The CGMES object store: merging, reference checks and the typed reads.
#include "tx/format/cgmes/read/store.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/validation/text.h"
#include "tx/format/cgmes/read/checks.h"
#include "tx/format/cgmes/read/text_address_cache.h"
#include "tx/format/cgmes/settings.h"
#include "tx/format/mod/text_cells.h"

namespace kelvane::tx {

// Merges the objects of several parsed documents into one table keyed by identity, then answers
// typed property reads, class lists and reverse references over it. merge_document_objects places
// each object through a cursor guess or the hash index, link_reference_values then turns reference
// texts into positions, and check_reference_targets rejects or drops what still points nowhere.
// Positions run from 0 in objects_, while slots and reference targets store position + 1 so that 0
// can mean none. Typed reads mark the properties they use as consumed, even through a const store.
// The class and referrer indexes are built on first use and dropped before each merge; this class
// lets the free functions below reach that private state.
class CgmesStoreAccess {
 public:
  static std::vector<CgmesObject>& objects(CgmesObjectStore& store) { return store.objects_; }
  // Must stay the function that position_of and reserve_identities use, or an identity placed by
  // one would not be found by the other.
  static std::uint64_t hash(std::string_view identity) noexcept { return fast_text_hash(identity); }
  // The slot of the identity: the one holding it, else the empty one where it would go.
  static std::size_t find_slot(const CgmesObjectStore& store, std::string_view identity, std::uint64_t hash) noexcept {
    return store.find_slot(identity, hash);
  }
  // One-based: 0 is an empty slot, and 5 means the object at position 4.
  static std::size_t slot_position(const CgmesObjectStore& store, std::size_t slot) noexcept {
    return store.identity_slots_[slot].position;
  }
  // Gives the identity of the last object its slot (the identity is not in the index yet).
  static void index_last(CgmesObjectStore& store, std::size_t slot, std::uint64_t hash) noexcept {
    // Runs after the push_back, so the size of the list is already the one-based position of the
    // last object.
    store.identity_slots_[slot] = CgmesObjectStore::slot_of(store.objects_.back().identity, hash,
                                                            static_cast<std::uint32_t>(store.objects_.size()));
  }
  static void reserve_identities(CgmesObjectStore& store, std::size_t count) { store.reserve_identities(count); }
  // The store's own copy of an identity merged for the first time.
  static std::string_view kept_identity(CgmesObjectStore& store, std::string_view identity) {
    if (!store.identities_) store.identities_ = std::make_shared<CgmesTextArena>();
    return store.identities_->copy(identity);
  }
  // Whether one more identity would fill the index past half.
  static bool index_full(const CgmesObjectStore& store) noexcept {
    // With 16 slots and 7 objects, 8 * 2 = 16 still fits; with 8 objects, 9 * 2 = 18 asks for
    // growth. The empty half is what ends the probing in find_slot.
    return (store.objects_.size() + 1) * 2 > store.identity_slots_.size();
  }
  // The flags are only ever raised here, so after several documents both can be set.
  static void saw_authority(CgmesObjectStore& store, std::string_view authority) {
    (authority == OWN_MODELING_AUTHORITY_SET ? store.own_authority_seen_ : store.other_authority_seen_) = true;
  }
  // last_referrers_ points into referrer_index_, so the two have to go together. The position
  // caches of position_of can stay, because merging appends objects and never moves one to another
  // position.
  static void drop_caches(CgmesObjectStore& store) {
    store.class_index_.reset();
    store.referrer_index_.clear();
    store.referrer_batch_.reset();
    store.last_referrer_name_ = {};
    store.last_referrers_ = nullptr;
  }
  static auto& class_index(const CgmesObjectStore& store) { return store.class_index_; }
  static auto& referrer_index(const CgmesObjectStore& store) { return store.referrer_index_; }
  static auto& referrer_batch(const CgmesObjectStore& store) { return store.referrer_batch_; }
  static auto& last_referrer_name(const CgmesObjectStore& store) { return store.last_referrer_name_; }
  static auto& last_referrers(const CgmesObjectStore& store) { return store.last_referrers_; }
  static auto& first_positions(CgmesObjectStore& store) { return store.first_positions_; }
  static auto& arenas(CgmesObjectStore& store) { return store.arenas_; }
  static const auto& identity_slots(const CgmesObjectStore& store) { return store.identity_slots_; }
  static void release(CgmesObjectStore& store) noexcept {
    // The old contents move into this local and are freed when it leaves scope, which gives the
    // memory back where clearing the containers could keep their capacity.
    CgmesObjectStore empty;
    std::swap(store.objects_, empty.objects_);
    std::swap(store.identity_slots_, empty.identity_slots_);
    std::swap(store.arenas_, empty.arenas_);
    std::swap(store.identities_, empty.identities_);
    std::swap(store.authorities_, empty.authorities_);
    std::swap(store.class_index_, empty.class_index_);
    std::swap(store.referrer_index_, empty.referrer_index_);
    std::swap(store.referrer_batch_, empty.referrer_batch_);
    store.last_referrer_name_ = {};
    store.last_referrers_ = nullptr;
    std::swap(store.first_positions_, empty.first_positions_);
    // This value means that no position is cached. An old position left here would make
    // position_of answer for an object that is gone.
    store.last_position_ = static_cast<std::size_t>(-1);
    store.last_stored_ = {};
    store.recent_identities_ = {};
    store.next_recent_ = 0;
  }
  static auto& authorities(CgmesObjectStore& store) { return store.authorities_; }
};

// Each string sits in its own allocation, so the returned view holds while kept_ grows. A short
// string can store its characters inside itself, and moving it would leave the view pointing at
// the old place.
std::string_view CgmesTextArena::keep(std::string text) {
  kept_.push_back(std::make_unique<std::string>(std::move(text)));
  return *kept_.back();
}

// Nothing is copied: the view comes back unchanged and is valid only if its characters lie in
// memory that `owner` keeps alive.
std::string_view CgmesTextArena::share(std::shared_ptr<const void> owner, std::string_view text) {
  shared_.push_back(std::move(owner));
  return text;
}

std::string_view CgmesTextArena::copy(std::string_view text) {
  if (text.empty()) return {};
  // A text above a quarter of a block gets its own string. A new block is therefore started only
  // for smaller texts, and the tail given up in the old block is always less than a quarter of it.
  if (text.size() > k_block_bytes / 4) return keep(std::string(text));
  if (text.size() > left_) {
    // Blocks are held by pointer and never resized, so views into earlier blocks stay valid when
    // another is added.
    blocks_.push_back(std::make_unique<char[]>(k_block_bytes));
    free_ = blocks_.back().get();
    left_ = k_block_bytes;
  }
  char* const start = free_;
  std::memcpy(start, text.data(), text.size());
  free_ += text.size();
  left_ -= text.size();
  return std::string_view(start, text.size());
}

namespace {

using Access = CgmesStoreAccess;

// Objects with more properties than this keep a name index while merging.
constexpr std::size_t k_indexed_properties = 16;

// check_reference_targets requires each of these to be a resource reference whose target is in the
// store. Adding a name turns a missing target into a read error, unless is_state_reference lists
// it too.
constexpr std::array<std::string_view, 33> k_reference_properties{
    "Terminal.ConductingEquipment",
    "Terminal.TopologicalNode",
    "Terminal.ConnectivityNode",
    "ConnectivityNode.TopologicalNode",
    "TopologicalNode.BaseVoltage",
    "ConductingEquipment.BaseVoltage",
    "PowerTransformerEnd.PowerTransformer",
    "TransformerEnd.Terminal",
    "SvVoltage.TopologicalNode",
    "SvPowerFlow.Terminal",
    "RatioTapChanger.TransformerEnd",
    "PhaseTapChanger.TransformerEnd",
    "TapChanger.TapChangerControl",
    "RegulatingControl.Terminal",
    "OperationalLimitSet.Terminal",
    "OperationalLimitSet.Equipment",
    "OperationalLimit.OperationalLimitSet",
    "OperationalLimit.OperationalLimitType",
    "SvTapStep.TapChanger",
    "DCTerminal.DCConductingEquipment",
    "ACDCConverterDCTerminal.DCConductingEquipment",
    "DCBaseTerminal.DCNode",
    "DCBaseTerminal.DCTopologicalNode",
    "DCNode.DCTopologicalNode",
    "ACDCConverter.PccTerminal",
    "DCNode.DCEquipmentContainer",
    "DCTopologicalNode.DCEquipmentContainer",
    "DCConverterUnit.Substation",
    "Equipment.EquipmentContainer",
    "VsConverter.CapabilityCurve",
    "SynchronousMachine.InitialReactiveCapabilityCurve",
    "CurveData.Curve",
    "SvStatus.ConductingEquipment",
};

// The reference properties by name, for the check of every property of a set.
bool is_reference_property(std::string_view name) {
  using Names = std::unordered_set<std::string_view, CgmesIdentityHash, std::equal_to<>>;
  // Never destroyed: a read may still be running while the process exits.
  static const Names& names = *new Names(k_reference_properties.begin(), k_reference_properties.end());
  return names.contains(name);
}

// The one reference of each state record: the object its observation belongs to.
bool is_state_reference(std::string_view name) noexcept {
  // These names are also in k_reference_properties. One listed only here would have no effect,
  // since the check skips names outside that table before it asks this.
  return name == "SvPowerFlow.Terminal" || name == "SvVoltage.TopologicalNode" || name == "SvTapStep.TapChanger" ||
         name == "SvStatus.ConductingEquipment";
}

// The reference names the builders follow back from their targets: the references of all of them
// are gathered in one pass over the store, when the first is asked for.
constexpr std::array<std::string_view, 14> k_batched_referrer_names{
    "SvVoltage.TopologicalNode",
    "SvShuntCompensatorSections.ShuntCompensator",
    "SvTapStep.TapChanger",
    "OperationalLimitSet.Terminal",
    "OperationalLimitSet.Equipment",
    "OperationalLimit.OperationalLimitSet",
    "RatioTapChanger.TransformerEnd",
    "PhaseTapChanger.TransformerEnd",
    "ConnectivityNode.TopologicalNode",
    "Terminal.ConnectivityNode",
    "Terminal.TopologicalNode",
    "Equipment.EquipmentContainer",
    "CurveData.Curve",
    "NonlinearShuntCompensatorPoint.NonlinearShuntCompensator",
};

// The place returned is also the index of the name's list in the gathered batch, so both follow
// the order of k_batched_referrer_names.
std::optional<std::size_t> batched_referrer_name(std::string_view name) noexcept {
  for (std::size_t i = 0; i < k_batched_referrer_names.size(); ++i) {
    if (k_batched_referrer_names[i] == name) return i;
  }
  return std::nullopt;
}

// Every reference of a batched name, per name, in store order. A document holds one text per
// property name, so the answer for a name is kept by the text's address in a table of slots.
std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> gather_referrer_batch(
    std::span<const CgmesObject> objects) {
  // Each pair is an object position and a property position within that object. Nothing is marked
  // consumed here; that waits until referrer_entry is asked for the name.
  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> batch(k_batched_referrer_names.size());
  TextAddressCache<std::int16_t, 512> known;  // the batched name's place, or -1
  const auto place_of = [](std::string_view name) {
    const std::optional<std::size_t> place = batched_referrer_name(name);
    // A name outside the batch gets -1 as a real answer, so the cache can keep it and the names
    // are not compared again for each of its properties.
    return place ? static_cast<std::int16_t>(*place) : std::int16_t{-1};
  };
  for (std::size_t i = 0; i < objects.size(); ++i) {
    const std::vector<CgmesProperty>& properties = objects[i].properties;
    for (std::size_t p = 0; p < properties.size(); ++p) {
      const CgmesProperty& property = properties[p];
      // Literals are passed over before the cache is asked, so a batched name that carries plain
      // text yields no referrer.
      if (!property.value.is_reference()) continue;
      if (const std::int16_t place = known.answer(property.name, place_of); place >= 0) {
        batch[static_cast<std::size_t>(place)].emplace_back(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(p));
      }
    }
  }
  return batch;
}

// Starts a name index for an object that has grown past the threshold.
TextMap<std::size_t>* name_index(CgmesObjectStore& store, std::size_t position, std::size_t incoming) {
  auto& indexes = Access::first_positions(store);
  // Few objects grow past the threshold: while none has, nothing is looked up.
  if (!indexes.empty()) {
    // An index already built is returned as it stands, not refreshed from the list, so whatever
    // appends properties to this object must add them to the index as well.
    if (const auto found = indexes.find(position); found != indexes.end()) return &found->second;
  }
  const std::vector<CgmesProperty>& list = Access::objects(store)[position].properties;
  // The incoming properties count in full, even those that repeat a stored name. With 10 stored, 6
  // more give 16 and no index, while 7 more give 17 and start one.
  if (list.size() + incoming <= k_indexed_properties) return nullptr;
  TextMap<std::size_t>& index = indexes[position];
  // try_emplace keeps the first position of a repeated name, which is also the one
  // find_property_at would return.
  for (std::size_t i = 0; i < list.size(); ++i) index.try_emplace(std::string(list[i].name), i);
  return &index;
}

// Merges a description (or the definition) of the object already at `position`.
CaseResult<void> merge_existing(CgmesObjectStore& store, std::size_t position, CgmesObject object,
                                std::optional<std::string_view> authority) {
  // The class is settled before any property is merged. Equal classes agree, the generic undefined
  // "Equipment" gives way to a specific class from either side, and any other pair is an error. An
  // object may be described many times but defined only once.
  CgmesObject& existing = Access::objects(store)[position];
  if (existing.class_name == object.class_name) {
    if (object.defined) {
      if (existing.defined) {
        return cgmes_read_error(core::str_cat("RDF identifier `", existing.identity, "` is defined more than once"));
      }
      // The authority comes from the document that defines the object; a document that merely
      // describes it leaves the authority alone.
      existing.authority = authority;
      existing.defined = true;
    }
  } else if (object.class_name == "Equipment" && !object.defined) {
    // A generic description of known equipment: its class stays.
  } else if (existing.class_name == "Equipment" && !existing.defined) {
    // An earlier document only described this object as "Equipment", so the specific class
    // replaces it. Had it been defined as "Equipment", a different class would be a conflict.
    existing.class_name = object.class_name;
    if (object.defined) {
      existing.authority = authority;
      existing.defined = true;
    }
  } else {
    return cgmes_read_error(core::str_cat("RDF identifier `", existing.identity, "` is used for both ",
                                          existing.class_name, " and ", object.class_name));
  }
  // Asked for before the merge with the incoming count, so the index is in place when this merge
  // is the one that crosses the threshold.
  TextMap<std::size_t>* first = name_index(store, position, object.properties.size());
  return merge_properties(existing.identity, existing.properties, std::move(object.properties), first);
}

// Later documents mostly describe the objects of an earlier one in the order it defined them: the
// object after the one merged last is tried first. Identities are unique in the store, so an equal
// identity there is the object a look-up would find, and the index is not touched.
struct MergeCursor {
  std::size_t next = 0;
};

// Finds the object by the cursor guess, else by the hash index, and merges into it; an identity
// found by neither is appended as a new object. The identity index must already have slots, which
// merge_document_objects sees to.
CaseResult<void> merge_object(CgmesObjectStore& store, CgmesObject object, std::optional<std::string_view> authority,
                              CgmesTypedNames& typed_names, MergeCursor& cursor) {
  if (object.identity.empty()) {
    return cgmes_read_error(core::str_cat(object.class_name, " object has no rdf:ID or rdf:about identifier"));
  }
  // Values are checked before the store is looked at, so an object with a bad value neither
  // creates an entry nor changes an existing one.
  if (CaseResult<void> typed = check_typed_values(object.class_name, object.identity, object.properties, &typed_names);
      !typed.ok()) {
    return std::move(typed).error();
  }
  std::vector<CgmesObject>& objects = Access::objects(store);
  // The size of the list stands for "not found yet". It is also the position a new object will
  // get, so it needs no change when one is appended.
  std::size_t position = objects.size();
  if (cursor.next < objects.size()) {
    const std::string_view expected = objects[cursor.next].identity;
    // Sizes are compared first, so memcmp reads equal lengths. The identity is known not to be
    // empty at this point.
    if (expected.size() == object.identity.size() &&
        std::memcmp(expected.data(), object.identity.data(), expected.size()) == 0) {
      position = cursor.next;
    }
  }
  if (position == objects.size()) {
    const std::uint64_t hash = Access::hash(object.identity);
    std::size_t slot = Access::find_slot(store, object.identity, hash);
    if (Access::slot_position(store, slot) != 0) {
      position = Access::slot_position(store, slot) - 1;
    } else {
      // Growing places every identity anew, so the slot found before it no longer applies and has
      // to be looked up again.
      if (Access::index_full(store)) {
        Access::reserve_identities(store, objects.size() + 1);
        slot = Access::find_slot(store, object.identity, hash);
      }
      // The new object starts without properties and receives them through merge_properties, so a
      // first description passes the same merge as later ones.
      CgmesObject stored;
      stored.identity = Access::kept_identity(store, object.identity);
      stored.class_name = object.class_name;
      stored.defined = object.defined;
      if (object.defined) stored.authority = authority;
      objects.push_back(std::move(stored));
      // The slot was computed for this identity and must be filled only after the push_back,
      // because index_last reads the last object and the new size.
      Access::index_last(store, slot, hash);
      TextMap<std::size_t>* first = name_index(store, position, object.properties.size());
      // The cursor is left where it was. If it expects position 5 and a new object is appended at
      // 40, the next object is still tried at 5, so additions in the middle do not break the run.
      return merge_properties(objects[position].identity, objects[position].properties, std::move(object.properties),
                              first);
    }
  }
  // Also set after a look-up through the index, so one miss is enough to line the guess up with
  // the document's order again.
  cursor.next = position + 1;
  return merge_existing(store, position, std::move(object), authority);
}

// Equal texts: the same view needs no comparison.
inline bool same_store_text(std::string_view stored, std::string_view wanted) noexcept {
  return stored.size() == wanted.size() &&
         (stored.data() == wanted.data() || std::memcmp(stored.data(), wanted.data(), stored.size()) == 0);
}

// Equal property names: names of one class share their leading "Class." and mostly differ in
// their last letters, which are looked at first.
inline bool same_property_name(std::string_view stored, std::string_view wanted) noexcept {
  // The test for an empty name protects back(). Both sizes are equal there, so one test covers
  // both texts.
  return stored.size() == wanted.size() && (stored.empty() || stored.back() == wanted.back()) &&
         core::same_short_text(stored, wanted);
}

// Marks a value consumed.
void mark(const CgmesObjectStore& store, std::size_t object, std::size_t property) {
  // Writes through a const store, so the typed reads below are not free of side effects even
  // though they take it as const.
  store.objects()[object].properties[property].value.consumed = true;
}

// Failure of a typed read: "{class} `{identity}` property {property} must be {what}".
CaseError typed_read_error(const CgmesObjectStore& store, const PropertyHit& hit, std::string_view identity,
                           std::string_view property, std::string_view what) {
  return cgmes_read_error(core::str_cat(store.objects()[hit.object].class_name, " `", identity, "` property ",
                                        property, " must be ", what));
}

}  // namespace

// Tries the last answer, then a few recent ones, then the hash index. Only the index can say that
// an identity is missing, and such a miss is not cached.
std::optional<std::size_t> CgmesObjectStore::position_of(std::string_view identity) const {
  // The cheap tests come first: size, then address, then the last letter, and only then the bytes.
  // Identities of one document often share their beginning, so the last letter tells them apart
  // sooner.
  if (last_position_ != static_cast<std::size_t>(-1) && identity.size() == last_stored_.size() &&
      (identity.data() == last_stored_.data() ||
       (!identity.empty() && identity.back() == last_stored_.back() &&
        std::memcmp(identity.data(), last_stored_.data(), identity.size()) == 0))) {
    return last_position_;
  }
  for (const RecentIdentity& recent : recent_identities_) {
    // Compares address and size only, never the bytes, so this helps views into the store's own
    // identities, such as reference texts after link_reference_values. Other texts fall through to
    // the index. The null test skips entries not filled yet.
    if (recent.data == identity.data() && recent.size == identity.size() && recent.data != nullptr) {
      last_position_ = recent.position;
      last_stored_ = objects_[recent.position].identity;
      return last_position_;
    }
  }
  // find_slot masks with the slot count minus one, which would wrap around for an empty table, so
  // this test has to come first.
  if (identity_slots_.empty()) return std::nullopt;
  const std::size_t stored = identity_slots_[find_slot(identity, fast_text_hash(identity))].position;
  if (stored == 0) return std::nullopt;
  last_position_ = stored - 1;
  last_stored_ = objects_[last_position_].identity;
  // Keeps the address of the store's copy and not of the caller's text, which may be gone by the
  // next call. The entries form a ring, so the oldest one is overwritten.
  recent_identities_[next_recent_] = RecentIdentity{last_stored_.data(), last_stored_.size(), last_position_};
  next_recent_ = (next_recent_ + 1) % k_recent_identities;
  return last_position_;
}

CgmesObjectStore::IdentitySlot CgmesObjectStore::slot_of(std::string_view identity, std::uint64_t hash,
                                                         std::uint32_t position) noexcept {
  // A length that does not fit below k_long_identity is stored as that value, which tells
  // find_slot to take the true length from the object itself.
  const auto size = identity.size() < k_long_identity ? static_cast<std::uint16_t>(identity.size()) : k_long_identity;
  // The tag is the top 16 bits of the hash while the slot is chosen by the low bits, so identities
  // that crowd into neighbouring slots mostly still differ in their tags.
  return IdentitySlot{identity.data(), position, static_cast<std::uint16_t>(hash >> 48), size};
}

// Linear probing that ends at the identity or at the first empty slot. It needs a table whose size
// is a power of two and which has an empty slot, or it would never end for an unknown identity.
// With 16 slots, a probe at 15 goes on at (15 + 1) & 15 = 0.
std::size_t CgmesObjectStore::find_slot(std::string_view identity, std::uint64_t hash) const noexcept {
  const std::size_t mask = identity_slots_.size() - 1;
  const auto tag = static_cast<std::uint16_t>(hash >> 48);
  for (std::size_t slot = static_cast<std::size_t>(hash) & mask;; slot = (slot + 1) & mask) {
    const IdentitySlot& entry = identity_slots_[slot];
    // Slots are not emptied one by one, so an empty slot proves that the identity was never placed
    // further along.
    if (entry.position == 0) return slot;
    if (entry.tag != tag) continue;
    // The saturated size cannot be compared with the wanted length, so the full identity is read
    // from the object.
    if (entry.size == k_long_identity) {
      if (same_store_text(objects_[entry.position - 1].identity, identity)) return slot;
    } else if (entry.size == identity.size() &&
               (entry.data == identity.data() || std::memcmp(entry.data, identity.data(), identity.size()) == 0)) {
      return slot;
    }
  }
}

// Room for `count` identities in all, the table kept at most half full; growing hashes every
// identity again to place it, in position order: the identities then lie in the order their
// documents wrote them.
void CgmesObjectStore::reserve_identities(std::size_t count) {
  // The capacity is a power of two for the mask in find_slot. A count of 8 needs 16 slots and
  // stays at 16, while a count of 9 needs 18 and gets 32.
  std::size_t capacity = 16;
  while (capacity < count * 2) capacity *= 2;
  // The table never shrinks, and a call that asks for no more than it already has costs nothing.
  if (capacity <= identity_slots_.size()) return;
  std::vector<IdentitySlot> slots(capacity);
  const std::size_t mask = capacity - 1;
  for (std::size_t position = 0; position < objects_.size(); ++position) {
    const std::string_view identity = objects_[position].identity;
    const std::uint64_t hash = fast_text_hash(identity);
    // Identities are unique in the store, so placing them needs only a free slot and no comparison
    // of texts.
    std::size_t slot = static_cast<std::size_t>(hash) & mask;
    while (slots[slot].position != 0) slot = (slot + 1) & mask;
    slots[slot] = slot_of(identity, hash, static_cast<std::uint32_t>(position + 1));
  }
  identity_slots_ = std::move(slots);
}

// An empty list gives true. The list is not free of repeats, since a name is added whenever it
// differs from the one before: A, B, A leaves three entries and gives false.
bool CgmesObjectStore::one_authority() const noexcept {
  for (const std::string& authority : authorities_) {
    if (authority != authorities_.front()) return false;
  }
  return true;
}

// Positions outside the store or the object give false instead of reading past the end.
bool CgmesObjectStore::is_consumed(std::size_t object, std::size_t property) const noexcept {
  return object < objects_.size() && property < objects_[object].properties.size() &&
         objects_[object].properties[property].value.consumed;
}

// The first property of that name wins. `object` is not checked and must be a valid position, and
// the hit points into the store, so it must not outlive a merge.
std::optional<PropertyHit> find_property_at(const CgmesObjectStore& store, std::size_t object,
                                            std::string_view property) {
  const std::vector<CgmesProperty>& properties = store.objects()[object].properties;
  for (std::size_t i = 0; i < properties.size(); ++i) {
    if (same_property_name(properties[i].name, property)) return PropertyHit{object, i, &properties[i].value};
  }
  return std::nullopt;
}

// An unknown identity and an object without the property give the same empty result.
std::optional<PropertyHit> find_property(const CgmesObjectStore& store, std::string_view identity,
                                         std::string_view property) {
  const std::optional<std::size_t> position = store.position_of(identity);
  if (!position) return std::nullopt;
  return find_property_at(store, *position, property);
}

void mark_consumed(const CgmesObjectStore& store, std::size_t object, std::size_t property) {
  if (object < store.objects().size() && property < store.objects()[object].properties.size()) {
    mark(store, object, property);
  }
}

// An absent property is a success with no value, a property that is present but unusable is an
// error, and a good one is marked consumed. Callers can therefore apply a default for the first
// case without hiding the second.
CaseResult<std::optional<double>> read_number_at(const CgmesObjectStore& store, std::size_t object,
                                                 std::string_view property) {
  const std::optional<PropertyHit> hit = find_property_at(store, object, property);
  if (!hit) return std::optional<double>{};
  std::optional<double> value;
  // A reference leaves the value empty and so ends in the same error as text that is not a number.
  if (!hit->value->is_reference()) value = parse_number_cell(core::trim_white_space(hit->value->text));
  // A parsed infinity or NaN is refused here as well, so callers may calculate with the result
  // without testing it.
  if (!value || !std::isfinite(*value)) {
    return typed_read_error(store, *hit, store.objects()[object].identity, property, "a finite number");
  }
  mark(store, hit->object, hit->property);
  return value;
}

CaseResult<std::optional<double>> read_number(const CgmesObjectStore& store, std::string_view identity,
                                              std::string_view property) {
  // An unknown identity counts as an absent property and not as an error.
  const std::optional<std::size_t> position = store.position_of(identity);
  if (!position) return std::optional<double>{};
  return read_number_at(store, *position, property);
}

CaseResult<std::optional<bool>> read_boolean_of(const CgmesObjectStore& store, const PropertyHit& hit,
                                                std::string_view property) {
  std::optional<bool> value;
  if (!hit.value->is_reference()) {
    const std::string_view text = core::trim_white_space(hit.value->text);
    // Only these spellings are accepted, after trimming: " TRUE " is true, while "tRUE" or "yes"
    // ends in the error below.
    if (text == "true" || text == "True" || text == "TRUE" || text == "1") value = true;
    if (text == "false" || text == "False" || text == "FALSE" || text == "0") value = false;
  }
  if (!value) return typed_read_error(store, hit, store.objects()[hit.object].identity, property, "true, false, 1, or 0");
  mark(store, hit.object, hit.property);
  return value;
}

CaseResult<std::optional<bool>> read_boolean_at(const CgmesObjectStore& store, std::size_t object,
                                                std::string_view property) {
  const std::optional<PropertyHit> hit = find_property_at(store, object, property);
  if (!hit) return std::optional<bool>{};
  return read_boolean_of(store, *hit, property);
}

CaseResult<std::optional<bool>> read_boolean(const CgmesObjectStore& store, std::string_view identity,
                                             std::string_view property) {
  const std::optional<std::size_t> position = store.position_of(identity);
  if (!position) return std::optional<bool>{};
  return read_boolean_at(store, *position, property);
}

// A literal gives no result and stays unconsumed. A reference to an object that is not in the
// store still gives a hit with its identity, only without a target from here, so callers must test
// the target before using it.
std::optional<CgmesReferenceHit> read_reference_of(const CgmesObjectStore& store, const PropertyHit& hit) {
  if (!hit.value->is_reference()) return std::nullopt;
  mark(store, hit.object, hit.property);
  CgmesReferenceHit reference{hit.value->text};
  // A linked target is one-based: a stored 1 is the object at position 0, and 0 means that
  // link_reference_values set nothing, so the identity is looked up instead.
  if (hit.value->target != 0) {
    reference.target = hit.value->target - 1;
  } else if (const std::optional<std::size_t> target = store.position_of(reference.identity)) {
    reference.target = *target;
  }
  return reference;
}

std::optional<CgmesReferenceHit> read_reference_at(const CgmesObjectStore& store, std::size_t object,
                                                   std::string_view property) {
  const std::optional<PropertyHit> hit = find_property_at(store, object, property);
  if (!hit) return std::nullopt;
  return read_reference_of(store, *hit);
}

// Returns the text without resolving it, so a result does not prove that the target exists.
std::optional<std::string_view> read_reference(const CgmesObjectStore& store, std::string_view identity,
                                               std::string_view property) {
  const std::optional<PropertyHit> hit = find_property(store, identity, property);
  if (!hit || !hit->value->is_reference()) return std::nullopt;
  mark(store, hit->object, hit->property);
  return hit->value->text;
}

// Falls back to the identity when the name is absent or is a reference. The name comes back
// untrimmed, exactly as stored.
std::string object_name_at(const CgmesObjectStore& store, std::size_t object) {
  const std::optional<PropertyHit> hit = find_property_at(store, object, "IdentifiedObject.name");
  if (!hit || hit->value->is_reference()) return std::string(store.objects()[object].identity);
  mark(store, hit->object, hit->property);
  return std::string(hit->value->text);
}

std::string object_name(const CgmesObjectStore& store, std::string_view identity) {
  const std::optional<std::size_t> position = store.position_of(identity);
  // An unknown identity is returned as its own name, so messages can be built without a check
  // beforehand.
  if (!position) return std::string(identity);
  return object_name_at(store, *position);
}

std::string_view class_at(const CgmesObjectStore& store, std::size_t object) {
  return store.objects()[object].class_name;
}

std::optional<std::string_view> authority_at(const CgmesObjectStore& store, std::size_t object) {
  return store.objects()[object].authority;
}

std::optional<std::string_view> class_of(const CgmesObjectStore& store, std::string_view identity) {
  const std::optional<std::size_t> position = store.position_of(identity);
  if (!position) return std::nullopt;
  return store.objects()[*position].class_name;
}

// An unknown identity and an object without an authority both give an empty result.
std::optional<std::string_view> authority_of(const CgmesObjectStore& store, std::string_view identity) {
  const std::optional<std::size_t> position = store.position_of(identity);
  if (!position) return std::nullopt;
  return store.objects()[*position].authority;
}

// Positions come in store order. The span points into the cached index, so it ends with the next
// merge or release.
std::span<const std::size_t> objects_of_class(const CgmesObjectStore& store, std::string_view class_name) {
  auto& index = Access::class_index(store);
  if (!index) {
    index.emplace();
    const std::span<const CgmesObject> objects = store.objects();
    // The objects of one class in a document share one class-name text and mostly follow each
    // other: the list of the text met last is kept by its address.
    std::string_view last;
    std::vector<std::size_t>* list = nullptr;
    for (std::size_t i = 0; i < objects.size(); ++i) {
      const std::string_view class_name = objects[i].class_name;
      // Comparing addresses is enough here: the same class name at another address merely goes
      // through the map again and reaches the same list.
      if (list == nullptr || class_name.data() != last.data() || class_name.size() != last.size()) {
        // The only place where the map gains an entry, and it replaces the pointer at once, so
        // `list` is never used after an insertion it did not come from.
        list = &(*index)[class_name];
        last = class_name;
      }
      list->push_back(i);
    }
  }
  const auto found = index->find(class_name);
  if (found == index->end()) return {};
  return found->second;
}

namespace {

// The index of one name (built on first use) with its kept name.
const std::pair<const std::string, CgmesViewMap<std::vector<std::size_t>>>& referrer_entry(
    const CgmesObjectStore& store, std::string_view property) {
  // Maps a property name to its targets, and each target to the positions of the objects that
  // refer to it. A name without any reference still gets an empty entry, so the store is not
  // scanned for it again.
  auto& index = Access::referrer_index(store);
  auto entry = index.find(property);
  if (entry == index.end()) {
    CgmesViewMap<std::vector<std::size_t>> targets;
    const std::span<const CgmesObject> objects = store.objects();
    if (const std::optional<std::size_t> batched = batched_referrer_name(property)) {
      auto& batch = Access::referrer_batch(store);
      // Gathered once for all batched names, so the first of them pays for one pass over the store
      // and the others only read their list.
      if (!batch) batch = gather_referrer_batch(objects);
      for (const auto& [i, p] : (*batch)[*batched]) {
        // Asking for a name marks all its references consumed, including those whose targets
        // nobody asks about.
        mark(store, i, p);
        targets[objects[i].properties[p].value.text].push_back(i);
      }
      // The list has moved into the index and is not read again. Swapping with an empty vector
      // releases its memory, which clear() would keep.
      std::vector<std::pair<std::uint32_t, std::uint32_t>>().swap((*batch)[*batched]);
    } else {
      for (std::size_t i = 0; i < objects.size(); ++i) {
        const std::vector<CgmesProperty>& properties = objects[i].properties;
        for (std::size_t p = 0; p < properties.size(); ++p) {
          // An object that carries the property twice with the same target is listed twice for it.
          if (properties[p].name != property || !properties[p].value.is_reference()) continue;
          mark(store, i, p);
          targets[properties[p].value.text].push_back(i);
        }
      }
    }
    // The key is a copy of the name, because the caller's view may not last as long as the index.
    entry = index.emplace(std::string(property), std::move(targets)).first;
  }
  return *entry;
}

}  // namespace

std::span<const std::size_t> referrer_positions(const CgmesObjectStore& store, std::string_view property,
                                                std::string_view target) {
  const CgmesViewMap<std::vector<std::size_t>>* targets = Access::last_referrers(store);
  // Builders often ask for one property name over many targets in a row, so the map of the last
  // name is kept and the outer look-up is skipped.
  if (targets == nullptr || !same_store_text(Access::last_referrer_name(store), property)) {
    const auto& entry = referrer_entry(store, property);
    targets = &entry.second;
    // Relies on the entry keeping its address while other names are added to the index. The name
    // kept beside it is the index's own key and not the caller's text.
    Access::last_referrers(store) = targets;
    Access::last_referrer_name(store) = entry.first;
  }
  // Avoids hashing the target when no object uses the property at all.
  if (targets->empty()) return {};
  const auto found = targets->find(target);
  if (found == targets->end()) return {};
  return found->second;
}

std::vector<std::string_view> referrers(const CgmesObjectStore& store, std::string_view property,
                                        std::string_view target) {
  // The views point to the identities in the store; only the list holding them is new.
  const std::span<const std::size_t> positions = referrer_positions(store, property, target);
  std::vector<std::string_view> identities;
  identities.reserve(positions.size());
  for (const std::size_t position : positions) identities.emplace_back(store.objects()[position].identity);
  return identities;
}

// Walks forward with memchr and remembers the latest hit: "a#b#c" gives 3, and a text without the
// mark gives npos.
std::size_t last_hash_mark(std::string_view text) noexcept {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* last = nullptr;
  for (const char* at = begin; at < end;) {
    const void* found = std::memchr(at, '#', static_cast<std::size_t>(end - at));
    if (found == nullptr) break;
    last = static_cast<const char*>(found);
    at = last + 1;
  }
  return last == nullptr ? std::string_view::npos : static_cast<std::size_t>(last - begin);
}

// Brings the different ways of writing an identifier to one form, so that "urn:uuid:ab12",
// "#_ab12" and "doc.xml#_ab12" all become "ab12" and meet in the index. The result is a view into
// the input.
std::string_view normalize_rdf_identity(std::string_view value) noexcept {
  if (starts_with_urn_uuid(value)) value.remove_prefix(9);  // "urn:uuid:"
  if (const std::size_t hash = last_hash_mark(value); hash != std::string_view::npos) value.remove_prefix(hash + 1);
  // Only one underscore goes: "#__a" becomes "_a".
  if (value.starts_with('_')) value.remove_prefix(1);
  return value;
}

CaseResult<void> merge_document_objects(CgmesObjectStore& store, CgmesObjectList objects,
                                        std::optional<std::string_view> authority) {
  std::optional<std::string_view> kept;
  if (authority) {
    Access::saw_authority(store, *authority);
    auto& authorities = Access::authorities(store);
    // A run of documents with the same authority shares one entry. Either way the last entry now
    // equals the given name.
    if (authorities.empty() || authorities.back() != *authority) authorities.emplace_back(*authority);
    // Objects refer to the store's copy of the authority and not to the text passed in by the
    // caller.
    kept = authorities.back();
  }
  // Comes before the merge because stored names and values are views into this memory. It stays in
  // the store even if an object then fails.
  if (objects.arena) Access::arenas(store).push_back(std::move(objects.arena));
  // Class lists and referrer maps built earlier know nothing of the coming objects and may refer
  // to properties that the merge changes.
  Access::drop_caches(store);
  // The objects of a first document are new: room for all of them at once. Later documents mostly
  // describe objects already merged, and the index grows as new identities come.
  if (store.objects().empty()) {
    // Also gives the index its first 16 slots when the document is empty or small, which the
    // look-ups in merge_object depend on.
    Access::reserve_identities(store, objects.size());
    Access::objects(store).reserve(objects.size());
  } else {
    // Makes sure of room for one more identity only; merge_object doubles the table later if the
    // document brings many new ones.
    Access::reserve_identities(store, store.objects().size() + 1);
  }
  // The document's names live as long as its arena, which the store now keeps.
  CgmesTypedNames typed_names;
  MergeCursor cursor;
  for (CgmesObject& object : objects) {
    // The first failure ends the merge without undoing it: objects merged before it stay, so a
    // store that returned an error holds part of the document.
    if (CaseResult<void> merged = merge_object(store, std::move(object), kept, typed_names, cursor); !merged.ok()) {
      return std::move(merged).error();
    }
  }
  return {};
}

// Belongs after the last merge: a reference to an object that only a later document brings would
// stay unlinked. Unlinked references keep their text and a target of 0, and readers look those up
// by identity.
void link_reference_values(CgmesObjectStore& store) {
  std::vector<CgmesObject>& objects = Access::objects(store);
  // References of one name in consecutive objects mostly name the target of the one before, or the
  // object after it: those two are compared first, and the index is asked only when neither is
  // the target. A document holds one text per property name, so a name is known by its address.
  // Names whose values are enumeration literals ("RegulatingControlModeKind.voltage") repeat a
  // few texts that name no object: the last such text of each name is kept, and asked for once.
  struct LastTarget {
    std::size_t target = static_cast<std::size_t>(-1);
    std::string_view missing;
  };
  TextAddressCache<LastTarget, 256> last;
  const auto none_yet = [](std::string_view) { return LastTarget{}; };
  const auto is_at = [&](std::size_t position, std::string_view identity) {
    // The bound matters for the guess of the next object, since the last target may be the last
    // object of the store.
    return position < objects.size() && same_store_text(objects[position].identity, identity);
  };
  const bool indexed = !Access::identity_slots(store).empty();
  for (CgmesObject& object : objects) {
    for (CgmesProperty& property : object.properties) {
      if (!property.value.is_reference()) continue;
      const std::string_view text = property.value.text;
      LastTarget& known = last.answer(property.name, none_yet);
      std::optional<std::size_t> target;
      // Without this test the guess after -1 would wrap around to position 0.
      if (known.target != static_cast<std::size_t>(-1)) {
        if (is_at(known.target, text)) {
          // Suits several records in a row that point to one object, such as the points of a
          // curve.
          target = known.target;
        } else if (is_at(known.target + 1, text)) {
          // If the previous reference led to position 40, one that leads to 41 is found here
          // without hashing.
          target = known.target + 1;
        }
      }
      if (!target) {
        // Skips the index when it has no slots, or when this very text was the last one of the
        // name found to be missing.
        if (!indexed || same_store_text(known.missing, text)) continue;
        // Straight to the index: the store's caches of recent look-ups serve the builders, and a
        // reference the guesses missed names an object none of them holds.
        const std::size_t stored = Access::slot_position(store, Access::find_slot(store, text, Access::hash(text)));
        if (stored == 0) {
          known.missing = text;
          continue;
        }
        target = stored - 1;
      }
      known.target = *target;
      // The text now shares its address with the identity in the store, so position_of and the
      // text comparisons can settle it by address without reading the bytes.
      property.value.text = objects[*target].identity;
      // Stored as position + 1, so the object at position 0 is told apart from a reference that
      // was never linked.
      property.value.target = static_cast<std::uint32_t>(*target + 1);
    }
  }
}

// Spans, views and positions taken from the store must not be used after this.
void release_cgmes_store(CgmesObjectStore& store) noexcept { Access::release(store); }

// Goes through the listed references of every object. A missing target is an error, except for
// state records, which are dropped and counted by property name. An error ends the check at once,
// and `dropped` then covers only the objects before it.
CaseResult<void> check_reference_targets(const CgmesObjectStore& store, bool has_topological_nodes,
                                         std::vector<DroppedStateRecords>& dropped) {
  dropped.clear();
  // A document holds one text per property name: the answer for a name is kept by the text's
  // address and length in a table of slots, each holding the name last looked up there.
  TextAddressCache<bool, 512> known;
  const auto checked = [&](std::string_view name) {
    return known.answer(name, [](std::string_view text) { return is_reference_property(text); });
  };
  const std::span<const CgmesObject> objects = store.objects();
  for (std::size_t position = 0; position < objects.size(); ++position) {
    const CgmesObject& object = objects[position];
    for (const CgmesProperty& property : object.properties) {
      if (!checked(property.name)) continue;
      // A literal where a reference belongs is an error even for state records; only a missing
      // target is forgiven there.
      if (!property.value.is_reference()) {
        return cgmes_read_error(core::str_cat(object.class_name, " `", object.identity, "` property ", property.name,
                                              " is not an RDF resource reference"));
      }
      // A linked reference needs no look-up. An unlinked one is still looked up by its text before
      // it counts as missing.
      if (property.value.target != 0 || store.position_of(property.value.text)) continue;
      // Without topological nodes such voltages cannot find their target, so they are passed over:
      // neither an error nor counted as dropped, and their properties are not marked.
      if (!has_topological_nodes && property.name == "SvVoltage.TopologicalNode") continue;
      if (is_state_reference(property.name)) {
        const auto kind = std::find_if(dropped.begin(), dropped.end(),
                                       [&](const DroppedStateRecords& d) { return d.property == property.name; });
        if (kind == dropped.end()) {
          // The first record of each kind supplies the identity and missing target kept as the
          // example; later ones only raise the count. Three lost voltages give one entry with a
          // count of 3.
          dropped.push_back({property.name, 1, object.identity, property.value.text});
        } else {
          ++kind->count;
        }
        // Marks the whole record, not just the broken reference, so is_consumed is true for its
        // values as well.
        for (std::size_t p = 0; p < object.properties.size(); ++p) mark_consumed(store, position, p);
        // Leaves only the loop over this object's properties, so a record is counted once and the
        // check goes on with the next object.
        break;
      }
      return cgmes_read_error(core::str_cat(object.class_name, " `", object.identity, "` property ", property.name,
                                            " references missing `", property.value.text, "`"));
    }
  }
  return {};
}

std::span<const std::string_view> cgmes_reference_properties() noexcept { return k_reference_properties; }

}  // namespace kelvane::tx
