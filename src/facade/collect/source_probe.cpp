// The transmission source probe.
#include "facade/collect/source_probe.h"

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "core/json/error.h"
#include "core/source/acquisition.h"
#include "core/validation/decoded_text.h"
#include "core/validation/text.h"
#include "facade/collect/source_text.h"
#include "tx/collect/findings.h"
#include "tx/format/cgmes/read/detect.h"
#include "tx/format/cgmes/read/driver.h"
#include "tx/format/ieee_cdf/cards.h"
#include "tx/format/ieee_cdf/probe.h"
#include "tx/format/ieee_cdf/reader.h"
#include "tx/format/mod/format_registry.h"
#include "tx/format/mod/format_utilities.h"
#include "tx/format/mod/json_case_classifier.h"
#include "tx/format/mod/read_dispatch.h"
#include "tx/format/powerworld/pwb_reader.h"
#include "tx/format/pypsa/reader.h"
#include "tx/format/xiidm/reader.h"

namespace kelvane::facade {
namespace {

using tx::CaseError;
using tx::CaseFormat;
using tx::CaseResult;

// Readers the probe runs itself rather than through the dispatcher.
enum class DirectReader { pypsa_csv, cgmes, pwb, pslf, ieee_cdf, xiidm };

// The probe's decision: a refusal, a dispatcher format, or a direct reader.
using Choice = std::variant<CaseError, CaseFormat, DirectReader>;

CaseError unknown(std::string message) { return CaseError{CaseError::UnknownFormat{std::move(message)}}; }

CaseError pwd_display_data_error() {
  return unknown("a PowerWorld .pwd is display data, not a BalancedNetwork case; `kelvane::parse` reads it as "
                 "kelvane.GeoLayer");
}

// The folder formats, as the refusal of any other folder names them.
constexpr std::string_view k_folder_formats =
    "a PyPSA CSV folder (holding a network.csv), a CGMES set, a GridFM dataset, a GO Challenge 3 folder, or an "
    "OpenDSS folder (holding a case.dss)";

CaseError directory_refusal(const core::Source& source) {
  if (source.declared_format()) {
    return unknown(core::str_cat(source.name(), " is a directory, and ", source.declared_format()->text(),
                                 " is not read from a folder; the folder formats are ", k_folder_formats,
                                 "; pass a case file"));
  }
  return unknown(core::str_cat(source.name(), " is a directory holding none of the folder formats: ",
                               k_folder_formats, "; pass a case file"));
}

// The primary buffer's bytes, when it can be acquired.
std::optional<core::SourceBufferRef> primary_buffer(const core::Source& source) {
  if (source.is_directory()) return std::nullopt;
  auto buffer = core::acquire_primary_buffer(source);
  if (!buffer.ok()) return std::nullopt;
  return std::move(buffer).value();
}

// The primary text after a byte-order mark when it is valid UTF-8.
std::optional<std::string_view> primary_utf8_text(const core::Source& source) {
  const auto buffer = primary_buffer(source);
  if (!buffer) return std::nullopt;
  if (!(*buffer)->is_valid_utf8()) return std::nullopt;
  return without_utf8_bom((*buffer)->text());
}

// What a probe knows while it decides.
class Probe {
 public:
  Probe(const core::Source& source, std::optional<tx::JsonClassification> classification)
      : source_(source), classification_(std::move(classification)), extension_(name_extension(source.name())) {
    if (source.declared_format()) declared_ = source.declared_format()->text();
  }

  // Step 1: classify the primary text when the route did not.
  void classify() {
    if (classification_) return;
    if (const auto text = checked_primary_text()) classification_ = tx::classify_json_text(*text);
  }

  // Whether the probe has already found the primary text (after a byte-order mark) to be valid
  // UTF-8, so that the read need not check the same bytes again.
  bool primary_text_checked() const noexcept { return primary_text_.has_value(); }

