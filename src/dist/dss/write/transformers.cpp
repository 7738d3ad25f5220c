// Transformers as OpenDSS Transformer objects with per-winding continuation lines.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <unordered_map>

#include "dist/bmopf/no_load_shunt.h"
#include "dist/dss/lex.h"
#include "dist/dss/write/passthrough.h"
#include "dist/dss/write/sections.h"
#include "dist/dss/write/values.h"

namespace kelvane::dist {
namespace {

// Writes each transformer as one `New Transformer.` line plus, where needed, `~ wdg=` lines for
// values that cannot be stated for the windings together. emit_dss_transformer drives the work: it
// gathers bus, connection, kV, kVA, resistance and tap text per winding, and the helpers above it
// choose how ratings, reactances and code counts are spelled. OpenDSS applies properties in the
// order it reads them, so the order of the appends decides which value wins. The text ends up in
// `state.script`, and values that were defaulted, derived or replaced are reported through
// raise_dss_finding.
bool usable_rating(double v) { return v > 0 && std::isfinite(v); }

// The array form has no way to skip a winding, so one missing value moves all the others to their
// winding's own line. With kV values 12.47 and 0.48 the main line gains ` kvs=(12.47, 0.48)`; with
// the second one missing, only `windings[0]` gains ` kv=12.47`. `windings` must be at least as
// long as `values`.
void emit_winding_property(std::string& main, std::vector<std::string>& windings, std::string_view plural,
                           std::string_view singular, const std::vector<std::optional<double>>& values) {
  const bool all = std::all_of(values.begin(), values.end(), [](const auto& v) { return v.has_value(); });
  if (all) {
    main += " " + std::string(plural) + "=(";
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) main += ", ";
      append_dss_number(main, *values[i]);
    }
    main += ")";
    return;
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i]) windings[i] += " " + std::string(singular) + "=" + dss_number(*values[i]);
  }
}

std::string join_numbers(const FloatList& values) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ", ";
    append_dss_number(out, values[i]);
  }
  return out;
}

// Up to three windings use the named reactances or a short xscarray; more windings need xscarray,
// with one value for each pair. Values are percentages and are written without scaling.
void write_reactances(DssWriterState& state, const DistTransformer& transformer, std::string& main) {
  const FloatList& x = transformer.xsc_pct;
  const std::size_t n = transformer.windings.size();
  const std::string label = "transformer " + transformer.name;
  if (n <= 3) {
    if (x.empty()) {
      main += " xhl=0";
      raise_dss_finding(state, k_emit_dss_value_defaulted, label + ": xsc_pct is empty; emitted xhl=0");
      return;
    }
    // OpenDSS reads a zero XHL, XHT or XLT as a hundred times its default, and a zero among the
    // values of xscarray as zero: reactances with a zero among them go out as that list.
    const auto scalars = [&main](const FloatList& written) {
      if (std::find(written.begin(), written.end(), 0.0) != written.end()) {
        main += " xscarray=(" + join_numbers(written) + ")";
        return;
      }
      // The callers below pass either one value or three, so `written[0]` exists and a size of
      // three decides whether xht and xlt follow.
      main += " xhl=" + dss_number(written[0]);
      if (written.size() == 3) main += " xht=" + dss_number(written[1]) + " xlt=" + dss_number(written[2]);
    };
    if (x.size() < 3) {
      scalars(FloatList{x[0]});
      return;
    }
    if (usable_rating(x[2])) {
      scalars(FloatList{x[0], x[1], x[2]});
    } else if (usable_rating(x[0]) && x[1] == x[0]) {
      const double replacement = x[0] * 0.6666666666666666;
      scalars(FloatList{x[0], x[1], replacement});
      raise_dss_finding(state, k_emit_dss_value_collapsed,
                        label + ": the source puts the whole leakage on the primary arm, leaving xlt=" + dss_number(x[2]) +
                            "; dss solves that star as a collapsed secondary, so xlt=" + dss_number(replacement) +
                            " went out instead, holding xhl=" + dss_number(x[0]));
    } else {
      scalars(FloatList{x[0], x[1], x[2]});
      raise_dss_finding(state, k_emit_dss_value_substituted,
                        label + ": xlt=" + dss_number(x[2]) +
                            " is not a reactance dss can solve, and the other two arms do not determine a replacement; "
                            "emitted as stated");
    }
    return;
  }
  // One reactance for each pair of windings: four windings need 4 * 3 / 2 = 6. A different count
  // is reported, and the values at hand are still written.
  const std::size_t expected = n * (n - 1) / 2;
  if (x.size() != expected) {
    raise_dss_finding(state, k_emit_dss_value_defaulted,
                      label + ": xsc_pct has " + std::to_string(x.size()) + " values; expected " +
                          std::to_string(expected) + "; OpenDSS defaults apply to absent pairs");
  }
  main += " xscarray=(" + join_numbers(x) + ")";
}

