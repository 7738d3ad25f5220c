// The registry areas of the description languages.
#include "tx/contingency/diagnostics.h"

#include <array>

#include "tx/contingency/expand.h"
#include "tx/contingency/mod.h"
#include "tx/contingency/mon.h"
#include "tx/contingency/sub.h"

namespace kelvane::tx {
namespace {

// An area is tied to the diagnostics array of its own header, so a code added to one of those
// arrays is listed without a change here.
constexpr std::array<core::DiagnosticArea, 4> k_areas{
    core::DiagnosticArea{"tx.contingency.con", k_contingency_reader_diagnostics},
    core::DiagnosticArea{"tx.contingency.sub", k_subsystem_reader_diagnostics},
    core::DiagnosticArea{"tx.contingency.mon", k_monitored_reader_diagnostics},
    core::DiagnosticArea{"tx.contingency.expand", k_expansion_diagnostics},
};

}  // namespace

// The returned span views a constant array with static storage, so nothing is allocated and it
// stays valid throughout the program.
std::span<const core::DiagnosticArea> contingency_diagnostic_areas() noexcept { return k_areas; }

}  // namespace kelvane::tx
