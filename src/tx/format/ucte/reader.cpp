// The UCTE-DEF line pass: key lines, block order and the records of every block into tables.
#include "tx/format/ucte/reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>

#include "core/source/huge_pages.h"
#include "core/validation/text.h"
#include "tx/collect/findings.h"
#include "tx/collect/number_text.h"
#include "tx/format/mod/numeric_constants.h"
#include "tx/format/mod/text_cells.h"
#include "tx/format/ucte/findings.h"
#include "tx/format/ucte/reader_internal.h"
#include "tx/indexed/island_references.h"

namespace kelvane::tx {
namespace {


// In ohm, compared with the absolute value in resolve_impedance, which serves lines and
// transformers; busbar couplers return before it is applied.
constexpr double k_reactance_floor = 0.05;

// The block whose records the pass is reading. `none` holds until the first key line is accepted.
// ##Z has no value of its own because it is a heading inside the node block and does not end it.
enum class Block : std::uint8_t { none, comment, nodes, lines, transformers, regulations, descriptions, exchanges };

// Assigns the value of a field read, or returns its error from the enclosing function.
#define UCTE_TRY_ASSIGN(target, expression)     \
  do {                                          \
    auto result_ = (expression);                \
    if (!result_.ok()) return std::move(result_).error(); \
    target = std::move(result_).value();        \
  } while (false)

std::string quoted_id(const UcteElementId& id) { return ucte_quoted(format_ucte_element_id(id)); }

// Reads column 21 (index 20). The blank case is refused first, so that a digit is there to
// dereference below. Digits 3 to 6 are errors. The callers split the accepted ones further: 0 and
// 1 are in service, 8 and 9 out of service, 2 is a closed coupler and 7 an open one.
CaseResult<int> read_element_status(const UcteRecordLine& line) {
  if (line.size() <= 20 || line.at(20) == U' ') return ucte_line_error(line, "element status is blank");
  std::optional<int> status;
  UCTE_TRY_ASSIGN(status, read_ucte_digit_field(line, 20, "element status"));
  switch (*status) {
    case 0: case 1: case 2: case 7: case 8: case 9: return *status;
    default: break;
  }
  return ucte_line_error(line, core::str_cat("element status ", *status,
                                             " is not one of 0, 8 (real), 1, 9 (equivalent), 2, 7 (busbar coupler)"));
}

// The largest size_t is never below the size of a key list, so passing it as the guess sends
// lookup_node_bus straight to the index.
constexpr std::size_t k_no_guess = static_cast<std::size_t>(-1);

// The bus of a node code. `guess` is a node position to try before the index (the records of one
// node mostly follow each other, and neighbours are often declared one after the other): a node
// whose key the small key list holds at the guess is that node, as codes are unique in the table.
CaseResult<std::uint64_t> lookup_node_bus(const ucte_detail::Tables& tables, const UcteNodeCode& code,
                                          const UcteRecordLine& line, std::size_t guess) {
  const std::uint64_t key = ucte_detail::node_code_key(code.text);
  // The bound is tested before the comparison, so a guess one past the last node, or k_no_guess,
  // falls through to the index instead of reading outside the table. A wrong guess costs one
  // comparison and cannot give a wrong bus.
  if (guess < tables.node_keys.size() && tables.same_node_code(guess, key, code.text)) {
    // Bus ids are node positions plus one: the node at position 4 is bus 5. Code that goes from a
    // bus back to the table has to subtract one.
    return static_cast<std::uint64_t>(guess + 1);
  }
  const auto found = tables.node_index.find(ucte_detail::node_code_hash(code.text), [&](std::size_t at) {
    return tables.same_node_code(at, key, code.text);
  });
  // Nodes are resolved while the text is being read, so a line or transformer can refer just to
  // nodes whose records came before it; a ##N block placed after its ##L block ends here.
  if (!found) {
    return ucte_line_error(line, core::str_cat("node ", ucte_quoted(code.text), " is not declared in the ##N block"));
  }
  return static_cast<std::uint64_t>(*found + 1);
}

// Resistance and reactance in ohm, defaulted and floored.
std::pair<double, double> resolve_impedance(FindingCollector& findings, const UcteRecordLine& line,
                                            const UcteElementId& id, std::optional<double> resistance,
                                            std::optional<double> reactance) {
  if (!resistance) {
    push_ucte_finding(findings, k_read_ucte_value_defaulted, line.position(),
                      core::str_cat("element ", quoted_id(id), " states no resistance; read as 0 ohm"));
  }
  if (!reactance) {
    push_ucte_finding(findings, k_read_ucte_value_defaulted, line.position(),
                      core::str_cat("element ", quoted_id(id), " states no reactance; read as 0 ohm"));
  }
  // A blank reactance becomes 0 and then falls under the floor as well, so such an element gets
  // two findings: one for the default and one for the substitution.
  double x = reactance.value_or(0.0);
  if (std::fabs(x) < k_reactance_floor) {
    // The sign is kept, and zero counts as positive: 0.03 becomes 0.05, -0.01 becomes -0.05 and 0
    // becomes 0.05. The result is never zero, which matters to whoever divides by the reactance.
    const double replacement = x >= 0 ? k_reactance_floor : -k_reactance_floor;
    push_ucte_finding(findings, k_read_ucte_value_substituted, line.position(),
                      core::str_cat("element ", quoted_id(id), " reactance ", message_float(x), " ohm is below the ",
                                    message_float(k_reactance_floor), " ohm floor the reference importer applies; read as ",
                                    message_float(replacement), " ohm"));
    x = replacement;
  }
  return {resistance.value_or(0.0), x};
}

// The `rate_a` (MVA) of a stated current limit at `kv`; 0 (unrated) without one or for one not positive.
double current_limit_rating(FindingCollector& findings, const UcteRecordLine& line, const UcteElementId& id,
                            std::optional<std::int64_t> limit, double kv) {
  if (!limit) return 0.0;
  // kV times ampere gives kVA, and the division by 1000 turns it into MVA: 380 kV and 1000 A give
  // 380 * 1.732 * 1000 / 1000, about 658 MVA.
  if (*limit > 0) return (kv * k_sqrt3) * static_cast<double>(*limit) / 1000.0;
  push_ucte_finding(findings, k_read_ucte_value_substituted, line.position(),
                    core::str_cat("element ", quoted_id(id), " current limit ", *limit,
                                  " A is not positive; read as unrated"));
  return 0.0;
}

// A stated zero or negative voltage is treated like a blank one. Falling back to the node's own
// level makes that side's factor in the tap ratio exactly 1. `winding` serves the message alone.
double resolve_rated_voltage(FindingCollector& findings, const UcteRecordLine& line, const UcteElementId& id,
                             std::optional<double> stated, int winding, double level_kv) {
  if (stated && *stated > 0) return *stated;
  push_ucte_finding(findings, k_read_ucte_value_defaulted, line.position(),
                    core::str_cat("transformer ", quoted_id(id), " states no positive rated voltage ", winding,
                                  "; read as the node voltage level ", message_float(level_kv), " kV"));
  return level_kv;
}

// One pass over the text that keeps the current block as its state. run() cuts the text into
// lines, key_line() switches the block, and record_line() hands each record to the reader of that
// block, which fills the shared tables. The tables and the collector are held by reference and
// must outlive the pass. The first error stops the pass, while questionable values become findings
// and reading goes on.
class LinePass {
 public:
  LinePass(ucte_detail::Tables& tables, FindingCollector& findings) : tables_(tables), findings_(findings) {}

