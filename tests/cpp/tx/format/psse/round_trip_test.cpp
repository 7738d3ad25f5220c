// Round trips: fixture and public PSS/E cases read, stored, written at every revision and read
// again; the public MATPOWER cases written as PSS/E; the PSS/E and MATPOWER twins of one case.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "core/json/writer.h"
#include "core/validation/text.h"
#include "facade/stored/dto/balanced_network.h"
#include "support/test_support.h"
#include "tx/format/matpower/reader.h"
#include "tx/format/psse/connectivity.h"
#include "tx/format/psse/psse_test_support.h"
#include "tx/network/reference_dispatch.h"
#include "tx/network/to_side_admittance.h"

namespace kelvane::tx {
namespace {

BalancedNetwork through_stored_form(const BalancedNetwork& network) {
  const std::string stored = facade::write_balanced_network_pretty(network.tables());
  auto tables = facade::read_balanced_network_tables_text(stored);
  EXPECT_TRUE(tables.ok());
  return tables.ok() ? BalancedNetwork(std::move(tables).value()) : BalancedNetwork{};
}

// The generator fields the reader retains, which every revision writes.
constexpr std::string_view k_generator_keys[] = {
    "psse_eqid", "psse_zr", "psse_zx", "psse_rt", "psse_xt", "psse_gtap", "psse_rmpct", "psse_o1", "psse_f1",
    "psse_o2",   "psse_f2", "psse_o3", "psse_f3", "psse_o4", "psse_f4",   "psse_wmod",  "psse_wpf"};

Extras without_keys(const Extras& extras, std::initializer_list<std::string_view> keys) {
  if (extras.empty()) return extras;
  core::json::TreeBuilder builder(core::json::ObjectOrder::sorted);
  const core::json::Value object = extras.object();
  builder.begin_object();
  std::size_t kept = 0;
  for (std::size_t i = 0; i < object.size(); ++i) {
    const std::string_view name = object.member_name(i);
    if (std::find(keys.begin(), keys.end(), name) != keys.end()) continue;
    builder.key(name);
    builder.value(object.member_value(i));
    ++kept;
  }
  builder.end_object();
  return kept == 0 ? Extras{} : Extras{builder.finish()};
}

// Converter tails lose the NDR/NDI field of 0 that revisions 34 and 35 add.
Extras without_default_bridges(const Extras& extras) {
  core::json::TreeBuilder builder(core::json::ObjectOrder::sorted);
  const core::json::Value object = extras.object();
  if (!object.is_object()) return extras;
  builder.begin_object();
  for (std::size_t i = 0; i < object.size(); ++i) {
    const std::string_view name = object.member_name(i);
    const core::json::Value value = object.member_value(i);
    builder.key(name);
    if ((name == "psse_dc_rectifier_tail" || name == "psse_dc_inverter_tail") && value.size() == 17 &&
        value.element(12).is_string() && value.element(12).as_string() == "0") {
      builder.begin_array();
      for (std::size_t k = 0; k < 17; ++k) {
        if (k != 12) builder.value(value.element(k));
      }
      builder.end_array();
    } else {
      builder.value(value);
    }
  }
  builder.end_object();
  return Extras{builder.finish()};
}

// The network as a revision carries it: what the revision has no field for is cleared, the
// terminals of the detailed connectivity are put in one order and converter tails in one layout.
BalancedNetwork carried(const BalancedNetwork& source, std::uint32_t revision) {
  BalancedNetwork network = source;
  for (Hvdc& hvdc : hvdc_mut(network)) hvdc.extras = without_default_bridges(hvdc.extras);
  std::optional<PsseConnectivity> dc;
  if (network->detailed_connectivity) dc = parse_psse_connectivity(network->detailed_connectivity->get());
  // System switching devices have a section from revision 34 on.
  if (revision < 34) switches_mut(network).clear();
  if (revision < 35) {
    for (Load& load : loads_mut(network)) {
      load.extras = without_keys(load.extras, {"psse_loadtype"});
      if (!load.voltage_model) continue;
      if (auto* zip = std::get_if<ZipLoadModel>(&*load.voltage_model); zip && zip->load_type) {
        zip->load_type.reset();
        const bool components = zip->p_constant_current != 0 || zip->q_constant_current != 0 ||
                                zip->p_constant_impedance != 0 || zip->q_constant_impedance != 0;
        if (!components && !zip->scaling) load.voltage_model = ConstantPowerLoadModel{};
      }
    }
    for (Shunt& shunt : shunts_mut(network)) {
      if (!shunt.control) continue;
      shunt.extras = without_keys(shunt.extras, {"id"});
      shunt.control->regulating_terminal.reset();
    }
    // Without switched shunt identifiers a bus holds one record: the shunts of a bus in one state
    // are one shunt, its blocks the blocks of all of them and its admittance their sum.
    std::vector<Shunt> shunts;
    std::map<std::pair<std::uint64_t, bool>, std::size_t> first;
    for (const Shunt& shunt : network->shunts) {
      if (shunt.control) {
        const auto [found, fresh] = first.try_emplace(std::pair{shunt.bus, shunt.in_service}, shunts.size());
        if (!fresh) {
          Shunt& lead = shunts[found->second];
          lead.b += shunt.b;
          for (const ShuntBlock& block : shunt.control->blocks) lead.control->blocks.push_back(block);
          continue;
        }
      }
      shunts.push_back(shunt);
    }
    shunts_mut(network) = std::move(shunts);
    for (Generator& generator : generators_mut(network)) generator.regulating_terminal.reset();
    for (Branch& branch : branches_mut(network)) {
      branch.extras = without_keys(branch.extras, {"psse_zcod"});
      if (branch.control) branch.control->regulating_terminal.reset();
    }
    for (Transformer3W& transformer : transformers_3w_mut(network)) {
      transformer.extras = without_keys(transformer.extras, {"psse_zcod"});
      for (Winding& winding : transformer.windings) {
        if (winding.control) winding.control->regulating_terminal.reset();
      }
    }
  }
  if (revision < 34) {
    network.body_mut().solver.reset();
    for (Branch& branch : branches_mut(network)) {
      branch.rating_sets.clear();
      if (branch.tap == 0.0 && branch.shift == 0.0) branch.name.reset();
    }
    for (Load& load : loads_mut(network)) {
      load.extras = without_keys(load.extras, {"psse_pdgen", "psse_qdgen", "psse_flagstatus"});
    }
  }
  if (dc) {
    if (revision < 34) {
      // Only the generators' retained fields travel in a revision 33 case; a machine identifier
      // the reader's numbering gives anyway is no retained field.
      std::map<std::string, std::string> defaults;  // generator uid to its default identifier
      std::map<std::uint64_t, std::set<std::string>> used;
      for (const Generator& generator : network->generators) {
        auto& ids = used[generator.bus];
        std::string fallback;
        for (int n = 1;; ++n) {
          fallback = std::to_string(n);
          if (!ids.contains(fallback)) break;
        }
        const auto stated = find_retained_extra(network, "generator", generator.uid, "psse_eqid");
        ids.insert(stated.value_or(fallback));
        if (generator.uid) defaults[*generator.uid] = fallback;
      }
      PsseConnectivity kept;
      for (auto& record : dc->component_metadata) {
        if (record.component.type != "generator") continue;
        PsseMetadataRecord entry;
        entry.component = record.component;
        for (std::string_view key : k_generator_keys) {
          if (const auto found = record.properties.find(key); found != record.properties.end()) {
            if (key == "psse_eqid" && defaults[record.component.local_id] == found->second) continue;
            entry.properties.emplace(found->first, found->second);
          }
        }
        if (!entry.properties.empty()) kept.component_metadata.push_back(std::move(entry));
      }
      dc = std::move(kept);
      if (dc->component_metadata.empty()) dc.reset();
    } else if (revision < 35) {
      for (auto& record : dc->component_metadata) record.properties.erase("psse_baslod");
    }
  }
  if (dc) {
    std::sort(dc->terminals.begin(), dc->terminals.end(), [](const auto& a, const auto& b) {
      return std::tie(a.equipment, a.terminal) < std::tie(b.equipment, b.terminal);
    });
    EXPECT_TRUE(store_psse_connectivity(network, *dc).ok());
  } else if (network->detailed_connectivity) {
    reset_detailed_connectivity(network).reset();
  }
  if (revision < 34) {
    // Element identities come from the substation block; without it a read names only what
    // retained generator fields need, so identities are not compared.
    network.body_mut().generated_uids = SharedValue<UidSet>{UidSet{}};
    for (Bus& bus : buses_mut(network)) bus.uid.reset();
    for (Load& load : loads_mut(network)) load.uid.reset();
    for (Shunt& shunt : shunts_mut(network)) shunt.uid.reset();
    for (Generator& generator : generators_mut(network)) generator.uid.reset();
    for (Hvdc& hvdc : hvdc_mut(network)) hvdc.uid.reset();
    for (Transformer3W& transformer : transformers_3w_mut(network)) transformer.uid.reset();
    for (Branch& branch : branches_mut(network)) branch.uid.reset();
  }
  return network;
}

std::string stored_text(const BalancedNetwork& network) {
  return facade::write_balanced_network_pretty(network.tables());
}

// Reads `text`, stores it, writes it at each revision (33, 34 and 35) and reads it again: the
// networks are equal in what each revision carries.
void expect_round_trips(const std::string& text, std::initializer_list<std::uint32_t> revisions = {33u, 34u, 35u}) {
  auto first = psse_testing::read_raw(text);
  ASSERT_TRUE(first.network) << first.error_text();
  const BalancedNetwork& network = *first.network;
  const BalancedNetwork stored = through_stored_form(network);
  ASSERT_TRUE(stored == network);
  for (std::uint32_t revision : revisions) {
    SCOPED_TRACE(revision);
    const PsseRawText written = write_psse_raw(stored, revision, true);
    const auto again = psse_testing::read_raw(written.text);
    ASSERT_TRUE(again.network) << again.error_text() << "\n" << written.text;
    // A reference generator at zero output below its minimum is written at its minimum.
    BalancedNetwork held = network;
    hold_reference_generators_at_minimum(held);
    const BalancedNetwork expected = carried(held, revision);
    const BalancedNetwork actual = carried(*again.network, revision);
    EXPECT_TRUE(expected == actual) << "written:\n" << written.text << "\nexpected:\n" << stored_text(expected)
                                    << "\nactual:\n" << stored_text(actual);
    // A second write of what was read back gives the same text.
    EXPECT_EQ(write_psse_raw(*again.network, revision, true).text, written.text);
  }
}

// A case of two buses and one transformer, whose ratio and magnetising admittance are stated.
std::string transformer_case(std::string_view ratio, std::string_view mag1, std::string_view mag2) {
  return psse_testing::case_text(
      33, core::str_cat("1, 'A', 400.0, 3\n2, 'B', 220.0, 1\n0 / END OF BUS DATA, BEGIN LOAD DATA\n",
                        "0 / END OF LOAD DATA, BEGIN FIXED SHUNT DATA\n",
                        "0 / END OF FIXED SHUNT DATA, BEGIN GENERATOR DATA\n",
                        "0 / END OF GENERATOR DATA, BEGIN BRANCH DATA\n",
                        "0 / END OF BRANCH DATA, BEGIN TRANSFORMER DATA\n", "1, 2, 0, '1', 1, 1, 1, ", mag1, ", ",
                        mag2, ", 2, 'T', 1\n0.001, 0.05, 100.0\n", ratio, ", 0.0, 0.0, 100.0, 100.0, 100.0\n1.0, 0.0\n",
                        "0 / END OF TRANSFORMER DATA\nQ\n"));
}

// MAG1 and MAG2 of the first transformer of a text.
std::pair<double, double> stated_magnetising(std::string_view text) {
  const auto lines = psse_testing::section(text, "0 / END OF BRANCH DATA");
  EXPECT_FALSE(lines.empty());
  if (lines.empty()) return {};
  std::vector<std::string> fields;
  std::string_view rest = lines.front();
  for (std::size_t comma = rest.find(','); !rest.empty(); comma = rest.find(',')) {
    fields.emplace_back(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
  }
  EXPECT_GT(fields.size(), 8u);
  if (fields.size() <= 8) return {};
  return {std::stod(fields[7]), std::stod(fields[8])};
}

// The magnetising admittance of a transformer stands in front of its ratio in PSS/E and behind it
// in the network: the write states the numbers that read back as the network's values, MAG1/MAG2
// as the file stated them, and a write of what was read back is the same text.
TEST(PsseRoundTrip, MagnetisingAdmittanceBehindTheRatioWritesAsStated) {
  const std::string_view ratios[] = {"0.984", "0.9", "0.95", "1.0125", "1.05", "1.1", "0.87", "1.03125", "0.6", "1.45"};
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  for (std::string_view ratio : ratios) {
    for (int k = 0; k < 64; ++k) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      const double mantissa = 1.0 + static_cast<double>(state >> 11) / 9007199254740992.0 * 8.999;
      const double scale = std::pow(10.0, -2.0 - static_cast<double>((state >> 3) % 4));
      char mag1[32];
      char mag2[32];
      std::snprintf(mag1, sizeof mag1, "%.5E", mantissa * scale);
      std::snprintf(mag2, sizeof mag2, "%.5E", -mantissa * 7.9 * scale);
      // The first case is transformer 14-15 of the MicroGrid case.
      const std::string text = k == 0 && ratio == "0.984" ? transformer_case(ratio, "8.71430E-04", "-6.88525E-03")
                                                          : transformer_case(ratio, mag1, mag2);
      SCOPED_TRACE(text);
      const auto first = psse_testing::read_raw(text);
      ASSERT_TRUE(first.network) << first.error_text();
      const Branch& read = (*first.network)->branches[0];
      ASSERT_TRUE(read.charging);
      const std::string written = write_psse_raw(*first.network, 33, true).text;
      EXPECT_EQ(stated_magnetising(written), stated_magnetising(text)) << written;
      const auto again = psse_testing::read_raw(written);
      ASSERT_TRUE(again.network) << again.error_text() << "\n" << written;
      const Branch& back = (*again.network)->branches[0];
      ASSERT_TRUE(back.charging);
      EXPECT_EQ(back.b, read.b);
      EXPECT_EQ(back.charging->g_fr, read.charging->g_fr);
      EXPECT_EQ(back.charging->b_fr, read.charging->b_fr);
      EXPECT_EQ(write_psse_raw(*again.network, 33, true).text, written);
    }
  }
}

// CW=3 ratios in per unit of the winding's nominal voltage: a winding rated at its bus's base
// voltage keeps its ratio as stated (MicroGrid transformer 14-15: 0.984 at 400 kV on a 400 kV bus,
// 1.0 at 220 kV on a 220 kV bus).
TEST(PsseRoundTrip, WindingAtItsBusBaseKeepsItsStatedRatio) {
  const auto read =
      psse_testing::read_raw(psse_testing::read_file(kelvane::testing::public_data_dir() / "psse" / "micro_grid_assmb_v33.raw"));
  ASSERT_TRUE(read.network) << read.error_text();
  const auto& branches = (*read.network)->branches;
  const auto found = std::find_if(branches.begin(), branches.end(),
                                  [](const Branch& branch) { return branch.from == 14 && branch.to == 15; });
  ASSERT_NE(found, branches.end());
  EXPECT_EQ(found->tap, 0.984);
}

TEST(PsseRoundTrip, FixtureWithEverySection) {
  expect_round_trips(psse_testing::psse_fixture("sections_rev33.raw"));
}

// The fixture's step-up transformer joins STATION A (bus 102) to STATION B (bus 201). A transformer
// lies inside one substation: revisions 34 and 35 write STATION B's nodes in STATION A's block, numbered
// after A's own, as this hand-folded text states them.
std::string folded_node_breaker_fixture() {
  std::string text = psse_testing::psse_fixture("node_breaker_rev35.raw");
  const std::size_t start = text.find("BEGIN SUBSTATION DATA\n") + 22;
  const std::size_t end = text.find("0 /END OF SUBSTATION DATA");
  return text.replace(start, end - start,
                      "1, 'STATION A', 45.5, -93.2, 0.1\n"
                      "1, 'BB1', 101, 1, 1.02, 0.0\n2, 'BB2', 102, 1, 1.01, -2.0\n3, 'LN1', 101, 1, 1.02, 0.0\n"
                      "4, 'LN2', 102, 1, 1.01, -2.0\n5, 'LOAD', 102, 1, 1.01, -2.0\n6, 'TX HV', 102, 1, 1.01, -2.0\n"
                      "7, 'BB', 201, 1, 1.03, 3.0\n8, 'TX LV', 201, 1, 1.03, 3.0\n9, 'GEN', 201, 1, 1.03, 3.0\n"
                      "0 / END OF SUBSTATION NODE DATA, BEGIN SUBSTATION SWITCHING DEVICE DATA\n"
                      "1, 2, '1 ', 'Sw-Tie', 2, 1, 1, 0, 0, 0, 0\n1, 3, '1 ', 'Sw-Line1', 2, 1, 1, 0, 0, 0, 0\n"
                      "2, 4, '1 ', 'Sw-Line2', 2, 1, 1, 0, 0, 0, 0\n2, 5, '1 ', 'Sw-Load', 1, 0, 1, 0, 0, 0, 0\n"
                      "2, 6, '1 ', 'Sw-TX', 2, 1, 1, 0, 0, 0, 0\n"
                      "7, 8, '1 ', 'Sw-TX', 2, 1, 1, 0, 0, 0, 0\n7, 9, '1 ', 'Sw-Gen', 2, 1, 1, 0, 0, 0, 0\n"
                      "0 / END OF SUBSTATION SWITCHING DEVICE DATA, BEGIN SUBSTATION TERMINAL DATA\n"
                      "101, 3, 'B', 102, '1 '\n102, 4, 'B', 101, '1 '\n102, 5, 'L', '1 '\n102, 6, '2', 201, '1 '\n"
                      "201, 8, '2', 102, '1 '\n201, 9, 'M', '1 '\n"
                      "0 / END OF SUBSTATION TERMINAL DATA\n");
}

TEST(PsseRoundTrip, NodeBreakerFixture) {
  expect_round_trips(psse_testing::psse_fixture("node_breaker_rev35.raw"), {33u});
  expect_round_trips(folded_node_breaker_fixture());
}

TEST(PsseRoundTrip, SubstationsATransformerJoinsAreWrittenAsOneBlock) {
  const auto source = psse_testing::read_raw(psse_testing::psse_fixture("node_breaker_rev35.raw"));
  ASSERT_TRUE(source.network) << source.error_text();
  const PsseRawText written = write_psse_raw(*source.network, 35, true);
  const auto folds = std::count_if(written.findings.begin(), written.findings.end(), [](const core::Diagnostic& d) {
    return d.message.find("1 substation(s) written in the substation block of another that a transformer joins") !=
               std::string::npos &&
           d.message.find("substation/2 into substation 1 (substation/1)") != std::string::npos;
  });
  EXPECT_EQ(folds, 1);
  const auto again = psse_testing::read_raw(written.text);
  const auto folded = psse_testing::read_raw(folded_node_breaker_fixture());
  ASSERT_TRUE(again.network && folded.network) << again.error_text() << folded.error_text();
  EXPECT_EQ(stored_text(carried(*again.network, 35)), stored_text(carried(*folded.network, 35)));
}

std::vector<std::filesystem::path> shared_cases(std::string_view folder, std::string_view extension) {
  std::vector<std::filesystem::path> cases;
  const auto path = kelvane::testing::public_data_dir() / folder;
  if (!std::filesystem::is_directory(path)) return cases;
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    if (entry.path().extension() == extension) cases.push_back(entry.path());
  }
  std::sort(cases.begin(), cases.end());
  return cases;
}

TEST(PsseRoundTrip, PublicCasesAtEveryRevision) {
  const auto cases = shared_cases("psse", ".raw");
  ASSERT_FALSE(cases.empty()) << "no PSS/E cases in " << kelvane::testing::public_data_dir() / "psse";
  for (const auto& path : cases) {
    SCOPED_TRACE(path.filename().string());
    expect_round_trips(psse_testing::read_file(path));
  }
}

// Per bus: the summed load and shunt powers; per unordered bus pair: the branches' values.
struct Summary {
  std::map<std::uint64_t, std::pair<double, double>> loads;
  std::map<std::uint64_t, std::pair<double, double>> shunts;
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::vector<std::array<double, 5>>> branches;
};

Summary summary_of(const BalancedNetwork& network, bool with_taps) {
  Summary out;
  for (const Load& load : network->loads) {
    if (!load.in_service) continue;
    out.loads[load.bus].first += load.p;
    out.loads[load.bus].second += load.q;
  }
  for (const Shunt& shunt : network->shunts) {
    if (!shunt.in_service) continue;
    out.shunts[shunt.bus].first += shunt.g;
    out.shunts[shunt.bus].second += shunt.b;
  }
  for (const Branch& branch : network->branches) {
    const double tap = !with_taps ? 0.0 : branch.tap == 0.0 ? 1.0 : branch.tap;
    double b = with_taps ? branch.b : 0.0;
    // A transformer's to-side admittance is the same network as a shunt at its to bus, which is how
    // PSS/E holds it: it counts with the bus's shunts, the branch keeps its from side.
    if (const auto to_side = transformer_to_side_admittance(branch); with_taps && to_side) {
      b = branch.charging ? branch.charging->b_fr : branch.b * 0.5;
      if (branch.in_service) {
        out.shunts[branch.to].first += to_side->first * network->base_mva;
        out.shunts[branch.to].second += to_side->second * network->base_mva;
      }
    }
    out.branches[{branch.from, branch.to}].push_back({branch.r, branch.x, b, tap, with_taps ? branch.shift : 0.0});
  }
  for (auto& [ends, values] : out.branches) std::sort(values.begin(), values.end());
  return out;
}

void expect_same_summary(const Summary& a, const Summary& b, double tolerance) {
  const auto near = [&](double x, double y) { return std::fabs(x - y) <= tolerance * std::max(1.0, std::fabs(x)); };
  ASSERT_EQ(a.loads.size(), b.loads.size());
  for (const auto& [bus, powers] : a.loads) {
    ASSERT_TRUE(b.loads.contains(bus)) << bus;
    EXPECT_TRUE(near(powers.first, b.loads.at(bus).first) && near(powers.second, b.loads.at(bus).second)) << bus;
  }
  ASSERT_EQ(a.shunts.size(), b.shunts.size());
  for (const auto& [bus, powers] : a.shunts) {
    ASSERT_TRUE(b.shunts.contains(bus)) << bus;
    EXPECT_TRUE(near(powers.first, b.shunts.at(bus).first) && near(powers.second, b.shunts.at(bus).second)) << bus;
  }
  ASSERT_EQ(a.branches.size(), b.branches.size());
  for (const auto& [ends, values] : a.branches) {
    ASSERT_TRUE(b.branches.contains(ends)) << ends.first << "-" << ends.second;
    const auto& other = b.branches.at(ends);
    ASSERT_EQ(values.size(), other.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      for (std::size_t k = 0; k < 5; ++k) {
        EXPECT_TRUE(near(values[i][k], other[i][k])) << ends.first << "-" << ends.second << " value " << k;
      }
    }
  }
}

TEST(PsseRoundTrip, MatpowerCasesWrittenAsPsse) {
  const auto cases = shared_cases("matpower", ".m");
  ASSERT_FALSE(cases.empty()) << "no MATPOWER cases in " << kelvane::testing::public_data_dir() / "matpower";
  for (const auto& path : cases) {
    SCOPED_TRACE(path.filename().string());
    FindingCollector context;
    auto read = read_matpower(psse_testing::read_file(path), std::nullopt, context);
    ASSERT_TRUE(read.ok()) << display_case_error(read.error());
    const BalancedNetwork stored = through_stored_form(read.value());
    const Summary expected = summary_of(stored, true);
    std::vector<std::uint64_t> bus_numbers;
    for (const Bus& bus : stored->buses) bus_numbers.push_back(bus.id);
    for (std::uint32_t revision : {33u, 34u, 35u}) {
      SCOPED_TRACE(revision);
      const auto again = psse_testing::read_raw(write_psse_raw(stored, revision, true).text);
      ASSERT_TRUE(again.network) << again.error_text();
      std::vector<std::uint64_t> numbers;
      for (const Bus& bus : (*again.network)->buses) numbers.push_back(bus.id);
      EXPECT_EQ(numbers, bus_numbers);
      // Within rounding: the writer prints shortest round-trip digits and converts only a
      // transformer's charging to the magnetising admittance at its winding 1 bus (the reader
      // converts it back).
      expect_same_summary(expected, summary_of(*again.network, true), 1e-15);
    }
  }
}

TEST(PsseRoundTrip, TwinCasesAgreeOnTopologyImpedancesLoadsAndShunts) {
  const std::pair<std::string_view, std::string_view> twins[] = {
      {"IEEE_14_bus_rev35.raw", "pglib_opf_case14_ieee.m"},
      {"IEEE_30_bus.raw", "pglib_opf_case30_ieee.m"},
      {"IEEE_118_bus.raw", "pglib_opf_case118_ieee.m"},
  };
  for (const auto& [raw, m] : twins) {
    const auto raw_path = kelvane::testing::public_data_dir() / "psse" / raw;
    const auto m_path = kelvane::testing::public_data_dir() / "matpower" / m;
    if (!std::filesystem::exists(raw_path) || !std::filesystem::exists(m_path)) continue;
    SCOPED_TRACE(std::string{raw});
    const auto psse = psse_testing::read_raw(psse_testing::read_file(raw_path));
    ASSERT_TRUE(psse.network) << psse.error_text();
    FindingCollector context;
    auto matpower = read_matpower(psse_testing::read_file(m_path), std::nullopt, context);
    ASSERT_TRUE(matpower.ok()) << display_case_error(matpower.error());
    expect_same_summary(summary_of(*psse.network, false), summary_of(matpower.value(), false), 1e-6);
  }
}

}  // namespace
}  // namespace kelvane::tx
