// The one place that knows case format names: canonical tokens, aliases, extensions, capabilities.
//
// Every read and write request names its format with a short text: a canonical token
// ("psse-rawx") or one of many aliases (raw34, pp, GO_Challenge-3). Names are compared after
// folding (ASCII letters lowered, every '-' and '_' removed, nothing else changed, whole text
// only). Every function here is a pure function of the name: nothing is built at run time,
// nothing is cached, and the only "failure" is not recognising the name (an empty optional or
// false). Callers turn that into their own errors.
//
// The tables are explicit switches over closed enumerations without a `default:`, so adding a
// format without filling in every table is a compile-time warning.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/records/shared_records.h"

namespace kelvane::tx {

// ---------------------------------------------------------------------------------------------
// Canonical formats

// Every canonical format token, readers and writers built or not.
enum class FormatToken : std::uint8_t {
  matpower,           // "matpower"
  powermodels_json,   // "powermodels-json"
  egret_json,         // "egret-json"
  psse,               // "psse" (PSS/E RAW revision 33)
  psse34,             // "psse34"
  psse35,             // "psse35"
  psse_rawx,          // "psse-rawx"
  powerworld,         // "powerworld" (.aux)
  pandapower_json,    // "pandapower-json"
  pslf,               // "pslf"
  goc3_json,          // "goc3-json"
  brask_json,         // "brask-json"
  opfdata_json,       // "opfdata-json"
  xiidm,              // "xiidm"
  jiidm,              // "jiidm"
  cgmes,              // "cgmes"
  ucte,               // "ucte"
  dss,                // "dss"
  bmopf_json,         // "bmopf-json"
  bmopf_json_0_1_0,   // "bmopf-json@0.1.0"
  bmopf_json_0_2_0,   // "bmopf-json@0.2.0"
  pmd_json,           // "pmd-json"
  pypsa_csv,          // "pypsa-csv"
  gridfm,             // "gridfm"
  pwb,                // "pwb"
  ieee_cdf,           // "ieee-cdf"
  geo_json,           // "geo-json"
  powerworld_pwd,     // "powerworld-pwd"
  psse_con,           // "psse-con"
  psse_sub,           // "psse-sub"
  psse_mon,           // "psse-mon"
};
inline constexpr std::size_t k_format_token_count = 31;

// What the registry knows of one canonical format. All texts are static.
struct FormatInfo {
  FormatToken id;
  // Lower-case ASCII with single hyphens (the versioned BMOPF tokens add "@x.y.z").
  std::string_view token;
  // The file extension without the dot ("m", "raw", "json" ...); "geo.json" for the geographic
  // layer; absent for the directory formats "cgmes", "pypsa-csv" and "gridfm".
  std::optional<std::string_view> extension;
  // A folder of files rather than one file: "cgmes", "dss", "pypsa-csv", "gridfm". "dss" also
  // has an extension: its output folder's main script is a ".dss" file.
  bool is_directory;
  // A case writer exists; false for "goc3-json", "opfdata-json", "pwb", "ieee-cdf" and "powerworld-pwd".
  // ("goc3-json" is still the target of an AC SCUC solution, written as its solution document.)
  bool can_emit;

  friend bool operator==(const FormatInfo&, const FormatInfo&) = default;
};

// The registry entry of a token.
FormatInfo format_info(FormatToken token) noexcept;
// Every token in declaration order (for tables and tests).
const std::array<FormatToken, k_format_token_count>& all_format_tokens() noexcept;

// ---------------------------------------------------------------------------------------------
// Transmission and dataset aliases

// The alias codes of the transmission and dataset formats. The numbering is part of the
// interface: the JSON case classifier reports formats with these codes and the read router
// passes them on as hints.
enum class FormatAlias : std::uint8_t {
  matpower = 0,
  powermodels_json = 1,
  egret_json = 2,
  psse = 3,  // revision 33
  psse34 = 4,
  psse35 = 5,
  psse_rawx = 6,
  powerworld = 7,
  pandapower_json = 8,
  pypsa_csv = 9,
  pslf = 10,
  pwb = 11,
  gridfm = 12,
  goc3_json = 13,
  brask_json = 14,
  opfdata_json = 15,
  xiidm = 16,
  jiidm = 17,
  cgmes = 18,
  ucte = 19,
  ieee_cdf = 20,
};
inline constexpr std::size_t k_format_alias_count = 21;

// The canonical token of an alias code ("matpower", "psse34", "ieee-cdf" ...).
std::string_view format_alias_token(FormatAlias alias) noexcept;
FormatToken format_alias_format(FormatAlias alias) noexcept;

// ---------------------------------------------------------------------------------------------
// Formats of the transmission read dispatcher

enum class CaseFormat : std::uint8_t {
  powermodels_json,
  egret_json,
  psse,  // with a PSS/E revision
  psse_rawx,
  powerworld,
  pandapower_json,
  matpower,
  pslf,
  goc3_json,
  brask_json,
  opfdata_json,
  xiidm,
  jiidm,
  cgmes,
  ucte,
};
inline constexpr std::size_t k_case_format_count = 15;

// A dispatcher format with its PSS/E revision (33, 34 or 35; meaningful for `psse` only, 33
// for every other format).
struct CaseFormatName {
  CaseFormat format;
  std::uint16_t psse_revision = 33;

