// Raw record store: property placement, the whole-parse ceilings, findings and variables (the copies
// "like=" makes are in raw_like.cpp).
#include "dist/dss/raw.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <functional>
#include <memory>
#include <span>

#include "core/validation/envelope_checks.h"
#include "core/validation/fast_text_hash.h"
#include "core/validation/short_text.h"
#include "core/validation/text.h"
#include "dist/dss/data_files.h"
#include "dist/dss/diagnostics.h"
#include "dist/dss/raw_internal.h"
#include "dist/dss/values.h"

namespace kelvane::dist {
namespace {

using core::str_cat;

constexpr std::array<std::string_view, 38> k_line{
    "bus1", "bus2", "linecode", "length", "phases", "r1", "x1", "r0", "x0", "c1", "c0", "rmatrix", "xmatrix",
    "cmatrix", "switch", "rg", "xg", "rho", "geometry", "units", "spacing", "wires", "earthmodel", "cncables",
    "tscables", "b1", "b0", "seasons", "ratings", "linetype", "normamps", "emergamps", "faultrate", "pctperm",
    "repair", "basefreq", "enabled", "like"};
constexpr std::array<std::string_view, 28> k_linecode{
    "nphases", "r1", "x1", "r0", "x0", "c1", "c0", "units", "rmatrix", "xmatrix", "cmatrix", "basefreq",
    "normamps", "emergamps", "faultrate", "pctperm", "repair", "kron", "rg", "xg", "rho", "neutral", "b1", "b0",
    "seasons", "ratings", "linetype", "like"};
constexpr std::array<std::string_view, 42> k_load{
    "phases", "bus1", "kv", "kw", "pf", "model", "yearly", "daily", "duty", "growth", "conn", "kvar", "rneut",
    "xneut", "status", "class", "vminpu", "vmaxpu", "vminnorm", "vminemerg", "xfkva", "allocationfactor", "kva",
    "%mean", "%stddev", "cvrwatts", "cvrvars", "kwh", "kwhdays", "cfactor", "cvrcurve", "numcust", "zipv",
    "%seriesrl", "relweight", "vlowpu", "puxharm", "xrharm", "spectrum", "basefreq", "enabled", "like"};
constexpr std::array<std::string_view, 57> k_transformer{
    "phases", "windings", "wdg", "bus", "conn", "kv", "kva", "tap", "%r", "rneut", "xneut", "buses", "conns",
    "kvs", "kvas", "taps", "xhl", "xht", "xlt", "xscarray", "thermal", "n", "m", "flrise", "hsrise", "%loadloss",
    "%noloadloss", "normhkva", "emerghkva", "sub", "maxtap", "mintap", "numtaps", "subname", "%imag",
    "ppm_antifloat", "%rs", "bank", "xfmrcode", "xrconst", "x12", "x13", "x23", "leadlag", "wdgcurrents", "core",
    "rdcohms", "seasons", "ratings", "normamps", "emergamps", "faultrate", "pctperm", "repair", "basefreq",
    "enabled", "like"};
constexpr std::array<std::string_view, 35> k_vsource{
    "bus1", "basekv", "pu", "angle", "frequency", "phases", "mvasc3", "mvasc1", "x1r1", "x0r0", "isc3", "isc1",
    "r1", "x1", "r0", "x0", "scantype", "sequence", "bus2", "z1", "z0", "z2", "puz1", "puz0", "puz2", "basemva",
    "yearly", "daily", "duty", "model", "puzideal", "spectrum", "basefreq", "enabled", "like"};
constexpr std::array<std::string_view, 21> k_capacitor{
    "bus1", "bus2", "phases", "kvar", "kv", "conn", "cmatrix", "cuf", "r", "xl", "harm", "numsteps", "states",
    "normamps", "emergamps", "faultrate", "pctperm", "repair", "basefreq", "enabled", "like"};
constexpr std::array<std::string_view, 27> k_reactor{
    "bus1", "bus2", "phases", "kvar", "kv", "conn", "rmatrix", "xmatrix", "parallel", "r", "x", "rp", "z1", "z2",
    "z0", "z", "rcurve", "lcurve", "lmh", "normamps", "emergamps", "faultrate", "pctperm", "repair", "basefreq",
    "enabled", "like"};
constexpr std::array<std::string_view, 48> k_generator{
    "phases", "bus1", "kv", "kw", "pf", "kvar", "model", "vminpu", "vmaxpu", "yearly", "daily", "duty", "dispmode",
    "dispvalue", "conn", "status", "class", "vpu", "maxkvar", "minkvar", "pvfactor", "forceon", "kva", "mva", "xd",
    "xdp", "xdpp", "h", "d", "usermodel", "userdata", "shaftmodel", "shaftdata", "dutystart", "debugtrace",
    "balanced", "xrdp", "usefuel", "fuelkwh", "%fuel", "%reserve", "refuel", "dynamiceq", "dynout", "spectrum",
    "basefreq", "enabled", "like"};
constexpr std::array<std::string_view, 54> k_pvsystem{
    "phases", "bus1", "kv", "irradiance", "pmpp", "%pmpp", "temperature", "pf", "conn", "kvar", "kva", "%cutin",
    "%cutout", "effcurve", "p-tcurve", "%r", "%x", "model", "vminpu", "vmaxpu", "balanced", "limitcurrent", "yearly",
    "daily", "duty", "tyearly", "tdaily", "tduty", "class", "usermodel", "userdata", "debugtrace",
    "varfollowinverter", "dutystart", "wattpriority", "pfpriority", "%pminnovars", "%pminkvarmax", "kvarmax",
    "kvarmaxabs", "kvdc", "kp", "pitol", "safevoltage", "safemode", "dynamiceq", "dynout", "controlmode", "amplimit",
    "amplimitgain", "spectrum", "basefreq", "enabled", "like"};
constexpr std::array<std::string_view, 14> k_xycurve{
    "npts", "points", "yarray", "xarray", "csvfile", "sngfile", "dblfile", "x", "y", "xshift", "yshift", "xscale",
    "yscale", "like"};
constexpr std::array<std::string_view, 37> k_invcontrol{
    "derlist", "mode", "combimode", "vvc_curve1", "hysteresis_offset", "voltage_curvex_ref", "avgwindowlen",
    "voltwatt_curve", "dbvmin", "dbvmax", "argralowv", "argrahiv", "dynreacavgwindowlen", "deltaq_factor",
    "voltagechangetolerance", "varchangetolerance", "voltwattyaxis", "rateofchangemode", "lpftau", "risefalllimit",
    "deltap_factor", "eventlog", "refreactivepower", "activepchangetolerance", "monvoltagecalc", "monbus",
    "monbusesvbase", "voltwattch_curve", "wattpf_curve", "wattvar_curve", "vv_refreactivepower", "pvsystemlist",
    "vsetpoint", "controlmodel", "basefreq", "enabled", "like"};
constexpr std::array<std::string_view, 11> k_swtcontrol{"switchedobj", "switchedterm", "action", "lock",
                                                        "delay",       "normal",       "state",  "reset",
                                                        "basefreq",    "enabled",      "like"};
constexpr std::array<std::string_view, 35> k_regcontrol{
    "transformer", "winding", "vreg", "band", "ptratio", "ctprim", "r", "x", "bus", "delay", "reversible",
    "revvreg", "revband", "revr", "revx", "tapdelay", "debugtrace", "maxtapchange", "inversetime", "tapwinding",
    "vlimit", "ptphase", "revthreshold", "revdelay", "revneutral", "eventlog", "remoteptratio", "tapnum", "reset",
    "ldc_z", "rev_z", "cogen", "basefreq", "enabled", "like"};

constexpr std::array<ClassKeywordList, 13> k_class_lists{
    ClassKeywordList{"line", k_line},           ClassKeywordList{"linecode", k_linecode},
    ClassKeywordList{"load", k_load},           ClassKeywordList{"transformer", k_transformer},
    ClassKeywordList{"vsource", k_vsource},     ClassKeywordList{"capacitor", k_capacitor},
    ClassKeywordList{"reactor", k_reactor},     ClassKeywordList{"generator", k_generator},
    ClassKeywordList{"pvsystem", k_pvsystem},   ClassKeywordList{"xycurve", k_xycurve},
    ClassKeywordList{"invcontrol", k_invcontrol}, ClassKeywordList{"swtcontrol", k_swtcontrol},
    ClassKeywordList{"regcontrol", k_regcontrol}};

// Every place of a class list fits a raw property's keyword place.
static_assert(std::all_of(k_class_lists.begin(), k_class_lists.end(), [](const ClassKeywordList& list) {
  return list.keywords.size() <= RawProperty::k_no_keyword;
}));

// Notes the code that a transformer's `xfmrcode=` at `place` names, with the length of the code's
// property list now; a name of no code the script holds is reported, and the transformer keeps
// its own values, as OpenDSS refuses such an assignment.
void note_code_reference(RawScript& script, std::size_t position, std::size_t place, const DssLocation& location) {
  const std::string_view value = script.objects[position].properties[place].value;
  const std::optional<std::size_t> code = script.object_index.find("xfmrcode", value);
  if (!code) {
    raw_internal::raise(script, k_read_dss_reference_dropped, location,
                        str_cat("xfmrcode=", value, " names an unknown xfmrcode; the transformer keeps its own values"));
    return;
  }
  script.code_references[position].push_back(
      RawCodeReference{static_cast<std::uint32_t>(place), static_cast<std::uint32_t>(script.objects[*code].properties.size()),
                       *code, raw_internal::code_windings_now(script, *code)});
}

// Notes a line's `linecode=` that names a code the script holds, and, for a statement on a line
// code, the lines that named it before.
void note_line_code_use(RawScript& script, std::size_t position, std::size_t first_stored) {
  const RawObject& object = script.objects[position];
  if (object.class_name == "linecode") {
    const auto use = script.line_code_uses.find(position);
    if (use == script.line_code_uses.end()) return;
    for (const std::size_t line : use->second.named) use->second.named_before_edit.push_back(line);
    use->second.named.clear();
    return;
  }
  if (object.class_name != "line") return;
  for (std::size_t place = first_stored; place < object.properties.size(); ++place) {
    const RawProperty& property = object.properties[place];
    if (!property.name || *property.name != "linecode") continue;
    const std::optional<std::size_t> code = script.object_index.find("linecode", property.value);
    if (!code) continue;
    std::vector<std::size_t>& named = script.line_code_uses[*code].named;
    if (named.empty() || named.back() != position) named.push_back(position);
  }
}

// Whether a stored property of a transformer names a code: its place in the transformer's list.
bool names_transformer_code(const RawObject& object, const RawProperty& property) noexcept {
  return property.name && *property.name == "xfmrcode" && object.class_name == "transformer";
}

// One finding per object for the assignments dropped at a ceiling: raised at the first, its
// count brought up to date at each further one.
void report_dropped_property(RawScript& script, std::size_t position, const DssLocation& location,
                             std::string_view reason) {
  const RawObject& object = script.objects[position];
  RawDroppedAssignments& dropped = script.dropped_assignments[position];
  const auto message = [&] {
    return str_cat(object.class_name, " ", object.name, ": ", reason, "; ", dropped.count,
                   dropped.count == 1 ? " assignment" : " assignments", " dropped");
  };
  if (dropped.finding) {
    const std::string before = message();
    ++dropped.count;
    const std::size_t at = *dropped.finding;
    core::Diagnostic& finding = script.findings[at];
    if (!finding.message.ends_with(before)) return;
    finding.message.resize(finding.message.size() - before.size());
    finding.message += message();
    script.messages[at] = str_cat(finding.code(), ": ", finding.message);
    return;
  }
  ++dropped.count;
  const std::uint64_t retained = script.finding_count;
  raw_internal::raise(script, k_read_dss_value_clamped, location, message());
  if (script.finding_count > retained) dropped.finding = script.findings.size() - 1;
}

// Notes a statement on a switch control, in script order beside the commands.
void note_control_statement(RawScript& script, std::size_t position) {
  const RawObject& object = script.objects[position];
  if (object.class_name != "swtcontrol") return;
  script.control_statements.push_back(RawControlStatement{
      position, static_cast<std::uint32_t>(object.properties.size()), script.commands.size()});
}

// Notes a statement on an object after a `Solve` (one per object and command count).
// `first` tells whether the statement is the object's first.
void note_addressed(RawScript& script, std::size_t position, bool first) {
  if (!first && script.last_addressed != position) script.readdressed.insert(position);
  script.last_addressed = position;
}

void note_statement_after_solve(RawScript& script, std::size_t position) {
  if (!script.solved) return;
  const RawScript::SolvedStatement statement{position, script.commands.size()};
  if (!script.statements_after_solve.empty() && script.statements_after_solve.back() == statement) return;
  script.statements_after_solve.push_back(statement);
}

}  // namespace

void RawTextStore::keep(std::shared_ptr<const void> owner) { owners_.push_back(std::move(owner)); }

std::string_view RawTextStore::hold(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() > free_size_) {
    if (text.size() > k_block_bytes / 4) {
      // A large text (a whole script) has a block of its own; the current block stays in use.
      auto& block = blocks_.emplace_back(std::make_unique_for_overwrite<char[]>(text.size()));
      std::memcpy(block.get(), text.data(), text.size());
      return std::string_view{block.get(), text.size()};
    }
    free_ = blocks_.emplace_back(std::make_unique_for_overwrite<char[]>(k_block_bytes)).get();
    free_size_ = k_block_bytes;
  }
  std::memcpy(free_, text.data(), text.size());
  const std::string_view held{free_, text.size()};
  free_ += text.size();
  free_size_ -= text.size();
  return held;
}

