// The AREA DATA, TWO-TERMINAL DC DATA and SWITCHED SHUNT DATA sections of the .raw writer.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "core/validation/folded_items.h"
#include "core/validation/text.h"
#include "tx/collect/number_text.h"
#include "tx/format/mod/text_cells.h"
#include "tx/format/psse/findings.h"
#include "tx/format/psse/text.h"
#include "tx/format/psse/writer_internal.h"
#include "tx/network/identity_hash.h"

namespace kelvane::tx::psse_detail {

// The buses and their powers are swapped together, so that the rectifier end comes first whichever
// side of the line it is on. A mode other than side1_inverter_side2_rectifier takes the from side
// as the rectifier. For a line from bus 1 to bus 2 whose side 1 is the inverter, the rectifier is
// bus 2 and its power is pt.
DcEnds psse_dc_ends(const Hvdc& hvdc) {
  if (hvdc.converters_mode == HvdcConvertersMode::side1_inverter_side2_rectifier) {
    return DcEnds{hvdc.to, hvdc.from, hvdc.pt, hvdc.pf};
  }
  return DcEnds{hvdc.from, hvdc.to, hvdc.pf, hvdc.pt};
}

// The model's own resistance wins over the one kept in the extras, but only when it is finite; a
// NaN or infinite value falls through to the extras, and 0.0 is the last resort.
double psse_dc_resistance(const Hvdc& hvdc) {
  if (hvdc.resistance_ohm && std::isfinite(*hvdc.resistance_ohm)) return *hvdc.resistance_ohm;
  return extra_number(hvdc.extras, "psse_dc_rdc").value_or(0.0);
}

// The order is the reverse of the resistance lookup: the stated VSCHD wins, even when it is zero
// or negative, and the nominal voltage is used only when positive and finite. A result that is not
// above 0.0 means that no voltage is stated, which write_two_terminal_dc tests before it falls
// back to a bus voltage.
double psse_dc_scheduled_kv(const Hvdc& hvdc) {
  if (const auto stated = extra_number(hvdc.extras, "psse_dc_vschd")) return *stated;
  if (hvdc.nominal_voltage_kv && std::isfinite(*hvdc.nominal_voltage_kv) && *hvdc.nominal_voltage_kv > 0.0) {
    return *hvdc.nominal_voltage_kv;
  }
  return 0.0;
}

// The calls follow the column order of the record, so they cannot be reordered. An area without a
// slack bus states bus 0, and one without a name passes an empty text so that the column is still
// written.
void write_areas(WriterState& state) {
  for (const Area& area : state.tables.areas) {
    state.unsigned_integer(area.number);
    state.unsigned_integer(area.slack_bus.value_or(0));
    state.number(area.net_interchange);
    state.number(area.tolerance);
    state.quoted(area.name ? std::string_view{*area.name} : std::string_view{}, 12);
    state.end_line();
  }
}

namespace {

// Written raw when the line stores no control tail, so the text carries its own separators and
// quotes.
constexpr std::string_view k_control_tail_text = "0.0, 0.0, 0.0, 'I', 0.0, 20, 1.0";
// Sixteen fields, without NDR/NDI. psse_dc_converter_tail adds that field as "0" at the place the
// revision wants, and its inserts at index 12 count on this order.
constexpr std::string_view k_converter_tail_fields[] = {"1",   "15.0", "5.0",  "0.0",  "0.0",     "0.0",
                                                         "1.0", "1.0",  "1.5",  "0.51", "0.00625", "0",
                                                         "0",   "0",    "'1'",  "0.0"};

// A tail field as written: a number as its text; any other text cleaned (not counted in the
// quoted-field note) and quoted, so that a blank, comma or slash in it cannot split the record.
std::string tail_field(WriterState& state, std::string_view text) {
  // The cleaned text is both tested and written, so the number check applies to exactly what ends
  // up in the record.
  const std::string cleaned = state.clean(text, false);
  if (!cleaned.empty() && cleaned == trim_white_space(cleaned) && psse_finite_number(cleaned)) return cleaned;
  return core::str_cat("'", cleaned, "'");
}

// The string elements of an extras array, written as tail fields; nothing when the key is absent
// or not an array. An empty array (the source stated no field there) gives no field.
std::optional<std::vector<std::string>> tail_elements(WriterState& state, const Extras& extras, std::string_view key) {
  const auto value = extras.find(key);
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<std::string> elements;
  for (std::size_t i = 0; i < value->size(); ++i) {
    const auto element = value->element(i);
    // Elements that are not strings are skipped, so the result can be shorter than the array and
    // its positions count strings only. psse_dc_converter_tail counts the same way when it goes
    // back to the stored text.
    if (element.is_string()) elements.push_back(tail_field(state, element.as_string()));
  }
  return elements;
}

// Whether the tail under `key` is an empty list: the record stated no field after the fixed ones.
bool stated_empty(const Extras& extras, std::string_view key) {
  // An absent key gives false here, which keeps the two cases apart: an empty list ends the record
  // after its fixed fields, while an absent key gets the default tail.
  const auto value = extras.find(key);
  return value && value->is_array() && value->size() == 0;
}

// The first five texts of a list, then ", ..." when there are more.
std::string first_few(const std::vector<std::string>& texts) {
  std::string out;
  for (std::size_t i = 0; i < texts.size() && i < 5; ++i) {
    if (i > 0) out += ", ";
    out += texts[i];
  }
  // Exactly five texts are listed without the ellipsis; a sixth is replaced by it.
  if (texts.size() > 5) out += ", ...";
  return out;
}

// A DC line in a finding: its uid and the NAME it is written under.
std::string dc_line_label(const Hvdc& hvdc, std::string_view name) {
  if (!hvdc.uid) return core::str_cat("'", name, "'");
  return core::str_cat("`", *hvdc.uid, "` as '", name, "'");
}

// One voltage source end is enough. A line with no converter records counts as line-commutated, so
// it raises no substitution finding.
bool is_voltage_source(const Hvdc& hvdc) {
  return (hvdc.converter1 && hvdc.converter1->kind == HvdcConverterKind::vsc) ||
         (hvdc.converter2 && hvdc.converter2->kind == HvdcConverterKind::vsc);
}

std::string join(const std::vector<std::string>& fields) {
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ", ";
    out += fields[i];
  }
  return out;
}

// The converter fields after the bus number, and the NDR/NDI text removed for revision 33.
std::pair<std::string, std::optional<std::string>> psse_dc_converter_tail(WriterState& state, const Extras& extras,
                                                                          std::string_view key) {
  // A tail of up to sixteen strings is taken to lack NDR/NDI, and a longer one to hold it at index
  // 12. Both are first brought to the revision 35 order, or stripped of the field for revision 33,
  // and revision 34 then moves the field to the end.
  if (auto elements = tail_elements(state, extras, key)) {
    std::optional<std::string> removed;
    if (elements->size() <= 16) {
      // Only a full tail of sixteen gets the added field. A shorter one is written as it stands,
      // because fields are missing from it and the new one would not land in its own column.
      if (state.revision >= 34 && elements->size() == 16) elements->insert(elements->begin() + 12, "0");
    } else if (state.revision == 33) {
      // The stored text of the removed field, before quoting.
      const auto value = extras.find(key);
      // Counts string elements alone, so that index 12 here is the same field as elements[12],
      // even when the array also holds values that tail_elements skipped.
      std::size_t index = 0;
      std::string original;
      for (std::size_t i = 0; i < value->size(); ++i) {
        if (!value->element(i).is_string()) continue;
        if (index++ == 12) {
          original = std::string{value->element(i).as_string()};
          break;
        }
      }
      // The size is above sixteen on this branch, so index 12 exists. The stored text has to be
      // fetched separately because tail_field may already have cleaned and quoted this element.
      elements->erase(elements->begin() + 12);
      // A count of "0" is the default that the writer itself supplies, so its loss is not
      // reported. A stored "2" is handed back, and the caller raises a finding with it.
      if (trim_white_space(original) != "0") removed = std::move(original);
    }
    // The tail holds NDR/NDI after IC, as revision 35 states it; revision 34 states it last.
    if (state.revision == 34 && elements->size() >= 17) {
      // Moves index 12 to index 16 and shifts the four fields after it one place left: "0", a, b,
      // c, d becomes a, b, c, d, "0". This also covers a tail of sixteen that just had "0"
      // inserted. The range ends at index 17, hence the size check.
      std::rotate(elements->begin() + 12, elements->begin() + 13, elements->begin() + 17);
    }
    return {join(*elements), std::move(removed)};
  }
  // No tail is stored, so the defaults are laid out for the revision: sixteen fields for 33,
  // NDR/NDI appended last for 34, and inserted at index 12 from 35 on.
  std::vector<std::string> fields(std::begin(k_converter_tail_fields), std::end(k_converter_tail_fields));
  if (state.revision == 34) fields.push_back("0");
  if (state.revision >= 35) fields.insert(fields.begin() + 12, "0");
  return {join(fields), std::nullopt};
}

}  // namespace

