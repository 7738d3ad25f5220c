// Throughput of the JSON layer on a generated network-shaped document (arrays of records with
// numbers and short strings): pull reading, value-tree building and indented writing. The document
// is left in $KELVANE_BENCH_DIR for the Python comparison (json_loads.py).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/json/reader.h"
#include "core/json/value.h"
#include "core/json/writer.h"

namespace json = kelvane::core::json;

namespace {

// A threshold, not an exact size: the branch loop stops once the text reaches it, so the document
// ends slightly above 60 MB.
constexpr size_t k_target_bytes = 60u * 1000u * 1000u;

// A network document written with the indented writer, deterministic from a fixed seed.
std::string make_document() {
  // All random values come from this one engine in sequence, so adding, removing or reordering a
  // draw changes every random value after it.
  std::mt19937_64 random(42);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // The scale sets the decimals kept: 0.98764 at 1e4 becomes 9876 / 1e4 = 0.9876, and a scale of 1
  // gives whole numbers. Fields written without it keep long fractions, so the document mixes
  // short and long numbers.
  auto rounded = [&](double value, double scale) { return std::round(value * scale) / scale; };
  json::TextWriter w(json::Layout::indented, k_target_bytes + k_target_bytes / 4);
  const char* kinds[] = {"PQ", "PV", "REF"};
  w.begin_object();
  w.key("name");
  w.string_value("synthetic benchmark network");
  w.key("base_mva");
  w.float_value(100.0);
  w.key("buses");
  w.begin_array();
  const size_t buses = 110000;
  for (size_t i = 0; i < buses; ++i) {
    w.begin_object();
    w.key("id"); w.u64_value(i + 1);
    w.key("kind"); w.string_value(kinds[i % 3]);
    w.key("vm"); w.float_value(rounded(0.95 + 0.1 * unit(random), 1e4));
    w.key("va"); w.float_value(-30.0 + 60.0 * unit(random));
    w.key("base_kv"); w.float_value(i % 2 ? 138.0 : 345.0);
    w.key("vmax"); w.float_value(1.1);
    w.key("vmin"); w.float_value(0.9);
    w.key("area"); w.u64_value(1 + i % 7);
    w.key("zone"); w.u64_value(1 + i % 13);
    w.key("name"); w.string_value("Bus " + std::to_string(i + 1));
    w.key("uid"); w.string_value("bus-" + std::to_string(i + 1));
    w.key("extras"); w.begin_object(); w.end_object();
    w.end_object();
  }
  w.end_array();
  w.key("branches");
  w.begin_array();
  // Bounded by the text length, not by a count: the buses already written count towards the
  // target, and the check comes before each record, so a record is never cut short.
  for (size_t i = 0; w.text().size() < k_target_bytes; ++i) {
    w.begin_object();
    w.key("name"); w.null_value();
    // Gives 1 to 110,000, the range of the bus ids written above, so each end names an existing
    // bus; both ends may be the same one.
    w.key("from"); w.u64_value(1 + random() % buses);
    w.key("to"); w.u64_value(1 + random() % buses);
    w.key("r"); w.float_value(rounded(0.05 * unit(random), 1e5));
    w.key("x"); w.float_value(0.5 * unit(random));
    w.key("b"); w.float_value(rounded(0.2 * unit(random), 1e4));
    w.key("rate_a"); w.float_value(rounded(1000 * unit(random), 1));
    w.key("tap"); w.float_value(1.0);
    w.key("shift"); w.float_value(i % 17 == 0 ? -5.0 : 0.0);
    w.key("in_service"); w.bool_value(i % 31 != 0);
    w.key("angmin"); w.float_value(-360.0);
    w.key("angmax"); w.float_value(360.0);
    w.key("uid"); w.string_value("branch-" + std::to_string(i + 1));
    w.key("extras");
    w.begin_object();
    w.key("circuit"); w.string_value(std::to_string(1 + i % 3));
    w.end_object();
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return w.take();
}

// Reads every value of the document with the pull reader; the sums keep the work observable.
struct Totals {
  double numbers = 0;
  size_t string_bytes = 0;
  // Counts scalars and containers alike, but not member names, whose bytes go into `string_bytes`.
  size_t values = 0;
};

// Walks the document without recursion, keeping open containers on a stack. For {"a":[1,2]} it
// counts 4 values (object, array, 1, 2), a number sum of 3 and 1 string byte for the name. Totals
// are added to, not reset, and a read error returns at once with the totals so far.
json::Status pull_read(std::string_view text, Totals& totals) {
  json::Reader reader(text);
  // One character per open container, innermost last; it decides whether the next step asks for an
  // element or a member.
  std::vector<char> open;
  std::string_view name;
  while (true) {
    KEL_ASSIGN_OR_RETURN(json::ValueKind kind, reader.peek_kind());
    ++totals.values;
    switch (kind) {
      case json::ValueKind::null: KEL_TRY(reader.read_null()); break;
      case json::ValueKind::boolean: {
        KEL_ASSIGN_OR_RETURN(bool value, reader.read_bool());
        totals.numbers += value;
        break;
      }
      case json::ValueKind::number: {
        KEL_ASSIGN_OR_RETURN(json::Number number, reader.read_number());
        totals.numbers += number.as_double();
        break;
      }
      case json::ValueKind::string: {
        KEL_ASSIGN_OR_RETURN(std::string_view value, reader.read_string());
        totals.string_bytes += value.size();
        break;
      }
      // Only opens the container; its first element is asked for in the loop below, so an empty
      // array is closed there without another peek.
      case json::ValueKind::array:
        KEL_TRY(reader.begin_array());
        open.push_back('[');
        break;
      case json::ValueKind::object:
        KEL_TRY(reader.begin_object());
        open.push_back('{');
        break;
    }
    // Moves to the next value, leaving as many finished containers as needed: after the last value
    // of a nested array it may pop several levels before a parent has more.
    while (true) {
      // An empty stack means the root value is complete, which for a scalar root is right after
      // reading it.
      if (open.empty()) return reader.finish();
      if (open.back() == '[') {
        KEL_ASSIGN_OR_RETURN(bool more, reader.next_element());
        if (more) break;
      } else {
        KEL_ASSIGN_OR_RETURN(bool more, reader.next_member(name));
        if (more) {
          totals.string_bytes += name.size();
          break;
        }
      }
      // Reached only when the container has nothing more; the loop then asks its parent for the
      // next item.
      open.pop_back();
    }
  }
}

// Best of `runs` timings of `work`, in seconds.
template <class Work>
double best_seconds(int runs, Work&& work) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    best = std::min(best, elapsed.count());
  }
  return best;
}