// The phase and winding counts a kept transformer code gives: OpenDSS's defaults (3 and 2) where it
// states none, those of the code it copies with `like=`; none when a count cannot be read.
struct CodeCounts {
  std::uint64_t phases = 3;
  std::uint64_t windings = 2;
};
using CodeCountTable = std::unordered_map<std::string, std::optional<CodeCounts>>;

// Accepts plain decimal digits that fill the whole text. An empty text, a sign, a blank, `3.0` or
// a number beyond 64 bits gives no count.
std::optional<std::uint64_t> count_text(std::string_view text) {
  std::uint64_t value = 0;
  const auto [stop, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (failure != std::errc() || stop != text.data() + text.size()) return std::nullopt;
  return value;
}

// The counts of every kept code, by folded name, in stored order (a code copies only one made
// before it).
CodeCountTable kept_code_counts(const MulticonductorNetworkTables& network) {
  CodeCountTable table;
  for (const UntypedObject& object : network.untyped) {
    if (!dss_equal_folded(object.class_name, "xfmrcode")) continue;
    std::optional<CodeCounts> counts = CodeCounts{};
    for (const UntypedProperty& property : object.props) {
      if (!counts) break;
      // A property without a name is set by its position, which is not resolved here, so the
      // counts of this code become unknown.
      if (!property.name) {
        counts.reset();
        break;
      }
      // The copied counts replace whatever was read so far, and properties after `like` still
      // change them. With code `a` at 3 phases, `like=a phases=1` ends at 1 phase, while `phases=1
      // like=a` ends at 3. A code that is not in the table yet makes the counts unknown.
      if (dss_equal_folded(*property.name, "like")) {
        const auto copied = table.find(dss_fold(property.value));
        counts = copied == table.end() ? std::nullopt : copied->second;
      } else if (dss_equal_folded(*property.name, "phases") || dss_equal_folded(*property.name, "windings")) {
        const std::optional<std::uint64_t> value = count_text(property.value);
        if (!value) {
          counts.reset();
        } else {
          (dss_equal_folded(*property.name, "phases") ? counts->phases : counts->windings) = *value;
        }
      }
    }
    // Unknown counts are stored too, so a later `like` on this code becomes unknown as well. A
    // repeated name keeps its latest entry.
    table.insert_or_assign(dss_fold(object.name), counts);
  }
  return table;
}

}  // namespace

