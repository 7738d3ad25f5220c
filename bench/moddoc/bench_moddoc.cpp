// Module documents of a large balanced network (the 10,000-bus public MATPOWER case): writing the
// document and reading it back; writing it for the module bare and as read (whose check builds the
// value tree), beside Python's `json.dumps(indent=2)` of the same value in the same run. Skipped
// with a printed line when the public cases are absent. Collections: a time series of 24 shares of the
// 1,354-bus case beside that single network, scenario sets of 4,096 and 65,536 one-bus scenarios, and
// a series of 24 operating points over the 10,000-bus network (bus voltage magnitude and angle,
// generator active and reactive power) beside the network alone. The AC OPF instance of the
// 10,000-bus network: building it, and writing and reading its document (type first, and with the
// value's `data` before its `type`, which holds the body before reading it) beside the network's.
// The 10,000-bus network alone in its three forms: indented text, compact text (the base-network
// text that operating-point collections compare) and the value tree of the integrity check. An AC
// OPF solution of the 10,000-bus network: writing its document, and the share of that write spent
// turning the solution into its stored record (placing the lists on the network's rows).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "facade/collect/read_routing.h"
#include "core/json/value.h"
#include "core/json/writer.h"
#include "core/validation/text.h"
#include "facade/lib/scenario_set.h"
#include "facade/lib/value_builders.h"
#include "facade/stored/convert/envelope_convert.h"
#include "facade/stored/document/module_document.h"
#include "facade/stored/dto/balanced_network.h"
#include "prob/instance/balanced.h"
#include "prob/operating/balanced.h"
#include "prob/solution/balanced.h"
#include "tx/format/matpower/reader.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* k_case_path = "tests/data/public/matpower/pglib_opf_case10000_goc.m";
constexpr const char* k_series_case_path = "tests/data/public/matpower/pglib_opf_case1354_pegase.m";
constexpr int k_repeats = 5;

// The case in the project's fixtures: found from the working folder or from the program's own
// folder (build/<kind>/bench/ inside the clone).
std::string find_case(const char* case_path = k_case_path) {
  std::vector<fs::path> candidates = {fs::path(case_path)};
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (!error) candidates.push_back(program.parent_path() / "../../.." / case_path);
  for (const fs::path& candidate : candidates) {
    if (fs::is_regular_file(candidate, error)) return candidate.string();
  }
  return {};
}

template <class F>
double best_ms(F&& run) {
  double best = 1e300;
  for (int i = 0; i < k_repeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    const auto stop = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::milli>(stop - start).count());
  }
  return best;
}

double mb_per_s(std::size_t bytes, double ms) { return ms > 0 ? static_cast<double>(bytes) / 1e6 / (ms / 1e3) : 0; }

// Python's indented dump of the document's value, in MB of its own output per second (best of the
// repeats), or a negative number when no interpreter runs (`python3` on the path).
double python_dumps_mb_s(const std::string& document) {
  const fs::path file = fs::temp_directory_path() / "kelvane_bench_moddoc.json";
  std::ofstream(file, std::ios::binary) << document;
  const std::string command =
      std::string("python3 -c \"import json,sys,time\nv=json.load(open(sys.argv[1]))['value']\nb=1e300\nfor _ in range(") +
      std::to_string(k_repeats) +
      "):\n t=time.perf_counter(); s=json.dumps(v,indent=2); b=min(b,time.perf_counter()-t)\n"
      "print(len(s.encode())/1e6/b)\" " +
      file.string();
  double result = -1;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    if (std::fscanf(pipe, "%lf", &result) != 1) result = -1;
    pclose(pipe);
  }
  fs::remove(file);
  return result;
}