static std::string joined(const std::vector<std::string>& texts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += separator;
    out += texts[i];
  }
  return out;
}

// DC links that only the detailed DC records hold (converters joined by DC line segments, with no
// DC line of the network naming either converter) have no PSS/E record; one finding names each.
void note_detail_only_dc_links(WriterState& state) {
  // Groups the DC nodes into islands with a disjoint-set forest, attaches converters and line
  // segments to their island, and reports the islands in which no converter belongs to a DC line
  // of the network.
  const auto& held = state.network->detailed_connectivity;
  if (!held) return;
  const DetailedConnectivity& detail = held->get();
  // A link is defined by its converters, so line segments alone give nothing to name.
  if (detail.voltage_source_converters.empty() && detail.line_commutated_converters.empty()) return;
  // Holds the uids of the network's DC lines together with the local ids of the converters they
  // name, since a detailed converter is looked up here by its local id. The views point into the
  // tables in the state, which are not changed while the set is in use.
  std::set<std::string_view> written;
  for (const Hvdc& hvdc : state.tables.hvdc) {
    if (hvdc.uid) written.insert(*hvdc.uid);
    for (const auto* converter : {&hvdc.converter1, &hvdc.converter2}) {
      if (*converter) written.insert((*converter)->component.local_id());
    }
  }
  // DC nodes joined by the line segments and converters, each island one link.
  std::map<std::string_view, std::size_t> index;
  // parent[i] == i marks the root of an island; any other entry leads toward that root.
  std::vector<std::size_t> parent;
  const auto slot = [&](const DcTerminal& terminal) -> std::optional<std::size_t> {
    if (!terminal.dc_node) return std::nullopt;
    // The size before the push is the slot of a new node, and the push then makes that node its
    // own root. The two lines must stay in step, or index would refer to slots that do not exist.
    const auto [at, inserted] = index.try_emplace(terminal.dc_node->local_id(), parent.size());
    if (inserted) parent.push_back(parent.size());
    return at->second;
  };
  // Each step of the walk also points the node at its grandparent, which shortens the path for
  // later lookups.
  const auto root = [&](std::size_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  };
  // Joins the islands of the two terminals and returns a slot in the result. With one terminal on
  // a node, that node's slot is returned; with neither, nothing is, and the item belongs to no
  // island.
  const auto unite = [&](const DcTerminal& one, const DcTerminal& two) -> std::optional<std::size_t> {
    const auto a = slot(one);
    const auto b = slot(two);
    if (a && b) {
      const std::size_t ra = root(*a), rb = root(*b);
      if (ra != rb) parent[std::max(ra, rb)] = std::min(ra, rb);
    }
    return a ? a : b;
  };
  struct Link {
    std::vector<std::string> lines;
    std::vector<std::string> converters;
    bool written = false;
  };
  // Holds slots, not roots: a line segment added later can still merge two islands, so root() is
  // asked again once the lines have been united.
  std::vector<std::pair<std::optional<std::size_t>, std::string>> converters;
  // Runs parallel to converters, with one entry pushed for each converter in both loops below.
  std::vector<bool> converter_written;
  for (const auto& converter : detail.line_commutated_converters) {
    converters.emplace_back(unite(converter.dc_terminal1, converter.dc_terminal2),
                            core::str_cat("line-commutated converter `", converter.component.local_id(), "`"));
    converter_written.push_back(written.contains(converter.component.local_id()));
  }
  for (const auto& converter : detail.voltage_source_converters) {
    converters.emplace_back(unite(converter.dc_terminal1, converter.dc_terminal2),
                            core::str_cat("voltage source converter `", converter.component.local_id(), "`"));
    converter_written.push_back(written.contains(converter.component.local_id()));
  }
  std::vector<std::pair<std::optional<std::size_t>, std::string>> lines;
  for (const auto& line : detail.dc_lines) {
    lines.emplace_back(unite(line.dc_terminal1, line.dc_terminal2), core::str_cat("`", line.component.local_id(), "`"));
  }
  // Links in the order of their first converter; a converter on no DC node is a link of its own.
  std::map<std::size_t, std::size_t> link_of;
  std::vector<Link> links;
  for (std::size_t i = 0; i < converters.size(); ++i) {
    Link* link = nullptr;
    if (converters[i].first) {
      // Two converters share a link when their slots have the same root by now. If nodes 0 and 1
      // were joined by a segment, both converters look up root 0, and the second one finds the
      // link that the first one made.
      const auto [at, inserted] = link_of.try_emplace(root(*converters[i].first), links.size());
      if (inserted) links.emplace_back();
      // The pointer is taken after the possible growth of links and used only within this pass,
      // because a later emplace_back may move the elements.
      link = &links[at->second];
    } else {
      link = &links.emplace_back();
    }
    link->converters.push_back(converters[i].second);
    // One converter known to the network is enough to treat the whole island as written.
    link->written = link->written || converter_written[i];
  }
  for (const auto& [node, text] : lines) {
    if (!node) continue;
    // A segment whose island holds no converter has no entry in link_of and is left out.
    if (const auto found = link_of.find(root(*node)); found != link_of.end()) links[found->second].lines.push_back(text);
  }
  std::vector<std::string> named;
  for (const Link& link : links) {
    if (link.written) continue;
    std::string text = link.lines.empty() ? std::string{"DC link"}
                                          : core::str_cat("DC line segment(s) ", joined(link.lines, ", "));
    // Gives texts such as: DC line segment(s) `L1` between line-commutated converter `A` and
    // line-commutated converter `B`.
    named.push_back(core::str_cat(text, " between ", joined(link.converters, " and ")));
  }
  if (named.empty()) return;
  state.note(k_emit_psse_record_dropped,
             core::str_cat(named.size(),
                           " DC link(s) held only in the detailed DC records dropped: PSS/E DC records are written "
                           "from the network's DC lines, which hold none of them: ",
                           joined(named, "; ")));
}