// Handles the transformers in list order and ends the section with a blank line, which is written
// even for an empty list.
void emit_dss_transformer(DssWriterState& state, const std::vector<DistTransformer>& transformers) {
  // Gathered when a transformer first names a code.
  std::optional<CodeCountTable> code_counts;
  for (const DistTransformer& transformer : transformers) {
    const std::size_t n = transformer.windings.size();
    const std::string label = "transformer " + transformer.name;
    std::string buses;
    std::string conns;
    for (std::size_t i = 0; i < n; ++i) {
      const DistWinding& winding = transformer.windings[i];
      if (i > 0) {
        buses += ", ";
        conns += ", ";
      }
      buses += format_bus_nodes(state, winding.bus, winding.terminal_map);
      conns += winding.conn == WindingConnection::wye ? "wye" : "delta";
    }
    std::vector<std::optional<double>> kvs(n);
    for (std::size_t i = 0; i < n; ++i) {
      const DistWinding& winding = transformer.windings[i];
      if (usable_rating(winding.v_ref)) {
        // The model holds volts and OpenDSS reads kV: 7200 becomes 7.2.
        kvs[i] = winding.v_ref / 1000;
      } else if (const double* estimate = dss_bus_tables(state, winding.bus).estimate) {
        bool grounded = false;
        if (const StringList* names = dss_bus_tables(state, winding.bus).grounded) {
          for (const std::string& terminal : winding.terminal_map) {
            grounded = grounded || std::find(names->begin(), names->end(), terminal) != names->end();
          }
        }
        // The estimate is taken as a line-to-neutral voltage. A single-phase winding with a
        // grounded terminal sees just that, while others get the line-to-line value: an estimate
        // of 7200 V gives 7.2 or about 12.47 kV.
        const double factor = transformer.phases < 2 && grounded ? 1.0 : std::numbers::sqrt3;
        kvs[i] = factor * *estimate / 1000;
        raise_dss_finding(state, k_emit_dss_value_defaulted,
                          label + ": winding " + std::to_string(i + 1) + " has no rated voltage; kv=" +
                              dss_number(*kvs[i]) + " derived from the bus `" + winding.bus + "` voltage estimate");
      } else {
        // The entry stays empty, which makes emit_winding_property write the kV values winding by
        // winding.
        raise_dss_finding(state, k_emit_dss_value_defaulted,
                          label + ": winding " + std::to_string(i + 1) + " has no rated voltage and bus `" +
                              winding.bus + "` has no voltage estimate; kv not emitted (the OpenDSS default applies)");
      }
    }
    std::vector<std::optional<double>> kvas(n);
    for (std::size_t i = 0; i < n; ++i) {
      if (usable_rating(transformer.windings[i].s_rating)) {
        kvas[i] = transformer.windings[i].s_rating / 1000;
      } else {
        raise_dss_finding(state, k_emit_dss_value_defaulted,
                          label + ": winding " + std::to_string(i + 1) +
                              " has no usable rating; kva not emitted (the OpenDSS default applies)");
      }
    }
    std::string resistances;
    std::string taps;
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0) {
        resistances += ", ";
        taps += ", ";
      }
      resistances += format_dss_number_or(state, label + ": winding " + std::to_string(i + 1) + " %r",
                                          transformer.windings[i].r_pct, 0);
      append_dss_number(taps, transformer.windings[i].tap);
    }
    std::vector<std::string> continuation(n);
    // A copy, because entries are taken out and replaced below while the transformer itself is
    // const.
    DssExtrasCopy extras = copy_extras(transformer.extras);
    // A code sets every value of the transformer, its counts included, when OpenDSS reads it: the
    // code goes first and the transformer's own values after it. A winding count written after
    // the code would reset the windings the code set, and is written there only when it differs.
    const std::string phases = " phases=" + std::to_string(transformer.phases);
    const std::string windings = " windings=" + std::to_string(n);
    std::string counts = phases + windings;
    if (auto found = extras.find("xfmrcode"); found != extras.end()) {
      DssExtrasCopy named;
      // Moving the entry out of `extras` keeps the passthrough at the end from writing the code a
      // second time, after the transformer's own values, where it would override them.
      named.insert(extras.extract(found));
      const std::string code = passthrough_extras(state, "transformer", transformer.name, named);
      std::optional<CodeCounts> stated;
      // The lookup needs a code name held as a string and a network to search. Without these, or
      // with unreadable counts, `stated` stays empty and the counts go after the code.
      if (const auto* json = std::get_if<core::json::Value>(&named.begin()->second);
          !code.empty() && json != nullptr && json->is_string() && state.defining_network != nullptr) {
        if (!code_counts) code_counts = kept_code_counts(*state.defining_network);
        if (const auto known = code_counts->find(dss_fold(json->as_string())); known != code_counts->end()) {
          stated = known->second;
        }
      }
      if (!code.empty() && stated && stated->windings == n) {
        // For a transformer with 1 phase and 2 windings, a code with 1 and 2 gives phases,
        // windings, code. A code with 3 and 2 gives windings, code, phases, so that the phase
        // count of the transformer wins.
        counts = stated->phases == transformer.phases ? phases + windings + code : windings + code + phases;
      } else if (!code.empty()) {
        counts = code + phases + windings;
      }
    }
    std::string main = "New Transformer." + state.names.element("transformer", transformer.name) + counts +
                       " buses=(" + buses + ") conns=(" + conns + ")";
    emit_winding_property(main, continuation, "kvs", "kv", kvs);
    emit_winding_property(main, continuation, "kvas", "kva", kvas);
    main += " %Rs=(" + resistances + ") taps=(" + taps + ")";
    write_reactances(state, transformer, main);
    if (transformer.lead_lag == DeltaShift::lead) main += " leadlag=lead";
    // The load loss a script stated is in the windings' resistances written above: replayed after
    // them, it would set the first two again.
    if (auto found = extras.find("%loadloss"); found != extras.end()) extras.erase(found);
    // The condition matches the case where write_reactances wrote a full list, so a kept xscarray
    // would only repeat or override it. With another number of values the kept entry stays.
    if (n > 3 && transformer.xsc_pct.size() == n * (n - 1) / 2) {
      if (auto found = extras.find("xscarray"); found != extras.end()) extras.erase(found);
    }
    // The shunt is expressed as the two percentages OpenDSS takes. Its source entry is dropped,
    // and insert_or_assign replaces percentages already among the extras, so each goes out from
    // one place. A non-finite percentage is handed on as an empty value.
    if (std::optional<std::pair<double, double>> shunt = no_load_shunt_extra(transformer)) {
      if (auto found = extras.find("no_load_shunt"); found != extras.end()) extras.erase(found);
      const auto number = [](double v) { return std::isfinite(v) ? std::optional<double>(v) : std::nullopt; };
      extras.insert_or_assign("%noloadloss", DssExtraValue{number(shunt->first)});
      extras.insert_or_assign("%imag", DssExtraValue{number(shunt->second)});
    }
    main += passthrough_extras(state, "transformer", transformer.name, extras);
    main.push_back('\n');
    state.script += main;
    // These lines must come straight after the main line, since `~` continues the object last
    // written. Winding numbers start at 1, and a winding with nothing of its own gets no line.
    for (std::size_t i = 0; i < n; ++i) {
      const DistWinding& winding = transformer.windings[i];
      if (winding.r_neutral) continuation[i] += " rneut=" + dss_number(*winding.r_neutral);
      if (winding.x_neutral) continuation[i] += " xneut=" + dss_number(*winding.x_neutral);
      if (!continuation[i].empty()) state.script += "~ wdg=" + std::to_string(i + 1) + continuation[i] + "\n";
    }
  }
  state.script.push_back('\n');
}

}  // namespace kelvane::dist