// Writing the document of the module bare and as read (the same network read through the read
// road, carrying its source and source map, so that the check builds the value tree).
void report_write_speeds(const kelvane::facade::GeneralModule& bare, const std::string& case_text, const std::string& name) {
  std::string bare_text;
  const double bare_ms = best_ms([&] {
    kelvane::core::Result<std::string> written = kelvane::facade::write_module_document(bare);
    if (written.ok()) bare_text = std::move(written).value();
  });
  kelvane::core::Result<kelvane::facade::GeneralModule> read = kelvane::facade::parse_memory(case_text, name, std::nullopt);
  if (!read.ok() || bare_text.empty()) {
    std::printf("module_document_write: skipped, the case did not read or write\n");
    return;
  }
  std::string read_text;
  const double read_ms = best_ms([&] {
    kelvane::core::Result<std::string> written = kelvane::facade::write_module_document(*read);
    if (written.ok()) read_text = std::move(written).value();
  });
  std::printf("module_document_write_mb_s: %.1f MB/s (bare)\n", mb_per_s(bare_text.size(), bare_ms));
  std::printf("module_document_write_mb_s: %.1f MB/s (as read)\n", mb_per_s(read_text.size(), read_ms));
  const double python = python_dumps_mb_s(bare_text);
  if (python > 0) {
    std::printf("python_json_dumps_indent_mb_s: %.1f MB/s\n", python);
  } else {
    std::printf("python_json_dumps_indent_mb_s: skipped, no Python interpreter ran\n");
  }
}

// Writing and reading the module's document, best of the repeats, in ms; negative when either fails.
std::pair<double, double> document_ms(const kelvane::facade::GeneralModule& module) {
  std::string text;
  const double write_ms = best_ms([&] {
    kelvane::core::Result<std::string> written = kelvane::facade::write_module_document(module);
    if (written.ok()) text = std::move(written).value();
  });
  if (text.empty()) return {-1, -1};
  bool read_ok = true;
  const double read_ms = best_ms([&] { read_ok = read_ok && kelvane::facade::read_module_document(text).ok(); });
  return {write_ms, read_ok ? read_ms : -1};
}

void report_series_speeds() {
  using namespace kelvane;
  const std::string path = find_case(k_series_case_path);
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  tx::CaseResult<tx::BalancedNetwork> read = tx::read_matpower(content.str(), std::nullopt, nullptr);
  if (path.empty() || !read.ok()) {
    std::printf("ts24: skipped, %s not read\n", k_series_case_path);
    return;
  }
  const tx::BalancedNetwork network = std::move(read).value();
  const auto [single_write, single_read] = document_ms(facade::GeneralModule{facade::ModuleValue(network)});
  std::vector<tx::TimePoint> points;
  for (int i = 0; i < 24; ++i) points.push_back(tx::TimePoint{core::str_cat("h", i), std::nullopt});
  const facade::GeneralModule series{facade::ModuleValue(facade::new_balanced_network_series(
      std::make_shared<const std::vector<tx::TimePoint>>(std::move(points)),
      std::make_shared<std::vector<tx::BalancedNetwork>>(24, network)))};
  const auto [series_write, series_read] = document_ms(series);
  std::printf("single_1354_write_ms: %.1f ms\nsingle_1354_read_ms: %.1f ms\n", single_write, single_read);
  std::printf("ts24_write_ms: %.1f ms\nts24_read_ms: %.1f ms\n", series_write, series_read);
}

void report_scenario_speeds() {
  using namespace kelvane;
  tx::BalancedNetwork network = tx::new_balanced_network("one bus");
  tx::Bus bus;
  bus.id = 1;
  tx::buses_mut(network).push_back(bus);
  for (std::size_t count : {std::size_t{4'096}, std::size_t{65'536}}) {
    std::vector<facade::ScenarioEntry<tx::BalancedNetwork>> entries;
    entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      entries.push_back({std::nullopt, std::move(facade::new_scenario_id(core::str_cat("s", i))).value(), network});
    }
    core::Result<facade::ScenarioSet<tx::BalancedNetwork>> checked = facade::check_scenario_probabilities(std::move(entries));
    if (!checked.ok()) return;
    const facade::GeneralModule module{
        facade::ModuleValue(facade::new_balanced_network_scenario_set(std::move(checked).value()))};
    std::printf("scenarios_%zu_read_ms: %.1f ms\n", count, document_ms(module).second);
  }
}

