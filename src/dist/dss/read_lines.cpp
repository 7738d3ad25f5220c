// Typed OpenDSS passes of lines and switches, and of the switch controls that open them.
#include "dist/dss/read_internal.h"

#include <complex>

#include "core/validation/text.h"
#include "dist/dss/diagnostics.h"
#include "dist/dss/length_units.h"
#include "dist/dss/untyped.h"
#include "dist/dss/values.h"

namespace kelvane::dist::read_internal {

using core::str_cat;

namespace {

// The line codes the lines name, by the text each line writes: a feeder's lines name a few codes,
// most of them written alike by every line that names them. The last few texts met are held with
// the declared code each names and one shared copy of the text, so that a text met again is
// neither folded, looked up nor copied. (The texts are views of the script's text store.)
class NamedCodes {
 public:
  explicit NamedCodes(const LineCodeRegister& codes) noexcept : codes_(codes) {}

  // The place held for a written code name; the declared code it names is `code_of`.
  std::size_t find(std::string_view written) {
    const std::size_t held = std::min(held_, named_.size());
    for (std::size_t i = 0; i < held; ++i) {
      if (core::same_short_text(named_[i].written, written)) return i;
    }
    const std::size_t at = held_++ % named_.size();
    Named& made = named_[at];
    made.written = written;
    DssFoldBuffer folded;
    const auto found = codes_.by_name.find(folded.fold(written));
    made.code = found != codes_.by_name.end() ? &found->second : nullptr;
    made.text = SharedText{};
    made.text_made = false;
    return at;
  }
  // The declared code named at `at`, null for a name no code declares.
  const LineCodeRegister::Code* code_of(std::size_t at) const noexcept { return named_[at].code; }
  // The shared copy of the text held at `at`, made the first time it is asked for.
  const SharedText& text_of(std::size_t at) {
    Named& named = named_[at];
    if (!named.text_made) {
      named.text = SharedText{named.written};
      named.text_made = true;
    }
    return named.text;
  }

 private:
  struct Named {
    std::string_view written;
    const LineCodeRegister::Code* code = nullptr;
    SharedText text;
    bool text_made = false;
  };
  const LineCodeRegister& codes_;
  std::array<Named, 8> named_{};
  std::size_t held_ = 0;
};

// The ends of the lines read last, each with its bus specification and terminal map. A feeder's
// lines meet end to end and branch from one bus, so that many ends write a bus as one of the last
// few ends wrote it. An end written alike with as many phases names the same bus with the same
// nodes: registering them again would change nothing in the bus register, and its terminal map is
// the one made before. An end naming a node that is not a node number is reported for each line
// that writes it, so it is read again every time.
class LineEnds {
 public:
  struct End {
    std::string_view written;  // a view of the script's text store
    // The bus: a view of the written text, or of `spec` for a text of an unusual form.
    std::string_view name;
    BusSpec spec;
    TerminalList map;
  };

  // The end of `phases` phases written `written`, read now unless one is held alike; a new one
  // takes the place held longest, other than that of `kept` (the line's other end).
  const End& read(DssReadContext& context, const PropertyView& view, std::string_view written, std::size_t phases,
                  const End* kept) {
    // The ends are looked through from the one read last, by their keys first.
    const std::uint64_t key = key_of(written.size(), phases);
    for (std::size_t k = 1; k <= ends_.size(); ++k) {
      const std::size_t at = (next_ + ends_.size() - k) % ends_.size();
      if (keys_[at] == key && core::same_short_bytes(ends_[at].written.data(), written.data(), written.size())) {
        return ends_[at];
      }
    }
    std::size_t at = next_;
    if (&ends_[at] == kept) at = (at + 1) % ends_.size();
    next_ = (at + 1) % ends_.size();
    End& end = ends_[at];
    end.written = written;
    // A text of the usual form is read in place; any other through the full rule, which reports it.
    if (ShortBusSpec short_spec; read_short_bus_spec(written, short_spec)) {
      end.name = short_spec.name;
      end.map = build_terminal_map(context, short_spec.name, {short_spec.nodes.data(), short_spec.count}, phases,
                                   phases, phases);
      keys_[at] = key;
      return end;
    }
    read_bus_spec_into(context, view, written, end.spec);
    end.name = end.spec.name;
    end.map = build_terminal_map(context, end.spec, phases, phases, phases);
    const bool readable =
        std::none_of(end.spec.nodes.begin(), end.spec.nodes.end(), [](std::int32_t node) { return node < 0; });
    keys_[at] = readable ? key : k_not_held;
    return end;
  }

