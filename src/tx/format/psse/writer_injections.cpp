// The LOAD DATA, FIXED SHUNT DATA and GENERATOR DATA sections of the .raw writer.
#include <algorithm>
#include <cmath>

#include "core/validation/text.h"
#include "tx/collect/number_text.h"
#include "tx/format/mod/emit_vocabulary.h"
#include "tx/format/mod/text_cells.h"
#include "tx/format/mod/writer_checks.h"
#include "tx/format/psse/findings.h"
#include "tx/format/psse/text.h"
#include "tx/format/psse/writer_internal.h"

namespace kelvane::tx::psse_detail {
namespace {

// Whether a sum of components matches the typed value (relative tolerance 1e-9; NaN never does).
bool sum_matches(double sum, double typed) {
  // The scale is at least 1, so the tolerance is absolute for small values and relative for large
  // ones: 1e-9 around 0.2, but 5e-7 around 500.
  const double scale = std::max({1.0, std::fabs(sum), std::fabs(typed)});
  const double difference = std::fabs(sum - typed);
  return difference <= 1e-9 * scale;
}

}  // namespace

// Chooses each load's six components from the typed ZIP model or, failing that, from the extras,
// and uses them only when they add up to the typed p and q. The typed totals win a conflict, so a
// load edited after reading is not written with its old split.
void write_loads(WriterState& state) {
  OneBusIds ids;
  for (const Load& load : state.tables.loads) {
    const Extras& extras = load.extras;
    const std::string id = state.check_psse_identifier(extra_text(extras, "id"), load.bus, ids, "load");
    state.identify("load", load.uid, "L", id);
    // Area and zone start at 1, are replaced by those of the load's bus when it is known, and are
    // replaced again by the load's own extras when stated.
    std::uint64_t area = 1;
    std::uint64_t zone = 1;
    if (const auto found = state.bus_area.find(load.bus); found != state.bus_area.end()) {
      area = found->second.first;
      zone = found->second.second;
    }
    area = extra_unsigned(extras, "psse_area").value_or(area);
    zone = extra_unsigned(extras, "psse_zone").value_or(zone);

    // The order is that of the record: PL, QL, IP, IQ, YP, YQ. Without other information the whole
    // load is constant power.
    double components[6] = {load.p, load.q, 0.0, 0.0, 0.0, 0.0};
    const ZipLoadModel* zip = nullptr;
    if (load.voltage_model) zip = std::get_if<ZipLoadModel>(&*load.voltage_model);
    // Resets all six entries, since the branches below may already have filled some with values
    // that turned out stale.
    const auto typed_only = [&]() {
      components[0] = load.p;
      components[1] = load.q;
      for (std::size_t i = 2; i < 6; ++i) components[i] = 0.0;
    };
    if (zip != nullptr) {
      const double p_sum = zip->p_constant_power + zip->p_constant_current + zip->p_constant_impedance;
      const double q_sum = zip->q_constant_power + zip->q_constant_current + zip->q_constant_impedance;
      // Both sums must match before the split is used. Parts of 60, 30 and 10 fit a typed p of
      // 100, but a mismatch in q alone still discards the whole split.
      if (sum_matches(p_sum, load.p) && sum_matches(q_sum, load.q)) {
        components[0] = zip->p_constant_power;
        components[1] = zip->q_constant_power;
        components[2] = zip->p_constant_current;
        components[3] = zip->q_constant_current;
        components[4] = zip->p_constant_impedance;
        // YQ is an admittance and has the opposite sign convention to drawn reactive power, hence
        // the conversion here; the check of the extras further down applies the reverse one.
        components[5] = psse_yq_of_drawn_q(zip->q_constant_impedance);
        if (zip->v_nom) {
          state.note(k_emit_psse_field_dropped, core::str_cat("PSS/E load at bus ", load.bus, " id ", id,
                                                              ": nominal voltage has no load record field; dropped"));
        }
      } else {
        state.note(k_emit_psse_value_substituted,
                   core::str_cat("PSS/E load at bus ", load.bus, " id ", id,
                                 ": stale voltage model components did not match typed p/q; wrote typed p/q as "
                                 "constant power"));
        typed_only();
      }
    } else if (load.voltage_model && std::holds_alternative<ExponentialLoadModel>(*load.voltage_model)) {
      state.note(k_emit_psse_field_dropped,
                 core::str_cat("PSS/E load at bus ", load.bus, " id ", id,
                               ": exponential voltage model has no load record fields; wrote typed p/q as constant "
                               "power"));
      typed_only();
    } else {
      constexpr std::string_view k_keys[6] = {"psse_pl", "psse_ql", "psse_ip", "psse_iq", "psse_yp", "psse_yq"};
      bool any = false;
      for (std::size_t i = 0; i < 6; ++i) {
        // A key that is present but not numeric still counts as found while its component keeps
        // the starting value. The sum check then runs and decides whether the mixture can stand.
        if (extras.find(k_keys[i])) any = true;
        if (const auto value = extra_number(extras, k_keys[i])) components[i] = *value;
      }
      // The extras hold the record's fields as read: YQ with the admittance sign.
      if (any && !(sum_matches(components[0] + components[2] + components[4], load.p) &&
                   sum_matches(components[1] + components[3] + psse_drawn_q_of_yq(components[5]), load.q))) {
        // If a load was read with PL 50 and its p has since been changed to 60, the sums differ
        // and 60 is written as constant power.
        state.note(k_emit_psse_value_substituted,
                   core::str_cat("PSS/E load at bus ", load.bus, " id ", id,
                                 ": stale PL/QL/IP/IQ/YP/YQ extras did not match typed p/q; wrote typed p/q as "
                                 "constant power"));
        typed_only();
      }
    }
    const std::int64_t owner = extra_integer(extras, "psse_owner").value_or(1);
    std::optional<std::int64_t> scale;
    if (zip != nullptr && zip->scaling) {
      const double scaling = *zip->scaling;
      if (std::isfinite(scaling)) {
        const double nearest = std::round(scaling);
        // The tolerance absorbs rounding noise, so 1.0000000004 becomes 1 while 0.5 is reported
        // and not used. The upper bound is 2^63, which a signed integer cannot hold, so the
        // conversion goes through the saturating helper and not a plain cast.
        if (std::fabs(scaling - nearest) <= 1e-9 && std::fabs(nearest) <= 9223372036854775808.0) {
          scale = psse_saturating_int(nearest);
        } else {
          state.note(k_read_psse_value_substituted,
                     core::str_cat("PSS/E load at bus ", load.bus, " id ", id, ": non-integer typed scaling ",
                                   message_float(scaling), " has no SCAL value; used source/default SCAL"));
        }
      } else {
        state.note(k_read_psse_value_substituted,
                   core::str_cat("PSS/E load at bus ", load.bus, " id ", id,
                                 ": non-finite typed scaling has no SCAL value; used source/default SCAL"));
      }
    }
    // The order of preference is the typed scaling, then the SCAL kept in the extras, then 1. By
    // this line the optional has a value, so it can be dereferenced below.
    if (!scale) scale = extra_integer(extras, "psse_scal").value_or(1);
    const std::int64_t interruptible = extra_integer(extras, "psse_intrpt").value_or(0);
    if (zip != nullptr && zip->load_type && state.revision < 35) {
      state.note(k_emit_psse_record_dropped, core::str_cat("PSS/E load at bus ", load.bus, " id ", id,
                                                           ": load type requires revision 35; dropped"));
    }
    state.unsigned_integer(load.bus);
    state.quoted_clean(id);
    state.integer(load.in_service ? 1 : 0);
    state.unsigned_integer(area);
    state.unsigned_integer(zone);
    for (double component : components) state.number(component);
    state.integer(owner);
    state.integer(*scale);
    state.integer(interruptible);
    // Later revisions append fields at the end of the record: three from revision 34 and the load
    // type from 35. Written earlier than that, they would be surplus columns.
    if (state.revision >= 34) {
      state.number(extra_number(extras, "psse_pdgen").value_or(0.0));
      state.number(extra_number(extras, "psse_qdgen").value_or(0.0));
      state.integer(extra_integer(extras, "psse_flagstatus").value_or(0));
    }
    if (state.revision >= 35) {
      std::string load_type;
      // The typed load type wins over the retained text. With neither, an empty quoted field is
      // still written to hold the column.
      if (zip != nullptr && zip->load_type) {
        load_type = std::to_string(*zip->load_type);
      } else if (const auto text = extra_text(extras, "psse_loadtype")) {
        load_type = std::string{*text};
      }
      state.quoted(load_type);
    }
    state.end_line();
  }
}

void write_fixed_shunts(WriterState& state) {
  OneBusIds ids;
  for (const Shunt& shunt : state.tables.shunts) {
    // A shunt with control is skipped before an identifier is requested, so it uses up none and
    // gets no fixed shunt identity.
    if (shunt.control) continue;
    const std::string id = state.check_psse_identifier(extra_text(shunt.extras, "id"), shunt.bus, ids, "fixed shunt");
    state.identify("shunt", shunt.uid, "F", id);
    state.unsigned_integer(shunt.bus);
    state.quoted_clean(id);
    state.integer(shunt.in_service ? 1 : 0);
    state.number(shunt.g);
    state.number(shunt.b);
    state.end_line();
  }
}

namespace {

// Cuts the five characters of "psse_", so "psse_zr" is reported as ZR. A property name shorter
// than five characters would make substr throw.
std::string property_label(std::string_view property) { return core::ascii_upper(property.substr(5)); }

// Gives the value retained for a generator under its uid. Absent text gives the fallback silently,
// whereas text that is present but not a finite number gives it with a finding.
double retained_generator_number(WriterState& state, const Generator& generator, std::string_view property,
                                 double fallback) {
  const auto text = state.retained("generator", generator.uid, property);
  if (!text) return fallback;
  const auto value = parse_number_cell(*text);
  if (value && std::isfinite(*value)) return *value;
  state.note(k_emit_psse_value_substituted,
             core::str_cat("PSS/E generator at bus ", generator.bus, ": retained ", property_label(property), " value ",
                           *text, " is not a finite number; emitted default ", message_float(fallback)));
  return fallback;
}

std::int64_t retained_generator_code(WriterState& state, const Generator& generator, std::string_view property,
                                     std::int64_t fallback) {
  const auto text = state.retained("generator", generator.uid, property);
  if (!text) return fallback;
  const auto value = parse_number_cell(*text);
  // The bound is tested on the double before the conversion. It admits 2^63 itself, just above the
  // signed range, which the saturating helper brings back to the largest integer.
  if (value && std::isfinite(*value) && std::fabs(*value) <= 9223372036854775808.0) {
    return psse_saturating_int(*value);
  }
  state.note(k_emit_psse_value_substituted,
             core::str_cat("PSS/E generator at bus ", generator.bus, ": retained ", property_label(property), " value ",
                           *text, " is not a finite integer code; emitted default ", fallback));
  return fallback;
}

}  // namespace

// Writes one record per generator. The typed network supplies the operating values and limits, and
// the values retained by uid supply the impedances, owners and other fields that have no typed
// place here.
void write_generators(WriterState& state) {
  OneBusIds ids;
  FindingCollector substituted;
  const std::vector<double> set_points =
      usable_voltage_set_points(emit_vocabulary(EmitFamily::psse), "PSS/E", state.tables, true, substituted);
  // The set points are computed for the whole table at once, so their findings come before those
  // raised for single generators.
  for (core::Diagnostic& finding : substituted.findings) state.findings.push_back(std::move(finding));
  std::size_t position = 0;
  for (const Generator& generator : state.tables.generators) {
    // The set points run parallel to the generator table, so the counter must advance once for
    // each generator; a skip placed above this line would give later machines the wrong voltage.
    const double set_point = set_points[position++];
    std::optional<std::string_view> requested = state.retained("generator", generator.uid, "psse_eqid");
    // An empty retained identifier counts as none, which leaves the choice to the identifier
    // check.
    if (requested && requested->empty()) requested.reset();
    const std::string id = state.check_psse_identifier(requested, generator.bus, ids, "machine");
    state.identify("generator", generator.uid, "M", id);
    const auto [ireg, nreg] = state.resolve_psse_control_bus(generator.regulating_terminal, generator.regulated_bus,
                                                             core::str_cat("generator at bus ", generator.bus), generator.bus);
    // The regulating node has a column only from revision 35. Before that the regulated bus is
    // still written and the node is reported as lost.
    if (state.revision < 35 && nreg != 0) {
      state.note(k_emit_psse_field_dropped,
                 core::str_cat("PSS/E generator at bus ", generator.bus, " id ", id, ": regulating node ", nreg,
                               " has no NREG field before revision 35; emitted only IREG"));
    }
    // The retained values are read before the record is begun, in a fixed order that is also the
    // order of their findings. Each fallback is the value written for a generator that has nothing
    // retained.
    const double zr = retained_generator_number(state, generator, "psse_zr", 0.0);
    const double zx = retained_generator_number(state, generator, "psse_zx", 1.0);
    const double rt = retained_generator_number(state, generator, "psse_rt", 0.0);
    const double xt = retained_generator_number(state, generator, "psse_xt", 0.0);
    const double gtap = retained_generator_number(state, generator, "psse_gtap", 1.0);
    const double rmpct = retained_generator_number(state, generator, "psse_rmpct", 100.0);
    const std::int64_t baslod = retained_generator_code(state, generator, "psse_baslod", 0);
    const std::int64_t o1 = retained_generator_code(state, generator, "psse_o1", 1);
    const double f1 = retained_generator_number(state, generator, "psse_f1", 1.0);
    const std::int64_t o2 = retained_generator_code(state, generator, "psse_o2", 0);
    const double f2 = retained_generator_number(state, generator, "psse_f2", 1.0);
    const std::int64_t o3 = retained_generator_code(state, generator, "psse_o3", 0);
    const double f3 = retained_generator_number(state, generator, "psse_f3", 1.0);
    const std::int64_t o4 = retained_generator_code(state, generator, "psse_o4", 0);
    const double f4 = retained_generator_number(state, generator, "psse_f4", 1.0);
    const std::int64_t wmod = retained_generator_code(state, generator, "psse_wmod", 0);
    const double wpf = retained_generator_number(state, generator, "psse_wpf", 1.0);
    // A BASLOD of 0 is the default and loses nothing by being left out, so only a nonzero one is
    // reported.
    if (state.revision < 35 && baslod != 0) {
      state.note(k_emit_psse_field_dropped, core::str_cat("PSS/E generator at bus ", generator.bus, " id ", id,
                                                          ": BASLOD ", baslod, " has no field before revision 35; dropped"));
    }
    state.unsigned_integer(generator.bus);
    state.quoted_clean(id);
    state.number(generator.pg);
    state.number(generator.qg);
    state.number(generator.qmax);
    state.number(generator.qmin);
    // The checked set point is written here, taken from the vector computed before the loop.
    state.number(set_point);
    state.unsigned_integer(ireg);
    if (state.revision >= 35) state.integer(nreg);
    state.number(generator.mbase);
    for (double value : {zr, zx, rt, xt, gtap}) state.number(value);
    state.integer(generator.in_service ? 1 : 0);
    state.number(rmpct);
    state.number(generator.pmax);
    state.number(generator.pmin);
    // BASLOD stands between PMIN and the owners, so it must be left out before revision 35 or O1
    // would be read from the wrong column.
    if (state.revision >= 35) state.integer(baslod);
    state.integer(o1);
    state.number(f1);
    state.integer(o2);
    state.number(f2);
    state.integer(o3);
    state.number(f3);
    state.integer(o4);
    state.number(f4);
    state.integer(wmod);
    state.number(wpf);
    state.end_line();
  }
}

}  // namespace kelvane::tx::psse_detail