void report_point_series_speeds(const kelvane::tx::BalancedNetwork& network) {
  using namespace kelvane;
  constexpr std::size_t hours = 24;
  const std::size_t buses = network.tables().buses.size();
  const std::size_t generators = network.tables().generators.size();
  auto values = [](std::size_t count, double base) {
    std::vector<double> out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = base + 0.001 * static_cast<double>(i % 97);
    return out;
  };
  prob::BalancedOperatingPointSeriesBuilder builder;
  builder.network = network;
  for (std::size_t i = 0; i < hours; ++i) builder.time_points.push_back(tx::TimePoint{core::str_cat("h", i), std::nullopt});
  core::Result<prob::BalancedOperatingPointSeries> series = prob::build_balanced_operating_point_series(
      std::move(builder)
          .bus_voltage_magnitude(values(hours * buses, 1.0))
          .bus_voltage_angle(values(hours * buses, -0.2))
          .generator_active_power(values(hours * generators, 50.0))
          .generator_reactive_power(values(hours * generators, 5.0)));
  if (!series.ok()) {
    std::printf("op_series24: skipped, the series did not build\n");
    return;
  }
  const facade::GeneralModule module{facade::ModuleValue(facade::new_balanced_operating_point_series(series.value()))};
  const auto [write_ms, read_ms] = document_ms(module);
  std::printf("op_series24_write_ms: %.1f ms\nop_series24_read_ms: %.1f ms\n", write_ms, read_ms);
}

// The document with its typed value's `data` member before `type`, indented; empty on failure.
std::string data_first_document(const std::string& text) {
  using namespace kelvane::core::json;
  Result<ValueTree> tree = parse_value_tree(text, ObjectOrder::document);
  if (!tree.ok()) return {};
  const Value root = tree->root();
  std::string out = "{";
  for (std::size_t i = 0; i < root.size(); ++i) {
    if (i > 0) out += ",\n";
    out += "\"" + std::string(root.member_name(i)) + "\": ";
    const Value member = root.member_value(i);
    if (root.member_name(i) == "value") {
      out += "{\"data\": " + to_json_text(member.find("data").value(), Layout::indented) +
             ",\n\"type\": " + to_json_text(member.find("type").value(), Layout::indented) + "}";
    } else {
      out += to_json_text(member, Layout::indented);
    }
  }
  return out + "}";
}

void report_instance_speeds(const kelvane::tx::BalancedNetwork& network) {
  using namespace kelvane;
  const double build_ms = best_ms([&] { (void)prob::build_ac_opf_instance(network); });
  core::Result<prob::AcOpfInstance> instance = prob::build_ac_opf_instance(network);
  if (!instance.ok()) {
    std::printf("instance_document: skipped, the AC OPF instance did not build\n");
    return;
  }
  const facade::GeneralModule module{facade::ModuleValue(std::move(instance).value())};
  std::string text;
  const double write_ms = best_ms([&] {
    core::Result<std::string> written = facade::write_module_document(module);
    if (written.ok()) text = std::move(written).value();
  });
  const std::string held_text = data_first_document(text);
  bool read_ok = !text.empty() && !held_text.empty();
  const double read_ms = best_ms([&] { read_ok = read_ok && facade::read_module_document(text).ok(); });
  const double held_ms = best_ms([&] { read_ok = read_ok && facade::read_module_document(held_text).ok(); });
  if (!read_ok) {
    std::printf("instance_document: skipped, the document did not read back\n");
    return;
  }
  std::printf("ac_opf_instance_ms: %.1f ms\n", build_ms);
  std::printf("instance_document_write_ms: %.1f ms\n", write_ms);
  std::printf("instance_document_read_ms: %.1f ms\n", read_ms);
  std::printf("instance_document_read_held_ms: %.1f ms\n", held_ms);
}

