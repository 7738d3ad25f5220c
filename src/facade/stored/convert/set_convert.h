// Runtime to stored conversion of the contingency, subsystem and monitored-element sets: each
// runtime record becomes the stored record of the same members, field by field. Never fails.
#pragma once

#include "facade/stored/dto/set_records.h"
#include "tx/contingency/records.h"

namespace kelvane::facade {

stored::ContingencySet encode_contingency_set(const tx::ContingencySet& set);
stored::SubsystemSet encode_subsystem_set(const tx::SubsystemSet& set);
stored::MonitoredSet encode_monitored_set(const tx::MonitoredSet& set);

}  // namespace kelvane::facade
