// PSS/E .raw record readers of the branch, system switching device and transformer sections.
#include <cmath>
#include <limits>

#include "core/validation/text.h"
#include "tx/collect/number_text.h"
#include "tx/format/mod/numeric_constants.h"
#include "tx/format/psse/findings.h"
#include "tx/format/psse/reader_internal.h"

namespace kelvane::tx::psse_detail {
namespace {

// RATE4 .. RATE12 of a record whose RATE1 stands at `rate1`.
CaseResult<std::vector<BranchRatingSet>> read_psse_rating_sets(const PsseRecord& record, std::size_t rate1) {
  // RATE1 to RATE3 have their own fields on the branch, so the loop starts at RATE4, which stands
  // three places after `rate1`. With `rate1` at 7 it covers positions 10 to 18; with 3 (a winding
  // line) it covers 6 to 14, just ahead of COD at 15.
  std::vector<BranchRatingSet> sets;
  for (std::size_t n = 4; n <= 12; ++n) {
    PSSE_ASSIGN_OR_RETURN(const double value, psse_real_field(record, rate1 + n - 1, 0.0));
    // A rating within `k_epsilon` of zero counts as not given and is skipped. The set keeps its
    // RATE number as its name, so a gap is harmless: RATE4 and RATE7 alone give two sets that can
    // still be told apart.
    if (std::fabs(value) > k_epsilon) sets.push_back(BranchRatingSet{core::str_cat("RATE", n), value});
  }
  return sets;
}

// The transformer's label in findings and errors: "{I}-{J}-{K} id {CKT quoted}".
std::string transformer_label(const PsseRecord& line) {
  // An omitted bus shows as "?" so that the label keeps its three-part shape. An omitted CKT
  // leaves nothing after "id ".
  const auto part = [&](std::size_t position) -> std::string_view {
    return line.stated(position) ? line.field(position) : std::string_view{"?"};
  };
  std::string label = core::str_cat(part(0), "-", part(1), "-", part(2), " id ");
  if (line.stated(3)) label += psse_quoted(line.field(3));
  return label;
}

// How the record states its winding ratios (`cw`) and impedances (`cz`). Both default to 1, the
// code under which the converters return values unchanged. The third code, CM, is read where the
// magnetizing data is converted.
struct CodeWords {
  std::int64_t cw = 1;
  std::int64_t cz = 1;
};

// Reads one code strictly as a whole number: empty text gives 1, "2.0" gives 2, and "2.5" or text
// that is no finite number fails the read. A whole number with no meaning, such as 7, passes here
// and becomes a finding in the converter that uses it.
CaseResult<std::int64_t> code_word(const PsseRecord& line, std::size_t position) {
  const std::string_view text = line.field(position);
  if (text.empty()) return std::int64_t{1};
  const auto value = psse_finite_number(text);
  if (!value || std::trunc(*value) != *value) return psse_field_error(position, text);
  return psse_saturating_int(*value);
}

// Both codes stand on the first line of the record but govern the later ones, so the transformer
// readers call this before converting any ratio or impedance.
CaseResult<CodeWords> read_psse_code_words(const PsseRecord& line) {
  CodeWords words;
  PSSE_ASSIGN_OR_RETURN(words.cw, code_word(line, 4));
  PSSE_ASSIGN_OR_RETURN(words.cz, code_word(line, 5));
  return words;
}

// Base voltage of a bus from the map: (in map, value).
std::pair<bool, double> base_voltage(const BusMap<double>& map, std::uint64_t bus) {
  // An unknown bus yields 0.0, which `positive_finite` rejects, so callers that look only at the
  // value treat a missing bus like one without a usable base voltage.
  const auto found = map.find(bus);
  if (found == map.end()) return {false, 0.0};
  return {true, found->second};
}

// NaN fails the first comparison and infinity the second, so a value that passes can be used as a
// divisor.
bool positive_finite(double value) { return value > 0.0 && std::isfinite(value); }

// Names used in the text of findings. Both members are views, so the label string they point to
// must outlive this object; the transformer readers keep it in a local for the whole record.
struct WindingNames {
  std::string_view label;          // the transformer label
  std::string_view winding_label;  // "winding 1" ...
};

// A winding ratio (or RMA/RMI) in per unit of the bus base voltage.
double convert_psse_ratio(double value, double nomv, std::int64_t cw, std::uint64_t bus, double base,
                          const WindingNames& names, std::string_view quantity, FindingCollector& context) {
  // CW=1 states the ratio in per unit of the bus base already, so no base voltage is needed and
  // none is checked.
  if (cw == 1) return value;
  if (cw == 2 || cw == 3) {
    if (positive_finite(base)) {
      // CW=2 states the winding voltage in kV: 141.45 kV at a 138 kV bus gives 1.025. CW=3 states
      // it in per unit of NOMV: 1.0 with NOMV 230 at a 220 kV bus gives 230/220, about 1.045. A
      // NOMV of zero or below stands for the bus base.
      if (cw == 2) return value / base;
      // The voltage ratio first: a winding rated at its bus's base voltage keeps WINDV as stated.
      const double nominal = nomv > 0.0 ? nomv : base;
      return value * (nominal / base);
    }
    // Without a usable base the number is kept unscaled and the substitution is reported, so the
    // read goes on.
    record_finding(context, k_read_psse_value_substituted,
                   core::str_cat("PSS/E transformer ", names.label, " ", names.winding_label, ": CW=", cw,
                                 " needs a positive bus base kV for bus ", bus, "; read ", quantity,
                                 " as a p.u. tap ratio"));
    return value;
  }
  record_finding(context, k_read_psse_value_unsupported,
                 core::str_cat("PSS/E transformer ", names.label, " ", names.winding_label, ": unsupported CW=", cw,
                               "; read ", quantity, " as a p.u. tap ratio"));
  return value;
}

// Reads WINDV and NOMV from the start of a winding line and returns the ratio in per unit of the
// base voltage of `bus`. The result can be zero when WINDV is stated as zero, so callers must
// check before dividing by it.
CaseResult<double> read_psse_winding_ratio(const PsseRecord& line, std::uint64_t bus, std::int64_t cw,
                                           const BusMap<double>& map, const WindingNames& names,
                                           FindingCollector& context) {
  const auto [known, base] = base_voltage(map, bus);
  double fallback = 1.0;
  // An omitted WINDV means nominal ratio. Under CW=2 the field is in kV, so the default has to be
  // the bus base for the conversion to bring it back to 1.0; under the other codes 1.0 is right as
  // it is.
  if (cw == 2 && known) fallback = base > 0.0 ? base : 1.0;
  PSSE_ASSIGN_OR_RETURN(const double windv, psse_real_field(line, 0, fallback));
  PSSE_ASSIGN_OR_RETURN(const double nomv, psse_real_field(line, 1, 0.0));
  return convert_psse_ratio(windv, nomv, cw, bus, base, names, "WINDV", context);
}

// Brings the impedance of one winding pair to per unit on the system base `sbase`. `pair_base` is
// the MVA base of that pair. If the code is unsupported or the pair base unusable, the pair is
// returned as stated, with a finding.
std::pair<double, double> convert_psse_impedance(double r, double x, double pair_base, double sbase, std::int64_t cz,
                                                 std::string_view label, std::string_view pair,
                                                 FindingCollector& context) {
  // This test comes before the check of the pair base, since system-base values do not depend on
  // it and a bad SBASE should not raise a finding here.
  if (cz == 1) return {r, x};
  if (cz == 2 || cz == 3) {
    if (!positive_finite(pair_base)) {
      record_finding(context, k_read_psse_value_substituted,
                     core::str_cat("PSS/E transformer ", label, " pair ", pair, ": CZ=", cz,
                                   " impedance has invalid SBASE ", message_float(pair_base),
                                   "; read as system-base p.u."));
      return {r, x};
    }
    // CZ=2 only changes the MVA base: x = 0.1 on 50 MVA becomes 0.2 on a 100 MVA system base.
    if (cz == 2) return {r * sbase / pair_base, x * sbase / pair_base};
    // CZ=3 states the load loss in watts as `r` and the impedance magnitude on the pair base as
    // `x`. A loss of 3,000,000 W on 50 MVA gives rw = 0.06; with a magnitude of 0.1 the reactance
    // is 0.08, and on a 100 MVA system base the pair becomes 0.12 and 0.16.
    const double rw = r / 1000000.0 / pair_base;
    // `std::fma` forms the difference of squares without rounding `x * x` first, which matters
    // when the two are close. A loss larger than the magnitude gives a negative value, clamped to
    // zero below so that the square root stays defined.
    const double squared = std::fma(x, x, -(rw * rw));
    // The square root drops the sign, so it is put back from the stated `x`; a negative value
    // stays negative.
    const double xw = std::copysign(std::sqrt(std::max(squared, 0.0)), x);
    return {rw * sbase / pair_base, xw * sbase / pair_base};
  }
  record_finding(context, k_read_psse_value_unsupported,
                 core::str_cat("PSS/E transformer ", label, " pair ", pair, ": unsupported CZ=", cz,
                               "; read impedance as system-base p.u."));
  return {r, x};
}

// What a winding line says about its control. `control` is empty when every control field has its
// default. `node` travels beside it because the transformer readers return node numbers to their
// caller instead of storing them in the model.
struct ControlRead {
  std::optional<TransformerControl> control;
  std::int32_t node = 0;
};

// Positions of the winding line fields that move between the two layouts.
struct WindingLayout {
  // Zero-based field positions. The fields before COD, from WINDV to RATE3, stand at 0 to 5 in
  // each layout and are read by literal position.
  std::size_t cod, cont, node, rma, rmi, vma, vmi, ntp, tab, cr, cx, cnxa;
};
// The 0 for `node` is only a filler: these revisions have no such field, and the control reader
// looks at `node` from revision 34 on.
constexpr WindingLayout k_layout_33{6, 7, 0, 8, 9, 10, 11, 12, 13, 14, 15, 16};
// Revision 34 states NOD last (after CNXA); revision 35 states NODE after CONT.
constexpr WindingLayout k_layout_34{15, 16, 26, 17, 18, 19, 20, 21, 22, 23, 24, 25};
// With NODE at 17, each field from RMA to CNXA stands one place later than in revision 34.
constexpr WindingLayout k_layout_35{15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26};

// Revisions 32 and 33 share a layout. CNXA is the exception, and the control reader skips it below
// revision 33.
const WindingLayout& winding_layout(std::uint32_t revision) {
  return revision >= 35 ? k_layout_35 : revision == 34 ? k_layout_34 : k_layout_33;
}

// Reads the control fields of one winding line. `mva_base` is stored with the control, while
// `bus`, `cw` and `map` are needed because tap limits can be stated in the same units as WINDV.
// Malformed fields fail the read even where the control would turn out to be absent.
CaseResult<ControlRead> read_psse_transformer_control(const PsseRecord& line, std::uint32_t revision,
                                                      double mva_base, std::uint64_t bus, std::int64_t cw,
                                                      const BusMap<double>& map, const WindingNames& names,
                                                      FindingCollector& context) {
  const WindingLayout& layout = winding_layout(revision);
  PSSE_ASSIGN_OR_RETURN(const std::int64_t cod, psse_int_field(line, layout.cod, 0));
  PSSE_ASSIGN_OR_RETURN(const double cont, psse_real_field(line, layout.cont, 0.0));
  // The sign of CONT says on which side the controlled bus lies, so the bus number is taken from
  // the magnitude: -154 gives bus 154, with the side flag set further down.
  const double magnitude = std::trunc(std::fabs(cont));
  // The bound is 2^63. It must be tested before the cast, because converting a double that does
  // not fit the integer type is undefined behaviour.
  if (magnitude >= 9223372036854775808.0) {
    return psse_id_range_error(core::str_cat("field ", layout.cont), cont);
  }
  const auto controlled = static_cast<std::uint64_t>(magnitude);
  std::int64_t node = 0;
  if (revision >= 34) {
    PSSE_ASSIGN_OR_RETURN(node, psse_int_field(line, layout.node, 0));
  }
  TransformerControl control;
  control.mode = TransformerControlMode::fixed;
  // A negative COD names a mode that is switched off: -1 gives the same mode as 1, with `enabled`
  // false.
  control.enabled = cod > 0;
  const std::int64_t code = cod < 0 ? -cod : cod;
  if (code >= 1 && code <= 5) {
    // The cast relies on the enumerators having the COD numbers 1 to 5 as their values, so
    // renumbering the enum would change what is read.
    control.mode = static_cast<TransformerControlMode>(code);
  } else if (cod != 0) {
    record_finding(context, k_read_psse_value_unsupported,
                   core::str_cat("PSS/E transformer ", names.label, " ", names.winding_label, ": unsupported COD=",
                                 cod, "; read its remaining fields with fixed control"));
  }
  PSSE_ASSIGN_OR_RETURN(const double rma, psse_real_field(line, layout.rma, 1.1));
  PSSE_ASSIGN_OR_RETURN(const double rmi, psse_real_field(line, layout.rmi, 0.9));
  double tap_max = rma;
  double tap_min = rmi;
  // In these two modes RMA and RMI limit the winding ratio and so follow CW, just like WINDV. In
  // the other modes they are not converted and are stored as stated.
  if (control.mode == TransformerControlMode::voltage || control.mode == TransformerControlMode::reactive_flow) {
    PSSE_ASSIGN_OR_RETURN(const double nomv, psse_real_field(line, 1, 0.0));
    const double base = base_voltage(map, bus).second;
    tap_max = convert_psse_ratio(rma, nomv, cw, bus, base, names, "RMA", context);
    tap_min = convert_psse_ratio(rmi, nomv, cw, bus, base, names, "RMI", context);
  }
  PSSE_ASSIGN_OR_RETURN(const double vma, psse_real_field(line, layout.vma, 1.1));
  PSSE_ASSIGN_OR_RETURN(const double vmi, psse_real_field(line, layout.vmi, 0.9));
  PSSE_ASSIGN_OR_RETURN(const std::int64_t ntp, psse_int_field(line, layout.ntp, 33));
  double cnxa = 0.0;
  // Below revision 33 the field is not looked up and the angle stays 0.0, which also keeps it out
  // of the presence test.
  if (revision >= 33) {
    PSSE_ASSIGN_OR_RETURN(cnxa, psse_real_field(line, layout.cnxa, 0.0));
  }
  ControlRead out;
  // The test uses the raw `rma` and `rmi`, not the converted limits, since a converted default
  // would no longer equal 1.1 or 0.9. A line that spells out each default gives the same result as
  // one that omits them: no control.
  const bool present = controlled != 0 || node != 0 || cod != 0 || rma != 1.1 || rmi != 0.9 || vma != 1.1 ||
                       vmi != 0.9 || ntp != 33 || cnxa != 0.0;
  if (present) {
    if (controlled != 0) control.controlled_bus = controlled;
    // Requiring a nonzero bus covers a CONT such as -0.4, which is negative but truncates to bus
    // 0.
    control.controlled_bus_on_winding_side = cont < 0.0 && controlled != 0;
    control.tap_min = tap_min;
    control.tap_max = tap_max;
    control.band_min = vmi;
    control.band_max = vma;
    // Tap positions are clamped to the unsigned 32-bit range: -5 becomes 0 and 5000000000 becomes
    // 4294967295.
    control.ntp = ntp < 1 ? 0u : ntp > 4294967295LL ? 4294967295u : static_cast<std::uint32_t>(ntp);
    control.mva_base = mva_base;
    // For asymmetric flow control the angle is part of the control, so even a stated zero is
    // stored. In the other modes it is stored only when nonzero.
    if (control.mode == TransformerControlMode::asymmetric_active_flow || cnxa != 0.0) {
      control.winding_connection_angle = cnxa;
    }
    out.control = control;
  }
  // A node number identifies something, so one that does not fit is an error and is not clamped
  // the way NTP is. The check must come before the narrowing cast.
  if (node < std::numeric_limits<std::int32_t>::min() || node > std::numeric_limits<std::int32_t>::max()) {
    return psse_format_error(core::str_cat("transformer ", names.winding_label, " NODE is outside the i32 range"));
  }
  out.node = static_cast<std::int32_t>(node);
  return out;
}

// Conductance and susceptance at the winding 1 bus as the record places them. Callers still have
// to multiply by the squared winding ratio.
struct Magnetizing {
  double g = 0;
  double b = 0;
};

// Turns MAG1 and MAG2 into an admittance in per unit on the system base, as directed by CM. All
// the fields are read before CM is examined, so a malformed SBASE1-2 or NOMV1 fails the read even
// under CM=1, which does not use them.
CaseResult<Magnetizing> convert_psse_magnetizing(const PsseRecord& line1, const PsseRecord& line2,
                                                 const PsseRecord& line3, std::uint64_t bus_i, double sbase,
                                                 const BusMap<double>& map, std::string_view label,
                                                 FindingCollector& context) {
  PSSE_ASSIGN_OR_RETURN(const double mag1, psse_real_field(line1, 7, 0.0));
  PSSE_ASSIGN_OR_RETURN(const double mag2, psse_real_field(line1, 8, 0.0));
  PSSE_ASSIGN_OR_RETURN(const double sbase12, psse_real_field(line2, 2, sbase));
  const double base = base_voltage(map, bus_i).second;
  PSSE_ASSIGN_OR_RETURN(const double nomv1, psse_real_field(line3, 1, base));
  PSSE_ASSIGN_OR_RETURN(const std::int64_t cm, psse_int_field(line1, 6, 1));
  if (cm == 1) return Magnetizing{mag1, mag2};
  if (cm == 2) {
    // A stated NOMV1 of zero means the same as an omitted one: the bus base voltage.
    const double nominal = nomv1 > 0.0 ? nomv1 : base;
    if (positive_finite(sbase) && positive_finite(sbase12) && positive_finite(base) && nominal > 0.0) {
      // The test data refers to the nominal winding voltage, while the result is in per unit of
      // the bus base, hence the squared ratio: base 220 and nominal 230 give k of about 0.915.
      const double ratio = base / nominal;
      const double k = ratio * ratio;
      // CM=2 states the no-load loss in watts and the exciting current in per unit on the winding
      // base. With k = 1, a 100 MVA system and a 50 MVA winding, 60000 W gives g = 0.0006 and a
      // current of 0.002 gives y = 0.001, so b = -0.0008.
      const double g = mag1 / (sbase * 1000000.0) * k;
      const double y = mag2 * (sbase12 / sbase) * k;
      const double squared = std::fma(y, y, -(g * g));
      // The susceptance is negative because the magnetizing branch is inductive.
      if (squared >= 0.0) return Magnetizing{g, -std::sqrt(squared)};
      record_finding(context, k_read_psse_value_substituted,
                     core::str_cat("PSS/E transformer ", label, ": CM=2 exciting current magnitude ",
                                   message_float(y), " is below conductance ", message_float(g),
                                   "; set magnetizing susceptance to 0"));
      // The loss alone already exceeds the stated magnitude, so no real susceptance fits; the
      // conductance is kept.
      return Magnetizing{g, 0.0};
    }
    record_finding(context, k_read_psse_value_substituted,
                   core::str_cat("PSS/E transformer ", label,
                                 ": CM=2 magnetizing data needs positive system, winding, bus-voltage, and "
                                 "nominal-voltage bases; read MAG1/MAG2 as p.u. admittance"));
    return Magnetizing{mag1, mag2};
  }
  record_finding(context, k_read_psse_value_unsupported,
                 core::str_cat("PSS/E transformer ", label, ": unsupported CM=", cm,
                               "; read MAG1/MAG2 as p.u. admittance"));
  return Magnetizing{mag1, mag2};
}

// Keeps the first-line fields that the network model has no member for. The revision tests matter
// because VECGRP and ZCOD are looked up only in the revisions whose layout has them.
CaseResult<void> read_psse_transformer_extras(ExtrasBuilder& extras, const PsseRecord& line1, std::uint32_t revision) {
  PSSE_TRY(extras.int_extra(line1, 9, "psse_nmetr", 2));
  PSSE_TRY(extras.owner_extras(line1, 12));
  if (revision >= 33) extras.text_extra(line1, 20, "psse_vecgrp");
  if (revision >= 35) PSSE_TRY(extras.int_extra(line1, 21, "psse_zcod", 0));
  return {};
}

// `suffix` keeps the keys of several winding lines apart in one builder. It is empty for a
// two-winding record ("psse_tab") and "1" to "3" for a three-winding one ("psse_tab2").
CaseResult<void> read_psse_winding_extras(ExtrasBuilder& extras, const PsseRecord& line, std::uint32_t revision,
                                          std::string_view suffix) {
  const WindingLayout& layout = winding_layout(revision);
  PSSE_TRY(extras.int_extra(line, layout.tab, core::str_cat("psse_tab", suffix), 0));
  PSSE_TRY(extras.real_extra(line, layout.cr, core::str_cat("psse_cr", suffix), 0.0));
  PSSE_TRY(extras.real_extra(line, layout.cx, core::str_cat("psse_cx", suffix), 0.0));
  return {};
}

}  // namespace

// ---- Branches ----

CaseResult<void> read_psse_branch(const PsseRecord& record, std::uint32_t revision, Branch& branch) {
  // The newer layout adds a name at 6 and RATE4 to RATE12, which puts the status at 23. A record
  // therefore needs 24 fields to reach it; a shorter one is read by the older positions even in
  // revision 34 or 35, without a name or rating sets.
  const bool layout34 = revision >= 34 && record.size() >= 24;
  const std::size_t rate1 = layout34 ? 7 : 6;
  // The four shunt fields GI, BI, GJ and BJ stand together from here, directly followed by the
  // status. The two positions must move together.
  const std::size_t gi_at = layout34 ? 19 : 9;
  const std::size_t st_at = layout34 ? 23 : 13;
  ExtrasBuilder extras;
  PSSE_ASSIGN_OR_RETURN(const double b, psse_real_field(record, 5, 0.0));
  PSSE_ASSIGN_OR_RETURN(const double gi, psse_real_field(record, gi_at, 0.0));
  PSSE_ASSIGN_OR_RETURN(const double bi, psse_real_field(record, gi_at + 1, 0.0));
  PSSE_ASSIGN_OR_RETURN(const double gj, psse_real_field(record, gi_at + 2, 0.0));
  PSSE_ASSIGN_OR_RETURN(const double bj, psse_real_field(record, gi_at + 3, 0.0));
  PSSE_ASSIGN_OR_RETURN(branch.from, psse_id_field(record, 0));
  PSSE_ASSIGN_OR_RETURN(branch.to, psse_id_field(record, 1));
  if (layout34) {
    const std::string name = psse_text_field(record.field(6));
    if (!name.empty()) branch.name = name;
  }
  extras.circuit_extra(record, 2);
  PSSE_TRY(extras.int_extra(record, st_at + 1, "psse_met", 1));
  PSSE_TRY(extras.real_extra(record, st_at + 2, "psse_len", 0.0));
  PSSE_TRY(extras.owner_extras(record, st_at + 3));
  PSSE_ASSIGN_OR_RETURN(branch.r, psse_real_field(record, 3, 0.0));
  PSSE_ASSIGN_OR_RETURN(branch.x, psse_real_field(record, 4, 0.0));
  PSSE_ASSIGN_OR_RETURN(branch.rate_a, psse_real_field(record, rate1, 0.0));
  PSSE_ASSIGN_OR_RETURN(branch.rate_b, psse_real_field(record, rate1 + 1, 0.0));
  PSSE_ASSIGN_OR_RETURN(branch.rate_c, psse_real_field(record, rate1 + 2, 0.0));
  if (layout34) {
    PSSE_ASSIGN_OR_RETURN(branch.rating_sets, read_psse_rating_sets(record, rate1));
  }
  PSSE_ASSIGN_OR_RETURN(branch.in_service, psse_status_field(record, st_at));
  // The line charging B is split evenly between the ends, and each end adds its own shunt. With B
  // = 0.04, BI = 0.01 and BJ = 0, the from end gets 0.03 and the to end 0.02.
  const double half = b / 2.0;
  BranchCharging charging;
  charging.g_fr = gi;
  charging.b_fr = bi + half;
  charging.g_to = gj;
  charging.b_to = bj + half;
  branch.charging = charging;
  // The total repeats the sum of both ends, 0.05 in that example, so `b` and `charging` must be
  // changed together.
  branch.b = charging.b_fr + (half + bj);
  // A tap of 0.0 marks a branch without a ratio; the transformer reader below likewise takes 0.0
  // as a ratio of 1.
  branch.tap = 0.0;
  branch.shift = 0.0;
  branch.angmin = -360.0;
  branch.angmax = 360.0;
  branch.extras = extras.finish();
  return {};
}

// ---- System switching devices ----

CaseResult<Switch> read_psse_switching_device(const PsseRecord& record) {
  Switch device;
  PSSE_ASSIGN_OR_RETURN(device.from, psse_id_field(record, 0));
  PSSE_ASSIGN_OR_RETURN(device.to, psse_id_field(record, 1));
  // An omitted circuit counts as "1", so that the uid always has three parts.
  const std::string_view circuit = record.stated(2) ? record.field(2) : std::string_view{"1"};
  // An omitted status means closed, and so does a value other than zero.
  if (record.stated(16)) {
    PSSE_ASSIGN_OR_RETURN(const double status, psse_real_field(record, 16, 1.0));
    device.closed = status != 0.0;
  } else {
    device.closed = true;
  }
  PSSE_ASSIGN_OR_RETURN(const double rate1, psse_real_field(record, 4, 0.0));
  // A rating of zero or below leaves `thermal_rating` unset, so it is not mistaken for a limit of
  // zero.
  if (rate1 > 0.0) device.thermal_rating = rate1;
  // The circuit is part of the uid to tell parallel devices apart, as in "101-102-1" and
  // "101-102-2".
  device.uid = core::str_cat(device.from, "-", device.to, "-", circuit);
  ExtrasBuilder extras;
  if (circuit != "1") extras.add_text("psse_ckt", circuit);
  PSSE_TRY(extras.real_extra(record, 3, "psse_xpu", 0.0));
  // RATE2 stands at position 5 and RATE12 at 15, just before the status at 16. Only RATE1 has a
  // member of its own, so the rest go to extras.
  for (std::size_t slot = 2; slot <= 12; ++slot) {
    PSSE_TRY(extras.real_extra(record, 5 + slot - 2, core::str_cat("psse_rate", slot), 0.0));
  }
  PSSE_TRY(extras.int_extra(record, 17, "psse_nstat", 1));
  PSSE_TRY(extras.int_extra(record, 18, "psse_met", 1));
  PSSE_TRY(extras.int_extra(record, 19, "psse_stype", 1));
  extras.text_extra(record, 20, "psse_name");
  device.extras = extras.finish();
  return device;
}

// ---- Two-winding transformers ----

CaseResult<std::int32_t> read_psse_two_winding_transformer(const std::array<const PsseRecord*, 4>& lines,
                                                           TransformerContext& context, Branch& branch) {
  // The lines hold, in order, identity and codes, impedance, winding 1 and winding 2. The pointers
  // are dereferenced unchecked, so the caller must supply all four.
  const PsseRecord& line1 = *lines[0];
  const PsseRecord& line2 = *lines[1];
  const PsseRecord& line3 = *lines[2];
  const PsseRecord& line4 = *lines[3];
  const std::uint32_t revision = context.revision;
  PSSE_ASSIGN_OR_RETURN(const CodeWords words, read_psse_code_words(line1));
  PSSE_ASSIGN_OR_RETURN(branch.from, psse_id_field(line1, 0));
  PSSE_ASSIGN_OR_RETURN(branch.to, psse_id_field(line1, 1));
  // An omitted SBASE1-2 means the system base, under which the CZ=2 scaling has no effect.
  PSSE_ASSIGN_OR_RETURN(const double sbase12, psse_real_field(line2, 2, context.sbase));
  const std::string label = transformer_label(line1);
  PSSE_ASSIGN_OR_RETURN(const double r12, psse_real_field(line2, 0, 0.0));
  PSSE_ASSIGN_OR_RETURN(const double x12, psse_real_field(line2, 1, 0.0));
  std::tie(branch.r, branch.x) =
      convert_psse_impedance(r12, x12, sbase12, context.sbase, words.cz, label, "1-2", context.context);
  PSSE_ASSIGN_OR_RETURN(const double t1, read_psse_winding_ratio(line3, branch.from, words.cw, context.base_kv,
                                                                 WindingNames{label, "winding 1"}, context.context));
  PSSE_ASSIGN_OR_RETURN(const double t2, read_psse_winding_ratio(line4, branch.to, words.cw, context.base_kv,
                                                                 WindingNames{label, "winding 2"}, context.context));
  // A zero ratio cannot be divided by. The impedance is then left unscaled, as there is no ratio
  // to refer it through.
  if (std::fabs(t2) <= k_epsilon) {
    branch.tap = t1;
    record_finding(context.context, k_read_psse_value_substituted,
                   core::str_cat("PSS/E transformer ", label,
                                 ": winding 2 ratio is zero; used winding 1 ratio as the branch tap"));
  } else {
    // PSS/E places the impedance between the two winding ratios (bus I, t1:1, Z, 1:t2, bus J); the
    // branch states one ratio at its from end and the impedance at its to end, so Z is referred
    // through the winding 2 ratio.
    branch.tap = t1 / t2;
    // With t1 = 1.045 and t2 = 0.95 the tap is 1.1, and an x of 0.1 becomes 0.1 * 0.9025 =
    // 0.09025. This must follow the CZ conversion, which works on the impedance as the record
    // states it.
    branch.r *= t2 * t2;
    branch.x *= t2 * t2;
  }
  // Only the control of winding 1 is read, matching the branch's single ratio at its from end. Its
  // power base is that of the winding pair.
  PSSE_ASSIGN_OR_RETURN(ControlRead control,
                        read_psse_transformer_control(line3, revision, sbase12, branch.from, words.cw, context.base_kv,
                                                      WindingNames{label, "winding 1"}, context.context));
  branch.control = std::move(control.control);
  PSSE_ASSIGN_OR_RETURN(const Magnetizing magnetizing,
                        convert_psse_magnetizing(line1, line2, line3, branch.from, context.sbase, context.base_kv,
                                                 label, context.context));
  ExtrasBuilder extras;
  extras.circuit_extra(line1, 3);
  PSSE_TRY(read_psse_transformer_extras(extras, line1, revision));
  PSSE_TRY(read_psse_winding_extras(extras, line3, revision, ""));
  const std::string name = psse_text_field(line1.field(10));
  if (!name.empty()) branch.name = name;
  PSSE_ASSIGN_OR_RETURN(branch.rate_a, psse_real_field(line3, 3, 0.0));
  PSSE_ASSIGN_OR_RETURN(branch.rate_b, psse_real_field(line3, 4, 0.0));
  PSSE_ASSIGN_OR_RETURN(branch.rate_c, psse_real_field(line3, 5, 0.0));
  if (revision >= 34) {
    PSSE_ASSIGN_OR_RETURN(branch.rating_sets, read_psse_rating_sets(line3, 3));
  }
  PSSE_ASSIGN_OR_RETURN(branch.shift, psse_real_field(line3, 2, 0.0));
  PSSE_ASSIGN_OR_RETURN(branch.in_service, psse_status_field(line1, 11));
  // PSS/E places the magnetising admittance at the winding 1 bus; the from-side charging of a branch
  // stands behind its tap, so it carries the admittance times the squared ratio.
  const double ratio = branch.tap == 0.0 ? 1.0 : branch.tap;
  // Seen from the bus, an admittance behind the tap is divided by the squared ratio, so
  // multiplying here cancels that. With a tap of 1.1, b = -0.0008 is stored as -0.000968. The tap
  // must be final by this point.
  const double behind_tap = ratio * ratio;
  branch.b = magnetizing.b * behind_tap;
  branch.charging = BranchCharging{magnetizing.g * behind_tap, magnetizing.b * behind_tap, 0.0, 0.0};
  branch.angmin = -360.0;
  branch.angmax = 360.0;
  branch.extras = extras.finish();
  // The control's node number goes back to the caller, with 0 when none is stated.
  return control.node;
}

// ---- Three-winding transformers ----

CaseResult<std::array<std::int32_t, 3>> read_psse_three_winding_transformer(
    const std::array<const PsseRecord*, 5>& lines, TransformerContext& context, Transformer3W& transformer) {
  // The first two lines hold identity and impedances; `lines[2]` to `lines[4]` are the winding
  // lines, in the order of the buses.
  const PsseRecord& line1 = *lines[0];
  const PsseRecord& line2 = *lines[1];
  const std::uint32_t revision = context.revision;
  PSSE_ASSIGN_OR_RETURN(const CodeWords words, read_psse_code_words(line1));
  const std::string label = transformer_label(line1);
  std::array<std::int32_t, 3> nodes{};
  std::uint64_t buses[3];
  for (std::size_t k = 0; k < 3; ++k) {
    PSSE_ASSIGN_OR_RETURN(buses[k], psse_id_field(line1, k));
  }
  constexpr std::string_view k_pairs[3] = {"1-2", "2-3", "3-1"};
  for (std::size_t pair = 0; pair < 3; ++pair) {
    PSSE_ASSIGN_OR_RETURN(const double pair_base, psse_real_field(line2, 3 * pair + 2, context.sbase));
    PSSE_ASSIGN_OR_RETURN(const double r, psse_real_field(line2, 3 * pair, 0.0));
    PSSE_ASSIGN_OR_RETURN(const double x, psse_real_field(line2, 3 * pair + 1, 0.0));
    const auto [rc, xc] = convert_psse_impedance(r, x, pair_base, context.sbase, words.cz, label, k_pairs[pair],
                                                 context.context);
    // The pair base is stored with the impedance although the converted values are on the system
    // base, so the stated base is not lost.
    transformer.z[pair] = Impedance{rc, xc, pair_base};
  }
  constexpr std::string_view k_windings[3] = {"winding 1", "winding 2", "winding 3"};
  for (std::size_t k = 0; k < 3; ++k) {
    const PsseRecord& line = *lines[2 + k];
    Winding& winding = transformer.windings[k];
    winding.bus = buses[k];
    const WindingNames names{label, k_windings[k]};
    PSSE_ASSIGN_OR_RETURN(winding.tap,
                          read_psse_winding_ratio(line, buses[k], words.cw, context.base_kv, names, context.context));
    // The control gets the system base here, unlike the two-winding case: each winding belongs to
    // two pairs, whose bases can differ.
    PSSE_ASSIGN_OR_RETURN(ControlRead control,
                          read_psse_transformer_control(line, revision, context.sbase, buses[k], words.cw,
                                                        context.base_kv, names, context.context));
    // The mode ignores the sign of COD, so -4 is refused as well as 4. This fails the read instead
    // of leaving a finding.
    if (control.control && control.control->mode == TransformerControlMode::dc_line_quantity) {
      return psse_format_error(core::str_cat("transformer ", label, " ", k_windings[k],
                                             " uses COD 4 DC line quantity control, which is valid only for two "
                                             "winding transformers"));
    }
    winding.control = std::move(control.control);
    nodes[k] = control.node;
    PSSE_ASSIGN_OR_RETURN(winding.shift, psse_real_field(line, 2, 0.0));
    // NOMV is kept as stated, with 0.0 when omitted; the fallback to the bus base applies only
    // inside the ratio conversion.
    PSSE_ASSIGN_OR_RETURN(winding.nominal_kv, psse_real_field(line, 1, 0.0));
    PSSE_ASSIGN_OR_RETURN(winding.rate_a, psse_real_field(line, 3, 0.0));
    PSSE_ASSIGN_OR_RETURN(winding.rate_b, psse_real_field(line, 4, 0.0));
    PSSE_ASSIGN_OR_RETURN(winding.rate_c, psse_real_field(line, 5, 0.0));
  }
  PSSE_ASSIGN_OR_RETURN(const Magnetizing magnetizing,
                        convert_psse_magnetizing(line1, line2, *lines[2], buses[0], context.sbase, context.base_kv,
                                                 label, context.context));
  // PSS/E places the magnetising admittance at the winding 1 bus, ahead of that winding's ratio, as
  // for a two-winding record; the star point stands behind the ratio, so the admittance held there
  // is the stated one times the squared ratio.
  const double ratio = transformer.windings[0].tap == 0.0 ? 1.0 : transformer.windings[0].tap;
  // With a winding 1 tap of 1.05 the factor is 1.1025. The winding loop has to run first, since it
  // sets that tap.
  transformer.mag_g = magnetizing.g * (ratio * ratio);
  transformer.mag_b = magnetizing.b * (ratio * ratio);
  ExtrasBuilder extras;
  extras.circuit_extra(line1, 3);
  PSSE_TRY(read_psse_transformer_extras(extras, line1, revision));
  for (std::size_t k = 0; k < 3; ++k) {
    PSSE_TRY(read_psse_winding_extras(extras, *lines[2 + k], revision, k == 0 ? "1" : k == 1 ? "2" : "3"));
  }
  PSSE_ASSIGN_OR_RETURN(transformer.star_vm, psse_real_field(line2, 9, 1.0));
  PSSE_ASSIGN_OR_RETURN(transformer.star_va, psse_real_field(line2, 10, 0.0));
  // Read as an integer because the values 2 to 4 each name a winding that is out, which a plain
  // on/off status would lose.
  PSSE_ASSIGN_OR_RETURN(const std::int64_t status, psse_int_field(line1, 11, 1));
  // Only 0 takes the whole transformer out of service.
  transformer.in_service = status != 0;
  if (status >= 2 && status <= 4) {
    // One winding out of service while the other two carry power. A winding holds no status of its
    // own: the transformer stays in service, STAT is kept for the writer, and the star expansion of
    // the calculations leaves that winding open.
    const std::int64_t winding = status == 4 ? 1 : status;
    // STAT 2 and 3 name their own winding and 4 names winding 1. The value must be added before
    // `extras.finish()` below, or it would not reach the transformer.
    extras.add_int("psse_stat", status);
    record_finding(context.context, k_read_psse_retained_source_only,
                   core::str_cat("PSS/E transformer ", label, ": STAT=", status, " takes winding ", winding,
                                 " out of service; read as in service with STAT kept in extras psse_stat, and "
                                 "calculations leave that winding open"));
  }
  const std::string name = psse_text_field(line1.field(10));
  if (!name.empty()) transformer.name = name;
  transformer.extras = extras.finish();
  // The node numbers are in winding order, with 0 for a winding that states none.
  return nodes;
}

}  // namespace kelvane::tx::psse_detail
