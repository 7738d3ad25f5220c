// The description-set and geographic-layer bodies read by both roads (from text, and from a held
// value as when "data" comes before "type"): forms, defaults, tags, skipped members and refusals,
// each written back compactly or refused with the road's message.
#include "facade/stored/dto/set_records.h"

#include <gtest/gtest.h>

#include <vector>

#include "facade/stored/dto/record_roads.h"

namespace kelvane::facade::stored::set_records_tests {
namespace {

using roads::Case;
using roads::run_both_roads;

// A contingency set holding one case with the one action given.
std::string one_action(std::string_view action) {
  // The text is spliced in unparsed, so it must already be valid JSON for one action, or for
  // several separated by commas. one_action("3") gives {"cases":[{"name":"C","actions":[3]}]}. The
  // case carries a name because a case without one is refused, and name stands before actions
  // because the writer puts them in that order: expected results are built with this same helper,
  // so the wrapper must match the written form exactly.
  return std::string(R"({"cases":[{"name":"C","actions":[)") + std::string(action) + "]}]}";
}

// The members of the set may be left out, so both {} and [] read as an empty set, which is written
// as {}. The records inside are stricter: a case needs its name, a retained statement its line,
// and an automatic specification in array form needs four elements. Leaving a list out is not the
// same as giving null, which is refused as "expected a sequence". An array form may stop early
// where the rest has defaults: ["A"] is a case without actions, and [4,"y"] is a retained
// statement with after_end false.
TEST(StoredSetRecords, ContingencySets) {
  // A row holds the input, the result over text, and the result over a held value. An empty second
  // entry expects the input back unchanged, as for {}, and an empty third expects the held road to
  // give the same as the text road. The array of six lists needs both entries: over text the
  // complaint is about what follows the fifth element, while the held road counts the elements and
  // reports 6 against 5.
  const std::vector<Case> cases = {
      {"{}", "", ""},
      {"[]", "{}", ""},
      {R"([["/ h"],[["A"]],[["double","tie","S",true]],[[1,2,"1"]],[[4,"y"]]])",
       R"({"header":["/ h"],"cases":[{"name":"A"}],"automatic":[{"order":"double","target":"tie","subsystem":"S",)"
       R"("low_voltage_3w":true}],"skips":[{"from":1,"to":2,"circuit":"1"}],)"
       R"("retained":[{"line":4,"text":"y","after_end":false}]})",
       ""},
      {"[[],[],[],[],[],[]]", "error: trailing characters", "error: invalid length 6, expected 5 elements in sequence"},
      // Retained statements: `after_end` defaults to false and is always written.
      {R"({"retained":[{"line":3,"text":"x"}]})", R"({"retained":[{"line":3,"text":"x","after_end":false}]})", ""},
      {R"({"retained":[{"after_end":true,"text":"x\n\"y\"","line":0}]})",
       R"({"retained":[{"line":0,"text":"x\n\"y\"","after_end":true}]})", ""},
      {R"({"retained":[{}]})", "error: missing field `line`", ""},
      {R"({"retained":[[]]})", "error: invalid length 0, expected struct RetainedStatement with 3 elements", ""},
      // Members of other names are skipped whatever they hold, in every record.
      {R"({"Header":["x"],"cases":[{"name":"A","note":{"x":[1,{}]}}],"extra":null,)"
       R"("automatic":[{"order":"single","target":"unit","subsystem":"S","low_voltage_3w":false,"o":[]}],)"
       R"("skips":[{"from":1,"to":2,"circuit":"1","c":1}],"retained":[{"line":1,"text":"t","x":null}]})",
       R"({"cases":[{"name":"A"}],"automatic":[{"order":"single","target":"unit","subsystem":"S",)"
       R"("low_voltage_3w":false}],"skips":[{"from":1,"to":2,"circuit":"1"}],)"
       R"("retained":[{"line":1,"text":"t","after_end":false}]})",
       ""},
      {R"({"cases":[{"name":"A","name":"B"}]})", "error: duplicate field `name`", ""},
      {R"({"cases":[{"name":"A","actions":null}]})", "error: invalid type: null, expected a sequence", ""},
      {R"({"cases":[[]]})", "error: invalid length 0, expected struct ContingencyCase with 2 elements", ""},
      {R"({"cases":[{"actions":[]}]})", "error: missing field `name`", ""},
      {R"({"header":null})", "error: invalid type: null, expected a sequence", ""},
      // Automatic specifications: the tags, case-sensitive, also as a one-member object.
      {R"({"automatic":[{"order":"triple","target":"branch","subsystem":"A","low_voltage_3w":false}]})",
       "error: unknown variant `triple`, expected `single` or `double`", ""},
      {R"({"automatic":[{"order":"single","target":"Branch","subsystem":"A","low_voltage_3w":false}]})",
       "error: unknown variant `Branch`, expected one of `branch`, `unit`, `tie`", ""},
      {R"({"automatic":[{"order":{"double":null},"target":{"tie":null},"subsystem":"A","low_voltage_3w":true}]})",
       R"({"automatic":[{"order":"double","target":"tie","subsystem":"A","low_voltage_3w":true}]})", ""},
      {R"({"automatic":[{"target":"tie","subsystem":"A"}]})", "error: missing field `order`", ""},
      {R"({"automatic":[["single","tie","A"]]})", "error: invalid length 3, expected struct AutomaticSpec with 4 elements",
       ""},
      // Skip rules: unsigned 64-bit bus numbers.
      {R"({"skips":[{"from":18446744073709551615,"to":0,"circuit":""}]})", "", ""},
      {R"({"skips":[{"from":-1,"to":2,"circuit":"1"}]})", "error: invalid value: integer `-1`, expected u64", ""},
      {R"({"skips":[{"from":1.0,"to":2,"circuit":"1"}]})",
       "error: invalid type: floating point `1.0`, expected u64", ""},
      {R"({"skips":[{"to":2}]})", "error: missing field `from`", ""},
  };
  // The type argument ties the rows to a record, since the rows carry nothing but text. The skip
  // rows show the limits of a bus number: 18446744073709551615 is 2^64 - 1, the largest u64, and
  // must come back digit for digit, which a trip through a double would spoil. -1 is an integer
  // out of range and gives "invalid value", while 1.0 is refused as "invalid type" although it is
  // whole.
  run_both_roads<ContingencySet>(cases);
}

