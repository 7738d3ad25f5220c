// Conversions between the runtime contingency, subsystem and monitored-element sets and their
// stored records: each record becomes the record of the same members, field by field, both ways.
// Never fails: every stored value has a runtime value (the content check of the module document
// has refused what the runtime records promise not to hold before a set is decoded).
#pragma once

#include "facade/stored/dto/set_records.h"
#include "tx/contingency/records.h"

namespace kelvane::facade {

stored::ContingencySet encode_contingency_set(const tx::ContingencySet& set);
stored::SubsystemSet encode_subsystem_set(const tx::SubsystemSet& set);
stored::MonitoredSet encode_monitored_set(const tx::MonitoredSet& set);

tx::ContingencySet decode_contingency_set(stored::ContingencySet set);
tx::SubsystemSet decode_subsystem_set(stored::SubsystemSet set);
tx::MonitoredSet decode_monitored_set(stored::MonitoredSet set);

}  // namespace kelvane::facade