  CaseResult<void> run(std::string_view text);
  // False after a successful run means that the text held nothing but blank lines or no lines at
  // all, since a record before the first key line is an error.
  bool saw_key_line() const noexcept { return block_ != Block::none; }

 private:
  CaseResult<void> key_line(const UcteRecordLine& line);
  CaseResult<void> record_line(const UcteRecordLine& line);
  CaseResult<void> node_record(const UcteRecordLine& line);
  CaseResult<void> line_record(const UcteRecordLine& line);
  CaseResult<void> transformer_record(const UcteRecordLine& line);
  CaseResult<void> regulation_record(const UcteRecordLine& line);
  CaseResult<void> description_record(const UcteRecordLine& line);
  void exchange_record(const UcteRecordLine& line);

  bool cut_record(const UcteRecordLine& line);

  ucte_detail::Tables& tables_;
  FindingCollector& findings_;
  Block block_ = Block::none;
  // Set by the first ##C line with a supported revision. Later ##C lines are accepted without a
  // revision, so comment blocks may recur anywhere in the file.
  bool revision_accepted_ = false;
  // Unset until a ##Z line is read and again after each ##N line, so a country does not carry over
  // from one node block to the next. It is a view and not a copy: the characters behind it must
  // stay alive and unchanged while nodes of that country are read.
  std::optional<std::string_view> country_;
  std::size_t last_line_from_ = k_no_guess;  // the position of the last line's node 1
};

// The characters of a whole record of the block, up to the end of its last field (the optional
// power plant type of a node excepted); zero for blocks whose records have no fixed width.
std::size_t whole_record_width(Block block) noexcept {
  // For nodes and regulations the width is the last column of the last field listed below. For
  // lines and transformers it is the end of the element name, which those lists omit. A change to
  // a record layout has to be made here, in the lists and in the record reader together.
  switch (block) {
    case Block::nodes: return 126;
    case Block::lines: return 64;
    case Block::transformers: return 89;
    case Block::regulations: return 68;
    case Block::none:
    case Block::comment:
    case Block::descriptions:
    case Block::exchanges: return 0;
  }
  return 0;
}

// The fields of a block's records that a cut can split: codes and numbers of more than one
// column (the regulation type too), as 1-based inclusive columns. Names are left out: a name may
// end anywhere.
struct FieldColumns {
  std::uint8_t first;
  std::uint8_t last;
};

// The record readers take zero-based, half-open ranges, so {27, 32} here is the range 26 to 32
// there. Status (column 23) and type code (column 25) are missing because a field of one column
// cannot be split.
constexpr FieldColumns k_node_fields[] = {{1, 8},   {27, 32}, {34, 40},  {42, 48},   {50, 56},   {58, 64},
                                          {66, 72}, {74, 80}, {82, 88},  {90, 96},   {98, 102},  {104, 110},
                                          {112, 118}, {120, 126}};
// Column 19, the order code, and column 21, the status, are single characters and so are not
// listed; the name in columns 53 to 64 is left out too.
constexpr FieldColumns k_line_fields[] = {{1, 8}, {10, 17}, {23, 28}, {30, 35}, {37, 44}, {46, 51}};
constexpr FieldColumns k_transformer_fields[] = {{1, 8},   {10, 17}, {23, 27}, {29, 33}, {35, 39},
                                                 {41, 46}, {48, 53}, {55, 62}, {64, 69}, {71, 76}};
// Columns 21 to 38 belong to the phase regulation and columns 40 to 68 to the angle regulation,
// whose type is the last entry.
constexpr FieldColumns k_regulation_fields[] = {{1, 8},   {10, 17}, {21, 25}, {27, 28}, {30, 32}, {34, 38},
                                                {40, 44}, {46, 50}, {52, 53}, {55, 57}, {59, 63}, {65, 68}};

std::span<const FieldColumns> cut_fields(Block block) noexcept {
  switch (block) {
    case Block::nodes: return k_node_fields;
    case Block::lines: return k_line_fields;
    case Block::transformers: return k_transformer_fields;
    case Block::regulations: return k_regulation_fields;
    case Block::none:
    case Block::comment:
    case Block::descriptions:
    case Block::exchanges: return {};
  }
  return {};
}

// Whether a record of `size` characters stops inside one of those fields, short of its last column.
bool ends_inside_a_field(Block block, std::size_t size) noexcept {
  for (const FieldColumns& field : cut_fields(block)) {
    // With the line block's {30, 35}, a record of 33 characters stops inside the reactance and
    // gives true. One of 35 has the whole field and one of 29 stops in the gap before it, so both
    // give false.
    if (size >= field.first && size < field.last) return true;
  }
  return false;
}

// Supplies the key for the message in cut_record, which has by then turned away the blocks of
// width zero, so the empty results do not show up there.
std::string_view block_key(Block block) noexcept {
  switch (block) {
    case Block::nodes: return "##N";
    case Block::lines: return "##L";
    case Block::transformers: return "##T";
    case Block::regulations: return "##R";
    case Block::none:
    case Block::comment:
    case Block::descriptions:
    case Block::exchanges: return "";
  }
  return "";
}

// Record lines per block, counted before the pass so that its tables are sized once: lines of at
// least eight bytes (a node code; lines and transformers need nineteen, their element identity)
// that are no key line, at most 2^20 per block, so that a file failing on its first records
// reserves little (the MATPOWER reader bounds its row counts alike).
struct RecordCounts {
  std::size_t nodes = 0;
  std::size_t lines = 0;
  std::size_t transformers = 0;
};

// The counts steer reservations and nothing else, so they may be off: repeated records and long
// lines of spaces are counted too. Lengths are in bytes, which are never fewer than the
// characters, so a record with enough characters is not passed over.
RecordCounts count_records(std::string_view text) {
  constexpr std::size_t k_cap = std::size_t{1} << 20;
  RecordCounts counts;
  // Points at the counter of the block being scanned, and is null before the first key line and in
  // blocks that are not counted.
  std::size_t* counted = nullptr;
  std::size_t shortest = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t feed = text.find('\n', start);
    if (feed == std::string_view::npos) feed = text.size();
    const std::string_view piece = text.substr(start, feed - start);
    if (piece.starts_with("##")) {
      // A bare "##" yields a zero character, which matches no key and ends the counting, instead
      // of an index past the end of the piece.
      const char key = piece.size() > 2 ? piece[2] : '\0';
      if (key == 'N') {
        counted = &counts.nodes;
        shortest = 8;
      } else if (key == 'L') {
        counted = &counts.lines;
        shortest = 19;
      } else if (key == 'T' && !piece.starts_with("##TT")) {
        counted = &counts.transformers;
        shortest = 19;
      } else if (key != 'Z') {
        // ##TT arrives here as well, so special descriptions are not counted as transformers. ##Z
        // is kept out, because the node records that follow it still belong to the block being
        // counted.
        counted = nullptr;
      }
    } else if (counted != nullptr && piece.size() >= shortest && *counted < k_cap) {
      ++*counted;
    }
    // On a last line without a line end, `feed` is the text size, so `start` moves past it and the
    // loop ends.
    start = feed + 1;
  }
  return counts;
}

CaseResult<void> LinePass::run(std::string_view text) {
  UcteRecordLine line;
  std::uint64_t number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t feed = text.find('\n', start);
    const bool last = feed == std::string_view::npos;
    if (last) feed = text.size();
    std::string_view piece = text.substr(start, feed - start);
    // Dropping the carriage return lets files with CRLF and LF line ends give the same record
    // lengths, on which the fixed-column checks depend.
    if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    // Counted before the test for blank lines, so that the numbers in errors and findings match
    // the lines of the text.
    ++number;
    if (!trim_white_space(piece).empty()) {
      line.reset(piece, number, start);
      const bool key = piece.size() >= 2 && piece[0] == '#' && piece[1] == '#';
      // Tried before the record is read, because half a number can still be a valid number and
      // would pass unnoticed. It applies to a last line without a line end; the return is a
      // success, so all that was read before the cut is kept.
      if (!key && last && cut_record(line)) return {};
      CaseResult<void> handled = key ? key_line(line) : record_line(line);
      if (!handled.ok()) return handled;
    }
    // When the text ends with a line end, `start` reaches its size here and no empty extra line is
    // produced.
    start = last ? text.size() : feed + 1;
  }
  return {};
}

