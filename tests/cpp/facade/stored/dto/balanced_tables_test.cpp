// Element records of the balanced network read from text (object and positional forms) and written
// back: each case gives the text in and the compact text written back, or the refusal's message.
#include "facade/stored/dto/balanced_tables.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "record_test_support.h"

namespace kelvane::facade::balanced_tables_tests {
namespace {

using testing::RewriteCase;
using testing::rewrite_compact;
using testing::rewrite_compact_held;

// Bus members without braces and without `extras`, so a row can add members on either side, or
// close the object early to see the missing `extras` refused. Whole numbers stand where the record
// holds floating values, so that the output shows the conversion: `vm` goes in as 1 and comes back
// as 1.0, while the integer `id` stays 1.
#define BUS_FIELDS R"("id":1,"kind":"PQ","vm":1,"va":0,"base_kv":138,"vmax":1.1,"vmin":0.9,"area":1,"zone":1)"
// What BUS_FIELDS turns into, less the braces and `extras`. Absent optional members are not
// treated alike: evhi, evlo and name are written as null, whereas uid and location are left out. A
// row that sets evhi or name therefore spells out its whole output.
#define BUS_OUT R"("id":1,"kind":"PQ","vm":1.0,"va":0.0,"base_kv":138.0,"vmax":1.1,"vmin":0.9,"evhi":null,"evlo":null,"area":1,"zone":1,"name":null)"

// Names are matched exactly once JSON escapes are decoded: an escaped `i` still gives `id`, but
// `ID` or a padded name is unknown and skipped, so `id` is reported missing. A null `uid` counts
// as seen, which makes a second one a duplicate. For arrays, the reported length is the zero-based
// position of the first required element not given: after seven values, evhi and evlo take their
// defaults at 7 and 8, and `area` gives length 9. Fourteen values lack just `extras`, hence 14.
constexpr RewriteCase k_bus_cases[] = {
    {rewrite_compact<tx::Bus>, "{" BUS_FIELDS R"(,"extras":{}})", "{" BUS_OUT R"(,"extras":{}})"},
    // Members the record does not have are skipped, whatever their type.
    {rewrite_compact<tx::Bus>, "{" BUS_FIELDS R"(,"extras":{},"foo":{"x":[1,{"y":null}]},"bar":"z"})",
     "{" BUS_OUT R"(,"extras":{}})"},
    {rewrite_compact<tx::Bus>, R"({"uid":null,)" BUS_FIELDS R"(,"uid":"b1","extras":{}})",
     "error: duplicate field `uid`"},
    {rewrite_compact<tx::Bus>, "{" BUS_FIELDS "}", "error: missing field `extras`"},
    {rewrite_compact<tx::Bus>, R"({"kind":"PQ","vm":1,"extras":{}})", "error: missing field `id`"},
    {rewrite_compact<tx::Bus>, R"({"ID":1,"kind":"PQ","vm":1,"extras":{}})", "error: missing field `id`"},
    {rewrite_compact<tx::Bus>, R"({" id":1,"id ":1,"kind":"PQ","extras":{}})", "error: missing field `id`"},
    {rewrite_compact<tx::Bus>, R"({"\u0069d":1,"kind":"PQ","vm":1,"va":0,"base_kv":138,"vmax":1.1,"vmin":0.9,"area":1,"zone":1,"extras":{}})",
     "{" BUS_OUT R"(,"extras":{}})"},
    {rewrite_compact<tx::Bus>, R"({"id":1,"kind":"pq","vm":1,"extras":{}})",
     "error: unknown variant `pq`, expected one of `PQ`, `PV`, `REF`, `ISOLATED`"},
    {rewrite_compact<tx::Bus>,
     R"({"id":1,"kind":{"REF":null},"vm":1,"va":0,"base_kv":138,"vmax":1.1,"vmin":0.9,"area":1,"zone":1,"extras":{}})",
     R"({"id":1,"kind":"REF","vm":1.0,"va":0.0,"base_kv":138.0,"vmax":1.1,"vmin":0.9,"evhi":null,"evlo":null,"area":1,"zone":1,"name":null,"extras":{}})"},
    {rewrite_compact<tx::Bus>,
     R"({"id":1,"kind":"PQ","vm":"NaN","va":0,"base_kv":138,"vmax":1.1,"vmin":0.9,"area":1,"zone":1,"extras":{}})",
     R"({"id":1,"kind":"PQ","vm":"NaN","va":0.0,"base_kv":138.0,"vmax":1.1,"vmin":0.9,"evhi":null,"evlo":null,"area":1,"zone":1,"name":null,"extras":{}})"},
    {rewrite_compact<tx::Bus>, R"({"id":1,"kind":"PQ","vm":null,"extras":{}})",
     "error: a floating point value cannot be null; use a number, \"Infinity\", \"-Infinity\", or \"NaN\""},
    {rewrite_compact<tx::Bus>, R"({"id":-1})", "error: invalid value: integer `-1`, expected usize"},
    {rewrite_compact<tx::Bus>, R"({"id":1.5})", "error: invalid type: floating point `1.5`, expected usize"},
    {rewrite_compact<tx::Bus>, "5", "error: invalid type: integer `5`, expected struct Bus"},
    {rewrite_compact<tx::Bus>, "[1,\"PQ\",1,0,138,1.1,0.9,null,null,1,1,null,null,null]",
     "error: invalid length 14, expected struct Bus with 15 elements"},
    // evhi and evlo may be left off a positional bus; the area after them may not.
    {rewrite_compact<tx::Bus>, "[1,\"PQ\",1,0,138,1.1,0.9]", "error: invalid length 9, expected struct Bus with 15 elements"},
    {rewrite_compact<tx::Bus>, "[1,\"PQ\",1,0,138,1.1,0.9,null,null,1,1,null,null,null,{}]", "{" BUS_OUT R"(,"extras":{}})"},
    {rewrite_compact<tx::Bus>, "[1,\"PQ\",1,0,138,1.1,0.9,null,null,1,1,null,null,null,{},5]", "error: trailing characters"},
    // Extras: keys ascending, the last of a repeated key kept, numbers in their kind.
    {rewrite_compact<tx::Bus>, "{" BUS_FIELDS R"(,"extras":{"b":1,"a":[true,null],"b":2,"c":1.50,"d":-3,"e":{"z":1,"y":2}}})",
     "{" BUS_OUT R"(,"extras":{"a":[true,null],"b":2,"c":1.5,"d":-3,"e":{"y":2,"z":1}}})"},
    {rewrite_compact<tx::Bus>, "{" BUS_FIELDS R"(,"extras":[]})", "error: invalid type: sequence, expected a map"},
    {rewrite_compact<tx::Bus>,
     "{" BUS_FIELDS R"(,"name":"North","uid":"bus-1","location":{"y":2,"x":1,"kind":"synthetic"},"evhi":1.2,"extras":{}})",
     R"({"id":1,"kind":"PQ","vm":1.0,"va":0.0,"base_kv":138.0,"vmax":1.1,"vmin":0.9,"evhi":1.2,"evlo":null,"area":1,"zone":1,"name":"North","uid":"bus-1","location":{"x":1.0,"y":2.0,"kind":"synthetic"},"extras":{}})"},
    {rewrite_compact<tx::Bus>, "{" BUS_FIELDS R"(,"location":{"x":1,"y":2,"kind":null},"extras":{}})",
     "{" BUS_OUT R"(,"location":{"x":1.0,"y":2.0},"extras":{}})"},
    {rewrite_compact<tx::Bus>, "{" BUS_FIELDS R"(,"location":[1,2],"extras":{}})",
     "{" BUS_OUT R"(,"location":{"x":1.0,"y":2.0},"extras":{}})"},
    {rewrite_compact<tx::Bus>, "{" BUS_FIELDS R"(,"location":{"x":1,"y":2,"kind":"Synthetic"},"extras":{}})",
     "error: unknown variant `Synthetic`, expected one of `source`, `synthetic`, `manual`, `derived`"},
    {rewrite_compact<tx::Bus>, "{" BUS_FIELDS R"(,"location":[1],"extras":{}})",
     "error: invalid length 1, expected struct Location with 3 elements"},
    // Located points: required x then y, the float convention, unknown members skipped, both routes.
    {rewrite_compact<tx::Location>, R"({"y":1})", "error: missing field `x`"},
    {rewrite_compact_held<tx::Location>, R"({"y":1})", "error: missing field `x`"},
    {rewrite_compact<tx::Location>, R"({"x":1})", "error: missing field `y`"},
    {rewrite_compact<tx::Location>, R"({"x":null,"y":0})",
     "error: a floating point value cannot be null; use a number, \"Infinity\", \"-Infinity\", or \"NaN\""},
    {rewrite_compact_held<tx::Location>, R"({"x":null,"y":0})",
     "error: a floating point value cannot be null; use a number, \"Infinity\", \"-Infinity\", or \"NaN\""},
    {rewrite_compact<tx::Location>, R"({"x":"Infinity","y":0,"z":[1]})", R"({"x":"Infinity","y":0.0})"},
    {rewrite_compact_held<tx::Location>, R"({"x":"Infinity","y":0,"z":[1]})", R"({"x":"Infinity","y":0.0})"},
    {rewrite_compact<tx::Location>, R"({"x":1,"x":2,"y":0})", "error: duplicate field `x`"},
    {rewrite_compact_held<tx::Location>, R"({"x":1,"x":2,"y":0})", "error: duplicate field `x`"},
    {rewrite_compact<tx::Location>, R"([1,2,{"manual":null}])", R"({"x":1.0,"y":2.0,"kind":"manual"})"},
    {rewrite_compact_held<tx::Location>, R"([1,2,"derived"])", R"({"x":1.0,"y":2.0,"kind":"derived"})"},
    {rewrite_compact<tx::Location>, R"([1,2,null,4])", "error: trailing characters"},
    // Held values give the same records and messages.
    {rewrite_compact_held<tx::Bus>, "{" BUS_FIELDS R"(,"extras":{"b":1,"a":2,"b":3}})",
     "{" BUS_OUT R"(,"extras":{"a":2,"b":3}})"},
    {rewrite_compact_held<tx::Bus>, R"({"uid":null,"uid":"x"})", "error: duplicate field `uid`"},
    {rewrite_compact_held<tx::Bus>, "[1,\"PQ\",1,0,138,1.1,0.9,null,null,1,1,null,null,null]",
     "error: invalid length 14, expected struct Bus with 15 elements"},
};

// What may be omitted by name may still be needed by position. An area without `name` is accepted
// as an object, but `[1,null,0,0]` is refused at position 4; one more null suffices, as uid and
// area_type may be left off the end. Solver parameters accept {} yet need all 8 array elements. An
// area has no `extras`, so that member is skipped as unknown. Integer limits are tested one past
// the end: 4294967296 for u32 and 256 for u8. An empty component type is refused even though the
// member is present.
constexpr RewriteCase k_area_and_solver_cases[] = {
    {rewrite_compact<tx::Area>, R"({"number":1,"net_interchange":0,"tolerance":0.5,"extras":{"a":1}})",
     R"({"number":1,"slack_bus":null,"net_interchange":0.0,"tolerance":0.5,"name":null})"},
    {rewrite_compact<tx::Area>, R"({"number":1,"slack_bus":4,"net_interchange":0,"tolerance":0,"name":"A","uid":"u","area_type":"control"})",
     R"({"number":1,"slack_bus":4,"net_interchange":0.0,"tolerance":0.0,"name":"A","uid":"u","area_type":"control"})"},
    {rewrite_compact<tx::Area>, R"({"number":1,"tolerance":0})", "error: missing field `net_interchange`"},
    {rewrite_compact<tx::Area>, "[1,null,0,0]", "error: invalid length 4, expected struct Area with 7 elements"},
    {rewrite_compact<tx::Area>, "[1,null,0,0,null]",
     R"({"number":1,"slack_bus":null,"net_interchange":0.0,"tolerance":0.0,"name":null})"},
    {rewrite_compact<tx::Area>, R"({"number":-2})", "error: invalid value: integer `-2`, expected usize"},
    {rewrite_compact<tx::SolverParams>, "{}",
     R"({"newton_tolerance":null,"max_iterations":null,"zero_impedance_threshold":null,"adjust_taps":null,"adjust_area_interchange":null,"adjust_phase_shift":null,"adjust_dc_taps":null,"adjust_switched_shunt":null})"},
    {rewrite_compact<tx::SolverParams>, "[]", "error: invalid length 0, expected struct SolverParams with 8 elements"},
    {rewrite_compact<tx::SolverParams>, "[null,20]",
     "error: invalid length 2, expected struct SolverParams with 8 elements"},
    {rewrite_compact<tx::SolverParams>, "[null,20,null,null,null,null,null,null]",
     R"({"newton_tolerance":null,"max_iterations":20,"zero_impedance_threshold":null,"adjust_taps":null,"adjust_area_interchange":null,"adjust_phase_shift":null,"adjust_dc_taps":null,"adjust_switched_shunt":null})"},
    {rewrite_compact<tx::SolverParams>, R"({"max_iterations":4294967296})",
     "error: invalid value: integer `4294967296`, expected u32"},
    {rewrite_compact<tx::SolverParams>, R"({"max_iterations":-1})", "error: invalid value: integer `-1`, expected u32"},
    {rewrite_compact<tx::SolverParams>, R"({"newton_tolerance":0.0001,"adjust_taps":true})",
     R"({"newton_tolerance":0.0001,"max_iterations":null,"zero_impedance_threshold":null,"adjust_taps":true,"adjust_area_interchange":null,"adjust_phase_shift":null,"adjust_dc_taps":null,"adjust_switched_shunt":null})"},
    {rewrite_compact<tx::TerminalReference>, R"({"equipment":{"component_type":"Generator","local_id":"G1"},"terminal":2})",
     R"({"equipment":{"component_type":"Generator","local_id":"G1"},"terminal":2})"},
    {rewrite_compact<tx::TerminalReference>, R"([["Generator","G1"],0])",
     R"({"equipment":{"component_type":"Generator","local_id":"G1"},"terminal":0})"},
    {rewrite_compact<tx::TerminalReference>, R"({"equipment":{"component_type":"Generator","local_id":"G1"},"terminal":256})",
     "error: invalid value: integer `256`, expected u8"},
    {rewrite_compact<tx::TerminalReference>, R"({"equipment":{"component_type":"Generator"},"terminal":1})",
     "error: missing field `local_id`"},
    {rewrite_compact<tx::TerminalReference>, R"({"equipment":{"local_id":"a","local_id":"b"}})",
     "error: duplicate field `local_id`"},
    {rewrite_compact<tx::TerminalReference>, R"({"equipment":{"component_type":"","local_id":"G1"},"terminal":1})",
     "error: a component type and local identity must both be nonempty and bounded"},
    {rewrite_compact<tx::TerminalReference>, R"({"terminal":1})", "error: missing field `equipment`"},
};

// The load members other than `voltage_model`, which rows put in front because the reader accepts
// members in either order. `extras` is included here, unlike in BUS_FIELDS, so the row that tests
// its absence writes its members out.
#define LOAD_HEAD R"("bus":1,"p":1,"q":0.5,"in_service":true,"extras":{})"
// `model` is a JSON text placed between `q` and `in_service`. The member is written even without a
// model, so the plain case passes "null" instead of dropping it.
#define LOAD_OUT(model) R"({"bus":1,"p":1.0,"q":0.5,"voltage_model":)" model R"(,"in_service":true,"extras":{}})"
// Five of the six coefficients that a zip model requires. `q_constant_impedance` is held back so
// that a row can supply it, omit it to get the missing field refusal, or give it as null.
#define ZIP_MEMBERS \
  R"("p_constant_power":1,"q_constant_power":0.5,"p_constant_current":0,"q_constant_current":0,"p_constant_impedance":0)"
// The tag comes first in the output wherever it stood in the input. The last three members are
// optional but are written as null, so a model read from its six coefficients comes back with all
// nine.
#define ZIP_OUT                                                                                                    \
  R"({"kind":"zip","p_constant_power":1.0,"q_constant_power":0.5,"p_constant_current":0.0,"q_constant_current":0.0,)" \
  R"("p_constant_impedance":0.0,"q_constant_impedance":0.0,"v_nom":null,"load_type":null,"scaling":null})"

// The model is chosen by `kind`, which may come after the data. In array form the tag is first and
// is not counted: `["zip",1]` reports length 1, and six values suffice because the last three of
// nine have defaults. `["exponential",1,2]` stops at position 2, `v_nom`, which an object may
// omit. Null for a model's number gives `expected f64`, not the longer message that null `p` gets
// on the load itself. `load_type` 2147483648 is one past the i32 maximum.
constexpr RewriteCase k_load_cases[] = {
    {rewrite_compact<tx::Load>, "{" LOAD_HEAD "}", LOAD_OUT("null")},
    {rewrite_compact<tx::Load>, R"({"voltage_model":null,)" LOAD_HEAD "}", LOAD_OUT("null")},
    {rewrite_compact<tx::Load>, R"({"bus":1,"p":1,"q":0.5,"in_service":true})", "error: missing field `extras`"},
    {rewrite_compact<tx::Load>, "[1,1,0.5]", "error: invalid length 4, expected struct Load with 7 elements"},
    {rewrite_compact<tx::Load>, R"([1,1,0.5,null,true,null,{}])", LOAD_OUT("null")},
    {rewrite_compact<tx::Load>, R"({"bus":1,"p":"NaN","q":0.5,"in_service":true,"extras":{}})",
     R"({"bus":1,"p":"NaN","q":0.5,"voltage_model":null,"in_service":true,"extras":{}})"},
    {rewrite_compact<tx::Load>, R"({"bus":1,"p":null})",
     "error: a floating point value cannot be null; use a number, \"Infinity\", \"-Infinity\", or \"NaN\""},
    {rewrite_compact<tx::Load>, R"({"voltage_model":{"kind":"zip",)" ZIP_MEMBERS R"(,"q_constant_impedance":0},)" LOAD_HEAD "}",
     LOAD_OUT(ZIP_OUT)},
    {rewrite_compact<tx::Load>, R"({"voltage_model":{)" ZIP_MEMBERS R"(,"q_constant_impedance":0,"kind":"zip","note":1},)" LOAD_HEAD "}",
     LOAD_OUT(ZIP_OUT)},
    {rewrite_compact<tx::Load>, R"({"voltage_model":{"kind":"zip",)" ZIP_MEMBERS R"(},)" LOAD_HEAD "}",
     "error: missing field `q_constant_impedance`"},
    {rewrite_compact<tx::Load>, R"({"voltage_model":{"kind":"ZIP"},)" LOAD_HEAD "}",
     "error: unknown variant `ZIP`, expected one of `constant_power`, `zip`, `exponential`"},
    {rewrite_compact<tx::Load>, R"({"voltage_model":{"kind":"Zip"},)" LOAD_HEAD "}",
     "error: unknown variant `Zip`, expected one of `constant_power`, `zip`, `exponential`"},
    {rewrite_compact<tx::Load>, R"({"voltage_model":{"kind":"constant_power","p":3},)" LOAD_HEAD "}",
     LOAD_OUT(R"({"kind":"constant_power"})")},
    {rewrite_compact<tx::Load>, R"({"voltage_model":{"kind":"exponential","p":1,"q":2,"gamma_p":1.5,"gamma_q":"Infinity"},)" LOAD_HEAD "}",
     LOAD_OUT(R"({"kind":"exponential","p":1.0,"q":2.0,"v_nom":null,"gamma_p":1.5,"gamma_q":"Infinity"})")},
    {rewrite_compact<tx::Load>, R"({"voltage_model":"zip",)" LOAD_HEAD "}",
     "error: invalid type: string \"zip\", expected internally tagged enum LoadVoltageModel"},
    {rewrite_compact<tx::Load>, R"({"voltage_model":{"kind":"zip","kind":"zip"},)" LOAD_HEAD "}",
     "error: duplicate field `kind`"},
    {rewrite_compact<tx::Load>, R"({"voltage_model":{"p":1},)" LOAD_HEAD "}", "error: missing field `kind`"},
    {rewrite_compact<tx::Load>, R"({"voltage_model":[],)" LOAD_HEAD "}", "error: missing field `kind`"},
    {rewrite_compact<tx::Load>, R"({"voltage_model":{"kind":1},)" LOAD_HEAD "}",
     "error: invalid type: integer `1`, expected variant identifier"},
    {rewrite_compact<tx::Load>, R"({"voltage_model":["zip",1,0.5,0,0,0,0],)" LOAD_HEAD "}", LOAD_OUT(ZIP_OUT)},
    {rewrite_compact<tx::Load>, R"({"voltage_model":["zip",1,0.5,0,0,0,0,230,-2,0.5],)" LOAD_HEAD "}",
     LOAD_OUT(R"({"kind":"zip","p_constant_power":1.0,"q_constant_power":0.5,"p_constant_current":0.0,"q_constant_current":0.0,"p_constant_impedance":0.0,"q_constant_impedance":0.0,"v_nom":230.0,"load_type":-2,"scaling":0.5})")},
    {rewrite_compact<tx::Load>, R"({"voltage_model":["zip",1],)" LOAD_HEAD "}",
     "error: invalid length 1, expected struct variant LoadVoltageModel::Zip with 9 elements"},
    {rewrite_compact<tx::Load>, R"({"voltage_model":["exponential",1,2],)" LOAD_HEAD "}",
     "error: invalid length 2, expected struct variant LoadVoltageModel::Exponential with 5 elements"},
    {rewrite_compact<tx::Load>, R"({"voltage_model":["constant_power",1,2],)" LOAD_HEAD "}",
     "error: invalid length 2, expected 0 elements in sequence"},
    {rewrite_compact<tx::Load>, R"({"voltage_model":["constant_power"],)" LOAD_HEAD "}",
     LOAD_OUT(R"({"kind":"constant_power"})")},
    {rewrite_compact<tx::Load>, R"({"voltage_model":{"kind":"zip",)" ZIP_MEMBERS R"(,"q_constant_impedance":0,"load_type":2147483648},)" LOAD_HEAD "}",
     "error: invalid value: integer `2147483648`, expected i32"},
    {rewrite_compact<tx::Load>, R"({"voltage_model":{"kind":"zip",)" ZIP_MEMBERS R"(,"q_constant_impedance":null},)" LOAD_HEAD "}",
     "error: invalid type: null, expected f64"},
    {rewrite_compact_held<tx::Load>, R"({"voltage_model":{"kind":"zip",)" ZIP_MEMBERS R"(,"q_constant_impedance":0},)" LOAD_HEAD "}",
     LOAD_OUT(ZIP_OUT)},
};

// Members for an accepted shunt, with `control` and `section_count` left to the rows. When absent,
// `control` is written as null while `section_count` is omitted, so a plain shunt shows just one
// of them in its output.
#define SHUNT_HEAD R"("bus":3,"g":0,"b":19,"in_service":true,"extras":{})"
// A control body that is one member short: `blocks` is required, so rows either append it or
// expect the refusal. `control_bus` and `regulating_terminal` are optional; without them the first
// is written as null and the second is left out.
#define CONTROL_BASE R"("mode":"discrete","vhigh":1.05,"vlow":0.95,"rmpct":100)"

// `[3,0,19,true]` reports length 7: section_count, control and uid at positions 4 to 6 take
// defaults, and `extras` at 7 is required. In the nested control array, `control_bus` has no such
// default, so three values are refused at length 3. Blocks may mix objects with `[steps,g,b]`
// arrays and are written back as objects. Missing members are reported in record order, so a
// control holding just `blocks` is said to lack `mode`. An enumeration of two names joins them
// with `or` in its message instead of listing `one of`.
constexpr RewriteCase k_shunt_and_svc_cases[] = {
    {rewrite_compact<tx::Shunt>, "{" SHUNT_HEAD "}",
     R"({"bus":3,"g":0.0,"b":19.0,"in_service":true,"control":null,"extras":{}})"},
    {rewrite_compact<tx::Shunt>, R"({"control":null,"section_count":2,)" SHUNT_HEAD "}",
     R"({"bus":3,"g":0.0,"b":19.0,"in_service":true,"section_count":2,"control":null,"extras":{}})"},
    {rewrite_compact<tx::Shunt>, R"({"section_count":-1,)" SHUNT_HEAD "}",
     "error: invalid value: integer `-1`, expected u32"},
    {rewrite_compact<tx::Shunt>, "[3,0,19,true]", "error: invalid length 7, expected struct Shunt with 8 elements"},
    {rewrite_compact<tx::Shunt>, R"({"control":{)" CONTROL_BASE R"(,"blocks":[]},)" SHUNT_HEAD "}",
     R"({"bus":3,"g":0.0,"b":19.0,"in_service":true,"control":{"mode":"discrete","vhigh":1.05,"vlow":0.95,"control_bus":null,"rmpct":100.0,"blocks":[]},"extras":{}})"},
    {rewrite_compact<tx::Shunt>, R"({"control":{)" CONTROL_BASE R"(,"control_bus":7,"regulating_terminal":{"equipment":{"component_type":"Bus","local_id":"7"},"terminal":1},"blocks":[{"steps":2,"g":0,"b":5},[1,0,"-Infinity"]]},)" SHUNT_HEAD "}",
     R"({"bus":3,"g":0.0,"b":19.0,"in_service":true,"control":{"mode":"discrete","vhigh":1.05,"vlow":0.95,"control_bus":7,"regulating_terminal":{"equipment":{"component_type":"Bus","local_id":"7"},"terminal":1},"rmpct":100.0,"blocks":[{"steps":2,"g":0.0,"b":5.0},{"steps":1,"g":0.0,"b":"-Infinity"}]},"extras":{}})"},
    {rewrite_compact<tx::Shunt>, R"({"control":{"mode":"Locked"},)" SHUNT_HEAD "}",
     "error: unknown variant `Locked`, expected one of `locked`, `continuous`, `discrete`"},
    {rewrite_compact<tx::Shunt>, R"({"control":{)" CONTROL_BASE R"(},)" SHUNT_HEAD "}", "error: missing field `blocks`"},
    {rewrite_compact<tx::Shunt>, R"({"control":{"blocks":[]},)" SHUNT_HEAD "}", "error: missing field `mode`"},
    {rewrite_compact<tx::Shunt>, R"({"control":{)" CONTROL_BASE R"(,"blocks":[{"steps":4294967296,"g":0,"b":1}]},)" SHUNT_HEAD "}",
     "error: invalid value: integer `4294967296`, expected u32"},
    {rewrite_compact<tx::Shunt>, R"({"control":{)" CONTROL_BASE R"(,"blocks":[{"steps":1,"b":1}]},)" SHUNT_HEAD "}",
     "error: missing field `g`"},
    {rewrite_compact<tx::Shunt>, R"({"control":["locked",1.1,0.9],)" SHUNT_HEAD "}",
     "error: invalid length 3, expected struct SwitchedShuntControl with 7 elements"},
    {rewrite_compact<tx::StaticVarCompensator>,
     R"({"bus":1,"b_min_siemens":-1,"b_max_siemens":1,"voltage_setpoint_kv":138,"reactive_power_setpoint_mvar":0,"regulation_mode":"reactive_power","regulating":true,"p":0,"q":0,"in_service":true,"extras":{}})",
     R"({"bus":1,"b_min_siemens":-1.0,"b_max_siemens":1.0,"voltage_setpoint_kv":138.0,"reactive_power_setpoint_mvar":0.0,"regulation_mode":"reactive_power","regulating":true,"p":0.0,"q":0.0,"in_service":true,"extras":{}})"},
    {rewrite_compact<tx::StaticVarCompensator>,
     R"({"bus":1,"b_min_siemens":-1,"b_max_siemens":1,"voltage_setpoint_kv":138,"reactive_power_setpoint_mvar":0,"regulation_mode":"voltage","p":0,"q":0,"in_service":true,"extras":{}})",
     "error: missing field `regulating`"},
    {rewrite_compact<tx::StaticVarCompensator>, R"({"regulation_mode":"current"})",
     "error: unknown variant `current`, expected `voltage` or `reactive_power`"},
};

// Branch members without `extras`, which rows append last after whatever they add. The optional
// members, among them `name`, `charging`, `rating_sets` and `control`, are absent, so BRANCH_OUT
// shows what each becomes by default.
#define BRANCH_FIELDS \
  R"("from":1,"to":2,"r":0.01,"x":0.1,"b":0.02,"rate_a":100,"rate_b":110,"rate_c":120,"tap":1,"shift":0,"in_service":true,"angmin":-30,"angmax":30)"
// Absent members come back in three ways: `rating_sets` as an empty list; `charging`,
// `current_ratings`, `control` and `solution` as null; `name`, `uid` and `route` not at all. An
// explicitly empty `route` is still written as [], so the reader must keep empty and absent apart.
#define BRANCH_OUT(control)                                                                                          \
  R"({"from":1,"to":2,"r":0.01,"x":0.1,"b":0.02,"charging":null,"rate_a":100.0,"rate_b":110.0,"rate_c":120.0,"rating_sets":[],)" \
  R"("current_ratings":null,"tap":1.0,"shift":0.0,"in_service":true,"angmin":-30.0,"angmax":30.0,"control":)" control  \
  R"(,"solution":null,"extras":{}})"
// Transformer control members without the controlled bus, its winding side flag, the regulating
// terminal or the winding connection angle. A row can use it as it is or append those four.
#define CONTROL_FIELDS R"("mode":"voltage","enabled":true,"tap_min":0.9,"tap_max":1.1,"band_min":0.98,"band_max":1.02,"ntp":33,"mva_base":100)"
// The defaults filled in for CONTROL_FIELDS: a null `controlled_bus` and a false side flag. The
// regulating terminal and the winding connection angle are left out when absent, so the row that
// sets them writes its own text.
#define CONTROL_OUT \
  R"({"mode":"voltage","enabled":true,"controlled_bus":null,"controlled_bus_on_winding_side":false,"tap_min":0.9,"tap_max":1.1,"band_min":0.98,"band_max":1.02,"ntp":33,"mva_base":100.0})"

// Nineteen values report length 21, since uid and route at positions 19 and 20 take defaults and
// `extras` at 21 does not; twenty-one values give the same number directly. An empty array reports
// 1, as just the name may be skipped. Likewise the control array `["voltage",true,null]` passes
// over positions 3 and 4 and stops at `tap_min`, giving 5. `rating_sets` may be absent but not
// null. A switch given three values fails at position 10, its `extras`, because the six readings
// and the uid have defaults.
constexpr RewriteCase k_branch_and_switch_cases[] = {
    {rewrite_compact<tx::Branch>, "{" BRANCH_FIELDS R"(,"extras":{}})", BRANCH_OUT("null")},
    {rewrite_compact<tx::Branch>, "{" BRANCH_FIELDS R"(,"circuit":"1","extras":{}})", BRANCH_OUT("null")},
    {rewrite_compact<tx::Branch>, "{" BRANCH_FIELDS R"(,"rating_sets":null,"extras":{}})",
     "error: invalid type: null, expected a sequence"},
    {rewrite_compact<tx::Branch>, R"({"from":1,"to":2,"x":0.1,"extras":{}})", "error: missing field `r`"},
    {rewrite_compact<tx::Branch>, "{" BRANCH_FIELDS R"(,"charging":{"g_fr":0,"b_fr":0.01,"g_to":0},"extras":{}})",
     "error: missing field `b_to`"},
    {rewrite_compact<tx::Branch>,
     "{" BRANCH_FIELDS R"(,"name":"L1","charging":[0,0.01,0,0.01],"rating_sets":[{"name":"winter","rate_mva":"Infinity"},["summer",90]],"current_ratings":[1,2,3],"solution":{"pf":1,"qf":2,"pt":-1,"qt":-2},"uid":"br-1","route":[{"x":1,"y":2},[3,4]],"extras":{"k":"v"}})",
     R"({"name":"L1","from":1,"to":2,"r":0.01,"x":0.1,"b":0.02,"charging":{"g_fr":0.0,"b_fr":0.01,"g_to":0.0,"b_to":0.01},"rate_a":100.0,"rate_b":110.0,"rate_c":120.0,"rating_sets":[{"name":"winter","rate_mva":"Infinity"},{"name":"summer","rate_mva":90.0}],"current_ratings":{"c_rating_a":1.0,"c_rating_b":2.0,"c_rating_c":3.0},"tap":1.0,"shift":0.0,"in_service":true,"angmin":-30.0,"angmax":30.0,"control":null,"solution":{"pf":1.0,"qf":2.0,"pt":-1.0,"qt":-2.0},"uid":"br-1","route":[{"x":1.0,"y":2.0},{"x":3.0,"y":4.0}],"extras":{"k":"v"}})"},
    {rewrite_compact<tx::Branch>, "{" BRANCH_FIELDS R"(,"route":[],"extras":{}})",
     R"({"from":1,"to":2,"r":0.01,"x":0.1,"b":0.02,"charging":null,"rate_a":100.0,"rate_b":110.0,"rate_c":120.0,"rating_sets":[],"current_ratings":null,"tap":1.0,"shift":0.0,"in_service":true,"angmin":-30.0,"angmax":30.0,"control":null,"solution":null,"route":[],"extras":{}})"},
    {rewrite_compact<tx::Branch>, "[null,1,2,0.01,0.1,0.02,null,100,110,120,[],null,1,0,true,-30,30,null,null,null,null]",
     "error: invalid length 21, expected struct Branch with 22 elements"},
    {rewrite_compact<tx::Branch>, "[null,1,2,0.01,0.1,0.02,null,100,110,120,[],null,1,0,true,-30,30,null,null]",
     "error: invalid length 21, expected struct Branch with 22 elements"},
    {rewrite_compact<tx::Branch>, "[null,1,2,0.01,0.1,0.02,null,100,110,120,[],null,1,0,true,-30,30,null,null,null,null,{}]",
     BRANCH_OUT("null")},
    {rewrite_compact<tx::Branch>, "[]", "error: invalid length 1, expected struct Branch with 22 elements"},
    {rewrite_compact<tx::Branch>, "{" BRANCH_FIELDS R"(,"control":{)" CONTROL_FIELDS R"(},"extras":{}})", BRANCH_OUT(CONTROL_OUT)},
    {rewrite_compact<tx::Branch>,
     "{" BRANCH_FIELDS R"(,"control":{)" CONTROL_FIELDS R"(,"controlled_bus":4,"controlled_bus_on_winding_side":true,"winding_connection_angle":30,"regulating_terminal":{"equipment":{"component_type":"Bus","local_id":"4"},"terminal":1}},"extras":{}})",
     BRANCH_OUT(R"({"mode":"voltage","enabled":true,"controlled_bus":4,"controlled_bus_on_winding_side":true,"regulating_terminal":{"equipment":{"component_type":"Bus","local_id":"4"},"terminal":1},"tap_min":0.9,"tap_max":1.1,"band_min":0.98,"band_max":1.02,"ntp":33,"mva_base":100.0,"winding_connection_angle":30.0})")},
    {rewrite_compact<tx::Branch>, "{" BRANCH_FIELDS R"(,"control":{"mode":"Voltage"},"extras":{}})",
     "error: unknown variant `Voltage`, expected one of `fixed`, `voltage`, `reactive_flow`, `active_flow`, `dc_line_quantity`, `asymmetric_active_flow`"},
    {rewrite_compact<tx::Branch>, "{" BRANCH_FIELDS R"(,"control":{"ntp":4294967296},"extras":{}})",
     "error: invalid value: integer `4294967296`, expected u32"},
    {rewrite_compact<tx::Branch>, "{" BRANCH_FIELDS R"(,"control":["fixed",true],"extras":{}})",
     "error: invalid length 2, expected struct TransformerControl with 12 elements"},
    {rewrite_compact<tx::Branch>, "{" BRANCH_FIELDS R"(,"control":["voltage",true,null],"extras":{}})",
     "error: invalid length 5, expected struct TransformerControl with 12 elements"},
    {rewrite_compact<tx::Branch>, "{" BRANCH_FIELDS R"(,"control":["voltage",true,null,false,null,0.9,1.1,0.98,1.02,33,100],"extras":{}})",
     BRANCH_OUT(CONTROL_OUT)},
    {rewrite_compact<tx::Switch>, R"({"from":1,"to":2,"closed":true,"thermal_rating":null,"extras":{}})",
     R"({"from":1,"to":2,"closed":true,"thermal_rating":null,"current_rating":null,"pf":null,"qf":null,"pt":null,"qt":null,"extras":{}})"},
    {rewrite_compact<tx::Switch>, R"({"from":1,"to":2,"closed":false,"pf":1.5,"uid":"s"})", "error: missing field `extras`"},
    {rewrite_compact<tx::Switch>, "[1,2,true]", "error: invalid length 10, expected struct Switch with 11 elements"},
    {rewrite_compact<tx::Switch>, R"({"from":1,"to":2,"closed":"yes","extras":{}})",
     "error: invalid type: string \"yes\", expected a boolean"},
};

// Generator members without `energy_source`, `cost`, `caps` or the regulation members, which have
// defaults when read by name. It needs no `extras`, so closing the brace right after it gives an
// accepted record.
#define GEN_FIELDS \
  R"("bus":1,"pg":10,"qg":0,"pmax":100,"pmin":0,"qmax":50,"qmin":-50,"vg":1.02,"mbase":100,"in_service":true)"
// The defaults for GEN_FIELDS: source `other`, no cost, regulation on and no regulated bus. `caps`
// is written as {} when nothing is set. An `extras` member in the input does not come back,
// because it is skipped as unknown here.
#define GEN_OUT(caps)                                                                                                 \
  R"({"bus":1,"energy_source":"other","pg":10.0,"qg":0.0,"pmax":100.0,"pmin":0.0,"qmax":50.0,"qmin":-50.0,"vg":1.02,)" \
  R"("mbase":100.0,"in_service":true,"cost":null,"caps":)" caps R"(,"voltage_regulation_on":true,"regulated_bus":null})"

// `caps` follows map rules, not record rules: a repeated key keeps its last value, so pc1 of 1
// then 2 gives 2.0, and an unknown key is dropped only after its value has passed as a number. Its
// known keys are written in a fixed order, pc1 before ramp_q, and null means no caps. By position,
// eleven generator values stop at `cost`; a null there completes the record, as the seven after it
// have defaults. Eighteen storage values skip two defaults and report length 20, the position of
// `extras`.
constexpr RewriteCase k_generator_and_storage_cases[] = {
    {rewrite_compact<tx::Generator>, "{" GEN_FIELDS "}", GEN_OUT("{}")},
    {rewrite_compact<tx::Generator>, "{" GEN_FIELDS R"(,"caps":null,"extras":{"a":1}})", GEN_OUT("{}")},
    {rewrite_compact<tx::Generator>, "{" GEN_FIELDS R"(,"caps":{"ramp_q":"Infinity","note":3,"pc1":10}})",
     GEN_OUT(R"({"pc1":10.0,"ramp_q":"Infinity"})")},
    {rewrite_compact<tx::Generator>, "{" GEN_FIELDS R"(,"caps":{"pc1":1,"pc1":2}})", GEN_OUT(R"({"pc1":2.0})")},
    {rewrite_compact<tx::Generator>, "{" GEN_FIELDS R"(,"caps":{"note":"x"}})",
     "error: invalid value: string \"x\", expected a number or one of \"Infinity\", \"-Infinity\", \"NaN\""},
    {rewrite_compact<tx::Generator>, "{" GEN_FIELDS R"(,"caps":{"pc1":null}})",
     "error: a floating point value cannot be null; use a number, \"Infinity\", \"-Infinity\", or \"NaN\""},
    {rewrite_compact<tx::Generator>, "{" GEN_FIELDS R"(,"caps":[]})", "error: invalid type: sequence, expected a map"},
    {rewrite_compact<tx::Generator>, "{" GEN_FIELDS R"(,"energy_source":"coal"})",
     "error: unknown variant `coal`, expected one of `hydro`, `nuclear`, `wind`, `thermal`, `solar`, `other`"},
    {rewrite_compact<tx::Generator>,
     "{" GEN_FIELDS R"(,"energy_source":"wind","cost":{"model":2,"startup":0,"shutdown":0,"ncost":3,"coeffs":[0.01,"NaN",0]},"voltage_regulation_on":false,"regulating_terminal":{"equipment":{"component_type":"Bus","local_id":"2"},"terminal":1},"regulated_bus":2,"active_power_control":{"participate":false},"uid":"g1"})",
     R"({"bus":1,"energy_source":"wind","pg":10.0,"qg":0.0,"pmax":100.0,"pmin":0.0,"qmax":50.0,"qmin":-50.0,"vg":1.02,"mbase":100.0,"in_service":true,"cost":{"model":2,"startup":0.0,"shutdown":0.0,"ncost":3,"coeffs":[0.01,"NaN",0.0]},"caps":{},"voltage_regulation_on":false,"regulating_terminal":{"equipment":{"component_type":"Bus","local_id":"2"},"terminal":1},"regulated_bus":2,"active_power_control":{"participate":false},"uid":"g1"})"},
    {rewrite_compact<tx::Generator>, "{" GEN_FIELDS R"(,"cost":{"model":256,"startup":0,"shutdown":0,"ncost":0,"coeffs":[]}})",
     "error: invalid value: integer `256`, expected u8"},
    {rewrite_compact<tx::Generator>, "{" GEN_FIELDS R"(,"cost":{"model":1,"startup":0,"shutdown":0,"ncost":0}})",
     "error: missing field `coeffs`"},
    {rewrite_compact<tx::Generator>, "{" GEN_FIELDS R"(,"cost":{"model":3,"startup":1,"shutdown":2,"ncost":0,"coeffs":[]}})",
     R"({"bus":1,"energy_source":"other","pg":10.0,"qg":0.0,"pmax":100.0,"pmin":0.0,"qmax":50.0,"qmin":-50.0,"vg":1.02,"mbase":100.0,"in_service":true,"cost":{"model":3,"startup":1.0,"shutdown":2.0,"ncost":0,"coeffs":[]},"caps":{},"voltage_regulation_on":true,"regulated_bus":null})"},
    {rewrite_compact<tx::Generator>, "{" GEN_FIELDS R"(,"cost":{"model":2,"startup":0,"shutdown":0,"ncost":1,"coeffs":[null]}})",
     "error: a floating point value cannot be null; use a number, \"Infinity\", \"-Infinity\", or \"NaN\""},
    {rewrite_compact<tx::Generator>, "{" GEN_FIELDS R"(,"active_power_control":{}})", "error: missing field `participate`"},
    {rewrite_compact<tx::Generator>, "[1,\"other\",10,0,100,0,50,-50,1.02,100,true]",
     "error: invalid length 11, expected struct Generator with 19 elements"},
    {rewrite_compact<tx::Generator>, "[1,\"other\",10,0,100,0,50,-50,1.02,100,true,null]", GEN_OUT("{}")},
    {rewrite_compact<tx::Storage>,
     R"({"bus":1,"ps":0,"qs":0,"energy":5,"energy_rating":10,"charge_rating":2,"discharge_rating":2,"charge_efficiency":0.9,"discharge_efficiency":0.9,"thermal_rating":3,"qmin":-1,"qmax":1,"r":0,"x":0,"p_loss":0,"q_loss":0,"in_service":true,"extras":{}})",
     R"({"bus":1,"ps":0.0,"qs":0.0,"energy":5.0,"energy_rating":10.0,"charge_rating":2.0,"discharge_rating":2.0,"charge_efficiency":0.9,"discharge_efficiency":0.9,"thermal_rating":3.0,"current_rating":null,"qmin":-1.0,"qmax":1.0,"r":0.0,"x":0.0,"p_loss":0.0,"q_loss":0.0,"in_service":true,"extras":{}})"},
    {rewrite_compact<tx::Storage>,
     R"({"bus":1,"ps":0,"qs":0,"energy":5,"energy_rating":10,"charge_rating":2,"discharge_rating":2,"charge_efficiency":0.9,"discharge_efficiency":0.9,"thermal_rating":3,"qmin":-1,"qmax":1,"r":0,"x":0,"p_loss":0,"q_loss":0,"in_service":true})",
     "error: missing field `extras`"},
    {rewrite_compact<tx::Storage>, R"({"bus":1,"ps":0,"qs":0,"energy":5,"energy_rating":10,"charge_rating":2,"extras":{}})",
     "error: missing field `discharge_rating`"},
    {rewrite_compact<tx::Storage>, "[1,0,0,5,10,2,2,0.9,0.9,3,null,-1,1,0,0,0,0,true]",
     "error: invalid length 20, expected struct Storage with 21 elements"},
};

// The same 17 leading values as HVDC_FIELDS, in the same order and without names. Rows add the
// brackets and the remaining elements. A change to one of these two macros has to be made in the
// other, since both are compared with HVDC_OUT.
#define HVDC_VALUES "1,2,true,10,9.5,0,0,1,1,0,20,-5,5,-5,5,0.5,0.01"
// The named form of the 17 leading members, again without `extras`: the row that adds nothing is
// refused for lacking it.
#define HVDC_FIELDS \
  R"("from":1,"to":2,"in_service":true,"pf":10,"pt":9.5,"qf":0,"qt":0,"vf":1,"vt":1,"pmin":0,"pmax":20,"qminf":-5,"qmaxf":5,"qmint":-5,"qmaxt":5,"loss0":0.5,"loss1":0.01)"
// `tail` carries what follows `loss1`. It has to include `cost`, which is written as null when
// absent, and `extras`. Members such as `resistance_ohm` and the converters appear in it only when
// they were given.
#define HVDC_OUT(tail)                                                                                                 \
  R"({"from":1,"to":2,"in_service":true,"pf":10.0,"pt":9.5,"qf":0.0,"qt":0.0,"vf":1.0,"vt":1.0,"pmin":0.0,"pmax":20.0,)" \
  R"("qminf":-5.0,"qmaxf":5.0,"qmint":-5.0,"qmaxt":5.0,"loss0":0.5,"loss1":0.01,)" tail "}"
// The argument is turned into text by `#` and joined to its neighbours as one literal, so
// WINDING(2) gives a winding on bus 2. That rules out raw strings, as `#bus` would not be replaced
// inside one, hence the escaped quotes.
#define WINDING(bus) "{\"bus\":" #bus ",\"tap\":1,\"shift\":0,\"nominal_kv\":230,\"rate_a\":100,\"rate_b\":100,\"rate_c\":100}"
// WINDING as it is written back: the bus stays an integer and the other six numbers gain a decimal
// part. No `control` appears, because an absent one is left out.
#define WINDING_OUT(bus) \
  "{\"bus\":" #bus ",\"tap\":1.0,\"shift\":0.0,\"nominal_kv\":230.0,\"rate_a\":100.0,\"rate_b\":100.0,\"rate_c\":100.0}"
// Windings are given by name and impedances as `[r,x,base_mva]` arrays, so one record exercises
// both nested forms. Distinct bus numbers show that the three windings keep their order.
#define T3W_HEAD "\"windings\":[" WINDING(1) "," WINDING(2) "," WINDING(3) "],\"z\":[[0.01,0.1,100],[0.01,0.1,100],[0.01,0.1,100]]"
// The impedances come back as named objects although they were read from arrays: the writer has
// one form, whichever was read. An absent `name` is written as null and an absent `uid` is left
// out.
#define T3W_OUT                                                                                                   \
  "{\"windings\":[" WINDING_OUT(1) "," WINDING_OUT(2) "," WINDING_OUT(3) "],\"z\":[{\"r\":0.01,\"x\":0.1,\"base_mva\":100.0}," \
  "{\"r\":0.01,\"x\":0.1,\"base_mva\":100.0},{\"r\":0.01,\"x\":0.1,\"base_mva\":100.0}],\"star_vm\":1.0,\"star_va\":0.0,"    \
  "\"mag_g\":0.0,\"mag_b\":0.0,\"in_service\":true,\"name\":null,\"extras\":{}}"

// Seventeen HVDC values report length 24, since the seven elements after them have defaults and
// `extras` is last; sixteen stop at `loss1` and report 16. A transformer needs exactly three
// windings and three impedances. Two impedances are too short an array, while a fourth is trailing
// characters over text and a counted length of 4 on the held road. The transformer arrays show
// that `uid` has a default but `name` does not: eight elements and nine both report 9, yet seven
// report 7. A null `tap` is refused before the absent third winding is noticed.
constexpr RewriteCase k_hvdc_and_transformer_cases[] = {
    {rewrite_compact<tx::Hvdc>, "{" HVDC_FIELDS R"(,"circuit":"1","extras":{}})", HVDC_OUT(R"("cost":null,"extras":{})")},
    {rewrite_compact<tx::Hvdc>, "{" HVDC_FIELDS "}", "error: missing field `extras`"},
    {rewrite_compact<tx::Hvdc>, "[" HVDC_VALUES ",null,null,null,null,null,null,null,{}]", HVDC_OUT(R"("cost":null,"extras":{})")},
    {rewrite_compact<tx::Hvdc>, "[" HVDC_VALUES "]", "error: invalid length 24, expected struct Hvdc with 25 elements"},
    {rewrite_compact<tx::Hvdc>, "[1,2,true,10,9.5,0,0,1,1,0,20,-5,5,-5,5,0.5]",
     "error: invalid length 16, expected struct Hvdc with 25 elements"},
    {rewrite_compact<tx::Hvdc>,
     "{" HVDC_FIELDS R"(,"resistance_ohm":2,"nominal_voltage_kv":400,"converters_mode":{"side1_inverter_side2_rectifier":null},"converter1":{"component":{"component_type":"Converter","local_id":"C1"},"kind":"lcc","loss_factor_percent":1.1,"power_factor":0.9},"uid":"h1","extras":{}})",
     HVDC_OUT(R"("resistance_ohm":2.0,"nominal_voltage_kv":400.0,"converters_mode":"side1_inverter_side2_rectifier","converter1":{"component":{"component_type":"Converter","local_id":"C1"},"kind":"lcc","loss_factor_percent":1.1,"power_factor":0.9},"cost":null,"uid":"h1","extras":{})")},
    {rewrite_compact<tx::Hvdc>, "{" HVDC_FIELDS R"(,"converters_mode":"side1","extras":{}})",
     "error: unknown variant `side1`, expected `side1_rectifier_side2_inverter` or `side1_inverter_side2_rectifier`"},
    {rewrite_compact<tx::Hvdc>,
     "{" HVDC_FIELDS R"(,"converter2":{"component":{"component_type":"Converter","local_id":"C2"},"kind":"VSC","loss_factor_percent":1},"extras":{}})",
     "error: unknown variant `VSC`, expected `vsc` or `lcc`"},
    {rewrite_compact<tx::Hvdc>, "{" HVDC_FIELDS R"(,"converter2":[["Converter","C2"],"vsc"],"extras":{}})",
     "error: invalid length 2, expected struct HvdcConverter with 8 elements"},
    {rewrite_compact<tx::Transformer3W>, "{" T3W_HEAD R"(,"star_vm":1,"star_va":0,"mag_g":0,"mag_b":0,"in_service":true,"extras":{}})",
     T3W_OUT},
    {rewrite_compact<tx::Transformer3W>,
     "{\"windings\":[" WINDING(1) "," WINDING(2) "," WINDING(3) R"(],"z":[[0.01,0.1,100],[0.01,0.1,100]],"extras":{}})",
     "error: invalid length 2, expected an array of length 3"},
    {rewrite_compact<tx::Transformer3W>,
     "{\"windings\":[" WINDING(1) "," WINDING(2) "," WINDING(3) R"(],"z":[[0,0,0],[0,0,0],[0,0,0],[0,0,0]],"extras":{}})",
     "error: trailing characters"},
    {rewrite_compact_held<tx::Transformer3W>,
     "{\"windings\":[" WINDING(1) "," WINDING(2) "," WINDING(3) R"(],"z":[[0,0,0],[0,0,0],[0,0,0],[0,0,0]],"extras":{}})",
     "error: invalid length 4, expected 3 elements in sequence"},
    {rewrite_compact<tx::Transformer3W>,
     R"({"windings":[{"bus":1,"tap":"NaN","shift":0,"nominal_kv":230,"rate_a":1,"rate_b":1,"rate_c":1},{"bus":1,"tap":null}]})",
     "error: a floating point value cannot be null; use a number, \"Infinity\", \"-Infinity\", or \"NaN\""},
    {rewrite_compact<tx::Transformer3W>,
     "[[" WINDING(1) "," WINDING(2) "," WINDING(3) "],[[0,0,0],[0,0,0],[0,0,0]],1,0,0,0,true,null,null]",
     "error: invalid length 9, expected struct Transformer3W with 10 elements"},
    {rewrite_compact<tx::Transformer3W>,
     "[[" WINDING(1) "," WINDING(2) "," WINDING(3) "],[[0,0,0],[0,0,0],[0,0,0]],1,0,0,0,true,null]",
     "error: invalid length 9, expected struct Transformer3W with 10 elements"},
    {rewrite_compact<tx::Transformer3W>, "[[" WINDING(1) "," WINDING(2) "," WINDING(3) "],[[0,0,0],[0,0,0],[0,0,0]],1,0,0,0,true]",
     "error: invalid length 7, expected struct Transformer3W with 10 elements"},
    {rewrite_compact<tx::Transformer3W>, "{\"windings\":[[1,\"NaN\",0,230,1,1]]}",
     "error: invalid length 6, expected struct Winding with 8 elements"},
};

// The seven required winding values, without brackets. The eighth element, `control`, may be left
// off or given as null with the same result, so rows append nothing, a null, or a null and one
// value too many.
#define WINDING_SEVEN "1,1,0,230,100,100,100"
// The named form in which the positional values come back. It holds no `control` member, which
// shows that a null one is dropped and not written as null.
#define WINDING_SEVEN_OUT \
  R"({"bus":1,"tap":1.0,"shift":0.0,"nominal_kv":230.0,"rate_a":100.0,"rate_b":100.0,"rate_c":100.0})"

// Windings and impedances on the held road (a network whose data came before its tag) and over
// text: the positional and named forms, skipped unknown members, and the member rules.
constexpr RewriteCase k_winding_and_impedance_cases[] = {
    {rewrite_compact_held<tx::Winding>, "[" WINDING_SEVEN "]", WINDING_SEVEN_OUT},
    {rewrite_compact_held<tx::Winding>, "[" WINDING_SEVEN ",null]", WINDING_SEVEN_OUT},
    {rewrite_compact_held<tx::Winding>, "[" WINDING_SEVEN ",null,1]",
     "error: invalid length 9, expected 8 elements in sequence"},
    {rewrite_compact<tx::Winding>, "[" WINDING_SEVEN ",null,1]", "error: trailing characters"},
    {rewrite_compact_held<tx::Winding>, "[1,1,0]", "error: invalid length 3, expected struct Winding with 8 elements"},
    {rewrite_compact_held<tx::Winding>, "{}", "error: missing field `bus`"},
    {rewrite_compact_held<tx::Impedance>, "{}", "error: missing field `r`"},
    {rewrite_compact_held<tx::Impedance>, "[1,2]", "error: invalid length 2, expected struct Impedance with 3 elements"},
    {rewrite_compact_held<tx::Impedance>, "[1,2,3,4]", "error: invalid length 4, expected 3 elements in sequence"},
    {rewrite_compact_held<tx::Impedance>, R"({"x":2,"note":{"a":[1,{"b":null}]},"base_mva":100,"r":1})",
     R"({"r":1.0,"x":2.0,"base_mva":100.0})"},
    {rewrite_compact_held<tx::Winding>,
     R"({"rate_c":1,"rate_b":1,"rate_a":1,"nominal_kv":230,"shift":0,"tap":"Infinity","bus":18446744073709551615})",
     R"({"bus":18446744073709551615,"tap":"Infinity","shift":0.0,"nominal_kv":230.0,"rate_a":1.0,"rate_b":1.0,"rate_c":1.0})"},
    {rewrite_compact_held<tx::Winding>, R"({"bus":1.0})", "error: invalid type: floating point `1.0`, expected usize"},
    {rewrite_compact_held<tx::Winding>, R"({"bus":1e0})", "error: invalid type: floating point `1.0`, expected usize"},
    {rewrite_compact_held<tx::Winding>, R"({"bus":"1"})", "error: invalid type: string \"1\", expected usize"},
    {rewrite_compact_held<tx::Winding>, R"({"bus":-1})", "error: invalid value: integer `-1`, expected usize"},
    {rewrite_compact_held<tx::Winding>, R"({"bus":1,"tap":null})",
     "error: a floating point value cannot be null; use a number, \"Infinity\", \"-Infinity\", or \"NaN\""},
    {rewrite_compact_held<tx::Winding>, R"({"control":null,"bus":1,"control":null})", "error: duplicate field `control`"},
    {rewrite_compact<tx::Winding>, R"({"control":null,"bus":1,"control":null})", "error: duplicate field `control`"},
};

// The fixture holds no state, so rows cannot affect one another. It exists to carry the parameter
// type for the test body that the tables share.
class RewriteTest : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(RewriteTest, WritesBackOrRefuses) {
  const RewriteCase& c = GetParam();
  // A row with an empty expected text means that its input is already in the written form and must
  // come back unchanged. It does not mean that empty output is expected.
  const std::string_view expected = c.expected.empty() ? c.input : c.expected;
  // The row carries its own function, so one table can mix record types and both roads. Accepted
  // and refused rows need no separate branch, because a refusal comes back as text with the
  // `error: ` prefix.
  EXPECT_EQ(c.rewrite(c.input), expected) << "input: " << c.input;
}

// A table runs only if it is instantiated here: a new array without such a line compiles but tests
// nothing. The first argument becomes the prefix of the test names and has to differ between the
// lines. By default each row is named by its index, so inserting one in the middle renumbers those
// after it; the printed input remains the reliable way to find a failing row.
INSTANTIATE_TEST_SUITE_P(Bus, RewriteTest, ::testing::ValuesIn(k_bus_cases));
INSTANTIATE_TEST_SUITE_P(AreaAndSolver, RewriteTest, ::testing::ValuesIn(k_area_and_solver_cases));
INSTANTIATE_TEST_SUITE_P(Load, RewriteTest, ::testing::ValuesIn(k_load_cases));
INSTANTIATE_TEST_SUITE_P(ShuntAndSvc, RewriteTest, ::testing::ValuesIn(k_shunt_and_svc_cases));
INSTANTIATE_TEST_SUITE_P(BranchAndSwitch, RewriteTest, ::testing::ValuesIn(k_branch_and_switch_cases));
INSTANTIATE_TEST_SUITE_P(GeneratorAndStorage, RewriteTest, ::testing::ValuesIn(k_generator_and_storage_cases));
// This table sets a text row and a held row on the same four-impedance input side by side, because
// the two roads refuse a surplus element in different words.
INSTANTIATE_TEST_SUITE_P(HvdcAndTransformer, RewriteTest, ::testing::ValuesIn(k_hvdc_and_transformer_cases));
// These rows fix how strictly a bus number is read. The largest 64-bit value,
// 18446744073709551615, must survive without passing through floating point. 1.0 and 1e0 are
// refused as floating although whole, and both are quoted as `1.0`, while "1" is refused as a
// string. A negative number has the right type but is out of range, so its message says invalid
// value and not invalid type.
INSTANTIATE_TEST_SUITE_P(WindingAndImpedance, RewriteTest, ::testing::ValuesIn(k_winding_and_impedance_cases));

}  // namespace
}  // namespace kelvane::facade::balanced_tables_tests

#undef BUS_FIELDS
#undef BUS_OUT
#undef LOAD_HEAD
#undef LOAD_OUT
#undef ZIP_MEMBERS
#undef ZIP_OUT
#undef SHUNT_HEAD
#undef CONTROL_BASE
#undef BRANCH_FIELDS
#undef BRANCH_OUT
#undef CONTROL_FIELDS
#undef CONTROL_OUT
#undef GEN_FIELDS
#undef GEN_OUT
#undef HVDC_VALUES
#undef HVDC_FIELDS
#undef HVDC_OUT
#undef WINDING
#undef WINDING_OUT
#undef T3W_HEAD
#undef T3W_OUT
#undef WINDING_SEVEN
#undef WINDING_SEVEN_OUT
