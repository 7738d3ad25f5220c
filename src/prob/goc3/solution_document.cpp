// Strict decoding of GO Challenge 3 solution documents and their indented text.
#include "prob/goc3/solution_document.h"

#include <utility>

#include "core/json/record.h"
#include "core/json/writer.h"
#include "core/validation/text.h"

namespace kelvane::prob {
namespace {

namespace json = core::json;
using json::member_required;
using json::Reader;
using json::RecordReader;
using json::RecordShape;
using json::UnknownMembers;

// Decodes a solution document in one forward pass and writes one back under the same member names.
// Each member table fixes the indices that read_record hands to its callback: a member's place in
// the table is the number the matching reader branches on. The readers nest, from the document to
// its sections, then records, then series, and share one Reader whose position moves forward as
// values are consumed. A failure at any depth is returned at once through the enclosing calls, so
// no partly filled document comes out. A table and the reader that switches on it must therefore
// change together.
constexpr json::MemberRule k_document_members[] = {member_required("time_series_output")};
constexpr RecordShape k_document{"SolutionDocument", k_document_members, UnknownMembers::refuse};

// Indices run from 0 for bus to 5 for dc_line and pair with the cases in
// read_time_series_output_text. Swapping two names here without swapping the cases would send one
// section's records to another section's reader.
constexpr json::MemberRule k_series_output_members[] = {
    member_required("bus"),     member_required("shunt"),
    member_required("simple_dispatchable_device"), member_required("ac_line"),
    member_required("two_winding_transformer"),    member_required("dc_line")};
constexpr RecordShape k_time_series{"TimeSeriesOutput", k_series_output_members, UnknownMembers::refuse};

constexpr json::MemberRule k_bus_output_members[] = {member_required("uid"), member_required("vm"), member_required("va")};
constexpr RecordShape k_bus{"BusOutput", k_bus_output_members, UnknownMembers::refuse};

constexpr json::MemberRule k_shunt_output_members[] = {member_required("uid"), member_required("step")};
constexpr RecordShape k_shunt{"ShuntOutput", k_shunt_output_members, UnknownMembers::refuse};

// The uid is index 0, the status series is index 1, and the twelve float series follow as 2 to 13.
// read_device_output_text computes a slot from that layout, so a float member has to keep the same
// relative place in both lists.
constexpr json::MemberRule k_device_output_members[] = {
    member_required("uid"),          member_required("on_status"),
    member_required("p_on"),         member_required("q"),
    member_required("p_reg_res_up"), member_required("p_reg_res_down"),
    member_required("p_syn_res"),    member_required("p_nsyn_res"),
    member_required("p_ramp_res_up_online"),  member_required("p_ramp_res_down_online"),
    member_required("p_ramp_res_up_offline"), member_required("p_ramp_res_down_offline"),
    member_required("q_res_up"),     member_required("q_res_down")};
constexpr RecordShape k_device{"DeviceOutput", k_device_output_members, UnknownMembers::refuse};

constexpr json::MemberRule k_ac_line_members[] = {member_required("uid"), member_required("on_status")};
constexpr RecordShape k_ac_line{"AcLineOutput", k_ac_line_members, UnknownMembers::refuse};

// The status series comes last here, at index 3, while in the device table it sits at index 1.
constexpr json::MemberRule k_transformer_output_members[] = {member_required("uid"), member_required("tm"),
                                                             member_required("ta"), member_required("on_status")};
constexpr RecordShape k_transformer{"TransformerOutput", k_transformer_output_members, UnknownMembers::refuse};

constexpr json::MemberRule k_dc_line_members[] = {member_required("uid"), member_required("pdc_fr"),
                                                  member_required("qdc_fr"), member_required("qdc_to")};
constexpr RecordShape k_dc_line{"DcLineOutput", k_dc_line_members, UnknownMembers::refuse};

// The text is copied into an owned string, so a decoded record does not depend on the document
// text staying alive.
json::Result<std::string> read_uid_string_text(Reader& reader) {
  KEL_ASSIGN_OR_RETURN(std::string_view text, reader.read_string());
  return std::string(text);
}

// Used for shunt steps. Unlike a status series, the values get no check beyond being signed 64-bit
// integers, so a negative step is accepted here.
json::Result<std::vector<std::int64_t>> read_integer_series_text(Reader& reader) {
  std::vector<std::int64_t> out;
  KEL_TRY(json::read_list(reader, out, [](Reader& r) { return read_signed_integer_text(r); }));
  return out;
}

// Reads one record: `member(index, record)` reads the value of the member at that index.
template <class Record, class ReadMember>
json::Result<Record> read_record(Reader& reader, const RecordShape& shape, ReadMember&& read_member) {
  // The callback works on the same underlying reader as this member cursor. It has to consume
  // exactly the value of the member it was given, or the following next() would start at the wrong
  // place in the text.
  RecordReader<Reader> members(reader, shape);
  KEL_TRY(members.open());
  // The record starts with empty members and is returned only when the cursor reports its end. Any
  // earlier failure leaves the function through KEL_TRY and drops what was read so far.
  Record record;
  while (true) {
    KEL_ASSIGN_OR_RETURN(std::size_t member, members.next());
    if (member == members.k_end) return record;
    KEL_TRY(read_member(member, record));
  }
}

// Passes the element reader through to read_list, which fills the section's vector; the sections
// thus differ only in the record reader they supply.
template <class T, class ReadOne>
json::Status read_records(Reader& reader, std::vector<T>& out, ReadOne&& read_one) {
  return json::read_list(reader, out, std::forward<ReadOne>(read_one));
}

// Assigns a decoded value to its member.
template <class T, class Read>
json::Status assign(T& slot, Read&& read) {
  auto result = read();
  if (!result.ok()) return std::move(result).error();
  slot = std::move(result).value();
  return {};
}

json::Result<BusOutput> read_bus_output_text(Reader& reader) {
  return read_record<BusOutput>(reader, k_bus, [&](std::size_t member, BusOutput& out) -> json::Status {
    switch (member) {
      case 0: return assign(out.uid, [&] { return read_uid_string_text(reader); });
      case 1: return assign(out.vm, [&] { return read_float_series_text(reader); });
      // The last member is handled by default in these switches, so the callback returns on every
      // path. A member added to the table without its own case would land here too and overwrite
      // va.
      default: return assign(out.va, [&] { return read_float_series_text(reader); });
    }
  });
}

json::Result<ShuntOutput> read_shunt_output_text(Reader& reader) {
  return read_record<ShuntOutput>(reader, k_shunt, [&](std::size_t member, ShuntOutput& out) -> json::Status {
    if (member == 0) return assign(out.uid, [&] { return read_uid_string_text(reader); });
    return assign(out.step, [&] { return read_integer_series_text(reader); });
  });
}

json::Result<DeviceOutput> read_device_output_text(Reader& reader) {
  return read_record<DeviceOutput>(reader, k_device, [&](std::size_t member, DeviceOutput& out) -> json::Status {
    // The pointers follow the table order from index 2 on, and the array is rebuilt for each
    // member because it points into the record being filled.
    std::vector<double>* const floats[] = {
        &out.p_on, &out.q, &out.p_reg_res_up, &out.p_reg_res_down, &out.p_syn_res, &out.p_nsyn_res,
        &out.p_ramp_res_up_online, &out.p_ramp_res_down_online, &out.p_ramp_res_up_offline,
        &out.p_ramp_res_down_offline, &out.q_res_up, &out.q_res_down};
    if (member == 0) return assign(out.uid, [&] { return read_uid_string_text(reader); });
    if (member == 1) return assign(out.on_status, [&] { return read_status_series_text(reader); });
    // Indices 0 and 1 have already returned, so the subtraction cannot wrap. For example, p_on has
    // index 2 and takes floats[0], while q_res_down has index 13 and takes floats[11], the last
    // entry.
    return assign(*floats[member - 2], [&] { return read_float_series_text(reader); });
  });
}

json::Result<AcLineOutput> read_ac_line_output_text(Reader& reader) {
  return read_record<AcLineOutput>(reader, k_ac_line, [&](std::size_t member, AcLineOutput& out) -> json::Status {
    if (member == 0) return assign(out.uid, [&] { return read_uid_string_text(reader); });
    return assign(out.on_status, [&] { return read_status_series_text(reader); });
  });
}

json::Result<TransformerOutput> read_transformer_output_text(Reader& reader) {
  return read_record<TransformerOutput>(
      reader, k_transformer, [&](std::size_t member, TransformerOutput& out) -> json::Status {
        switch (member) {
          case 0: return assign(out.uid, [&] { return read_uid_string_text(reader); });
          case 1: return assign(out.tm, [&] { return read_float_series_text(reader); });
          case 2: return assign(out.ta, [&] { return read_float_series_text(reader); });
          // Index 3 needs the status reader, not the float reader: this is the one transformer
          // series limited to 0 and 1.
          default: return assign(out.on_status, [&] { return read_status_series_text(reader); });
        }
      });
}

json::Result<DcLineOutput> read_dc_line_output_text(Reader& reader) {
  return read_record<DcLineOutput>(reader, k_dc_line, [&](std::size_t member, DcLineOutput& out) -> json::Status {
    switch (member) {
      case 0: return assign(out.uid, [&] { return read_uid_string_text(reader); });
      case 1: return assign(out.pdc_fr, [&] { return read_float_series_text(reader); });
      case 2: return assign(out.qdc_fr, [&] { return read_float_series_text(reader); });
      default: return assign(out.qdc_to, [&] { return read_float_series_text(reader); });
    }
  });
}

// Text writing.

void write_floats(json::TextWriter& writer, std::string_view name, const std::vector<double>& values) {
  writer.key(name);
  writer.float_list(values.data(), values.size());
}

void write_statuses(json::TextWriter& writer, std::string_view name, const Goc3StatusList& values) {
  writer.key(name);
  writer.begin_array(values.size());
  // Any nonzero byte is written as 1, so a list built in memory with a 2 in it still gives text
  // that read_status_series_text accepts.
  for (std::uint8_t value : values) writer.u64_value(value != 0 ? 1 : 0);
  writer.end_array();
}

void write_uid(json::TextWriter& writer, const std::string& uid) {
  writer.key("uid");
  writer.string_value(uid);
}

// Writes the uid itself, since it is the first member of each record type here; the callback adds
// only the remaining members, between begin_object and end_object. An empty section still gets its
// key and an array of size zero, which matters because the decoder requires all six sections.
template <class Record, class WriteMembers>
void write_records(json::TextWriter& writer, std::string_view name, const std::vector<Record>& records,
                   WriteMembers&& write_members) {
  writer.key(name);
  writer.begin_array(records.size());
  for (const Record& record : records) {
    writer.begin_object();
    write_uid(writer, record.uid);
    write_members(record);
    writer.end_object();
  }
  writer.end_array();
}

}  // namespace

json::Result<std::int64_t> read_signed_integer_text(Reader& reader) { return reader.read_i64(); }

// Each entry is read as a full signed integer before the range check, so -1 or 2 is reported with
// its real value instead of being narrowed first. For the input [1, 0, 2] the third entry fails
// with "found 2" and the whole series is refused.
json::Result<Goc3StatusList> read_status_series_text(Reader& reader) {
  Goc3StatusList out;
  KEL_TRY(json::read_list(reader, out, [](Reader& r) -> json::Result<std::uint8_t> {
    KEL_ASSIGN_OR_RETURN(std::int64_t value, read_signed_integer_text(r));
    if (value != 0 && value != 1) {
      // locate ties the custom message to the element's reader, which is how this failure gets a
      // position like the reader's own errors.
      return r.locate(json::custom(core::str_cat("status must be the integer 0 or 1, found ", value)));
    }
    // The check above leaves only 0 and 1, so narrowing to one byte loses nothing.
    return static_cast<std::uint8_t>(value);
  }));
  return out;
}

// The length is not checked here, because the number of intervals is known only from the instance;
// read_goc3_output_series compares the two later.
json::Result<std::vector<double>> read_float_series_text(Reader& reader) {
  std::vector<double> out;
  KEL_TRY(json::read_list(reader, out, [](Reader& r) { return r.read_f64(); }));
  return out;
}

// Each case pairs a section's vector with the reader of its record type. Sections may be empty as
// far as this step is concerned; whether elements are missing is decided against the instance.
json::Result<TimeSeriesOutput> read_time_series_output_text(Reader& reader) {
  return read_record<TimeSeriesOutput>(
      reader, k_time_series, [&](std::size_t member, TimeSeriesOutput& out) -> json::Status {
        switch (member) {
          case 0: return read_records(reader, out.bus, read_bus_output_text);
          case 1: return read_records(reader, out.shunt, read_shunt_output_text);
          case 2: return read_records(reader, out.simple_dispatchable_device, read_device_output_text);
          case 3: return read_records(reader, out.ac_line, read_ac_line_output_text);
          case 4: return read_records(reader, out.two_winding_transformer, read_transformer_output_text);
          default: return read_records(reader, out.dc_line, read_dc_line_output_text);
        }
      });
}

json::Result<SolutionDocument> read_solution_document_text(std::string_view text) {
  Reader reader(text);
  KEL_ASSIGN_OR_RETURN(
      SolutionDocument document,
      read_record<SolutionDocument>(reader, k_document, [&](std::size_t, SolutionDocument& out) -> json::Status {
        // The document table has a single member, so the index carries no information and is
        // ignored.
        return assign(out.time_series_output, [&] { return read_time_series_output_text(reader); });
      }));
  // Has to follow the complete record: it is the step that refuses text left over after the
  // document's closing bracket.
  KEL_TRY(reader.finish());
  return document;
}

// The keys are written by hand and are not taken from the member tables. They must match those
// tables exactly, because the decoder refuses an unknown name and a missing one alike; a renamed
// or added member needs a change in both places.
std::string write_goc3_solution_text(const SolutionDocument& document) {
  const TimeSeriesOutput& series = document.time_series_output;
  json::TextWriter writer(json::Layout::indented, 128);
  writer.begin_object();
  writer.key("time_series_output");
  writer.begin_object();
  write_records(writer, "bus", series.bus, [&](const BusOutput& r) {
    write_floats(writer, "vm", r.vm);
    write_floats(writer, "va", r.va);
  });
  write_records(writer, "shunt", series.shunt, [&](const ShuntOutput& r) {
    writer.key("step");
    // The array size is announced before its values, so the loop has to write exactly that many
    // entries.
    writer.begin_array(r.step.size());
    for (std::int64_t value : r.step) writer.i64_value(value);
    writer.end_array();
  });
  // Statuses go through write_statuses and the other twelve series through write_floats, in the
  // order of k_device_output_members.
  write_records(writer, "simple_dispatchable_device", series.simple_dispatchable_device, [&](const DeviceOutput& r) {
    write_statuses(writer, "on_status", r.on_status);
    write_floats(writer, "p_on", r.p_on);
    write_floats(writer, "q", r.q);
    write_floats(writer, "p_reg_res_up", r.p_reg_res_up);
    write_floats(writer, "p_reg_res_down", r.p_reg_res_down);
    write_floats(writer, "p_syn_res", r.p_syn_res);
    write_floats(writer, "p_nsyn_res", r.p_nsyn_res);
    write_floats(writer, "p_ramp_res_up_online", r.p_ramp_res_up_online);
    write_floats(writer, "p_ramp_res_down_online", r.p_ramp_res_down_online);
    write_floats(writer, "p_ramp_res_up_offline", r.p_ramp_res_up_offline);
    write_floats(writer, "p_ramp_res_down_offline", r.p_ramp_res_down_offline);
    write_floats(writer, "q_res_up", r.q_res_up);
    write_floats(writer, "q_res_down", r.q_res_down);
  });
  write_records(writer, "ac_line", series.ac_line,
                [&](const AcLineOutput& r) { write_statuses(writer, "on_status", r.on_status); });
  write_records(writer, "two_winding_transformer", series.two_winding_transformer, [&](const TransformerOutput& r) {
    write_floats(writer, "tm", r.tm);
    write_floats(writer, "ta", r.ta);
    write_statuses(writer, "on_status", r.on_status);
  });
  write_records(writer, "dc_line", series.dc_line, [&](const DcLineOutput& r) {
    write_floats(writer, "pdc_fr", r.pdc_fr);
    write_floats(writer, "qdc_fr", r.qdc_fr);
    write_floats(writer, "qdc_to", r.qdc_to);
  });
  // The two closings match the inner time_series_output object and the outer document object, and
  // both must come before take() hands over the text.
  writer.end_object();
  writer.end_object();
  return writer.take();
}

}  // namespace kelvane::prob
