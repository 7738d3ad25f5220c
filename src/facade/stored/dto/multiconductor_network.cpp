// Stored JSON form of the multiconductor network, driven by the member tables.
#include "facade/stored/dto/multiconductor_network.h"

#include <optional>
#include <span>
#include <type_traits>
#include <utility>

#include "dist/model/shared_text_pool.h"
#include "facade/stored/dto/held_values.h"
#include "facade/stored/dto/multiconductor_tables.h"

namespace kelvane::facade {

// ---------------------------------------------------------------------------------------------
// Geo.

template <class Source>
json::Result<dist::DistGeoMeta> DistGeoMetaCodec::read(Source& source) {
  // The kind is looked at without consuming anything. For a value that is not an object,
  // `begin_object` is called only for its error, which names the expected structure.
  KEL_ASSIGN_OR_RETURN(json::ValueKind kind, source.peek_kind());
  if (kind != json::ValueKind::object) {
    KEL_TRY(source.begin_object(json::Expected::structure("DistGeoMeta")));
  }
  // Only a held reader may give indexes in place of names. The lambda below can use this constant
  // without capturing it because it is constexpr and passed by value.
  constexpr bool index_allowed = std::is_same_v<Source, json::HeldReader>;
  KEL_ASSIGN_OR_RETURN(GeoMembers members,
                            with_held_value(source, [](json::Value geo) { return read_geo_members(geo, index_allowed); }));
  return dist::DistGeoMeta{std::move(members.space), members.kind};
}

void DistGeoMetaCodec::write(json::Writer& writer, const dist::DistGeoMeta& geo) {
  write_geo_members(writer, geo.space, geo.kind);
}

// ---------------------------------------------------------------------------------------------
// Load voltage model.

namespace {

constexpr std::string_view k_voltage_model_expectation = "internally tagged enum DistLoadVoltageModel";
constexpr std::string_view k_model_tag = "model";
// Taken from the token list, whose order must match the alternatives of `DistLoadVoltageModel`:
// the writer picks a token by `model.index()`, and the reader turns a token's position back into a
// `case`.
constexpr std::size_t k_model_variant_count = dist::k_load_voltage_model_tokens.size();

// The variant a tag names: a string always; over a held value also the variant's index.
json::Result<std::size_t> read_model_tag(json::Value tag, bool index_allowed) {
  // Index 3 selects `ZipModel`, while 5 is refused as out of range. A number of another kind, or
  // any number when indexes are not allowed, falls through to the string check and fails as a
  // wrong type.
  if (index_allowed && tag.is_number() && tag.as_number().kind == json::NumberKind::u64) {
    const std::uint64_t index = tag.as_number().u64;
    if (index >= k_model_variant_count) {
      // The bound in this message is fixed text, while the check uses the token count, so a new
      // variant needs both this text and the token list extended.
      return json::invalid_value(json::Unexpected::unsigned_integer(index),
                                 json::Expected("variant index 0 <= i < 5"));
    }
    return static_cast<std::size_t>(index);
  }
  if (!tag.is_string()) return invalid_type_of(tag, json::k_expect_variant_identifier);
  return json::match_variant(tag.as_string(), std::span<const std::string_view>(dist::k_load_voltage_model_tokens));
}

// Reads the members through the record table of `Model`, then wraps the result in the variant. The
// input is a held value even when the document came as text, because the tag had to be found
// first.
template <class Model>
json::Result<dist::DistLoadVoltageModel> read_model_body(json::Value members) {
  json::HeldReader held(members);
  KEL_ASSIGN_OR_RETURN(Model model, read_record<Model>(held));
  return dist::DistLoadVoltageModel(std::move(model));
}

// The cases follow the order of the token list. `default` serves index 4, the last one;
// `read_model_tag` refuses larger indexes before this is reached.
json::Result<dist::DistLoadVoltageModel> read_dist_model_variant(std::size_t variant, json::Value members) {
  switch (variant) {
    case 0: return read_model_body<dist::ConstantPowerModel>(members);
    case 1: return read_model_body<dist::ConstantCurrentModel>(members);
    case 2: return read_model_body<dist::ConstantImpedanceModel>(members);
    case 3: return read_model_body<dist::ZipModel>(members);
    default: return read_model_body<dist::ExponentialModel>(members);
  }
}

// Members per variant without the tag, in variant order. They must equal the sizes of the
// variants' member tables: seven for `ZipModel`, three for `ExponentialModel`, one for the others.
constexpr std::array<std::size_t, k_model_variant_count> k_model_member_counts = {1, 1, 1, 7, 3};

// Expects an object or an array, which `DistLoadVoltageModelCodec::read` has checked; whatever is
// not an object is treated as an array below.
json::Result<dist::DistLoadVoltageModel> interpret_voltage_model(json::Value model, bool index_allowed) {
  if (model.is_object()) {
    std::optional<std::size_t> tag_at;
    // The scan goes on after the first match so that a second tag is refused instead of being
    // silently ignored.
    for (std::size_t i = 0; i < model.size(); ++i) {
      if (model.member_name(i) != k_model_tag) continue;
      if (tag_at) return json::duplicate_field(k_model_tag);
      tag_at = i;
    }
    if (!tag_at) return json::missing_field(k_model_tag);
    KEL_ASSIGN_OR_RETURN(std::size_t variant, read_model_tag(model.member_value(*tag_at), index_allowed));
    // The tag is no member of the variant's table, so the variant's reader skips it.
    return read_dist_model_variant(variant, model);
  }
  // An empty array is reported as a missing tag, and this return also keeps `element(0)` below
  // from being asked of an empty array.
  if (model.size() == 0) return json::missing_field(k_model_tag);
  KEL_ASSIGN_OR_RETURN(std::size_t variant, read_model_tag(model.element(0), index_allowed));
  // Counts the values after the tag. For variant 3, an array of nine has eight such values against
  // seven members and fails with length 8. Too few values are left to the record reader.
  const std::size_t given = model.size() - 1;
  if (given > k_model_member_counts[variant]) {
    return json::invalid_length(given, json::Expected::elements_in_sequence(k_model_member_counts[variant]));
  }
  // The tail without the tag lines up with the positional form of the variant's record. It stays
  // in a local because the reader works on its root during the call.
  json::ValueTree rest = held_array_tail(model, 1);
  return read_dist_model_variant(variant, rest.root());
}

// Writes the members without an object of their own, so they land beside the tag in the object
// that `DistLoadVoltageModelCodec::write` has opened.
template <class Model>
void write_model_body(json::Writer& writer, const Model& model) {
  write_members(writer, model);
}

}  // namespace

template <class Source>
json::Result<dist::DistLoadVoltageModel> DistLoadVoltageModelCodec::read(Source& source) {
  KEL_ASSIGN_OR_RETURN(json::ValueKind kind, source.peek_kind());
  // Both the object and the array form pass. Anything else goes to `begin_object` for its type
  // error.
  if (kind != json::ValueKind::object && kind != json::ValueKind::array) {
    KEL_TRY(source.begin_object(json::Expected(k_voltage_model_expectation)));
  }
  constexpr bool index_allowed = std::is_same_v<Source, json::HeldReader>;
  // The whole value is held before it is interpreted, since in the object form the tag may come
  // after the members whose types it decides.
  return with_held_value(source, [](json::Value model) { return interpret_voltage_model(model, index_allowed); });
}

void DistLoadVoltageModelCodec::write(json::Writer& writer, const dist::DistLoadVoltageModel& model) {
  writer.begin_object();
  writer.key(k_model_tag);
  writer.string_value(dist::k_load_voltage_model_tokens[model.index()]);
  // The tag is already written, so the members of the active alternative follow it in table order.
  std::visit([&](const auto& body) { write_model_body(writer, body); }, model);
  writer.end_object();
}

// ---------------------------------------------------------------------------------------------
// Pairs.

namespace {

constexpr std::string_view k_pair_expectation = "a tuple of size 2";

// Opens a two-value array; `read_first` and `read_second` read its values.
template <class Source, class First, class Second>
json::Status read_two_values(Source& source, First&& read_first, Second&& read_second) {
  const json::Expected expected(k_pair_expectation);
  // Each callback runs only after `next_element` has reported a value, so an array of none or one
  // fails with length 0 or 1 before a reader touches a missing value.
  KEL_TRY(source.begin_array(expected));
  KEL_ASSIGN_OR_RETURN(bool has_first, source.next_element());
  if (!has_first) return located(source, json::invalid_length(0, expected));
  KEL_TRY(read_first());
  KEL_ASSIGN_OR_RETURN(bool has_second, source.next_element());
  if (!has_second) return located(source, json::invalid_length(1, expected));
  KEL_TRY(read_second());
  // The two sources report surplus values differently: text stops at the third value with a
  // trailing characters error, while a held array knows its full length.
  if constexpr (std::is_same_v<Source, json::Reader>) {
    KEL_ASSIGN_OR_RETURN(bool extra, source.next_element());
    if (extra) return trailing_characters(source);
  } else {
    // Counted after two values were taken, so an array of five has three left and is reported as
    // length 5.
    const std::size_t extra = source.remaining_elements();
    if (extra > 0) return json::invalid_length(2 + extra, json::Expected::elements_in_sequence(2));
    // Steps past the end of the array, as the call in the text branch does. Nothing is left at
    // this point, so the answer is not needed.
    KEL_ASSIGN_OR_RETURN(bool closed, source.next_element());
    (void)closed;
  }
  return {};
}

}  // namespace

template <class Source>
json::Result<dist::StringPair> StringPairCodec::read(Source& source) {
  dist::StringPair pair;
  KEL_TRY(read_two_values(
      source,
      [&]() -> json::Status {
        // The macro returns from the lambda, not from `read`; the outer `KEL_TRY` passes the error
        // on, and the partly filled pair is dropped.
        KEL_ASSIGN_OR_RETURN(pair.first, DefaultCodec<std::string>::read(source));
        return {};
      },
      [&]() -> json::Status {
        KEL_ASSIGN_OR_RETURN(pair.second, DefaultCodec<std::string>::read(source));
        return {};
      }));
  return pair;
}

void StringPairCodec::write(json::Writer& writer, const dist::StringPair& pair) {
  writer.begin_array(2);
  writer.string_value(pair.first);
  writer.string_value(pair.second);
  writer.end_array();
}

template <class Source>
json::Result<dist::UntypedProperty> UntypedPropertyCodec::read(Source& source) {
  dist::UntypedProperty property;
  KEL_TRY(read_two_values(
      source,
      [&]() -> json::Status {
        // A null first value leaves `name` unset and counts as the first of the two values. The
        // second value gets no such test and must be a string.
        KEL_ASSIGN_OR_RETURN(bool is_null, source.try_null());
        if (is_null) return {};
        KEL_ASSIGN_OR_RETURN(property.name, DefaultCodec<std::string>::read(source));
        return {};
      },
      [&]() -> json::Status {
        KEL_ASSIGN_OR_RETURN(property.value, DefaultCodec<std::string>::read(source));
        return {};
      }));
  return property;
}

void UntypedPropertyCodec::write(json::Writer& writer, const dist::UntypedProperty& property) {
  writer.begin_array(2);
  // A missing name is written as null rather than left out, because the reader accepts exactly two
  // values.
  if (property.name) {
    writer.string_value(*property.name);
  } else {
    writer.null_value();
  }
  writer.string_value(property.value);
  writer.end_array();
}

// The `read` templates are declared in the tables header but defined here, so both sources must be
// instantiated in this file. A new codec of this kind needs its own line below, or its users fail
// to link.
#define KEL_INSTANTIATE_DIST_CODEC_READ(Codec, Type)                              \
  template json::Result<Type> Codec::read<json::Reader>(json::Reader & source); \
  template json::Result<Type> Codec::read<json::HeldReader>(json::HeldReader & source);

KEL_INSTANTIATE_DIST_CODEC_READ(DistGeoMetaCodec, dist::DistGeoMeta)
KEL_INSTANTIATE_DIST_CODEC_READ(DistLoadVoltageModelCodec, dist::DistLoadVoltageModel)
KEL_INSTANTIATE_DIST_CODEC_READ(StringPairCodec, dist::StringPair)
KEL_INSTANTIATE_DIST_CODEC_READ(UntypedPropertyCodec, dist::UntypedProperty)

#undef KEL_INSTANTIATE_DIST_CODEC_READ

// ---------------------------------------------------------------------------------------------
// The network.

namespace {
// Lines naming one line code hold its name once, as the format readers make them.
void share_line_code_names(dist::MulticonductorNetworkTables& network) {
  // The pool lives for one call, so names are shared within one network and not between networks
  // read separately.
  dist::SharedTextPool names;
  for (dist::DistLine& line : network.lines) line.linecode = names.share(line.linecode);
}
}  // namespace

json::Result<dist::MulticonductorNetworkTables> read_multiconductor_network_text(json::Reader& reader) {
  // Does not call `finish`, so what follows the network in the text is left to the caller that
  // owns the reader.
  KEL_ASSIGN_OR_RETURN(dist::MulticonductorNetworkTables network,
                            read_record<dist::MulticonductorNetworkTables>(reader));
  share_line_code_names(network);
  return network;
}

json::Result<dist::MulticonductorNetworkTables> read_multiconductor_network_text(std::string_view text) {
  json::Reader reader(text);
  KEL_ASSIGN_OR_RETURN(dist::MulticonductorNetworkTables network,
                            read_record<dist::MulticonductorNetworkTables>(reader));
  // Refuses text left over after the network, before the sharing pass is spent on a document that
  // fails.
  KEL_TRY(reader.finish());
  share_line_code_names(network);
  return network;
}

json::Result<dist::MulticonductorNetworkTables> read_multiconductor_network_buffered(json::Value value,
                                                                                  std::size_t depth) {
  json::HeldReader held(value, depth);
  KEL_ASSIGN_OR_RETURN(dist::MulticonductorNetworkTables network,
                            read_record<dist::MulticonductorNetworkTables>(held));
  share_line_code_names(network);
  return network;
}

void write_multiconductor_network(json::Writer& writer, const dist::MulticonductorNetworkTables& network) {
  write_record(writer, network);
}

std::string write_multiconductor_network_pretty(const dist::MulticonductorNetworkTables& network) {
  json::TextWriter writer(json::Layout::indented);
  write_record(writer, network);
  return writer.take();
}

std::string write_multiconductor_network_compact(const dist::MulticonductorNetworkTables& network) {
  json::TextWriter writer(json::Layout::compact);
  write_record(writer, network);
  return writer.take();
}

json::Result<core::CoordinateSource> read_coordinate_source_value(std::string_view name,
                                                                  std::optional<json::Value> value) {
  // The name is matched first, so an unknown name is reported even when the value beside it is
  // wrong too.
  KEL_ASSIGN_OR_RETURN(std::size_t index, json::match_variant(name, std::span<const std::string_view>(
                                                                              core::k_coordinate_source_tokens)));
  if (value && !value->is_null()) return invalid_type_of(*value, json::Expected("unit variant"));
  // The cast relies on the token list standing in the order of the enumerators, counted from zero.
  return static_cast<core::CoordinateSource>(index);
}

json::ValueTree multiconductor_network_to_value(const dist::MulticonductorNetworkTables& network) {
  json::TreeBuilder builder(json::ObjectOrder::sorted);
  write_record(builder, network);
  return builder.finish();
}

}  // namespace kelvane::facade