// A last record with no line end after it that stops inside a code or number field is what a
// file cut inside a record looks like: it is reported and not read, so that no element is built
// from part of a field. One that stops where a field ends (trailing fields left blank, as writers
// trim them) or inside its name is the record it would be with a line end, and is read as such.
bool LinePass::cut_record(const UcteRecordLine& line) {
  const std::size_t whole = whole_record_width(block_);
  // A line record of 33 characters stops inside the reactance in columns 30 to 35 and is reported.
  // One of 35 ends with that field and one of 55 stops in the name, so both are read as records.
  if (whole == 0 || line.size() >= whole || !ends_inside_a_field(block_, line.size())) return false;
  push_ucte_finding(findings_, k_read_ucte_source_malformed, line.position(),
                    core::str_cat("the text ends inside a ", block_key(block_), " record of ", line.size(),
                                  " characters (a whole record has ", whole,
                                  "), with no line end after it; the file may have been cut short, and the record "
                                  "was not read"));
  return true;
}


// Chooses the next block from the third character and stores it at the very end, so a refused key
// line leaves the block unchanged. Blocks may repeat and may come in differing order, as long as
// the first is ##C.
CaseResult<void> LinePass::key_line(const UcteRecordLine& line) {
  const std::string_view text = line.text();
  Block next = Block::none;
  // Tested before the switch, where its third character would select the transformer block.
  if (text.starts_with("##TT")) {
    next = Block::descriptions;
  } else {
    const char key = text.size() > 2 ? text[2] : '\0';
    switch (key) {
      case 'C': next = Block::comment; break;
      case 'N': next = Block::nodes; break;
      case 'Z': {
        if (block_ != Block::nodes) return ucte_line_error(line, "a ##Z country line belongs inside the ##N block");
        country_ = trim_white_space(line.chars(3, 5));
        // Leaves without touching `block_`, so the records that follow are still read as nodes.
        return {};
      }
      case 'L': next = Block::lines; break;
      case 'T': next = Block::transformers; break;
      case 'R': next = Block::regulations; break;
      case 'E': next = Block::exchanges; break;
      default:
        return ucte_line_error(line, core::str_cat("unknown block key ", ucte_quoted(line.chars(0, 4)),
                                                   "; expected ##C, ##N, ##Z, ##L, ##T, ##R, ##TT, or ##E"));
    }
  }
  if (next == Block::comment) {
    if (!revision_accepted_) {
      // In "##C 2007.05.01" the characters from index 4 up to 14 are the date. Text after it on
      // the key line is not looked at.
      const std::string_view revision = trim_white_space(line.chars(4, 14));
      if (revision != "2003.09.01" && revision != "2007.05.01") {
        return ucte_line_error(line, core::str_cat("revision ", ucte_quoted(revision),
                                                   " is not supported; expected ##C 2003.09.01 or ##C 2007.05.01"));
      }
      revision_accepted_ = true;
    }
  } else if (block_ == Block::none) {
    return ucte_line_error(line, "the first block must be a ##C comment block");
  }
  // Makes every node block name its country again before its first node; without this a second ##N
  // block would take over the last country of the first one.
  if (next == Block::nodes) country_.reset();
  block_ = next;
  return {};
}