void report_solution_speeds(const kelvane::tx::BalancedNetwork& network) {
  using namespace kelvane;
  core::Result<prob::AcOpfInstance> instance = prob::build_ac_opf_instance(network);
  if (!instance.ok()) {
    std::printf("solution_document: skipped, the AC OPF instance did not build\n");
    return;
  }
  auto shared = std::make_shared<const prob::AcOpfInstance>(std::move(instance).value());
  const std::size_t buses = network->buses.size(), branches = network->branches.size();
  const std::size_t generators = network->generators.size();
  auto column = [](std::size_t n, double seed) {
    std::vector<double> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = seed + 1e-3 * static_cast<double>(i % 977);
    return out;
  };
  core::Result<prob::AcOpfSolution> solution = prob::build_ac_opf_solution(
      shared, prob::Termination::converged, column(buses, 1.0), column(buses, -0.1), column(buses, 0.5),
      column(buses, 0.2), column(branches, 0.7), column(branches, 0.1), column(branches, -0.7),
      column(branches, -0.1), column(generators, 1.5), column(generators, 0.3), 1.0e6,
      std::vector<prob::ThreeWindingTransformerTerminalPower>(network->transformers_3w.size()));
  if (!solution.ok()) {
    std::printf("solution_document: skipped, the AC OPF solution did not build\n");
    return;
  }
  const facade::ModuleValue value(std::move(solution).value());
  const double convert_ms = best_ms([&] { (void)facade::runtime_to_stored_value(value); });
  const facade::GeneralModule module{value};
  std::string text;
  const double write_ms = best_ms([&] {
    core::Result<std::string> written = facade::write_module_document(module);
    if (written.ok()) text = std::move(written).value();
  });
  if (text.empty()) {
    std::printf("solution_document: skipped, the document was not written\n");
    return;
  }
  std::printf("solution_document_bytes: %zu bytes\n", text.size());
  std::printf("solution_document_write_ms: %.1f ms\n", write_ms);
  std::printf("solution_stored_record_ms: %.1f ms\n", convert_ms);
  std::printf("solution_placement_share_of_write: %.3f\n", convert_ms / write_ms);
}

// The network alone in each of its three forms, best of the repeats. The indented text is the
// yardstick: the compact text and the tree should take no longer.
void report_network_form_speeds(const kelvane::tx::BalancedNetwork& network) {
  using namespace kelvane;
  const tx::BalancedNetworkTables& tables = network.tables();
  std::size_t indented_bytes = 0;
  std::size_t compact_bytes = 0;
  std::size_t tree_members = 0;
  const double indented_ms = best_ms([&] { indented_bytes = facade::write_balanced_network_pretty(tables).size(); });
  const double compact_ms = best_ms([&] { compact_bytes = facade::write_balanced_network_compact(tables).size(); });
  const double tree_ms = best_ms([&] { tree_members = facade::write_balanced_network_value(tables).root().size(); });
  if (indented_bytes == 0 || compact_bytes == 0 || tree_members == 0) {
    std::printf("network_forms: skipped, a form came out empty\n");
    return;
  }
  std::printf("indented_network_text_ms: %.1f ms (%zu bytes)\n", indented_ms, indented_bytes);
  std::printf("compact_network_text_ms: %.1f ms (%zu bytes)\n", compact_ms, compact_bytes);
  std::printf("network_value_tree_ms: %.1f ms\n", tree_ms);
}

}  // namespace

int main() {
  using namespace kelvane;
  const std::string path = find_case();
  if (path.empty()) {
    std::printf("module_document: skipped, %s not found in the project\n", k_case_path);
    return 0;
  }
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  tx::CaseResult<tx::BalancedNetwork> network = tx::read_matpower(content.str(), std::nullopt, nullptr);
  if (!network.ok()) {
    std::printf("module_document: skipped, the case did not read: %s\n", tx::display_case_error(network.error()).c_str());
    return 0;
  }
  const tx::BalancedNetwork base = std::move(network).value();
  const facade::GeneralModule module{facade::ModuleValue(base)};

  std::string text;
  const double write_ms = best_ms([&] {
    core::Result<std::string> written = facade::write_module_document(module);
    if (written.ok()) text = std::move(written).value();
  });
  if (text.empty()) {
    std::printf("module_document: skipped, the document was not written\n");
    return 0;
  }
  bool read_ok = true;
  const double read_ms = best_ms([&] { read_ok = read_ok && facade::read_module_document(text).ok(); });

  std::printf("module_document_bytes: %zu bytes\n", text.size());
  std::printf("module_document_write_ms: %.1f ms\n", write_ms);
  if (read_ok) std::printf("module_document_read_ms: %.1f ms\n", read_ms);
  report_network_form_speeds(base);
  report_instance_speeds(base);
  report_solution_speeds(base);
  report_write_speeds(module, content.str(), fs::path(path).filename().string());
  report_series_speeds();
  report_scenario_speeds();
  report_point_series_speeds(base);
  return 0;
}