// An action is chosen by its kind, which may stand anywhere in the object, so members met before
// it cannot be judged until it is known. In the disconnect_bus row, from holds an array and note
// appears twice, yet both are skipped because that kind has neither member; a second bus is a
// duplicate. In the array form the tag comes first and is left out of the reported length:
// ["remove_machine",7] is said to have length 1 where 2 are expected.
TEST(StoredSetRecords, ContingencyActions) {
  // A held integer tag counts from 0 in the order listed in the unknown-variant message: 7 is
  // disconnect_bus, 10 is the last, and 11 is refused as out of range. Reordering the tags would
  // therefore change what a held number selects. Over text an integer is refused whatever its
  // value. The id differs by kind: remove_shunt accepts null and drops it on writing, remove_load
  // may leave it out, but remove_machine reports it missing and add_machine refuses null.
  const std::vector<Case> cases = {
      {one_action(R"({"kind":"remove_shunt","bus":5,"id":null})"), one_action(R"({"kind":"remove_shunt","bus":5})"), ""},
      {one_action(R"({"bus":5,"kind":"remove_load","id":"L"})"), one_action(R"({"kind":"remove_load","bus":5,"id":"L"})"),
       ""},
      {one_action(R"({"kind":"remove_machine","bus":5})"), "error: missing field `id`", ""},
      {one_action(R"({"kind":"remove_machine"})"), "error: missing field `bus`", ""},
      {one_action(R"({"from":[1],"bus":3,"note":1,"note":2,"kind":"disconnect_bus"})"),
       one_action(R"({"kind":"disconnect_bus","bus":3})"), ""},
      {one_action(R"({"kind":"disconnect_bus","bus":3,"bus":4})"), "error: duplicate field `bus`", ""},
      {one_action(R"({"kind":"open_branch","kind":"open_branch"})"), "error: duplicate field `kind`", ""},
      {one_action(R"({"bus":3})"), "error: missing field `kind`", ""},
      {one_action("[]"), "error: missing field `kind`", ""},
      {one_action("3"), "error: invalid type: integer `3`, expected internally tagged enum ContingencyAction", ""},
      {one_action(R"({"kind":"trip"})"),
       "error: unknown variant `trip`, expected one of `open_branch`, `open_three_winding`, `remove_machine`, "
       "`add_machine`, `remove_shunt`, `remove_switched_shunt`, `remove_load`, `disconnect_bus`, `change_load`, "
       "`change_generation`, `unrecognized`",
       ""},
      {one_action(R"({"kind":"OPEN_BRANCH"})"),
       "error: unknown variant `OPEN_BRANCH`, expected one of `open_branch`, `open_three_winding`, `remove_machine`, "
       "`add_machine`, `remove_shunt`, `remove_switched_shunt`, `remove_load`, `disconnect_bus`, `change_load`, "
       "`change_generation`, `unrecognized`",
       ""},
      // Tags by position on the held road only.
      {one_action(R"({"kind":7,"bus":3})"), "error: invalid type: integer `7`, expected variant identifier",
       one_action(R"({"kind":"disconnect_bus","bus":3})")},
      {one_action(R"({"kind":11,"bus":3})"), "error: invalid type: integer `11`, expected variant identifier",
       "error: invalid value: integer `11`, expected variant index 0 <= i < 11"},
      {one_action(R"({"kind":-1,"bus":3})"), "error: invalid type: integer `-1`, expected variant identifier", ""},
      // The array forms.
      {one_action(R"(["open_branch",101,102,"1"])"),
       one_action(R"({"kind":"open_branch","from":101,"to":102,"circuit":"1"})"), ""},
      {one_action(R"(["remove_load",7])"), one_action(R"({"kind":"remove_load","bus":7})"), ""},
      {one_action(R"(["remove_machine",7])"),
       "error: invalid length 1, expected struct variant ContingencyAction::RemoveMachine with 2 elements", ""},
      {one_action(R"(["disconnect_bus",3,4])"), "error: invalid length 2, expected 1 element in sequence", ""},
      {one_action(R"(["open_branch",1,2])"),
       "error: invalid length 2, expected struct variant ContingencyAction::OpenBranch with 3 elements", ""},
      // Members: buses, bus numbers, strings.
      {one_action(R"({"kind":"open_three_winding","buses":[3,1,2],"circuit":"T"})"), "", ""},
      {one_action(R"({"kind":"open_three_winding","buses":[1,2],"circuit":"T"})"),
       "error: invalid length 2, expected an array of length 3", ""},
      {one_action(R"({"kind":"open_three_winding","buses":[1,2,3,4],"circuit":"T"})"),
       "error: invalid length 4, expected 3 elements in sequence", ""},
      {one_action(R"({"kind":"open_three_winding","buses":7,"circuit":"T"})"),
       "error: invalid type: integer `7`, expected an array of length 3", ""},
      {one_action(R"({"kind":"disconnect_bus","bus":18446744073709551615})"), "", ""},
      {one_action(R"({"kind":"disconnect_bus","bus":-1})"), "error: invalid value: integer `-1`, expected u64", ""},
      {one_action(R"({"kind":"disconnect_bus","bus":"1"})"), "error: invalid type: string \"1\", expected u64", ""},
      {one_action(R"({"kind":"add_machine","bus":1,"id":null})"), "error: invalid type: null, expected a string", ""},
      {one_action(R"({"kind":"unrecognized","text":"MOVE \"10\" \\ MW\nÅ"})"), "", ""},
      // Changes: op, amount and unit.
      {one_action(R"({"kind":"change_load","bus":1,"change":{"op":"set","amount":10,"unit":"mw"}})"),
       one_action(R"({"kind":"change_load","bus":1,"change":{"op":"set","amount":10.0,"unit":"mw"}})"), ""},
      {one_action(R"({"kind":"change_generation","bus":1,"change":["set",50,"percent"]})"),
       one_action(R"({"kind":"change_generation","bus":1,"change":{"op":"set","amount":50.0,"unit":"percent"}})"), ""},
      {one_action(R"({"kind":"change_load","bus":1,"change":{"unit":"mw","x":[],"op":{"set":null},"amount":-2.5}})"),
       one_action(R"({"kind":"change_load","bus":1,"change":{"op":"set","amount":-2.5,"unit":"mw"}})"), ""},
      {one_action(R"({"kind":"change_load","bus":1,"change":{"op":"set","amount":"NaN","unit":"mw"}})"), "", ""},
      {one_action(R"({"kind":"change_load","bus":1,"change":{"op":"set","amount":"10","unit":"mw"}})"),
       "error: invalid type: string \"10\", expected f64", ""},
      {one_action(R"({"kind":"change_load","bus":1,"change":{"op":"set","amount":null,"unit":"mw"}})"),
       "error: invalid type: null, expected f64", ""},
      {one_action(R"({"kind":"change_load","bus":1,"change":{"op":"Increase","amount":1,"unit":"mw"}})"),
       "error: unknown variant `Increase`, expected one of `increase`, `decrease`, `set`", ""},
      {one_action(R"({"kind":"change_load","bus":1,"change":{"op":"set","amount":1,"unit":{"mw":1}}})"),
       "error: invalid type: integer `1`, expected unit", ""},
      {one_action(R"({"kind":"change_load","bus":1,"change":{"op":"set","amount":1}})"), "error: missing field `unit`",
       ""},
      {one_action(R"({"kind":"change_load","bus":1,"change":["set",1]})"),
       "error: invalid length 2, expected struct Change with 3 elements", ""},
      {one_action(R"({"kind":"change_load","bus":1,"change":["set",1,"mw",0]})"),
       "error: invalid length 4, expected 3 elements in sequence", ""},
      {one_action(R"({"kind":"change_load","bus":1,"change":"set"})"),
       "error: invalid type: string \"set\", expected struct Change", ""},
      // The third action fails: nothing of the list is kept.
      {one_action(R"({"kind":"disconnect_bus","bus":1},{"kind":"disconnect_bus","bus":2},{"kind":"disconnect_bus"})"),
       "error: missing field `bus`", ""},
  };
  // A change needs op, amount and unit in either form. Amounts are f64, so 10 is written as 10.0,
  // and "NaN" is accepted as a string while "10" is not. A tag may also be a one-member object
  // whose value is null, such as {"set":null}; {"mw":1} fails with "expected unit", where unit
  // means that empty value and not the member of the same name. An overlong buses array gets the
  // counted message on both roads, unlike the overlong outer array of a contingency set.
  run_both_roads<ContingencySet>(cases);
}