CaseResult<void> LinePass::record_line(const UcteRecordLine& line) {
  switch (block_) {
    case Block::none: return ucte_line_error(line, "expected a ## key line before the first record");
    // Comment records are not parsed, just their positions are gathered.
    case Block::comment: tables_.comment_span.add(line.position()); return {};
    case Block::nodes: return node_record(line);
    case Block::lines: return line_record(line);
    case Block::transformers: return transformer_record(line);
    case Block::regulations: return regulation_record(line);
    case Block::descriptions: return description_record(line);
    case Block::exchanges: exchange_record(line); return {};
  }
  return {};
}

// Checks and reads all the fields first and changes the tables afterwards, so a record that fails
// leaves no partial node, index entry or count behind.
CaseResult<void> LinePass::node_record(const UcteRecordLine& line) {
  if (!country_) return ucte_line_error(line, "a node must be defined under a ##Z country line");
  ucte_detail::NodeRecord node;
  UCTE_TRY_ASSIGN(node.code, read_ucte_node_code_field(line, 0, "node code"));
  if (line.size() >= 128 && line.at(127) != U' ') {
    const char32_t type = line.at(127);
    // The range is tested before the narrowing cast: U+0148 would lose its high byte and turn into
    // 0x48, the letter H, and so pass as a valid type.
    if (type >= 0x80 || std::string_view{"HNLCGOWF"}.find(static_cast<char>(type)) == std::string_view::npos) {
      return ucte_line_error(line, core::str_cat("power plant type ", ucte_quoted_char(type),
                                                 " is not one of H, N, L, C, G, O, W, F"));
    }
    node.plant_type = static_cast<char>(type);
  }
  std::optional<int> digit;
  UCTE_TRY_ASSIGN(digit, read_ucte_digit_field(line, 22, "node status"));
  if (digit && *digit > 1) return ucte_line_error(line, "node status must be 0 (real) or 1 (equivalent)");
  // A blank status or type code keeps the default that NodeRecord gives the member.
  if (digit) node.status = static_cast<std::uint8_t>(*digit);
  UCTE_TRY_ASSIGN(digit, read_ucte_digit_field(line, 24, "node type code"));
  if (digit && *digit > 3) {
    return ucte_line_error(line, "node type code must be 0 (PQ), 1 (QT), 2 (PU), or 3 (UT)");
  }
  if (digit) node.type = static_cast<std::uint8_t>(*digit);
  node.name = read_ucte_text_field(line, 9, 21);
  struct Column {
    std::size_t start;
    std::size_t end;
    std::string_view name;
  };
  // Zero-based, half-open columns. The place in this list is the index into `numbers`, so entries
  // may not be reordered or inserted without adapting the code that reads them by index.
  static constexpr std::array<Column, ucte_detail::node_number_count> k_columns{{
      {26, 32, "voltage reference"},
      {33, 40, "active load"},
      {41, 48, "reactive load"},
      {49, 56, "active power generation"},
      {57, 64, "reactive power generation"},
      {65, 72, "minimum permissible active power generation"},
      {73, 80, "maximum permissible active power generation"},
      {81, 88, "minimum permissible reactive power generation"},
      {89, 96, "maximum permissible reactive power generation"},
      {97, 102, "static of primary control"},
      {103, 110, "nominal power for primary control"},
      {111, 118, "three phase short circuit power"},
      {119, 126, "X/R ratio"},
  }};
  for (std::size_t i = 0; i < k_columns.size(); ++i) {
    std::optional<double> value;
    UCTE_TRY_ASSIGN(value, read_ucte_real_field(line, k_columns[i].start, k_columns[i].end, k_columns[i].name));
    // NaN marks a blank field, which keeps it apart from a stated 0. It compares unequal to
    // everything, itself included, so code that reads these numbers has to test for it explicitly.
    node.numbers[i] = value.value_or(std::numeric_limits<double>::quiet_NaN());
  }
  node.country = *country_;
  node.position = line.position();
  const std::uint64_t key = ucte_detail::node_code_key(node.code.text);
  // On a miss the index already holds the position the node is about to take, so the push to
  // `nodes` and the one to `node_keys` must both follow before the next lookup.
  const auto found = tables_.node_index.find_or_insert(
      ucte_detail::node_code_hash(node.code.text), tables_.nodes.size(),
      [&](std::size_t at) { return tables_.same_node_code(at, key, node.code.text); });
  const auto count = [&](const ucte_detail::NodeRecord& record, std::size_t step) {
    if (ucte_detail::hosts_load(record)) tables_.load_count += step;
    if (ucte_detail::hosts_generator(record)) tables_.generator_count += step;
  };
  // Has to come before the record is moved into the table, as the load and generator tests read
  // its fields.
  count(node, 1);
  if (!found) {
    tables_.nodes.push_back(std::move(node));
    tables_.node_keys.push_back(key);
    return {};
  }
  ucte_detail::NodeRecord& earlier = tables_.nodes[*found];
  // Adding the largest size_t wraps around and so subtracts one: a count of 5 becomes 4. The
  // replaced record takes back what it had added, and the totals describe just the nodes that
  // remain.
  count(earlier, static_cast<std::size_t>(-1));
  push_ucte_finding(findings_, k_read_ucte_value_substituted, line.position(),
                    core::str_cat("node ", ucte_quoted(node.code.text), " repeats the node of line ",
                                  earlier.position.line, "; the later record replaces the earlier one"));
  // Replacing in place keeps the position, and with it the bus id that earlier lines may already
  // refer to. The stored key needs no change because the code is the same.
  earlier = std::move(node);
  return {};
}

