// Stored JSON form of the balanced network, driven by the member tables.
#include "facade/stored/dto/balanced_network.h"

#include <tuple>

#include "facade/stored/dto/balanced_tables.h"

namespace kelvane::facade {

// Connects the balanced network and some of its nested records to the shared table-driven reading
// and writing. Each function picks a source (a reader over JSON text or over a held value) or a
// target (a text writer or a tree builder) and hands it to `read_record`, `write_record` or a
// codec. The whole-network functions name no member themselves, so a change to the member table
// reaches text and held forms together. Nothing is kept between calls, and a reader passed in
// belongs to the caller, who goes on reading from it after the value.
json::Result<tx::BalancedNetworkTables> read_balanced_network_tables_text(json::Reader& reader) {
  return read_record<tx::BalancedNetworkTables>(reader);
}

json::Result<tx::BalancedNetworkTables> read_balanced_network_tables_text(std::string_view text) {
  json::Reader reader(text);
  KEL_ASSIGN_OR_RETURN(tx::BalancedNetworkTables network, read_record<tx::BalancedNetworkTables>(reader));
  // The record read stops after the network's closing bracket, so text left behind it would go
  // unnoticed without this call.
  KEL_TRY(reader.finish());
  return network;
}

json::Result<tx::BalancedNetworkTables> read_balanced_network_tables_buffered(json::Value value, std::size_t depth) {
  json::HeldReader held(value, depth);
  return read_record<tx::BalancedNetworkTables>(held);
}

void write_balanced_network(json::Writer& writer, const tx::BalancedNetworkTables& network) {
  write_record(writer, network);
}

std::string write_balanced_network_pretty(const tx::BalancedNetworkTables& network) {
  json::TextWriter writer(json::Layout::indented);
  write_record(writer, network);
  return writer.take();
}

std::string write_balanced_network_compact(const tx::BalancedNetworkTables& network) {
  json::TextWriter writer(json::Layout::compact);
  write_record(writer, network);
  return writer.take();
}

json::ValueTree write_balanced_network_value(const tx::BalancedNetworkTables& network) {
  json::TreeBuilder builder(json::ObjectOrder::sorted);
  write_record(builder, network);
  return builder.finish();
}

json::ValueTree write_balanced_network_member_value(const tx::BalancedNetworkTables& network,
                                                    std::string_view member, json::NonFiniteFloats floats) {
  json::TreeBuilder builder(json::ObjectOrder::sorted, floats);
  builder.begin_object();
  // The fold visits the whole member table at compile time and writes the entry whose name equals
  // `member`. Asking for `buses` gives an object with `buses` alone. A name outside the table
  // matches nothing, and the object opened above is closed empty.
  apply_members(
      [&](const auto&... entry) {
        ((entry.name == member ? member_table_internal::write_member(builder, network, entry) : void()), ...);
      },
      RecordTable<tx::BalancedNetworkTables>::members);
  builder.end_object();
  return builder.finish();
}

json::Result<tx::ComponentId> read_component_id_text(json::Reader& reader) {
  return ComponentIdCodec::read(reader);
}

json::Result<tx::TerminalReference> read_terminal_reference_text(json::Reader& reader) {
  return read_record<tx::TerminalReference>(reader);
}

json::Result<tx::Location> read_geo_point_text(json::Reader& reader) { return read_record<tx::Location>(reader); }

json::Result<tx::Location> read_geo_point_buffered(json::Value value) {
  json::HeldReader held(value);
  return read_record<tx::Location>(held);
}

json::Result<std::optional<tx::LoadVoltageModel>> read_load_voltage_model_text(json::Reader& reader) {
  // Null is taken here because the codec knows only the tagged model and would refuse it.
  // `read_generator_caps_text` needs no such step, since its codec handles null itself.
  KEL_ASSIGN_OR_RETURN(bool is_null, reader.try_null());
  if (is_null) return std::optional<tx::LoadVoltageModel>();
  KEL_ASSIGN_OR_RETURN(tx::LoadVoltageModel model, LoadVoltageModelCodec::read(reader));
  return std::optional<tx::LoadVoltageModel>(std::move(model));
}

json::Result<tx::GeneratorCaps> read_generator_caps_text(json::Reader& reader) {
  return GeneratorCapsCodec::read(reader);
}

json::Result<tx::GeneratorCaps> read_generator_caps_buffered(json::Value value) {
  json::HeldReader held(value);
  return GeneratorCapsCodec::read(held);
}

json::Result<tx::SourceFormat> read_source_format_text(json::Reader& reader) {
  return DefaultCodec<tx::SourceFormat>::read(reader);
}

json::Result<std::vector<tx::Branch>> read_branch_list_buffered(json::Value value) {
  json::HeldReader held(value);
  return DefaultCodec<std::vector<tx::Branch>>::read(held);
}

}  // namespace kelvane::facade
