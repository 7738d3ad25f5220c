// A transmission case leaving the library as artifacts: the module's source bytes unchanged when
// they already are a case of the target format, the PyPSA folder's files, or the one text of the
// transmission write dispatcher, handed to the artifact writer (staging, no-replace commit).
#pragma once

#include <cstdint>

#include "core/error.h"
#include "core/output/artifacts.h"
#include "facade/lib/module_value.h"
#include "tx/format/mod/format_registry.h"
#include "tx/format/mod/gen_cost_policy.h"

namespace kelvane::facade {

// Options of a transmission write: the generator cost policy, counted only when in force.
struct CaseWriteOptions {
  tx::GenCostPolicy gen_cost_policy;
};

// Writes the module's network in the target format to the output. The module's source (present
// only when it may travel) is copied unchanged when it is a case of the target: one buffer
// declared exactly "cgmes" or a CGMES directory; an XIIDM or JIIDM buffer ("case.xiidm",
// "case.jiidm"); any other buffer whose declared format names the target and whose bytes are UTF-8
// ("case"; PSS/E only when the text states the target revision). Otherwise the dispatcher's text
// is the artifact "case" with its findings, after the policy's notes when a policy is in force.
// A `CaseError` (policy, writer) becomes the `Error` of its kind with the case error as cause;
// a writer that is not part of this build is refused with REQUEST.FORMAT.WRITE_UNSUPPORTED.
core::Result<core::EmittedOutput> write_case_to_path(const BalancedNetworkModule& module, tx::CaseFormatName target,
                                                     const CaseWriteOptions& options,
                                                     const core::OutputTarget& output);

// Writes the module's network as a PyPSA CSV folder: layout directory, fidelity canonical, the
// policy's notes then the writer's findings.
core::Result<core::EmittedOutput> write_pypsa_case_to_path(const BalancedNetworkModule& module,
                                                           const CaseWriteOptions& options,
                                                           const core::OutputTarget& output);

}  // namespace kelvane::facade