CaseResult<void> LinePass::line_record(const UcteRecordLine& line) {
  UcteElementId id;
  UCTE_TRY_ASSIGN(id, read_ucte_element_id(line));
  int status = 0;
  UCTE_TRY_ASSIGN(status, read_element_status(line));
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  // Node 1 is tried at the last line's node 1, node 2 at the node declared after node 1.
  UCTE_TRY_ASSIGN(from, lookup_node_bus(tables_, id.node1, line, last_line_from_));
  // Turns the bus id back into a position, the form a guess needs.
  last_line_from_ = static_cast<std::size_t>(from - 1);
  // `from` is passed as it is: being one more than node 1's position, it is the position of the
  // next node. Node 1 at position 6 is bus 7, and position 7 is the one tried.
  UCTE_TRY_ASSIGN(to, lookup_node_bus(tables_, id.node2, line, static_cast<std::size_t>(from)));
  std::optional<std::int64_t> limit;
  UCTE_TRY_ASSIGN(limit, read_ucte_integer_field(line, 45, 51, "current limit"));
  const std::optional<std::string_view> name = read_ucte_text_field(line, 52, 64);

  // Couplers are settled and returned here, before the check for equal voltage levels and before
  // any impedance is read.
  if (status == 2 || status == 7) {
    if (from == to) {
      push_ucte_finding(findings_, k_read_ucte_record_ignored, line.position(),
                        core::str_cat("busbar coupler ", quoted_id(id),
                                      " names the same node at both ends; PowSybl UcteImporter ignores it"));
      return {};
    }
    ucte_detail::CouplerEntry entry;
    entry.coupler.from = from;
    entry.coupler.to = to;
    entry.coupler.closed = status == 2;
    // Stays in ampere, unlike the MVA rating of a line. A limit that is blank or not positive
    // leaves the default and raises no finding here.
    if (limit && *limit > 0) entry.coupler.current_rating = static_cast<double>(*limit);
    entry.order = id.order;
    if (name) entry.name = std::string{*name};
    // The pair is directed, so a coupler from A to B and one from B to A are two entries. The hash
    // takes just the first character of the order code, and the comparison of the whole entry
    // decides.
    const auto found = tables_.coupler_index.find_or_insert(
        ucte_detail::element_hash(from, to, id.order.front()), tables_.couplers.size(), [&](std::size_t at) {
          const ucte_detail::CouplerEntry& earlier = tables_.couplers[at];
          return earlier.coupler.from == from && earlier.coupler.to == to && earlier.order == id.order;
        });
    if (!found) {
      tables_.couplers.push_back(std::move(entry));
    } else {
      push_ucte_finding(findings_, k_read_ucte_value_substituted, line.position(),
                        core::str_cat("busbar coupler ", quoted_id(id),
                                      " repeats an earlier record; the later record replaces it"));
      tables_.couplers[*found] = std::move(entry);
    }
    return {};
  }

  // A line has a single base voltage: the impedance base and the rating below are both computed
  // from node 1's level, which would be wrong for an end on another level.
  if (id.node1.level() != id.node2.level()) {
    return ucte_line_error(line, core::str_cat("line ", quoted_id(id), " joins two different voltage levels (",
                                               message_float(id.node1.level_kv()), " kV and ",
                                               message_float(id.node2.level_kv()),
                                               " kV); UCTE-DEF states such an element as a transformer"));
  }
  const double kv = id.node1.level_kv();
  std::optional<double> resistance;
  std::optional<double> reactance;
  std::optional<double> susceptance;
  UCTE_TRY_ASSIGN(resistance, read_ucte_real_field(line, 22, 28, "resistance"));
  UCTE_TRY_ASSIGN(reactance, read_ucte_real_field(line, 29, 35, "reactance"));
  UCTE_TRY_ASSIGN(susceptance, read_ucte_real_field(line, 36, 44, "susceptance"));
  const auto [r, x] = resolve_impedance(findings_, line, id, resistance, reactance);
  // Base impedance in ohm on a 100 MVA base: 380 kV gives 380 * 380 / 100 = 1444 ohm, so 14.44 ohm
  // becomes 0.01 per unit.
  const double zbase = kv * kv / 100.0;
  const double rate_a = current_limit_rating(findings_, line, id, limit, kv);
  const char order = id.order.front();
  const auto found = tables_.line_index.find_or_insert(
      from, to, order, tables_.lines.size(), tables_.nodes.size(), [&](std::size_t at) {
        // A Branch does not hold its order code in a directly comparable form, so it is taken from
        // `line_notes`, which has one entry per line at the same position. The two lists must grow
        // together.
        const Branch& earlier = tables_.lines[at];
        return earlier.from == from && earlier.to == to && tables_.line_notes[at].order() == order;
      });
  // The field is in microsiemens: at 380 kV, 1000 becomes 1444 * 0.001 = 1.444 per unit. Half of
  // it goes to each end of the line below.
  const double b = susceptance ? zbase * (*susceptance * 1e-6) : 0.0;
  // Shared by new and repeated records, so both are filled alike. A blank name is left alone and
  // therefore relies on the branch being fresh.
  const auto fill = [&](Branch& branch) {
    branch.from = from;
    branch.to = to;
    branch.r = r / zbase;
    branch.x = x / zbase;
    branch.b = b;
    branch.charging = BranchCharging{0.0, b / 2.0, 0.0, b / 2.0};
    branch.rate_a = rate_a;
    if (name) branch.name = std::string{*name};
    branch.in_service = status == 0 || status == 1;
    branch.extras = tables_.line_extras.of(order, status == 1 || status == 9);
  };
  if (!found) {
    // The branch is made where it stays: the one write of its record.
    fill(tables_.lines.emplace_back());
    // Pushed right after the branch, so that the note has the same position when the next lookup
    // compares order codes.
    tables_.line_notes.push_back(ucte_detail::LineNote::of(line.number(), order));
    return {};
  }
  push_ucte_finding(findings_, k_read_ucte_value_substituted, line.position(),
                    core::str_cat("line ", quoted_id(id), " repeats the record of line ",
                                  tables_.line_notes[*found].line(), "; the later record replaces it"));
  // A fresh branch, so that a name or other value of the earlier record does not survive where the
  // later one leaves it blank. The note is not rewritten: its order code is equal, and its line
  // number stays that of the first record.
  Branch repeated;
  fill(repeated);
  tables_.lines[*found] = std::move(repeated);
  return {};
}