  friend bool operator==(const CaseFormatName&, const CaseFormatName&) = default;
};

// "psse" for the PSS/E format whatever its revision; otherwise the format's canonical token.
std::string_view case_format_token(CaseFormat format) noexcept;
// The canonical token with the revision: "psse", "psse34" or "psse35" for PSS/E.
std::string_view case_format_name_token(CaseFormatName name) noexcept;
// The dispatcher format of an alias code: codes 3, 4, 5 are PSS/E revisions 33, 34, 35; the
// codes pypsa-csv, pwb, gridfm and ieee-cdf have readers outside the dispatcher and give none.
std::optional<CaseFormatName> alias_case_format(FormatAlias alias) noexcept;

// ---------------------------------------------------------------------------------------------
// PSS/E side files and distribution formats

enum class PsseSidecarKind : std::uint8_t { contingency, subsystem, monitored };
// "psse-con", "psse-sub", "psse-mon".
std::string_view psse_sidecar_token(PsseSidecarKind kind) noexcept;

// The distribution formats (dss, bmopf-json, pmd-json), shared with the distribution side.
using DistFormat = core::DistFormat;
// "dss", "bmopf-json", "pmd-json".
std::string_view distribution_format_token(DistFormat format) noexcept;

// ---------------------------------------------------------------------------------------------
// Name lookups

// The name with ASCII A-Z lowered and every '-' and '_' deleted; spaces, dots, digits, '@' and
// non-ASCII bytes stay as they are ("GO_Challenge-3" folds to "gochallenge3").
std::string fold_format_name(std::string_view name);

// The alias code whose accepted folded names hold the whole folded name; no prefix matches.
std::optional<FormatAlias> parse_format_alias(std::string_view name) noexcept;

// The dispatcher format of a name (every alias of the dispatcher formats, "rawx" and "iidm"
// included: a name means one format wherever it is given).
std::optional<CaseFormatName> parse_case_format_name(std::string_view name) noexcept;

// The format to read a declared name with: psse-rawx and xiidm by their alias codes, otherwise
// `parse_case_format_name` (the same answers).
std::optional<CaseFormatName> parse_reader_format_name(std::string_view name) noexcept;

// Whether a read request may name the format: every token but the versioned BMOPF ones, which
// choose the schema a write takes (the BMOPF reader reads the version a document states).
bool format_can_be_read(FormatToken token) noexcept;

// Folded "geo", "geolayer" or "geojson".
bool is_geo_json_token(std::string_view name) noexcept;
// Folded "pwd", "powerworldpwd" or "powerworlddisplay".
bool is_powerworld_display_token(std::string_view name) noexcept;
// Folded con/pssecon/contingency, sub/pssesub/subsystem, mon/pssemon/monitored.
std::optional<PsseSidecarKind> psse_sidecar_kind(std::string_view name) noexcept;
// Folded dss/opendss, pmd/pmdjson/engineering, bmopf/bmopfjson. The transmission side uses it to
// recognise that a name it cannot read names a distribution format.
std::optional<DistFormat> parse_distribution_format_name(std::string_view name) noexcept;
// The distribution front door's own name test (same names, tested in the order dss, bmopf-json,
// pmd-json; the name sets are disjoint, so the answers equal those above).
std::optional<DistFormat> parse_dist_format(std::string_view name) noexcept;

// The registry lookup of any format name, the first step that recognises it deciding:
// the exact versioned tokens "bmopf-json@0.1.0" / "bmopf-json@0.2.0" (byte for byte, no
// folding); the geographic layer; the PowerWorld display; the PSS/E side files; the dispatcher
// formats; the distribution formats; and last the alias codes pypsa-csv, pwb, gridfm and
// ieee-cdf. Any other name gives none. This is the one lookup of a name: `resolve_format`, the
// declared format of a read and the target of a write all take the names it takes.
std::optional<FormatInfo> lookup_format_info(std::string_view name) noexcept;

}  // namespace kelvane::tx
