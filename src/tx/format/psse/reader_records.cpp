// PSS/E .raw record readers of the bus, load, fixed shunt, generator and area sections, and the
// extras builder all record readers share.
#include <charconv>
#include <cmath>
#include <limits>

#include "core/json/writer.h"
#include "core/validation/text.h"
#include "tx/collect/number_text.h"
#include "tx/format/mod/text_cells.h"
#include "tx/format/psse/findings.h"
#include "tx/format/psse/reader_internal.h"

namespace kelvane::tx::psse_detail {

// ---- Extras ----

void ExtrasBuilder::add_int(std::string key, std::int64_t value) {
  // Entries are appended without a search for an equal key, so a caller that may add a key twice
  // has to ask has() first. The order of adding does not matter, as finish() builds a sorted
  // object.
  Entry entry;
  entry.key = std::move(key);
  entry.kind = Kind::integer;
  entry.integer = value;
  entries_.push_back(std::move(entry));
}

void ExtrasBuilder::add_real(std::string key, double value) {
  Entry entry;
  entry.key = std::move(key);
  entry.kind = Kind::real;
  entry.real = value;
  entries_.push_back(std::move(entry));
}

void ExtrasBuilder::add_text(std::string key, std::string_view value) {
  Entry entry;
  entry.key = std::move(key);
  entry.kind = Kind::text;
  // Copies the characters, so the entry does not depend on the lifetime of the viewed text.
  entry.text = std::string{value};
  entries_.push_back(std::move(entry));
}

void ExtrasBuilder::add_bool(std::string key, bool value) {
  Entry entry;
  entry.key = std::move(key);
  entry.kind = Kind::boolean;
  // A boolean shares the integer member as 1 or 0; the kind tells finish() to write it as a
  // boolean again.
  entry.integer = value ? 1 : 0;
  entries_.push_back(std::move(entry));
}

void ExtrasBuilder::add_texts(std::string key, std::vector<std::string_view> values) {
  Entry entry;
  entry.key = std::move(key);
  entry.kind = Kind::texts;
  entry.texts.reserve(values.size());
  for (std::string_view value : values) entry.texts.emplace_back(value);
  entries_.push_back(std::move(entry));
}

bool ExtrasBuilder::has(std::string_view key) const {
  for (const Entry& entry : entries_) {
    if (entry.key == key) return true;
  }
  return false;
}

CaseResult<void> ExtrasBuilder::int_extra(const PsseRecord& record, std::size_t position, std::string key,
                                          std::int64_t fallback) {
  // The field is parsed before anything is added, so a failure leaves the builder unchanged. With
  // a fallback of 1, a stated 1 or an absent field adds nothing, while a stated 3 is kept.
  PSSE_ASSIGN_OR_RETURN(const std::int64_t value, psse_int_field(record, position, fallback));
  if (record.stated(position) && value != fallback) add_int(std::move(key), value);
  return {};
}

CaseResult<void> ExtrasBuilder::real_extra(const PsseRecord& record, std::size_t position, std::string key,
                                           double fallback) {
  PSSE_ASSIGN_OR_RETURN(const double value, psse_real_field(record, position, fallback));
  // The comparison is exact, with no tolerance: against a default of 1.0, a stated 0.9999 is kept.
  if (record.stated(position) && value != fallback) add_real(std::move(key), value);
  return {};
}

void ExtrasBuilder::text_extra(const PsseRecord& record, std::size_t position, std::string key) {
  // A field of nothing but white space counts as empty and adds no entry.
  const std::string_view text = trim_white_space(record.field(position));
  if (!text.empty()) add_text(std::move(key), text);
}

void ExtrasBuilder::circuit_extra(const PsseRecord& record, std::size_t position) {
  const std::string_view text = record.field(position);
  // The comparison is textual, not numeric, so "01" is kept as an identifier.
  if (!text.empty() && text != "1") add_text("id", text);
}

CaseResult<void> ExtrasBuilder::owner_extras(const PsseRecord& record, std::size_t position) {
  // Owners and their fractions alternate in the record: owner 1 at `position`, its fraction at
  // `position` + 1, owner 2 at `position` + 2, up to the fourth fraction at `position` + 7. The
  // first field that fails ends the call, and entries added before it stay in the builder.
  PSSE_TRY(int_extra(record, position, "psse_o1", 1));
  PSSE_TRY(int_extra(record, position + 2, "psse_o2", 0));
  PSSE_TRY(int_extra(record, position + 4, "psse_o3", 0));
  PSSE_TRY(int_extra(record, position + 6, "psse_o4", 0));
  PSSE_TRY(real_extra(record, position + 1, "psse_f1", 1.0));
  PSSE_TRY(real_extra(record, position + 3, "psse_f2", 1.0));
  PSSE_TRY(real_extra(record, position + 5, "psse_f3", 1.0));
  PSSE_TRY(real_extra(record, position + 7, "psse_f4", 1.0));
  return {};
}

Extras ExtrasBuilder::finish() {
  // With no entries the result is a default Extras rather than an empty object.
  if (entries_.empty()) return Extras{};
  core::json::TreeBuilder builder(core::json::ObjectOrder::sorted);
  builder.begin_object();
  for (const Entry& entry : entries_) {
    builder.key(entry.key);
    switch (entry.kind) {
      case Kind::integer: builder.i64_value(entry.integer); break;
      case Kind::real: builder.f64_number(entry.real); break;
      case Kind::text: builder.string_value(entry.text); break;
      case Kind::boolean: builder.bool_value(entry.integer != 0); break;
      case Kind::texts:
        builder.begin_array(entry.texts.size());
        for (const std::string& text : entry.texts) builder.string_value(text);
        builder.end_array();
        break;
    }
  }
  builder.end_object();
  // Emptying the list leaves the builder ready for another element; a second finish() without new
  // entries returns a default Extras.
  entries_.clear();
  return Extras{builder.finish()};
}

// ---- Spans ----

void set_record_span(FindingCollector& context, std::size_t start, std::size_t end) {
  // Without a source cursor there is nowhere to keep a span, and all three span functions then do
  // nothing.
  if (context.source_cursor) context.source_cursor->current_span = std::pair<std::uint64_t, std::uint64_t>{start, end};
}

void extend_record_span(FindingCollector& context, std::size_t end) {
  // The span only grows, and only if one is set. With a span of 100 to 140, an end of 180 makes it
  // 100 to 180, and an end of 120 changes nothing.
  if (context.source_cursor && context.source_cursor->current_span &&
      end > context.source_cursor->current_span->second) {
    context.source_cursor->current_span->second = end;
  }
}

void clear_record_span(FindingCollector& context) {
  if (context.source_cursor) context.source_cursor->current_span.reset();
}

// ---- Buses ----

CaseResult<Bus> read_psse_bus(const PsseRecord& record, std::uint32_t revision) {
  Bus bus;
  const std::string_view id_text = record.field(0);
  // An empty field and one that is not a number both become nullopt and so share one error.
  const auto id = id_text.empty() ? std::nullopt : parse_number_cell(id_text);
  if (!id) return psse_format_error("bus record missing numeric id (field I)");
  // Written as a negated range so that NaN, which fails every comparison, is rejected too. The
  // test must precede the cast, because converting a double outside the target's range is
  // undefined. The upper bound is 2^63, so an accepted id also fits a signed 64-bit integer.
  if (!(*id >= 0.0 && *id < 9223372036854775808.0)) return psse_id_range_error("bus field I", *id);
  bus.id = static_cast<std::uint64_t>(*id);
  const std::string name = psse_text_field(record.field(1));
  if (!name.empty()) bus.name = name;
  if (revision >= 33) {
    PSSE_ASSIGN_OR_RETURN(bus.vmax, psse_real_field(record, 9, 1.1));
    PSSE_ASSIGN_OR_RETURN(bus.vmin, psse_real_field(record, 10, 0.9));
    // The emergency limits default to the normal limits just read, so fields 9 and 10 must come
    // first. With vmax 1.1, an absent field 11 gives 1.1 and leaves evhi unset, while 1.15 is
    // stored.
    PSSE_ASSIGN_OR_RETURN(const double evhi, psse_real_field(record, 11, bus.vmax));
    PSSE_ASSIGN_OR_RETURN(const double evlo, psse_real_field(record, 12, bus.vmin));
    if (evhi != bus.vmax) bus.evhi = evhi;
    if (evlo != bus.vmin) bus.evlo = evlo;
  } else {
    // Earlier revisions take the same limits that serve as defaults above, and fields 9 to 12 are
    // not looked at.
    bus.vmax = 1.1;
    bus.vmin = 0.9;
  }
  PSSE_ASSIGN_OR_RETURN(const std::int64_t owner, psse_int_field(record, 6, 1));
  PSSE_ASSIGN_OR_RETURN(const std::int64_t kind, psse_int_field(record, 3, 1));
  // Any code other than 2, 3 or 4 becomes a PQ bus, including values outside the usual 1 to 4.
  bus.kind = kind == 2 ? BusKind::pv : kind == 3 ? BusKind::ref : kind == 4 ? BusKind::isolated : BusKind::pq;
  PSSE_ASSIGN_OR_RETURN(bus.vm, psse_real_field(record, 7, 1.0));
  PSSE_ASSIGN_OR_RETURN(bus.va, psse_real_field(record, 8, 0.0));
  PSSE_ASSIGN_OR_RETURN(bus.base_kv, psse_real_field(record, 2, 0.0));
  PSSE_ASSIGN_OR_RETURN(bus.area, psse_id_field(record, 4));
  PSSE_ASSIGN_OR_RETURN(bus.zone, psse_id_field(record, 5));
  if (owner != 1) {
    ExtrasBuilder extras;
    extras.add_int("psse_owner", owner);
    bus.extras = extras.finish();
  }
  return bus;
}

// ---- Loads ----

namespace {

// The LOADTYPE text as a signed 32-bit integer: an optional sign and decimal digits.
std::optional<std::int32_t> load_type_integer(std::string_view text) {
  text = trim_white_space(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Reached with an empty string for a blank field and also for a lone sign.
  if (text.empty()) return std::nullopt;
  std::int64_t magnitude = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    magnitude = magnitude * 10 + (c - '0');
    // Checked after each digit, so the 64-bit magnitude cannot overflow however long the text is.
    // The limit is one above the largest positive value, to let "-2147483648" through.
    if (magnitude > 2147483648LL) return std::nullopt;
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  // Rejects the one value the loop lets through wrongly for a positive sign: "2147483648" gives
  // nullopt here, while its negative is returned.
  if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

}  // namespace

CaseResult<Load> read_psse_load(const PsseRecord& record, std::uint32_t revision, const ReadTables& tables,
                                FindingCollector& context) {
  Load load;
  ExtrasBuilder extras;
  PSSE_ASSIGN_OR_RETURN(load.bus, psse_id_field(record, 0));
  const std::string_view id = trim_white_space(record.field(1));
  if (!id.empty() && id != "1") extras.add_text("id", id);
  PSSE_ASSIGN_OR_RETURN(load.in_service, psse_status_field(record, 2));
  PSSE_ASSIGN_OR_RETURN(const std::uint64_t area, psse_id_field(record, 3));
  PSSE_ASSIGN_OR_RETURN(const std::uint64_t zone, psse_id_field(record, 4));
  // An area and zone equal to those of the load's bus (when read before) are not kept.
  const auto bus_area = tables.area_zone.find(load.bus);
  // False when the load's bus has not been read yet; the area and zone are then kept, as there is
  // nothing to compare them with.
  const bool known = bus_area != tables.area_zone.end();
  // Zero is never kept. For a bus in area 3, a load stating 3 adds nothing and a load stating 4
  // adds psse_area 4.
  if (area != 0 && !(known && bus_area->second.first == area)) {
    extras.add_int("psse_area", static_cast<std::int64_t>(area));
  }
  if (zone != 0 && !(known && bus_area->second.second == zone)) {
    extras.add_int("psse_zone", static_cast<std::int64_t>(zone));
  }
  // Fields 5 to 10 come in P and Q pairs: constant power, then constant current, then constant
  // admittance.
  double components[6];
  for (std::size_t i = 0; i < 6; ++i) {
    PSSE_ASSIGN_OR_RETURN(components[i], psse_real_field(record, 5 + i, 0.0));
  }
  PSSE_ASSIGN_OR_RETURN(const std::int64_t owner, psse_int_field(record, 11, 1));
  PSSE_ASSIGN_OR_RETURN(const std::int64_t scale, psse_int_field(record, 12, 1));
  if (owner != 1) extras.add_int("psse_owner", owner);
  if (scale != 1) extras.add_int("psse_scal", scale);
  // Set when the record states a nonzero interruptible or distributed generation field. Those
  // values go only to the extras, and one finding per load says so.
  bool retained_only = false;
  if (revision >= 33) {
    PSSE_ASSIGN_OR_RETURN(const std::int64_t interruptible, psse_int_field(record, 13, 0));
    if (interruptible != 0) {
      extras.add_int("psse_intrpt", interruptible);
      retained_only = true;
    }
  }
  // Fields are read only from the revision that defines them, so for an older revision whatever
  // stands at these positions is ignored.
  if (revision >= 34) {
    PSSE_ASSIGN_OR_RETURN(const double dgen_p, psse_real_field(record, 14, 0.0));
    PSSE_ASSIGN_OR_RETURN(const double dgen_q, psse_real_field(record, 15, 0.0));
    PSSE_ASSIGN_OR_RETURN(const std::int64_t dgen_flag, psse_int_field(record, 16, 0));
    if (dgen_p != 0.0) extras.add_real("psse_pdgen", dgen_p);
    if (dgen_q != 0.0) extras.add_real("psse_qdgen", dgen_q);
    if (dgen_flag != 0) extras.add_int("psse_flagstatus", dgen_flag);
    retained_only = retained_only || dgen_p != 0.0 || dgen_q != 0.0 || dgen_flag != 0;
  }
  std::optional<std::int32_t> load_type;
  if (revision >= 35) {
    extras.text_extra(record, 17, "psse_loadtype");
    // The text itself always goes to the extras when it is not blank; the model receives a number
    // only if the text is a 32-bit integer.
    if (record.size() >= 18) load_type = load_type_integer(record.field(17));
  }
  const double pl = components[0], ql = components[1], ip = components[2], iq = components[3],
               yp = components[4], yq = components[5];
  const bool components_stated = ip != 0.0 || iq != 0.0 || yp != 0.0 || yq != 0.0;
  if (components_stated) {
    const char* const keys[6] = {"psse_pl", "psse_ql", "psse_ip", "psse_iq", "psse_yp", "psse_yq"};
    // One nonzero current or admittance component is enough to keep all six, zeros included. YQ is
    // stored here with the sign of the record, before the negation below.
    for (std::size_t i = 0; i < 6; ++i) extras.add_real(keys[i], components[i]);
  }
  // YQ is signed as an admittance (negative for an inductive load): the drawn Mvar is its negation.
  const double yq_drawn = psse_drawn_q_of_yq(yq);
  // The totals add the three parts at their stated values. With PL 10, IP 2 and YP 3, p is 15;
  // with QL 5, IQ 1 and YQ -4, the drawn part is 4 and q is 10.
  load.p = pl + ip + yp;
  load.q = ql + iq + yq_drawn;
  // A scale other than 1 or a numeric load type also calls for the ZIP model, even with every
  // current and admittance at zero, because the constant power model set below is given neither.
  if (components_stated || scale != 1 || load_type) {
    ZipLoadModel zip;
    zip.p_constant_power = pl;
    zip.q_constant_power = ql;
    zip.p_constant_current = ip;
    zip.q_constant_current = iq;
    zip.p_constant_impedance = yp;
    zip.q_constant_impedance = yq_drawn;
    zip.load_type = load_type;
    // Left unset for the default scale of 1.
    if (scale != 1) zip.scaling = static_cast<double>(scale);
    load.voltage_model = zip;
  } else {
    load.voltage_model = ConstantPowerLoadModel{};
  }
  if (retained_only) {
    record_finding(context, k_read_psse_retained_source_only,
                   core::str_cat("PSS/E load at bus ", load.bus, " id ", psse_quoted(record.field(1)),
                                 ": interruptible/DG/flag fields are retained in extras"));
  }
  load.extras = extras.finish();
  return load;
}

// ---- Fixed shunts ----

CaseResult<Shunt> read_psse_fixed_shunt(const PsseRecord& record) {
  Shunt shunt;
  PSSE_ASSIGN_OR_RETURN(shunt.bus, psse_id_field(record, 0));
  PSSE_ASSIGN_OR_RETURN(shunt.g, psse_real_field(record, 3, 0.0));
  PSSE_ASSIGN_OR_RETURN(shunt.b, psse_real_field(record, 4, 0.0));
  PSSE_ASSIGN_OR_RETURN(shunt.in_service, psse_status_field(record, 2));
  const std::string_view id = trim_white_space(record.field(1));
  // The identifier is kept only when it is neither blank nor the default "1", the same rule as for
  // loads.
  if (!id.empty() && id != "1") {
    ExtrasBuilder extras;
    extras.add_text("id", id);
    shunt.extras = extras.finish();
  }
  return shunt;
}

// ---- Generators ----

CaseResult<GeneratorRead> read_psse_generator(const PsseRecord& record, std::uint32_t revision,
                                              BusMap<MachineIdsAtBus>& machine_ids, Generator& generator) {
  // The generator is filled in place, so a failure part way leaves it partly written and the
  // caller must not use it. Values with no place in it are returned in `retained`.
  GeneratorRead out;
  // Revision 35 inserts NREG at position 8, which moves the fields after it by one: the machine
  // base is read from 8 before that revision and from 9 since.
  const std::size_t shift = revision >= 35 ? 1 : 0;
  PSSE_ASSIGN_OR_RETURN(generator.bus, psse_id_field(record, 0));
  PSSE_ASSIGN_OR_RETURN(const std::uint64_t regulated, psse_id_field(record, 7));
  if (regulated != 0) generator.regulated_bus = regulated;
  if (revision >= 35 && record.size() > 8 && record.stated(8)) {
    const auto value = psse_finite_number(record.field(8));
    // The conversion saturates, so a huge number becomes an extreme 64-bit value and is caught by
    // the range test instead of overflowing. An absent field skips this block and leaves nreg at
    // 0.
    const std::int64_t node = value ? psse_saturating_int(*value) : 0;
    if (!value || node < std::numeric_limits<std::int32_t>::min() || node > std::numeric_limits<std::int32_t>::max()) {
      return psse_format_error("generator NREG is outside the i32 range");
    }
    out.nreg = static_cast<std::int32_t>(node);
  }
  const std::string_view id = record.field(1);
  if (!id.empty()) {
    MachineIdsAtBus& ids_at_bus = machine_ids[generator.bus];
    // The identifier the writer would choose by itself, found before the record's own is entered.
    // Were it entered first, a machine "1" would find its number taken, get "2" as fallback and be
    // retained needlessly.
    std::string fallback = std::to_string(ids_at_bus.first_free_number);
    while (ids_at_bus.taken.contains(fallback)) fallback = std::to_string(++ids_at_bus.first_free_number);
    ids_at_bus.taken.emplace(std::string{id});
    // Only an identifier the writer would not reproduce is retained. For machines "A", "1" and "2"
    // at one bus, in that order, the fallbacks are "1", "1" and "2", so only "A" is kept.
    if (id != fallback) out.retained.emplace("psse_eqid", std::string{id});
  }
  // The macros return from the lambda, not from the reader, so each call has to be wrapped in
  // PSSE_TRY to pass a failure on. A value equal to its default is not retained, whether the
  // record states it or not.
  const auto real = [&](std::size_t position, const char* key, double fallback) -> CaseResult<void> {
    PSSE_ASSIGN_OR_RETURN(const double value, psse_real_field(record, position, fallback));
    if (value != fallback) out.retained.insert_or_assign(key, message_float(value));
    return {};
  };
  const auto integer = [&](std::size_t position, const char* key, std::int64_t fallback) -> CaseResult<void> {
    PSSE_ASSIGN_OR_RETURN(const std::int64_t value, psse_int_field(record, position, fallback));
    if (value != fallback) out.retained.insert_or_assign(key, std::to_string(value));
    return {};
  };
  PSSE_TRY(real(9 + shift, "psse_zr", 0.0));
  PSSE_TRY(real(10 + shift, "psse_zx", 1.0));
  PSSE_TRY(real(11 + shift, "psse_rt", 0.0));
  PSSE_TRY(real(12 + shift, "psse_xt", 0.0));
  PSSE_TRY(real(13 + shift, "psse_gtap", 1.0));
  // Position 14, before the shift, is skipped here because it holds the status, which is read into
  // the generator further down.
  PSSE_TRY(real(15 + shift, "psse_rmpct", 100.0));
  // From revision 35 the owners start two places later, not one: besides the shift, the baseload
  // flag stands at 19, between the lower power limit at 18 and the first owner at 20.
  const std::size_t owners = revision >= 35 ? 20 : 18;
  if (revision >= 35) PSSE_TRY(integer(19, "psse_baslod", 0));
  PSSE_TRY(integer(owners, "psse_o1", 1));
  PSSE_TRY(real(owners + 1, "psse_f1", 1.0));
  PSSE_TRY(integer(owners + 2, "psse_o2", 0));
  PSSE_TRY(real(owners + 3, "psse_f2", 1.0));
  PSSE_TRY(integer(owners + 4, "psse_o3", 0));
  PSSE_TRY(real(owners + 5, "psse_f3", 1.0));
  PSSE_TRY(integer(owners + 6, "psse_o4", 0));
  PSSE_TRY(real(owners + 7, "psse_f4", 1.0));
  // The last two fields follow the eight owner fields: 26 and 27, or 28 and 29 from revision 35.
  PSSE_TRY(integer(owners + 8, "psse_wmod", 0));
  PSSE_TRY(real(owners + 9, "psse_wpf", 1.0));
  PSSE_ASSIGN_OR_RETURN(generator.pg, psse_real_field(record, 2, 0.0));
  PSSE_ASSIGN_OR_RETURN(generator.qg, psse_real_field(record, 3, 0.0));
  // Limits that a record does not state take PSS/E's own defaults (QT 9999, QB -9999, PT 9999,
  // PB -9999), as PSS/E and the tools that read its files do; a zero range would pin the machine.
  PSSE_ASSIGN_OR_RETURN(generator.qmax, psse_real_field(record, 4, 9999.0));
  // Each limit has its own default, so a record that states only the upper one keeps an open lower
  // range.
  PSSE_ASSIGN_OR_RETURN(generator.qmin, psse_real_field(record, 5, -9999.0));
  PSSE_ASSIGN_OR_RETURN(generator.vg, psse_real_field(record, 6, 1.0));
  PSSE_ASSIGN_OR_RETURN(generator.mbase, psse_real_field(record, 8 + shift, 100.0));
  PSSE_ASSIGN_OR_RETURN(generator.in_service, psse_status_field(record, 14 + shift));
  PSSE_ASSIGN_OR_RETURN(generator.pmax, psse_real_field(record, 16 + shift, 9999.0));
  PSSE_ASSIGN_OR_RETURN(generator.pmin, psse_real_field(record, 17 + shift, -9999.0));
  // The energy source and the regulation flag are constants, not taken from any field of the
  // record. Regulation is on even when no remote bus is given.
  generator.energy_source = EnergySource::other;
  generator.voltage_regulation_on = true;
  return out;
}

// ---- Areas ----

CaseResult<Area> read_psse_area(const PsseRecord& record) {
  Area area;
  PSSE_ASSIGN_OR_RETURN(const std::uint64_t slack, psse_id_field(record, 1));
  // Zero means no swing bus and leaves the pointer unset, so the later check for undeclared buses
  // passes over the area instead of reporting bus 0.
  if (slack != 0) area.slack_bus = slack;
  PSSE_ASSIGN_OR_RETURN(area.number, psse_id_field(record, 0));
  PSSE_ASSIGN_OR_RETURN(area.net_interchange, psse_real_field(record, 2, 0.0));
  PSSE_ASSIGN_OR_RETURN(area.tolerance, psse_real_field(record, 3, 0.0));
  const std::string name = psse_text_field(record.field(4));
  // A blank name leaves the field unset rather than storing an empty string.
  if (!name.empty()) area.name = name;
  area.area_type = "ControlArea";
  return area;
}

}  // namespace kelvane::tx::psse_detail
