// The table walk of the BMOPF reader: document-level members, every element table in name order,
// the document's extras, voltage sources, untyped tables and the transformer hand-off.
#pragma once

#include "dist/bmopf/read/values.h"

namespace kelvane::dist {

// Fills the context's network from the document's top level: name and base frequency, line codes,
// inverters and control profiles, the tables in name order, the transformers (merged with
// `extras.transformer`) and the note on line susceptance read without a stated frequency.
void read_bmopf_tables(BmopfReadContext& context, const BmopfObject& root);

}  // namespace kelvane::dist
