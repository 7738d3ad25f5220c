// Copying a module's records into a fresh envelope.
#include "facade/lib/payload.h"

namespace kelvane::facade {

// The copy is built in a local, so a refused insertion returns its error and drops the half-filled
// records; `source` is only read.
core::Result<ModuleRecords> copy_module_records(const ModuleRecords& source) {
  const ModuleEnvelope& from = source.envelope();
  ModuleRecords records;
  records.envelope().set_producer(from.producer());
  for (const SourceDescriptor& descriptor : from.sources()) KEL_TRY(records.insert_source(descriptor));
  for (const SourceMapEntry& entry : from.source_map()) KEL_TRY(records.insert_source_map_entry(entry));
  for (const core::Diagnostic& diagnostic : source.diagnostics()) KEL_TRY(records.insert_diagnostic(diagnostic));
  for (const HistoryEntry& entry : from.history()) KEL_TRY(records.insert_history_entry(entry));
  for (const auto& [key, value] : from.extensions()) KEL_TRY(records.insert_extension(key, value));
  records.envelope().set_retained_source(from.retained_source());
  // Carried over as it stands; `replace_module_payload` then overwrites it, keeping the mark only
  // when the new value is the very one the source module holds.
  records.envelope().set_value_as_read(from.value_as_read());
  return records;
}

}  // namespace kelvane::facade
