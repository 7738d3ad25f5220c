// The command executor: runs an OpenDSS script line by line into the raw model.
#include "dist/dss/raw.h"

#include <algorithm>

#include "core/json/float_text.h"
#include "core/validation/text.h"
#include "dist/dss/data_files.h"
#include "dist/dss/diagnostics.h"
#include "dist/dss/raw_internal.h"
#include "dist/dss/values.h"

namespace kelvane::dist {
namespace {

using core::str_cat;
using raw_internal::raise;

// The place of "new" in the executive command table.
constexpr std::size_t k_new_command = 0;

// Views of the line, or of the caller's scratch text when "@" substitution gave the class and name.
struct ObjectSpec {
  std::string_view class_name;
  std::string_view name;
};

std::optional<ObjectSpec> parse_object_spec(RawScript& script, DssLexer& lexer, const DssLocation& location,
                                            std::string& scratch) {
  // The usual spec, a plain word, is read in one step.
  std::string_view spec;
  if (!dss_lex_detail::read_plain_dss_word(lexer, spec)) {
    auto parameter = next_dss_parameter_view(lexer, scratch);
    if (!parameter) return std::nullopt;
    if (parameter->name && !dss_equal_folded(*parameter->name, "object")) {
      raise(script, k_parse_dss_source_malformed, location,
            str_cat("expected Class.Name, got `", *parameter->name, "=`"));
      return std::nullopt;
    }
    spec = parameter->value;
  }
  // The class is a short word: its end is found by a plain loop rather than a library search.
  std::size_t dot = 0;
  while (dot < spec.size() && spec[dot] != '.') ++dot;
  if (dot == spec.size() || dot == 0 || dot + 1 == spec.size()) {
    raise(script, k_parse_dss_source_malformed, location, str_cat("malformed object spec `", spec, "`"));
    return std::nullopt;
  }
  return ObjectSpec{std::string_view{spec.data(), dot}, std::string_view{spec.data() + dot + 1, spec.size() - dot - 1}};
}

std::optional<std::size_t> find_object(const RawScript& script, std::string_view class_name, std::string_view name) {
  return script.object_index.find(class_name, name);
}

// The lower-case class name of a new object as the raw model keeps it: the class list's own name
// for a listed class, otherwise the written name (a view of `lexer`'s line or substituted text)
// held folded in the script's store.
std::string_view held_class_name(RawScript& script, const DssLexer& lexer, std::string_view written) {
  if (const ClassKeywordList* list = find_class_keyword_list(written)) return list->class_name;
  return raw_internal::held_folded(script, raw_internal::held_text(script, lexer, written));
}

// An object of a class and name that are already held (static text or the script's store).
std::size_t create_raw_object(RawScript& script, std::string_view class_name, std::string_view name) {
  RawObject object;
  object.class_name = class_name;
  object.name = name;
  const std::size_t position = script.objects.size();
  script.object_index.insert_or_assign(object.class_name, name, position);
  script.objects.push_back(std::move(object));
  return position;
}

void execute_new(RawScript& script, DssLexer& lexer, const DssLocation& location) {
  std::string scratch;
  auto spec = parse_object_spec(script, lexer, location, scratch);
  if (!spec) return;
  if (dss_equal_folded(spec->class_name, "circuit")) {
    script.circuit = std::string{spec->name};
    // A new circuit is multiphase.
    if (!script.circuit_models.empty()) script.circuit_models.push_back(RawScript::CircuitModel{script.objects.size()});
    const std::size_t position = create_raw_object(script, "vsource", "source");
    apply_to_raw_object(script, position, lexer, location);
    return;
  }
  // One look-up finds a duplicate or places the new object.
  const std::size_t next = script.objects.size();
  const auto [held, created] = script.object_index.try_emplace(spec->class_name, spec->name, next);
  if (!created) {
    raise(script, k_parse_dss_source_malformed, location,
          str_cat("duplicate `New ", spec->class_name, ".", spec->name, "`; editing the existing object"));
    apply_to_raw_object(script, held, lexer, location);
    return;
  }
  // The class list is found once, for the object's class name and for its properties.
  const ClassKeywordList* keywords = find_class_keyword_list(spec->class_name);
  RawObject& object = script.objects.emplace_back();
  object.class_name = keywords != nullptr ? keywords->class_name : held_class_name(script, lexer, spec->class_name);
  object.name = raw_internal::held_text(script, lexer, spec->name);
  store_raw_record(script, next, apply_dss_properties(lexer, keywords, std::nullopt, script, location), location);
}

void execute_edit_or_select(RawScript& script, DssLexer& lexer, const DssLocation& location, bool select) {
  std::string scratch;
  auto spec = parse_object_spec(script, lexer, location, scratch);
  if (!spec) return;
  const auto existing = find_object(script, spec->class_name, spec->name);
  if (!existing) {
    raise(script, k_read_dss_reference_dropped, location,
          str_cat("`", select ? "Select " : "Edit ", spec->class_name, ".", spec->name, "` on an unknown object"));
    return;
  }
  if (select) {
    script.active = *existing;
  } else {
    apply_to_raw_object(script, *existing, lexer, location);
  }
}

// A line that starts with `name=value`: a property of the active or a named object. `value` is
// already held by the script's text store.
void execute_assignment(RawScript& script, DssLexer& lexer, std::string_view written, std::string_view value,
                        bool quoted, const DssLocation& location) {
  const std::size_t first_dot = written.find('.');
  std::optional<std::size_t> target;
  std::string_view property_name;
  if (first_dot == std::string_view::npos) {
    if (!script.active) {
      raise(script, k_parse_dss_source_malformed, location, str_cat("`", written, "=` with no active object"));
      return;
    }
    target = script.active;
    property_name = written;
  } else {
    const std::size_t second_dot = written.find('.', first_dot + 1);
    std::string class_name;
    std::string_view object_name;
    if (second_dot == std::string_view::npos) {
      if (!script.active) {
        raise(script, k_parse_dss_source_malformed, location, str_cat("`", written, "=` with no active object"));
        return;
      }
      class_name = script.objects[*script.active].class_name;
      object_name = written.substr(0, first_dot);
      property_name = written.substr(first_dot + 1);
    } else {
      class_name = dss_fold(written.substr(0, first_dot));
      object_name = written.substr(first_dot + 1, second_dot - first_dot - 1);
      property_name = written.substr(second_dot + 1);
    }
    target = find_object(script, class_name, object_name);
    if (!target) {
      raise(script, k_read_dss_reference_dropped, location,
            str_cat("property reference to unknown object `", class_name, ".", object_name, "`"));
      return;
    }
  }
  script.active = target;
  if (value.empty()) {
    report_empty_value(script, location, property_name, lexer);
    return;
  }
  const ClassKeywordList* keywords = find_held_class_keyword_list(script.objects[*target].class_name);
  RawProperty property{std::nullopt, value, quoted};
  if (keywords == nullptr) {
    property.name = raw_internal::held_folded(script, property_name);
  } else if (auto position = match_class_keyword(*keywords, property_name)) {
    property.name = keywords->keywords[*position];
    property.keyword = static_cast<std::uint8_t>(*position);
  } else {
    raise(script, k_read_dss_property_unknown, location,
          str_cat("unknown property `", property_name, "` on ", keywords->class_name, "; kept as written"));
    property.name = raw_internal::held_folded(script, property_name);
  }
  std::vector<RawProperty> properties{property};
  std::vector<RawProperty> rest = apply_dss_properties(lexer, keywords, property_name, script, location);
  properties.insert(properties.end(), rest.begin(), rest.end());
  store_raw_record(script, *target, std::move(properties), location);
}

// Whether an option name abbreviates "cktmodel" (three letters at least, as OpenDSS tells it from
// the other options).
bool names_circuit_model(std::string_view option) {
  constexpr std::string_view full = "cktmodel";
  return option.size() >= 3 && option.size() <= full.size() && dss_equal_folded(full.substr(0, option.size()), option);
}

// Whether an option name is one OpenDSS takes for `VoltageBases` (any start of it).
bool names_voltage_bases(std::string_view option) {
  constexpr std::string_view full = "voltagebases";
  return !option.empty() && option.size() <= full.size() && dss_equal_folded(full.substr(0, option.size()), option);
}

// The entries of a list apart by blanks, each that names a script variable replaced by its value
// as OpenDSS reads an array's entries (an expression entry enclosed in parentheses; a number, as a
// variable's value is held, bare). An expression that names a variable among its terms is the
// number it gives with the variables as they stand: the text alone, read where they are not
// defined, would not evaluate.
std::string list_with_variables(std::string_view text, const DssVariables* variables) {
  std::string out;
  DssLexer lexer{text, skip_dss_blanks(text)};
  while (auto token = next_dss_token_view(lexer)) {
    if (token->text.empty()) continue;
    const DssToken entry = substitute_dss_variable(variables, token->text, token->quoted);
    if (!out.empty()) out.push_back(' ');
    if (entry.quoted && entry.text.find('@') != std::string::npos) {
      if (const DssNumber number = eval_dss_number(entry.text, true, variables); number.ok()) {
        out += core::json::float_text(number.value, core::json::FloatStyle::plain);
        continue;
      }
    }
    out += entry.quoted && !is_dss_decimal_text(entry.text) ? str_cat("(", entry.text, ")") : entry.text;
  }
  return out;
}

// The parameters of a command line with each value that names a script variable replaced by its
// value, as OpenDSS reads them: "{name}={value}" or the value alone, apart by blanks (an expression
// value enclosed in parentheses; a number bare).
std::string arguments_with_variables(std::string_view text, const DssVariables* variables) {
  std::string out;
  DssLexer lexer{text, skip_dss_blanks(text), variables};
  while (auto parameter = next_dss_parameter(lexer)) {
    if (!parameter->name && parameter->value.empty()) break;
    if (!out.empty()) out.push_back(' ');
    if (parameter->name) out += str_cat(*parameter->name, "=");
    out += parameter->quoted && !is_dss_decimal_text(parameter->value) ? str_cat("(", parameter->value, ")")
                                                                        : parameter->value;
  }
  return out;
}

void execute_set(RawScript& script, DssLexer& lexer) {
  while (auto parameter = next_dss_parameter(lexer)) {
    if (!parameter->name && parameter->value.empty()) break;
    if (script.stopped || !raw_internal::admit_preserved_record(script)) continue;
    // OpenDSS takes a model beginning with "p" as positive-sequence, any other as multiphase.
    if (parameter->name && names_circuit_model(*parameter->name)) {
      const bool positive = !parameter->value.empty() && core::ascii_lower(parameter->value.front()) == 'p';
      script.circuit_models.push_back(RawScript::CircuitModel{script.objects.size(), positive});
    }
    // The voltage bases are kept as the engine reads them, with the variables as the line began.
    if (parameter->name && names_voltage_bases(*parameter->name) && parameter->value.find('@') != std::string::npos) {
      parameter->value = list_with_variables(parameter->value, lexer.variables);
    }
    script.options.push_back(RawOption{parameter->name ? dss_fold(*parameter->name) : std::string{},
                                       std::move(parameter->value), parameter->quoted, script.commands.size(),
                                       script.objects.size()});
  }
}

void execute_setbusxy(RawScript& script, DssLexer& lexer, const DssLocation& location) {
  std::string bus;
  std::optional<double> x;
  std::optional<double> y;
  std::size_t positional = 0;
  while (auto parameter = next_dss_parameter(lexer)) {
    const auto number = [&parameter]() -> std::optional<double> {
      const DssNumber value = eval_dss_number(parameter->value, parameter->quoted);
      return value.ok() ? std::optional<double>{value.value} : std::nullopt;
    };
    if (parameter->name) {
      const std::string name = dss_fold(*parameter->name);
      if (name == "bus") bus = parameter->value;
      else if (name == "x") x = number();
      else if (name == "y") y = number();
      continue;
    }
    switch (positional++) {
      case 0: bus = parameter->value; break;
      case 1: x = number(); break;
      case 2: y = number(); break;
      default: break;
    }
  }
  if (bus.empty() || !x || !y) {
    raise(script, k_parse_dss_source_malformed, location, "setbusxy needs a bus and numeric x and y");
    return;
  }
  if (!raw_internal::admit_preserved_record(script)) return;
  script.bus_coords.push_back(RawBusCoord{std::move(bus), *x, *y});
}

// `BusCoords` (bus, x, y on each line) or `LatLongCoords` (bus, latitude, longitude).
void execute_buscoords(RawScript& script, IncludeState& state, DssLexer& lexer, const DssLocation& location,
                       bool lat_long) {
  const std::string_view label = lat_long ? "latlongcoords" : "buscoords";
  auto parameter = next_dss_parameter(lexer);
  if (!parameter) {
    raise(script, k_parse_dss_source_malformed, location, str_cat(label, " with no file"));
    return;
  }
  auto resolved = check_include_containment(script, state, label, parameter->value, location);
  if (!resolved) return;
  if (!report_include_budget(script, state, label, *resolved, location)) return;
  IncludedText file = read_included_dss_file(script, state.include_source, *resolved);
  if (!file.ok()) {
    report_include_load_failure(script, state, label, *resolved, *file.error, location);
    return;
  }
  state.include_bytes += file.text.size();
  raw_internal::for_each_dss_line(file.text, [&](std::string_view line, std::size_t number) {
    if (script.stopped) return false;
    DssLexer coordinates{line, skip_dss_blanks(line)};
    auto bus = next_dss_parameter(coordinates);
    if (!bus || bus->value.empty()) return true;
    auto x = next_dss_parameter(coordinates);
    auto y = next_dss_parameter(coordinates);
    const DssNumber x_value = x ? eval_dss_number(x->value, x->quoted) : DssNumber{};
    const DssNumber y_value = y ? eval_dss_number(y->value, y->quoted) : DssNumber{};
    if (!x_value.ok() || !y_value.ok()) {
      raise(script, k_parse_dss_source_malformed, location,
            str_cat(label, " ", *resolved, ":", number, ": unparseable coordinates"));
      return true;
    }
    if (raw_internal::admit_preserved_record(script)) {
      script.bus_coords.push_back(lat_long ? RawBusCoord{std::move(bus->value), y_value.value, x_value.value, true}
                                           : RawBusCoord{std::move(bus->value), x_value.value, y_value.value});
    }
    return true;
  });
}

void preserve_line(RawScript& script, std::string command, const DssLexer& lexer) {
  if (!raw_internal::admit_preserved_record(script)) return;
  const std::string_view rest = lexer.cursor < lexer.text.size() ? lexer.text.substr(lexer.cursor) : std::string_view{};
  RawCommand& kept = script.commands.emplace_back(RawCommand{std::move(command), std::string{trim_dss_space(rest)}});
  if (kept.command == "solve" && !script.solved) {
    script.solved = true;
    script.objects_at_first_solve = script.objects.size();
  }
  if (kept.command == "solve") script.objects_at_last_solve = script.objects.size();
  // A bus's own base is kept as the engine reads it, with the variables as the line began.
  if (kept.command == "setkvbase" && kept.text.find('@') != std::string::npos) {
    kept.text = arguments_with_variables(kept.text, lexer.variables);
  }
  if (!is_dss_state_command(kept.command)) return;
  // The element is the one the script holds under its name now, its properties those assigned
  // so far.
  DssLexer arguments{lexer.text, lexer.cursor, lexer.variables};
  const std::optional<DssParameter> element = next_dss_parameter(arguments);
  if (!element) return;
  const std::string_view spec = element->value;
  const std::size_t dot = spec.find('.');
  if (dot == std::string_view::npos) return;
  if (const std::optional<std::size_t> found = find_object(script, spec.substr(0, dot), spec.substr(dot + 1))) {
    kept.object = *found;
    kept.properties = static_cast<std::uint32_t>(script.objects[*found].properties.size());
  }
}

// Executes one line that is not part of a block comment.
void execute_line(RawScript& script, IncludeState& state, std::string_view line, const DssLocation& location) {
  DssLexer lexer{line, skip_dss_blanks(line), &script.variables};
  // The command word is read as a view; a line that assigns a property takes its own copy. The
  // usual word, a plain one, is read in one step.
  std::string scratch;
  std::optional<DssParameterView> first;
  std::string_view word;
  if (dss_lex_detail::read_plain_dss_word(lexer, word)) {
    first.emplace().value = word;
  } else {
    first = next_dss_parameter_view(lexer, scratch);
  }
  if (!first || (!first->name && first->value.empty())) return;
  if (first->name) {
    if (dss_value_is_next_name(*first, lexer)) {
      report_empty_value(script, location, *first->name, lexer, first->value);
      return;
    }
    execute_assignment(script, lexer, *first->name, raw_internal::held_text(script, lexer, first->value),
                       first->quoted, location);
    return;
  }
  const auto command = is_known_dss_command(first->value);
  if (!command) {
    raise(script, k_parse_dss_source_malformed, location,
          str_cat("unknown command `", first->value, "`; line preserved verbatim"));
    preserve_line(script, std::string{first->value}, lexer);
    return;
  }
  // "New" begins most lines: it is told by its place in the table, before any comparison of names.
  if (*command == k_new_command) {
    execute_new(script, lexer, location);
    return;
  }
  const std::string_view name = dss_command_table()[*command];
  if (name == "edit" || name == "select") {
    execute_edit_or_select(script, lexer, location, name == "select");
  } else if (name == "more" || name == "m" || name == "~") {
    if (!script.active) {
      raise(script, k_parse_dss_source_malformed, location, "`~` with no active object");
    } else {
      apply_to_raw_object(script, *script.active, lexer, location);
    }
  } else if (name == "set") {
    execute_set(script, lexer);
  } else if (name == "var") {
    define_dss_variables(script, state, lexer, location);
  } else if (name == "clear" || name == "clearall") {
    if (script.circuit) {
      state.cleared_circuit = IncludeState::ClearedCircuit{std::string{name}, std::string{location.source},
                                                           location.line, *script.circuit, script.objects.size()};
    }
    clear_raw_script(script);
    script.circuit_models.clear();
  } else if (name == "redirect" || name == "compile") {
    follow_dss_include(script, state, lexer, name == "compile", location);
  } else if (name == "batchedit") {
    std::string scratch;
    if (const auto spec = parse_object_spec(script, lexer, location, scratch)) {
      raw_internal::batch_edit(script, state, spec->class_name, spec->name, lexer, location);
    }
  } else if (name == "setbusxy") {
    execute_setbusxy(script, lexer, location);
  } else if (name == "buscoords" || name == "latlongcoords") {
    execute_buscoords(script, state, lexer, location, name == "latlongcoords");
  } else if (name == "//") {
    // A comment written as a command.
  } else {
    preserve_line(script, std::string{name}, lexer);
  }
}

// The lines of `text` that begin with the command word "new" (ASCII case ignored): about the
// objects the text creates.
std::size_t count_new_lines(std::string_view text) {
  std::size_t count = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t at = skip_dss_blanks(text, start);
    if (at + 3 < text.size() && (text[at] | 0x20) == 'n' && (text[at + 1] | 0x20) == 'e' &&
        (text[at + 2] | 0x20) == 'w' && (text[at + 3] == ' ' || text[at + 3] == '\t')) {
      ++count;
    }
    const std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return count;
}

// Room for the objects a text is about to create, grown at least twofold so that many small
// includes do not reallocate once each.
void reserve_objects(RawScript& script, std::string_view text) {
  const std::size_t expected = count_new_lines(text);
  const std::size_t size = script.objects.size();
  if (script.objects.capacity() - size >= expected) return;
  const std::size_t wanted = std::max(size + expected, 2 * script.objects.capacity());
  script.objects.reserve(wanted);
  script.object_index.reserve(wanted);
}

}  // namespace

void parse_dss_raw(RawScript& script, IncludeState& state, std::string_view text, std::string_view source_name,
                   std::shared_ptr<const void> text_owner) {
  const DssDataFileScope data_files(script, state);
  // The properties are views of the text: it lives as long as the script's store.
  if (text_owner) {
    script.texts->keep(std::move(text_owner));
  } else {
    text = script.texts->hold(text);
  }
  reserve_objects(script, text);
  bool in_block_comment = false;
  std::size_t block_comment_line = 0;
  bool ran_to_end = true;
  raw_internal::for_each_dss_line(text, [&](std::string_view line, std::size_t number) {
    if (in_block_comment) {
      if (line.find("*/") != std::string_view::npos) in_block_comment = false;
      return true;
    }
    // A line that begins with a letter (most of them) has no white space before it and opens no
    // block comment.
    const bool begins_with_letter = !line.empty() && ((line[0] | 0x20) >= 'a' && (line[0] | 0x20) <= 'z');
    if (!begins_with_letter && trim_dss_space_start(line).starts_with("/*")) {
      // The opening "/*" itself never closes the comment: "/*/" needs the "*/" found after it.
      const std::string_view after = trim_dss_space_start(line).substr(1);
      in_block_comment = after.find("*/") == std::string_view::npos;
      block_comment_line = number;
      return true;
    }
    if (script.stopped) {
      ran_to_end = false;
      return false;
    }
    execute_line(script, state, line, DssLocation{source_name, number});
    return true;
  });
  if (in_block_comment && ran_to_end && !script.stopped) {
    raise(script, k_parse_dss_source_malformed, DssLocation{source_name, block_comment_line},
          "block comment opened here has no closing `*/`; the rest of the script was skipped");
  }
  // The case ends here (an include returns to its including script).
  if (state.include_stack.size() == 1 && !script.circuit && state.cleared_circuit) {
    const IncludeState::ClearedCircuit& cleared = *state.cleared_circuit;
    raise(script, k_read_dss_retained_source_only, DssLocation{cleared.source, cleared.line},
          str_cat("`", cleared.command, "` removed the circuit `", cleared.circuit, "` and its ", cleared.objects,
                  " objects, and the case makes no circuit after it: the network holds none of them, as OpenDSS "
                  "holds none (the script keeps them)"));
  }
}

void report_dss_case_without_circuit(RawScript& script, const IncludeState& state, std::string_view source_name) {
  if (script.circuit || state.cleared_circuit || script.stopped) return;
  const std::size_t objects = script.objects.size();
  core::Diagnostic finding = core::new_diagnostic(
      k_parse_dss_source_malformed,
      str_cat(source_name, ": the script defines no circuit (no `New Circuit`): it is empty, cut before its circuit, "
                           "or not an OpenDSS script, and OpenDSS has no circuit to solve; the network holds ",
              objects == 0 ? std::string{"nothing"} : str_cat("only the ", objects, " objects stated outside one")));
  finding.severity = core::Severity::Error;
  finding.suggested_action = "read the master script, the one that makes the circuit with `New Circuit.<name>`";
  push_raw_finding(script, std::move(finding));
}

bool is_dss_state_command(std::string_view command) noexcept {
  return command == "open" || command == "close" || command == "disable" || command == "enable";
}

RawScript parse_dss_case(std::string_view text, std::string_view source_name,
                         std::optional<core::Source> include_source) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  RawScript script;
  IncludeState state;
  state.include_source = std::move(include_source);
  parse_dss_raw(script, state, text, source_name);
  return script;
}

}  // namespace kelvane::dist