// A group may leave out its join and its selectors, so {} and {"join":null} both come back as {}.
// The third group in that row is the array form: null for the join, then a list with the one
// selector ["bus",101,205]. A null still counts as a use of the member, so a second join after it
// is a duplicate. Bounds are kept as given and not put in order: zone 3 to 1 and kv_range 230 to
// 115 are written back in the same direction.
TEST(StoredSetRecords, SubsystemSets) {
  // Held integer tags follow the listed order from 0. For a join, 0 is anonymous and 1 is named,
  // so 2 is refused; for a selector, 3 is bus and 5 is past the last, kv_range at 4. An anonymous
  // join ignores a name given in an object, but its array form refuses an extra element, because a
  // place in an array has no name by which it could be skipped: ["anonymous",1] reports length 1
  // where 0 are expected.
  const std::vector<Case> cases = {
      {"[]", "{}", ""},
      {R"({"subsystems":[{"name":"A"}]})", "", ""},
      {R"({"subsystems":[[]]})", "error: invalid length 0, expected struct Subsystem with 3 elements", ""},
      {R"({"subsystems":[{"groups":[]}]})", "error: missing field `name`", ""},
      {R"({"subsystems":[{"name":"A","note":{"a":[1]},"groups":[{},{"join":null},[null,[["bus",101,205]]]]}]})",
       R"({"subsystems":[{"name":"A","groups":[{},{},{"selectors":[{"kind":"bus","from":101,"to":205}]}]}]})", ""},
      {R"({"subsystems":[{"name":"A","groups":[{"join":null,"join":{"kind":"anonymous"}}]}]})",
       "error: duplicate field `join`", ""},
      // Joins.
      {R"({"subsystems":[{"name":"A","groups":[{"join":{"name":"J","kind":"anonymous"}},{"join":["anonymous"]},)"
       R"({"join":["named","J"]},{"join":{"kind":"named","name":"K","x":1}}]}]})",
       R"({"subsystems":[{"name":"A","groups":[{"join":{"kind":"anonymous"}},{"join":{"kind":"anonymous"}},)"
       R"({"join":{"kind":"named","name":"J"}},{"join":{"kind":"named","name":"K"}}]}]})",
       ""},
      {R"({"subsystems":[{"name":"A","groups":[{"join":{"kind":"named"}}]}]})", "error: missing field `name`", ""},
      {R"({"subsystems":[{"name":"A","groups":[{"join":["anonymous",1]}]}]})",
       "error: invalid length 1, expected 0 elements in sequence", ""},
      {R"({"subsystems":[{"name":"A","groups":[{"join":{"kind":1,"name":"J"}}]}]})",
       "error: invalid type: integer `1`, expected variant identifier",
       R"({"subsystems":[{"name":"A","groups":[{"join":{"kind":"named","name":"J"}}]}]})"},
      {R"({"subsystems":[{"name":"A","groups":[{"join":{"kind":2}}]}]})",
       "error: invalid type: integer `2`, expected variant identifier",
       "error: invalid value: integer `2`, expected variant index 0 <= i < 2"},
      // Selectors.
      {R"({"subsystems":[{"name":"A","groups":[{"selectors":[{"from":1,"kind":"area","to":2},)"
       R"({"from":3,"to":1,"kind":"zone"},{"kind":"kv_range","lo":230,"hi":115}]}]}]})",
       R"({"subsystems":[{"name":"A","groups":[{"selectors":[{"kind":"area","from":1,"to":2},)"
       R"({"kind":"zone","from":3,"to":1},{"kind":"kv_range","lo":230.0,"hi":115.0}]}]}]})",
       ""},
      {R"({"subsystems":[{"name":"A","groups":[{"selectors":[["kv_range",1]]}]}]})",
       "error: invalid length 1, expected struct variant SubsystemSelector::KvRange with 2 elements", ""},
      {R"({"subsystems":[{"name":"A","groups":[{"selectors":[{"kind":"zone","from":-1,"to":1}]}]}]})",
       "error: invalid value: integer `-1`, expected u64", ""},
      {R"({"subsystems":[{"name":"A","groups":[{"selectors":[{"kind":"zone","from":1.0,"to":1}]}]}]})",
       "error: invalid type: floating point `1.0`, expected u64", ""},
      {R"({"subsystems":[{"name":"A","groups":[{"selectors":[{"kind":"bus","from":0,"to":18446744073709551615}]}]}]})",
       "", ""},
      {R"({"subsystems":[{"name":"A","groups":[{"selectors":[{"kind":"kv_range","lo":"x","hi":1}]}]}]})",
       "error: invalid type: string \"x\", expected f64", ""},
      {R"({"subsystems":[{"name":"A","groups":[{"selectors":[{"kind":"Bus","from":1,"to":1}]}]}]})",
       "error: unknown variant `Bus`, expected one of `area`, `zone`, `owner`, `bus`, `kv_range`", ""},
      {R"({"subsystems":[{"name":"A","groups":[{"selectors":[{"kind":3,"from":1,"to":1}]}]}]})",
       "error: invalid type: integer `3`, expected variant identifier",
       R"({"subsystems":[{"name":"A","groups":[{"selectors":[{"kind":"bus","from":1,"to":1}]}]}]})"},
      {R"({"subsystems":[{"name":"A","groups":[{"selectors":[{"kind":5,"from":1,"to":1}]}]}]})",
       "error: invalid type: integer `5`, expected variant identifier",
       "error: invalid value: integer `5`, expected variant index 0 <= i < 5"},
      // Repeated names are kept, in order.
      {R"({"subsystems":[{"name":"a"},{"name":" A "}]})", "", ""},
  };
  // The selectors differ in their number types. The bounds of area, zone and bus are u64, so 1.0
  // and -1 are refused, while kv_range takes f64 and writes 230 as 230.0. In the last row the
  // names "a" and " A " come back with their case and spaces untouched, so reading neither trims
  // nor folds them.
  run_both_roads<SubsystemSet>(cases);
}

