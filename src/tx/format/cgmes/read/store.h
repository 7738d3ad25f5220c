// The CGMES object store: the RDF objects of every document of one profile set, merged by
// identity, and the only way the network builders read them.
//
// Objects keep the position at which their identity was first merged; properties keep their
// document order, later descriptions appended after earlier ones. Every typed read that accepts a
// value marks it consumed, so that what no builder used can be reported once the network is built.
// The store is used by one thread: the class and reverse-reference caches and the consumed marks
// (kept in the values themselves) change behind a const reference.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/validation/short_text.h"
#include "core/validation/text.h"
#include "tx/collect/case_error.h"
#include "tx/network/identity_hash.h"

namespace kelvane::tx {

// The seeded fast text hash: every object and reference of a set is looked up by identity.
using CgmesIdentityHash = LongTextHash;

template <class Value>
using CgmesIdentityMap = std::unordered_map<std::string, Value, CgmesIdentityHash, std::equal_to<>>;
// Keyed by views of texts that outlive the map (the store's own).
template <class Value>
using CgmesViewMap = std::unordered_map<std::string_view, Value, CgmesIdentityHash>;

// The text the objects of a read view: the documents' texts, each kept whole, and the texts the
// loader wrote itself (decoded or joined values, mapped names). What it holds never moves, so a
// view into it stays valid as long as the arena lives; every list and store of objects shares the
// arenas their views point into.
class CgmesTextArena {
 public:
  CgmesTextArena() = default;
  CgmesTextArena(const CgmesTextArena&) = delete;
  CgmesTextArena& operator=(const CgmesTextArena&) = delete;

  // Keeps the text; the view is its bytes.
  std::string_view keep(std::string text);
  // Keeps the shared bytes alive; the view (which lies in them) is returned.
  std::string_view share(std::shared_ptr<const void> owner, std::string_view text);
  // A copy of the text, held here.
  std::string_view copy(std::string_view text);

 private:
  static constexpr std::size_t k_block_bytes = 64 * 1024;
  std::vector<std::unique_ptr<std::string>> kept_;
  std::vector<std::shared_ptr<const void>> shared_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* free_ = nullptr;
  std::size_t left_ = 0;
};

// A property value: the element's trimmed character content, or the normalised identity of its
// `rdf:resource`. The text is a view into the arena of the objects that hold it.
// `consumed` is the store's mark that a typed read took the value, and `target` the position plus
// one of the object a linked reference names (0: a literal, a dangling reference, or not linked
// yet); neither is part of the value.
struct PropertyValue {
  enum class Kind : unsigned char { text, reference };
  Kind kind = Kind::text;
  mutable bool consumed = false;
  std::uint32_t target = 0;
  std::string_view text;

  static PropertyValue literal(std::string_view text) { return PropertyValue{Kind::text, false, 0, text}; }
  static PropertyValue reference(std::string_view identity) {
    return PropertyValue{Kind::reference, false, 0, identity};
  }
  bool is_reference() const noexcept { return kind == Kind::reference; }
  friend bool operator==(const PropertyValue& a, const PropertyValue& b) noexcept {
    return a.kind == b.kind && a.text == b.text;
  }
};

// One property: its name as the loader spells it ("ACLineSegment.r", "entsoe:Substation.Country").
struct CgmesProperty {
  std::string_view name;
  PropertyValue value;
};

// One RDF object. `defined` tells a definition (`rdf:ID`) from a description (`rdf:about`);
// `authority` is the modelling authority set of the document whose definition was merged.
struct CgmesObject {
  std::string_view identity;
  std::string_view class_name;
  std::vector<CgmesProperty> properties;
  bool defined = false;
  std::optional<std::string_view> authority;
};

// The objects of one document, in document order, with the arena their texts are views into.
struct CgmesObjectList : std::vector<CgmesObject> {
  std::shared_ptr<const CgmesTextArena> arena;
};

// Where `find_property` found a property, and its value.
struct PropertyHit {
  std::size_t object = 0;
  std::size_t property = 0;
  const PropertyValue* value = nullptr;
};

class CgmesObjectStore {
 public:
  // Every object, by position (the order in which identities were first merged).
  std::span<const CgmesObject> objects() const noexcept { return objects_; }
  // The position of the object with this identity.
  std::optional<std::size_t> position_of(std::string_view identity) const;
  // A merged document's header stated the library's own modelling authority set / another one.
  bool own_authority_seen() const noexcept { return own_authority_seen_; }
  bool other_authority_seen() const noexcept { return other_authority_seen_; }
  // Whether the merged documents that state a modelling authority set all state the same one: the
  // authorities of any two objects that have one are then equal.
  bool one_authority() const noexcept;
  // Whether a typed read marked the property consumed.
  bool is_consumed(std::size_t object, std::size_t property) const noexcept;

