// The inverter-based resource and control profile tables of BMOPF documents.
#pragma once

#include "dist/bmopf/read/values.h"

namespace kelvane::dist {

// Appends one DistIbr per object element of the table. A name already among the network's
// inverters (ASCII case ignored) is dropped with one READ.BMOPF.RECORD_DROPPED.
void read_bmopf_ibr_table(BmopfReadContext& context, Value table);

// Appends one DistControlProfile per object element of the table, names guarded as above.
void read_bmopf_control_profile_table(BmopfReadContext& context, Value table);

}  // namespace kelvane::dist