// A monitored set holding the one statement given.
std::string one_statement(std::string_view statement) {
  // The text goes in as an element of the list, unparsed, so it must be valid JSON on its own.
  // one_statement("[]") gives {"statements":[[]]}, a statement with no tag rather than an empty
  // list, which is why that row expects a missing kind. Expected results use the same wrapper, so
  // a difference between a row's input and its result lies in the statement itself.
  return std::string(R"({"statements":[)") + std::string(statement) + "]}";
}

// Array forms nest: in ["voltage_range",["all_buses"],0.95,1.05] the tag comes first, the scope is
// itself an array, and the two limits follow. Without the last limit the length is reported as 2,
// since the tag is not counted. What may be left out depends on the kind. For voltage_deviation,
// down is required and up is dropped when null. For branches, the list must be present but may be
// empty, and it is still written then, while an absent retained list is not written.
TEST(StoredSetRecords, MonitoredSets) {
  // Two levels of tags behave differently here. A scope lies inside a statement and takes an
  // integer tag on both roads: 6 is kv, the last of seven, and 7 is out of range. The statement's
  // own tag is refused as an integer over text; held, 2 selects branches and 6 is out of range. A
  // scope of all_buses ignores a bus member in an object but refuses an extra array element, the
  // same split as for anonymous joins.
  const std::vector<Case> cases = {
      {"[]", "{}", ""},
      {R"({"statements":null})", "error: invalid type: null, expected a sequence", ""},
      {one_statement(R"({"subsystem":"A","low_voltage_3w":true,"kind":"branches_in_subsystem","x":{}})"),
       one_statement(R"({"kind":"branches_in_subsystem","subsystem":"A","low_voltage_3w":true})"), ""},
      {one_statement(R"({"kind":"ties_from_subsystem","kind":"ties_from_subsystem","subsystem":"A"})"),
       "error: duplicate field `kind`", ""},
      {one_statement("[]"), "error: missing field `kind`", ""},
      {one_statement(R"({"subsystem":"A"})"), "error: missing field `kind`", ""},
      {one_statement(R"(["voltage_range",["all_buses"],0.95,1.05])"),
       one_statement(R"({"kind":"voltage_range","scope":{"kind":"all_buses"},"vmin":0.95,"vmax":1.05})"), ""},
      {one_statement(R"(["voltage_range",["all_buses"],0.95])"),
       "error: invalid length 2, expected struct variant MonitorStatement::VoltageRange with 3 elements", ""},
      {one_statement(R"({"kind":"voltage_deviation","scope":{"kind":"zone","zone":3},"down":0.03,"up":null})"),
       one_statement(R"({"kind":"voltage_deviation","scope":{"kind":"zone","zone":3},"down":0.03})"), ""},
      {one_statement(R"(["voltage_deviation",["area",2],0.03])"),
       one_statement(R"({"kind":"voltage_deviation","scope":{"kind":"area","area":2},"down":0.03})"), ""},
      {one_statement(R"({"kind":"voltage_deviation","scope":{"kind":"zone","zone":3}})"), "error: missing field `down`",
       ""},
      {one_statement(R"({"kind":"interface","name":"I"})"), "", ""},
      {one_statement(R"({"kind":"interface","name":"I","rating_mw":250})"),
       one_statement(R"({"kind":"interface","name":"I","rating_mw":250.0})"), ""},
      {one_statement(R"({"kind":"interface","name":"I","rating_mw":"NaN"})"), "", ""},
      {one_statement(R"({"kind":"branches"})"), "error: missing field `branches`", ""},
      {one_statement(R"({"kind":"branches","branches":[]})"), "", ""},
      {one_statement(R"({"kind":"branches","branches":[[1001,1002,"1"]],"retained":[[2,"x"]]})"),
       one_statement(R"({"kind":"branches","branches":[{"from":1001,"to":1002,"circuit":"1"}],)"
                     R"("retained":[{"line":2,"text":"x","after_end":false}]})"),
       ""},
      {one_statement(R"({"kind":"branches","branches":[{"from":1,"to":2}]})"), "error: missing field `circuit`", ""},
      // Scopes: all buses ignores members; tags by position on both roads.
      {one_statement(R"({"kind":"voltage_range","scope":{"kind":"all_buses","bus":7},"vmin":1,"vmax":1})"),
       one_statement(R"({"kind":"voltage_range","scope":{"kind":"all_buses"},"vmin":1.0,"vmax":1.0})"), ""},
      {one_statement(R"({"kind":"voltage_range","scope":["all_buses",7],"vmin":1,"vmax":1})"),
       "error: invalid length 1, expected 0 elements in sequence", ""},
      {one_statement(R"({"kind":"voltage_range","scope":["bus",7],"vmin":1,"vmax":1})"),
       one_statement(R"({"kind":"voltage_range","scope":{"kind":"bus","bus":7},"vmin":1.0,"vmax":1.0})"), ""},
      {one_statement(R"({"kind":"voltage_range","scope":{"kind":"bus","bus":-1},"vmin":1,"vmax":1})"),
       "error: invalid value: integer `-1`, expected u64", ""},
      {one_statement(R"({"kind":"voltage_range","scope":{"kind":"bus","bus":7.0},"vmin":1,"vmax":1})"),
       "error: invalid type: floating point `7.0`, expected u64", ""},
      {one_statement(R"({"kind":"voltage_range","scope":{"kind":6,"kv":230},"vmin":1,"vmax":1})"),
       one_statement(R"({"kind":"voltage_range","scope":{"kind":"kv","kv":230.0},"vmin":1.0,"vmax":1.0})"), ""},
      {one_statement(R"({"kind":"voltage_range","scope":{"kind":7},"vmin":1,"vmax":1})"),
       "error: invalid value: integer `7`, expected variant index 0 <= i < 7", ""},
      {one_statement(R"({"kind":"voltage_range","scope":{"kind":"Bus","bus":1},"vmin":1,"vmax":1})"),
       "error: unknown variant `Bus`, expected one of `all_buses`, `subsystem`, `bus`, `area`, `zone`, `owner`, `kv`",
       ""},
      // Statement tags by position on the held road only, in the order of the tags.
      {one_statement(R"({"kind":2,"branches":[]})"), "error: invalid type: integer `2`, expected variant identifier",
       one_statement(R"({"kind":"branches","branches":[]})")},
      {one_statement(R"({"kind":6})"), "error: invalid type: integer `6`, expected variant identifier",
       "error: invalid value: integer `6`, expected variant index 0 <= i < 6"},
      {one_statement(R"({"kind":"Branches"})"),
       "error: unknown variant `Branches`, expected one of `branches_in_subsystem`, `ties_from_subsystem`, `branches`, "
       "`interface`, `voltage_range`, `voltage_deviation`",
       ""},
  };
  // Numbers in these rows keep the type of their member. A bus is u64, so 7.0 is refused, while
  // vmin, vmax, kv and rating_mw are floating point and gain a decimal point on writing, 250
  // becoming 250.0. Equal limits, vmin and vmax both 1, are accepted, and a rating of "NaN" is
  // read and written back as the same string.
  run_both_roads<MonitoredSet>(cases);
}