 private:
  // The key of an end held: its text's length and its phase count (at most 64), which no key of a
  // place not held equals.
  static constexpr std::uint64_t k_not_held = 0;
  static std::uint64_t key_of(std::size_t size, std::size_t phases) noexcept {
    return (static_cast<std::uint64_t>(size) << 8 | static_cast<std::uint64_t>(phases)) | (std::uint64_t{1} << 63);
  }
  std::array<End, 8> ends_{};
  std::array<std::uint64_t, 8> keys_{};
  std::size_t next_ = 0;
};

// The impedance family of a line: the properties whose meaning depends on the line code, the
// length unit and one another, applied in written order; and the rating, which the code and a
// copied line give too.
enum class LineImpedanceName : std::uint8_t {
  other, linecode, r1, x1, r0, x0, c1, c0, b1, b0, rmatrix, xmatrix, cmatrix, units, emergamps
};

LineImpedanceName line_impedance_name(std::string_view name) noexcept {
  // Asked of every property of every line, several times: told by the name's length and bytes.
  using enum LineImpedanceName;
  switch (name.size()) {
    case 2: {
      const char kind = name[0];
      const char sequence = name[1];
      if (sequence != '0' && sequence != '1') return other;
      const bool positive = sequence == '1';
      switch (kind) {
        case 'r': return positive ? r1 : r0;
        case 'x': return positive ? x1 : x0;
        case 'c': return positive ? c1 : c0;
        case 'b': return positive ? b1 : b0;
        default: return other;
      }
    }
    case 5:
      return name == "units" ? units : other;
    case 7:
      if (name.substr(1) != "matrix") return other;
      return name[0] == 'r' ? rmatrix : name[0] == 'x' ? xmatrix : name[0] == 'c' ? cmatrix : other;
    case 8:
      return name == "linecode" ? linecode : other;
    case 9:
      return name == "emergamps" ? emergamps : other;
    default:
      return other;
  }
}

// The names a line is asked for, by their places in the class's keyword list.
enum LineName : std::size_t { phases_name, linecode_name, bus1_name, bus2_name, switch_name, units_name, length_name,
                              emergamps_name };
using LineNames = PropertyNames<8>;

// The phase count of a line: its own "phases", or its code's when the code was named last. The
// line's "linecode" property is left in `named` (null when it names none), and the place of its
// text among `codes` in `named_at`.
std::size_t line_phase_count(DssReadContext& context, const RawObject& object, PropertyView& view, LineNames& names,
                             NamedCodes& codes, RecentReadNumbers<std::optional<std::uint64_t>>& phase_counts,
                             const RawProperty*& named, std::size_t& named_at) {
  const RawProperty* written_phases = names.get(view, phases_name);
  std::optional<std::uint64_t> from_code;
  named = names.get(view, linecode_name);
  if (named != nullptr) {
    named_at = codes.find(named->value);
    if (const LineCodeRegister::Code* code = codes.code_of(named_at)) from_code = code->phases;
  }
  const std::optional<std::uint64_t> phases = phase_counts.read(
      context, written_phases, [&] { return read_count_property(context, view, written_phases, from_code.value_or(3)); });
  if (!phases) return from_code.value_or(3);
  // The view holds the last assignment of each name, in the object's own list of properties: of
  // the two, the later one stands later in that list.
  const auto position = [&object](const RawProperty* property) {
    return static_cast<std::size_t>(property - object.properties.data());
  };
  const bool code_named_last = from_code && (written_phases == nullptr || position(named) > position(written_phases));
  if (code_named_last) return *from_code;
  const LineCodeRegister::Code* const code = named != nullptr ? codes.code_of(named_at) : nullptr;
  if (code != nullptr && code->matrix_form) {
    // OpenDSS refuses to change the phase count of a line that stands by its code's matrices (no
    // sequence value of its own since the code): its compile stops there, and the line keeps the
    // code's count and matrices.
    bool by_matrices = true;
    for (auto at = static_cast<std::size_t>(named - object.properties.data()) + 1; at < object.properties.size();
         ++at) {
      const RawProperty& property = object.properties[at];
      if (!property.name) continue;
      if (*property.name == "phases") {
        const DssNumber value = eval_dss_number(property.value, property.quoted, context.variables);
        if (!by_matrices || !value.ok() || value.value == static_cast<double>(code->phases)) continue;
        add_finding(context, core::new_diagnostic(
            k_read_dss_value_unsupported,
            str_cat("line ", object.name, ": OpenDSS refuses phases=", property.value, " after line code `",
                    named->value, "`, whose ", code->phases,
                    " phases are stated by matrices (its compile stops there); the line keeps the code's phases and "
                    "matrices")));
        return code->phases;
      }
      switch (line_impedance_name(*property.name)) {
        case LineImpedanceName::other:
        case LineImpedanceName::linecode:
        case LineImpedanceName::units:
        case LineImpedanceName::emergamps:
          break;
        case LineImpedanceName::rmatrix:
        case LineImpedanceName::xmatrix:
        case LineImpedanceName::cmatrix:
          by_matrices = true;
          break;
        default:
          by_matrices = false;
      }
    }
  }
  return *phases;
}

// Whether a property name is one of the geometry family: "geometry", "spacing", "wires",
// "cncables" or "tscables" (told apart by their lengths and first letters, then compared whole).
bool names_geometry_property(std::string_view name) noexcept {
  if (name.size() < 5) return false;
  switch (name.front()) {
    case 'w':
      return name == "wires";
    case 's':
      return name == "spacing";
    case 'g':
      return name == "geometry";
    case 'c':
      return name == "cncables";
    case 't':
      return name == "tscables";
    default:
      return false;
  }
}

// Whether the line assigns any property of the geometry family: one look at each of its
// properties rather than a look-up per name of the family.
bool assigns_geometry(const RawObject& object) noexcept {
  for (const RawProperty& property : object.properties) {
    if (property.name && names_geometry_property(*property.name)) return true;
  }
  return false;
}

// Where a line's impedances stand after its properties, applied in written order as OpenDSS
// applies them: the named code's matrices (converted to the line's length unit), or values of the
// line's own per unit length (taken per written unit of length, whatever the units say). Sequence
// values stated on the line are applied last, when OpenDSS builds the line's admittance: they
// then replace every matrix, the code's or the line's own.
struct LineImpedanceOrder {
  bool from_code = false;
  std::array<double, 6> sequence{0.058, 0.1206, 0.1784, 0.4047, 3.4, 1.6};
  // Per unit length; capacitances in nanofarads. Empty until a code or a matrix gives them.
  DssMatrix r;
  DssMatrix x;
  DssMatrix c;
  // Whether sequence values were stated since the code or the copied line gave the matrices.
  bool sequence_pending = false;
  // Whether the code's matrices were replaced by the line's sequence values.
  bool code_replaced = false;
  // Whether the line stated a capacitance of its own.
  bool capacitance_stated = false;
  // Metres per unit of the line's stated length unit, or none.
  std::optional<double> unit;
  // Metres per unit of the length the line's own values are per: the first unit stated since
  // they (or the copy) were given. OpenDSS compounds a later unit's conversion onto it, so that
  // only the length is in the later unit. None when no unit (or "none") was stated since.
  std::optional<double> values_unit;
  // Whether the code the line named stands for the unit of its values (no value of the line's
  // own followed it), and that code's unit. A copy keeps them, as OpenDSS keeps the copying
  // line's code unit across "like=": a unit stated after the copy converts from the code's.
  bool code_unit_stands = false;
  std::optional<double> code_unit;
  // The rating (emergency amperes) the last of the code, the line's own and the copied line's
  // gave; none for OpenDSS's default.
  std::optional<double> rating;
  // The line's base frequency where a code or the line gave it (none for the network's), its
  // earth return where a code or the line gave it (none for the one it was made with), and, once
  // the replay ends, the shift of its values from that frequency to the network's.
  std::optional<double> frequency;
  std::optional<EarthReturn> earth;
  FrequencyShift shift;
  // The line's phase count where a code or the line gave it (none for the three a line is made
  // with), and whether its matrices stand by matrices (a code's or its own) rather than by its
  // sequence values. A phase count other than the one in force makes the matrices anew of the
  // sequence values (OpenDSS refuses it on matrices); on one phase the zero-sequence values
  // become the positive-sequence ones, for good.
  std::optional<std::uint64_t> phases;
  bool by_matrices = false;
  // Whether the matrices were made anew for a phase count.
  bool phases_differ = false;
  // Whether the line took a code stated by sequence values while the circuit model was
  // positive-sequence: its matrices are then the code's positive-sequence values alone.
  bool positive_code = false;
  // Whether the line's values are a copied line's own sequence values, not yet made into that
  // line's matrices when it was copied, and the line stated none since.
  bool copied_pending_sequence = false;
  // The code the line named last (its "linecode" property), and, where the line's values are a
  // copied line's that stood by its code alone (however many copies back), that code's property:
  // the copy then stands by the same code, its stated length and units giving only its length.
  const RawProperty* code_taken = nullptr;
  const RawProperty* copied_code = nullptr;
};

// The circuit model a line's values are made in: positive-sequence while its statements ran, and
// when the circuit is solved (the last model the script set).
struct LineCircuitModel {
  bool statements = false;
  bool solve = false;
};

// The sequence values of the positive-sequence model: the zero-sequence values are the
// positive-sequence ones.
std::array<double, 6> positive_sequence_only(std::array<double, 6> sequence) noexcept {
  sequence[2] = sequence[0];
  sequence[3] = sequence[1];
  sequence[5] = sequence[4];
  return sequence;
}

// One phase: the zero-sequence values become the positive-sequence ones.
void take_one_phase(LineImpedanceOrder& state) {
  state.sequence[2] = state.sequence[0];
  state.sequence[3] = state.sequence[1];
  state.sequence[5] = state.sequence[4];
}

// The per-unit matrices of the sequence values: one phase takes the positive-sequence value.
void line_matrices_of_sequence(LineImpedanceOrder& state, std::size_t n) {
  const auto fill = [n](DssMatrix& matrix, double positive, double zero) {
    matrix.assign(n, std::vector<double>(n, (zero - positive) / 3.0));
    for (std::size_t i = 0; i < n; ++i) matrix[i][i] = n == 1 ? positive : (2.0 * positive + zero) / 3.0;
  };
  fill(state.r, state.sequence[0], state.sequence[2]);
  fill(state.x, state.sequence[1], state.sequence[3]);
  fill(state.c, state.sequence[4], state.sequence[5]);
}

// `line_matrices_of_sequence` in a circuit model: the positive-sequence model takes the
// positive-sequence values alone.
void line_matrices_of_sequence(LineImpedanceOrder& state, std::size_t n, bool positive) {
  if (!positive) {
    line_matrices_of_sequence(state, n);
    return;
  }
  const std::array<double, 6> sequence = state.sequence;
  state.sequence = positive_sequence_only(sequence);
  line_matrices_of_sequence(state, n);
  state.sequence = sequence;
}

// The matrices as OpenDSS builds the admittance from them, in the circuit model of the solve.
// Capacitances the line never stated (its code's or the defaults) are then taken as per thousand
// feet, converted to the line's stated length unit.
void settle_line_matrices(LineImpedanceOrder& state, std::size_t n, bool positive) {
  if (!state.sequence_pending && !state.r.empty()) return;
  const bool pending = state.sequence_pending;
  state.code_replaced = state.from_code && pending;
  line_matrices_of_sequence(state, n, positive);
  state.sequence_pending = false;
  if (pending && !state.capacitance_stated && state.unit) state.c = scale_matrix(std::move(state.c), *state.unit / 304.8);
}

// The places of a line's properties that "like=" copied: whether a place lies in a copied range,
// and the widest copied range that starts at a place within another. A chain of copies nests a
// range in each copy, all starting at one place: they are sorted once, so that the replay finds
// each in a few steps rather than looking through them all at every place.
class CopiedPlaces {
 public:
  // Set up for the line's copied ranges among its `size` properties (none for most lines); the
  // storage is kept for the next line's.
  void assign(std::span<const std::pair<std::uint32_t, std::uint32_t>> ranges, std::size_t size) {
    if (ranges.empty()) {
      ranges_.clear();
      copied_.clear();
      starting_at_.clear();
      return;
    }
    ranges_.assign(ranges.begin(), ranges.end());
    std::erase_if(ranges_, [size](const auto& range) { return range.second <= range.first || range.second > size; });
    // By start, the widest first; a range copied along with another alike is one range.
    std::sort(ranges_.begin(), ranges_.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first < b.first : a.second > b.second;
    });
    ranges_.erase(std::unique(ranges_.begin(), ranges_.end()), ranges_.end());
    copied_.assign(size, false);
    starting_at_.assign(size, {k_none, k_none});
    std::size_t covered = 0;
    for (std::size_t k = 0; k < ranges_.size(); ++k) {
      const auto [from, to] = ranges_[k];
      auto& [first, last] = starting_at_[from];
      if (first == k_none) first = static_cast<std::uint32_t>(k);
      last = static_cast<std::uint32_t>(k + 1);
      for (std::size_t at = std::max<std::size_t>(covered, from); at < to; ++at) copied_[at] = true;
      covered = std::max<std::size_t>(covered, to);
    }
  }

