// PSS/E .raw record readers of the switched shunt, two-terminal DC and system-wide sections.
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/validation/text.h"
#include "tx/format/mod/text_cells.h"
#include "tx/format/psse/findings.h"
#include "tx/format/psse/reader_internal.h"

namespace kelvane::tx::psse_detail {
namespace {

// The fields of a DC tail default: cut at ", " and trimmed of single quotes.
constexpr std::string_view k_control_tail_default[] = {"0.0", "0.0", "0.0", "I", "0.0", "20", "1.0"};
// These sixteen texts leave out the bridge count, so dc_tail removes a zero count from a
// seventeen-field tail before comparing against them.
constexpr std::string_view k_converter_tail_default[] = {"1",    "15.0", "5.0",     "0.0", "0.0", "0.0",
                                                         "1.0",  "1.0",  "1.5",     "0.51", "0.00625", "0",
                                                         "0",    "0",    "1",       "0.0"};

// Stores the fields of `line` from `start` under `key` unless they equal the default.
template <std::size_t N>
void dc_tail(ExtrasBuilder& extras, const PsseRecord& line, std::size_t start, std::string_view key,
             const std::string_view (&fallback)[N], bool converter, bool bridges_last = false) {
  std::vector<std::string_view> tail;
  // Fields before `start` are left out because the caller reads them into typed members itself.
  for (std::size_t i = start; i < line.size(); ++i) tail.push_back(line.field(i));
  // Revision 34 states the bridge count last (after XCAP); the tail keeps it after IC, where
  // revision 35 states it, so that every writer finds it in one place.
  if (converter && bridges_last && tail.size() == 17) std::rotate(tail.begin() + 12, tail.end() - 1, tail.end());
  // The comparison works on a copy, so dropping the bridge count below does not change the tail
  // that is stored.
  std::vector<std::string_view> compared = tail;
  // A zero bridge count says nothing beyond the default, so a seventeen-field tail shrinks to
  // sixteen and can still match. Any other count stays in, and the length alone then makes the
  // tail differ.
  if (converter && compared.size() == 17 && compared[12] == "0") compared.erase(compared.begin() + 12);
  // The match is by length and then by exact text, not by number: a tail that is cut short, or
  // that writes "15" where the default has "15.0", counts as different and is stored.
  bool same = compared.size() == N;
  for (std::size_t i = 0; same && i < N; ++i) same = compared[i] == fallback[i];
  if (!same) extras.add_texts(std::string{key}, std::move(tail));
}

}  // namespace

// ---- Switched shunts ----

CaseResult<SwitchedShuntRead> read_psse_switched_shunt(const PsseRecord& record, std::uint32_t revision,
                                                       FindingCollector& context) {
  const bool v35 = revision >= 35;
  // Revision 35 has one more field at index 1, which moves the next ones up by one. From NREG at
  // index 8 on it has a second extra field, so the later indices (9, 10, 11, 12) are two above the
  // older ones (7, 8, 9, 10).
  const std::size_t offset = v35 ? 1 : 0;
  SwitchedShuntRead out;
  Shunt& shunt = out.shunt;
  SwitchedShuntControl control;
  PSSE_ASSIGN_OR_RETURN(shunt.bus, psse_id_field(record, 0));
  PSSE_ASSIGN_OR_RETURN(const std::int64_t modsw, psse_int_field(record, 1 + offset, 1));
  PSSE_ASSIGN_OR_RETURN(const std::int64_t adjm, psse_int_field(record, 2 + offset, 0));
  PSSE_ASSIGN_OR_RETURN(const std::uint64_t regulated, psse_id_field(record, 6 + offset));
  // A regulated bus of 0 means none was stated, and control_bus then stays unset.
  if (regulated != 0) control.control_bus = regulated;
  const std::size_t first = v35 ? 12 : 10;
  // A block is S, N, B in revision 35 and N, B before it. Block 2 thus starts at 12 + 3 = 15 in
  // revision 35 and at 10 + 2 = 12 in older records.
  const std::size_t width = v35 ? 3 : 2;
  for (std::size_t k = 1;; ++k) {
    const std::size_t at = first + (k - 1) * width;
    // A block the record does not hold in full ends the list, so no partial block is read.
    if (record.size() < at + width) break;
    if (v35) {
      PSSE_ASSIGN_OR_RETURN(const std::int64_t status, psse_int_field(record, at, 1));
      // Only a status the record really states is reported; one that is left out reads as 1.
      if (record.stated(at) && status != 1) {
        record_finding(context, k_read_psse_field_dropped,
                       core::str_cat("PSS/E switched shunt at bus ", shunt.bus, " block ", k, " has S=", status,
                                     "; block status is not represented and the block was retained as enabled"));
      }
    }
    // N and B are the last two fields of a block in both layouts, which gives at + 1 for width 3
    // and at for width 2.
    const std::size_t n_at = at + width - 2;
    PSSE_ASSIGN_OR_RETURN(const std::int64_t steps, psse_int_field(record, n_at, 0));
    PSSE_ASSIGN_OR_RETURN(const double b, psse_real_field(record, n_at + 1, 0.0));
    // The first block with neither steps nor susceptance ends the list, and blocks after it are
    // not read. A block with zero steps but a nonzero B is kept.
    if (steps == 0 && b == 0.0) break;
    // The range is tested before the cast, which would otherwise wrap: -3 becomes 0 and 5000000000
    // becomes 4294967295. The comparison below widens back to 64 bits, so it notices either
    // change.
    const std::uint32_t clamped = steps < 0 ? 0u : steps > 4294967295LL ? 4294967295u : static_cast<std::uint32_t>(steps);
    if (clamped != steps) {
      record_finding(context, k_read_psse_value_substituted,
                     core::str_cat("PSS/E switched shunt at bus ", shunt.bus, " block ", k, " has N=", steps,
                                   steps < 0 ? "; a negative step count gives the block no steps"
                                             : "; the step count was read as 4294967295, the most a block holds"));
    }
    control.blocks.push_back(ShuntBlock{clamped, 0.0, b});
  }
  PSSE_ASSIGN_OR_RETURN(control.vhigh, psse_real_field(record, 4 + offset, 0.0));
  PSSE_ASSIGN_OR_RETURN(control.vlow, psse_real_field(record, 5 + offset, 0.0));
  PSSE_ASSIGN_OR_RETURN(control.rmpct, psse_real_field(record, v35 ? 9 : 7, 100.0));
  control.mode = modsw == 0   ? SwitchedShuntMode::locked
                 : modsw == 1 ? SwitchedShuntMode::continuous
                              : SwitchedShuntMode::discrete;
  // The code that the typed mode stands for. MODSW 4 reads as discrete, code 2, and since 4
  // differs from 2 the stated value is kept in psse_modsw; MODSW 2 needs no extra.
  const std::int64_t mode_code = modsw == 0 ? 0 : modsw == 1 ? 1 : 2;
  ExtrasBuilder extras;
  if (v35) extras.circuit_extra(record, 1);
  if (modsw != mode_code) extras.add_int("psse_modsw", modsw);
  if (adjm != 0) extras.add_int("psse_adjm", adjm);
  extras.text_extra(record, v35 ? 10 : 8, "psse_rmidnt");
  if (v35) {
    PSSE_ASSIGN_OR_RETURN(const std::int64_t nreg, psse_int_field(record, 8, 0));
    // Checked before narrowing to 32 bits. Unlike a step count, an NREG out of range fails the
    // record instead of being clamped.
    if (nreg < std::numeric_limits<std::int32_t>::min() || nreg > std::numeric_limits<std::int32_t>::max()) {
      return psse_format_error("switched shunt NREG is outside the i32 range");
    }
    out.nreg = static_cast<std::int32_t>(nreg);
  }
  PSSE_ASSIGN_OR_RETURN(shunt.b, psse_real_field(record, v35 ? 11 : 9, 0.0));
  PSSE_ASSIGN_OR_RETURN(shunt.in_service, psse_status_field(record, 3 + offset));
  shunt.g = 0.0;
  shunt.control = std::move(control);
  shunt.extras = extras.finish();
  return out;
}

// ---- Two-terminal DC lines ----

CaseResult<Hvdc> read_psse_two_terminal_dc(const std::array<const PsseRecord*, 3>& lines, std::size_t hvdc_count,
                                           std::uint32_t revision, FindingCollector& context) {
  const PsseRecord& line1 = *lines[0];
  // Counted from one, after the lines already read; it names the record in findings and forms the
  // default name compared below.
  const std::size_t number = hvdc_count + 1;
  PSSE_ASSIGN_OR_RETURN(const std::int64_t mdc, psse_int_field(line1, 1, 1));
  PSSE_ASSIGN_OR_RETURN(const double rdc, psse_real_field(line1, 2, 0.0));
  PSSE_ASSIGN_OR_RETURN(const double setvl, psse_real_field(line1, 3, 0.0));
  PSSE_ASSIGN_OR_RETURN(const double vschd, psse_real_field(line1, 4, 0.0));
  // Both ends start at the scheduled value without losses. This stands for a blocked line (MDC 0)
  // and for a power schedule without a positive voltage.
  double pf = setvl;
  double pt = setvl;
  bool at_inverter = false;
  bool current_without_voltage = false;
  if (mdc == 1 && vschd > 0.0) {
    // A negative demand is the power at the inverter, so the loss is added on the rectifier side.
    // With SETVL -100, VSCHD 500 and RDC 10 the ratio is 0.2 and the loss 0.4, giving pt 100 and
    // pf 100.4.
    if (setvl < 0.0) {
      pt = -setvl;
      const double ratio = pt / vschd;
      pf = ratio * ratio * rdc + pt;
      at_inverter = true;
    } else {
      // Here the demand is the power at the rectifier and the loss comes off the other end: SETVL
      // 100 with the same voltage and resistance gives pf 100 and pt 99.6.
      const double ratio = setvl / vschd;
      pf = setvl;
      pt = setvl - ratio * ratio * rdc;
    }
  } else if (mdc == 2 && vschd > 0.0) {
    // The schedule is in amperes; kiloamperes times kilovolts give megawatts. 1000 A at 500 kV
    // over 10 ohms gives pf 500 and pt 490.
    const double current = setvl / 1000.0;
    pf = current * vschd;
    pt = pf - current * current * rdc;
  } else if (mdc == 2) {
    pf = 0.0;
    pt = 0.0;
    current_without_voltage = true;
  }
  // A tiny scheduled voltage can make the squared ratio overflow to infinity. The inverter mark is
  // cleared too, since the zeros no longer follow from a demand at that end.
  if (!std::isfinite(pf) || !std::isfinite(pt)) {
    pf = 0.0;
    pt = 0.0;
    at_inverter = false;
    record_finding(context, k_read_psse_value_substituted,
                   core::str_cat("two-terminal DC record ", number,
                                 " states a drop model that does not evaluate to a finite power; both ends read as "
                                 "zero"));
  }
  if (current_without_voltage) {
    record_finding(context, k_read_psse_value_substituted,
                   core::str_cat("two-terminal DC record ", number,
                                 " schedules a current with no scheduled voltage; the demand cannot be priced into "
                                 "power and both ends read as zero"));
  }
  ExtrasBuilder extras;
  const std::string_view name = line1.field(0);
  // The default name is not stored: the third line named "DC3" gets no extra, while the same name
  // on another line does.
  if (!name.empty() && name != core::str_cat("DC", number)) extras.add_text("psse_dc_name", name);
  // Modes 0 and 1 need no extra because in_service below already tells them apart.
  if (mdc != 0 && mdc != 1) extras.add_int("psse_dc_mdc", mdc);
  if (rdc != 0.0) extras.add_real("psse_dc_rdc", rdc);
  if (vschd != 0.0) extras.add_real("psse_dc_vschd", vschd);
  if (at_inverter) extras.add_bool("psse_dc_setvl_at_inverter", true);
  // The powers are zero in this case, so the scheduled current survives only here.
  if (current_without_voltage) extras.add_real("psse_dc_setvl", setvl);
  dc_tail(extras, line1, 5, "psse_dc_control_tail", k_control_tail_default, false);
  // Field 0 of each converter line is its bus, read below, so the tail starts at 1. The bridge
  // count is moved only for revision 34, which puts it last.
  dc_tail(extras, *lines[1], 1, "psse_dc_rectifier_tail", k_converter_tail_default, true, revision == 34);
  dc_tail(extras, *lines[2], 1, "psse_dc_inverter_tail", k_converter_tail_default, true, revision == 34);
  Hvdc hvdc;
  // The second line is the rectifier and gives the from side; the third is the inverter and gives
  // the to side.
  PSSE_ASSIGN_OR_RETURN(hvdc.from, psse_id_field(*lines[1], 0));
  PSSE_ASSIGN_OR_RETURN(hvdc.to, psse_id_field(*lines[2], 0));
  hvdc.in_service = mdc != 0;
  hvdc.pf = pf;
  hvdc.pt = pt;
  hvdc.qf = 0.0;
  hvdc.qt = 0.0;
  hvdc.vf = 1.0;
  hvdc.vt = 1.0;
  hvdc.pmin = 0.0;
  // Absolute values are used because an end can be negative, as when a negative demand has no
  // scheduled voltage.
  hvdc.pmax = std::max(std::fabs(pf), std::fabs(pt));
  hvdc.extras = extras.finish();
  return hvdc;
}

// ---- System-wide records ----

std::optional<bool> parse_psse_solver_flag(std::string_view value) {
  // Numbers are tried first, and any nonzero one counts as on, so "2" is true and "0" false. Words
  // match in any letter case, and other text gives no value.
  if (const auto number = psse_finite_number(value)) return *number != 0.0;
  const std::string upper = core::ascii_upper(value);
  if (upper == "ON" || upper == "YES" || upper == "ENABLED") return true;
  if (upper == "NO" || upper == "OFF" || upper == "DISABLED") return false;
  return std::nullopt;
}

// Fills solver fields from KEY=VALUE tokens, where the record name decides which keys are known. A
// bad token gets a finding and reading goes on. When a key repeats, the last one wins, even if its
// value cannot be read and so clears the earlier one.
void read_psse_system_wide_record(const PsseRecord& record, SolverParams& solver, FindingCollector& context) {
  if (record.empty()) return;
  const std::string name = core::ascii_upper(record.field(0));
  if (name != "GENERAL" && name != "NEWTON" && name != "SOLVER") {
    record_finding(context, k_read_psse_field_dropped,
                   core::str_cat("PSS/E system wide ", name,
                                 " record has no typed representation; retained only in the same format source"));
    return;
  }
  constexpr std::string_view k_number = "a finite number";
  constexpr std::string_view k_count = "a nonnegative integer in the u32 range";
  constexpr std::string_view k_flag = "a finite number or ENABLED/DISABLED, ON/OFF, or YES/NO";
  for (std::size_t i = 1; i < record.size(); ++i) {
    const std::string_view field = record.field(i);
    if (field.empty()) continue;
    // The first equals sign splits the token; any later one belongs to the value.
    const std::size_t equals = field.find('=');
    if (equals == std::string_view::npos) {
      record_finding(context, k_read_psse_field_dropped,
                     core::str_cat("PSS/E system wide ", name, " token ", psse_quoted(field),
                                   " is not a KEY=VALUE field; retained only in the same format source"));
      continue;
    }
    const std::string key = core::ascii_upper(trim_white_space(field.substr(0, equals)));
    const std::string_view value = trim_white_space(field.substr(equals + 1));
    // A known key selects one of three destinations: a real member, a flag member or the iteration
    // count, which has its own mark because its type differs. Unknown keys leave the loop step
    // before anything is stored.
    std::optional<double>* number_member = nullptr;
    std::optional<bool>* flag_member = nullptr;
    bool count_member = false;
    std::string_view expected;
    if (name == "GENERAL" && key == "THRSHZ") {
      number_member = &solver.zero_impedance_threshold;
      expected = k_number;
    } else if (name == "NEWTON" && key == "TOLN") {
      number_member = &solver.newton_tolerance;
      expected = k_number;
    } else if (name == "NEWTON" && key == "ITMXN") {
      count_member = true;
      expected = k_count;
    } else if (name == "SOLVER" && key == "ACTAPS") {
      flag_member = &solver.adjust_taps;
    } else if (name == "SOLVER" && key == "AREAIN") {
      flag_member = &solver.adjust_area_interchange;
    } else if (name == "SOLVER" && key == "PHSHFT") {
      flag_member = &solver.adjust_phase_shift;
    } else if (name == "SOLVER" && key == "DCTAPS") {
      flag_member = &solver.adjust_dc_taps;
    } else if (name == "SOLVER" && key == "SWSHNT") {
      flag_member = &solver.adjust_switched_shunt;
    } else {
      record_finding(context, k_read_psse_field_dropped,
                     core::str_cat("PSS/E system wide ", name, ".", key,
                                   " has no typed representation; retained only in the same format source"));
      continue;
    }
    if (flag_member != nullptr) expected = k_flag;
    bool accepted = false;
    if (number_member != nullptr) {
      const auto number = psse_finite_number(value);
      *number_member = number;
      accepted = number.has_value();
    } else if (count_member) {
      const auto number = psse_finite_number(value);
      // The whole-number and range tests come before the cast, which is undefined for a double
      // that does not fit. "20.0" is accepted as 20, while "20.5" and "-1" are refused.
      accepted = number && std::trunc(*number) == *number && *number >= 0.0 && *number <= 4294967295.0;
      solver.max_iterations = accepted ? std::optional<std::uint32_t>{static_cast<std::uint32_t>(*number)}
                                       : std::nullopt;
    } else {
      *flag_member = parse_psse_solver_flag(value);
      accepted = flag_member->has_value();
    }
    if (!accepted) {
      record_finding(context, k_read_psse_value_substituted,
                     core::str_cat("PSS/E system wide ", name, ".", key, " value ", psse_quoted(value), " is not ",
                                   expected, "; left the typed solver field unset"));
    }
  }
}

}  // namespace kelvane::tx::psse_detail
