// Readers and writers of the detailed connectivity container, driven by the records' tables.
#include "facade/stored/dto/detailed_connectivity.h"

#include <cstdint>
#include <string_view>
#include <utility>

#include "facade/stored/dto/detailed_connectivity_tables.h"

namespace kelvane::facade {
namespace {

// A tree builder whose stored floats are written as plain floats; every other value passes through.
class PlainFloatTreeWriter final : public json::Writer {
 public:
  // Structure calls go straight through, so nesting and key order reach the builder exactly as the
  // record's table produces them.
  void begin_object() override { builder_.begin_object(); }
  void end_object() override { builder_.end_object(); }
  void begin_array(size_t count_hint = 0) override { builder_.begin_array(count_hint); }
  void end_array() override { builder_.end_array(); }
  void key(std::string_view name) override { builder_.key(name); }
  void null_value() override { builder_.null_value(); }
  void bool_value(bool value) override { builder_.bool_value(value); }
  void u64_value(uint64_t value) override { builder_.u64_value(value); }
  void i64_value(int64_t value) override { builder_.i64_value(value); }
  // This override changes the call it forwards: an infinity, which float_value would store as the
  // string "Infinity", reaches the builder as a plain float and becomes null.
  void float_value(double value) override { builder_.plain_float_value(value); }
  void plain_float_value(double value) override { builder_.plain_float_value(value); }
  void string_value(std::string_view value) override { builder_.string_value(value); }

  json::ValueTree finish() { return builder_.finish(); }

 private:
  // Sorted as in write_detailed_connectivity_value, so the two trees of one container differ only
  // where a float is NaN or infinite.
  json::TreeBuilder builder_{json::ObjectOrder::sorted};
};

}  // namespace

// The body lives in this source file, so it links only for the source types instantiated
// explicitly below; another reader type needs its own instantiation line there.
template <class Source>
json::Result<tx::SharedValue<tx::DetailedConnectivity>> DetailedConnectivityCodec::read(Source& source) {
  KEL_ASSIGN_OR_RETURN(tx::DetailedConnectivity connectivity, read_record<tx::DetailedConnectivity>(source));
  return tx::SharedValue<tx::DetailedConnectivity>(std::move(connectivity));
}

void DetailedConnectivityCodec::write(json::Writer& writer,
                                      const tx::SharedValue<tx::DetailedConnectivity>& connectivity) {
  // The shared wrapper leaves no trace in the JSON: the record inside is written just as
  // write_detailed_connectivity writes it.
  write_record(writer, connectivity.get());
}

template json::Result<tx::SharedValue<tx::DetailedConnectivity>> DetailedConnectivityCodec::read<json::Reader>(
    json::Reader& source);
template json::Result<tx::SharedValue<tx::DetailedConnectivity>> DetailedConnectivityCodec::read<json::HeldReader>(
    json::HeldReader& source);

// Reads one container and stops, without finishing the reader, so a caller can go on with whatever
// follows it in the same text.
json::Result<tx::DetailedConnectivity> read_detailed_connectivity_text(json::Reader& reader) {
  return read_record<tx::DetailedConnectivity>(reader);
}

json::Result<tx::DetailedConnectivity> read_detailed_connectivity_text(std::string_view text) {
  json::Reader reader(text);
  KEL_ASSIGN_OR_RETURN(tx::DetailedConnectivity connectivity, read_record<tx::DetailedConnectivity>(reader));
  // Must follow the record read: it rejects text left behind the container, so "{} 1" fails
  // although "{}" on its own reads as an empty container.
  KEL_TRY(reader.finish());
  return connectivity;
}

json::Result<tx::DetailedConnectivity> read_detailed_connectivity_buffered(json::Value value) {
  // A held value is already one complete value, so there is no trailing text to check and no
  // finish step as in the text overload.
  json::HeldReader held(value);
  return read_record<tx::DetailedConnectivity>(held);
}

void write_detailed_connectivity(json::Writer& writer, const tx::DetailedConnectivity& connectivity) {
  write_record(writer, connectivity);
}

std::string write_detailed_connectivity_pretty(const tx::DetailedConnectivity& connectivity) {
  json::TextWriter writer(json::Layout::indented);
  write_record(writer, connectivity);
  // The text is taken only once the whole record has been written.
  return writer.take();
}

std::string write_detailed_connectivity_compact(const tx::DetailedConnectivity& connectivity) {
  json::TextWriter writer(json::Layout::compact);
  write_record(writer, connectivity);
  return writer.take();
}

json::ValueTree write_detailed_connectivity_value(const tx::DetailedConnectivity& connectivity) {
  json::TreeBuilder builder(json::ObjectOrder::sorted);
  write_record(builder, connectivity);
  return builder.finish();
}

json::ValueTree write_detailed_connectivity_plain_value(const tx::DetailedConnectivity& connectivity) {
  PlainFloatTreeWriter writer;
  write_record(writer, connectivity);
  // Finishing hands over the tree, so it comes after the last member has gone through the writer.
  return writer.finish();
}

}  // namespace kelvane::facade