// Each link becomes three lines: the control line, then the rectifier, then the inverter. The
// voltage has to be settled before SETVL, because a current set point is derived from it.
void write_two_terminal_dc(WriterState& state) {
  const auto& links = state.tables.hvdc;
  // Base kV by bus, made when a line states no DC voltage.
  std::optional<BusMap<double>> base_kv;
  // Gives a bus voltage only when it is usable as a scheduled voltage. The comparison written as
  // !(x > 0.0) also turns away NaN, and a bus that is not in the table gives nothing.
  const auto positive_kv = [&](std::uint64_t bus) -> std::optional<double> {
    if (!base_kv) {
      base_kv.emplace();
      // The first record of a bus number is kept if the number occurs again.
      for (const Bus& record : state.tables.buses) base_kv->try_emplace(record.id, record.base_kv);
    }
    const auto found = base_kv->find(bus);
    if (found == base_kv->end() || !(found->second > 0.0) || !std::isfinite(found->second)) return std::nullopt;
    return found->second;
  };
  std::vector<std::string> defaulted_kv;
  std::vector<std::string> relabeled;
  // Sized up front and reset, so that entry k belongs to link k and nothing remains from an
  // earlier call.
  state.dc_scheduled_kv.assign(links.size(), 0.0);
  for (std::size_t k = 0; k < links.size(); ++k) {
    const Hvdc& hvdc = links[k];
    const Extras& extras = hvdc.extras;
    const DcEnds ends = psse_dc_ends(hvdc);
    // An unnamed line is called by its position counted from one: DC1 for the first link, DC2 for
    // the second.
    const std::string name =
        state.clean(extra_text(extras, "psse_dc_name").value_or(core::str_cat("DC", k + 1)));
    state.identify("hvdc", hvdc.uid, "D", name);
    // A line out of service is written with mode 0 whatever mode it stored; one in service without
    // a stored mode gets 1, control by power.
    const std::int64_t mdc = hvdc.in_service ? extra_integer(extras, "psse_dc_mdc").value_or(1) : 0;
    const double rdc = psse_dc_resistance(hvdc);
    double vschd = psse_dc_scheduled_kv(hvdc);
    // PSS/E and its importers need a positive scheduled DC voltage (a line's nominal voltage); a
    // line that states none, and whose SETVL is not a current kept without one, is scheduled at
    // the base kV of its rectifier bus (else its inverter bus).
    if (!(vschd > 0.0) && !extra_number(extras, "psse_dc_setvl")) {
      // The rectifier bus is tried first, and the inverter bus only when the former has no
      // positive finite voltage. If neither has one, vschd stays as it was and no defaulting is
      // reported.
      std::optional<double> kv = positive_kv(ends.rectifier);
      if (!kv) kv = positive_kv(ends.inverter);
      if (kv) {
        vschd = *kv;
        defaulted_kv.push_back(core::str_cat(dc_line_label(hvdc, name), " at ", message_float(vschd), " kV"));
      }
    }
    // Stored after the fallback, so the state holds the same voltage that the record states.
    state.dc_scheduled_kv[k] = vschd;
    if (is_voltage_source(hvdc)) relabeled.push_back(dc_line_label(hvdc, name));
    double setvl = ends.p_rectifier;
    if (const auto stated = extra_number(extras, "psse_dc_setvl")) {
      setvl = *stated;
    } else if (mdc == 2 && vschd > 0.0) {
      // Mode 2 controls current, so the power in MW is turned into amperes: 500 MW at 250 kV gives
      // 500 * 1000 / 250 = 2000. Without a positive voltage the division is not possible and the
      // power stays in place.
      setvl = ends.p_rectifier * 1000.0 / vschd;
    } else if (mdc == 1 && extras.find("psse_dc_setvl_at_inverter")) {
      // A negative SETVL places the power order at the inverter. Only the presence of the key
      // matters here, not its value.
      setvl = -ends.p_inverter;
    }
    std::string control_tail;
    // These three flags hold back the raw call further down. An empty tail must add nothing to its
    // line, not even an empty field.
    const bool control_tail_empty = stated_empty(extras, "psse_dc_control_tail");
    const bool rectifier_empty = stated_empty(extras, "psse_dc_rectifier_tail");
    const bool inverter_empty = stated_empty(extras, "psse_dc_inverter_tail");
    if (auto elements = tail_elements(state, extras, "psse_dc_control_tail")) {
      control_tail = join(*elements);
    } else {
      control_tail = std::string{k_control_tail_text};
    }
    auto [rectifier_tail, rectifier_removed] = psse_dc_converter_tail(state, extras, "psse_dc_rectifier_tail");
    auto [inverter_tail, inverter_removed] = psse_dc_converter_tail(state, extras, "psse_dc_inverter_tail");
    const std::string_view uid = hvdc.uid ? std::string_view{*hvdc.uid} : std::string_view{"<unnamed>"};
    // Set only for revision 33, and only when the stored count was something other than 0.
    if (rectifier_removed) {
      state.note(k_emit_psse_field_dropped,
                 core::str_cat("DC line `", uid, "` rectifier states ", *rectifier_removed,
                               " bridge(s) in series; a PSS/E revision 33 two-terminal DC record has no NDR/NDI "
                               "column"));
    }
    if (inverter_removed) {
      state.note(k_emit_psse_field_dropped,
                 core::str_cat("DC line `", uid, "` inverter states ", *inverter_removed,
                               " bridge(s) in series; a PSS/E revision 33 two-terminal DC record has no NDR/NDI "
                               "column"));
    }
    state.quoted_clean(name);
    state.integer(mdc);
    state.number(rdc);
    state.number(setvl);
    state.number(vschd);
    if (!control_tail_empty) state.raw(control_tail);
    state.end_line();
    state.unsigned_integer(ends.rectifier);
    if (!rectifier_empty) state.raw(rectifier_tail);
    state.end_line();
    state.unsigned_integer(ends.inverter);
    if (!inverter_empty) state.raw(inverter_tail);
    state.end_line();
  }
  if (!defaulted_kv.empty()) {
    state.note(k_emit_psse_value_defaulted,
               core::str_cat(defaulted_kv.size(),
                             " DC line(s) state no DC voltage; VSCHD, the scheduled DC voltage PSS/E requires, was "
                             "written as the base kV of the rectifier bus (of the inverter bus when the rectifier's "
                             "is not positive): ",
                             first_few(defaulted_kv)));
  }
  if (!relabeled.empty()) {
    state.note(k_emit_psse_value_substituted,
               core::str_cat(relabeled.size(),
                             " voltage source converter DC line(s) written as PSS/E two-terminal DC records, which "
                             "model line-commutated converters: the written case holds them as line-commutated links "
                             "with default converter data, without their converters' voltage or reactive power "
                             "control: ",
                             first_few(relabeled)));
  }
}

