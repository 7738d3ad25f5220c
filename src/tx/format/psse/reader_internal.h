// Private parts of the PSS/E .raw reader: the record readers of each section, the extras builder,
// the pending node references and the passes after the read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tx/collect/findings.h"
#include "tx/format/psse/connectivity.h"
#include "tx/format/psse/substation.h"
#include "tx/format/psse/text.h"
#include "tx/network/balanced_network.h"
#include "tx/network/identity_hash.h"

// Propagation of `CaseResult` failures inside the reader.
#define PSSE_CONCAT_INNER_(a, b) a##b
#define PSSE_CONCAT_(a, b) PSSE_CONCAT_INNER_(a, b)
#define PSSE_ASSIGN_OR_RETURN(lhs, expr) PSSE_ASSIGN_OR_RETURN_IMPL_(PSSE_CONCAT_(psse_result_, __LINE__), lhs, expr)
#define PSSE_ASSIGN_OR_RETURN_IMPL_(tmp, lhs, expr) \
  auto tmp = (expr);                                \
  if (!tmp.ok()) return std::move(tmp).error();     \
  lhs = std::move(tmp).value()
#define PSSE_TRY(expr)                                  \
  do {                                                  \
    auto psse_try_result_ = (expr);                     \
    if (!psse_try_result_.ok()) return std::move(psse_try_result_).error(); \
  } while (false)

namespace kelvane::tx::psse_detail {

// ---- Extras ----

// Collects the extras of one element and builds the sorted map once.
class ExtrasBuilder {
 public:
  void add_int(std::string key, std::int64_t value);
  void add_real(std::string key, double value);
  void add_text(std::string key, std::string_view value);
  void add_bool(std::string key, bool value);
  void add_texts(std::string key, std::vector<std::string_view> values);
  bool has(std::string_view key) const;
  bool empty() const noexcept { return entries_.empty(); }

  // Integer extra: stated and different from the default.
  CaseResult<void> int_extra(const PsseRecord& record, std::size_t position, std::string key, std::int64_t fallback);
  // Real extra: stated and different from the default.
  CaseResult<void> real_extra(const PsseRecord& record, std::size_t position, std::string key, double fallback);
  // Text extra: a non-empty field.
  void text_extra(const PsseRecord& record, std::size_t position, std::string key);
  // Circuit rule: "id" with the field's text unless empty or exactly "1".
  void circuit_extra(const PsseRecord& record, std::size_t position);
  // The eight owner fields from `position`.
  CaseResult<void> owner_extras(const PsseRecord& record, std::size_t position);

  Extras finish();

