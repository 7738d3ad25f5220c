// The public cases through the compact and indented forms of the balanced network: the compact text
// of the whole network and of every nested record and extras value is its indented text with the
// white space outside strings taken out; the base-network text is deterministic and tells apart
// exactly what the stored form tells apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json/writer.h"
#include "facade/collect/read_routing.h"
#include "facade/stored/dto/balanced_network.h"
#include "facade/stored/dto/balanced_tables.h"
#include "facade/stored/dto/detailed_connectivity_tables.h"
#include "facade/stored/dto/multiconductor_network.h"
#include "facade/stored/dto/multiconductor_tables.h"
#include "facade/stored/dto/reactive_limits_tables.h"
#include "support/test_support.h"
#include "dist/model/network.h"
#include "tx/network/balanced_network.h"

namespace kelvane::facade {
namespace {

namespace fs = std::filesystem;
namespace json = core::json;

// The text with every space, tab, line feed and carriage return outside string literals removed
// (an escaped quotation mark does not end a string).
std::string without_layout(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      out += c;
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (c == '"') in_string = true;
    out += c;
  }
  return out;
}

struct PublicCase {
  fs::path path;
  std::optional<std::string_view> format;
};

std::vector<PublicCase> public_cases() {
  std::vector<PublicCase> out;
  const struct {
    std::string_view folder;
    std::string_view extension;
    std::optional<std::string_view> format;
  } k_folders[] = {{"matpower", ".m", std::nullopt}, {"psse", ".raw", std::nullopt}, {"ieee_cdf", ".txt", "ieee-cdf"}};
  for (const auto& folder : k_folders) {
    std::vector<fs::path> paths;
    for (const fs::directory_entry& entry : fs::directory_iterator(kelvane::testing::public_data_dir() / folder.folder)) {
      if (entry.path().extension() == folder.extension) paths.push_back(entry.path());
    }
    std::sort(paths.begin(), paths.end());
    for (fs::path& path : paths) out.push_back({std::move(path), folder.format});
  }
  out.push_back({kelvane::testing::public_data_dir() / "pypsa" / "ac-dc-meshed", std::nullopt});
  return out;
}

// The balanced networks a case reads as: the network itself, or every network of a time series.
std::vector<tx::BalancedNetwork> read_networks(const PublicCase& source, std::string& failure) {
  core::Result<GeneralModule> module = parse_path(source.path.string(), source.format);
  if (!module.ok()) {
    failure = core::display_error(module.error());
    return {};
  }
  std::vector<tx::BalancedNetwork> out;
  if (const auto* network = module->value().get_if<tx::BalancedNetwork>()) {
    out.push_back(*network);
  } else if (const auto* series = module->value().get_if<TimeSeries<ModuleValue>>()) {
    for (const ModuleValue& value : *series->values) {
      if (const auto* entry = value.get_if<tx::BalancedNetwork>()) out.push_back(*entry);
    }
  }
  if (out.empty()) failure = "no balanced network in the module";
  return out;
}

// ---- Every nested value, written alone in both layouts ----

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class T, std::size_t N>
struct is_vector<std::array<T, N>> : std::true_type {};
template <class T>
struct is_shared : std::false_type {};
template <class T>
struct is_shared<tx::SharedValue<T>> : std::true_type {
  using element = T;
};
template <class T>
struct is_shared<tx::SharedList<T>> : std::true_type {
  using element = std::vector<T>;
};

struct FormCheck {
  std::string where;
  std::size_t compared = 0;
  std::size_t extras_values = 0;
  std::size_t failures = 0;