namespace raw_internal {

std::string_view held_text(RawScript& script, const DssLexer& lexer, std::string_view text) {
  if (text.empty()) return {};
  const std::less<const char*> before;
  const char* const line = lexer.text.data();
  if (!before(text.data(), line) && !before(line + lexer.text.size(), text.data() + text.size())) return text;
  return script.texts->hold(text);
}

std::string_view held_folded(RawScript& script, std::string_view text) {
  if (std::none_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) return text;
  DssFoldBuffer buffer;
  return script.texts->hold(buffer.fold(text));
}

void raise(RawScript& script, const core::DiagnosticInfo& entry, const DssLocation& location,
           std::string_view message, std::optional<std::string_view> suggested_action) {
  core::Diagnostic finding = core::new_diagnostic(entry, str_cat(location.source, ":", location.line, ": ", message));
  if (suggested_action) finding.suggested_action = core::flatten_message_text(std::string{*suggested_action});
  push_raw_finding(script, std::move(finding));
}

bool admit_preserved_record(RawScript& script) {
  if (script.record_count >= k_max_preserved_records) {
    stop_raw_parse(script, str_cat("the script's preserved records reached the whole parse ceiling of ",
                                   k_max_preserved_records, "; execution stopped"));
    return false;
  }
  ++script.record_count;
  return true;
}

}  // namespace raw_internal