// Unlike the other sets, a layer has a required member, so {} and [] are refused instead of giving
// an empty record. The word space is used twice: it names the layer's member and also the tag
// inside that member's value. So {"space":{"crs":"x"}} reports a missing space although the outer
// one is there, and the duplicate space row concerns the inner tag. A null kind counts as absent
// and is not written, but null for features is refused.
TEST(StoredSetRecords, GeographicLayers) {
  // Held integer tags for the space run from 0: 1 is projected, and 4 is past the last, unknown at
  // 3. In ["diagram",[800,null,"px"]] the inner array is the canvas; its null middle place is
  // dropped, leaving width 800.0 and units "px". An unknown space skips a crs given in an object
  // but refuses an extra array element. A plain string is no substitute for the tagged object, so
  // "geographic" alone is refused.
  const std::vector<Case> cases = {
      {"{}", "error: missing field `space`", ""},
      {"[]", "error: invalid length 0, expected struct GeoLayer with 3 elements", ""},
      {R"({"space":{"space":"unknown"},"features":null})", "error: invalid type: null, expected a sequence", ""},
      {R"({"space":{"space":"unknown"},"kind":null,"note":[1]})", R"({"space":{"space":"unknown"}})", ""},
      {R"({"space":{"space":"unknown"},"kind":null,"kind":"source"})", "error: duplicate field `kind`", ""},
      // Coordinate spaces: the tag anywhere, other members skipped, the array form.
      {R"({"space":{"crs":"EPSG:4326","space":"geographic","note":[1,2]}})",
       R"({"space":{"space":"geographic","crs":"EPSG:4326"}})", ""},
      {R"({"space":{"space":"geographic","crs":null,"canvas":{}}})", R"({"space":{"space":"geographic"}})", ""},
      {R"({"space":["projected","EPSG:4326"]})", R"({"space":{"space":"projected","crs":"EPSG:4326"}})", ""},
      {R"({"space":["diagram",[800,null,"px"]]})", R"({"space":{"space":"diagram","canvas":{"width":800.0,"units":"px"}}})",
       ""},
      {R"({"space":["projected","a","b"]})", "error: invalid length 2, expected 1 element in sequence", ""},
      {R"({"space":["unknown"]})", R"({"space":{"space":"unknown"}})", ""},
      {R"({"space":["unknown","x"]})", "error: invalid length 1, expected 0 elements in sequence", ""},
      {R"({"space":{"space":"unknown","crs":"x"}})", R"({"space":{"space":"unknown"}})", ""},
      {R"({"space":{"space":"diagram","canvas":null}})", R"({"space":{"space":"diagram"}})", ""},
      {R"({"space":{"space":"diagram","canvas":{"width":"Infinity"}}})", "", ""},
      {R"({"space":{"space":"diagram","canvas":{"width":"wide"}}})", "error: invalid type: string \"wide\", expected f64",
       ""},
      {R"({"space":{"space":"Geographic"}})",
       "error: unknown variant `Geographic`, expected one of `geographic`, `projected`, `diagram`, `unknown`", ""},
      {R"({"space":{"space":"crs"}})",
       "error: unknown variant `crs`, expected one of `geographic`, `projected`, `diagram`, `unknown`", ""},
      {R"({"space":{"space":"unknown","space":"unknown"}})", "error: duplicate field `space`", ""},
      {R"({"space":{"crs":"x"}})", "error: missing field `space`", ""},
      {R"({"space":"geographic"})",
       "error: invalid type: string \"geographic\", expected internally tagged enum CoordinateSpace", ""},
      // By position on the held road only.
      {R"({"space":{"space":1,"crs":"EPSG:4326"}})", "error: invalid type: integer `1`, expected variant identifier",
       R"({"space":{"space":"projected","crs":"EPSG:4326"}})"},
      {R"({"space":{"space":4}})", "error: invalid type: integer `4`, expected variant identifier",
       "error: invalid value: integer `4`, expected variant index 0 <= i < 4"},
      // Features: keys, geometry and the optional members.
      {R"({"space":{"space":"unknown"},"features":[["bus",{"id":"1","extra":[1]},{"point":[0,0]}]]})",
       R"({"space":{"space":"unknown"},"features":[{"target":"bus","key":{"id":"1"},"geometry":{"point":[0.0,0.0]}}]})",
       ""},
      {R"({"space":{"space":"unknown"},"features":[{"target":"bus","key":{},"geometry":{"line_string":[]},"x":1}]})",
       R"({"space":{"space":"unknown"},"features":[{"target":"bus","key":{},"geometry":{"line_string":[]}}]})", ""},
      {R"({"space":{"space":"unknown"},"features":[{"target":"bus","key":{"index":18446744073709551615},)"
       R"("geometry":{"point":["NaN",0]}}]})",
       R"({"space":{"space":"unknown"},"features":[{"target":"bus","key":{"index":18446744073709551615},)"
       R"("geometry":{"point":["NaN",0.0]}}]})",
       ""},
      {R"({"space":{"space":"unknown"},"features":[{"target":"bus","key":{"index":-1},"geometry":{"point":[0,0]}}]})",
       "error: invalid value: integer `-1`, expected u64", ""},
      {R"({"space":{"space":"unknown"},"features":[{"target":"bus","key":{},"geometry":{"point":[1,2,3]}}]})",
       "error: trailing characters", "error: invalid length 3, expected 2 elements in sequence"},
      {R"({"space":{"space":"unknown"},"features":[{"target":"bus","key":{},"geometry":"point"}]})",
       "error: invalid type: string \"point\", expected a map", ""},
  };
  // A geometry is named by its single key, as in {"point":[0,0]}, so the bare string "point" fails
  // with "expected a map". A point of three numbers gives a different message on each road,
  // whereas an overlong space array gives the counted message on both; keep this in mind when
  // adding rows. A feature key may be empty, and its index is u64, so 2^64 - 1 survives unchanged
  // and -1 is refused. An empty line_string is accepted.
  run_both_roads<GeoLayer>(cases);
}

}  // namespace
}  // namespace kelvane::facade::stored::set_records_tests
