// Field readers of PowerWorld `.aux` records: numbers with defaults, bus numbers, status words,
// bus references by number or label, text kept as extras, and cubic generator costs. Field names
// are matched exactly (letter case included); candidate lists are tried in order. Also the fields
// each table's conversion reads (or keeps as extras): any other field of a section of that table
// is reported as not modelled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tx/collect/case_error.h"
#include "tx/format/powerworld/auxiliary_table.h"
#include "tx/network/records.h"

namespace kelvane::tx {

using AuxNames = std::initializer_list<AuxField>;
// BusName_NomVolt labels to bus numbers.
using AuxBusLabels = std::map<std::string, std::uint64_t, std::less<>>;

// Text extras of one element, by key, built into `Extras` once the element is complete. Until
// then keys and texts are views (keys the static field names, texts into the read text), so an
// element that keeps none, the usual case, copies nothing.
class AuxTextExtras {
 public:
  // The most keys one element keeps (the Bus conversion keeps nine).
  static constexpr std::size_t k_capacity = 16;

  // Keeps the text under the key; a later text for the same key replaces the earlier one.
  void set(std::string_view key, std::string_view text) noexcept;
  std::optional<std::string_view> find(std::string_view key) const noexcept;
  void erase(std::string_view key) noexcept;
  // Drops each named entry whose text, trimmed of white space, is the decimal text of `position`
  // byte for byte: identifier fields that merely restate the element's position (from 1).
  void drop_position(std::initializer_list<std::string_view> keys, std::uint64_t position);
  bool empty() const noexcept { return size_ == 0; }

 private:
  friend Extras aux_extras(const AuxTextExtras& extras);