namespace {

// The folded class, a zero byte and the folded name, as the index hashes and holds a key; held in
// place for the usual short key.
class RawIndexKey {
 public:
  RawIndexKey(std::string_view class_name, std::string_view name) {
    const std::size_t size = class_name.size() + 1 + name.size();
    char* out = size <= inline_.size() ? inline_.data() : (spill_.resize(size), spill_.data());
    fold_dss_bytes(out, class_name.data(), class_name.size());
    out[class_name.size()] = '\0';
    fold_dss_bytes(out + class_name.size() + 1, name.data(), name.size());
    text_ = std::string_view{out, size};
  }
  std::string_view text() const noexcept { return text_; }

 private:
  // Written before it is read: left uninitialised, so a key costs nothing to set up.
  std::array<char, 96> inline_;
  std::string spill_;
  std::string_view text_;
};

}  // namespace

namespace {

// The bytes a size takes in an index key's prefix: seven bits to a byte, low bits first.
std::size_t size_bytes(std::uint64_t size) noexcept {
  std::size_t bytes = 1;
  while (size >= 0x80) {
    size >>= 7;
    ++bytes;
  }
  return bytes;
}

char* put_size(char* out, std::uint64_t size) noexcept {
  while (size >= 0x80) {
    *out++ = static_cast<char>((size & 0x7F) | 0x80);
    size >>= 7;
  }
  *out++ = static_cast<char>(size);
  return out;
}

const char* get_size(const char* in, std::uint64_t& size) noexcept {
  size = 0;
  for (unsigned shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(*in++);
    size |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return in;
  }
}

}  // namespace

std::pair<std::string_view, std::size_t> RawObjectIndex::held_key(std::uint64_t key_start) const noexcept {
  std::uint64_t class_size;
  std::uint64_t name_size;
  const char* in = get_size(get_size(keys_.data() + key_start, class_size), name_size);
  const std::size_t size = static_cast<std::size_t>(class_size + 1 + name_size);
  return {std::string_view{in, size}, static_cast<std::size_t>(class_size)};
}

std::size_t RawObjectIndex::probe(std::string_view key, std::size_t class_size, std::uint64_t hash) const noexcept {
  const std::size_t mask = slots_.size() - 1;
  const std::uint64_t tag = tag_of(hash);
  for (std::size_t at = static_cast<std::size_t>(hash) & mask;; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    if (slot.tagged == 0) return at;
    if (slot.tagged >> k_position_bits != tag) continue;
    // The class size tells keys apart whose texts meet at the zero byte ("a\0b" + "c", "a" + "b\0c").
    const auto [held, held_class_size] = held_key(slot.key_start);
    if (held_class_size == class_size && held == key) return at;
  }
}

void RawObjectIndex::grow(std::size_t slots) {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(slots, Slot{});
  const std::size_t mask = slots - 1;
  for (const Slot& slot : old) {
    if (slot.tagged == 0) continue;
    std::size_t at = static_cast<std::size_t>(core::fast_text_hash(held_key(slot.key_start).first)) & mask;
    while (slots_[at].tagged != 0) at = (at + 1) & mask;
    slots_[at] = slot;
  }
}

void RawObjectIndex::reserve(std::size_t count) {
  // At most seven slots in eight are taken.
  if (slots_.size() - slots_.size() / 8 >= count + 1) return;
  std::size_t wanted = 16;
  while (wanted - wanted / 8 < count + 1) wanted *= 2;
  if (wanted > slots_.size()) grow(wanted);
}

std::optional<std::size_t> RawObjectIndex::find(std::string_view class_name, std::string_view name) const {
  if (size_ == 0) return std::nullopt;
  const RawIndexKey key{class_name, name};
  const Slot& slot = slots_[probe(key.text(), class_name.size(), core::fast_text_hash(key.text()))];
  if (slot.tagged == 0) return std::nullopt;
  return slot.position();
}

std::pair<std::size_t, bool> RawObjectIndex::try_emplace(std::string_view class_name, std::string_view name,
                                                         std::size_t position) {
  const auto [at, created] = emplace_slot(class_name, name, position);
  return {slots_[at].position(), created};
}

std::pair<std::size_t, bool> RawObjectIndex::emplace_slot(std::string_view class_name, std::string_view name,
                                                          std::size_t position) {
  reserve(size_ + 1);
  // The key is folded straight into the room after the held keys, and kept there (the room taken)
  // only when it is new. The room grows twofold, so that a key costs no call to make it.
  const std::size_t start = keys_used_;
  const std::uint64_t class_size = class_name.size();
  const std::uint64_t name_size = name.size();
  const std::size_t end = start + size_bytes(class_size) + size_bytes(name_size) + class_name.size() + 1 + name.size();
  if (end > keys_.size()) keys_.resize(std::max({end, 2 * keys_.size(), std::size_t{1024}}));
  char* out = put_size(put_size(keys_.data() + start, class_size), name_size);
  fold_dss_bytes(out, class_name.data(), class_name.size());
  out[class_name.size()] = '\0';
  fold_dss_bytes(out + class_name.size() + 1, name.data(), name.size());
  const std::string_view key{out, class_name.size() + 1 + name.size()};
  const std::uint64_t hash = core::fast_text_hash(key);
  const std::size_t at = probe(key, class_name.size(), hash);
  Slot& slot = slots_[at];
  if (slot.tagged != 0) return {at, false};
  keys_used_ = end;
  slot = Slot{start, tag_of(hash) << k_position_bits | (static_cast<std::uint64_t>(position) + 1)};
  ++size_;
  return {at, true};
}