CaseResult<void> LinePass::transformer_record(const UcteRecordLine& line) {
  UcteElementId id;
  UCTE_TRY_ASSIGN(id, read_ucte_element_id(line));
  int status = 0;
  UCTE_TRY_ASSIGN(status, read_element_status(line));
  if (status == 2 || status == 7) {
    return ucte_line_error(line, core::str_cat("transformer ", quoted_id(id), " carries busbar coupler status ", status));
  }
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  // The ends are swapped on purpose of the tap formula below: `from` is node 2 and `to` is node 1,
  // whereas a line keeps the order of its record. Anything that relates winding 1 or 2 to a branch
  // end has to allow for this.
  UCTE_TRY_ASSIGN(from, lookup_node_bus(tables_, id.node2, line, k_no_guess));
  UCTE_TRY_ASSIGN(to, lookup_node_bus(tables_, id.node1, line, k_no_guess));
  const double v1 = id.node1.level_kv();
  const double v2 = id.node2.level_kv();
  std::optional<double> stated;
  UCTE_TRY_ASSIGN(stated, read_ucte_real_field(line, 22, 27, "rated voltage 1"));
  const double u1 = resolve_rated_voltage(findings_, line, id, stated, 1, v1);
  UCTE_TRY_ASSIGN(stated, read_ucte_real_field(line, 28, 33, "rated voltage 2"));
  const double u2 = resolve_rated_voltage(findings_, line, id, stated, 2, v2);
  std::optional<double> nominal_power;
  std::optional<double> resistance;
  std::optional<double> reactance;
  std::optional<double> susceptance;
  std::optional<double> conductance;
  std::optional<std::int64_t> limit;
  UCTE_TRY_ASSIGN(nominal_power, read_ucte_real_field(line, 34, 39, "nominal power"));
  UCTE_TRY_ASSIGN(resistance, read_ucte_real_field(line, 40, 46, "resistance"));
  UCTE_TRY_ASSIGN(reactance, read_ucte_real_field(line, 47, 53, "reactance"));
  UCTE_TRY_ASSIGN(susceptance, read_ucte_real_field(line, 54, 62, "susceptance"));
  UCTE_TRY_ASSIGN(conductance, read_ucte_real_field(line, 63, 69, "conductance"));
  UCTE_TRY_ASSIGN(limit, read_ucte_integer_field(line, 70, 76, "current limit"));
  const std::optional<std::string_view> name = read_ucte_text_field(line, 77, 89);
  const auto [r, x] = resolve_impedance(findings_, line, id, resistance, reactance);

  // Based on node 1's level, as are the shunt values and the rating, so node 1 is the side to
  // which the stated ohms and microsiemens are referred.
  const double zbase = v1 * v1 / 100.0;
  ucte_detail::BranchEntry entry;
  Branch& branch = entry.branch;
  branch.r = r / zbase;
  branch.x = x / zbase;
  const double g = conductance ? zbase * (*conductance * 1e-6) : 0.0;
  branch.b = susceptance ? zbase * (*susceptance * 1e-6) : 0.0;
  // The whole shunt goes into the first pair of values and the second pair is zero, while a line
  // splits its susceptance evenly between the two.
  branch.charging = BranchCharging{g, branch.b, 0.0, 0.0};
  branch.from = from;
  branch.to = to;
  // Each rated voltage is related to its node's level first. With 400 on 380 kV for winding 1 and
  // 231 on 220 kV for winding 2 this is 1.05 / 1.0526, about 0.9975. Rated voltages equal to the
  // levels give 1.
  branch.tap = (u2 / v2) / (u1 / v1);
  branch.in_service = status == 0 || status == 1;
  if (name) branch.name = std::string{*name};
  branch.rate_a = current_limit_rating(findings_, line, id, limit, v1);
  entry.equivalent = status == 1 || status == 9;
  entry.rated_voltage_1 = u1;
  entry.nominal_power = nominal_power;
  entry.base_kv = v2;
  entry.line = line.number();
  // Moved out after the last message that quotes `id`; from here on the identity has to be taken
  // from `entry.id`.
  entry.id = std::move(id);
  const std::string key = format_ucte_element_id(entry.id);
  // On a new key the map already stores the position that the push below fills; on a known key it
  // changes nothing and gives the position of the earlier record.
  const auto [found, inserted] = tables_.transformer_index.try_emplace(key, tables_.transformers.size());
  if (inserted) {
    tables_.transformers.push_back(std::move(entry));
    return {};
  }
  ucte_detail::BranchEntry& earlier = tables_.transformers[found->second];
  push_ucte_finding(findings_, k_read_ucte_value_substituted, line.position(),
                    core::str_cat("transformer ", ucte_quoted(key), " repeats the record of line ", earlier.line,
                                  "; the later record replaces it"));
  // Keeps the line number of the first record, so a third repetition is reported against the same
  // line as the second.
  entry.line = earlier.line;
  earlier = std::move(entry);
  return {};
}

