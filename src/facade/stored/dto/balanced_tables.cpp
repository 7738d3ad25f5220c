// Codecs of the balanced records' special values, for JSON text and held values alike.
#include "facade/stored/dto/balanced_tables.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/error.h"
#include "facade/stored/dto/held_values.h"
#include "facade/stored/dto/lookup.h"
#include "facade/stored/dto/tagged_union.h"

namespace kelvane::facade {

// Reads and writes the values of the balanced records that a plain member table can't describe:
// extras, component ids, tags, load voltage models, generator caps, geo data and uid sets. The
// readers are templates over the source, and branch at compile time where JSON text and held
// values differ in the forms they accept or the errors they give. Values whose meaning depends on
// a tag are first held whole or in part, then read again through a held reader once the tag is
// known. Tags are handled as positions in token tables, so the order of those tables must agree
// with the enumerations and variants they index.
json::Error trailing_characters(const json::Reader& reader) {
  // At the first character of the surplus element, as the record reader places it.
  return reader.locate_at_next_character(
      json::Error::make(std::string(json::syntax_text(json::Syntax::trailing_characters))));
}

// Built by the first call and shared by all later ones; initialisation of a local static runs once
// even when several threads arrive together. `value()` relies on `new_component_id` accepting
// these two texts, so a stricter id rule there must still admit them.
const tx::ComponentId& placeholder_component_id() {
  // Never destroyed: a read may still be running while the process exits.
  static const tx::ComponentId& placeholder = *new tx::ComponentId(core::new_component_id("unset", "unset").value());
  return placeholder;
}

// ---------------------------------------------------------------------------------------------
// Extras.

namespace {

// The empty object as a free-value read gives it, held once: most records carry no extras, and
// their copies share this one.
const tx::Extras& empty_extras() {
  // Never destroyed: a read may still be running while the process exits.
  static const tx::Extras& empty = *new tx::Extras([] {
    // Made by the same free-value read that `ExtrasCodec::read` uses for other objects, so the
    // shortcut and the general path give the same kind of value.
    json::Reader reader("{}");
    return json::read_free_value(reader).value();
  }());
  return empty;
}

// Over text, an empty object taken whole (true); false, the reader where it stood, for any other
// value, which the general read then takes.
bool take_empty_object(json::Reader& reader) {
  // Close to the nesting limit the shortcut stands aside, so that the general read alone decides
  // whether the object is too deep and words the error.
  if (reader.depth() >= json::Reader::k_max_depth - 1) return false;
  const json::Reader::Mark before = reader.mark();
  std::string_view name;
  bool more = true;
  // `more` starts as true, so success needs the reader to have said explicitly that no member
  // follows: `{}` is taken, `{"a":1}` is not. An error here is dropped on purpose of the rewind
  // below, after which the general read meets the same text and reports it.
  if (reader.begin_object(json::k_expect_map).ok() && reader.try_next_member(name, more) && !more) return true;
  reader.rewind(before);
  return false;
}

}  // namespace

template <class Source>
json::Result<tx::Extras> ExtrasCodec::read(Source& source) {
  // Peeking leaves the value in place, so each path below still starts at its beginning.
  KEL_ASSIGN_OR_RETURN(json::ValueKind kind, source.peek_kind());
  if constexpr (std::is_same_v<Source, json::Reader>) {
    if (kind == json::ValueKind::object && take_empty_object(source)) return empty_extras();
  }
  if (kind != json::ValueKind::object) {
    // The reader refuses what is not an object with its own invalid-type message and position.
    KEL_TRY(source.begin_object(json::k_expect_map));
  }
  KEL_ASSIGN_OR_RETURN(json::ValueTree tree, json::read_free_value(source));
  return tx::Extras(std::move(tree));
}

void ExtrasCodec::write(json::Writer& writer, const tx::Extras& extras) {
  // Empty extras are written as `{}` without asking for `object()`, so a record without extras
  // still shows the member as an object.
  if (extras.empty()) {
    writer.begin_object();
    writer.end_object();
    return;
  }
  writer.value(extras.object());
}

// ---------------------------------------------------------------------------------------------
// Component ids.

namespace {
// The order of the rules fixes the indexes that `record.next()` returns: 0 is the first field name
// and 1 the second. The read below uses them directly as positions in `parts`, so a third rule
// would need a third slot.
constexpr json::MemberRule k_component_id_rules[] = {json::member_required(k_component_id_field_names[0]),
                                                     json::member_required(k_component_id_field_names[1])};
constexpr json::RecordShape k_component_id_shape{"ComponentId", k_component_id_rules};
}  // namespace

template <class Source>
json::Result<tx::ComponentId> ComponentIdCodec::read(Source& source) {
  json::RecordReader<Source> record(source, k_component_id_shape);
  KEL_TRY(record.open());
  std::string parts[2];
  while (true) {
    KEL_ASSIGN_OR_RETURN(std::size_t index, record.next());
    if (index == json::RecordReader<Source>::k_end) break;
    KEL_ASSIGN_OR_RETURN(std::string_view text, source.read_string(json::k_expect_string));
    // The text is copied at once, because the loop reads on from the same source before the id is
    // built.
    parts[index].assign(text);
  }
  // The limits on an id's texts are checked by `new_component_id`, not here. A refusal becomes a
  // JSON error carrying the message of its first diagnostic, placed at the reader's position; the
  // fixed wording serves only an error without diagnostics.
  core::Result<tx::ComponentId> id = core::new_component_id(std::move(parts[0]), std::move(parts[1]));
  if (!id.ok()) {
    const auto& diagnostics = id.error().diagnostics();
    std::string message = diagnostics.empty() ? std::string("invalid component id") : diagnostics.front().message;
    return located(source, json::custom(std::move(message)));
  }
  return std::move(id).value();
}

// The keys are spelled out here and must stay equal to `k_component_id_field_names`, which the
// read matches against.
void ComponentIdCodec::write(json::Writer& writer, const tx::ComponentId& id) {
  writer.begin_object();
  writer.key("component_type");
  writer.string_value(id.component_type());
  writer.key("local_id");
  writer.string_value(id.local_id());
  writer.end_object();
}

// ---------------------------------------------------------------------------------------------
// Tag enumerations.

json::Status refuse_non_word(json::Reader& reader) {
  // A tag can be a plain string or an object with the tag as its key, so these two kinds pass on
  // to the variant read. Anything else, such as `5` or `[]`, is refused as an expected value at
  // its first character. The peek consumes nothing.
  KEL_ASSIGN_OR_RETURN(json::ValueKind kind, reader.peek_kind());
  if (kind == json::ValueKind::string || kind == json::ValueKind::object) return {};
  return reader.locate_at_next_character(
      json::Error::make(std::string(json::syntax_text(json::Syntax::expected_value))));
}

json::Result<std::size_t> read_tag(json::Reader& source, std::span<const std::string_view> tags) {
  KEL_TRY(refuse_non_word(source));
  return json::read_variant(source, tags);
}

// Unlike `read_tag`, this skips `refuse_non_word`, so a number or an array gets the error that
// `read_variant` itself gives.
json::Result<std::size_t> read_adjacent_tag(json::Reader& source, std::span<const std::string_view> tags) {
  return json::read_variant(source, tags);
}

json::Result<std::size_t> read_adjacent_tag(json::HeldReader& source, std::span<const std::string_view> tags) {
  KEL_ASSIGN_OR_RETURN(json::ValueKind kind, source.peek_kind());
  // Only the object form needs the single-key and unit checks of the held `read_tag`; strings and
  // wrong kinds go to `read_variant` for its wording.
  if (kind == json::ValueKind::object) return read_tag(source, tags);
  return json::read_variant(source, tags);
}

// Returns the tag's position in `tags`. A string is matched directly; an object must have exactly
// one member, so both `{}` and an object with two members are refused. The name is matched before
// the member's value is checked, so an unknown tag is reported ahead of a bad payload.
json::Result<std::size_t> read_tag(json::HeldReader& source, std::span<const std::string_view> tags) {
  const json::Value value = source.take();
  if (value.is_string()) return json::match_variant(value.as_string(), tags);
  if (!value.is_object()) return invalid_type_of(value, json::Expected("string or map"));
  if (value.size() != 1) return json::invalid_value(json::Unexpected::map(), json::Expected("map with a single key"));
  KEL_ASSIGN_OR_RETURN(std::size_t index, json::match_variant(value.member_name(0), tags));
  const json::Value unit = value.member_value(0);
  // These tags carry no data: null and `{}` are accepted as the payload, while `[]`, `0` or an
  // object with members is refused as not a unit.
  if (!unit.is_null() && !(unit.is_object() && unit.size() == 0)) return invalid_type_of(unit, json::k_expect_unit);
  return index;
}

// ---------------------------------------------------------------------------------------------
// Load voltage model.

namespace {

constexpr std::string_view k_load_model_expectation = "internally tagged enum LoadVoltageModel";

template <class Model>
json::Result<tx::LoadVoltageModel> read_model_members(json::Value members) {
  json::HeldReader held(members);
  KEL_ASSIGN_OR_RETURN(Model model, read_record<Model>(held));
  return tx::LoadVoltageModel(std::move(model));
}

// The cases follow the order of `tx::k_load_voltage_model_tokens`: 0 is constant power, 1 is ZIP
// and the rest exponential. A new token would fall into the default, so it needs its own case.
// Constant power ignores `members`, which is why surplus members of an object pass while the
// callers check surplus array values themselves.
json::Result<tx::LoadVoltageModel> read_model_variant(std::size_t variant, json::Value members) {
  switch (variant) {
    case 0:
      return tx::LoadVoltageModel(tx::ConstantPowerLoadModel{});
    case 1:
      return read_model_members<tx::ZipLoadModel>(members);
    default:
      return read_model_members<tx::ExponentialLoadModel>(members);
  }
}

// A held model: the tag may also be the variant's position.
template <bool Positions>
json::Result<tx::LoadVoltageModel> interpret_load_model(json::Value model) {
  const std::span<const std::string_view> variants(tx::k_load_voltage_model_tokens);
  if (model.is_object()) {
    std::optional<std::size_t> tag_at;
    // The tag may stand anywhere in the object, and the scan goes on after finding it so that a
    // second `kind` is refused rather than ignored.
    for (std::size_t i = 0; i < model.size(); ++i) {
      if (model.member_name(i) != "kind") continue;
      if (tag_at) return json::duplicate_field("kind");
      tag_at = i;
    }
    if (!tag_at) return json::missing_field("kind");
    KEL_ASSIGN_OR_RETURN(std::size_t variant, tagged_union_internal::read_tag_value(
                                                       model.member_value(*tag_at), variants, Positions));
    // The tag member is unknown to the variant's table, so the variant's reader skips it.
    return read_model_variant(variant, model);
  }
  // From here the model is an array, which the caller has ensured. Its first value is the tag, so
  // an empty array is reported as a missing `kind`.
  if (model.size() == 0) return json::missing_field("kind");
  KEL_ASSIGN_OR_RETURN(std::size_t variant,
                            tagged_union_internal::read_tag_value(model.element(0), variants, Positions));
  if (variant == 0) {
    // A variant without members takes no further values by position.
    if (model.size() > 1) return json::invalid_length(model.size() - 1, json::Expected::elements_in_sequence(0));
    return tx::LoadVoltageModel(tx::ConstantPowerLoadModel{});
  }
  // Dropping the tag lines up the remaining values with the variant's own member table, so `[tag,
  // a, b]` is read as `[a, b]`. The tail is kept in a local because `rest.root()` refers into it
  // while the variant is read.
  json::ValueTree rest = held_array_tail(model, 1);
  return read_model_variant(variant, rest.root());
}

}  // namespace

template <class Source>
json::Result<tx::LoadVoltageModel> LoadVoltageModelCodec::read(Source& source) {
  if constexpr (std::is_same_v<Source, json::Reader>) {
    // Over text the tag is read where it stands; the rest is held until the variant is known.
    KEL_ASSIGN_OR_RETURN(tagged_union_internal::TaggedMembers held,
                              tagged_union_internal::read_internally_tagged_text(
                                  source, "kind", std::span<const std::string_view>(tx::k_load_voltage_model_tokens),
                                  k_load_model_expectation));
    // The array form of constant power must have nothing after its tag, and `read_model_variant`
    // would not notice, so that case is tested first. The object form is not tested, because
    // surplus members there are ignored.
    json::Result<tx::LoadVoltageModel> model =
        held.index == 0 && held.positional && held.rest.root().size() > 0
            ? json::Result<tx::LoadVoltageModel>(
                  json::invalid_length(held.rest.root().size(), json::Expected::elements_in_sequence(0)))
            : read_model_variant(held.index, held.rest.root());
    // The error arose over held members, which know no place in the text, so the text reader adds
    // its own.
    if (!model.ok()) return source.locate(std::move(model).error());
    return model;
  } else {
    KEL_ASSIGN_OR_RETURN(json::ValueKind kind, source.peek_kind());
    if (kind != json::ValueKind::object && kind != json::ValueKind::array) {
      // Taken only for a kind that is neither object nor array, so that `begin_object` produces
      // the type error with the expected wording.
      KEL_TRY(source.begin_object(json::Expected(k_load_model_expectation)));
    }
    KEL_ASSIGN_OR_RETURN(json::Value model, source.take_whole());
    return interpret_load_model<true>(model);
  }
}

void LoadVoltageModelCodec::write(json::Writer& writer, const tx::LoadVoltageModel& model) {
  writer.begin_object();
  writer.key("kind");
  // The variant's alternative index picks the token, so the alternatives of `tx::LoadVoltageModel`
  // and the token table must keep the same order, which is also the order `read_model_variant`
  // relies on.
  writer.string_value(tx::k_load_voltage_model_tokens[model.index()]);
  // The members go into the object already holding `kind`, not into a nested one. Constant power
  // matches neither test and is written with `kind` alone.
  if (const auto* zip = std::get_if<tx::ZipLoadModel>(&model)) {
    write_members(writer, *zip);
  } else if (const auto* exponential = std::get_if<tx::ExponentialLoadModel>(&model)) {
    write_members(writer, *exponential);
  }
  writer.end_object();
}

// ---------------------------------------------------------------------------------------------
// Generator caps.

namespace {
using CapsField = std::optional<double> tx::GeneratorCaps::*;
// Parallel to `k_caps_fields`: name i is stored in field i, so index 6 is `ramp_agc` in both. All
// fields have one type, so the compiler accepts a swapped pair, and values would then silently
// land in the wrong field. The order here is also the order of writing.
constexpr std::array<std::string_view, 11> k_caps_names = {"pc1",    "pc2",      "qc1min",  "qc1max",
                                                           "qc2min", "qc2max",   "ramp_agc", "ramp_10",
                                                           "ramp_30", "ramp_q",  "apf"};
constexpr std::array<CapsField, 11> k_caps_fields = {
    &tx::GeneratorCaps::pc1,     &tx::GeneratorCaps::pc2,     &tx::GeneratorCaps::qc1min,
    &tx::GeneratorCaps::qc1max,  &tx::GeneratorCaps::qc2min,  &tx::GeneratorCaps::qc2max,
    &tx::GeneratorCaps::ramp_agc, &tx::GeneratorCaps::ramp_10, &tx::GeneratorCaps::ramp_30,
    &tx::GeneratorCaps::ramp_q,  &tx::GeneratorCaps::apf};
}  // namespace

template <class Source>
json::Result<tx::GeneratorCaps> GeneratorCapsCodec::read(Source& source) {
  tx::GeneratorCaps caps;
  // Null gives caps with every field absent, the same result as `{}`.
  KEL_ASSIGN_OR_RETURN(bool is_null, source.try_null());
  if (is_null) return caps;
  KEL_TRY(source.begin_object(json::k_expect_map));
  std::string_view name;
  while (true) {
    KEL_ASSIGN_OR_RETURN(bool more, source.next_member(name));
    if (!more) break;
    // A name outside the table leaves `index` empty, and its value is read and dropped: `{"x":1}`
    // is accepted, while `{"x":"a"}` fails. With `{"pc1":1,"pc1":2}` the field ends as 2.
    std::optional<std::size_t> index = json::find_name(k_caps_names, name);
    // Every value must be a float, whatever its name; the last of a repeated name wins.
    KEL_ASSIGN_OR_RETURN(double value, json::read_stored_float(source, json::FloatRule::value));
    if (index) caps.*k_caps_fields[*index] = value;
  }
  return caps;
}

void GeneratorCapsCodec::write(json::Writer& writer, const tx::GeneratorCaps& caps) {
  writer.begin_object();
  for (std::size_t i = 0; i < k_caps_names.size(); ++i) {
    const std::optional<double>& value = caps.*k_caps_fields[i];
    // An absent field is left out rather than written as null, so caps with nothing set become
    // `{}`.
    if (!value) continue;
    writer.key(k_caps_names[i]);
    writer.float_value(*value);
  }
  writer.end_object();
}

// ---------------------------------------------------------------------------------------------
// Geo meta.

namespace {

// The member of that name, refusing a second one.
json::Result<std::optional<json::Value>> single_member(json::Value object, std::string_view name) {
  // Empty means the member is not there. A member holding null is found and returned as such, so
  // callers test for both where null counts as absent.
  std::optional<json::Value> found;
  for (std::size_t i = 0; i < object.size(); ++i) {
    if (object.member_name(i) != name) continue;
    if (found) return json::duplicate_field(name);
    found = object.member_value(i);
  }
  return found;
}

}  // namespace

// Expects an object, which `GeoMetaCodec::read` ensures before calling. The order of the steps
// settles which error is reported when several apply: repeated `kind` or `space`, then a bad
// `kind`, a missing `space`, a bad `space`, and last the detail that belongs to the space.
json::Result<GeoMembers> read_geo_members(json::Value geo, bool index_allowed) {
  GeoMembers out;
  KEL_ASSIGN_OR_RETURN(std::optional<json::Value> kind, single_member(geo, "kind"));
  KEL_ASSIGN_OR_RETURN(std::optional<json::Value> space, single_member(geo, "space"));
  if (kind && !kind->is_null()) {
    json::HeldReader held(*kind);
    KEL_ASSIGN_OR_RETURN(std::size_t index,
                              read_tag(held, std::span<const std::string_view>(tx::k_coordinate_source_tokens)));
    // The cast turns a token position into the enumerator, so the token table must list the
    // sources in the enumeration's order. The same holds for the two casts to
    // `CoordinateSpaceKind` below.
    out.kind = static_cast<tx::CoordinateSource>(index);
  }
  // Only absence counts as missing. A null `space` goes on to the variant read, unlike a null
  // `kind`, which is treated as not given.
  if (!space) return json::missing_field("space");
  // Held values may also name the space by position. The index is checked against the number of
  // tokens before the cast; a negative or fractional number is not of the `u64` kind and goes to
  // the variant read instead.
  if (index_allowed && space->is_number() && space->as_number().kind == json::NumberKind::u64) {
    KEL_ASSIGN_OR_RETURN(std::uint8_t index,
                              variant_from_index(space->as_number().u64, tx::k_coordinate_space_tokens.size()));
    out.space.kind = static_cast<tx::CoordinateSpaceKind>(index);
  } else {
    json::HeldReader held(*space);
    KEL_ASSIGN_OR_RETURN(std::size_t index,
                              json::read_variant(held, std::span<const std::string_view>(tx::k_coordinate_space_tokens)));
    out.space.kind = static_cast<tx::CoordinateSpaceKind>(index);
  }
  // Only the detail of the chosen space is looked up. A `crs` beside a diagram space, or a
  // `canvas` beside a geographic one, is ignored, even if repeated or of the wrong type.
  switch (out.space.kind) {
    case tx::CoordinateSpaceKind::geographic:
    case tx::CoordinateSpaceKind::projected: {
      KEL_ASSIGN_OR_RETURN(std::optional<json::Value> crs, single_member(geo, "crs"));
      if (crs && !crs->is_null()) {
        json::HeldReader held(*crs);
        KEL_ASSIGN_OR_RETURN(std::string text, DefaultCodec<std::string>::read(held));
        out.space.crs = std::move(text);
      }
      break;
    }
    case tx::CoordinateSpaceKind::diagram: {
      KEL_ASSIGN_OR_RETURN(std::optional<json::Value> canvas, single_member(geo, "canvas"));
      if (canvas && !canvas->is_null()) {
        json::HeldReader held(*canvas);
        KEL_ASSIGN_OR_RETURN(tx::Canvas value, read_record<tx::Canvas>(held));
        out.space.canvas = std::move(value);
      }
      break;
    }
    case tx::CoordinateSpaceKind::unknown:
      break;
  }
  return out;
}

template <class Source>
json::Result<tx::GeoMeta> GeoMetaCodec::read(Source& source) {
  KEL_ASSIGN_OR_RETURN(json::ValueKind kind, source.peek_kind());
  if (kind != json::ValueKind::object) {
    KEL_TRY(source.begin_object(json::Expected::structure("GeoMeta")));
  }
  constexpr bool index_allowed = std::is_same_v<Source, json::HeldReader>;
  // The object is held whole because `space` decides how `crs` and `canvas` are treated and may
  // come after them in the text. The lambda can use `index_allowed` without capturing it because
  // it is a constant expression.
  KEL_ASSIGN_OR_RETURN(GeoMembers members,
                            with_held_value(source, [](json::Value geo) { return read_geo_members(geo, index_allowed); }));
  return tx::GeoMeta{std::move(members.space), members.kind};
}

void GeoMetaCodec::write(json::Writer& writer, const tx::GeoMeta& geo) { write_geo_members(writer, geo.space, geo.kind); }

// A detail is written only under the space it belongs to, matching what `read_geo_members` looks
// up, so a `crs` set on a diagram space does not reach the output. Absent details and an absent
// `kind` are left out, not written as null.
void write_geo_members(json::Writer& writer, const core::CoordinateSpace& space,
                       const std::optional<core::CoordinateSource>& kind) {
  writer.begin_object();
  writer.key("space");
  writer.string_value(tx::k_coordinate_space_tokens[static_cast<std::size_t>(space.kind)]);
  switch (space.kind) {
    case tx::CoordinateSpaceKind::geographic:
    case tx::CoordinateSpaceKind::projected:
      if (space.crs) {
        writer.key("crs");
        writer.string_value(*space.crs);
      }
      break;
    case tx::CoordinateSpaceKind::diagram:
      if (space.canvas) {
        writer.key("canvas");
        write_record(writer, *space.canvas);
      }
      break;
    case tx::CoordinateSpaceKind::unknown:
      break;
  }
  if (kind) {
    writer.key("kind");
    writer.string_value(tx::k_coordinate_source_tokens[static_cast<std::size_t>(*kind)]);
  }
  writer.end_object();
}

// ---------------------------------------------------------------------------------------------
// Generated uids.

// The writer writes the set in ascending order: the texts are laid out back to back as they are
// read and adopted as they stand, and sorted (repeats dropped) only when they turn out not to be.
template <class Source>
json::Result<tx::SharedValue<tx::UidSet>> UidSetCodec::read(Source& source) {
  KEL_TRY(source.begin_array(json::k_expect_sequence));
  std::string bytes;
  // Each entry is the offset just past a text in `bytes`: "ab" and "c" give "abc" with ends 2 and
  // 3. A text starts where the one before it ends, so no starts are stored.
  std::vector<std::uint64_t> ends;
  bool ascending = true;
  std::size_t previous = 0;  // where the last text starts in `bytes`
  while (true) {
    KEL_ASSIGN_OR_RETURN(bool more, source.next_element());
    if (!more) break;
    KEL_ASSIGN_OR_RETURN(std::string_view text, source.read_string(json::k_expect_string));
    // Must run before `previous` and `bytes` change, while the tail of `bytes` is still exactly
    // the text before this one. The comparison is strict, so "a", "b", "b" fails at the third text
    // and repeats go to the sorting path. The check for a first text matters when that text is
    // empty, since an empty text is not less than itself. Once false, the flag stays false.
    if (ascending && !ends.empty()) ascending = std::string_view(bytes).substr(previous) < text;
    previous = bytes.size();
    bytes.append(text);
    ends.push_back(bytes.size());
  }
  // An empty array also ends here, with no bytes and no ends.
  if (ascending) return tx::SharedValue<tx::UidSet>(tx::UidSet::from_ascending(std::move(bytes), std::move(ends)));
  // The views are made only now that `bytes` has stopped growing, since an append could move its
  // storage and leave earlier views dangling.
  std::vector<std::string_view> texts;
  texts.reserve(ends.size());
  std::size_t start = 0;
  for (const std::uint64_t end : ends) {
    texts.push_back(std::string_view(bytes).substr(start, static_cast<std::size_t>(end) - start));
    start = static_cast<std::size_t>(end);
  }
  return tx::SharedValue<tx::UidSet>(tx::UidSet(texts.begin(), texts.end()));
}

void UidSetCodec::write(json::Writer& writer, const tx::SharedValue<tx::UidSet>& uids) {
  // The size is given before the elements, so it must equal the number of strings the loop writes.
  writer.begin_array(uids->size());
  for (const std::string_view uid : *uids) writer.string_value(uid);
  writer.end_array();
}

// ---------------------------------------------------------------------------------------------

#define KEL_INSTANTIATE_CODEC_READ(Codec, Type)                                     \
  template json::Result<Type> Codec::read<json::Reader>(json::Reader & source);   \
  template json::Result<Type> Codec::read<json::HeldReader>(json::HeldReader & source);

// The `read` templates are defined in this source file, so other files can link only to the
// instantiations made here. A new codec needs its own line, and a new kind of source needs a
// further line in the macro.
KEL_INSTANTIATE_CODEC_READ(ExtrasCodec, tx::Extras)
KEL_INSTANTIATE_CODEC_READ(ComponentIdCodec, tx::ComponentId)
KEL_INSTANTIATE_CODEC_READ(LoadVoltageModelCodec, tx::LoadVoltageModel)
KEL_INSTANTIATE_CODEC_READ(GeneratorCapsCodec, tx::GeneratorCaps)
KEL_INSTANTIATE_CODEC_READ(GeoMetaCodec, tx::GeoMeta)
KEL_INSTANTIATE_CODEC_READ(UidSetCodec, tx::SharedValue<tx::UidSet>)

#undef KEL_INSTANTIATE_CODEC_READ

}  // namespace kelvane::facade