void RawObjectIndex::insert_or_assign(std::string_view class_name, std::string_view name, std::size_t position) {
  // The slot the key already holds is given its new position in place.
  const auto [at, created] = emplace_slot(class_name, name, position);
  if (created) return;
  Slot& slot = slots_[at];
  slot.tagged = (slot.tagged & ~k_position_mask) | (static_cast<std::uint64_t>(position) + 1);
}

void RawObjectIndex::clear() noexcept {
  std::vector<Slot>{}.swap(slots_);
  std::string{}.swap(keys_);
  keys_used_ = 0;
  size_ = 0;
}

std::span<const ClassKeywordList> dss_class_keyword_lists() noexcept { return k_class_lists; }

namespace {

// One class's keywords sorted by text, each with its position in the list: the keywords that
// begin with a word lie side by side from the first one not below it. Beside them, a table of
// the keywords themselves finds a word written in full without a search.
struct KeywordIndex {
  static constexpr std::size_t k_exact_slots = 256;  // more than twice the longest list
  std::vector<std::pair<std::string_view, std::size_t>> sorted;
  // Where the keywords of each first byte begin in `sorted` (and end, at the next byte's start).
  std::array<std::uint16_t, 257> first_byte{};
  // Position + 1 of the first keyword of each text, by hash of the text; 0 for an empty slot.
  std::array<std::uint16_t, k_exact_slots> exact{};
  std::span<const std::string_view> keywords;

  static std::size_t exact_hash(std::string_view folded) noexcept {
    std::uint32_t hash = 2166136261u;
    for (const char c : folded) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    return hash;
  }

  // Beside the exact table, one that finds a keyword written in full (any case) from its length
  // and three of its bytes, so the usual word is neither folded into a copy nor hashed whole.
  static constexpr std::size_t k_quick_slots = 1024;
  std::array<std::uint8_t, k_quick_slots> quick{};  // position + 1; 0 for an empty slot

  static std::size_t quick_slot(std::string_view word) noexcept {
    if (word.empty()) return 0;
    const auto byte = [&](std::size_t at) {
      return static_cast<std::uint32_t>(static_cast<unsigned char>(core::ascii_lower(word[at])));
    };
    const std::uint32_t mixed = static_cast<std::uint32_t>(word.size()) * 0x9E3779B1u ^ byte(0) * 0x85EBCA77u ^
                                byte(word.size() / 2) * 0xC2B2AE3Du ^ byte(word.size() - 1) * 0x27D4EB2Fu;
    return (mixed * 0x165667B1u) >> 22;
  }

  // The keyword that `word` writes in full, ASCII case ignored, or nothing.
  std::optional<std::size_t> quick_match(std::string_view word) const noexcept {
    for (std::size_t slot = quick_slot(word);; slot = (slot + 1) % k_quick_slots) {
      const std::uint8_t held = quick[slot];
      if (held == 0) return std::nullopt;
      const std::string_view keyword = keywords[held - 1U];
      if (keyword.size() != word.size()) continue;
      bool same = true;
      for (std::size_t i = 0; i < word.size() && same; ++i) same = keyword[i] == core::ascii_lower(word[i]);
      if (same) return held - 1U;
    }
  }

  explicit KeywordIndex(const ClassKeywordList& list) : keywords(list.keywords) {
    sorted.reserve(list.keywords.size());
    for (std::size_t i = 0; i < list.keywords.size(); ++i) sorted.emplace_back(list.keywords[i], i);
    std::sort(sorted.begin(), sorted.end());
    std::size_t at = 0;
    for (std::size_t byte = 0; byte < 256; ++byte) {
      while (at < sorted.size() && !sorted[at].first.empty() &&
             static_cast<unsigned char>(sorted[at].first.front()) < byte) {
        ++at;
      }
      first_byte[byte] = static_cast<std::uint16_t>(at);
    }
    first_byte[256] = static_cast<std::uint16_t>(sorted.size());
    for (std::size_t i = 0; i < list.keywords.size(); ++i) {
      std::size_t slot = exact_hash(list.keywords[i]) % k_exact_slots;
      bool held = false;
      while (exact[slot] != 0) {
        held = held || list.keywords[exact[slot] - 1U] == list.keywords[i];
        slot = (slot + 1) % k_exact_slots;
      }
      if (!held) exact[slot] = static_cast<std::uint16_t>(i + 1);
    }
    for (std::size_t i = 0; i < list.keywords.size() && i < 255; ++i) {
      if (quick_match(list.keywords[i])) continue;  // a repeated keyword is found at its first place
      std::size_t slot = quick_slot(list.keywords[i]);
      while (quick[slot] != 0) slot = (slot + 1) % k_quick_slots;
      quick[slot] = static_cast<std::uint8_t>(i + 1);
    }
  }

  std::optional<std::size_t> match(std::string_view folded) const { return match(folded, exact_hash(folded)); }

  // `match` of a word whose `exact_hash` is known.
  std::optional<std::size_t> match(std::string_view folded, std::size_t hash) const {
    for (std::size_t slot = hash % k_exact_slots; exact[slot] != 0; slot = (slot + 1) % k_exact_slots) {
      if (keywords[exact[slot] - 1U] == folded) return exact[slot] - 1U;
    }
    // Every keyword that begins with a word shares its first byte: the search keeps to those.
    auto begin = sorted.begin();
    if (!folded.empty() && (sorted.empty() || !sorted.front().first.empty())) {
      begin += static_cast<std::ptrdiff_t>(first_byte[static_cast<unsigned char>(folded.front())]);
    }
    auto at = std::lower_bound(begin, sorted.end(), folded,
                               [](const auto& entry, std::string_view word) { return entry.first < word; });
    if (at == sorted.end() || !at->first.starts_with(folded)) return std::nullopt;
    if (at->first == folded) return at->second;
    std::size_t first = at->second;
    for (; at != sorted.end() && at->first.starts_with(folded); ++at) first = std::min(first, at->second);
    return first;
  }
};

// The index of the class list at `list` in `k_class_lists`, built when a word of the class is
// first searched and kept: a script names a few of the classes, and the others' indexes would
// only take room. The indexes are never destroyed: a read may still be running while the process
// exits.
const KeywordIndex& keyword_index(std::size_t list) {
  static std::array<std::atomic<const KeywordIndex*>, k_class_lists.size()> indexes{};
  std::atomic<const KeywordIndex*>& slot = indexes[list];
  const KeywordIndex* held = slot.load(std::memory_order_acquire);
  if (held != nullptr) return *held;
  // Threads searching at once may each build the index: the first one set is kept by all.
  auto built = std::make_unique<const KeywordIndex>(k_class_lists[list]);
  if (slot.compare_exchange_strong(held, built.get(), std::memory_order_acq_rel, std::memory_order_acquire)) {
    return *built.release();
  }
  return *held;
}

// Matches remembered by the word exactly as written, per class and per thread: a script names the
// same few properties line after line, so each distinct word is searched once. Each class has a
// direct-mapped table, made when its first word is remembered (a script names a few of the
// classes); a word that lands on a taken slot replaces what it held.
class KeywordMemo {
 public:
  static constexpr std::size_t k_max_word = 22;