  // Whether the property at `at` was copied.
  bool copied(std::size_t at) const noexcept { return at < copied_.size() && copied_[at]; }

  // The widest copied range that starts at `at` and ends by `end`, other than [begin, end) itself.
  std::optional<std::pair<std::size_t, std::size_t>> widest_at(std::size_t at, std::size_t begin,
                                                               std::size_t end) const noexcept {
    if (at >= starting_at_.size() || starting_at_[at].first == k_none) return std::nullopt;
    const auto group = ranges_.begin() + starting_at_[at].first;
    const auto group_end = ranges_.begin() + starting_at_[at].second;
    auto found = std::partition_point(group, group_end, [end](const auto& range) { return range.second > end; });
    if (found != group_end && at == begin && found->second == end) ++found;
    if (found == group_end) return std::nullopt;
    return std::pair<std::size_t, std::size_t>{found->first, found->second};
  }

 private:
  static constexpr std::uint32_t k_none = static_cast<std::uint32_t>(-1);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges_;
  std::vector<bool> copied_;
  // Per place, the sorted ranges that start there, [first, last) places among them.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> starting_at_;
};

// Applies a line's properties in written order: the code it names, its own impedances, its units,
// and the properties "like=" copied from another line, which give the copy that line's values per
// unit length as they stood, without its code or units.
class LineImpedanceReplay {
 public:
  LineImpedanceReplay(DssReadContext& context, PropertyView& view, const RawObject& object,
                      const CopiedPlaces& copied, const MulticonductorNetworkTables& network,
                      const LineCodeRegister& codes, std::size_t n, LineCircuitModel model = {})
      : context_(context), view_(view), object_(object), copied_(copied), network_(network), codes_(codes), n_(n),
        model_(model) {}

