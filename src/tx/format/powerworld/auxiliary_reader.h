// The PowerWorld `.aux` reader: an auxiliary text to a balanced network.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "tx/collect/case_error.h"
#include "tx/collect/findings.h"
#include "tx/network/balanced_network.h"

namespace kelvane::tx {

// Reads the text: the case name and base MVA from the writer's two comment lines, the DATA
// sections of the five modelled object types (Bus, Load, Shunt, Gen, Branch; Transformer sections
// update branches already read) merged per object identity, later sections updating earlier
// records. Each record becomes an element through the field conventions of auxiliary_fields.h; the
// network is named `case_name` (else "case") unless a comment line names it, `base_frequency` is
// 60, `source_format` "powerworld", `geo` inferred from the located buses.
//
// What the network does not carry is reported once per kind with
// READ.POWERWORLD.RETAINED_SOURCE_ONLY (it survives in the retained source text only): DATA
// sections of other object types (one warning per type with its row count), SCRIPT sections
// (counted, never run), SUBDATA blocks (per block name), fields of the modelled types that no
// member reads (per object type), Bus rows without a BusNum or Number field and Transformer rows
// matching no branch. A generator identifier other than the generator's position is kept as the
// generator's `powerworld_id` property in the component metadata (every element then has a uid),
// so the writer gives it back. A value line that leaves a double quote open raises
// READ.POWERWORLD.SOURCE_MALFORMED once per section.
//
// The first syntax, field or reference error ends the read (`FormatRead` "PowerWorld .aux");
// findings recorded before it stay in the collector.
CaseResult<BalancedNetwork> read_powerworld_aux(std::string_view text, std::optional<std::string_view> case_name,
                                                FindingCollector& findings);

// Turns every PQ bus hosting at least one in-service generator that regulates its voltage into a PV
// bus. A bus whose entry in `kind_stated` is set keeps its kind: the file says what it is (an
// empty list states none).
void promote_generator_buses(std::vector<Bus>& buses, const std::vector<Generator>& generators,
                             const std::vector<bool>& kind_stated = {});

}  // namespace kelvane::tx