  // Found in the order they decide (rawx, jiidm, xiidm, cgmes): once one is set, the ones after it
  // decide nothing and are not looked for (an IIDM JSON file is not searched for IIDM XML).
  RecordedFormatFlags flags() {
    RecordedFormatFlags flags;
    flags.rawx = declared_case_is(CaseFormat::psse_rawx) || extension_ == "rawx" ||
                 classified_as(tx::FormatAlias::psse_rawx);
    if (flags.rawx) return flags;
    flags.jiidm = declared_alias_is(tx::FormatAlias::jiidm) || extension_ == "jiidm" ||
                  classified_as(tx::FormatAlias::jiidm);
    if (flags.jiidm) return flags;
    flags.xiidm = declared_alias_is(tx::FormatAlias::xiidm) || extension_ == "xiidm";
    if (!flags.xiidm && !declared_) flags.xiidm = primary_looks_like_iidm_xml();
    if (flags.xiidm) return flags;
    flags.cgmes = declared_alias_is(tx::FormatAlias::cgmes) || cgmes_source();
    return flags;
  }

  bool declared_alias_is(tx::FormatAlias alias) const {
    if (!declared_) return false;
    const std::optional<tx::FormatAlias> found = tx::parse_format_alias(*declared_);
    return found.has_value() && *found == alias;
  }
  bool declared_case_is(CaseFormat format) const {
    if (!declared_) return false;
    const std::optional<tx::CaseFormatName> found = tx::parse_case_format_name(*declared_);
    return found.has_value() && found->format == format;
  }
  bool classified_as(tx::FormatAlias alias) const {
    if (!classification_) return false;
    const std::optional<tx::FormatAlias> found = classification_->transmission_format();
    return found.has_value() && *found == alias;
  }

  Choice choose() {
    const bool cgmes_declared = declared_alias_is(tx::FormatAlias::cgmes);
    if (source_.is_directory()) {
      if (!declared_) {
        if (core::acquire_child_buffer(source_, "network.csv").ok()) return DirectReader::pypsa_csv;
        if (cgmes_source()) return DirectReader::cgmes;
        return directory_refusal(source_);
      }
      if (is_pypsa_token(*declared_)) return DirectReader::pypsa_csv;
      if (cgmes_declared) return DirectReader::cgmes;
      return directory_refusal(source_);
    }
    if (!declared_) {
      if (cgmes_source()) return DirectReader::cgmes;
      return by_extension();
    }
    if (is_pypsa_token(*declared_)) {
      return unknown("a PyPSA CSV case is a directory holding a network.csv; open the folder as the source");
    }
    if (cgmes_declared) return DirectReader::cgmes;
    return by_declared_name();
  }

  const std::optional<tx::JsonClassification>& classification() const noexcept { return classification_; }

 private:
  // Step 6: inference from the extension (nothing declared).
  Choice by_extension() {
    const auto buffer = primary_buffer(source_);
    // Compared as a view: a name of another length is told apart by its length alone.
    const std::string_view extension = extension_ ? std::string_view(*extension_) : std::string_view();
    if (extension == "m") return CaseFormat::matpower;
    if (extension == "pwb") return DirectReader::pwb;
    if (extension == "epc") return DirectReader::pslf;
    if (extension == "txt" || extension == "cdf") {
      core::Result<std::string_view> primary =
          buffer ? core::Result<std::string_view>{(*buffer)->text()}
                 : core::Result<std::string_view>{core::new_error(core::k_read_io_open, "no primary buffer")};
      if (tx::looks_like_ieee_cdf(primary)) return DirectReader::ieee_cdf;
      return content_sniff();
    }
    if (extension == "pwd") return pwd_display_data_error();
    if (extension == "raw") return CaseFormat::psse;
    if (extension == "aux") return CaseFormat::powerworld;
    if (extension == "xml") {
      return primary_looks_like_iidm_xml() ? Choice{DirectReader::xiidm} : Choice{CaseFormat::cgmes};
    }
    if (extension == "zip") return CaseFormat::cgmes;
    if (extension == "uct") return CaseFormat::ucte;
    if (extension == "dss") return unrecognised_format_error("dss");
    if (extension == "rawx") return CaseFormat::psse_rawx;
    if (extension == "json") return json_classification();
    if (extension == "xiidm") return DirectReader::xiidm;
    if (extension == "jiidm") return CaseFormat::jiidm;
    return content_sniff();
  }