  // The properties replayed range by range: a copied range is replayed on its own, from where a
  // new line starts, and its outcome is then taken by the range it lies in. The ranges being
  // replayed are held in a list rather than on the stack, so that a long chain of copies nests
  // no deeper calls.
  LineImpedanceOrder run() {
    struct Range {
      std::size_t begin;
      std::size_t end;
      std::size_t at;
      LineImpedanceOrder state;
    };
    std::vector<Range> ranges;
    ranges.push_back(Range{0, object_.properties.size(), 0, {}});
    for (;;) {
      Range& range = ranges.back();
      if (range.at < range.end) {
        // The widest copied range that starts here, other than the one being replayed.
        if (const auto inner = copied_.widest_at(range.at, range.begin, range.end)) {
          ranges.push_back(Range{inner->first, inner->second, inner->first, {}});
          continue;
        }
        apply(range.state, object_.properties[range.at]);
        ++range.at;
        continue;
      }
      if (ranges.size() == 1) break;
      // The copy takes the matrices as they stand, before the original's own sequence values
      // still to be applied.
      LineImpedanceOrder original = std::move(range.state);
      const std::size_t copied_end = range.end;
      ranges.pop_back();
      Range& outer = ranges.back();
      LineImpedanceOrder& state = outer.state;
      // OpenDSS gives the copy of a line whose own sequence values are not yet made into its
      // matrices a new line's matrices, until the copy states a sequence value of its own; the
      // copy here keeps the original's values, and is named.
      state.copied_pending_sequence =
          (original.r.empty() && original.sequence_pending) || original.copied_pending_sequence;
      const bool by_code = original.from_code && !original.sequence_pending && !original.phases_differ &&
                           !original.positive_code;
      state.copied_code = by_code ? original.code_taken : original.copied_code;
      if (original.r.empty()) line_matrices_of_sequence(original, n_, model_.statements);
      state.sequence = original.sequence;
      state.r = std::move(original.r);
      state.x = std::move(original.x);
      state.c = std::move(original.c);
      state.sequence_pending = false;
      state.from_code = false;
      // OpenDSS's copy takes no length unit: the line's own stays, and the copied values, taken
      // as they stood, are per that unit (per its code's, where the code it named stands for
      // the unit of its values).
      if (state.code_unit_stands) {
        if (state.unit && state.code_unit) state.values_unit = state.code_unit;
      } else {
        state.values_unit = state.unit;
      }
      state.rating = original.rating;
      // The copy takes the original's base frequency, but keeps its own earth return.
      state.frequency = original.frequency;
      state.phases = original.phases;
      state.by_matrices = original.by_matrices;
      state.phases_differ = false;
      outer.at = copied_end;
    }
    LineImpedanceOrder state = std::move(ranges.back().state);
    settle_line_matrices(state, n_, model_.solve);
    const double solved = network_.base_frequency;
    state.shift = state.earth.value_or(EarthReturn::made_at(solved)).shift(state.frequency.value_or(solved), solved);
    return state;
  }

 private:
  // Values of the line's own: the code and the length unit no longer apply.
  static void own(LineImpedanceOrder& state) {
    state.copied_pending_sequence = false;
    state.copied_code = nullptr;
    state.from_code = false;
    state.unit.reset();
    state.values_unit.reset();
    state.code_unit_stands = false;
    state.positive_code = false;
  }

  void take_code(LineImpedanceOrder& state, const RawProperty& property) {
    state.copied_pending_sequence = false;
    state.copied_code = nullptr;
    state.code_taken = &property;
    state.from_code = true;
    // Looked up in the register itself: the line's own look-up keeps its place among the names held.
    DssFoldBuffer folded;
    const auto found = codes_.by_name.find(folded.fold(property.value));
    if (found == codes_.by_name.end()) return;
    const LineCodeRegister::Code* code = &found->second;
    state.code_unit_stands = true;
    state.code_unit = code->length_unit;
    if (code->table_at >= network_.linecodes.size()) return;
    const DistLineCode& table = network_.linecodes[code->table_at];
    if (table.i_max && !table.i_max->empty()) state.rating = table.i_max->front();
    state.frequency = code->frequency;
    state.earth = code->earth;
    state.phases = code->phases;
    state.by_matrices = code->matrix_form;
    state.phases_differ = false;
    // A code stated by its sequence values gives them too (and they stand as its matrices); one
    // stated by matrices leaves the line's own, still to be applied.
    if (!code->matrix_form) {
      state.sequence = code->sequence;
      state.sequence_pending = false;
      if (code->phases == 1) take_one_phase(state);
      // In the positive-sequence model the line takes the code's positive-sequence values alone.
      if (model_.statements) {
        line_matrices_of_sequence(state, n_, true);
        state.positive_code = true;
        return;
      }
    }
    if (table.n_conductors != n_ && !code->matrix_form) {
      // The line's phase count, stated after the code, makes the matrices anew; until then they
      // stand as the code's sequence values give them.
      line_matrices_of_sequence(state, n_);
      return;
    }
    if (table.n_conductors != n_ || table.r_series.size() != n_ || table.b_to.size() != n_) return;
    const double u = code->length_unit.value_or(1.0);
    state.r = scale_matrix(table.r_series, u);
    state.x = scale_matrix(table.x_series, u);
    // The line takes the code's base frequency: its values, and those it states after, stand at
    // that frequency until they are shifted to the network's.
    code->shift.to_own(state.r, state.x, 1.0);
    state.c = scale_matrix(table.b_to, 2.0 * u / (2.0 * k_pi * network_.base_frequency * 1e-9));
  }

  // A phase count other than the one in force: OpenDSS makes the matrices anew of the sequence
  // values (those stated since, too), at the frequency then in force. It refuses the count on
  // matrices, which the phase count of the line reports.
  void take_phases(LineImpedanceOrder& state, const RawProperty& property) {
    const DssNumber value = eval_dss_number(property.value, property.quoted, context_.variables);
    if (!value.ok() || !(value.value >= 0.0) || value.value > 64.0) return;
    const auto count = static_cast<std::uint64_t>(value.value);
    if (count == state.phases.value_or(3) || state.by_matrices) return;
    state.copied_code = nullptr;
    state.phases = count;
    if (count == 1) take_one_phase(state);
    line_matrices_of_sequence(state, n_, model_.statements);
    state.sequence_pending = false;
    state.phases_differ = true;
  }

  // The line's base frequency: the values it holds stand at it from here. The susceptances OpenDSS
  // holds stay, and so stand for capacitances the frequency ratio larger.
  void take_frequency(LineImpedanceOrder& state, const RawProperty& property) {
    const std::optional<double> value = number(property);
    if (!value || !(*value > 0.0) || !std::isfinite(*value)) return;
    const double before = state.frequency.value_or(network_.base_frequency);
    if (!state.c.empty() && before != *value) state.c = scale_matrix(std::move(state.c), before / *value);
    if (before != *value) state.copied_code = nullptr;
    state.frequency = *value;
  }

  // The line's own earth return: a reactance or resistivity fixes the coefficient at the base
  // frequency in force.
  void take_earth(LineImpedanceOrder& state, const RawProperty& property) {
    const DssNumber value = eval_dss_number(property.value, property.quoted, context_.variables);
    if (!value.ok()) return;
    const double frequency = state.frequency.value_or(network_.base_frequency);
    EarthReturn earth = state.earth.value_or(EarthReturn::made_at(network_.base_frequency));
    const std::string_view name = *property.name;
    if (name == "rg") {
      earth.rg = value.value;
    } else {
      (name == "xg" ? earth.xg : earth.rho) = value.value;
      earth.coefficient = EarthReturn::coefficient_of(earth.xg, earth.rho, frequency);
    }
    state.earth = earth;
  }

  // The value of a property, or nothing after a finding: the value before it stands.
  std::optional<double> number(const RawProperty& property) {
    const DssNumber value = eval_dss_number(property.value, property.quoted, context_.variables);
    if (value.ok()) return value.value;
    return read_number(context_, view_, &property, std::string_view{"the value before it"});
  }