// Reads both regulations of one element. The element is not looked up among the transformers here,
// so ##R may come before ##T. Phase and angle each get a `present` flag, since one record may
// state either, both or neither.
CaseResult<void> LinePass::regulation_record(const UcteRecordLine& line) {
  ucte_detail::RegulationRecord record;
  UCTE_TRY_ASSIGN(record.id, read_ucte_element_id(line));
  ucte_detail::PhaseRegulation& phase = record.phase;
  std::optional<std::int64_t> count;
  UCTE_TRY_ASSIGN(phase.du, read_ucte_real_field(line, 20, 25, "phase regulation voltage step"));
  UCTE_TRY_ASSIGN(count, read_ucte_integer_field(line, 26, 28, "phase regulation tap count"));
  UCTE_TRY_ASSIGN(phase.np, read_ucte_integer_field(line, 29, 32, "phase regulation tap position"));
  UCTE_TRY_ASSIGN(phase.u, read_ucte_real_field(line, 33, 38, "phase regulation voltage target"));
  phase.n = count.value_or(0);
  // Tests whether fields are stated, not their values, so a step of 0 still counts as present. It
  // must stay ahead of the angle fields, because `count` is reused for the angle tap count.
  phase.present = phase.du || count || phase.np || phase.u;
  ucte_detail::AngleRegulation& angle = record.angle;
  UCTE_TRY_ASSIGN(angle.du, read_ucte_real_field(line, 39, 44, "angle regulation voltage step"));
  UCTE_TRY_ASSIGN(angle.theta, read_ucte_real_field(line, 45, 50, "angle regulation angle"));
  UCTE_TRY_ASSIGN(count, read_ucte_integer_field(line, 51, 53, "angle regulation tap count"));
  UCTE_TRY_ASSIGN(angle.np, read_ucte_integer_field(line, 54, 57, "angle regulation tap position"));
  UCTE_TRY_ASSIGN(angle.p, read_ucte_real_field(line, 58, 63, "angle regulation active power target"));
  angle.n = count.value_or(0);
  if (const auto type = read_ucte_text_field(line, 64, 68)) {
    if (*type != "SYMM" && *type != "ASYM") {
      return ucte_line_error(line, core::str_cat("angle regulation type ", ucte_quoted(*type), " is not ASYM or SYMM"));
    }
    angle.symmetric = *type == "SYMM";
    // Records that the type was written out, which `symmetric` alone cannot show: it is false for
    // ASYM, and a blank type leaves it at its default.
    angle.type_stated = true;
  }
  angle.present = angle.du || angle.theta || count || angle.np || angle.p || angle.type_stated;
  record.position = line.position();
  const std::string key = format_ucte_element_id(record.id);
  const auto [found, inserted] = tables_.regulation_index.try_emplace(key, tables_.regulations.size());
  if (inserted) {
    tables_.regulations.push_back(std::move(record));
    return {};
  }
  ucte_detail::RegulationRecord& earlier = tables_.regulations[found->second];
  push_ucte_finding(findings_, k_read_ucte_value_substituted, line.position(),
                    core::str_cat("regulation of ", ucte_quoted(key), " repeats the record of line ",
                                  earlier.position.line, "; the later record replaces it"));
  earlier = std::move(record);
  return {};
}

// Just the element identity is checked. The full line is copied as text, and repeated identities
// are all kept, in file order.
CaseResult<void> LinePass::description_record(const UcteRecordLine& line) {
  UcteElementId id;
  UCTE_TRY_ASSIGN(id, read_ucte_element_id(line));
  tables_.descriptions.push_back(ucte_detail::SpecialDescription{std::string{line.text()}, format_ucte_element_id(id),
                                                    line.position()});
  return {};
}

// Cannot fail the read: a record that does not parse is kept as quoted text instead. Exchanges
// become text for display and do not enter any of the element tables.
void LinePass::exchange_record(const UcteRecordLine& line) {
  const auto first = read_ucte_text_field(line, 0, 2);
  const auto second = read_ucte_text_field(line, 3, 5);
  std::optional<double> power;
  // An error from the number field is dropped on purpose of that fallback, and `power` stays unset
  // just as for a blank field.
  if (auto read = read_ucte_real_field(line, 6, 13, "exchange power"); read.ok()) power = read.value();
  if (first && second && power) {
    tables_.exchanges.push_back(core::str_cat(*first, "-", *second, " ", message_float(*power), " MW"));
  } else {
    const std::string_view text = line.text();
    const std::string_view trimmed = trim_white_space(text);
    // Cuts trailing blanks but keeps leading ones, so that the columns can still be recognised.
    // For "  AB  " the trimmed part starts at 2 and has 2 characters, which keeps the first 4.
    tables_.exchanges.push_back(ucte_quoted(text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) +
                                                           trimmed.size())));
  }
  tables_.exchange_span.add(line.position());
}

}  // namespace