 private:
  friend class CgmesStoreAccess;

  // A power of two of slots, at most half of them used: where the identity's text is, its length
  // (`k_long_identity` for 65,535 bytes or more), sixteen bits of its hash and its object's
  // position plus one (0: empty). The identities themselves are the objects' own, never copied
  // into the index; a look-up with a view of the very text compares no bytes. Each object takes
  // some twenty bytes of XML at least, so a set any read accepts holds far fewer than 2^32 objects.
  static constexpr std::uint16_t k_long_identity = 0xFFFF;
  struct IdentitySlot {
    const char* data = nullptr;
    std::uint32_t position = 0;
    std::uint16_t tag = 0;
    std::uint16_t size = 0;
  };
  static IdentitySlot slot_of(std::string_view identity, std::uint64_t hash, std::uint32_t position) noexcept;
  std::size_t find_slot(std::string_view identity, std::uint64_t hash) const noexcept;
  void reserve_identities(std::size_t count);

  std::vector<CgmesObject> objects_;
  std::vector<IdentitySlot> identity_slots_;
  // What the objects' views point into: the merged documents' arenas and the authorities.
  std::vector<std::shared_ptr<const CgmesTextArena>> arenas_;
  // The objects' identities, copied side by side in position order as each is first merged: every
  // look-up and followed reference compares against them, which stay close together in memory
  // while the documents' texts lie far apart.
  std::shared_ptr<CgmesTextArena> identities_;
  std::deque<std::string> authorities_;
  bool own_authority_seen_ = false;
  bool other_authority_seen_ = false;
  // Built on first use, discarded when objects are merged.
  mutable std::optional<CgmesViewMap<std::vector<std::size_t>>> class_index_;
  mutable CgmesIdentityMap<CgmesViewMap<std::vector<std::size_t>>> referrer_index_;
  // The references of the names the builders follow back, gathered by one pass over the store
  // when the first of them is asked for: (object, property) in store order, per name, until the
  // name's own index is made from them.
  mutable std::optional<std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>>> referrer_batch_;
  // The name asked for last and its index: builders ask for one name many times in a row.
  mutable std::string_view last_referrer_name_;
  mutable const CgmesViewMap<std::vector<std::size_t>>* last_referrers_ = nullptr;
  // Name to first position, kept while merging for the objects with many properties.
  std::unordered_map<std::size_t, TextMap<std::size_t>> first_positions_;
  // The position and stored identity of the last object found: builders read several properties of
  // one object in a row. A caller holding a view of the stored text (a followed reference, an
  // object of a class) is answered without comparing text; positions never change once given.
  mutable std::size_t last_position_ = static_cast<std::size_t>(-1);
  mutable std::string_view last_stored_;
  // The last objects found through the index, by where their stored identity lies: builders go back
  // and forth between an object and the few it refers to, and ask with views of the stored texts.
  struct RecentIdentity {
    const char* data = nullptr;
    std::size_t size = 0;
    std::size_t position = 0;
  };
  static constexpr std::size_t k_recent_identities = 8;
  mutable std::array<RecentIdentity, k_recent_identities> recent_identities_{};
  mutable std::size_t next_recent_ = 0;
};

// ---- Reads (every builder reads the store through these) ----

// The first property of that exact name on the object with that identity; marks nothing.
std::optional<PropertyHit> find_property(const CgmesObjectStore& store, std::string_view identity,
                                         std::string_view property);

// Marks one value consumed; marking it again changes nothing.
void mark_consumed(const CgmesObjectStore& store, std::size_t object, std::size_t property);

// The property as a finite number (decimal text, white space around it trimmed); absent when the
// object or property is absent. A reference or any other text fails with "{class} `{identity}`
// property {property} must be a finite number".
CaseResult<std::optional<double>> read_number(const CgmesObjectStore& store, std::string_view identity,
                                              std::string_view property);

// "true", "True", "TRUE", "1" / "false", "False", "FALSE", "0" after trimming; absent when the
// property is; anything else fails with "... must be true, false, 1, or 0".
CaseResult<std::optional<bool>> read_boolean(const CgmesObjectStore& store, std::string_view identity,
                                             std::string_view property);

// The target identity of a reference property (not looked up); none when the property is absent
// or a literal. The view lives as long as the store.
std::optional<std::string_view> read_reference(const CgmesObjectStore& store, std::string_view identity,
                                               std::string_view property);

// The `IdentifiedObject.name` text (even when empty), else the identity.
std::string object_name(const CgmesObjectStore& store, std::string_view identity);

// The class name / the defining document's authority of the object; none when it is absent.
std::optional<std::string_view> class_of(const CgmesObjectStore& store, std::string_view identity);
std::optional<std::string_view> authority_of(const CgmesObjectStore& store, std::string_view identity);

// The positions of the objects of exactly that class, in position order.
std::span<const std::size_t> objects_of_class(const CgmesObjectStore& store, std::string_view class_name);

// The identities of the objects whose property of that name refers to the target, in position
// order (an object twice when it refers twice). The first call for a property name marks every
// reference of that name in the store consumed.
std::vector<std::string_view> referrers(const CgmesObjectStore& store, std::string_view property,
                                        std::string_view target);
// The same as positions of the referring objects.
std::span<const std::size_t> referrer_positions(const CgmesObjectStore& store, std::string_view property,
                                                std::string_view target);

// ---- Reads by position (an object of a class, a followed reference: no identity look-up) ----

// The first property of that exact name on the object at that position; marks nothing.
std::optional<PropertyHit> find_property_at(const CgmesObjectStore& store, std::size_t object,
                                            std::string_view property);
// As `read_number`, `read_boolean` and `object_name`, for the object at that position.
CaseResult<std::optional<double>> read_number_at(const CgmesObjectStore& store, std::size_t object,
                                                 std::string_view property);
CaseResult<std::optional<bool>> read_boolean_at(const CgmesObjectStore& store, std::size_t object,
                                                std::string_view property);
std::string object_name_at(const CgmesObjectStore& store, std::size_t object);

// A reference read by position: the target identity as `read_reference` gives it, and the
// target's position (`k_no_target` when the store holds no object of that identity).
struct CgmesReferenceHit {
  static constexpr std::size_t k_no_target = static_cast<std::size_t>(-1);
  std::string_view identity;
  std::size_t target = k_no_target;
  bool resolved() const noexcept { return target != k_no_target; }
};
std::optional<CgmesReferenceHit> read_reference_at(const CgmesObjectStore& store, std::size_t object,
                                                   std::string_view property);
// As `read_boolean_at` and `read_reference_at`, for a property already found (by
// `find_property_at`, or by a caller's own pass over the object's properties).
CaseResult<std::optional<bool>> read_boolean_of(const CgmesObjectStore& store, const PropertyHit& hit,
                                                std::string_view property);
std::optional<CgmesReferenceHit> read_reference_of(const CgmesObjectStore& store, const PropertyHit& hit);
// The class name / defining document's authority of the object at that position.
std::string_view class_at(const CgmesObjectStore& store, std::size_t object);
std::optional<std::string_view> authority_at(const CgmesObjectStore& store, std::size_t object);

// ---- Building the store (the read driver's) ----

// Whether the text begins with "urn:uuid:"; most identities begin otherwise, which their first
// byte tells.
inline bool starts_with_urn_uuid(std::string_view text) noexcept {
  return text.size() >= 9 && text[0] == 'u' && std::memcmp(text.data(), "urn:uuid:", 9) == 0;
}

// The position of the text's last '#', or npos. Identities and references hold one at most, so
// the search runs forward over the text in long strides.
std::size_t last_hash_mark(std::string_view text) noexcept;

// The identity as written in `rdf:ID`, `rdf:about` or `rdf:resource`, normalised: a leading
// "urn:uuid:" dropped, then only what follows the last '#', then one leading '_' dropped.
std::string_view normalize_rdf_identity(std::string_view value) noexcept;

// Merges one document's objects (their typed literals checked first) under the document's
// modelling authority set, or none when its header states none. The store keeps the objects'
// arena; nothing is copied.
CaseResult<void> merge_document_objects(CgmesObjectStore& store, CgmesObjectList objects,
                                        std::optional<std::string_view> authority);

// Points every reference value naming an object of the store at that object's own identity text
// (the same text, so nothing any read returns changes) and gives it the object's position: a
// followed reference is then found again without hashing or comparing text.
void link_reference_values(CgmesObjectStore& store);

// Frees every object, index and text the store holds; it is empty afterwards. What a network
// built from it took, it took as copies.
void release_cgmes_store(CgmesObjectStore& store) noexcept;

// State records (SvPowerFlow, SvVoltage, SvTapStep, SvStatus) whose one reference names an object
// no document holds, by reference property in the order first met: how many, and the first of them
// with the identity it names.
struct DroppedStateRecords {
  std::string_view property;
  std::size_t count = 0;
  std::string_view first_record;
  std::string_view first_target;
};

// Every reference the reader relies on must be a reference to an object of the store; a dangling
// `SvVoltage.TopologicalNode` passes when the store has no TopologicalNode. A state record whose
// reference dangles observes nothing the set holds: it is dropped (every value of it marked
// consumed, so nothing reads it into the network) and counted in `dropped`.
CaseResult<void> check_reference_targets(const CgmesObjectStore& store, bool has_topological_nodes,
                                         std::vector<DroppedStateRecords>& dropped);

// The 33 properties whose values must be references to objects of the store.
std::span<const std::string_view> cgmes_reference_properties() noexcept;

}  // namespace kelvane::tx