  // The remembered match of `word` in the class at `list`: true and the match (nothing for no
  // keyword) when held.
  [[gnu::always_inline]] bool find(std::size_t list, std::string_view word,
                                   std::optional<std::size_t>& match) const noexcept {
    const Table* table = tables_[list].get();
    if (table == nullptr) return false;
    const Slot& slot = (*table)[slot_of(word)];
    if (slot.size != word.size() || !core::same_short_bytes(slot.text.data(), word.data(), word.size())) return false;
    if (slot.match == k_no_match) {
      match.reset();
    } else {
      match = slot.match;
    }
    return true;
  }

  // The keyword place remembered for a word of at most eight bytes, given as the word of its bytes
  // (first byte lowest, zeros above the word): true and the place when it names a keyword. One
  // comparison of words, without a look at the word's bytes one by one.
  [[gnu::always_inline]] bool find_short(std::size_t list, std::uint64_t word, std::size_t size,
                                         std::size_t& position) const noexcept {
    const ShortTable* table = short_tables_[list].get();
    if (table == nullptr) return false;
    const ShortSlot& slot = (*table)[short_slot_of(word)];
    if (slot.word != word || slot.size != size || slot.match == k_no_match) return false;
    position = slot.match;
    return true;
  }

  // The bytes of a word of at most eight bytes as `find_short` takes them.
  static std::uint64_t short_word(std::string_view word) noexcept {
    std::uint64_t value = 0;
    std::memcpy(&value, word.data(), word.size());
    return value;
  }

  void remember(std::size_t list, std::string_view word, std::optional<std::size_t> match) {
    std::unique_ptr<Table>& table = tables_[list];
    if (table == nullptr) table = std::make_unique<Table>();
    Slot& slot = (*table)[slot_of(word)];
    std::memcpy(slot.text.data(), word.data(), word.size());
    slot.size = static_cast<std::uint8_t>(word.size());
    slot.match = match ? static_cast<std::uint8_t>(*match) : k_no_match;
    if (word.size() > 8) return;
    std::unique_ptr<ShortTable>& short_table = short_tables_[list];
    if (short_table == nullptr) short_table = std::make_unique<ShortTable>();
    const std::uint64_t value = short_word(word);
    (*short_table)[short_slot_of(value)] = ShortSlot{value, slot.size, slot.match};
  }

  // Whether a word fits a slot.
  static bool fits(std::string_view word) noexcept { return !word.empty() && word.size() <= k_max_word; }
  // Whether the positions of a class's keywords fit a slot.
  static bool fits_positions(std::size_t keyword_count) noexcept { return keyword_count < k_no_match; }

 private:
  static constexpr std::size_t k_slots = 256;
  static constexpr std::uint8_t k_no_match = 0xFF;
  struct Slot {
    std::array<char, k_max_word> text;
    std::uint8_t size = 0;  // 0 for an empty slot: no word of length 0 is held
    std::uint8_t match = k_no_match;
  };

  // The length and three bytes of the word, packed and mixed by one multiplication.
  static std::size_t slot_of(std::string_view word) noexcept {
    const auto byte = [&](std::size_t at) { return static_cast<std::uint32_t>(static_cast<unsigned char>(word[at])); };
    const std::uint32_t packed = static_cast<std::uint32_t>(word.size()) ^ byte(0) << 8 ^ byte(word.size() / 2) << 16 ^
                                 byte(word.size() - 1) << 24;
    return (packed * 0x9E3779B1u) >> 24;
  }

  using Table = std::array<Slot, k_slots>;
  std::array<std::unique_ptr<Table>, k_class_lists.size()> tables_;

  // Beside each table, one for the words of at most eight bytes, by the word of their bytes.
  struct ShortSlot {
    std::uint64_t word = 0;
    std::uint8_t size = 0;  // 0 for an empty slot
    std::uint8_t match = k_no_match;
  };
  static std::size_t short_slot_of(std::uint64_t word) noexcept {
    return static_cast<std::size_t>((word * 0x9E3779B97F4A7C15ULL) >> 56);
  }
  using ShortTable = std::array<ShortSlot, k_slots>;
  std::array<std::unique_ptr<ShortTable>, k_class_lists.size()> short_tables_;
};

// The properties of one statement as they are read, into a list that keeps its room from
// statement to statement.
[[gnu::always_inline]] inline void add_property(std::vector<RawProperty>& properties, RawPropertyName name,
                                                std::string_view value, bool quoted, std::uint8_t keyword) {
  properties.emplace_back(name, value, quoted).keyword = keyword;
}

// What the property loop keeps per thread between statements: the keyword memo and the list the
// properties of a statement are gathered in (which keeps its room from line to line). Reached
// once per statement: a thread-local object of a shared library costs a call to reach.
struct RawParseScratch {
  KeywordMemo memo;
  std::vector<RawProperty> gathered;
};

RawParseScratch& parse_scratch() {
  thread_local const std::unique_ptr<RawParseScratch> scratch = std::make_unique<RawParseScratch>();
  return *scratch;
}

KeywordMemo& keyword_memo() { return parse_scratch().memo; }

// The match of `word` in one of the class lists through its index, without the memo.
[[gnu::noinline]] std::optional<std::size_t> search_class_keyword(std::size_t list, std::string_view word) {
  const KeywordIndex& index = keyword_index(list);
  if (const std::optional<std::size_t> written_in_full = index.quick_match(word)) return written_in_full;
  // An abbreviation: the word is folded and hashed in one pass, in place.
  std::array<char, 32> folded;
  if (word.size() > folded.size()) {
    DssFoldBuffer buffer;
    return index.match(buffer.fold(word));
  }
  std::uint32_t hash = 2166136261u;
  for (std::size_t i = 0; i < word.size(); ++i) {
    folded[i] = core::ascii_lower(word[i]);
    hash = (hash ^ static_cast<unsigned char>(folded[i])) * 16777619u;
  }
  return index.match(std::string_view{folded.data(), word.size()}, hash);
}

// Keyword matches of one class through this thread's memo, fetched once for the statements of a
// line; a list that is not one of the class lists is matched by the plain abbreviation rule.
class ClassKeywordMatcher {
 public:
  explicit ClassKeywordMatcher(const ClassKeywordList& list) : ClassKeywordMatcher(list, nullptr) {}
  // With this thread's memo already at hand (or null to fetch it).
  ClassKeywordMatcher(const ClassKeywordList& list, KeywordMemo* memo) : list_(&list) {
    const std::ptrdiff_t at = &list - k_class_lists.data();
    if (at < 0 || static_cast<std::size_t>(at) >= k_class_lists.size()) return;
    position_ = static_cast<std::size_t>(at);
    if (KeywordMemo::fits_positions(list.keywords.size())) memo_ = memo != nullptr ? memo : &keyword_memo();
  }

