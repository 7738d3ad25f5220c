// The table readers of PowerModelsDistribution ENGINEERING documents: each reads one element
// object into its record and appends it to the context's network.
#pragma once

#include <set>
#include <string>

#include "dist/model/shared_text_pool.h"
#include "dist/pmd/conventions.h"

namespace kelvane::dist {

void read_pmd_bus(PmdReadContext& context, const std::string& name, const PmdObject& object);
void read_pmd_voltage_source(PmdReadContext& context, const std::string& name, const PmdObject& object);
void read_pmd_shunt(PmdReadContext& context, const std::string& name, const PmdObject& object);
void read_pmd_switch(PmdReadContext& context, const std::string& name, const PmdObject& object);
void read_pmd_generator(PmdReadContext& context, const std::string& name, const PmdObject& object);
void read_pmd_load(PmdReadContext& context, const std::string& name, const PmdObject& object);
void read_pmd_transformer(PmdReadContext& context, const std::string& name, const PmdObject& object);
// An entry of the linecode table, its unknown members kept as extras.
void read_pmd_linecode_entry(PmdReadContext& context, const std::string& name, const PmdObject& object);

// The ASCII-lower-cased linecode names taken while the line table is read, and the linecode
// names the lines gave, each held once for the lines that give it alike.
struct LineTableState {
  std::set<std::string> taken;
  SharedTextPool linecode_names;
};
// A line; an inline impedance becomes a linecode of a generated name (READ.PMD.VALUE_INLINED).
void read_pmd_line(PmdReadContext& context, LineTableState& state, const std::string& name, const PmdObject& object);

// The lag-convention polarity of each winding: 1, or -1 for a wye winding of two or more terminals
// after a delta first winding, and for the third of three windings whose second ends on the
// terminal that starts the third.
std::vector<std::int64_t> default_winding_polarities(const std::vector<DistWinding>& windings);

}  // namespace kelvane::dist