namespace ucte_detail {

std::uint64_t element_hash(std::uint64_t from, std::uint64_t to, char order) noexcept {
  // Bus ids are positions the reader gave out; a per-process key keeps crafted files from
  // choosing which of them collide.
  static const std::uint64_t k_key = core::SeededHash{}("ucte element") | 1;
  // The ends enter in separate steps, so swapping them generally changes the hash, in keeping with
  // the directed comparison of the tables. The arithmetic is unsigned and wraps by definition.
  std::uint64_t h = (from * 0x9E3779B97F4A7C15ull) ^ k_key;
  h = (h ^ (to + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2))) * 0xBF58476D1CE4E5B9ull;
  h = (h ^ static_cast<unsigned char>(order) ^ (h >> 31)) * 0x94D049BB133111EBull;
  return h ^ (h >> 29);
}

// Packs up to eight bytes into an integer for a quick comparison; shorter codes leave the other
// bytes zero. Longer ones, possible when characters take several bytes, are cut, so equal keys do
// not prove equal codes and the text is compared along with them. The value depends on the byte
// order of the machine.
std::uint64_t node_code_key(std::string_view code) noexcept {
  std::uint64_t key = 0;
  std::memcpy(&key, code.data(), std::min<std::size_t>(code.size(), 8));
  return key;
}

std::uint64_t node_code_hash(std::string_view code) noexcept {
  // With eight bytes the integer key holds the entire code and the cheap mixing below is enough.
  // Any other length is hashed over its full text, since the key could have lost its end.
  if (code.size() != 8) return core::SeededHash{}(code);
  static const std::uint64_t k_key = core::SeededHash{}("ucte node") | 1;
  std::uint64_t h = (node_code_key(code) ^ k_key) * 0x9E3779B97F4A7C15ull;
  h = (h ^ (h >> 31)) * 0xBF58476D1CE4E5B9ull;
  h = (h ^ (h >> 29)) * 0x94D049BB133111EBull;
  return h ^ (h >> 32);
}

// Sets the block's span on the cursor just for this one finding and clears it afterwards, so that
// later findings do not inherit it. The maximum turns an end before the start into an empty span.
// Without a cursor the finding is recorded all the same.
void push_block_finding(FindingCollector& findings, const core::DiagnosticInfo& entry, const BlockSpan& span,
                        std::string message) {
  if (findings.source_cursor) findings.source_cursor->current_span = std::pair{span.start, std::max(span.start, span.end)};
  record_finding(findings, entry, std::move(message));
  if (findings.source_cursor) findings.source_cursor->current_span.reset();
}

}  // namespace ucte_detail

namespace {

// Sizes the tables from a first count, runs the line pass, drops what the build does not need,
// builds the network and then sets missing references. An error in the pass or the build ends the
// read, though findings recorded by then remain in the collector.
CaseResult<BalancedNetwork> read_ucte_text(std::string_view text, std::optional<std::string_view> case_name,
                                           FindingCollector& findings) {
  ucte_detail::Tables tables;
  const RecordCounts counts = count_records(text);
  core::reserve_large(tables.nodes, counts.nodes);
  tables.node_keys.reserve(counts.nodes);
  tables.node_index.reserve(counts.nodes);
  // The line branches are followed by the transformers' in the network's list: room for both.
  core::reserve_large(tables.lines, counts.lines + counts.transformers);
  tables.line_notes.reserve(counts.lines);
  tables.line_index.reserve(counts.nodes);
  tables.transformers.reserve(counts.transformers);
  LinePass pass{tables, findings};
  if (CaseResult<void> read = pass.run(text); !read.ok()) return std::move(read).error();
  if (!pass.saw_key_line()) {
    return CaseError{CaseError::FormatRead{k_ucte_label, "empty file: expected a ##C comment block"}};
  }
  // Element references are resolved: what only the line pass needed goes before the network grows.
  tables.node_index.clear();
  // Assigning an empty vector gives the memory back, where clear() would keep its capacity. The
  // transformer and regulation indexes are left in place for the build.
  tables.node_keys = std::vector<std::uint64_t>{};
  tables.line_index.clear();
  tables.line_notes = std::vector<ucte_detail::LineNote>{};
  tables.coupler_index.clear();
  CaseResult<BalancedNetwork> built = ucte_detail::build_ucte_network(tables, case_name, findings);
  if (!built.ok()) return built;
  BalancedNetwork network = std::move(built).value();
  // An island without a slack node takes the bus of its largest generator as its reference.
  for (const IslandReference& island : assign_island_references(network)) {
    // Worded after the assignment, because the note describes the reference that was chosen. There
    // is one finding for each island returned.
    record_finding(findings, k_read_ucte_value_defaulted,
                   core::str_cat("no slack node (type code 3) there: ", island_reference_note(network.tables(), island)));
  }
  return network;
}

}  // namespace

CaseResult<BalancedNetwork> read_ucte(std::string_view bytes, std::optional<std::string_view> case_name,
                                      FindingCollector& findings) {
  // Kept in a local for the whole read, because the parser works on views of the decoded
  // characters.
  const core::DecodedText text = core::DecodedText::of(bytes);
  if (text.is_decoded()) {
    record_decoding_finding(findings, text, k_read_ucte_value_substituted,
                            core::str_cat("text is not valid UTF-8 (", text.fault_text(), "); read as ISO 8859-1"));
  }
  // The decoding finding is recorded before this call, so it precedes the findings of the records
  // and is there even when the read fails.
  return read_decoded_case(text, findings,
                           [&](std::string_view decoded) { return read_ucte_text(decoded, case_name, findings); });
}

}  // namespace kelvane::tx

#undef UCTE_TRY_ASSIGN
