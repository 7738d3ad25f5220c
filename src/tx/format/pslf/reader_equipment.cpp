// The PSLF .epc reader: loads, shunts, controlled shunts, lines, transformers and DC links.
#include <cmath>
#include <unordered_map>

#include "core/json/writer.h"
#include "core/validation/text.h"
#include "tx/format/mod/text_cells.h"
#include "tx/format/pslf/findings.h"
#include "tx/format/pslf/reader_internal.h"

namespace kelvane::tx::pslf_detail {
namespace {

// Turns the equipment sections of a scanned PSLF case into network elements, appended to the lists
// of one shared PslfRead. The section readers go record by record: point the findings at the
// record, split it into tokens, read fields by position, convert units and push the element.
// Source values the element cannot give back go into its extras, and several sections also count
// stated fields that are kept nowhere. An unreadable field ends a load, shunt, line or transformer
// section with an error, while the DC link reader turns it into a finding and goes on. The system
// base must be set beforehand, and buses must be read before transformers, which look up base
// voltages.
std::size_t count_nonzero(Tokens tokens) noexcept {
  std::size_t count = 0;
  for (std::string_view token : tokens) count += nonzero_token(token) ? 1 : 0;
  return count;
}

// The circuit text unless its trimmed form is exactly "1".
void keep_circuit(ExtrasBuilder& extras, Tokens lhs) {
  // Token 6 is the circuit, and a shorter list states none. The text is stored untrimmed: " 1 " is
  // left out, while "01" is kept because the comparison is textual.
  if (lhs.size() < 7 || trim_white_space(lhs[6]) == "1") return;
  extras.text("pslf_circuit", lhs[6]);
}

// A per-unit value kept when multiplying by the base and dividing again does not give it back.
void keep_per_unit(ExtrasBuilder& extras, std::string key, double value, double base_mva) {
  bool keep = false;
  if (std::isfinite(base_mva) && base_mva != 0.0) {
    // Repeats what is done to the value when it is stored and later divided back. With a base of
    // 100, 1e307 overflows to infinity and does not return, so the original has to be kept.
    const double back = (value * base_mva) / base_mva;
    keep = back != value || std::isnan(back);
  } else {
    // Multiplying by a zero or non-finite base loses the value for good, so anything but 0 is
    // kept.
    keep = value != 0.0;  // NaN included
  }
  if (keep) extras.number(std::move(key), value);
}

}  // namespace

// ---- Loads ----

CaseResult<void> read_epc_loads(PslfRead& read) {
  // Left-side then right-side positions, both ends included. On the right, 0 is the status, 1 to 6
  // are the power parts, 7 to 19 are counted here and 20 onwards goes to the extras, so these
  // bounds must move together with those passed to attach_epc_extras.
  const UnreadFields unread{{{4, 4}}, {{7, 19}}};
  const std::span<const EpcRecord> records = read.records("load data");
  read.loads.reserve(records.size());
  // Refilled for each record. The spans taken from it own nothing, so what outlives the iteration
  // must be copied into the load or its extras.
  EpcTokens tokens;
  for (const EpcRecord& record : records) {
    read.set_span(record);
    epc_record_tokens(record, tokens);
    const Tokens lhs = tokens.lhs();
    const Tokens rhs = tokens.rhs();
    const std::uint64_t line = record.line;
    // The macro returns from the function on an error, so one bad number ends the section, and
    // loads pushed before it stay in read.loads. It expands to several statements, so it cannot be
    // the body of an if without braces.
    PSLF_ASSIGN_OR_RETURN(const double mw, read_epc_number(rhs, 1, 0.0, "load mw", line));
    PSLF_ASSIGN_OR_RETURN(const double mvar, read_epc_number(rhs, 2, 0.0, "load mvar", line));
    PSLF_ASSIGN_OR_RETURN(const double mw_i, read_epc_number(rhs, 3, 0.0, "load mw_i", line));
    PSLF_ASSIGN_OR_RETURN(const double mvar_i, read_epc_number(rhs, 4, 0.0, "load mvar_i", line));
    PSLF_ASSIGN_OR_RETURN(const double mw_z, read_epc_number(rhs, 5, 0.0, "load mw_z", line));
    PSLF_ASSIGN_OR_RETURN(const double mvar_z, read_epc_number(rhs, 6, 0.0, "load mvar_z", line));
    // NaN differs from 0, so an unreadable-as-finite part also makes this a ZIP load.
    const bool zip = mw_i != 0.0 || mvar_i != 0.0 || mw_z != 0.0 || mvar_z != 0.0;
    // first_notice takes the key when asked, so it must come second: asked first, a plain load
    // would use up the notice.
    if (zip && read.first_notice("zip_load")) {
      record_finding(read.findings, k_read_pslf_retained_source_only,
                     "PSLF ZIP load components folded into BalancedNetwork load p/q; component fields retained "
                     "in the typed load voltage model");
    }
    ExtrasBuilder extras;
    attach_epc_extras(extras, tokens, 5, 20);
    attach_epc_device_id(extras, lhs);
    Load load;
    if (zip) {
      // load.p and load.q hold only sums for a ZIP load, so the six parts are kept under their own
      // keys as well.
      const std::pair<const char*, double> parts[] = {{"pslf_mw", mw},     {"pslf_mvar", mvar},
                                                      {"pslf_mw_i", mw_i}, {"pslf_mvar_i", mvar_i},
                                                      {"pslf_mw_z", mw_z}, {"pslf_mvar_z", mvar_z}};
      for (const auto& [key, value] : parts) {
        // The builder would write a non-finite number as null; here the key is left out instead.
        if (std::isfinite(value)) extras.number(key, value);
      }
      ZipLoadModel model;
      model.p_constant_power = mw;
      model.q_constant_power = mvar;
      model.p_constant_current = mw_i;
      model.q_constant_current = mvar_i;
      model.p_constant_impedance = mw_z;
      model.q_constant_impedance = mvar_z;
      // The model carries the parts unsummed, so the voltage dependence survives the folding into
      // p and q.
      load.voltage_model = LoadVoltageModel{model};
    }
    PSLF_ASSIGN_OR_RETURN(load.bus, read_epc_required_id(lhs, 0, "load bus", line));
    PSLF_ASSIGN_OR_RETURN(load.in_service, read_epc_status(rhs, "load status", line));
    // Without current and impedance parts the constant powers are taken as written (keeping -0).
    load.p = zip ? mw + mw_i + mw_z : mw;
    // The sum is the demand at nominal voltage: parts of 10, 5 and 2 Mvar give 17.
    load.q = zip ? mvar + mvar_i + mvar_z : mvar;
    load.extras = extras.finish();
    // Comes after the reads that can fail, so a record that ends the section is not counted.
    read.count_unread(tokens, unread);
    read.loads.push_back(std::move(load));
  }
  read.clear_span();
  // Called once the span is cleared, because the note speaks for the whole section and not for the
  // last record. It also resets the count, which the next section shares.
  read.note_unread("load data");
  return {};
}

// ---- Shunts ----

CaseResult<void> read_epc_shunts(PslfRead& read) {
  // Right-side positions 0, 3 and 4 are read below; the gaps around them are counted as unread, up
  // to 28, and the extras take over at 29. On the left the extras start at 10.
  const UnreadFields unread{{{4, 9}}, {{1, 2}, {5, 28}}};
  const std::span<const EpcRecord> records = read.records("shunt data");
  read.shunts.reserve(records.size());
  EpcTokens tokens;
  for (const EpcRecord& record : records) {
    read.set_span(record);
    epc_record_tokens(record, tokens);
    const Tokens lhs = tokens.lhs();
    const Tokens rhs = tokens.rhs();
    const std::uint64_t line = record.line;
    PSLF_ASSIGN_OR_RETURN(const double pu_mw, read_epc_number(rhs, 3, 0.0, "shunt pu_mw", line));
    PSLF_ASSIGN_OR_RETURN(const double pu_mvar, read_epc_number(rhs, 4, 0.0, "shunt pu_mvar", line));
    ExtrasBuilder extras;
    attach_epc_extras(extras, tokens, 10, 29);
    attach_epc_device_id(extras, lhs);
    // Usually g and b give the per-unit value back when divided by the base, so an extra is
    // written only where they would not.
    keep_per_unit(extras, "pslf_pu_mw", pu_mw, read.base_mva);
    keep_per_unit(extras, "pslf_pu_mvar", pu_mvar, read.base_mva);
    Shunt shunt;
    PSLF_ASSIGN_OR_RETURN(shunt.bus, read_epc_required_id(lhs, 0, "shunt bus", line));
    PSLF_ASSIGN_OR_RETURN(shunt.in_service, read_epc_status(rhs, "shunt status", line));
    // The model holds megawatts at nominal voltage rather than per unit: 0.5 on a base of 100
    // becomes 50.
    shunt.g = pu_mw * read.base_mva;
    shunt.b = pu_mvar * read.base_mva;
    shunt.extras = extras.finish();
    read.count_unread(tokens, unread);
    read.shunts.push_back(std::move(shunt));
  }
  read.clear_span();
  read.note_unread("shunt data");
  return {};
}

// Adds to the same list as the fixed shunts and leaves what is there in place. The initial g and b
// become a fixed shunt, and the "pslf_device" extra is what tells such an entry from an ordinary
// shunt.
CaseResult<void> read_epc_svds(PslfRead& read) {
  const std::span<const EpcRecord> records = read.records("svd data");
  for (const EpcRecord& record : records) {
    read.set_span(record);
    // Raised at the first record only, while the span points at it, so the finding shows one
    // example for the whole section.
    if (read.first_notice("svd")) {
      record_finding(read.findings, k_read_pslf_retained_source_only,
                     "PSLF controlled shunts (svd data) reduced to fixed shunts at initial g/b; control fields "
                     "retained in extras");
    }
    const EpcTokens tokens = epc_record_tokens(record);
    const Tokens lhs = tokens.lhs();
    const Tokens rhs = tokens.rhs();
    const std::uint64_t line = record.line;
    PSLF_ASSIGN_OR_RETURN(const double g, read_epc_number(rhs, 7, 0.0, "svd g", line));
    PSLF_ASSIGN_OR_RETURN(const double b, read_epc_number(rhs, 8, 0.0, "svd b", line));
    ExtrasBuilder extras;
    attach_epc_extras(extras, tokens, 5, 30);
    attach_epc_device_id(extras, lhs);
    extras.text("pslf_device", "svd");
    // Kept without the round-trip test used for fixed shunts, so the per-unit values of a
    // controlled shunt are in its extras even when g and b would give them back.
    extras.number("pslf_pu_g", g);
    extras.number("pslf_pu_b", b);
    Shunt shunt;
    PSLF_ASSIGN_OR_RETURN(shunt.bus, read_epc_required_id(lhs, 0, "svd bus", line));
    PSLF_ASSIGN_OR_RETURN(shunt.in_service, read_epc_status(rhs, "svd status", line));
    shunt.g = g * read.base_mva;
    shunt.b = b * read.base_mva;
    shunt.extras = extras.finish();
    read.shunts.push_back(std::move(shunt));
  }
  read.clear_span();
  return {};
}

// ---- Lines ----

CaseResult<void> read_epc_branches(PslfRead& read) {
  // Left-side position 8 and right-side 7 to 9 have no place in a Branch; the extras start just
  // after them, at 9 and 10.
  const UnreadFields unread{{{8, 8}}, {{7, 9}}};
  const std::span<const EpcRecord> records = read.records("branch data");
  // Two-winding transformers follow the lines in the same list.
  read.branches.reserve(records.size() + read.records("transformer data").size());
  std::size_t jumpers = 0;
  EpcTokens tokens;
  for (const EpcRecord& record : records) {
    read.set_span(record);
    epc_record_tokens(record, tokens);
    const Tokens lhs = tokens.lhs();
    const Tokens rhs = tokens.rhs();
    const std::uint64_t line = record.line;
    ExtrasBuilder extras;
    attach_epc_extras(extras, tokens, 9, 10);
    keep_circuit(extras, lhs);
    // Section "1" is the default and leaves no extra. Another section is stored as a number when
    // the cell parses as one, otherwise as its original text, so that nothing stated is lost.
    if (lhs.size() >= 8 && trim_white_space(lhs[7]) != "1") {
      if (auto section = parse_number_cell(lhs[7])) {
        extras.number("pslf_section_id", *section);
      } else {
        extras.text("pslf_section_id", lhs[7]);
      }
    }
    Branch branch;
    // Position 3 holds the far bus because two more tokens follow the near bus number on the left
    // side.
    PSLF_ASSIGN_OR_RETURN(branch.from, read_epc_required_id(lhs, 0, "branch from bus", line));
    PSLF_ASSIGN_OR_RETURN(branch.to, read_epc_required_id(lhs, 3, "branch to bus", line));
    PSLF_ASSIGN_OR_RETURN(branch.r, read_epc_number(rhs, 1, 0.0, "branch r", line));
    PSLF_ASSIGN_OR_RETURN(branch.x, read_epc_number(rhs, 2, 0.0, "branch x", line));
    PSLF_ASSIGN_OR_RETURN(branch.b, read_epc_number(rhs, 3, 0.0, "branch b", line));
    PSLF_ASSIGN_OR_RETURN(branch.rate_a, read_epc_number(rhs, 4, 0.0, "branch rate1", line));
    PSLF_ASSIGN_OR_RETURN(branch.rate_b, read_epc_number(rhs, 5, 0.0, "branch rate2", line));
    PSLF_ASSIGN_OR_RETURN(branch.rate_c, read_epc_number(rhs, 6, 0.0, "branch rate3", line));
    PSLF_ASSIGN_OR_RETURN(branch.in_service, read_epc_status(rhs, "branch status", line));
    // A line keeps a tap of 0, whereas read_epc_transformers stores a nominal ratio as 1, so the
    // two kinds stay distinguishable in the shared list.
    branch.tap = 0.0;
    branch.shift = 0.0;
    branch.extras = extras.finish();
    // Without a threshold nothing is counted. The magnitude is compared, so with a threshold of
    // 0.0001 an x of -0.00005 counts too. The branch itself is stored with its x unchanged.
    if (read.jump && std::fabs(branch.x) <= *read.jump) ++jumpers;
    read.count_unread(tokens, unread);
    read.branches.push_back(std::move(branch));
  }
  read.clear_span();
  read.note_unread("branch data");
  // One finding with the total, raised after the loop, rather than one for each branch.
  if (jumpers > 0) {
    record_finding(read.findings, k_read_pslf_value_approximated,
                   core::str_cat(jumpers, " branch(es) have |x| at or below the PSLF jump threshold"));
  }
  return {};
}

// ---- Transformers ----

namespace {

// A winding's rated voltage over its bus's base voltage: 1 where the record states none (0) or the
// bus has no base; `unusable` is set for a stated voltage that cannot be referred to the bus.
double winding_to_bus(double vnom, double bus_kv, bool& unusable) noexcept {
  // A stated 0 means the rated voltage is the bus's own, so the flag stays untouched even when the
  // bus has no base voltage.
  if (vnom == 0.0) return 1.0;
  if (std::isfinite(vnom) && vnom > 0.0 && std::isfinite(bus_kv) && bus_kv > 0.0) {
    // A winding rated 66 kV on a 60 kV bus gives 1.1.
    return vnom == bus_kv ? 1.0 : vnom / bus_kv;
  }
  // The flag is only ever set here and not cleared, so a caller can pass the same one for both
  // windings.
  unusable = true;
  return 1.0;
}

// A fixed or moving tap as a ratio: 0 (or absent) is the nominal tap.
double tap_ratio(double tap) noexcept { return tap == 0.0 ? 1.0 : tap; }

}  // namespace

CaseResult<void> read_epc_transformers(PslfRead& read) {
  // These positions count within the first line's right side, which is why count_unread is given
  // `first` below. The positions left out, 0, 9 and 14 to 20, are the ones read from that line.
  const UnreadFields unread{{}, {{1, 8}, {10, 13}}};
  const std::span<const EpcRecord> records = read.records("transformer data");
  bool three_winding_seen = false;
  std::size_t unusable_bases = 0;
  std::size_t unusable_voltages = 0;
  EpcTokens tokens;
  EpcTokens first;   // of the first line
  EpcTokens second;  // of the second line
  for (const EpcRecord& record : records) {
    read.set_span(record);
    // Positions are taken per physical line, since the second line's fields would shift if the
    // first were short. A missing line yields no tokens, and its fields then take their fallbacks.
    const std::vector<std::string_view> pieces = record.pieces();
    epc_record_tokens(record, tokens);
    epc_text_tokens(pieces.empty() ? std::string_view{} : pieces[0], first);
    epc_text_tokens(pieces.size() < 2 ? std::string_view{} : pieces[1], second);
    const Tokens r1 = first.rhs();
    // The whole second line is used, not a right side.
    const Tokens l2 = second.tokens;
    const Tokens lhs = tokens.lhs();
    const std::uint64_t line = record.line;
    // A tertiary bus of 0, stated or by fallback, means there is none.
    PSLF_ASSIGN_OR_RETURN(const std::uint64_t tertiary,
                          read_epc_optional_id(r1, 9, 0, "transformer tertiary bus", line));
    PSLF_ASSIGN_OR_RETURN(const double pt_r, read_epc_number(r1, 17, 0.0, "transformer pt_r", line));
    PSLF_ASSIGN_OR_RETURN(const double pt_x, read_epc_number(r1, 18, 0.0, "transformer pt_x", line));
    PSLF_ASSIGN_OR_RETURN(const double ts_r, read_epc_number(r1, 19, 0.0, "transformer ts_r", line));
    PSLF_ASSIGN_OR_RETURN(const double ts_x, read_epc_number(r1, 20, 0.0, "transformer ts_x", line));
    PSLF_ASSIGN_OR_RETURN(const std::uint64_t from, read_epc_required_id(lhs, 0, "transformer from bus", line));
    PSLF_ASSIGN_OR_RETURN(const std::uint64_t to, read_epc_required_id(lhs, 3, "transformer to bus", line));
    PSLF_ASSIGN_OR_RETURN(const double r, read_epc_number(r1, 15, 0.0, "transformer r", line));
    PSLF_ASSIGN_OR_RETURN(const double x, read_epc_number(r1, 16, 0.0, "transformer x", line));
    PSLF_ASSIGN_OR_RETURN(const double base, read_epc_number(r1, 14, 0.0, "transformer base", line));
    // The second line: vnomp vnoms vnomt anglp gmag bmag rate1 rate2 rate3 rate4 aloss tmax tmin
    // vtmax vtmin stepp tapp tapfp tapfs tapft ...
    PSLF_ASSIGN_OR_RETURN(const double vnomp, read_epc_number(l2, 0, 0.0, "transformer vnomp", line));
    PSLF_ASSIGN_OR_RETURN(const double vnoms, read_epc_number(l2, 1, 0.0, "transformer vnoms", line));
    PSLF_ASSIGN_OR_RETURN(const double shift, read_epc_number(l2, 3, 0.0, "transformer anglp", line));
    PSLF_ASSIGN_OR_RETURN(const double gmag, read_epc_number(l2, 4, 0.0, "transformer gmag", line));
    PSLF_ASSIGN_OR_RETURN(const double bmag, read_epc_number(l2, 5, 0.0, "transformer bmag", line));
    // Kept apart from the effective ratio `tap`, because the count of stated values below must
    // look at the number as read, where a written 0 states nothing.
    PSLF_ASSIGN_OR_RETURN(const double tap_read, read_epc_number(l2, 16, 1.0, "transformer tap", line));
    PSLF_ASSIGN_OR_RETURN(const double tapfp_read, read_epc_number(l2, 17, 1.0, "transformer tapfp", line));
    PSLF_ASSIGN_OR_RETURN(const double tapfs_read, read_epc_number(l2, 18, 1.0, "transformer tapfs", line));
    PSLF_ASSIGN_OR_RETURN(const double rate1, read_epc_number(l2, 6, 0.0, "transformer rate1", line));
    PSLF_ASSIGN_OR_RETURN(const double rate2, read_epc_number(l2, 7, 0.0, "transformer rate2", line));
    PSLF_ASSIGN_OR_RETURN(const double rate3, read_epc_number(l2, 8, 0.0, "transformer rate3", line));
    PSLF_ASSIGN_OR_RETURN(const bool in_service, read_epc_status(r1, "transformer status", line));
    const double tap = tap_ratio(tap_read);
    std::optional<std::string> name;
    if (lhs.size() >= 9) {
      const std::string_view trimmed = trim_white_space(lhs[8]);
      if (!trimmed.empty()) name = std::string(trimmed);
    }
    // A tertiary bus or a single nonzero pt or ts value is enough to make the record
    // three-winding; NaN counts as nonzero.
    const bool two_winding = pt_r == 0.0 && pt_x == 0.0 && ts_r == 0.0 && ts_x == 0.0 && tertiary == 0;

    ExtrasBuilder extras;
    attach_epc_extras(extras, tokens, 9, 21);
    // From position 21 the joined right side is the second line when the first is complete. Its
    // tokens are dropped from the extras when the mapped values account for every nonzero one. For
    // a two-winding record with rate1, tap, vnomp, vnoms, tapfp and tapfs nonzero, six tokens
    // match six values and the extra goes; a nonzero vtmax makes seven and the extra stays.
    if (tokens.rhs().size() > 21) {
      std::size_t stated_values = 0;
      for (double value : {rate1, rate2, rate3, shift, tap_read, gmag, bmag}) stated_values += value != 0.0 ? 1 : 0;
      // Only the two-winding mapping uses these four. For three windings they stay uncounted, so
      // stating them keeps the extra.
      if (two_winding) {
        for (double value : {vnomp, vnoms, tapfp_read, tapfs_read}) stated_values += value != 0.0 ? 1 : 0;
      }
      if (count_nonzero(tokens.rhs().subspan(21)) <= stated_values) extras.erase("pslf_rhs_extra");
    }
    keep_circuit(extras, lhs);
    // Impedances are stated on the transformer's own base; the model holds them on the system base.
    // A base that is not a positive number leaves them as written.
    double to_system = 1.0;
    // With a base of 50 and a system base of 100 the factor is 2, so an x of 0.05 becomes 0.1.
    // Equal bases skip the division. NaN is unequal to everything and so reaches the unusable
    // count.
    if (base != read.base_mva) {
      if (std::isfinite(base) && base > 0.0 && std::isfinite(read.base_mva) && read.base_mva > 0.0) {
        to_system = read.base_mva / base;
      } else {
        ++unusable_bases;
      }
    }
    if (two_winding) {
      // The branch has no field for the transformer's own base, so it goes to the extras when it
      // differs from the system's. The three-winding path stores it with the impedances instead.
      if (base != read.base_mva || std::isnan(base)) extras.number("pslf_tbase", base);
      // r and x stand at the secondary winding's voltage (its rated voltage times its fixed tap);
      // the model holds them at the secondary bus's base voltage.
      bool unusable = false;
      // The moving tap acts on the primary only. With tap 1.05, a nominal fixed tap and a rated
      // voltage equal to the bus's, primary is 1.05; a 66 kV secondary on a 60 kV bus gives
      // secondary 1.1.
      const double primary = tap * tap_ratio(tapfp_read) * winding_to_bus(vnomp, read.bus_voltage(from).base_kv, unusable);
      const double secondary = tap_ratio(tapfs_read) * winding_to_bus(vnoms, read.bus_voltage(to).base_kv, unusable);
      // Adds one per transformer, even when both windings are unusable.
      unusable_voltages += unusable ? 1 : 0;
      // Impedance scales with voltage squared: a secondary of 1.1 raises r and x by 1.21, on top
      // of the change of base.
      const double impedance = to_system * secondary * secondary;
      Branch branch;
      branch.from = from;
      branch.to = to;
      branch.r = r * impedance;
      branch.x = x * impedance;
      branch.rate_a = rate1;
      branch.rate_b = rate2;
      branch.rate_c = rate3;
      // Both windings fold into one from-side ratio: 1.05 over 1.1 is about 0.955. tap_ratio and
      // winding_to_bus turn a stated 0 into 1, so a zero does not reach this division from the
      // record.
      branch.tap = primary / secondary;
      branch.shift = shift;
      branch.in_service = in_service;
      // The magnetising admittance stands at the primary bus, on the system base; the from-side
      // charging of a branch stands behind its tap, so it carries the admittance times the squared
      // ratio.
      if (gmag != 0.0 || bmag != 0.0) {
        // With a ratio of 1.1, a bmag of 0.02 is stored as 0.0242. The to side of the charging
        // stays 0, because the admittance stands at one end only.
        const double behind_tap = branch.tap * branch.tap;
        branch.b = bmag * behind_tap;
        branch.charging = BranchCharging{gmag * behind_tap, bmag * behind_tap, 0.0, 0.0};
      }
      branch.extras = extras.finish();
      // The list is documented as lines first, then transformers, which holds only if
      // read_epc_branches has run before this function.
      read.branches.push_back(std::move(branch));
    } else {
      three_winding_seen = true;
      Transformer3W transformer;
      // The record's shift and three ratings go to the primary winding; the other two get ratio 1
      // and zero ratings, which the closing finding reports.
      transformer.windings[0] = Winding{from, tap, shift, 0.0, rate1, rate2, rate3, std::nullopt};
      transformer.windings[1] = Winding{to, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, std::nullopt};
      transformer.windings[2] = Winding{tertiary, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, std::nullopt};
      // The impedances follow the order r and x, then ts, then pt, not the order in which they
      // were read. They are already on the system base, while `base` is the transformer's own,
      // kept beside them.
      transformer.z[0] = Impedance{r * to_system, x * to_system, base};
      transformer.z[1] = Impedance{ts_r * to_system, ts_x * to_system, base};
      transformer.z[2] = Impedance{pt_r * to_system, pt_x * to_system, base};
      // gmag and bmag: the magnetising admittance at the primary bus, per unit on the system base,
      // ahead of the primary's ratio as for a two-winding record; the star point stands behind the
      // ratio, so the admittance held there is times the squared ratio.
      transformer.mag_g = gmag * (tap * tap);
      transformer.mag_b = bmag * (tap * tap);
      transformer.in_service = in_service;
      transformer.name = std::move(name);
      transformer.extras = extras.finish();
      read.transformers_3w.push_back(std::move(transformer));
    }
    read.count_unread(first, unread);
  }
  read.clear_span();
  read.note_unread("transformer data");
  if (unusable_bases > 0) {
    record_finding(read.findings, k_read_pslf_value_defaulted,
                   core::str_cat(unusable_bases, " transformer(s) have no usable impedance base (theirs or the "
                                 "system's is not a positive number); r and x were read as written"));
  }
  if (unusable_voltages > 0) {
    record_finding(read.findings, k_read_pslf_value_defaulted,
                   core::str_cat(unusable_voltages, " transformer(s) state a winding voltage (vnomp or vnoms) that "
                                 "is not a positive number or stands on a bus without a base voltage; that winding "
                                 "was read at its bus's base voltage"));
  }
  if (three_winding_seen) {
    record_finding(read.findings, k_read_pslf_value_defaulted,
                   "PSLF 3-winding transformer(s) mapped with the primary winding ratio/ratings; "
                   "secondary/tertiary winding ratios default to nominal");
  }
  return {};
}

// ---- DC links ----

namespace {

// One converter, held until the DC lines are read, since a line takes its AC buses and powers from
// the converters at its two ends. `line` serves the findings and the order of the unused list;
// `used` records whether a mapped DC line refers to it.
struct PslfConverter {
  std::uint64_t ac_bus = 0;
  double p = 0;
  double q = 0;
  core::json::ValueTree extras;
  bool has_extras = false;
  bool in_service = true;
  bool has_unmapped_values = false;
  bool used = false;
  std::uint64_t line = 0;
};

// Returns the DC bus with the converter so that the caller can key its table by it. Nothing shared
// is changed here, so a record that fails leaves no trace but the error.
CaseResult<std::pair<std::uint64_t, PslfConverter>> read_pslf_converter(const EpcRecord& record) {
  const std::vector<std::string_view> pieces = record.pieces();
  // p and q stand on the second line; without one they fall back to 0.
  const EpcTokens second = pieces.size() < 2 ? EpcTokens{} : epc_text_tokens(pieces[1]);
  const Tokens l2 = second.tokens;
  const EpcTokens tokens = epc_record_tokens(record);
  const Tokens lhs = tokens.lhs();
  const Tokens rhs = tokens.rhs();
  const std::uint64_t line = record.line;
  ExtrasBuilder extras;
  attach_epc_extras(extras, tokens, 8, 15);
  PslfConverter converter;
  converter.line = line;
  PSLF_ASSIGN_OR_RETURN(converter.in_service, read_epc_status(rhs, "dc converter status", line));
  PSLF_ASSIGN_OR_RETURN(converter.p, read_epc_number(l2, 2, 0.0, "dc converter p", line));
  PSLF_ASSIGN_OR_RETURN(converter.q, read_epc_number(l2, 3, 0.0, "dc converter q", line));
  PSLF_ASSIGN_OR_RETURN(converter.ac_bus, read_epc_required_id(lhs, 0, "dc converter AC bus", line));
  PSLF_ASSIGN_OR_RETURN(const std::uint64_t dc_bus, read_epc_required_id(lhs, 3, "dc converter DC bus", line));
  // Counts how many nonzero tokens the mapped fields explain. In service with p 100 and q 50
  // explains three, so a fourth nonzero token on the right side marks the converter as having
  // unmapped values.
  const std::size_t mapped =
      (converter.in_service ? 1 : 0) + (converter.p != 0.0 ? 1 : 0) + (converter.q != 0.0 ? 1 : 0);
  converter.has_unmapped_values = count_nonzero(rhs) > mapped;
  if (!extras.empty()) {
    converter.has_extras = true;
    converter.extras = extras.finish().tree();
  }
  return std::pair{dc_bus, std::move(converter)};
}

// NaN is screened first because the result of std::max with NaN depends on the argument order.
// -120 and 100 give 120, NaN and -80 give 80, and only two NaNs give NaN.
double larger_magnitude(double a, double b) noexcept {
  if (std::isnan(a)) return std::fabs(b);
  if (std::isnan(b)) return std::fabs(a);
  return std::max(std::fabs(a), std::fabs(b));
}

}  // namespace

// Works in two passes, because a DC line can name a converter that appears anywhere in its
// section: the table must be complete before the first line is looked up. Failures become findings
// and the loop moves on to the next record.
void read_epc_dc_links(PslfRead& read) {
  std::unordered_map<std::uint64_t, PslfConverter> converters;
  for (const EpcRecord& record : read.records("dc converter data")) {
    read.set_span(record);
    auto converter = read_pslf_converter(record);
    if (!converter.ok()) {
      record_finding(read.findings, k_read_pslf_record_dropped,
                     core::str_cat("dc converter at line ", record.line,
                                   " not mapped: ", display_case_error(converter.error())));
      continue;
    }
    auto [dc_bus, entry] = std::move(converter).value();
    // The last converter on a DC bus wins. The finding names the earlier one, so it has to be
    // written before the entry is overwritten.
    if (auto found = converters.find(dc_bus); found != converters.end()) {
      record_finding(read.findings, k_read_pslf_record_dropped,
                     core::str_cat("dc converter at line ", found->second.line, " not mapped: the converter at line ",
                                   entry.line, " replaces it on DC bus ", dc_bus));
      found->second = std::move(entry);
    } else {
      converters.emplace(dc_bus, std::move(entry));
    }
  }
  read.clear_span();

  EpcTokens tokens;
  for (const EpcRecord& record : read.records("dc line data")) {
    read.set_span(record);
    epc_record_tokens(record, tokens);
    const Tokens lhs = tokens.lhs();
    const Tokens rhs = tokens.rhs();
    const std::uint64_t line = record.line;
    // The lambda gives the macro something to return from: an unreadable field ends this one line
    // and not the whole function.
    const auto build = [&]() -> CaseResult<Hvdc> {
      PSLF_ASSIGN_OR_RETURN(const std::uint64_t from_dc, read_epc_required_id(lhs, 0, "dc line from bus", line));
      PSLF_ASSIGN_OR_RETURN(const std::uint64_t to_dc, read_epc_required_id(lhs, 3, "dc line to bus", line));
      // The table is not added to after the first pass, so these iterators stay valid while the
      // line is built.
      const auto a = converters.find(from_dc);
      if (a == converters.end()) {
        return pslf_error(core::str_cat("dc line references DC bus ", from_dc, " with no converter"));
      }
      const auto b = converters.find(to_dc);
      if (b == converters.end()) {
        return pslf_error(core::str_cat("dc line references DC bus ", to_dc, " with no converter"));
      }
      PSLF_ASSIGN_OR_RETURN(const bool status, read_epc_status(rhs, "dc line status", line));
      PSLF_ASSIGN_OR_RETURN(const double rate1, read_epc_number(rhs, 6, 0.0, "dc line rate1", line));
      const PslfConverter& from = a->second;
      const PslfConverter& to = b->second;
      // A zero, negative or NaN rate1 counts as unstated, and the larger converter power stands
      // in. Powers of -300 and 290 then give limits of -300 to 300.
      const double rating = rate1 > 0.0 ? rate1 : larger_magnitude(from.p, to.p);
      const bool unmapped = from.has_unmapped_values || to.has_unmapped_values ||
                            count_nonzero(rhs) > (status ? 1u : 0u) + (rate1 != 0.0 ? 1u : 0u);
      Hvdc hvdc;
      hvdc.from = from.ac_bus;
      hvdc.to = to.ac_bus;
      hvdc.pf = from.p;
      hvdc.pt = to.p;
      hvdc.qf = from.q;
      hvdc.qt = to.q;
      hvdc.vf = 1.0;
      hvdc.vt = 1.0;
      hvdc.pmax = rating;
      hvdc.pmin = -rating;
      // The reactive range runs from 0 to the scheduled value: q of 40 gives 0 to 40, and q of -40
      // gives -40 to 0.
      hvdc.qminf = std::min(from.q, 0.0);
      hvdc.qmaxf = std::max(from.q, 0.0);
      hvdc.qmint = std::min(to.q, 0.0);
      hvdc.qmaxt = std::max(to.q, 0.0);
      // The link is in service only when the line and both converters are.
      hvdc.in_service = status && from.in_service && to.in_service;
      ExtrasBuilder extras;
      attach_epc_extras(extras, tokens, 8, 20);
      if (from.has_extras) extras.object("pslf_from_converter", from.extras);
      if (to.has_extras) extras.object("pslf_to_converter", to.extras);
      hvdc.extras = extras.finish();
      // Set after the last step that can return an error, so a dropped line does not mark its
      // converters as used. A converter may serve more than one line.
      a->second.used = true;
      b->second.used = true;
      if (unmapped) {
        record_finding(read.findings, k_read_pslf_retained_source_only,
                       "PSLF DC line/converter data mapped to BalancedNetwork HVDC with unsupported control fields "
                       "retained in extras");
      }
      return hvdc;
    };
    auto hvdc = build();
    if (!hvdc.ok()) {
      record_finding(read.findings, k_read_pslf_record_dropped,
                     core::str_cat("dc line at line ", line, " not mapped: ", display_case_error(hvdc.error())));
      continue;
    }
    read.hvdc.push_back(std::move(hvdc).value());
  }
  read.clear_span();

  // The table's iteration order is unspecified, so the leftovers are gathered and sorted by line
  // number to give findings in a repeatable order. Replaced converters are no longer in the table
  // and are not reported again.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> unused;  // line, DC bus
  for (const auto& [dc_bus, converter] : converters) {
    if (!converter.used) unused.emplace_back(converter.line, dc_bus);
  }
  std::sort(unused.begin(), unused.end());
  for (const auto& [line, dc_bus] : unused) {
    record_finding(read.findings, k_read_pslf_record_dropped,
                   core::str_cat("dc converter at line ", line, " not mapped: no dc line references DC bus ", dc_bus));
  }
}

}  // namespace kelvane::tx::pslf_detail
