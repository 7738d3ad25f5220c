// The public IEEE CDF cases: counts against a plain reading of the cards, and the fields MATPOWER
// carries kept through a MATPOWER write and read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "tx/format/ieee_cdf/reader.h"
#include "tx/format/matpower/matpower_test_support.h"
#include "tx/format/matpower/reader.h"
#include "tx/format/matpower/writer.h"

namespace kelvane::tx {
namespace {

// Reads the IEEE CDF text cases of the public data folder and checks the tables that read_ieee_cdf
// builds from them. One test rereads the cards by fixed column positions, through section_cards
// and column, and compares counts and values with the tables. The other writes the network as
// MATPOWER text, reads that text back and compares the two sets of tables record by record. Both
// take their paths from cdf_cases, whose empty result for an absent folder they turn into a
// failure.
std::vector<std::filesystem::path> cdf_cases() {
  std::vector<std::filesystem::path> cases;
  const auto folder = kelvane::testing::public_data_dir() / "ieee_cdf";
  // directory_iterator throws on a folder that does not exist; returning early lets the tests fail
  // with a message that names the path.
  if (!std::filesystem::is_directory(folder)) return cases;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".txt") cases.push_back(entry.path());
  }
  // Directory iteration has no specified order, so the sort keeps the order of the traces the same
  // from run to run.
  std::sort(cases.begin(), cases.end());
  return cases;
}

// The cards of one section, read plainly: the lines after the header that starts with `header`
// up to the first line that starts with '-'.
std::vector<std::string> section_cards(const std::string& text, const std::string& header) {
  std::vector<std::string> cards;
  std::istringstream lines(text);
  std::string line;
  bool inside = false;
  while (std::getline(lines, line)) {
    // getline removes only the line feed. With a carriage return left on, a blank line of a CRLF
    // file would hold a character other than a space and count as a card.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!inside) {
      // rfind with position 0 matches only at the start of the line. The header line sets the flag
      // and is itself skipped by the continue, so the first card is the line after it.
      inside = line.rfind(header, 0) == 0;
      continue;
    }
    if (!line.empty() && line[0] == '-') break;
    if (line.find_first_not_of(' ') != std::string::npos) cards.push_back(line);
  }
  return cards;
}

// `first` and `last` are counted from 1 and both included, as card columns are: column(card, 28,
// 33) takes six characters from index 27. A card that ends before `first` gives 0.0, which also
// keeps substr from throwing, and a blank field gives 0.0 because strtod finds no number.
double column(const std::string& card, std::size_t first, std::size_t last) {
  if (card.size() < first) return 0.0;
  return std::strtod(card.substr(first - 1, last - first + 1).c_str(), nullptr);
}

TEST(CdfRealCases, CountsAgreeWithAPlainReadingOfTheCards) {
  const auto cases = cdf_cases();
  ASSERT_FALSE(cases.empty()) << "no IEEE CDF cases in " << kelvane::testing::public_data_dir() / "ieee_cdf";
  for (const auto& path : cases) {
    SCOPED_TRACE(path.filename().string());
    const std::string text = matpower_testing::read_file(path);
    FindingCollector collector;
    CdfReadContext context{collector, std::string{"/input"}, 0};
    auto read = read_ieee_cdf(text, path.stem().string(), context);
    ASSERT_TRUE(read.ok()) << display_case_error(read.error());
    const BalancedNetworkTables& n = read.value().tables();
    EXPECT_EQ(n.name, path.stem().string());
    for (const core::Diagnostic& finding : collector.findings) EXPECT_NE(finding.severity, core::Severity::Error);

    const auto buses = section_cards(text, "BUS DATA FOLLOWS");
    const auto branches = section_cards(text, "BRANCH DATA FOLLOWS");
    const auto areas = section_cards(text, "INTERCHANGE DATA FOLLOWS");
    std::size_t loads = 0, shunts = 0, generators = 0;
    for (const std::string& card : buses) {
      if (column(card, 41, 49) != 0 || column(card, 50, 58) != 0) ++loads;
      if (column(card, 107, 114) != 0 || column(card, 115, 122) != 0) ++shunts;
      // A nonzero value in any of the three fields makes a generator, so a bus with zeros in
      // columns 59 to 75 still counts when columns 25 and 26 are not zero.
      if (column(card, 25, 26) != 0 || column(card, 59, 67) != 0 || column(card, 68, 75) != 0) ++generators;
    }
    // Stops the test on a mismatch, since the loop below uses one index for both the cards and the
    // table.
    ASSERT_EQ(n.buses->size(), buses.size());
    EXPECT_EQ(n.loads->size(), loads);
    EXPECT_EQ(n.shunts->size(), shunts);
    EXPECT_EQ(n.generators->size(), generators);
    ASSERT_EQ(n.branches->size(), branches.size());
    EXPECT_EQ(n.areas->size(), areas.size());
    const double base = column(text.substr(0, text.find('\n')), 32, 37);
    EXPECT_EQ(n.base_mva, base);
    // Tables have to keep the order of the cards, and the comparison allows no tolerance.
    for (std::size_t i = 0; i < buses.size(); ++i) {
      EXPECT_EQ(static_cast<double>(n.buses.get()[i].id), column(buses[i], 1, 4));
      EXPECT_EQ(n.buses.get()[i].vm, column(buses[i], 28, 33));
      EXPECT_EQ(n.buses.get()[i].va, column(buses[i], 34, 40));
    }
    for (std::size_t i = 0; i < branches.size(); ++i) {
      const Branch& b = n.branches.get()[i];
      EXPECT_EQ(static_cast<double>(b.from), column(branches[i], 1, 4));
      EXPECT_EQ(static_cast<double>(b.to), column(branches[i], 6, 9));
      EXPECT_EQ(b.r, column(branches[i], 20, 29));
      EXPECT_EQ(b.x, column(branches[i], 30, 39));
      EXPECT_EQ(b.b, column(branches[i], 41, 49));
    }
  }
}