  // `remembered_keyword` of a word of at most eight bytes given as `KeywordMemo::find_short` takes it.
  [[gnu::always_inline]] bool remembered_short_keyword(std::uint64_t word, std::size_t size,
                                                       std::size_t& position) const {
    return memo_ != nullptr && memo_->find_short(position_, word, size, position);
  }

  // The keyword place that `word` is remembered to name: false when the word is not remembered
  // or names no keyword (what `match` then does is left to it).
  [[gnu::always_inline]] bool remembered_keyword(std::string_view word, std::size_t& position) const {
    if (memo_ == nullptr || !KeywordMemo::fits(word)) return false;
    std::optional<std::size_t> match;
    if (!memo_->find(position_, word, match) || !match) return false;
    position = *match;
    return true;
  }

  // A remembered word (nearly every one) is matched in line; the rest by `match_unremembered`.
  [[gnu::always_inline]] std::optional<std::size_t> match(std::string_view word) const {
    if (memo_ != nullptr && KeywordMemo::fits(word)) {
      std::optional<std::size_t> match;
      if (memo_->find(position_, word, match)) return match;
    }
    return match_unremembered(word);
  }

 private:
  static constexpr std::size_t k_not_listed = static_cast<std::size_t>(-1);

  // A word not remembered: searched, and remembered when the class has a memo and the word fits it.
  [[gnu::noinline]] std::optional<std::size_t> match_unremembered(std::string_view word) const {
    if (position_ == k_not_listed) return match_keyword_abbrev(list_->keywords, word);
    if (memo_ == nullptr || !KeywordMemo::fits(word)) return search_class_keyword(position_, word);
    const std::optional<std::size_t> match = search_class_keyword(position_, word);
    memo_->remember(position_, word, match);
    return match;
  }

  const ClassKeywordList* list_;
  std::size_t position_ = k_not_listed;
  KeywordMemo* memo_ = nullptr;
};

// The room kept in a thread's list of gathered properties between statements.
constexpr std::size_t k_kept_gathered_properties = 4096;

// The bytes that may begin a name or a value read in one step: the plain ones that open no quote
// and do not begin a variable.
constexpr std::array<bool, 256> k_one_step_start = [] {
  std::array<bool, 256> starts{};
  for (std::size_t c = 0; c < 256; ++c) {
    starts[c] = dss_lex_detail::k_byte_classes[c] == dss_lex_detail::k_plain_byte &&
                dss_lex_detail::k_dss_quote_closers[c] == 0 && c != '@';
  }
  return starts;
}();

// The usual properties of a listed class in one step each, as many in a row as there are: each a
// `name=value` with a remembered keyword name, no quotes, no variable, and one blank before the
// next token (or the end of the line). Each is stored in its place as the general reading would
// store it, the lexer left as that reading leaves it after the last, and their count returned; a
// property of any other shape ends the run unread, for the general reading. Its own function, so
// that the run keeps the line and its place in registers.
[[gnu::noinline]] std::size_t take_one_step_properties(DssLexer& lexer, const ClassKeywordMatcher& matcher,
                                                       const ClassKeywordList& keywords,
                                                       std::vector<RawProperty>& properties, std::size_t& cursor) {
  const std::size_t size = lexer.text.size();
  const char* const bytes = lexer.text.data();
  std::size_t begin = lexer.cursor;
  std::size_t taken = 0;
  std::size_t last_position = 0;
  while (begin < size) {
    const dss_lex_detail::DssStopWindow window = dss_lex_detail::dss_stop_window(bytes, begin, size);
    // An empty name, or one that runs past the window, is left to the general reading.
    if ((window.mask & 1U) != 0 || window.mask == 0) break;
    const auto name_length = static_cast<unsigned>(std::countr_zero(window.mask));
    const std::size_t value_begin = begin + name_length + 1;
    if (bytes[value_begin - 1] != '=' || value_begin >= size ||
        !k_one_step_start[static_cast<unsigned char>(bytes[begin])] ||
        !k_one_step_start[static_cast<unsigned char>(bytes[value_begin])]) {
      break;
    }
    // The value ends at the window's next stop byte, or with the line when the window reaches it.
    const unsigned after = name_length + 1 < 16 ? window.mask >> (name_length + 1) : 0U;
    std::size_t value_end;
    if (after != 0) {
      value_end = value_begin + static_cast<std::size_t>(std::countr_zero(after));
    } else if (begin + window.length >= size) {
      value_end = size;
    } else {
      break;
    }
    std::size_t next = value_end;
    if (value_end < size) {
      if (bytes[value_end] != ' ') break;
      next = value_end + 1;
      if (next < size && dss_lex_detail::class_of(bytes[next]) != dss_lex_detail::k_plain_byte) break;
    }
    // A name of up to eight bytes is matched as one word of its bytes, loaded whole when the line
    // holds eight bytes from its start (the "=" and the value follow it).
    std::size_t position;
    bool remembered = false;
    if (name_length <= 8 && size - begin >= 8) {
      std::uint64_t word;
      std::memcpy(&word, bytes + begin, sizeof word);
      if (name_length < 8) word &= (std::uint64_t{1} << (8 * name_length)) - 1;
      remembered = matcher.remembered_short_keyword(word, name_length, position);
    }
    if (!remembered && !matcher.remembered_keyword(std::string_view{bytes + begin, name_length}, position)) break;
    add_property(properties, RawPropertyName{keywords.keywords[position]},
                   std::string_view{bytes + value_begin, value_end - value_begin}, false,
                   static_cast<std::uint8_t>(position));
    last_position = position;
    ++taken;
    begin = next;
  }
  if (taken != 0) {
    cursor = last_position;
    lexer.cursor = begin;
    lexer.last_separator = DssSeparator::None;
    lexer.separator_char = '=';
  }
  return taken;
}

}  // namespace

std::optional<std::size_t> match_class_keyword(const ClassKeywordList& list, std::string_view word) {
  return ClassKeywordMatcher{list}.match(word);
}