  // IIDM XML content reads as XIIDM whatever the name says (dynamic-simulation tools name their
  // networks `*.iidm`); then JSON content is classified; anything else is refused.
  Choice content_sniff() {
    if (primary_looks_like_iidm_xml()) return DirectReader::xiidm;
    if (const auto text = checked_primary_text()) {
      const auto first = first_character_after_white_space(*text, false);
      if (first == U'{' || first == U'[') return json_classification();
    }
    const std::string what = extension_ ? core::str_cat("extension `", *extension_, "`") : std::string{"no extension"};
    return unknown(core::str_cat("cannot infer from source name with ", what, "; declare a source format"));
  }

  // Step 7: the declared name of a file or in-memory source.
  Choice by_declared_name() {
    const std::string& declared = *declared_;
    const std::string folded = tx::fold_format_name(declared);
    const auto alias = tx::parse_format_alias(declared);
    if (alias == tx::FormatAlias::pwb) return DirectReader::pwb;
    if (folded == "epc" || folded == "pslf" || folded == "pslfepc") return DirectReader::pslf;
    if (alias == tx::FormatAlias::ieee_cdf) return DirectReader::ieee_cdf;
    const auto case_format = tx::parse_case_format_name(declared);
    if (alias != tx::FormatAlias::psse_rawx && alias != tx::FormatAlias::xiidm && case_format &&
        case_format->format == CaseFormat::opfdata_json && (extension_ == "pt" || extension_ == "gz")) {
      return unknown("OPFData .pt tensor caches and .tar.gz archives are not case files; extract and parse an "
                     "example_N.json source file");
    }
    if (folded == "pwd" || folded == "geo" || folded == "geojson" || folded == "geolayer" ||
        folded == "powerworldpwd" || folded == "powerworlddisplay") {
      return pwd_display_data_error();
    }
    const auto reader_format = tx::parse_reader_format_name(declared);
    if (!reader_format) return unrecognised_format_error(declared);
    if (reader_format->format == CaseFormat::xiidm) return DirectReader::xiidm;
    return reader_format->format;
  }

  // Step 8.
  Choice json_classification() {
    if (!classification_) {
      const auto text = checked_primary_text();
      classification_ = text ? tx::classify_json_text(*text) : tx::JsonClassification::unknown();
    }
    if (classification_->family() == tx::JsonFamily::unknown) {
      if (std::optional<CaseError> syntax = json_syntax_refusal()) return std::move(*syntax);
    }
    CaseResult<CaseFormat> format = classify_json_source(*classification_);
    if (!format.ok()) return std::move(format).error();
    return format.value();
  }

  // A text that could not be classified because it is no JSON at all (cut short, a stray comma)
  // says so where the reader stopped, as a read of its declared format would.
  std::optional<CaseError> json_syntax_refusal() {
    const auto text = checked_primary_text();
    if (!text) return std::nullopt;
    core::json::Result<tx::JsonHeader> header = tx::read_json_header(*text);
    if (header.ok() || !header.error().has_position()) return std::nullopt;
    const std::string& message = header.error().message();
    for (std::uint8_t syntax = 0; syntax <= static_cast<std::uint8_t>(core::json::Syntax::control_character);
         ++syntax) {
      if (message == core::json::syntax_text(static_cast<core::json::Syntax>(syntax))) {
        return CaseError{CaseError::FormatRead{"JSON", header.error().text()}};
      }
    }
    return std::nullopt;
  }

  // Whether the source is a CGMES file or folder, found once for the steps that ask. A file whose
  // name ends in a plain component (not empty, "." or "..") is one only when that component's
  // extension is "xml" or "zip" in any letter case, which the extension found already tells.
  bool cgmes_source() {
    if (!cgmes_source_) {
      const std::string_view component = final_component(source_.name());
      const bool plain_file = !source_.is_directory() && !component.empty() && component != "." && component != "..";
      cgmes_source_ = plain_file && extension_ != "xml" && extension_ != "zip" ? false : tx::is_cgmes_source(source_);
    }
    return *cgmes_source_;
  }

  // Whether the primary bytes (after a byte-order mark) look like IIDM XML, found once for the steps
  // that ask; false without a primary buffer.
  bool primary_looks_like_iidm_xml() {
    if (!iidm_xml_) {
      const auto buffer = primary_buffer(source_);
      iidm_xml_ = buffer && tx::looks_like_iidm_xml(without_utf8_bom((*buffer)->text()));
    }
    return *iidm_xml_;
  }

