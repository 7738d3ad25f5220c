// The transmission read dispatcher.
#include "tx/format/mod/read_dispatch.h"

#include <algorithm>

#include "core/validation/text.h"
#include "tx/format/brask/reader.h"
#include "tx/format/cgmes/read/driver.h"
#include "tx/format/egret/reader.h"
#include "tx/format/matpower/findings.h"
#include "tx/format/matpower/reader.h"
#include "tx/format/opfdata/reader.h"
#include "tx/format/pandapower/reader.h"
#include "tx/format/powermodels/reader.h"
#include "tx/format/pslf/findings.h"
#include "tx/format/pslf/reader.h"
#include "tx/format/powerworld/auxiliary_reader.h"
#include "tx/format/powerworld/findings.h"
#include "tx/format/psse/findings.h"
#include "tx/format/psse/reader.h"
#include "tx/format/rawx/reader.h"
#include "tx/format/ucte/reader.h"
#include "tx/format/mod/emit_vocabulary.h"
#include "tx/format/xiidm/namespaces.h"
#include "tx/format/xiidm/reader.h"

namespace kelvane::tx {
namespace {

// The last step of each read that reaches a reader: a network that was read is handed on only if
// it holds something to work with. A failed read comes back as it is, so the reader's own message
// is not replaced by the weaker one about missing content.
CaseResult<BalancedNetwork> checked(CaseResult<BalancedNetwork> read, CaseFormat format) {
  if (!read.ok()) return read;
  // The format is used only to name itself in the error, so a MATPOWER text without buses fails
  // with the label "MATPOWER .m".
  if (auto content = require_case_content(read.value(), case_format_label(format)); !content.ok()) {
    return std::move(content).error();
  }
  return read;
}

}  // namespace

// The views point at string literals, which live as long as the program, so an error may keep one
// as its label, as require_case_content demands. The switch has no default arm, which lets a
// compiler warn when a new format is added without a label.
std::string_view case_format_label(CaseFormat format) noexcept {
  switch (format) {
    case CaseFormat::powermodels_json: return "PowerModels JSON";
    case CaseFormat::egret_json: return "egret JSON";
    case CaseFormat::psse: return "PSS/E .raw";
    case CaseFormat::psse_rawx: return "PSS/E RAWX 35";
    case CaseFormat::powerworld: return "PowerWorld .aux";
    case CaseFormat::pandapower_json: return "pandapower JSON";
    case CaseFormat::matpower: return "MATPOWER .m";
    case CaseFormat::pslf: return "PSLF .epc";
    case CaseFormat::goc3_json: return "GO Challenge 3 JSON";
    case CaseFormat::brask_json: return "Brask JSON";
    case CaseFormat::opfdata_json: return "DeepMind OPFData JSON";
    case CaseFormat::xiidm: return "XIIDM 1.17 XML";
    case CaseFormat::jiidm: return "JIIDM 1.17 JSON";
    case CaseFormat::cgmes: return "CGMES 3.0 profile set";
    case CaseFormat::ucte: return "UCTE-DEF .uct";
  }
  return "case";  // not reached: the switch names every format
}

// A yes means that read_case has an answer of its own for the format, not that the read can
// succeed. A new format needs an arm here as well as in read_case and case_format_label.
bool case_format_reader_built(CaseFormat format) noexcept {
  switch (format) {
    case CaseFormat::goc3_json: return true;  // always refused, with its own message
    case CaseFormat::matpower:
    case CaseFormat::pandapower_json:
    case CaseFormat::pslf:
    case CaseFormat::psse_rawx:
    case CaseFormat::powermodels_json:
    case CaseFormat::powerworld:
    case CaseFormat::egret_json:
    case CaseFormat::brask_json:
    case CaseFormat::opfdata_json:
    case CaseFormat::ucte:
    case CaseFormat::psse:
    case CaseFormat::xiidm:
    case CaseFormat::jiidm: return true;
    case CaseFormat::cgmes: return false;
  }
  return false;
}

// The token goes into the message unchanged between backticks: "pwb" gives "`pwb` reading is not
// available in this build".
CaseError reader_not_built_error(std::string_view token) {
  return CaseError::UnknownFormat{core::str_cat("`", token, "` reading is not available in this build")};
}

// The tests run from the usual case to the rare one, and the first that holds ends the check:
// buses, then DC equipment, then the source format. Nothing in the network is changed.
CaseResult<void> require_case_content(const BalancedNetwork& network, std::string_view label) {
  const BalancedNetworkTables& tables = network.tables();
  if (!tables.buses.empty()) return {};
  if (tables.detailed_connectivity) {
    const DetailedConnectivity& connectivity = tables.detailed_connectivity->get();
    // One element in one of these collections is enough. Details that fill other collections but
    // none of these do not make a case by themselves, so a new kind of DC equipment that should
    // count has to be named here.
    for (std::string_view collection : {"dc_nodes", "dc_grounds", "dc_lines", "dc_switches"}) {
      if (detailed_connectivity_collection_size(connectivity, collection) > 0) return {};
    }
  }
  // An IIDM network is a case even without a voltage level: PowSybl writes a network made empty so,
  // and reads it back as one.
  if (tables.source_format == SourceFormat::xiidm || tables.source_format == SourceFormat::jiidm) return {};
  // Reached with no buses, none of the four DC collections filled and a source format other than
  // the two IIDM ones.
  return CaseError{CaseError::FormatRead{label, "case has no buses or DC equipment"}};
}

// Picks the reader by format alone; the text is not sniffed here, so a wrong format shows up as
// that reader's error. Each arm returns, and those that call a reader pass through checked, which
// a new arm must do too or empty cases get through.
CaseResult<BalancedNetwork> read_case(std::string_view text, CaseFormat format,
                                      std::optional<std::string_view> case_name, ReaderContext& context) {
  switch (format) {
    case CaseFormat::matpower: return checked(read_matpower(text, case_name, context), format);
    case CaseFormat::psse: return checked(read_psse_raw(text, case_name, context, false), format);
    case CaseFormat::powermodels_json: return checked(read_powermodels_json(text, case_name, context), format);
    case CaseFormat::psse_rawx: return checked(read_rawx(text, case_name, context), format);
    case CaseFormat::pslf: return checked(read_pslf_epc(text, case_name, context), format);
    case CaseFormat::powerworld: return checked(read_powerworld_aux(text, case_name, context), format);
    case CaseFormat::egret_json: return checked(read_egret_case_json(text, case_name, context), format);
    case CaseFormat::pandapower_json: return checked(read_pandapower_json(text, case_name, context), format);
    case CaseFormat::brask_json: return checked(read_brask_json(text, case_name, context), format);
    // The UCTE-DEF reader takes the bytes as they are: it decides itself how text that is not UTF-8 reads.
    case CaseFormat::ucte: return checked(read_ucte(text, case_name, context), format);
    case CaseFormat::opfdata_json: {
      // This reader returns a larger result with the network as one member, so checked cannot take
      // it directly. The failure is passed on by hand first, because value() may be used only
      // after ok(); then the network alone is moved out and the rest is dropped.
      CaseResult<OpfdataRead> read = read_opfdata(text, case_name, context);
      if (!read.ok()) return std::move(read).error();
      return checked(std::move(read.value().network), format);
    }
    // No reader is called: the document describes a calculation rather than a balanced network, so
    // the message sends the caller to the function that can return it.
    case CaseFormat::goc3_json:
      return CaseError{CaseError::UnknownFormat{
          "goc3-json defines a GO Challenge 3 calculation; use kelvane::parse to obtain AcScucInstance or "
          "AcScucSolution"}};
    case CaseFormat::cgmes: return checked(read_cgmes_buffer(text, std::nullopt, context), format);
    // case_name stops here for both IIDM forms, whose readers are called without it.
    case CaseFormat::xiidm: return checked(read_xiidm_xml(text, context), format);
    case CaseFormat::jiidm: return checked(read_jiidm(text, context), format);
  }
  return reader_not_built_error(case_format_token(format));  // not reached
}

// For a caller that already holds the parsed tree. Both arguments must describe the same document,
// since the reader is given the two together; the content check uses the same label as the egret
// arm of read_case.
CaseResult<BalancedNetwork> read_parsed_egret_case(std::string_view text, const core::json::ValueTree& document,
                                                   std::optional<std::string_view> case_name,
                                                   ReaderContext& context) {
  return checked(read_egret_case_document(text, document, case_name, context), CaseFormat::egret_json);
}

// The result points at a shared diagnostic entry that the caller does not own, and null means that
// the format has no such reading.
const core::DiagnosticInfo* windows_1252_reading_entry(CaseFormat format) noexcept {
  switch (format) {
    case CaseFormat::psse: return &k_read_psse_value_substituted;
    case CaseFormat::matpower: return &k_read_matpower_value_substituted;
    case CaseFormat::powerworld: return &k_read_powerworld_value_substituted;
    case CaseFormat::pslf: return &k_read_pslf_value_substituted;
    // PSS/E RAWX lands here although PSS/E .raw has an entry, because RAWX is a JSON format.
    default: return nullptr;
  }
}

bool looks_like_iidm_xml(std::string_view bytes) noexcept { return looks_like_xiidm(bytes); }

}  // namespace kelvane::tx