  void apply(LineImpedanceOrder& state, const RawProperty& property) {
    if (!property.name) return;
    const LineImpedanceName name = line_impedance_name(*property.name);
    switch (name) {
      case LineImpedanceName::other: {
        const std::string_view other = *property.name;
        if (other == "phases") {
          take_phases(state, property);
        } else if (other == "basefreq") {
          take_frequency(state, property);
        } else if (other == "rg" || other == "xg" || other == "rho") {
          take_earth(state, property);
        }
        return;
      }
      case LineImpedanceName::linecode:
        take_code(state, property);
        return;
      case LineImpedanceName::units: {
        const std::optional<double> unit = length_unit_factor(property.value);
        if (state.code_unit_stands && !state.from_code) {
          // Values copied over the line's code: per the code's unit (a code of no unit converts
          // nothing).
          state.values_unit = unit && state.code_unit ? state.code_unit : unit;
        } else if (!unit || !state.unit) {
          state.values_unit = unit;
        }
        state.unit = unit;
        return;
      }
      case LineImpedanceName::emergamps:
        if (const std::optional<double> value = number(property)) state.rating = *value;
        return;
      case LineImpedanceName::rmatrix:
      case LineImpedanceName::xmatrix:
      case LineImpedanceName::cmatrix: {
        std::optional<DssMatrix> matrix = line_matrix_value(property, context_.variables, n_);
        if (!matrix) {
          if (view_.note_unusable(*property.name, property.value)) {
            add_finding(context_, core::new_diagnostic(
                k_read_dss_retained_source_only,
                str_cat("line ", object_.name, ": `", *property.name, "` does not parse as a ", n_, "x", n_,
                        " matrix; the values before it apply and the text is kept in extras")));
          }
          return;
        }
        if (state.r.empty()) line_matrices_of_sequence(state, n_, model_.statements);
        (name == LineImpedanceName::rmatrix ? state.r : name == LineImpedanceName::xmatrix ? state.x : state.c) =
            std::move(*matrix);
        if (name == LineImpedanceName::cmatrix) state.capacitance_stated = true;
        own(state);
        state.by_matrices = true;
        return;
      }
      default:
        break;
    }
    const std::optional<double> value = number(property);
    if (!value) return;
    std::size_t place = 0;
    double stated = *value;
    switch (name) {
      case LineImpedanceName::r1: place = 0; break;
      case LineImpedanceName::x1: place = 1; break;
      case LineImpedanceName::r0: place = 2; break;
      case LineImpedanceName::x0: place = 3; break;
      case LineImpedanceName::c1: place = 4; break;
      case LineImpedanceName::c0: place = 5; break;
      case LineImpedanceName::b1:
      case LineImpedanceName::b0:
        // Microsiemens per unit length at the line's base frequency.
        place = name == LineImpedanceName::b1 ? 4 : 5;
        stated = *value * 1e3 / (2.0 * k_pi * state.frequency.value_or(network_.base_frequency));
        break;
      default:
        return;
    }
    state.sequence[place] = stated;
    state.sequence_pending = true;
    if (place >= 4) state.capacitance_stated = true;
    own(state);
    state.by_matrices = false;
  }

  DssReadContext& context_;
  PropertyView& view_;
  const RawObject& object_;
  const CopiedPlaces& copied_;
  const MulticonductorNetworkTables& network_;
  const LineCodeRegister& codes_;
  std::size_t n_;
  LineCircuitModel model_;
};

// Whether a line of its own impedances states its length unit after sequence values and never a
// capacitance or a matrix: OpenDSS then takes the default capacitances per thousand feet, which
// the replay follows.
bool unit_follows_sequence(const RawObject& object) noexcept {
  bool sequence = false;
  bool unit_after = false;
  for (const RawProperty& property : object.properties) {
    if (!property.name) continue;
    switch (line_impedance_name(*property.name)) {
      case LineImpedanceName::r1:
      case LineImpedanceName::x1:
      case LineImpedanceName::r0:
      case LineImpedanceName::x0:
        sequence = true;
        break;
      case LineImpedanceName::units:
        unit_after = unit_after || sequence;
        break;
      case LineImpedanceName::other:
      case LineImpedanceName::linecode:
      case LineImpedanceName::emergamps:
        break;
      default:
        return false;
    }
  }
  return unit_after;
}

// Whether a line states both a matrix and a sequence value: OpenDSS then takes every matrix from
// the sequence values (its defaults where the line states none), in whichever order they came.
bool mixes_matrices_and_sequence(const RawObject& object) noexcept {
  bool matrix = false;
  bool sequence = false;
  for (const RawProperty& property : object.properties) {
    if (!property.name) continue;
    switch (line_impedance_name(*property.name)) {
      case LineImpedanceName::rmatrix:
      case LineImpedanceName::xmatrix:
      case LineImpedanceName::cmatrix:
        matrix = true;
        break;
      case LineImpedanceName::other:
      case LineImpedanceName::linecode:
      case LineImpedanceName::units:
      case LineImpedanceName::emergamps:
        break;
      default:
        sequence = true;
    }
  }
  return matrix && sequence;
}

// Whether a line states its length unit twice or more after its last own value: OpenDSS then
// keeps the values per the first of those units and takes the length in the last, which the
// replay follows.
bool units_restated(const RawObject& object) noexcept {
  std::size_t units_after = 0;
  for (const RawProperty& property : object.properties) {
    if (!property.name) continue;
    switch (line_impedance_name(*property.name)) {
      case LineImpedanceName::units:
        ++units_after;
        break;
      case LineImpedanceName::other:
      case LineImpedanceName::linecode:
      case LineImpedanceName::emergamps:
        break;
      default:
        units_after = 0;
    }
  }
  return units_after >= 2;
}

// Whether `name` is the base frequency or a value of the earth return (asked of every property of
// nearly every line: told by the name's length first).
bool names_frequency_or_earth(std::string_view name) noexcept {
  switch (name.size()) {
    case 2:
      return name == "rg" || name == "xg";
    case 3:
      return name == "rho";
    case 8:
      return name == "basefreq";
    default:
      return false;
  }
}

// Whether a line's impedances depend on the order of its properties by what it states: impedances
// of its own anywhere while it names a code (`names_code`), its base frequency or a value of its
// earth return, or a phase count after its code or a value of its own (the phase count may then
// make its matrices anew). One pass over the properties, asked of every line.
bool states_order_dependent_values(const RawObject& object, bool names_code) noexcept {
  bool valued = false;
  for (const RawProperty& property : object.properties) {
    if (!property.name) continue;
    const std::string_view name = *property.name;
    if (names_frequency_or_earth(name) || (valued && name == "phases")) return true;
    const LineImpedanceName family = line_impedance_name(name);
    if (family == LineImpedanceName::other || family == LineImpedanceName::units ||
        family == LineImpedanceName::emergamps) {
      continue;
    }
    // A value of its own beside its code.
    if (names_code && family != LineImpedanceName::linecode) return true;
    valued = true;
  }
  return false;
}

}  // namespace

