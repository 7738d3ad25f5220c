// The GO Challenge 3 solution document: its records, the strict decoder that reads them straight
// from the document text, and the indented text written from them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/error.h"
#include "core/json/reader.h"

namespace kelvane::prob {

struct BusOutput {
  std::string uid;
  std::vector<double> vm;
  std::vector<double> va;
};

struct ShuntOutput {
  std::string uid;
  std::vector<std::int64_t> step;
};

// Status entries take one byte each: 1 for on, 0 for off.
using Goc3StatusList = std::vector<std::uint8_t>;

struct DeviceOutput {
  std::string uid;
  Goc3StatusList on_status;
  std::vector<double> p_on;
  std::vector<double> q;
  std::vector<double> p_reg_res_up;
  std::vector<double> p_reg_res_down;
  std::vector<double> p_syn_res;
  std::vector<double> p_nsyn_res;
  std::vector<double> p_ramp_res_up_online;
  std::vector<double> p_ramp_res_down_online;
  std::vector<double> p_ramp_res_up_offline;
  std::vector<double> p_ramp_res_down_offline;
  std::vector<double> q_res_up;
  std::vector<double> q_res_down;
};

struct AcLineOutput {
  std::string uid;
  Goc3StatusList on_status;
};

struct TransformerOutput {
  std::string uid;
  std::vector<double> tm;
  std::vector<double> ta;
  Goc3StatusList on_status;
};

struct DcLineOutput {
  std::string uid;
  std::vector<double> pdc_fr;
  std::vector<double> qdc_fr;
  std::vector<double> qdc_to;
};

struct TimeSeriesOutput {
  std::vector<BusOutput> bus;
  std::vector<ShuntOutput> shunt;
  std::vector<DeviceOutput> simple_dispatchable_device;
  std::vector<AcLineOutput> ac_line;
  std::vector<TransformerOutput> two_winding_transformer;
  std::vector<DcLineOutput> dc_line;
};

struct SolutionDocument {
  TimeSeriesOutput time_series_output;
};

// The whole document text: one `SolutionDocument` record (object or positional form) and nothing
// after it. Every record member is required, unknown and repeated members are refused, and the
// failure carries the position where decoding stopped. Form only: uids are not looked at.
core::json::Result<SolutionDocument> read_solution_document_text(std::string_view text);

// The value of `time_series_output` at the reader's position.
core::json::Result<TimeSeriesOutput> read_time_series_output_text(core::json::Reader& reader);
// One series element of `step` or `on_status`: a JSON integer in the signed 64-bit range.
core::json::Result<std::int64_t> read_signed_integer_text(core::json::Reader& reader);
// An `on_status` series: integers 0 and 1 only ("status must be the integer 0 or 1, found {v}").
core::json::Result<Goc3StatusList> read_status_series_text(core::json::Reader& reader);
// A float series: JSON numbers only (integers taken as the nearest float).
core::json::Result<std::vector<double>> read_float_series_text(core::json::Reader& reader);

// The document as indented JSON text (two spaces a level, members in record order, stored-float
// number layout, statuses as 0 and 1), without a final line feed. Floats are expected finite.
std::string write_goc3_solution_text(const SolutionDocument& document);

}  // namespace kelvane::prob
