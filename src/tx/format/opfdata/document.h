// The OPFData JSON document as typed records, read from text in one pass.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/error.h"
#include "core/json/value.h"

namespace kelvane::tx::opfdata {

// Members an object holds beyond its record's own, by name (ascending; a repeated name keeps its
// last value).
using OtherMembers = std::map<std::string, core::json::ValueTree, std::less<>>;

template <std::size_t K>
using Row = std::array<double, K>;

struct GridNodes {
  std::vector<Row<4>> bus;
  std::vector<Row<11>> generator;
  std::vector<Row<2>> load;
  std::vector<Row<2>> shunt;
  OtherMembers other_members;
};

template <std::size_t K>
struct BranchEdges {
  std::vector<std::uint64_t> senders;
  std::vector<std::uint64_t> receivers;
  std::vector<Row<K>> features;
  OtherMembers other_members;
};
using AcLineEdges = BranchEdges<9>;
using TransformerEdges = BranchEdges<11>;
using SolutionBranchEdges = BranchEdges<4>;

struct LinkEdges {
  std::vector<std::uint64_t> senders;
  std::vector<std::uint64_t> receivers;
  OtherMembers other_members;
};

struct GridEdges {
  AcLineEdges ac_line;
  TransformerEdges transformer;
  LinkEdges generator_link;
  LinkEdges load_link;
  LinkEdges shunt_link;
  OtherMembers other_members;
};

struct Grid {
  GridNodes nodes;
  GridEdges edges;
  std::vector<std::vector<std::vector<double>>> context;
  OtherMembers other_members;
};

struct SolutionNodes {
  std::vector<Row<2>> bus;
  std::vector<Row<2>> generator;
  OtherMembers other_members;
};

struct SolutionEdges {
  SolutionBranchEdges ac_line;
  SolutionBranchEdges transformer;
  OtherMembers other_members;
};

struct Solution {
  SolutionNodes nodes;
  SolutionEdges edges;
  OtherMembers other_members;
};

struct Metadata {
  double objective = 0;
  OtherMembers other_members;
};

struct Document {
  Grid grid;
  Solution solution;
  Metadata metadata;
  OtherMembers other_members;
};

// Reads the whole text as a `Document`: every listed member present exactly once ("missing field
// `x`", "duplicate field `x`"), rows of their exact width, indices as unsigned integers, other
// members held as values (nested at most 127 levels with the top-level object). A refusal carries
// the JSON reader's message and position; nothing partial is returned.
core::json::Result<Document> parse_opfdata_document(std::string_view text);

}  // namespace kelvane::tx::opfdata