// Decimal megabytes: 60,000,000 bytes in 0.5 s give 120.
double megabytes_per_second(size_t bytes, double seconds) { return static_cast<double>(bytes) / 1e6 / seconds; }

}  // namespace

int main() {
  const std::string document = make_document();

  // Without the variable nothing is written. The folder must already exist, and if the file cannot
  // be opened the timings go on without it.
  if (const char* folder = std::getenv("KELVANE_BENCH_DIR")) {
    const std::string path = std::string(folder) + "/json_network.json";
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
      std::fwrite(document.data(), 1, document.size(), file);
      std::fclose(file);
    }
  }

  Totals totals;
  // Shared by all three passes and never cleared, so one bad run in any of them makes the program
  // return 1.
  bool failed = false;
  const double pull = best_seconds(5, [&] {
    // Starts each run from zero; otherwise the sums would pile up over the five runs.
    totals = Totals{};
    if (auto status = pull_read(document, totals); !status.ok()) {
      std::fprintf(stderr, "pull read failed: %s\n", status.error().text().c_str());
      failed = true;
    }
  });

  // Declared outside the timed work because the writing pass needs the tree of the last run.
  json::ValueTree tree;
  const double build = best_seconds(5, [&] {
    auto parsed = json::parse_value_tree(document);
    if (!parsed.ok()) {
      std::fprintf(stderr, "value tree failed: %s\n", parsed.error().text().c_str());
      failed = true;
      // Leaves only this run; the remaining ones still take place.
      return;
    }
    // From the second run on, this also replaces the tree of the run before, within the timed
    // work.
    tree = std::move(parsed).value();
  });

  size_t written = 0;
  const double write = best_seconds(5, [&] {
    json::TextWriter writer(json::Layout::indented, document.size());
    writer.value(tree.root());
    written = writer.text().size();
    // The document came from the same writer with the same layout, so writing its tree again must
    // give identical bytes. The comparison is part of the timed work.
    if (writer.text() != document) failed = true;
  });
  // Checked before any figure is printed, so throughput is reported only when every run of every
  // pass succeeded.
  if (failed) {
    std::fprintf(stderr, "json benchmark: a pass failed or the rewritten text differs\n");
    return 1;
  }

  std::printf("json_document: %.1f MB\n", static_cast<double>(document.size()) / 1e6);
  std::printf("json_pull_read: %.0f MB/s\n", megabytes_per_second(document.size(), pull));
  std::printf("json_value_tree: %.0f MB/s\n", megabytes_per_second(document.size(), build));
  std::printf("json_write_indented: %.0f MB/s\n", megabytes_per_second(written, write));
  std::fflush(stdout);
  return 0;
}