namespace {

// The longest class list name, and the lists by the length of their names (at most four share
// one; a group of fewer is ended by a place past the lists).
constexpr std::size_t k_longest_class_name = [] {
  std::size_t longest = 0;
  for (const auto& list : k_class_lists) longest = std::max(longest, list.class_name.size());
  return longest;
}();
constexpr std::size_t k_lists_of_one_length = 4;
constexpr auto k_class_lists_by_length = [] {
  std::array<std::array<std::uint8_t, k_lists_of_one_length>, k_longest_class_name + 1> by_length{};
  for (auto& group : by_length) group.fill(static_cast<std::uint8_t>(k_class_lists.size()));
  for (std::size_t i = 0; i < k_class_lists.size(); ++i) {
    auto& group = by_length[k_class_lists[i].class_name.size()];
    std::size_t at = 0;
    while (group[at] != k_class_lists.size()) ++at;
    group[at] = static_cast<std::uint8_t>(i);
  }
  return by_length;
}();
static_assert(k_longest_class_name <= 16);

}  // namespace

const ClassKeywordList* find_class_keyword_list(std::string_view class_name) noexcept {
  // The class lists have distinct lower-case names: the one list of the name's length that equals
  // the name folded is the match. The name is folded once, in place, and compared as words.
  if (class_name.empty() || class_name.size() > k_longest_class_name) return nullptr;
  std::array<char, 16> folded;
  fold_dss_bytes(folded.data(), class_name.data(), class_name.size());
  for (const std::uint8_t at : k_class_lists_by_length[class_name.size()]) {
    if (at == k_class_lists.size()) break;
    const ClassKeywordList& list = k_class_lists[at];
    if (core::same_short_bytes(list.class_name.data(), folded.data(), class_name.size())) return &list;
  }
  return nullptr;
}

const ClassKeywordList* find_held_class_keyword_list(std::string_view held_class_name) noexcept {
  for (const auto& list : k_class_lists) {
    if (list.class_name.data() == held_class_name.data() && list.class_name.size() == held_class_name.size()) {
      return &list;
    }
  }
  return find_class_keyword_list(held_class_name);
}

bool dss_value_is_next_name(const DssParameterView& parameter, const DssLexer& lexer) noexcept {
  if (!parameter.name || parameter.quoted || parameter.value.empty() ||
      lexer.last_separator != DssSeparator::Separator || lexer.separator_char != '=') {
    return false;
  }
  // The value must end right at the "=" (`model=`); a value a blank parts from a stray "=" is a
  // value. The lexer stands past the "=" and the blanks after it.
  const std::size_t equals = lexer.text.rfind('=', lexer.cursor == 0 ? 0 : lexer.cursor - 1);
  return equals != std::string_view::npos && equals > 0 && lexer.text[equals - 1] != ' ' &&
         lexer.text[equals - 1] != '\t';
}

void report_empty_value(RawScript& script, const DssLocation& location, std::string_view name,
                        const DssLexer& lexer, std::string_view next_name) {
  std::string_view rest = lexer.cursor < lexer.text.size() ? lexer.text.substr(lexer.cursor) : std::string_view{};
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  const bool more = !next_name.empty() || (!rest.empty() && rest.front() != '!' && !rest.starts_with("//"));
  raw_internal::raise(script, k_read_dss_value_defaulted, location,
                      str_cat("`", name, "=` has no value; OpenDSS ends the statement there, so `", name,
                              "` keeps the value it held", more ? " and what follows on the statement is not applied"
                                                                : ""));
}

std::vector<RawProperty> apply_dss_properties(DssLexer& lexer, const ClassKeywordList* keywords,
                                              std::optional<std::string_view> preceding, RawScript& script,
                                              const DssLocation& location) {
  // The statement's properties are gathered in this thread's list, which keeps its room from line
  // to line, and copied out once at their final count: no pass over the line ahead of reading it
  // and no growth of the list returned.
  RawParseScratch& thread_scratch = parse_scratch();
  std::vector<RawProperty>& properties = thread_scratch.gathered;
  properties.clear();
  std::size_t cursor = 0;
  bool placed = false;
  std::optional<ClassKeywordMatcher> matcher;
  if (keywords != nullptr) matcher.emplace(*keywords, &thread_scratch.memo);
  if (keywords != nullptr && preceding) {
    if (auto position = matcher->match(*preceding)) {
      cursor = *position;
      placed = true;
    }
  }
  // The parameters are read as views of the line: only what is stored is copied.
  std::string scratch;
  // One parameter for the whole line, each read writing all of it.
  DssParameterView parameter;
  for (;;) {
    if (keywords != nullptr && take_one_step_properties(lexer, *matcher, *keywords, properties, cursor) != 0) {
      placed = true;
    }
    // A value read from the line is a view of it, which the store holds already.
    std::string_view value;
    if (dss_lex_detail::read_dss_parameter(lexer, scratch, parameter)) {
      if (!parameter.name && parameter.value.empty()) break;
      // OpenDSS ends a statement at a property given no value: that property keeps what it held,
      // and nothing written after it on the statement applies.
      if (parameter.value.empty() || dss_value_is_next_name(parameter, lexer)) {
        report_empty_value(script, location, *parameter.name, lexer, parameter.value);
        break;
      }
      value = raw_internal::held_text(script, lexer, parameter.value);
    } else {
      break;
    }
    // The name and keyword place first, so that the property is written once, in its place.
    RawPropertyName name;
    std::uint8_t keyword = RawProperty::k_no_keyword;
    if (keywords == nullptr) {
      if (parameter.name) name = raw_internal::held_folded(script, *parameter.name);
    } else if (!parameter.name) {
      cursor = placed ? cursor + 1 : 0;
      placed = true;
      if (cursor < keywords->keywords.size()) {
        name = keywords->keywords[cursor];
        keyword = static_cast<std::uint8_t>(cursor);
      } else {
        raw_internal::raise(script, k_parse_dss_source_malformed, location,
                            str_cat("positional value `", value, "` beyond the last ", keywords->class_name,
                                    " property"));
      }
    } else if (auto position = matcher->match(*parameter.name)) {
      name = keywords->keywords[*position];
      keyword = static_cast<std::uint8_t>(*position);
      cursor = *position;
      placed = true;
    } else {
      raw_internal::raise(script, k_read_dss_property_unknown, location,
                          str_cat("unknown property `", *parameter.name, "` on ", keywords->class_name,
                                  "; kept as written"));
      name = raw_internal::held_folded(script, *parameter.name);
      placed = false;
    }
    add_property(properties, name, value, parameter.quoted, keyword);
  }
  std::vector<RawProperty> statement(properties.begin(), properties.end());
  // A line of very many properties does not leave its room held by the thread.
  if (properties.capacity() > k_kept_gathered_properties) std::vector<RawProperty>{}.swap(properties);
  return statement;
}