void read_lines(const ScriptClasses& script, DssReadContext& context, MulticonductorNetworkTables& network,
                LineCodeRegister& codes) {
  network.lines.reserve(network.lines.size() + script.of("line").size());
  LineEnds ends;
  NamedCodes named_codes{codes};
  // Most lines of a feeder write their phase count and unit alike.
  RecentReadNumbers<std::optional<std::uint64_t>> phase_counts;
  RecentReadNumbers<std::optional<double>> units_read;
  LineNames names{{"phases", "linecode", "bus1", "bus2", "switch", "units", "length", "emergamps"}};
  CopiedPlaces copied_places;
  // The circuit model of each line (Set cktmodel): the one in force when the line was made holds
  // for its statements, the last one set for the solve. A line addressed again after the model
  // changed, or made as a copy then, is read in the model it was made in and named in one finding.
  const std::vector<RawScript::CircuitModel>& models = script.script().circuit_models;
  const bool ever_positive = std::any_of(models.begin(), models.end(), [](const auto& m) { return m.positive; });
  std::vector<std::string_view> unordered_lines;
  // The copies of lines in a script whose circuit model changed after its first line was made.
  std::vector<std::string_view> copies_across_models;
  // A copy takes the values of a line made in another model when the model changed after the first.
  const std::span<const RawObject* const> all_lines = script.of("line");
  const bool model_changed_among_lines =
      ever_positive && !all_lines.empty() &&
      std::any_of(models.begin(), models.end(), [&](const RawScript::CircuitModel& change) {
        return change.objects > static_cast<std::size_t>(all_lines.front() - script.script().objects.data());
      });
  const auto circuit_model_of = [&](const RawObject& object, bool copies) -> LineCircuitModel {
    if (!ever_positive) return {};
    const auto position = static_cast<std::size_t>(&object - script.script().objects.data());
    LineCircuitModel model;
    model.solve = models.back().positive;
    bool changed_after = false;
    for (const RawScript::CircuitModel& change : models) {
      if (change.objects <= position) model.statements = change.positive;
      else changed_after = true;
    }
    if (changed_after && (object.statement_ends.size() > 1 || copies)) unordered_lines.push_back(object.name);
    return model;
  };
  // The codes a later statement edited after lines had named them, by line: each such line that
  // still names the code at its end is noted beside the code (both by position).
  std::map<std::size_t, std::vector<std::size_t>> codes_edited_after;
  for (const auto& [code, use] : script.script().line_code_uses) {
    for (const std::size_t line : use.named_before_edit) codes_edited_after[line].push_back(code);
  }
  std::vector<std::pair<std::size_t, std::size_t>> edited_codes;
  // The copies of lines whose own sequence values the copy takes (see LineImpedanceOrder).
  std::vector<std::string_view> copies_of_sequence_values;
  for (const RawObject* each : script.of("line")) {
    const RawObject& object = *each;
    const ConsumedObject consumed{context, object};
    PropertyView view{object};
    const std::string_view name = object.name;
    if (!codes_edited_after.empty()) {
      const auto position = static_cast<std::size_t>(&object - script.script().objects.data());
      if (const auto edited = codes_edited_after.find(position); edited != codes_edited_after.end()) {
        const RawProperty* const named = view.peek("linecode");
        for (const std::size_t code : edited->second) {
          if (named != nullptr && dss_equal_folded(named->value, script.script().objects[code].name) &&
              (edited_codes.empty() || edited_codes.back() != std::pair{code, position})) {
            edited_codes.emplace_back(code, position);
          }
        }
      }
    }
    if (assigns_geometry(object)) {
      add_finding(context, core::new_diagnostic(
          k_read_dss_geometry_unresolved,
          str_cat("line ", name, ": geometry-derived conductor impedances are unresolved; the complete source object "
                                 "is retained without a synthetic linecode or terminal map")));
      network.untyped.push_back(untyped_object_from_raw(object));
      continue;
    }
    const RawProperty* code = nullptr;
    std::size_t code_at = 0;
    const std::size_t n = line_phase_count(context, object, view, names, named_codes, phase_counts, code, code_at);
    const RawProperty* bus1 = names.get(view, bus1_name);
    const RawProperty* bus2 = names.get(view, bus2_name);
    const std::span<const std::pair<std::uint32_t, std::uint32_t>> copied = script.like_ranges(object);
    copied_places.assign(copied, object.properties.size());
    // "like=" copies no connection: a line's bus is the last it wrote itself, before or after the
    // copy, and a copy that names none of its own is connected as OpenDSS connects a new line, to
    // "{name}_1" and "{name}_2".
    const auto end_text = [&](const RawProperty* bus, std::string_view suffix) -> std::string_view {
      if (bus == nullptr) return {};
      if (copied.empty()) return bus->value;
      for (auto at = static_cast<std::size_t>(bus - object.properties.data()) + 1; at-- > 0;) {
        const RawProperty& written = object.properties[at];
        if (written.name && *written.name == *bus->name && !copied_places.copied(at)) return written.value;
      }
      return script.script().texts->hold(str_cat(name, suffix));
    };
    const LineEnds::End& from = ends.read(context, view, end_text(bus1, "_1"), n, nullptr);
    const LineEnds::End& to = ends.read(context, view, end_text(bus2, "_2"), n, &from);
    const RawProperty* switch_flag = names.get(view, switch_name);
    const bool is_switch = switch_flag != nullptr && !switch_flag->value.empty() &&
                           std::string_view{"1ty"}.find(core::ascii_lower(switch_flag->value.front())) !=
                               std::string_view::npos;
    if (is_switch) {
      DistSwitch line_switch;
      line_switch.name = name;
      line_switch.bus_from = from.name;
      line_switch.bus_to = to.name;
      line_switch.terminal_map_from = TerminalList{from.map};
      line_switch.terminal_map_to = TerminalList{to.map};
      line_switch.i_max =
          FloatList(n, numeric_property_or_default(context, view, "emergamps", "line", name, 600.0));
      DssExtras extras = view.extras();
      // Setting switch=yes resets the line's impedance and length; OpenDSS applies only what is
      // assigned after it.
      const auto last_assignment = [&object](std::string_view property) {
        std::optional<std::size_t> last;
        for (std::size_t i = 0; i < object.properties.size(); ++i) {
          if (object.properties[i].name == property) last = i;
        }
        return last;
      };
      const std::optional<std::size_t> switch_at = last_assignment("switch");
      // A three-phase code stated by its matrices leaves the switch its own impedance, and gives it
      // only its length unit: OpenDSS makes a three-phase switch's matrices anew from its sequence
      // values, which such a code does not set. A code stated by sequence values, or of one or two
      // phases, applies whole.
      const LineCodeRegister::Code* const switch_code = code != nullptr ? named_codes.code_of(code_at) : nullptr;
      const bool code_kept_out = switch_code != nullptr && switch_code->matrix_form && switch_code->phases == 3;
      for (std::string_view property : {"linecode", "length", "r1", "x1", "rmatrix", "xmatrix"}) {
        const RawProperty* ignored = view.peek(property);
        if (ignored == nullptr) continue;
        put_text(extras, property, ignored->value);
        const std::optional<std::size_t> at = last_assignment(property);
        const bool applied = at && switch_at && *at > *switch_at;
        std::string message;
        if (applied && property == "linecode" && code_kept_out) {
          message = str_cat("line ", name, ": `linecode` follows switch=yes, and OpenDSS keeps the switch's own "
                                           "impedance, taking only the length unit of the three-phase code `",
                            ignored->value, "`, which is stated by its matrices; kept in extras");
        } else if (applied) {
          message = str_cat("line ", name, ": `", property,
                            "` follows switch=yes, so OpenDSS applies it; the switch has no field for it; kept in "
                            "extras");
        } else {
          message = str_cat("line ", name, ": `", property, "` is ignored by OpenDSS on switch=yes; kept in extras");
        }
        add_finding(context, core::new_diagnostic(k_read_dss_retained_source_only, std::move(message)));
      }
      // The kept properties assigned after the last switch=yes, in the order assigned: OpenDSS
      // applies them to the switch, and ignores the others.
      std::vector<std::pair<std::size_t, std::string_view>> applied;
      for (const auto& [key, value] : extras) {
        if (const std::optional<std::size_t> at = last_assignment(key); at && switch_at && *at > *switch_at) {
          applied.emplace_back(*at, key);
        }
      }
      if (!applied.empty()) {
        std::sort(applied.begin(), applied.end());
        std::string names;
        bool own_impedance = false;
        for (const auto& [at, key] : applied) {
          names += str_cat(names.empty() ? "" : " ", key);
          own_impedance = own_impedance || (key == "linecode" && code_kept_out);
        }
        if (own_impedance) names += str_cat(" ", k_switch_own_impedance);
        put_text(extras, k_switch_applied_extra, names);
      }
      line_switch.extras = record_extras(context, view, std::move(extras));
      network.switches.push_back(std::move(line_switch));
      continue;
    }
    const RawProperty* units = names.get(view, units_name);
    std::optional<double> line_unit = units_read.read(context, units, [&] {
      return read_length_units(context, units ? std::optional<std::string_view>{units->value} : std::nullopt, "line",
                               name);
    });
    const double written_length =
        numeric_property_or_default(context, view, names.get(view, length_name), "length", "line", name, 1.0);
    // A line whose impedances depend on the order of its properties (its own after its code, those
    // "like=" copied, its own base frequency or earth return, a phase count after its code or its
    // values, or another phase count than its code's) is replayed in that order.
    std::optional<LineImpedanceOrder> replayed;
    const LineCodeRegister::Code* replaced_code = nullptr;
    // Metres per unit of stated length of a copy standing by its original's code.
    std::optional<double> copied_length;
    const LineCodeRegister::Code* const named_code = code != nullptr ? named_codes.code_of(code_at) : nullptr;
    const LineCircuitModel model = circuit_model_of(object, !copied.empty());
    if ((model.statements || model.solve) && !copied.empty() && model_changed_among_lines) {
      copies_across_models.push_back(name);
    }
    if (model.statements || model.solve || !copied.empty() || states_order_dependent_values(object, code != nullptr) ||
        (named_code != nullptr && named_code->phases != n) ||
        (code == nullptr &&
         (unit_follows_sequence(object) || units_restated(object) || mixes_matrices_and_sequence(object)))) {
      for (std::string_view family : {"rmatrix", "xmatrix", "cmatrix", "r1", "x1", "r0", "x0", "c1", "c0", "b1",
                                      "b0", "emergamps", "basefreq"}) {
        view.get(family);
      }
      replayed = LineImpedanceReplay{context, view, object, copied_places, network, codes, n, model}.run();
      if (replayed->copied_pending_sequence) copies_of_sequence_values.push_back(name);
      line_unit = replayed->unit;
      // The code's values made anew for the line, or carried to the network's frequency from the
      // line's own, are the line's own values per unit length of the code's.
      const bool own_values = replayed->code_replaced || replayed->positive_code ||
                              (replayed->from_code && named_code != nullptr &&
                               (replayed->phases_differ || replayed->shift != named_code->shift));
      if (own_values && code != nullptr) replaced_code = named_code;
      if (!replayed->from_code || own_values) code = nullptr;
      // A copy of a line that stood by its code alone stands by that code too, in the length its
      // own length and units give the copied values: one code for every copy, not one each.
      if (replayed->copied_code != nullptr && !model.statements && !model.solve) {
        const std::size_t copied_at = named_codes.find(replayed->copied_code->value);
        const LineCodeRegister::Code* const copied_code = named_codes.code_of(copied_at);
        if (copied_code != nullptr && copied_code->phases == n && copied_code->shift == replayed->shift &&
            copied_code->table_at < network.linecodes.size() &&
            network.linecodes[copied_code->table_at].n_conductors == n) {
          code = replayed->copied_code;
          code_at = copied_at;
          copied_length = copied_code->length_unit.value_or(1.0) * line_unit.value_or(1.0) /
                          replayed->values_unit.value_or(1.0);
        }
      }
    }

    // Made in its place in the table (room for every line was set aside above).
    DistLine& line = network.lines.emplace_back();
    // Appended to the new line's empty texts: the plain copy of a short text, where an assignment
    // goes through the general replacement.
    line.name.append(name);
    line.bus_from.append(from.name);
    line.bus_to.append(to.name);
    line.terminal_map_from = TerminalList{from.map};
    line.terminal_map_to = TerminalList{to.map};
    UnusableMatrices unusable_matrices;
    double factor = 1.0;
    if (code != nullptr) {
      const LineCodeRegister::Code* const declared_code = named_codes.code_of(code_at);
      if (declared_code != nullptr && declared_code->length_unit) {
        factor = line_unit.value_or(*declared_code->length_unit);
      }
      line.linecode = named_codes.text_of(code_at);
      if (declared_code == nullptr) codes.lines_of_other_codes.push_back(network.lines.size() - 1);
      if (copied_length) {
        // The copy's rating is the copied line's, or its own stated after the copy.
        factor = *copied_length;
        const DistLineCode& table = network.linecodes[declared_code->table_at];
        const std::optional<double> code_rating =
            table.i_max && !table.i_max->empty() ? std::optional<double>{table.i_max->front()} : std::nullopt;
        if (replayed->rating && replayed->rating != code_rating) line.i_max = FloatList(n, *replayed->rating);
      } else if (const RawProperty* rating = names.get(view, emergamps_name); rating != nullptr && rating > code) {
        // Most lines take their code's rating: one that writes none reads nothing here, and one
        // written before the code is replaced by the code's.
        if (const auto value = read_number(context, view, rating, "the line code's rating")) {
          line.i_max = FloatList(n, *value);
        }
      }
    } else if (replayed) {
      // The line's own code, of the values per unit length where its properties left them: per
      // unit of the first length unit stated after them (the line's length in its last), or,
      // where they replaced its code's, per unit of the code's (the line's length converted as
      // the code's would be).
      double per = replayed->values_unit.value_or(1.0);
      factor = line_unit.value_or(1.0);
      if (replaced_code != nullptr) {
        per = replaced_code->length_unit.value_or(1.0);
        factor = replaced_code->length_unit ? line_unit.value_or(*replaced_code->length_unit) : 1.0;
      }
      DistLineCode own_code;
      own_code.name = str_cat("_line_", name);
      own_code.n_conductors = n;
      own_code.b_to = scale_matrix(std::move(replayed->c), 2.0 * k_pi * network.base_frequency * 1e-9 / per * 0.5);
      own_code.b_from = own_code.b_to;
      zero_matrix_into(own_code.g_to, n);
      own_code.g_from = own_code.g_to;
      replayed->shift.to_solved(replayed->r, replayed->x, 1.0);
      own_code.r_series = scale_matrix(std::move(replayed->r), 1.0 / per);
      own_code.x_series = scale_matrix(std::move(replayed->x), 1.0 / per);
      // The rating as the properties left it: the code's, the copied line's or the line's own.
      if (!replayed->rating) mark_defaulted(context, "line", name, "emergamps");
      own_code.i_max = FloatList(n, replayed->rating.value_or(600.0));
      line.linecode = own_code.name;
      codes.inline_names.insert(dss_fold(own_code.name));
      network.linecodes.push_back(std::move(own_code));
    } else {
      factor = line_unit.value_or(1.0);
      ImpedanceMatrices matrices = read_impedance_matrices(context, view, n, "line", name, network.base_frequency);
      if (matrices.none_given) {
        mark_defaulted(context, "line", name, "r1");
        mark_defaulted(context, "line", name, "x1");
      }
      DistLineCode inline_code;
      inline_code.name = str_cat("_line_", name);
      inline_code.n_conductors = n;
      inline_code.b_to =
          scale_matrix(std::move(matrices.c), 2.0 * k_pi * network.base_frequency * 1e-9 / factor * 0.5);
      inline_code.b_from = inline_code.b_to;
      zero_matrix_into(inline_code.g_to, n);
      inline_code.g_from = inline_code.g_to;
      inline_code.r_series = scale_matrix(std::move(matrices.r), 1.0 / factor);
      inline_code.x_series = scale_matrix(std::move(matrices.x), 1.0 / factor);
      inline_code.i_max = FloatList(n, numeric_property_or_default(context, view, "emergamps", "line", name, 600.0));
      line.linecode = inline_code.name;
      codes.inline_names.insert(dss_fold(inline_code.name));
      network.linecodes.push_back(std::move(inline_code));
      unusable_matrices = std::move(matrices.unusable);
    }
    DssExtras& extras = context.element_extras;
    view.extras_into(extras);
    if (units) put_text(extras, "units", units->value);
    for (const auto& [property, text] : unusable_matrices) put_text(extras, property, text);
    line.extras = record_element_extras(context, view);
    line.length = written_length * factor;
  }
  // Lines that named a code before a later statement on it: OpenDSS's line took the code's values
  // when it named it, and the reader takes the code's values as they end.
  if (!edited_codes.empty()) {
    std::sort(edited_codes.begin(), edited_codes.end());
    const std::vector<RawObject>& objects = script.script().objects;
    for (std::size_t at = 0; at < edited_codes.size();) {
      const std::size_t code = edited_codes[at].first;
      std::string listed;
      std::size_t count = 0;
      for (; at < edited_codes.size() && edited_codes[at].first == code; ++at) {
        listed += str_cat(listed.empty() ? "" : ", ", objects[edited_codes[at].second].name);
        ++count;
      }
      add_finding(context, core::new_diagnostic(
          k_read_dss_value_unsupported,
          str_cat("linecode ", objects[code].name, ": edited after ", count == 1 ? "line " : "lines ", listed,
                  count == 1 ? std::string{" named it"} : str_cat(" named it (", count, " lines)"),
                  "; OpenDSS's line keeps the code as it was when the line named it, and the reader gives the line "
                  "the code as edited")));
    }
  }
  if (!copies_of_sequence_values.empty()) {
    std::string listed;
    for (const std::string_view line : copies_of_sequence_values) listed += str_cat(listed.empty() ? "" : ", ", line);
    add_finding(context, core::new_diagnostic(
        k_read_dss_value_unsupported,
        str_cat(copies_of_sequence_values.size() == 1 ? "line " : "lines ", listed,
                ": copies a line (like=) whose impedances are its own sequence values; OpenDSS gives such a copy a "
                "new line's impedance matrices (its default sequence values) until the copy states a sequence value "
                "of its own, while the reader gives it the original's values")));
  }
  if (!copies_across_models.empty()) {
    std::string listed;
    for (const std::string_view line : copies_across_models) listed += str_cat(listed.empty() ? "" : ", ", line);
    add_finding(context, core::new_diagnostic(
        k_read_dss_value_unsupported,
        str_cat("lines ", listed,
                ": each copies a line while `Set cktmodel` changed the circuit model between the lines; OpenDSS "
                "copies the values the original was given in its own model, and the reader reads the copy in the "
                "model in force when the copy was made")));
  }
  if (!unordered_lines.empty()) {
    std::string listed;
    for (const std::string_view line : unordered_lines) listed += str_cat(listed.empty() ? "" : ", ", line);
    add_finding(context, core::new_diagnostic(
        k_read_dss_value_unsupported,
        str_cat("lines ", listed,
                ": `Set cktmodel` changed the circuit model after each was made, and it was addressed again or "
                "copied another line; OpenDSS takes a code's or a copy's values in the model in force at each "
                "statement, and the reader reads them in the model in force when the line was made")));
  }
}

void read_switch_controls(const ScriptClasses& script, DssReadContext& context, MulticonductorNetworkTables& network) {
  if (script.of("swtcontrol").empty()) return;
  const FoldedNameIndex switches{network.switches};
  for (const RawObject* each : script.of("swtcontrol")) {
    const RawObject& object = *each;
    PropertyView view{object};
    const RawProperty* switched = view.get("switchedobj");
    if (switched == nullptr) {
      add_finding(context, core::new_diagnostic(
          k_read_dss_reference_dropped, str_cat("swtcontrol ", object.name, ": no SwitchedObj; ignored")));
      continue;
    }
    std::string_view target = switched->value;
    if (const std::size_t dot = target.find('.'); dot != std::string_view::npos &&
                                                   dss_equal_folded(target.substr(0, dot), "line")) {
      target.remove_prefix(dot + 1);
    }
    // The state the control leaves its switch in is set with the commands on the switch.
    if (!switches.find(target)) {
      add_finding(context, core::new_diagnostic(
          k_read_dss_reference_dropped,
          str_cat("swtcontrol ", object.name, ": switched object `", switched->value, "` is not a switch line")));
    }
  }
}

}  // namespace kelvane::dist::read_internal