  template <class Write>
  void compare(std::string_view what, Write&& write) {
    json::TextWriter compact(json::Layout::compact);
    json::TextWriter indented(json::Layout::indented);
    write(compact);
    write(indented);
    ++compared;
    if (compact.text() != without_layout(indented.text()) && failures++ < 5) {
      ADD_FAILURE() << where << " " << what << ": compact " << compact.text() << "\nindented " << indented.text();
    }
  }
};

template <class T>
void visit_value(FormCheck& check, const T& value);

template <class R, class Entry>
void visit_member(FormCheck& check, const R& record, const Entry& entry) {
  using Field = typename Entry::field;
  const auto& field = record.*(Entry::pointer);
  // A text, held as a std::string or as a text that may be absent, has no members to visit.
  if constexpr (!std::is_same_v<Field, core::OptionalText>) {
    if constexpr (is_optional_v<Field>) {
      if (!field) return;
    }
    const auto& present = [&]() -> const auto& {
      if constexpr (is_optional_v<Field>) {
        return *field;
      } else {
        return field;
      }
    }();
    using Value = std::remove_cvref_t<decltype(present)>;
    if constexpr (!std::is_arithmetic_v<Value> && !std::is_enum_v<Value> && !std::is_same_v<Value, std::string>) {
      check.compare(entry.name, [&](json::Writer& writer) { Entry::codec::write(writer, present); });
      visit_value(check, present);
    }
  }
}

template <class T>
void visit_value(FormCheck& check, const T& value) {
  if constexpr (std::is_same_v<T, tx::Extras>) {
    const json::Value object = value.object();
    for (std::size_t i = 0; i < value.size(); ++i) {
      ++check.extras_values;
      check.compare(object.member_name(i), [&](json::Writer& writer) { writer.value(object.member_value(i)); });
    }
  } else if constexpr (is_shared<T>::value) {
    visit_value(check, value.get());
  } else if constexpr (is_vector<T>::value) {
    using Element = typename T::value_type;
    for (const Element& element : value) {
      if constexpr (HasRecordTable<Element>) {
        check.compare(RecordTable<Element>::name, [&](json::Writer& writer) { write_record(writer, element); });
      }
      visit_value(check, element);
    }
  } else if constexpr (HasRecordTable<T>) {
    apply_members([&](const auto&... entry) { (visit_member(check, value, entry), ...); }, RecordTable<T>::members);
  }
}

TEST(PublicCaseTextForms, CompactIsIndentedWithoutLayoutForEveryNestedValue) {
  std::size_t cases = 0;
  std::size_t extras_values = 0;
  for (const PublicCase& source : public_cases()) {
    std::string failure;
    const std::vector<tx::BalancedNetwork> networks = read_networks(source, failure);
    ASSERT_FALSE(networks.empty()) << source.path << ": " << failure;
    // A series shares its records between entries: its first network stands for them all.
    const tx::BalancedNetworkTables& tables = networks.front().tables();
    const std::string compact = write_balanced_network_compact(tables);
    EXPECT_EQ(compact, without_layout(write_balanced_network_pretty(tables))) << source.path;

    FormCheck check{source.path.filename().string()};
    visit_value(check, tables);
    EXPECT_EQ(check.failures, 0u) << source.path;
    EXPECT_GT(check.compared, tables.buses->size()) << source.path;
    extras_values += check.extras_values;
    ++cases;
  }
  EXPECT_GE(cases, 16u);
  EXPECT_GT(extras_values, 0u);  // some case carries extras, so their values were compared
}

// The multiconductor network's writers follow the same rule: the feeder fixture, which holds
// every kind of element the script reader makes, and every nested value in it.
TEST(PublicCaseTextForms, MulticonductorCompactIsIndentedWithoutLayout) {
  const std::string path = std::string(KELVANE_TEST_DATA_DIR) + "/dss/feeder/feeder.dss";
  core::Result<GeneralModule> module = parse_path(path, std::nullopt);
  ASSERT_OK(module);
  const auto* network = module->value().get_if<dist::MulticonductorNetwork>();
  ASSERT_NE(network, nullptr);
  const dist::MulticonductorNetworkTables& tables = network->tables();
  const std::string compact = write_multiconductor_network_compact(tables);
  EXPECT_EQ(compact, without_layout(write_multiconductor_network_pretty(tables)));
  EXPECT_EQ(compact, write_multiconductor_network_compact(tables));

  FormCheck check{"feeder.dss"};
  visit_value(check, tables);
  EXPECT_EQ(check.failures, 0u);
  EXPECT_GT(check.compared, 20u);
}

// Spaces may stand inside strings only: a name with blanks keeps them in the compact text.
TEST(PublicCaseTextForms, StringsKeepTheirBlanks) {
  tx::BalancedNetwork network = tx::new_balanced_network("a case\twith \"blanks\"");
  tx::Bus bus;
  bus.id = 7;
  bus.name = std::string("bus  one\n");
  tx::buses_mut(network).push_back(bus);
  const std::string compact = write_balanced_network_compact(network.tables());
  EXPECT_NE(compact.find(R"("name":"a case\twith \"blanks\"")"), std::string::npos) << compact;
  EXPECT_NE(compact.find(R"("bus  one\n")"), std::string::npos) << compact;
  EXPECT_EQ(compact, without_layout(write_balanced_network_pretty(network.tables())));
}

// ---- The base-network text ----

TEST(PublicCaseTextForms, BaseNetworkTextIsDeterministicAndTellsNetworksApart) {
  for (const PublicCase& source : public_cases()) {
    std::string failure;
    std::vector<tx::BalancedNetwork> first = read_networks(source, failure);
    std::vector<tx::BalancedNetwork> second = read_networks(source, failure);
    ASSERT_FALSE(first.empty() || second.empty()) << source.path << ": " << failure;
    ASSERT_EQ(first.size(), second.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
      EXPECT_EQ(write_balanced_network_compact(first[i].tables()), write_balanced_network_compact(second[i].tables()))
          << source.path << " entry " << i;
    }

    const tx::BalancedNetwork& base = first.front();
    const std::string text = write_balanced_network_compact(base.tables());
    ASSERT_GE(base->buses->size(), 2u) << source.path;

    // Two buses swapped.
    tx::BalancedNetwork swapped = base;
    std::vector<tx::Bus>& buses = tx::buses_mut(swapped);
    std::swap(buses[0], buses[1]);
    EXPECT_NE(write_balanced_network_compact(swapped.tables()), text) << source.path;

    // Positive against negative zero in one float member.
    auto with_angle = [&](double angle) {
      tx::BalancedNetwork changed = base;
      tx::buses_mut(changed)[0].va = angle;
      return write_balanced_network_compact(changed.tables());
    };
    EXPECT_NE(with_angle(0.0), with_angle(-0.0)) << source.path;

    // Two NaNs of different sign and payload are one stored value.
    const double quiet = std::numeric_limits<double>::quiet_NaN();
    const double payload = std::bit_cast<double>(std::bit_cast<std::uint64_t>(quiet) | 0x8000000000012345ULL);
    ASSERT_TRUE(std::isnan(payload));
    ASSERT_NE(std::bit_cast<std::uint64_t>(quiet), std::bit_cast<std::uint64_t>(payload));
    EXPECT_EQ(with_angle(quiet), with_angle(payload)) << source.path;
    EXPECT_NE(with_angle(quiet), text) << source.path;
  }
}

}  // namespace
}  // namespace kelvane::facade
