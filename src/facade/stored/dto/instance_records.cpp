// Stored records of problem instances: the constraint selection's writer.
#include "facade/stored/dto/instance_records.h"

namespace kelvane::facade::stored {

void ConstraintSelectionCodec::write(json::Writer& writer, const ConstraintSelection& selection) {
  writer.begin_object();
  writer.key("select");
  writer.string_value(k_constraint_select_tokens[static_cast<std::size_t>(selection.select)]);
  if (selection.select == ConstraintSelect::only) {
    writer.key("identities");
    writer.begin_array(selection.identities.size());
    for (const std::string& identity : selection.identities) writer.string_value(identity);
    writer.end_array();
  }
  writer.end_object();
}

}  // namespace kelvane::facade::stored