TEST(CdfRealCases, MatpowerCarriesWhatItHasColumnsFor) {
  const auto cases = cdf_cases();
  ASSERT_FALSE(cases.empty()) << "no IEEE CDF cases in " << kelvane::testing::public_data_dir() / "ieee_cdf";
  for (const auto& path : cases) {
    SCOPED_TRACE(path.filename().string());
    const std::string text = matpower_testing::read_file(path);
    FindingCollector collector;
    CdfReadContext context{collector, std::nullopt, 0};
    auto cdf = read_ieee_cdf(text, path.stem().string(), context);
    ASSERT_TRUE(cdf.ok()) << display_case_error(cdf.error());
    const BalancedNetworkTables& a = cdf.value().tables();

    const CaseText written = write_matpower(cdf.value());
    // The writer may report other findings; what fails here is a record left out of the text.
    for (const core::Diagnostic& finding : written.diagnostics) {
      EXPECT_NE(finding.code(), "EMIT.MATPOWER.RECORD_DROPPED") << finding.message;
    }
    auto back = read_matpower(written.text, std::nullopt, nullptr);
    ASSERT_TRUE(back.ok()) << display_case_error(back.error());
    const BalancedNetworkTables& b = back.value().tables();

    // Equality is exact here and below, so the written digits must read back to the same values.
    EXPECT_EQ(b.base_mva, a.base_mva);
    ASSERT_EQ(b.buses->size(), a.buses->size());
    for (std::size_t i = 0; i < a.buses->size(); ++i) {
      const Bus& x = a.buses.get()[i];
      const Bus& y = b.buses.get()[i];
      EXPECT_EQ(y.id, x.id);
      EXPECT_EQ(y.kind, x.kind);
      EXPECT_EQ(y.vm, x.vm);
      EXPECT_EQ(y.va, x.va);
      EXPECT_EQ(y.base_kv, x.base_kv);
      EXPECT_EQ(y.area, x.area);
      EXPECT_EQ(y.zone, x.zone);
      EXPECT_EQ(y.vmax, x.vmax);
      EXPECT_EQ(y.vmin, x.vmin);
      EXPECT_EQ(y.name, x.name);
    }
    ASSERT_EQ(b.loads->size(), a.loads->size());
    for (std::size_t i = 0; i < a.loads->size(); ++i) EXPECT_EQ(b.loads.get()[i], a.loads.get()[i]);
    ASSERT_EQ(b.shunts->size(), a.shunts->size());
    for (std::size_t i = 0; i < a.shunts->size(); ++i) EXPECT_EQ(b.shunts.get()[i], a.shunts.get()[i]);
    ASSERT_EQ(b.branches->size(), a.branches->size());
    for (std::size_t i = 0; i < a.branches->size(); ++i) {
      // A copy, so that the fields lost on the way can be cleared while the rest is compared
      // through one operator==.
      Branch x = a.branches.get()[i];
      x.control.reset();  // MATPOWER has no transformer control
      x.extras = Extras{};
      EXPECT_EQ(b.branches.get()[i], x) << "branch " << i;
    }
    ASSERT_EQ(b.generators->size(), a.generators->size());
    for (std::size_t i = 0; i < a.generators->size(); ++i) {
      // Whatever the CDF case said about regulation, the generator read back is expected with the
      // flag on and no regulated bus.
      Generator x = a.generators.get()[i];
      x.voltage_regulation_on = true;  // MATPOWER has no regulation flag or remote bus
      x.regulated_bus.reset();
      EXPECT_EQ(b.generators.get()[i], x) << "generator " << i;
    }
    ASSERT_EQ(b.areas->size(), a.areas->size());
    // Areas are compared by number and slack bus alone, not as whole records.
    for (std::size_t i = 0; i < a.areas->size(); ++i) {
      EXPECT_EQ(b.areas.get()[i].number, a.areas.get()[i].number);
      EXPECT_EQ(b.areas.get()[i].slack_bus, a.areas.get()[i].slack_bus);
    }
  }
}

}  // namespace
}  // namespace kelvane::tx