void apply_to_raw_object(RawScript& script, std::size_t position, DssLexer& lexer, const DssLocation& location) {
  const ClassKeywordList* keywords = find_held_class_keyword_list(script.objects[position].class_name);
  std::vector<RawProperty> properties = apply_dss_properties(lexer, keywords, std::nullopt, script, location);
  store_raw_record(script, position, std::move(properties), location);
}

void store_raw_record(RawScript& script, std::size_t position, std::vector<RawProperty> properties,
                      const DssLocation& location) {
  rebase_dss_data_files(script, properties, location);
  script.active = position;
  RawObject& target = script.objects[position];
  const bool plain = std::none_of(properties.begin(), properties.end(), [](const RawProperty& property) {
    return property.name && *property.name == "like";
  });
  if (plain && target.properties.size() + properties.size() <= k_max_object_properties &&
      script.property_count + properties.size() <= k_max_retained_properties) {
    // Every assignment is kept: the statement's list becomes (or joins) the object's.
    const std::size_t properties_stored = properties.size();
    script.property_count += properties.size();
    if (target.properties.empty()) {
      target.properties = std::move(properties);
    } else {
      target.properties.insert(target.properties.end(), std::make_move_iterator(properties.begin()),
                               std::make_move_iterator(properties.end()));
    }
    note_addressed(script, position, target.statement_ends.empty());
    target.statement_ends.push_back(target.properties.size());
    if (target.class_name == "transformer") {
      for (std::size_t place = target.properties.size() - properties_stored; place < target.properties.size(); ++place) {
        if (names_transformer_code(target, target.properties[place])) note_code_reference(script, position, place, location);
      }
    }
    note_line_code_use(script, position, target.properties.size() - properties_stored);
    note_control_statement(script, position);
    note_statement_after_solve(script, position);
    return;
  }
  std::size_t first_stored = script.objects[position].properties.size();
  for (RawProperty& property : properties) {
    if (property.name && *property.name == "like") {
      raw_internal::splice_like(script, position, property.value, location, first_stored);
      continue;
    }
    RawObject& object = script.objects[position];
    if (object.properties.size() >= k_max_object_properties) {
      report_dropped_property(script, position, location,
                              str_cat("property count exceeds the supported maximum of ", k_max_object_properties));
    } else if (script.property_count >= k_max_retained_properties) {
      report_dropped_property(script, position, location,
                              str_cat("the script's retained property count exceeds the supported maximum of ",
                                      k_max_retained_properties));
    } else {
      ++script.property_count;
      object.properties.push_back(std::move(property));
      if (names_transformer_code(object, object.properties.back())) {
        note_code_reference(script, position, object.properties.size() - 1, location);
      }
    }
  }
  RawObject& object = script.objects[position];
  note_addressed(script, position, object.statement_ends.empty());
  object.statement_ends.push_back(object.properties.size());
  note_line_code_use(script, position, first_stored);
  note_control_statement(script, position);
  note_statement_after_solve(script, position);
}

void push_raw_finding(RawScript& script, core::Diagnostic finding) {
  if (script.finding_count >= k_max_retained_findings) {
    stop_raw_parse(script, str_cat("the script's retained findings reached the whole parse ceiling of ",
                                   k_max_retained_findings, "; execution stopped"));
    return;
  }
  ++script.finding_count;
  script.messages.push_back(str_cat(finding.code(), ": ", finding.message));
  script.findings.push_back(std::move(finding));
}

void stop_raw_parse(RawScript& script, std::string_view message) {
  if (script.stopped) return;
  script.stopped = true;
  core::Diagnostic finding = core::new_diagnostic(k_read_dss_include_budget, std::string{message});
  script.messages.push_back(str_cat(finding.code(), ": ", finding.message));
  script.findings.push_back(std::move(finding));
}

bool names_dss_default_base_frequency(std::string_view option) noexcept {
  constexpr std::string_view full = "defaultbasefrequency";
  return option.size() >= 8 && option.size() <= full.size() && full.starts_with(option);
}

void clear_raw_script(RawScript& script) {
  // The engine keeps its default base frequency across a Clear: the last one set stands first in
  // the options of the circuit to come.
  std::optional<RawOption> frequency;
  for (const RawOption& option : script.options) {
    if (names_dss_default_base_frequency(option.name)) frequency = option;
  }
  script.active.reset();
  script.circuit.reset();
  script.objects.clear();
  script.dropped_assignments.clear();
  script.like_ranges.clear();
  script.code_references.clear();
  script.code_windings.clear();
  script.line_code_uses.clear();
  script.copied_forms.clear();
  script.copied_form_properties = 0;
  script.control_statements.clear();
  script.statements_after_solve.clear();
  script.solved = false;
  script.objects_at_first_solve = 0;
  script.objects_at_last_solve = 0;
  script.options.clear();
  if (frequency) {
    frequency->commands = 0;
    frequency->objects = 0;
    script.options.push_back(std::move(*frequency));
  }
  script.commands.clear();
  script.bus_coords.clear();
  script.variables.clear();
  // An index that holds nothing keeps the room reserved for the objects to come (a script that
  // begins with Clear keeps what was reserved for its whole text).
  if (!script.object_index.empty()) script.object_index.clear();
  script.property_count = 0;
  script.copied_entry_count = 0;
  script.record_count = 0;
  ++script.generation;
}

void define_dss_variables(RawScript& script, IncludeState& state, DssLexer& lexer, const DssLocation& location) {
  // Values on this line still see the variables as the line began: definitions land afterwards.
  std::vector<std::pair<std::string, std::string>> definitions;
  while (auto parameter = next_dss_parameter(lexer)) {
    if (!parameter->name) {
      if (parameter->value.empty()) break;
      continue;
    }
    std::string key = dss_fold(*parameter->name);
    std::string stored = parameter->value.starts_with('@') ? std::move(parameter->value)
                                                           : str_cat("{", parameter->value, "}");
    const bool refused = state.variable_budget_reported || state.variable_count >= k_max_variable_definitions ||
                         state.variable_bytes + key.size() + stored.size() > k_max_variable_bytes;
    if (refused) {
      if (!state.variable_budget_reported) {
        state.variable_budget_reported = true;
        raw_internal::raise(script, k_read_dss_value_clamped, location,
                            str_cat("var ", key, ": refused; the case exceeded the variable budget of ",
                                    k_max_variable_definitions, " entries and ", k_max_variable_bytes / 1024,
                                    " KiB, so further variables were not stored"));
      }
      continue;
    }
    ++state.variable_count;
    state.variable_bytes += key.size() + stored.size();
    definitions.emplace_back(std::move(key), std::move(stored));
  }
  for (auto& [key, stored] : definitions) script.variables.insert_or_assign(std::move(key), std::move(stored));
}

}  // namespace kelvane::dist