// First groups the shunts into records, then settles who shares each record, and writes it. Shunts
// without a control are passed over; they are not switched.
void write_switched_shunts(WriterState& state) {
  // A switched shunt record holds at most eight blocks in every revision.
  constexpr std::size_t k_max_blocks = 8;
  const auto& shunts = state.tables.shunts;
  // The records to write, each a list of shunts (the first one states the control). Revisions
  // before 35 have no switched shunt identifier, so a bus holds one record: the shunts of a bus
  // in the lead's state are joined into it, blocks after blocks and BINIT summed.
  std::vector<std::vector<std::size_t>> records;
  if (state.revision >= 35) {
    for (std::size_t i = 0; i < shunts.size(); ++i) {
      if (shunts[i].control) records.push_back({i});
    }
  } else {
    BusMap<std::size_t> at_bus;
    for (std::size_t i = 0; i < shunts.size(); ++i) {
      if (!shunts[i].control) continue;
      // records.size() is the position the new record is about to take, so the map entry and the
      // push below belong together.
      const auto [found, fresh] = at_bus.try_emplace(shunts[i].bus, records.size());
      if (fresh) {
        records.push_back({i});
      } else {
        records[found->second].push_back(i);
      }
    }
  }
  core::FoldedItems joined_buses, parted_buses, cut_buses;
  std::size_t joined = 0, parted = 0, cut = 0;
  // Lives outside the loop because the identifier check is given the same object for each record.
  OneBusIds ids;
  for (std::vector<std::size_t>& members : records) {
    // The lead is the first shunt in service; shunts in the other state cannot share its record.
    const auto lead_at =
        std::find_if(members.begin(), members.end(), [&](std::size_t i) { return shunts[i].in_service; });
    // Moves the lead to the front and leaves the others in order: members 4, 7, 9 with 7 the first
    // in service become 7, 4, 9. If none is in service, the first member leads.
    if (lead_at != members.end()) std::rotate(members.begin(), lead_at, lead_at + 1);
    const Shunt& shunt = shunts[members.front()];
    // The stable form keeps the remaining members in table order, which fixes the order of their
    // blocks. When the lead is out of service, so are the others, and nothing is parted.
    const auto left_out = std::stable_partition(members.begin() + 1, members.end(), [&](std::size_t i) {
      return shunts[i].in_service == shunt.in_service;
    });
    if (left_out != members.end()) {
      parted += static_cast<std::size_t>(members.end() - left_out);
      parted_buses.add(core::str_cat("bus ", shunt.bus));
      members.erase(left_out, members.end());
    }
    if (members.size() > 1) {
      joined += members.size() - 1;
      joined_buses.add(core::str_cat("bus ", shunt.bus));
    }
    const SwitchedShuntControl& control = *shunt.control;
    const Extras& extras = shunt.extras;
    std::int64_t modsw = static_cast<std::int64_t>(control.mode);
    if (const auto stated = extra_integer(extras, "psse_modsw")) {
      // Reduces the stored MODSW to the three classes of the model's mode: 0, 1, and 2 for any
      // other value.
      const std::int64_t stated_class = *stated == 0 ? 0 : *stated == 1 ? 1 : 2;
      // The finer stored value survives only while it agrees with the mode. A stored 4 is written
      // when the mode is 2; if the mode was since changed to 1, then 1 is written.
      if (stated_class == modsw) modsw = *stated;
    }
    const std::int64_t adjm = extra_integer(extras, "psse_adjm").value_or(0);
    const auto [regulated, node] = state.resolve_psse_control_bus(control.regulating_terminal, control.control_bus,
                                                                  core::str_cat("switched shunt at bus ", shunt.bus), shunt.bus);
    const std::string rmidnt = state.clean(extra_text(extras, "psse_rmidnt").value_or(std::string_view{}));
    std::string id;
    if (state.revision >= 35) id = state.check_psse_identifier(extra_text(extras, "id"), shunt.bus, ids, "switched shunt");
    double binit = 0.0;
    // Points at the blocks in the tables, which stay untouched when the list is cut to length.
    std::vector<const ShuntBlock*> blocks;
    for (std::size_t i : members) {
      state.identify("shunt", shunts[i].uid, "S", state.revision >= 35 ? std::string_view{id} : std::string_view{"1"});
      // BINIT sums the susceptance of the joined shunts, including those whose blocks are cut
      // below.
      binit += shunts[i].b;
      for (const ShuntBlock& block : shunts[i].control->blocks) blocks.push_back(&block);
    }
    if (blocks.size() > k_max_blocks) {
      cut += blocks.size() - k_max_blocks;
      cut_buses.add(core::str_cat("bus ", shunt.bus));
      // Cuts from the end, so the lead's blocks are kept first. A lead with six blocks joined by a
      // shunt with four leaves ten, and the last two of the second shunt are dropped.
      blocks.resize(k_max_blocks);
    }
    // The identifier, the node and the status before each block exist from revision 35 on. They
    // sit between the other columns, so each revision check has to stay at its place in the
    // sequence.
    state.unsigned_integer(shunt.bus);
    if (state.revision >= 35) state.quoted_clean(id);
    state.integer(modsw);
    state.integer(adjm);
    state.integer(shunt.in_service ? 1 : 0);
    state.number(control.vhigh);
    state.number(control.vlow);
    state.unsigned_integer(regulated);
    if (state.revision >= 35) state.integer(node);
    state.number(control.rmpct);
    state.quoted_clean(rmidnt);
    state.number(binit);
    for (const ShuntBlock* block : blocks) {
      if (state.revision >= 35) state.integer(1);
      state.unsigned_integer(block->steps);
      state.number(block->b);
    }
    state.end_line();
  }
  if (joined > 0) {
    state.note(k_emit_psse_value_collapsed,
               core::str_cat(joined, " switched shunt(s) joined into the record of another at their bus (blocks "
                                     "after its blocks, BINIT summed, its control kept): PSS/E revision ",
                             state.revision, " switched shunt records have no identifier: ", joined_buses.samples()));
  }
  if (parted > 0) {
    state.note(k_emit_psse_record_dropped,
               core::str_cat(parted, " switched shunt(s) dropped: another at their bus, in the other service state, "
                                     "holds the bus's one PSS/E revision ",
                             state.revision, " switched shunt record: ", parted_buses.samples()));
  }
  if (cut > 0) {
    state.note(k_emit_psse_field_dropped,
               core::str_cat(cut, " switched shunt block(s) beyond the eighth of a record dropped: a PSS/E switched "
                                  "shunt record holds eight blocks: ",
                             cut_buses.samples()));
  }
}

}  // namespace kelvane::tx::psse_detail