  // The primary text when it is valid UTF-8; the buffer is checked once, whichever step asks first
  // (the source holds the buffer, so the text stays valid while the probe lives).
  std::optional<std::string_view> checked_primary_text() {
    if (!primary_probed_) {
      primary_text_ = primary_utf8_text(source_);
      primary_probed_ = true;
    }
    return primary_text_;
  }

  const core::Source& source_;
  bool primary_probed_ = false;
  std::optional<std::string_view> primary_text_;
  std::optional<tx::JsonClassification> classification_;
  std::optional<std::string> extension_;
  std::optional<std::string> declared_;
  std::optional<bool> cgmes_source_;
  std::optional<bool> iidm_xml_;
};

// The primary buffer for a reader: an acquisition failure is `FormatRead` {"source", its text}.
CaseResult<core::SourceBufferRef> acquire_primary_for_read(const core::Source& source) {
  auto buffer = core::acquire_primary_buffer(source);
  if (!buffer.ok()) return CaseError{CaseError::FormatRead{"source", core::display_error(buffer.error())}};
  return std::move(buffer).value();
}

// The text of a buffer after a byte-order mark; bytes that are not UTF-8 are `FormatRead`
// {"case text", "not valid UTF-8: {description}"}. `checked`: the text is known to be valid.
CaseResult<std::string_view> primary_text_for_read(const core::SourceBuffer& buffer, bool checked) {
  if (checked || buffer.is_valid_utf8()) return without_utf8_bom(buffer.text());
  return decode_case_text(buffer.text());
}

// The buffer's name for messages; none for bytes given without one (`<memory>` and the like).
std::string display_name_of(const core::SourceBuffer& buffer) {
  const std::string& name = buffer.name();
  if (name.empty() || name.starts_with('<') || !core::is_valid_utf8(name)) return {};
  return name;
}

CaseResult<tx::BalancedNetwork> run_dispatcher(const core::Source& source, CaseFormat format,
                                               const std::optional<std::string>& case_name,
                                               tx::ReaderContext& context, bool checked,
                                               const core::json::ValueTree* document = nullptr) {
  CaseResult<core::SourceBufferRef> buffer = acquire_primary_for_read(source);
  if (!buffer.ok()) return std::move(buffer).error();
  const core::SourceBufferRef primary = std::move(buffer).value();
  std::optional<std::string_view> name;
  if (case_name) name = *case_name;
  // A line-based text format whose file is not UTF-8 reads as windows-1252, with one finding.
  if (const core::DiagnosticInfo* reading = tx::windows_1252_reading_entry(format);
      reading != nullptr && !checked && !primary->is_valid_utf8()) {
    context.source_cursor = tx::SourceCursor{primary->source_id().text(), utf8_bom_length(primary->text()),
                                             std::nullopt, display_name_of(*primary)};
    const core::DecodedText text = tx::decode_case_bytes(without_utf8_bom(primary->text()), context, *reading);
    return tx::read_decoded_case(text, context, [&](std::string_view decoded) {
      return tx::read_case(decoded, format, name, context);
    });
  }
  // The UCTE-DEF reader decides itself how bytes that are not UTF-8 read, and a CGMES document is
  // decoded by the XML layer in the encoding it declares; a parsed document's text was found to be
  // UTF-8 before it was parsed.
  CaseResult<std::string_view> text = primary_text_for_read(
      *primary, checked || document != nullptr || format == CaseFormat::ucte || format == CaseFormat::cgmes);
  if (!text.ok()) return std::move(text).error();
  context.source_cursor = tx::SourceCursor{primary->source_id().text(), utf8_bom_length(primary->text()), std::nullopt,
                                           display_name_of(*primary)};
  if (document != nullptr && format == CaseFormat::egret_json) {
    return tx::read_parsed_egret_case(text.value(), *document, name, context);
  }
  return tx::read_case(text.value(), format, name, context);
}

// IEEE CDF: the primary text with spans on the primary buffer (a text that is not UTF-8 read as
// windows-1252, with one finding), then the content check.
CaseResult<tx::BalancedNetwork> run_ieee_cdf(const core::Source& source, const std::optional<std::string>& case_name,
                                             tx::ReaderContext& context, bool checked) {
  CaseResult<core::SourceBufferRef> buffer = acquire_primary_for_read(source);
  if (!buffer.ok()) return std::move(buffer).error();
  const core::SourceBufferRef primary = std::move(buffer).value();
  const std::uint64_t mark = utf8_bom_length(primary->text());
  const std::string_view bytes = without_utf8_bom(primary->text());
  std::optional<core::DecodedText> decoded;
  if (!checked && !primary->is_valid_utf8()) {
    // The findings' spans are set by the CDF context; the cursor only places this one and moves
    // them back onto the bytes after the read.
    context.source_cursor = tx::SourceCursor{primary->source_id().text(), mark, std::nullopt, display_name_of(*primary)};
    decoded = tx::decode_case_bytes(bytes, context, tx::k_read_ieee_cdf_value_substituted);
  }
  tx::CdfReadContext cdf{context, primary->source_id().text(), mark};
  std::optional<std::string_view> name;
  if (case_name) name = *case_name;
  const auto read_text = [&](std::string_view text) { return tx::read_ieee_cdf(text, name, cdf); };
  CaseResult<tx::BalancedNetwork> read = decoded ? tx::read_decoded_case(*decoded, context, read_text) : read_text(bytes);
  if (!read.ok()) return read;
  if (auto content = tx::require_case_content(read.value(), "IEEE CDF"); !content.ok()) {
    return std::move(content).error();
  }
  return read;
}

// XIIDM: the primary buffer's bytes as they are (the reader decides their encoding), then the
// content check.
CaseResult<tx::BalancedNetwork> run_xiidm(const core::Source& source, tx::ReaderContext& context) {
  CaseResult<core::SourceBufferRef> buffer = acquire_primary_for_read(source);
  if (!buffer.ok()) return std::move(buffer).error();
  const core::SourceBufferRef primary = std::move(buffer).value();
  context.source_cursor = tx::SourceCursor{primary->source_id().text(), utf8_bom_length(primary->text()), std::nullopt,
                                           display_name_of(*primary)};
  CaseResult<tx::BalancedNetwork> read = tx::read_xiidm_xml(primary->text(), context);
  if (!read.ok()) return read;
  if (auto content = tx::require_case_content(read.value(), "XIIDM XML"); !content.ok()) {
    return std::move(content).error();
  }
  return read;
}

// PowerWorld binary case: the primary buffer's bytes as they are.
CaseResult<tx::BalancedNetwork> run_pwb(const core::Source& source, const std::optional<std::string>& case_name,
                                        tx::ReaderContext& context) {
  CaseResult<core::SourceBufferRef> buffer = acquire_primary_for_read(source);
  if (!buffer.ok()) return std::move(buffer).error();
  const core::SourceBufferRef primary = std::move(buffer).value();
  std::optional<std::string_view> name;
  if (case_name) name = *case_name;
  return tx::read_powerworld_pwb(primary->text(), name, context);
}

CaseResult<tx::BalancedNetwork> run_direct(const core::Source& source, DirectReader reader,
                                           const std::optional<std::string>& case_name, tx::ReaderContext& context,
                                           bool checked) {
  switch (reader) {
    case DirectReader::pypsa_csv: {
      auto listing = core::list_source_directory(source);
      if (!listing.ok()) return CaseError{CaseError::FormatRead{"PyPSA CSV", core::display_error(listing.error())}};
      const tx::PypsaFolder folder = tx::PypsaFolder::with_listing(source, std::move(listing).value());
      return tx::read_pypsa_csv(folder, context, tx::TextSet{});
    }
    case DirectReader::cgmes: return tx::gather_cgmes_profile_set(source, context);
    case DirectReader::pwb: return run_pwb(source, case_name, context);
    case DirectReader::pslf: return run_dispatcher(source, CaseFormat::pslf, case_name, context, checked);
    case DirectReader::ieee_cdf: return run_ieee_cdf(source, case_name, context, checked);
    case DirectReader::xiidm: return run_xiidm(source, context);
  }
  return tx::reader_not_built_error("case");  // not reached: the switch names every reader
}

}  // namespace

bool is_pypsa_token(std::string_view name) {
  const std::string folded = tx::fold_format_name(name);
  return folded == "pypsa" || folded == "pypsacsv";
}

tx::CaseError unrecognised_format_error(std::string_view name) {
  if (const auto format = tx::parse_distribution_format_name(name)) {
    return unknown(core::str_cat("`", tx::distribution_format_token(*format),
                                 "` is a distribution format, and this parser reads only balanced transmission "
                                 "formats; parse it through the one module family (`kelvane::parse`, `parse` in the "
                                 "language bindings) which routes distribution formats"));
  }
  return unknown(core::str_cat(name, "; accepted names: ", tx::k_accepted_transmission_format_names));
}

CaseResult<CaseFormat> classify_json_source(const tx::JsonClassification& classification) {
  switch (classification.family()) {
    case tx::JsonFamily::module:
      return unknown("JSON is Kelvane IR; decode it with `deserialize` rather than the grid exchange format parser");
    case tx::JsonFamily::unknown: return unknown("cannot infer JSON format; pass an explicit source format");
    case tx::JsonFamily::ambiguous: return unknown("ambiguous JSON markers; pass an explicit source format");
    case tx::JsonFamily::distribution:
      return unknown(core::str_cat("JSON looks like distribution `", classification.format_token().value_or(""),
                                   "`; use the distribution parser or pass an explicit transmission format"));
    case tx::JsonFamily::transmission: break;
  }
  const tx::FormatAlias alias = *classification.transmission_format();
  switch (alias) {
    case tx::FormatAlias::powermodels_json: return CaseFormat::powermodels_json;
    case tx::FormatAlias::egret_json: return CaseFormat::egret_json;
    case tx::FormatAlias::psse_rawx: return CaseFormat::psse_rawx;
    case tx::FormatAlias::pandapower_json: return CaseFormat::pandapower_json;
    case tx::FormatAlias::goc3_json: return CaseFormat::goc3_json;
    case tx::FormatAlias::brask_json: return CaseFormat::brask_json;
    case tx::FormatAlias::opfdata_json: return CaseFormat::opfdata_json;
    case tx::FormatAlias::jiidm: return CaseFormat::jiidm;
    case tx::FormatAlias::matpower:
    case tx::FormatAlias::psse:
    case tx::FormatAlias::psse34:
    case tx::FormatAlias::psse35:
    case tx::FormatAlias::powerworld:
    case tx::FormatAlias::pypsa_csv:
    case tx::FormatAlias::pslf:
    case tx::FormatAlias::pwb:
    case tx::FormatAlias::gridfm:
    case tx::FormatAlias::xiidm:
    case tx::FormatAlias::cgmes:
    case tx::FormatAlias::ucte:
    case tx::FormatAlias::ieee_cdf: break;
  }
  return unknown(core::str_cat("JSON classifier returned non-JSON transmission format `",
                               tx::format_alias_token(alias), "`"));
}

core::Result<TransmissionRead> read_case_from_source(const core::Source& source,
                                                     std::optional<tx::JsonClassification> classification,
                                                     const core::json::ValueTree* document) {
  Probe probe{source, std::move(classification)};
  probe.classify();
  const RecordedFormatFlags flags = probe.flags();
  tx::ReaderContext context;
  const std::optional<std::string> case_name = case_name_of_source(source.name());
  Choice choice = probe.choose();
  const bool checked = probe.primary_text_checked();
  CaseResult<tx::BalancedNetwork> outcome = std::visit(
      [&](auto& chosen) -> CaseResult<tx::BalancedNetwork> {
        using Chosen = std::decay_t<decltype(chosen)>;
        if constexpr (std::is_same_v<Chosen, CaseError>) {
          return std::move(chosen);
        } else if constexpr (std::is_same_v<Chosen, CaseFormat>) {
          return run_dispatcher(source, chosen, case_name, context, checked, document);
        } else {
          return run_direct(source, chosen, case_name, context, checked);
        }
      },
      choice);
  return assemble_transmission_read(source, flags, std::move(context), std::move(outcome));
}

}  // namespace kelvane::facade
