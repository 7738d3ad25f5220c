// The positions layer of a PowerWorld display file (`.pwd`): the substations the display reader
// finds, every bus a bus drawing object places and every branch route drawn between two placed
// buses, as a geographic layer in the display's canvas space. Buses are known from a bus identity
// table found by search; drawing objects name them by number after a text label. Like the display
// reader it works on the bytes alone and refuses where the bytes allow two readings.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "tx/collect/case_error.h"
#include "tx/format/powerworld/pwb_records.h"
#include "tx/format/powerworld/pwd_reader.h"
#include "tx/geo/layer.h"
#include "tx/geo/reader.h"

namespace kelvane::tx {

// The layer of a display's substations: its canvas as a diagram space (no units), one substation
// point per substation in order, keyed by its number and its name (when not empty).
GeoLayer display_substation_layer(const PwdDisplay& display);

// The end of the label (a u32 length of 1 to 64, that many printable bytes, then FF FF FF FF) that
// stands at `base` plus the first offset, or else at `base` plus the second; the offsets after the
// one that held it must hold no label nor anything cut off by the end of the file. Nothing when the
// rule finds no label. The end is the position of the four FF bytes.
std::optional<std::uint64_t> find_pwd_label(const PwbBytes& bytes, std::uint64_t base,
                                            std::initializer_list<std::uint64_t> offsets);

// The display's positions layer with its one possible finding (READ.GEO.SOURCE_MALFORMED counting
// the bus and branch drawing objects that could not be used). Refusals are `FormatRead`
// "PowerWorld .pwd" errors: the display reader's, a spent or ambiguous bus identity search, two
// drawing objects for one bus, or a drawing from which nothing was decoded.
CaseResult<GeoLayerRead> decode_pwd_positions(std::string_view bytes);

}  // namespace kelvane::tx