  // A key and its text; left unset beyond `size_`, so an empty collection costs no clearing.
  struct Entry {
    const char* key;
    std::size_t key_size;
    const char* text;
    std::size_t text_size;
    std::string_view key_view() const noexcept { return {key, key_size}; }
    std::string_view text_view() const noexcept { return {text, text_size}; }
  };
  Entry entries_[k_capacity];
  std::size_t size_ = 0;
};

inline constexpr std::string_view k_powerworld_aux_label = "PowerWorld .aux";

inline constexpr std::string_view k_aux_bus_fields[] = {
    "BusNum", "Number", "BusName", "Name", "Latitude:1", "Longitude:1", "Latitude", "Longitude", "SubNum",
    "SubNumber", "OwnerNum", "OwnerNumber", "BANumber", "BusCat", "BusSlack", "Slack", "BusPUVolt", "Vpu",
    "BusAngle", "Vangle", "BusNomVolt", "NomkV", "BusVoltLimHigh:1", "LimitHighA", "BusVMax", "BusVoltLimLow:1",
    "LimitLowA", "BusVMin", "AreaNum", "AreaNumber", "ZoneNum", "ZoneNumber", "BusName_NomVolt"};
inline constexpr std::string_view k_aux_load_fields[] = {
    "BusNum", "BusName_NomVolt", "LoadID", "ID", "LoadMW", "LoadMVR", "LoadSMW", "SMW", "LoadSMVR", "SMvar",
    "LoadIMW", "IMW", "LoadIMVR", "IMvar", "LoadZMW", "ZMW", "LoadZMVR", "ZMvar", "LoadStatus", "Status"};
inline constexpr std::string_view k_aux_shunt_fields[] = {"BusNum", "BusName_NomVolt", "ShuntID", "ID", "SSCMode",
                                                          "ShuntMode", "ShuntMW", "SSNMW", "MWNom", "ShuntMVR",
                                                          "SSNMVR", "MvarNom", "ShuntStatus", "SSStatus", "Status"};
inline constexpr std::string_view k_aux_generator_fields[] = {
    "BusNum", "BusName_NomVolt", "GenID", "ID", "GenMW", "GenMWSetPoint", "MWSetPoint", "GenMVR", "GenMvrSetPoint",
    "MvarSetPoint", "GenMWMax", "MWMax", "GenMWMin", "MWMin", "GenMVRMax", "MvarMax", "GenMVRMin", "MvarMin",
    "GenVoltSet", "VoltSet", "GenMVABase", "MVABase", "GenStatus", "Status", "GenAVRAble", "GenCostModel",
    "GenFuelCost", "GenIOD", "GenIOC", "GenIOB", "GenFixedCost"};
inline constexpr std::string_view k_aux_branch_fields[] = {
    "BusNum", "BusNumFrom", "BusName_NomVolt", "BusNum:1", "BusNumTo", "BusName_NomVolt:1", "LineCircuit",
    "Circuit", "BranchDeviceType", "LineLength", "LineTap:1", "Tapxfbase", "LineXFRatio", "LineTap", "LinePhase",
    "Phase", "LineR", "LineR:1", "R", "Rxfbase", "LineX", "LineX:1", "X", "Xxfbase", "LineC", "LineC:1", "B",
    "Bxfbase", "LineAMVA", "LimitMVAA", "LineAMVA:1", "LineBMVA", "LimitMVAB", "LineAMVA:2", "LineCMVA",
    "LimitMVAC", "LineStatus", "Status"};

consteval AuxField bus_field(std::string_view name) { return aux_field(k_aux_bus_fields, name); }
consteval AuxField load_field(std::string_view name) { return aux_field(k_aux_load_fields, name); }
consteval AuxField shunt_field(std::string_view name) { return aux_field(k_aux_shunt_fields, name); }
consteval AuxField generator_field(std::string_view name) { return aux_field(k_aux_generator_fields, name); }
consteval AuxField branch_field(std::string_view name) { return aux_field(k_aux_branch_fields, name); }

// A value text as a real number: the trimmed text is a decimal literal (sign, digits with an
// optional point, optional exponent) or inf, infinity, nan in any case, with an optional sign.
std::optional<double> parse_aux_real(std::string_view text) noexcept;

// The first named field the record has decides: its trimmed value, or nothing when that is empty.
std::optional<std::string_view> first_present_field(const AuxRecord& record, AuxNames names);

// The field as a real; absent or of length zero: the default; else "field {} {} is not a number".
CaseResult<double> parse_aux_number_field(const AuxRecord& record, AuxField field, double fallback);

// The first named field present with a non-blank value, read as a real; none: the default.
CaseResult<double> first_number_field(const AuxRecord& record, AuxNames names, double fallback);

// A bus number: a finite whole real in 0..=4294967295 (negative zero is 0).
CaseResult<std::uint64_t> parse_aux_bus_id(std::string_view name, std::string_view text);

// The first named field present with a non-blank value, read as a bus number; none: nothing.
CaseResult<std::optional<std::uint64_t>> first_bus_id_field(const AuxRecord& record, AuxNames names);

// The first named field present decides: "1", "closed" (any case) or empty give true, "0" or
// "open" false, anything else fails; none present: true.
CaseResult<bool> parse_aux_status(const AuxRecord& record, AuxNames names);

// A bus by number (a nonzero number wins), else by BusName_NomVolt label.
CaseResult<std::uint64_t> resolve_aux_bus(const AuxRecord& record, AuxNames number_names, AuxNames label_names,
                                          const AuxBusLabels& labels);

// Each named field with a non-blank value is kept under its name as its trimmed text.
void retain_text_extras(const AuxRecord& record, AuxNames names, AuxTextExtras& extras);

// The cubic cost of a Gen record (GenCostModel "Cubic", coefficients scaled by GenFuelCost), or
// nothing for another model or when all four coefficients are zero.
CaseResult<std::optional<GenCost>> read_aux_generator_cost(const AuxRecord& record);

// The text extras as an element's extras map (JSON strings).
Extras aux_extras(const AuxTextExtras& extras);

}  // namespace kelvane::tx
