// Stored records of the module document envelope: map helpers and the list readers over JSON text.
#include "facade/stored/dto/envelope_records.h"

#include <utility>

#include "core/json/writer.h"

namespace kelvane::facade::stored {

void write_json_map(json::Writer& writer, const JsonMap& map) {
  writer.begin_object();
  // Output order is simply the map's iteration order. An empty map still comes out as {}, so a
  // caller that wants it omitted must test is_empty first.
  for (const auto& [key, value] : map) {
    writer.key(key);
    writer.value(value.root());
  }
  writer.end_object();
}

json::Result<std::vector<SourceDescriptor>> read_sources_text(json::Reader& reader) {
  return SourceListCodec::read(reader);
}

json::Result<std::vector<SourceMapEntry>> read_source_map_text(json::Reader& reader) {
  return SourceMapListCodec::read(reader);
}

json::Result<std::vector<Diagnostic>> read_stored_diagnostics(json::Reader& reader) {
  // Bounds differ by member: a 256-byte code fails the read, while a message over 65,536 bytes is
  // shortened and kept.
  return DiagnosticListCodec::read(reader);
}

json::Result<std::vector<HistoryEntry>> read_history_entries(json::Reader& reader) {
  return HistoryListCodec::read(reader);
}

// Both members are required, so there is no partial Producer.
json::Result<Producer> read_producer_text(json::Reader& reader) { return read_strict_record<Producer>(reader); }

}  // namespace kelvane::facade::stored
