// Format registry tables: canonical tokens, alias codes, name predicates and the registry lookup.
#include "tx/format/mod/format_registry.h"

#include <algorithm>

#include "core/validation/text.h"

namespace kelvane::tx {
namespace {

// A name folded into a small fixed buffer, so that lookups never allocate. Every accepted
// folded name is far shorter than the buffer; a longer folded name matches nothing.
class FoldedName {
 public:
  // Keeps the letters, digits and other bytes in order and drops the two separators, so
  // "PSSE-RAW_x" and "psserawx" end up as the same 8 bytes. An empty name, or one made of
  // separators only, leaves size_ at 0 and equals no table entry, since no table holds an empty
  // text.
  explicit FoldedName(std::string_view name) noexcept {
    for (char c : name) {
      // Separators are skipped before the length test, so they take no room: 32 kept characters
      // followed by more hyphens still fit.
      if (c == '-' || c == '_') continue;
      // The test runs before the write, so exactly 32 kept characters are stored and the 33rd sets
      // the flag and stops. Without it the write below would run past the buffer.
      if (size_ == k_capacity) {
        too_long_ = true;
        return;
      }
      // Only A-Z changes here, so the table entries must be lower case already to be found.
      buffer_[size_++] = core::ascii_lower(c);
    }
  }

  // The flag is tested first because the buffer of an overlong name holds just its first 32 bytes,
  // which must not be taken for the whole name.
  bool is(std::string_view folded) const noexcept { return !too_long_ && view() == folded; }
  template <std::size_t N>
  bool is_one_of(const std::array<std::string_view, N>& names) const noexcept {
    // The comparison is against each whole entry, so "geoj" does not match "geojson" and list
    // order has no effect on the answer.
    return std::any_of(names.begin(), names.end(), [this](std::string_view n) { return is(n); });
  }

 private:
  // Must stay at least as long as the longest folded entry, now "deepmindopfdatajson" with 19
  // characters. A table entry longer than this would compile but could never match.
  static constexpr std::size_t k_capacity = 32;
  // The view points into this object's own buffer, so it must not outlive the object; it stays
  // private and is used only for the comparison in is().
  std::string_view view() const noexcept { return {buffer_.data(), size_}; }