 private:
  enum class Kind : std::uint8_t { integer, real, text, boolean, texts };
  struct Entry {
    std::string key;
    Kind kind = Kind::integer;
    std::int64_t integer = 0;
    double real = 0;
    std::string text;
    std::vector<std::string> texts;
  };
  std::vector<Entry> entries_;
};

// ---- Working tables of one read ----

struct PendingPsseNode {
  std::uint8_t kind = 0;  // 0 generator, 1 switched shunt, 2 two-winding transformer, 3 three-winding winding
  std::size_t element = 0;
  std::uint8_t winding = 0;
  std::int32_t node = 0;
};

// What a read of .raw text that the RAWX reader generated hands back to it: the PSS/E identity of
// every equipment record in record order, and the node references of controls, left unresolved.
struct PsseReread {
  std::vector<PsseEquipmentRecord> equipment;
  std::vector<PendingPsseNode> pending;
};

// The machine identifiers read at one bus, and the smallest decimal number among them not yet
// taken (the identifier the writer would give a machine with none); it only ever grows.
struct MachineIdsAtBus {
  TextSet taken;
  std::uint64_t first_free_number = 1;
};

struct ReadTables {
  std::uint32_t revision = 33;
  double sbase = 100.0;
  BusMap<double> base_kv;
  BusMap<std::pair<std::uint64_t, std::uint64_t>> area_zone;
  BusMap<MachineIdsAtBus> machine_ids;
};

// ---- Record readers: buses, loads, fixed shunts, generators, areas ----

CaseResult<Bus> read_psse_bus(const PsseRecord& record, std::uint32_t revision);
// A load; "psse_area" and "psse_zone" are kept only when they differ from those of a bus read before.
CaseResult<Load> read_psse_load(const PsseRecord& record, std::uint32_t revision, const ReadTables& tables,
                                FindingCollector& context);
CaseResult<Shunt> read_psse_fixed_shunt(const PsseRecord& record);

// Readers of large elements fill an element their caller placed in its list.
struct GeneratorRead {
  PsseProperties retained;
  std::int32_t nreg = 0;
};
CaseResult<GeneratorRead> read_psse_generator(const PsseRecord& record, std::uint32_t revision,
                                              BusMap<MachineIdsAtBus>& machine_ids, Generator& generator);
CaseResult<Area> read_psse_area(const PsseRecord& record);

// ---- Branches, switching devices, transformers ----

CaseResult<void> read_psse_branch(const PsseRecord& record, std::uint32_t revision, Branch& branch);
CaseResult<Switch> read_psse_switching_device(const PsseRecord& record);

struct TransformerContext {
  std::uint32_t revision = 33;
  double sbase = 100.0;
  const BusMap<double>& base_kv;
  FindingCollector& context;
};
// Both return the NODE of each winding (0 when none).
CaseResult<std::int32_t> read_psse_two_winding_transformer(const std::array<const PsseRecord*, 4>& lines,
                                                           TransformerContext& context, Branch& branch);
CaseResult<std::array<std::int32_t, 3>> read_psse_three_winding_transformer(
    const std::array<const PsseRecord*, 5>& lines, TransformerContext& context, Transformer3W& transformer);

// ---- Switched shunts, two-terminal DC lines, system-wide data ----

struct SwitchedShuntRead {
  Shunt shunt;
  std::int32_t nreg = 0;
};
CaseResult<SwitchedShuntRead> read_psse_switched_shunt(const PsseRecord& record, std::uint32_t revision,
                                                       FindingCollector& context);
// Revision 34 converter lines state NDR/NDI last; the tails keep it where revision 35 states it.
CaseResult<Hvdc> read_psse_two_terminal_dc(const std::array<const PsseRecord*, 3>& lines, std::size_t hvdc_count,
                                           std::uint32_t revision, FindingCollector& context);
void read_psse_system_wide_record(const PsseRecord& record, SolverParams& solver, FindingCollector& context);
std::optional<bool> parse_psse_solver_flag(std::string_view value);

// ---- Passes after the read ----

// `read_psse_raw` for text the RAWX reader generated: node references are left in `reread`.
CaseResult<BalancedNetwork> reread_psse_raw(std::string_view text, std::optional<std::string_view> source_name,
                                            FindingCollector& context, PsseReread& reread);

void resolve_psse_pending_nodes(BalancedNetwork& network, const std::vector<PendingPsseNode>& pending,
                                FindingCollector& context);

// Gives each island with generation and no swing bus (kind REF) the bus of its largest generator,
// with one READ.PSSE.VALUE_DEFAULTED finding each.
void assign_missing_swing_buses(BalancedNetwork& network, FindingCollector& context);

void drop_missing_psse_control_buses(BalancedNetwork& network, FindingCollector& context);

// ---- Malformed text ----

// Line numbers (from 1) of byte offsets that only move forward: each count resumes where the last
// one stopped (an earlier offset starts again from the top).
class PsseLineCounter {
 public:
  explicit PsseLineCounter(std::string_view text) : text_(text) {}
  std::size_t line_of(std::size_t offset);

 private:
  std::string_view text_;
  std::size_t counted_to_ = 0;
  std::size_t line_ = 1;
};
// The number of the last line that holds more than white space (1 for a blank text).
std::size_t psse_last_text_line(std::string_view text);

// READ.PSSE.SOURCE_TRUNCATED (an error: input is lost): the text ended at `line` inside `inside`
// ("BUS DATA", "SUBSTATION DATA"), with neither the section's terminator nor Q after it;
// `partial_line` when that line, ending without a line feed, was left out.
void note_psse_text_cut(FindingCollector& context, std::size_t line, std::string_view inside,
                        bool partial_line = false);
// READ.PSSE.SOURCE_MALFORMED: a record of `section` ("BUS" ...) at `line` leaves a quote open.
void note_psse_open_quote(FindingCollector& context, std::string_view section, std::size_t line);

// ---- Spans ----

void set_record_span(FindingCollector& context, std::size_t start, std::size_t end);
void extend_record_span(FindingCollector& context, std::size_t end);
void clear_record_span(FindingCollector& context);

}  // namespace kelvane::tx::psse_detail
