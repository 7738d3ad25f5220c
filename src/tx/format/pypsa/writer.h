// The PyPSA CSV folder writer: a balanced network as the files of one folder, with EMIT findings
// for what the folder cannot carry.
#pragma once

#include <string>
#include <vector>

#include "core/output/artifacts.h"
#include "core/validation/diagnostic.h"
#include "tx/network/balanced_network.h"

namespace kelvane::tx {

// One file of the folder: its name and its whole text (UTF-8, "\n" after every row).
struct PypsaCsvFile {
  std::string name;
  std::string text;
};

struct PypsaCsvOutput {
  std::vector<PypsaCsvFile> files;
  std::vector<core::Diagnostic> findings;
};

// Writes "network.csv", "snapshots.csv", "buses.csv", "generators.csv", "loads.csv", "lines.csv",
// then "transformers.csv" when a branch has a tap or shift, "shunt_impedances.csv" when the network
// has shunts and "storage_units.csv" when it has storage. Bus labels are unique and never a text
// another bus has as its name: a bus keeps a name no other bus has (unless every label is numeric
// and the name is not the bus's own number), else takes its number, or "{number}_{k}" when that
// text is taken (READ.PYPSA.NAME_REMAPPED); other elements are named by a prefix and a 1-based
// counter. Lines write back the "type", "length" and "num_parallel" a read kept in their extras. Numbers are written as the shortest positional decimal
// that reads back exactly ("NaN", "inf", "-inf" for non-finite values); a text holding a comma or
// a double quote is quoted, line breaks in texts are replaced by blanks (EMIT.PYPSA.VALUE_SUBSTITUTED).
// Never fails: everything the folder cannot carry is reported once per kind with an EMIT.PYPSA
// finding (HVDC lines, three-winding transformers, switches, static var compensators, areas and
// other extras are not written; storage is written with cyclic_state_of_charge false, and p_nom is
// the generator's pmax). Statuses are written as PyPSA's power flow honours them: a shunt out of
// service is left out (PyPSA takes every shunt impedance), and what is connected to a bus out of
// service (ISOLATED; a PyPSA bus has no status) is written inactive. The network is not changed.
PypsaCsvOutput write_pypsa_csv(const BalancedNetwork& network);

// The files as the artifacts of one directory output, in file order.
std::vector<core::Artifact> pypsa_csv_artifacts(std::vector<PypsaCsvFile> files);

}  // namespace kelvane::tx