  std::array<char, k_capacity> buffer_{};
  // Number of kept characters, from 0 to k_capacity; bytes of the buffer beyond it are not part of
  // the name.
  std::size_t size_ = 0;
  bool too_long_ = false;
};

// The text must be written in folded form, lower case without '-' or '_', because it is compared
// byte for byte with an already folded name. An entry such as "psse-33" would never match.
struct AliasName {
  std::string_view folded;
  FormatAlias alias;
};

// Accepted folded names of each alias code.
constexpr std::array k_alias_names{
    AliasName{"m", FormatAlias::matpower},
    AliasName{"matpower", FormatAlias::matpower},
    AliasName{"pm", FormatAlias::powermodels_json},
    AliasName{"powermodels", FormatAlias::powermodels_json},
    AliasName{"powermodelsjson", FormatAlias::powermodels_json},
    AliasName{"egret", FormatAlias::egret_json},
    AliasName{"egretjson", FormatAlias::egret_json},
    AliasName{"raw", FormatAlias::psse},
    AliasName{"psse", FormatAlias::psse},
    AliasName{"raw33", FormatAlias::psse},
    AliasName{"psse33", FormatAlias::psse},
    AliasName{"raw34", FormatAlias::psse34},
    AliasName{"psse34", FormatAlias::psse34},
    AliasName{"raw35", FormatAlias::psse35},
    AliasName{"psse35", FormatAlias::psse35},
    AliasName{"rawx", FormatAlias::psse_rawx},
    AliasName{"psserawx", FormatAlias::psse_rawx},
    AliasName{"aux", FormatAlias::powerworld},
    AliasName{"powerworld", FormatAlias::powerworld},
    AliasName{"pp", FormatAlias::pandapower_json},
    AliasName{"pandapower", FormatAlias::pandapower_json},
    AliasName{"pandapowerjson", FormatAlias::pandapower_json},
    AliasName{"pypsa", FormatAlias::pypsa_csv},
    AliasName{"pypsacsv", FormatAlias::pypsa_csv},
    AliasName{"epc", FormatAlias::pslf},
    AliasName{"pslf", FormatAlias::pslf},
    AliasName{"pslfepc", FormatAlias::pslf},
    AliasName{"pwb", FormatAlias::pwb},
    AliasName{"gridfm", FormatAlias::gridfm},
    AliasName{"c3", FormatAlias::goc3_json},
    AliasName{"go3", FormatAlias::goc3_json},
    AliasName{"goc3", FormatAlias::goc3_json},
    AliasName{"goc3json", FormatAlias::goc3_json},
    AliasName{"gochallenge3", FormatAlias::goc3_json},
    AliasName{"brask", FormatAlias::brask_json},
    AliasName{"braskjson", FormatAlias::brask_json},
    AliasName{"opfdata", FormatAlias::opfdata_json},
    AliasName{"opfdatajson", FormatAlias::opfdata_json},
    AliasName{"deepmindopfdata", FormatAlias::opfdata_json},
    AliasName{"deepmindopfdatajson", FormatAlias::opfdata_json},
    AliasName{"gridopt", FormatAlias::opfdata_json},
    AliasName{"gridoptjson", FormatAlias::opfdata_json},
    AliasName{"iidm", FormatAlias::xiidm},
    AliasName{"xiidm", FormatAlias::xiidm},
    AliasName{"jiidm", FormatAlias::jiidm},
    AliasName{"cgmes", FormatAlias::cgmes},
    AliasName{"uct", FormatAlias::ucte},
    AliasName{"ucte", FormatAlias::ucte},
    AliasName{"uctedef", FormatAlias::ucte},
    AliasName{"cdf", FormatAlias::ieee_cdf},
    AliasName{"ieeecdf", FormatAlias::ieee_cdf},
};

// This and the lists below follow the same folded spelling as the alias table and share no name
// with it or with each other. Keep it so: lookup_format_info takes the first step that matches,
// and a shared name would silently go to the earlier one.
constexpr std::array<std::string_view, 3> k_geo_json_names{"geo", "geolayer", "geojson"};
// "pwd" differs by one letter from the alias "pwb", which is another format; whole-name comparison
// keeps them apart.
constexpr std::array<std::string_view, 3> k_powerworld_display_names{"pwd", "powerworldpwd",
                                                                     "powerworlddisplay"};
constexpr std::array<std::string_view, 3> k_contingency_names{"con", "pssecon", "contingency"};
constexpr std::array<std::string_view, 3> k_subsystem_names{"sub", "pssesub", "subsystem"};
constexpr std::array<std::string_view, 3> k_monitored_names{"mon", "pssemon", "monitored"};
constexpr std::array<std::string_view, 2> k_dss_names{"dss", "opendss"};
// "pmd" is a distribution name while "pm" is an alias of powermodels_json, so neither may be
// matched by prefix.
constexpr std::array<std::string_view, 3> k_pmd_json_names{"pmd", "pmdjson", "engineering"};
constexpr std::array<std::string_view, 2> k_bmopf_json_names{"bmopf", "bmopfjson"};

// Scans the table from the top and returns the first match, so if a folded name were listed twice,
// the later entry would have no effect.
std::optional<FormatAlias> alias_of_folded(const FoldedName& folded) noexcept {
  for (const AliasName& entry : k_alias_names) {
    if (folded.is(entry.folded)) return entry.alias;
  }
  return std::nullopt;
}

// Joins format and revision into one token. The revision is looked at for psse only; for other
// formats any value is ignored.
FormatToken case_format_name_format(CaseFormatName name) noexcept {
  switch (name.format) {
    case CaseFormat::powermodels_json: return FormatToken::powermodels_json;
    case CaseFormat::egret_json: return FormatToken::egret_json;
    case CaseFormat::psse:
      // Only 34 and 35 have tokens of their own. Every other revision, 33 included, falls through
      // to plain psse.
      if (name.psse_revision == 34) return FormatToken::psse34;
      if (name.psse_revision == 35) return FormatToken::psse35;
      return FormatToken::psse;
    case CaseFormat::psse_rawx: return FormatToken::psse_rawx;
    case CaseFormat::powerworld: return FormatToken::powerworld;
    case CaseFormat::pandapower_json: return FormatToken::pandapower_json;
    case CaseFormat::matpower: return FormatToken::matpower;
    case CaseFormat::pslf: return FormatToken::pslf;
    case CaseFormat::goc3_json: return FormatToken::goc3_json;
    case CaseFormat::brask_json: return FormatToken::brask_json;
    case CaseFormat::opfdata_json: return FormatToken::opfdata_json;
    case CaseFormat::xiidm: return FormatToken::xiidm;
    case CaseFormat::jiidm: return FormatToken::jiidm;
    case CaseFormat::cgmes: return FormatToken::cgmes;
    case CaseFormat::ucte: return FormatToken::ucte;
  }
  return FormatToken::psse;  // not reached: every enumerator is handled above
}

// Gives the unversioned bmopf_json token; the two versioned tokens are reached only by their exact
// text in lookup_format_info.
FormatToken distribution_format_format(DistFormat format) noexcept {
  switch (format) {
    case DistFormat::dss: return FormatToken::dss;
    case DistFormat::pmd_json: return FormatToken::pmd_json;
    case DistFormat::bmopf_json: return FormatToken::bmopf_json;
  }
  return FormatToken::dss;  // not reached
}

FormatToken psse_sidecar_format(PsseSidecarKind kind) noexcept {
  switch (kind) {
    case PsseSidecarKind::contingency: return FormatToken::psse_con;
    case PsseSidecarKind::subsystem: return FormatToken::psse_sub;
    case PsseSidecarKind::monitored: return FormatToken::psse_mon;
  }
  return FormatToken::psse_con;  // not reached
}

}  // namespace

// ---------------------------------------------------------------------------------------------

FormatInfo format_info(FormatToken token) noexcept {
  using T = FormatToken;
  // Stands for the missing extension of formats that are a folder without a main file type.
  constexpr std::optional<std::string_view> none;
  // Each entry: the token, its extension, whether it is a directory, whether it has a writer.
  switch (token) {
    // The fields are filled by position, so swapping the two trailing flags would still compile.
    // The token text must also fold to a name that some lookup table accepts, as "psse-rawx" does
    // through "psserawx"; otherwise lookup_format_info could not find the format by its own token.
    case T::matpower: return {token, "matpower", "m", false, true};
    case T::powermodels_json: return {token, "powermodels-json", "json", false, true};
    case T::egret_json: return {token, "egret-json", "json", false, true};
    case T::psse: return {token, "psse", "raw", false, true};
    case T::psse34: return {token, "psse34", "raw", false, true};
    case T::psse35: return {token, "psse35", "raw", false, true};
    case T::psse_rawx: return {token, "psse-rawx", "rawx", false, true};
    case T::powerworld: return {token, "powerworld", "aux", false, true};
    case T::pandapower_json: return {token, "pandapower-json", "json", false, true};
    case T::pslf: return {token, "pslf", "epc", false, true};
    case T::goc3_json: return {token, "goc3-json", "json", false, false};
    case T::brask_json: return {token, "brask-json", "json", false, true};
    case T::opfdata_json: return {token, "opfdata-json", "json", false, false};
    case T::xiidm: return {token, "xiidm", "xiidm", false, true};
    case T::jiidm: return {token, "jiidm", "jiidm", false, true};
    case T::cgmes: return {token, "cgmes", none, true, true};
    case T::ucte: return {token, "ucte", "uct", false, true};
    case T::dss: return {token, "dss", "dss", true, true};
    case T::bmopf_json: return {token, "bmopf-json", "json", false, true};
    case T::bmopf_json_0_1_0: return {token, "bmopf-json@0.1.0", "json", false, true};
    case T::bmopf_json_0_2_0: return {token, "bmopf-json@0.2.0", "json", false, true};
    case T::pmd_json: return {token, "pmd-json", "json", false, true};
    case T::pypsa_csv: return {token, "pypsa-csv", none, true, true};
    case T::gridfm: return {token, "gridfm", none, true, true};
    case T::pwb: return {token, "pwb", "pwb", false, false};
    case T::ieee_cdf: return {token, "ieee-cdf", "txt", false, false};
    case T::geo_json: return {token, "geo-json", "geo.json", false, true};
    case T::powerworld_pwd: return {token, "powerworld-pwd", "pwd", false, false};
    case T::psse_con: return {token, "psse-con", "con", false, true};
    case T::psse_sub: return {token, "psse-sub", "sub", false, true};
    case T::psse_mon: return {token, "psse-mon", "mon", false, true};
  }
  return {token, "", none, false, false};  // not reached
}

// Builds the list by casting each index to the enumeration, which relies on the enumerators
// starting at 0 without gaps and on the count matching them: index 0 is matpower and index 30 is
// psse_mon. The compiler does not check the count, so a token added without raising it would be
// left out of the list.
const std::array<FormatToken, k_format_token_count>& all_format_tokens() noexcept {
  // Computed at compile time with static storage, so the returned reference stays valid for the
  // whole run.
  static constexpr std::array<FormatToken, k_format_token_count> tokens = [] {
    std::array<FormatToken, k_format_token_count> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<FormatToken>(i);
    return out;
  }();
  return tokens;
}

// The two enumerations are numbered differently, so a cast cannot replace this switch: alias code
// 9 is pypsa_csv, while token value 9 is pslf.
FormatToken format_alias_format(FormatAlias alias) noexcept {
  switch (alias) {
    case FormatAlias::matpower: return FormatToken::matpower;
    case FormatAlias::powermodels_json: return FormatToken::powermodels_json;
    case FormatAlias::egret_json: return FormatToken::egret_json;
    case FormatAlias::psse: return FormatToken::psse;
    case FormatAlias::psse34: return FormatToken::psse34;
    case FormatAlias::psse35: return FormatToken::psse35;
    case FormatAlias::psse_rawx: return FormatToken::psse_rawx;
    case FormatAlias::powerworld: return FormatToken::powerworld;
    case FormatAlias::pandapower_json: return FormatToken::pandapower_json;
    case FormatAlias::pypsa_csv: return FormatToken::pypsa_csv;
    case FormatAlias::pslf: return FormatToken::pslf;
    case FormatAlias::pwb: return FormatToken::pwb;
    case FormatAlias::gridfm: return FormatToken::gridfm;
    case FormatAlias::goc3_json: return FormatToken::goc3_json;
    case FormatAlias::brask_json: return FormatToken::brask_json;
    case FormatAlias::opfdata_json: return FormatToken::opfdata_json;
    case FormatAlias::xiidm: return FormatToken::xiidm;
    case FormatAlias::jiidm: return FormatToken::jiidm;
    case FormatAlias::cgmes: return FormatToken::cgmes;
    case FormatAlias::ucte: return FormatToken::ucte;
    case FormatAlias::ieee_cdf: return FormatToken::ieee_cdf;
  }
  return FormatToken::matpower;  // not reached
}

std::string_view format_alias_token(FormatAlias alias) noexcept {
  // The text comes from format_info, so each token is spelled in one table only. The view refers
  // to a string literal and stays valid after the call.
  return format_info(format_alias_format(alias)).token;
}

std::string_view case_format_token(CaseFormat format) noexcept {
  // CaseFormatName{format} takes the default revision 33, which is why PSS/E always comes out as
  // "psse" here.
  return format_info(case_format_name_format(CaseFormatName{format})).token;
}

std::string_view case_format_name_token(CaseFormatName name) noexcept {
  return format_info(case_format_name_format(name)).token;
}

std::optional<CaseFormatName> alias_case_format(FormatAlias alias) noexcept {
  switch (alias) {
    case FormatAlias::matpower: return CaseFormatName{CaseFormat::matpower};
    case FormatAlias::powermodels_json: return CaseFormatName{CaseFormat::powermodels_json};
    case FormatAlias::egret_json: return CaseFormatName{CaseFormat::egret_json};
    // The three PSS/E codes share one CaseFormat and differ only in the revision, which
    // case_format_name_format later turns back into separate tokens.
    case FormatAlias::psse: return CaseFormatName{CaseFormat::psse, 33};
    case FormatAlias::psse34: return CaseFormatName{CaseFormat::psse, 34};
    case FormatAlias::psse35: return CaseFormatName{CaseFormat::psse, 35};
    case FormatAlias::psse_rawx: return CaseFormatName{CaseFormat::psse_rawx};
    case FormatAlias::powerworld: return CaseFormatName{CaseFormat::powerworld};
    case FormatAlias::pandapower_json: return CaseFormatName{CaseFormat::pandapower_json};
    case FormatAlias::pslf: return CaseFormatName{CaseFormat::pslf};
    case FormatAlias::goc3_json: return CaseFormatName{CaseFormat::goc3_json};
    case FormatAlias::brask_json: return CaseFormatName{CaseFormat::brask_json};
    case FormatAlias::opfdata_json: return CaseFormatName{CaseFormat::opfdata_json};
    case FormatAlias::xiidm: return CaseFormatName{CaseFormat::xiidm};
    case FormatAlias::jiidm: return CaseFormatName{CaseFormat::jiidm};
    case FormatAlias::cgmes: return CaseFormatName{CaseFormat::cgmes};
    case FormatAlias::ucte: return CaseFormatName{CaseFormat::ucte};
    // Read outside the transmission read dispatcher.
    case FormatAlias::pypsa_csv:
    case FormatAlias::pwb:
    case FormatAlias::gridfm:
    case FormatAlias::ieee_cdf: return std::nullopt;
  }
  return std::nullopt;  // not reached
}

std::string_view psse_sidecar_token(PsseSidecarKind kind) noexcept {
  return format_info(psse_sidecar_format(kind)).token;
}

std::string_view distribution_format_token(DistFormat format) noexcept {
  return format_info(distribution_format_format(format)).token;
}

// ---------------------------------------------------------------------------------------------

std::string fold_format_name(std::string_view name) {
  std::string folded;
  // Folding only removes characters, so the input length is an upper bound and the loop never has
  // to grow the string.
  folded.reserve(name.size());
  for (char c : name) {
    // Same rule as the FoldedName constructor, but with no length limit. Change both together, or
    // this text would differ from what the lookups compare.
    if (c == '-' || c == '_') continue;
    folded.push_back(core::ascii_lower(c));
  }
  return folded;
}

std::optional<FormatAlias> parse_format_alias(std::string_view name) noexcept {
  // The temporary lives until the end of the full expression, long enough for the scan, and the
  // result is returned by value.
  return alias_of_folded(FoldedName{name});
}

std::optional<CaseFormatName> parse_case_format_name(std::string_view name) noexcept {
  const std::optional<FormatAlias> alias = parse_format_alias(name);
  // An empty result covers two cases: the name is unknown, or, as with "pypsa-csv", it is a known
  // alias that alias_case_format gives no dispatcher format for. parse_format_alias tells them
  // apart.
  if (!alias) return std::nullopt;
  return alias_case_format(*alias);
}

std::optional<CaseFormatName> parse_reader_format_name(std::string_view name) noexcept {
  const std::optional<FormatAlias> alias = parse_format_alias(name);
  // An empty optional compares unequal to any value, so an unknown name passes both tests and is
  // turned down by the last call.
  if (alias == FormatAlias::psse_rawx) return CaseFormatName{CaseFormat::psse_rawx};
  if (alias == FormatAlias::xiidm) return CaseFormatName{CaseFormat::xiidm};
  return parse_case_format_name(name);
}

bool format_can_be_read(FormatToken token) noexcept {
  // Written as an exclusion, so a new token counts as readable unless it is added here, and no
  // compiler warning points to this line.
  return token != FormatToken::bmopf_json_0_1_0 && token != FormatToken::bmopf_json_0_2_0;
}

bool is_geo_json_token(std::string_view name) noexcept {
  return FoldedName{name}.is_one_of(k_geo_json_names);
}

bool is_powerworld_display_token(std::string_view name) noexcept {
  return FoldedName{name}.is_one_of(k_powerworld_display_names);
}

std::optional<PsseSidecarKind> psse_sidecar_kind(std::string_view name) noexcept {
  // Folded once and tested against up to three lists; "PSSE_CON" becomes "pssecon" and gives
  // contingency.
  const FoldedName folded{name};
  if (folded.is_one_of(k_contingency_names)) return PsseSidecarKind::contingency;
  if (folded.is_one_of(k_subsystem_names)) return PsseSidecarKind::subsystem;
  if (folded.is_one_of(k_monitored_names)) return PsseSidecarKind::monitored;
  return std::nullopt;
}

std::optional<DistFormat> parse_distribution_format_name(std::string_view name) noexcept {
  // These are plain tests rather than a switch, so a new DistFormat must be added by hand both
  // here and in parse_dist_format.
  const FoldedName folded{name};
  if (folded.is_one_of(k_dss_names)) return DistFormat::dss;
  if (folded.is_one_of(k_pmd_json_names)) return DistFormat::pmd_json;
  if (folded.is_one_of(k_bmopf_json_names)) return DistFormat::bmopf_json;
  return std::nullopt;
}

std::optional<DistFormat> parse_dist_format(std::string_view name) noexcept {
  const FoldedName folded{name};
  if (folded.is_one_of(k_dss_names)) return DistFormat::dss;
  if (folded.is_one_of(k_bmopf_json_names)) return DistFormat::bmopf_json;
  if (folded.is_one_of(k_pmd_json_names)) return DistFormat::pmd_json;
  return std::nullopt;
}

std::optional<FormatInfo> lookup_format_info(std::string_view name) noexcept {
  if (name == "bmopf-json@0.1.0") return format_info(FormatToken::bmopf_json_0_1_0);
  if (name == "bmopf-json@0.2.0") return format_info(FormatToken::bmopf_json_0_2_0);
  if (is_geo_json_token(name)) return format_info(FormatToken::geo_json);
  if (is_powerworld_display_token(name)) return format_info(FormatToken::powerworld_pwd);
  if (const auto kind = psse_sidecar_kind(name)) return format_info(psse_sidecar_format(*kind));
  // For "RAW34" the alias is psse34, which becomes psse with revision 34, then the token psse34,
  // and the entry returned has the token "psse34" and extension "raw".
  if (const auto format = parse_case_format_name(name)) {
    return format_info(case_format_name_format(*format));
  }
  // Reached by names that are neither side files nor dispatcher formats; "engineering" gives
  // pmd_json and so the "pmd-json" entry.
  if (const auto format = parse_dist_format(name)) {
    return format_info(distribution_format_format(*format));
  }
  // Only the formats read outside the dispatcher are left for this step.
  if (const auto alias = parse_format_alias(name)) {
    switch (*alias) {
      case FormatAlias::pypsa_csv:
      case FormatAlias::pwb:
      case FormatAlias::gridfm:
      // "cdf" ends here: its alias ieee_cdf has no dispatcher format, so its entry is found
      // through the alias code.
      case FormatAlias::ieee_cdf: return format_info(format_alias_format(*alias));
      // alias_case_format gives a value for each of these codes, so their names were answered
      // above. They are listed to keep the switch complete, so that a new alias code draws a
      // warning here.
      case FormatAlias::matpower:
      case FormatAlias::powermodels_json:
      case FormatAlias::egret_json:
      case FormatAlias::psse:
      case FormatAlias::psse34:
      case FormatAlias::psse35:
      case FormatAlias::psse_rawx:
      case FormatAlias::powerworld:
      case FormatAlias::pandapower_json:
      case FormatAlias::pslf:
      case FormatAlias::goc3_json:
      case FormatAlias::brask_json:
      case FormatAlias::opfdata_json:
      case FormatAlias::xiidm:
      case FormatAlias::jiidm:
      case FormatAlias::cgmes:
      case FormatAlias::ucte: return std::nullopt;
    }
  }
  // Unknown, empty and overlong names all end here.
  return std::nullopt;
}

}  // namespace kelvane::tx
