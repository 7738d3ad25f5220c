// The transmission write dispatcher.
#include "tx/format/mod/write_dispatch.h"

#include <cmath>
#include <optional>
#include <string>

#include "core/validation/text.h"
#include "tx/collect/number_text.h"
#include "tx/format/egret/writer.h"
#include "tx/format/matpower/writer.h"
#include "tx/format/pandapower/findings.h"
#include "tx/format/pandapower/writer.h"
#include "tx/format/brask/findings.h"
#include "tx/format/brask/writer.h"
#include "tx/format/powermodels/findings.h"
#include "tx/format/powermodels/writer.h"
#include "tx/format/pslf/writer.h"
#include "tx/format/powerworld/auxiliary_writer.h"
#include "tx/format/psse/writer.h"
#include "tx/network/reference_check.h"
#include "tx/format/rawx/writer.h"
#include "tx/format/ucte/writer.h"
#include "tx/format/xiidm/jiidm_writer.h"
#include "tx/format/xiidm/writer.h"
#include "tx/indexed/bus_merge.h"
#include "tx/network/star_expansion.h"

namespace kelvane::tx {
namespace {

// The labels the notes name a target with; absent where the note is never made.
struct NoteLabels {
  // Fills the frequency note of append_write_notes. UCTE-DEF leaves it absent because that note
  // has a branch of its own for it.
  std::optional<std::string_view> frequency;
  std::optional<std::string_view> coordinates;
  // Handed to grid_exchange_context_note, which words the note; absent means that it is not even
  // asked.
  std::optional<std::string_view> grid_exchange;
  // Whether a source without a reference bus is worth a note for this target.
  bool reference_bus = false;
};

// The values are matched to the fields of NoteLabels by position: frequency, coordinates, grid
// exchange, reference bus. Three of them have the same type, so swapping two would still compile
// and put a label under the wrong note.
NoteLabels note_labels(CaseFormat format) noexcept {
  switch (format) {
    case CaseFormat::powermodels_json: return {"PowerModels JSON", "PowerModels JSON", "PowerModels JSON", true};
    case CaseFormat::egret_json: return {"egret JSON", "egret JSON", "egret JSON", false};
    case CaseFormat::psse: return {std::nullopt, "PSS/E .raw", std::nullopt, true};
    case CaseFormat::psse_rawx: return {std::nullopt, "PSS/E RAWX 35", std::nullopt, true};
    case CaseFormat::powerworld: return {"PowerWorld .aux", std::nullopt, "PowerWorld .aux", false};
    case CaseFormat::pandapower_json: return {std::nullopt, std::nullopt, "pandapower JSON", true};
    case CaseFormat::matpower: return {"MATPOWER .m", "MATPOWER .m", "MATPOWER .m", true};
    case CaseFormat::pslf: return {"PSLF .epc", "PSLF .epc", "PSLF .epc", true};
    case CaseFormat::brask_json: return {"Brask JSON", "Brask JSON", "Brask JSON", true};
    case CaseFormat::xiidm: return {"XIIDM 1.17 XML", "XIIDM 1.17 XML", std::nullopt, false};
    case CaseFormat::jiidm: return {"JIIDM 1.17 JSON", "JIIDM 1.17 JSON", std::nullopt, false};
    case CaseFormat::ucte: return {std::nullopt, "UCTE-DEF .uct", "UCTE-DEF .uct", false};
    // These formats have no emit family, so append_write_notes returns before it asks for their
    // labels.
    case CaseFormat::goc3_json:
    case CaseFormat::opfdata_json:
    case CaseFormat::cgmes: return {};
  }
  return {};
}

// The finite test is needed beside the sign test, since positive infinity is greater than zero.
// NaN fails both. The Brask, XIIDM and JIIDM arms of write_case do not call this.
CaseResult<void> check_base_mva(const BalancedNetwork& network) {
  const double base = network->base_mva;
  if (std::isfinite(base) && base > 0.0) return {};
  return CaseError{CaseError::InvalidBaseMva{base}};
}

// The slot says what kind of loss it is, and the target's vocabulary turns it into that format's
// own diagnostic entry. Findings are appended, so the order of the calls is the order the user
// sees.
void note_dispatch(CaseText& text, const EmitVocabulary& table, EmitSlot slot, std::string message) {
  text.diagnostics.push_back(core::new_diagnostic(emit_entry(table, slot), std::move(message)));
}

// What the target says of switches, when its writer writes the bus-branch view: none for the
// targets that write switches as they are.
std::optional<std::string_view> bus_branch_target(CaseFormatName target) noexcept {
  // The answer does two jobs in write_case: its presence turns the bus-branch view on, and its
  // text becomes the reason given in the merge message. A new format that cannot write switches
  // therefore needs a clause that reads well there.
  switch (target.format) {
    case CaseFormat::matpower: return "MATPOWER has no switch table";
    case CaseFormat::pslf: return "PSLF .epc has no switch record";
    case CaseFormat::powerworld: return "a PowerWorld .aux file written here has no block for switches";
    case CaseFormat::egret_json: return "egret JSON has no switch element";
    case CaseFormat::brask_json: return "Brask JSON has no switch record";
    // The revision decides only the reason: 33 and 34 lack the record, while 35 falls through and
    // shares the answer of RAWX. Either way the bus-branch view is used.
    case CaseFormat::psse:
      if (target.psse_revision < 35) return "PSS/E .raw before revision 35 has no switching device record";
      [[fallthrough]];
    case CaseFormat::psse_rawx:
      // Valid records, but readers that build no switching devices (pypowsybl's PSS/E reader
      // among them) would part the buses a closed one joins; open ones stay switching devices.
      return "PSS/E readers that ignore system switching devices would part their buses";
    case CaseFormat::powermodels_json:
    // pandapower has no answer here but still gets a view in write_case, which joins buses across
    // voltage levels.
    case CaseFormat::pandapower_json:
    case CaseFormat::xiidm:
    case CaseFormat::jiidm:
    case CaseFormat::ucte:
    case CaseFormat::goc3_json:
    case CaseFormat::opfdata_json:
    case CaseFormat::cgmes: break;
  }
  return std::nullopt;
}

// What the target lacks, when its writer writes three-winding transformers as their star
// expansion: none for the targets that write them as they are.
std::optional<std::string_view> star_target(CaseFormat format) noexcept {
  // Works as bus_branch_target does: a text turns the star expansion on in write_case and is
  // quoted as the reason in its messages, while nothing leaves the transformers as they are.
  switch (format) {
    case CaseFormat::matpower: return "MATPOWER has no three-winding transformer record";
    case CaseFormat::powermodels_json: return "PowerModels JSON has no three-winding transformer record";
    case CaseFormat::egret_json: return "an egret branch states two buses";
    case CaseFormat::pandapower_json: return "the pandapower JSON writer emits no trafo3w table";
    case CaseFormat::brask_json: return "Brask JSON has no three-winding transformer record";
    case CaseFormat::ucte: return "UCTE-DEF has two winding transformers only";
    case CaseFormat::powerworld: return "a PowerWorld .aux Branch row states two terminals";
    case CaseFormat::psse:
    case CaseFormat::psse_rawx:
    case CaseFormat::pslf:
    case CaseFormat::xiidm:
    case CaseFormat::jiidm:
    case CaseFormat::goc3_json:
    case CaseFormat::opfdata_json:
    case CaseFormat::cgmes: break;
  }
  return std::nullopt;
}

}  // namespace

// Yes means that write_case answers for the format, if only by refusing it. A format added to the
// enumeration gives false until it is listed here.
bool case_format_writer_built(CaseFormat format) noexcept {
  switch (format) {
    case CaseFormat::goc3_json:
    case CaseFormat::opfdata_json:
    case CaseFormat::cgmes: return true;  // refused with their own error
    case CaseFormat::matpower:
    case CaseFormat::pandapower_json:
    case CaseFormat::pslf:
    case CaseFormat::psse_rawx:
    case CaseFormat::powermodels_json:
    case CaseFormat::powerworld:
    case CaseFormat::egret_json:
    case CaseFormat::brask_json:
    case CaseFormat::ucte:
    case CaseFormat::xiidm:
    case CaseFormat::jiidm:
    case CaseFormat::psse: return true;
  }
  return false;
}

// Made for a request that is turned down before any network is written, so it is a core error and
// not a CaseError. The token appears as given, between backticks.
core::Error writer_not_built_error(std::string_view token) {
  return core::new_error(k_request_format_write_unsupported,
                         core::str_cat("`", token, "` writing is not available in this build"));
}

// The family selects the vocabulary in which the findings of a write are reported. PSS/E .raw and
// RAWX share one, so their losses carry the same codes. Nothing means that the format is not
// written, and callers then add no notes.
std::optional<EmitFamily> case_format_family(CaseFormat format) noexcept {
  switch (format) {
    case CaseFormat::powermodels_json: return EmitFamily::powermodels;
    case CaseFormat::egret_json: return EmitFamily::egret;
    case CaseFormat::psse:
    case CaseFormat::psse_rawx: return EmitFamily::psse;
    case CaseFormat::powerworld: return EmitFamily::powerworld;
    case CaseFormat::pandapower_json: return EmitFamily::pandapower;
    case CaseFormat::matpower: return EmitFamily::matpower;
    case CaseFormat::pslf: return EmitFamily::pslf;
    case CaseFormat::brask_json: return EmitFamily::brask;
    case CaseFormat::xiidm: return EmitFamily::xiidm;
    case CaseFormat::jiidm: return EmitFamily::jiidm;
    case CaseFormat::ucte: return EmitFamily::ucte;
    case CaseFormat::goc3_json:
    case CaseFormat::opfdata_json:
    case CaseFormat::cgmes: return std::nullopt;
  }
  return std::nullopt;
}

// Reshapes the network to what the target can hold, checks it, writes it and then adds the notes.
// The order matters: the checks run on the reshaped network, because that is what the writer gets,
// and the notes need a finished text to attach to. The source is never changed.
CaseResult<CaseText> write_case(const BalancedNetwork& source, CaseFormatName target) {
  const CaseFormat format = target.format;
  // Takes the whole target and not only its format, since the PSS/E answer depends on the
  // revision.
  const std::optional<std::string_view> bus_branch = bus_branch_target(target);
  // The PSS/E 35 layouts write the node-breaker details' substations, whose voltage levels stay apart.
  const bool substations =
      format == CaseFormat::psse_rawx || (format == CaseFormat::psse && target.psse_revision >= 35);
  // MATPOWER's branch model divides by the impedance, as PSS/E's transformer model does: a branch of
  // none is a closed switch there.
  const ZeroImpedanceBranches jumpers = format == CaseFormat::matpower ? ZeroImpedanceBranches::switched
                                        : format == CaseFormat::psse || format == CaseFormat::psse_rawx
                                            ? ZeroImpedanceBranches::transformers_switched
                                            : ZeroImpedanceBranches::kept;
  // pandapower holds switches, but takes the buses a closed one joins at one nominal voltage: a
  // branch of no impedance between two levels joins its buses as one.
  const BusBranchView view =
      bus_branch ? bus_branch_view(source, substations ? BusBranchLevels::kept_apart : BusBranchLevels::merged, jumpers)
      : format == CaseFormat::pandapower_json ? jumpers_between_levels_view(source)
                                              : BusBranchView{};
  // Then the three-winding transformers as their star expansion, for the targets without such a record.
  const std::optional<std::string_view> stars = star_target(format);
  // Declared outside the branch because both the network below and the messages at the end use it.
  // For targets that keep three-winding transformers it stays empty.
  StarWriteView star_view;
  if (stars) {
    // Formats that hold closed switches write a zero star leg as one.
    const bool switched = format == CaseFormat::pandapower_json || format == CaseFormat::powermodels_json ||
                          format == CaseFormat::ucte;
    // The expansion starts from the bus-branch view and not from the source, so the star legs end
    // at the buses that remain after merging. Targets not named in the switched test get their
    // zero legs joined.
    auto expanded = star_write_view(view.network_of(source), switched ? StarZeroLegs::switched : StarZeroLegs::joined);
    // A network that cannot be expanded ends the write here, before any text exists.
    if (!expanded.ok()) return std::move(expanded).error();
    star_view = std::move(expanded).value();
  }
  // Applies the two views in the order they were built. Both view objects must live as long as
  // this reference, which may point into them.
  const BalancedNetwork& network = star_view.network_of(view.network_of(source));
  // Holds an error until a writer replaces it, so an arm that forgets to assign ends as a refusal
  // and not as an empty text.
  CaseResult<CaseText> written = CaseError{CaseError::WriteUnsupported{case_format_token(format)}};
  switch (format) {
    case CaseFormat::goc3_json: return CaseError{CaseError::WriteUnsupported{"goc3-json"}};
    case CaseFormat::opfdata_json: return CaseError{CaseError::WriteUnsupported{"opfdata-json"}};
    case CaseFormat::cgmes: return CaseError{CaseError::WriteUnsupported{"cgmes"}};
    case CaseFormat::psse: {
      // Checked before the base power and the bus numbers, so a request for revision 32 is
      // answered with the revision message whatever the network holds.
      if (target.psse_revision < 33 || target.psse_revision > 35) {
        return CaseError{CaseError::Emit{
            "PSS/E .raw", core::str_cat("unsupported revision ", target.psse_revision,
                                        "; emission supports only revisions 33, 34, and 35")}};
      }
      if (auto base = check_base_mva(network); !base.ok()) return std::move(base).error();
      if (auto buses = check_psse_bus_numbers(network); !buses.ok()) return std::move(buses).error();
      // This writer returns a plain text with findings and has no way to refuse, so whatever must
      // stop the write has to be tested above.
      PsseRawText raw = write_psse_raw(network, target.psse_revision, true);
      written = CaseText{std::move(raw.text), std::move(raw.findings), true};
      break;
    }
    case CaseFormat::psse_rawx: {
      // The revision in the target plays no part for RAWX: it is neither checked nor handed to the
      // writer.
      if (auto base = check_base_mva(network); !base.ok()) return std::move(base).error();
      // The RAWX writer goes through the .raw text, so it cannot carry these bus numbers either.
      if (auto buses = check_psse_bus_numbers(network); !buses.ok()) return std::move(buses).error();
      auto rawx = write_rawx(network);
      // Unlike the .raw writer, this one can fail itself, and its error is passed on as it is.
      if (!rawx.ok()) return std::move(rawx).error();
      written = CaseText{std::move(rawx.value().text), std::move(rawx.value().findings), true};
      break;
    }
    case CaseFormat::matpower: {
      if (auto base = check_base_mva(network); !base.ok()) return std::move(base).error();
      // The format's own limits are tested after the base power, so a network that breaks both
      // rules is reported for its base.
      if (auto writable = check_matpower_writable(network); !writable.ok()) return std::move(writable).error();
      written = write_matpower(network);
      break;
    }
    case CaseFormat::powermodels_json: {
      if (auto base = check_base_mva(network); !base.ok()) return std::move(base).error();
      // Two buses with one number would share one key, and the reader refuses what the check refuses.
      if (auto references = check_network_references(network, k_powermodels_label); !references.ok()) {
        return std::move(references).error();
      }
      written = write_powermodels_json(network);
      break;
    }
    case CaseFormat::pslf: {
      // The base power is the only thing tested here for PSLF, and likewise for PowerWorld and
      // egret below.
      if (auto base = check_base_mva(network); !base.ok()) return std::move(base).error();
      written = write_pslf_epc(network);
      break;
    }
    case CaseFormat::powerworld: {
      if (auto base = check_base_mva(network); !base.ok()) return std::move(base).error();
      written = write_powerworld_aux(network);
      break;
    }
    case CaseFormat::egret_json: {
      if (auto base = check_base_mva(network); !base.ok()) return std::move(base).error();
      written = write_egret_json(network);
      break;
    }
    case CaseFormat::pandapower_json: {
      if (auto base = check_base_mva(network); !base.ok()) return std::move(base).error();
      // Two buses with one number cannot both be written, and the reader refuses what the check refuses.
      if (auto references = check_network_references(network, k_pandapower_label); !references.ok()) {
        return std::move(references).error();
      }
      written = write_pandapower_json(network);
      break;
    }
    case CaseFormat::brask_json: {
      // The reader ends with the reference check: what it refuses is not written.
      if (auto references = check_network_references(network, k_brask_label); !references.ok()) {
        return std::move(references).error();
      }
      written = write_brask_json(network);
      break;
    }
    case CaseFormat::ucte: {
      if (auto base = check_base_mva(network); !base.ok()) return std::move(base).error();
      auto ucte = emit_ucte(network);
      // The UCTE-DEF writer can refuse a network on its own grounds, besides the base power tested
      // above.
      if (!ucte.ok()) return std::move(ucte).error();
      written = std::move(ucte).value();
      break;
    }
    case CaseFormat::xiidm: {
      // Neither IIDM form has a check in this function; the network goes straight to its writer.
      written = emit_xiidm(network);
      break;
    }
    case CaseFormat::jiidm: {
      written = emit_jiidm(network);
      break;
    }
  }
  // Everything below adds to written.value(), which exists only after a successful write.
  if (!written.ok()) return written;
  // Entered for the targets that had a view built above: those with a bus-branch reason, and
  // pandapower. For the others there is nothing merged to report.
  if (const std::optional<EmitFamily> family = case_format_family(format);
      family && (bus_branch || format == CaseFormat::pandapower_json)) {
    // Says why branches without impedance could not stay branches. The last text is meant for
    // PSS/E; the remaining targets asked for a view that keeps such branches.
    const std::string_view model =
        format == CaseFormat::matpower          ? "a MATPOWER branch divides by its impedance"
        : format == CaseFormat::pandapower_json ? "pandapower takes the buses a switch joins at one nominal voltage"
                                                : "PSS/E readers refuse a transformer record of no impedance";
    // jumper_message gives nothing when there is nothing to tell, and then no finding is added.
    // The same holds for the other messages below.
    if (const std::optional<std::string> joined = jumper_message(view, model)) {
      note_dispatch(written.value(), emit_vocabulary(*family), EmitSlot::value_collapsed, *joined);
    }
    // Hides the parameter of the same name inside this block: here it is the reason text. The
    // fallback is pandapower's, the one target here without a bus-branch reason.
    const std::string_view target = bus_branch ? *bus_branch : "buses of two nominal voltages";
    if (const std::optional<std::string> merged = bus_merge_message(view, target)) {
      note_dispatch(written.value(), emit_vocabulary(*family), EmitSlot::value_collapsed, *merged);
    }
  }
  // Two findings of different weight: transformers written as stars are a substitution, since
  // their data is still there in another form, while those left out are reported as dropped
  // records.
  if (const std::optional<EmitFamily> family = case_format_family(format); family && stars) {
    if (auto message = star_written_message(star_view.stars, *stars, star_view.joined, star_view.switched)) {
      note_dispatch(written.value(), emit_vocabulary(*family), EmitSlot::value_substituted, std::move(*message));
    }
    if (auto message = star_left_out_message(star_view.left_out, *stars)) {
      note_dispatch(written.value(), emit_vocabulary(*family), EmitSlot::record_dropped, std::move(*message));
    }
  }
  // Gets the source and not the reshaped network, so the counts refer to what the caller handed
  // in, including the buses merged away and without the star buses that were added. Coming last,
  // these notes follow the writer's findings and the messages above.
  append_write_notes(source, format, written.value());
  return written;
}

// Only adds findings; the written text stays as it is. It looks at the network and the target
// alone, so a note tells what the format cannot hold, not what the writer was seen to drop.
void append_write_notes(const BalancedNetwork& network, CaseFormat target, CaseText& text) {
  const std::optional<EmitFamily> family = case_format_family(target);
  if (!family) return;
  const EmitVocabulary& table = emit_vocabulary(*family);
  const NoteLabels labels = note_labels(target);
  const BalancedNetworkTables& tables = network.tables();

  if (target != CaseFormat::matpower && tables.source_format == SourceFormat::normalized) {
    std::size_t relabeled = 0;
    for (const Branch& branch : tables.branches) {
      // The comparison is exact on purpose of the message: a branch with tap 1.0 and shift 0 looks
      // the same as a line, while one with tap 1.02 is still recognisable as a transformer and is
      // not counted.
      if (branch.tap == 1.0 && branch.shift == 0.0) ++relabeled;
    }
    if (relabeled > 0) {
      note_dispatch(text, table, EmitSlot::element_relabeled,
           core::str_cat("normalized network: ", relabeled,
                         " branch(es) have unit tap and no phase shift, so the line/transformer label is not "
                         "preserved (the power flow is identical)"));
    }
  }

  if (labels.reference_bus) {
    // One reference bus anywhere is enough, and a network without buses counts as having none.
    bool has_reference = false;
    for (const Bus& bus : tables.buses) has_reference = has_reference || bus.kind == BusKind::ref;
    if (!has_reference) {
      note_dispatch(text, table, EmitSlot::reference_missing,
           "no reference (slack) bus in the source network; power flow tools reject such cases; to_normalized "
           "synthesizes a slack at the largest pmax in service generator bus");
    }
  }

  const double frequency = tables.base_frequency;
  if (target == CaseFormat::ucte) {
    // UCTE-DEF is compared with 50 Hz and the labelled formats below with 60 Hz, the value each
    // reads back. A 50 Hz network is thus noted for MATPOWER but not for UCTE-DEF, and a 60 Hz one
    // the other way round. A NaN frequency makes the comparison false and gives no note.
    if (std::fabs(frequency - 50.0) > 1e-9) {
      note_dispatch(text, table, EmitSlot::field_dropped,
           core::str_cat("system base frequency ", message_float(frequency),
                         " Hz dropped: UCTE-DEF describes the 50 Hz synchronous area and has no frequency field "
                         "(reads back as 50 Hz)"));
    }
  } else if (labels.frequency && std::fabs(frequency - 60.0) > 1e-9) {
    note_dispatch(text, table, EmitSlot::field_dropped,
         core::str_cat("system base frequency ", message_float(frequency), " Hz dropped: ", *labels.frequency,
                       " has no frequency field (reads back as 60 Hz)"));
  }

  if (labels.coordinates) {
    // Counted apart but told in one note, which appears when either count is above zero: 12
    // located buses and no routes give "12 bus location(s) and 0 branch route(s) dropped".
    std::size_t located = 0;
    std::size_t routed = 0;
    for (const Bus& bus : tables.buses) located += bus.location ? 1 : 0;
    for (const Branch& branch : tables.branches) routed += branch.route ? 1 : 0;
    if (located > 0 || routed > 0) {
      note_dispatch(text, table, EmitSlot::field_dropped,
           core::str_cat(located, " bus location(s) and ", routed, " branch route(s) dropped: ", *labels.coordinates,
                         " has no coordinate field (emit a .geo.json sidecar to keep them)"));
    }
  }

  if (labels.grid_exchange) {
    // The helper decides whether the network has anything of this kind to lose, and gives no
    // message otherwise.
    if (auto context = grid_exchange_context_note(network, *labels.grid_exchange)) {
      note_dispatch(text, table, EmitSlot::field_dropped, std::move(*context));
    }
  }
}

}  // namespace kelvane::tx
