// Reading OPFData JSON documents into typed records with the pull reader.
#include "tx/format/opfdata/document.h"

#include <algorithm>
#include <bitset>
#include <utility>

#include "core/json/reader.h"

namespace kelvane::tx::opfdata {
namespace {

using core::json::Error;
using core::json::Expected;
using core::json::Reader;
using core::json::Status;

// The message is chosen at compile time from the row width. The last branch serves every width
// other than 2, 4 and 9, so a new width needs a branch of its own or its errors would speak of
// length 11.
template <std::size_t K>
constexpr Expected row_expected() noexcept {
  if constexpr (K == 2) return Expected("an array of length 2");
  else if constexpr (K == 4) return Expected("an array of length 4");
  else if constexpr (K == 9) return Expected("an array of length 9");
  else return Expected("an array of length 11");
}

Status read_number(Reader& reader, double& out) {
  KEL_ASSIGN_OR_RETURN(out, reader.read_f64(core::json::k_expect_f64));
  return {};
}

// Demands exactly K numbers. With K = 2, `[1.0]` stops at the second step with an invalid length
// of 1, while `[1.0, 2.0, 3.0]` fills the row and is then refused because of the third value.
template <std::size_t K>
Status read_opfdata_row(Reader& reader, Row<K>& row) {
  KEL_TRY(reader.begin_array(row_expected<K>()));
  for (std::size_t i = 0; i < K; ++i) {
    KEL_ASSIGN_OR_RETURN(const bool more, reader.next_element());
    if (!more) return reader.locate(core::json::invalid_length(i, row_expected<K>()));
    KEL_TRY(read_number(reader, row[i]));
  }
  // The loop ends after K values without having seen the end of the array, so one more call is
  // needed, and it must answer that no element follows.
  KEL_ASSIGN_OR_RETURN(const bool more, reader.next_element());
  if (more) return reader.locate(core::json::custom("trailing characters"));
  return {};
}

// Appends until the array ends, so an empty array adds nothing. The list is not cleared first: it
// belongs to a fresh document, and `read_record` refuses a repeated member before its value is
// read again. An element joins the list only after it was read in full.
template <class Element, class ReadElement>
Status read_list(Reader& reader, std::vector<Element>& list, ReadElement read_element) {
  KEL_TRY(reader.begin_array(core::json::k_expect_sequence));
  while (true) {
    KEL_ASSIGN_OR_RETURN(const bool more, reader.next_element());
    if (!more) return {};
    Element element{};
    KEL_TRY(read_element(reader, element));
    list.push_back(std::move(element));
  }
}

template <std::size_t K>
Status read_rows(Reader& reader, std::vector<Row<K>>& rows) {
  return read_list(reader, rows, [](Reader& r, Row<K>& row) { return read_opfdata_row<K>(r, row); });
}

// Whether an index lies within its table cannot be told here, since that table may come later in
// the text; `check_edges` and `resolve_links` decide it.
Status read_indices(Reader& reader, std::vector<std::uint64_t>& indices) {
  return read_list(reader, indices, [](Reader& r, std::uint64_t& index) -> Status {
    KEL_ASSIGN_OR_RETURN(index, r.read_u64(core::json::k_expect_usize));
    return {};
  });
}

// One record: `read_member(reader, index)` reads the value of listed member `index`; any other
// member is held in `other`.
template <std::size_t N, class ReadMember>
Status read_record(Reader& reader, std::string_view record, const std::array<std::string_view, N>& names,
                   OtherMembers& other, ReadMember read_member) {
  KEL_TRY(reader.begin_object(Expected::structure(record)));
  // One bit for each listed name, in the order of `names`. It serves the duplicate check in the
  // loop and the missing-member check after it.
  std::bitset<N> seen;
  std::string_view name;
  while (true) {
    KEL_ASSIGN_OR_RETURN(const bool more, reader.next_member_name(name));
    if (!more) break;
    const auto found = std::find(names.begin(), names.end(), name);
    if (found == names.end()) {
      // The name is copied before the reader moves on to the value, and that copy becomes the map
      // key.
      std::string key(name);
      KEL_TRY(reader.read_colon());
      KEL_ASSIGN_OR_RETURN(core::json::ValueTree value,
                                core::json::read_value_tree(reader, core::json::ObjectOrder::document));
      other.insert_or_assign(std::move(key), std::move(value));
      continue;
    }
    const std::size_t index = static_cast<std::size_t>(found - names.begin());
    // Tested before the value is read, so a repeated member is refused without touching what the
    // first one stored.
    if (seen.test(index)) return reader.locate_at_next_character(core::json::duplicate_field(name));
    seen.set(index);
    KEL_TRY(reader.read_colon());
    KEL_TRY(read_member(reader, index));
  }
  // Waits until the object has closed, as members may come in any order. The first missing name in
  // `names` is reported: an edge table holding only `receivers` fails on `senders`, not on
  // `features`.
  for (std::size_t i = 0; i < N; ++i) {
    if (!seen.test(i)) return reader.locate(core::json::missing_field(names[i]));
  }
  return {};
}

// The position in `k_names` picks the target list, so the array and the tests on `i` must change
// together. The three lists may differ in length here; `check_edges` compares them later.
template <std::size_t K>
Status read_branch_edges(Reader& reader, std::string_view record, BranchEdges<K>& edges) {
  static constexpr std::array<std::string_view, 3> k_names = {"senders", "receivers", "features"};
  return read_record(reader, record, k_names, edges.other_members, [&](Reader& r, std::size_t i) -> Status {
    if (i == 0) return read_indices(r, edges.senders);
    if (i == 1) return read_indices(r, edges.receivers);
    return read_rows<K>(r, edges.features);
  });
}

Status read_link_edges(Reader& reader, LinkEdges& edges) {
  static constexpr std::array<std::string_view, 2> k_names = {"senders", "receivers"};
  return read_record(reader, "LinkEdges", k_names, edges.other_members, [&](Reader& r, std::size_t i) -> Status {
    return read_indices(r, i == 0 ? edges.senders : edges.receivers);
  });
}

// Accepts any length at the three levels, even empty lists; `read_opfdata` insists on a single
// value.
Status read_context(Reader& reader, std::vector<std::vector<std::vector<double>>>& context) {
  return read_list(reader, context, [](Reader& r, std::vector<std::vector<double>>& middle) {
    return read_list(r, middle, [](Reader& r2, std::vector<double>& inner) {
      return read_list(r2, inner, [](Reader& r3, double& value) { return read_number(r3, value); });
    });
  });
}

Status read_grid(Reader& reader, Grid& grid) {
  static constexpr std::array<std::string_view, 3> k_names = {"nodes", "edges", "context"};
  return read_record(reader, "Grid", k_names, grid.other_members, [&](Reader& r, std::size_t i) -> Status {
    if (i == 0) {
      static constexpr std::array<std::string_view, 4> k_nodes = {"bus", "generator", "load", "shunt"};
      GridNodes& nodes = grid.nodes;
      return read_record(r, "GridNodes", k_nodes, nodes.other_members, [&](Reader& r2, std::size_t j) -> Status {
        if (j == 0) return read_rows<4>(r2, nodes.bus);
        if (j == 1) return read_rows<11>(r2, nodes.generator);
        if (j == 2) return read_rows<2>(r2, nodes.load);
        // The final return takes whatever index the tests above leave, here 3 for `shunt`. A name
        // added to `k_nodes` without a test of its own would be read into `shunt` too.
        return read_rows<2>(r2, nodes.shunt);
      });
    }
    if (i == 1) {
      static constexpr std::array<std::string_view, 5> k_edges = {"ac_line", "transformer", "generator_link",
                                                                  "load_link", "shunt_link"};
      GridEdges& edges = grid.edges;
      return read_record(r, "GridEdges", k_edges, edges.other_members, [&](Reader& r2, std::size_t j) -> Status {
        if (j == 0) return read_branch_edges<9>(r2, "AcLineEdges", edges.ac_line);
        if (j == 1) return read_branch_edges<11>(r2, "TransformerEdges", edges.transformer);
        if (j == 2) return read_link_edges(r2, edges.generator_link);
        if (j == 3) return read_link_edges(r2, edges.load_link);
        return read_link_edges(r2, edges.shunt_link);
      });
    }
    return read_context(r, grid.context);
  });
}

Status read_solution(Reader& reader, Solution& solution) {
  static constexpr std::array<std::string_view, 2> k_names = {"nodes", "edges"};
  return read_record(reader, "Solution", k_names, solution.other_members, [&](Reader& r, std::size_t i) -> Status {
    if (i == 0) {
      static constexpr std::array<std::string_view, 2> k_nodes = {"bus", "generator"};
      SolutionNodes& nodes = solution.nodes;
      return read_record(r, "SolutionNodes", k_nodes, nodes.other_members, [&](Reader& r2, std::size_t j) -> Status {
        return read_rows<2>(r2, j == 0 ? nodes.bus : nodes.generator);
      });
    }
    static constexpr std::array<std::string_view, 2> k_edges = {"ac_line", "transformer"};
    SolutionEdges& edges = solution.edges;
    return read_record(r, "SolutionEdges", k_edges, edges.other_members, [&](Reader& r2, std::size_t j) -> Status {
      return read_branch_edges<4>(r2, "SolutionBranchEdges", j == 0 ? edges.ac_line : edges.transformer);
    });
  });
}

}  // namespace

// Fills the document through nested `read_record` calls. The first failure in any of them comes
// back to here, and its error is returned in place of the half-filled document.
core::json::Result<Document> parse_opfdata_document(std::string_view text) {
  Reader reader(text);
  Document document;
  static constexpr std::array<std::string_view, 3> k_names = {"grid", "solution", "metadata"};
  Status read = read_record(reader, "Document", k_names, document.other_members, [&](Reader& r, std::size_t i) -> Status {
    if (i == 0) return read_grid(r, document.grid);
    if (i == 1) return read_solution(r, document.solution);
    static constexpr std::array<std::string_view, 1> k_metadata = {"objective"};
    Metadata& metadata = document.metadata;
    return read_record(r, "Metadata", k_metadata, metadata.other_members,
                       [&](Reader& r2, std::size_t) { return read_number(r2, metadata.objective); });
  });
  if (!read.ok()) return std::move(read).error();
  // Catches text left after the top-level object, which reading the record alone would not notice.
  if (Status end = reader.finish(); !end.ok()) return std::move(end).error();
  return document;
}

}  // namespace kelvane::tx::opfdata
