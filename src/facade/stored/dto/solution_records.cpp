// Stored records of solutions: the termination's tag reader.
#include "facade/stored/dto/solution_records.h"

#include <span>
#include <type_traits>

#include "core/json/record.h"
#include "facade/stored/dto/lookup.h"

namespace kelvane::facade::stored {

namespace {

// Turns the stored termination into a TerminationKind, from JSON text or from a held value, and
// compiles the ten solution bodies once. TerminationCodec::read checks the outer value, lets a
// RecordReader walk the members by k_termination_shape, and passes the tag to
// read_termination_tag. Writing does not use that shape but the member table in the header, so
// both must name the same key.
constexpr json::MemberRule k_termination_rules[] = {json::member_required("kind")};
constexpr json::RecordShape k_termination_shape{"Termination", k_termination_rules, json::UnknownMembers::skip};
constexpr std::string_view k_expect_termination = "internally tagged enum Termination";

// The tag word: a string over text; on a held value also its position.
template <class Source>
json::Result<TerminationKind> read_termination_tag(Source& source) {
  if constexpr (std::is_same_v<Source, json::Reader>) {
    KEL_ASSIGN_OR_RETURN(json::ValueKind kind, source.peek_kind());
    if (kind != json::ValueKind::string) {
      KEL_ASSIGN_OR_RETURN(json::Unexpected found, source.read_unexpected());
      return source.locate(json::invalid_type(found, json::k_expect_variant_identifier));
    }
    KEL_ASSIGN_OR_RETURN(std::string_view word, source.read_string());
    json::Result<std::size_t> index =
        json::match_variant(word, std::span<const std::string_view>(k_termination_tokens));
    if (!index.ok()) return source.locate(std::move(index).error());
    // The position is cast straight to the enum, so k_termination_tokens must keep enumerator
    // order: "infeasible" matches at 2 and becomes TerminationKind::infeasible.
    return static_cast<TerminationKind>(*index);
  } else {
    KEL_ASSIGN_OR_RETURN(std::uint8_t index, match_termination_tag_buffered(source.take()));
    return static_cast<TerminationKind>(index);
  }
}

}  // namespace

template <class Source>
json::Result<Termination> TerminationCodec::read(Source& source) {
  // A termination is an internally tagged union: a value that is neither an object nor an array
  // is refused as such, not as a record.
  KEL_ASSIGN_OR_RETURN(json::ValueKind kind, source.peek_kind());
  if (kind != json::ValueKind::object && kind != json::ValueKind::array) {
    // For a scalar such as 7 this call is made for its error, which carries the expected text;
    // KEL_TRY returns it before any RecordReader exists.
    KEL_TRY(source.begin_object(json::Expected(k_expect_termination)));
  }
  json::RecordReader<Source> record(source, k_termination_shape);
  KEL_TRY(record.open());
  Termination termination;
  while (true) {
    KEL_ASSIGN_OR_RETURN(std::size_t index, record.next());
    if (index == json::RecordReader<Source>::k_end) break;
    // The shape has one rule, so an index other than k_end can only mean `kind`. A second rule
    // would need a switch on index here.
    KEL_ASSIGN_OR_RETURN(termination.kind, read_termination_tag(source));
  }
  return termination;
}

template json::Result<Termination> TerminationCodec::read(json::Reader&);
// The body of read is visible only in this source file, so other files link against these two
// instantiations.
template json::Result<Termination> TerminationCodec::read(json::HeldReader&);

void TerminationCodec::write(json::Writer& writer, const Termination& termination) {
  write_record(writer, termination);
}

}  // namespace kelvane::facade::stored

namespace kelvane::facade {

KELVANE_RECORD_CODE(template, stored::DcPfSolution);
KELVANE_RECORD_CODE(template, stored::AcPfSolution);
KELVANE_RECORD_CODE(template, stored::DcOpfSolution);
KELVANE_RECORD_CODE(template, stored::AcOpfSolution);
KELVANE_RECORD_CODE(template, stored::SocwrOpfSolution);
KELVANE_RECORD_CODE(template, stored::McAcPfSolution<dist::MulticonductorNetwork>);
KELVANE_RECORD_CODE(template, stored::McAcOpfSolution<dist::MulticonductorNetwork>);
KELVANE_RECORD_CODE(template, stored::LinDist3FlowPfSolution<dist::MulticonductorNetwork>);
KELVANE_RECORD_CODE(template, stored::LinDist3FlowOpfSolution<dist::MulticonductorNetwork>);
// Each line here pairs with an extern template line in the header.
KELVANE_RECORD_CODE(template, stored::AcScucSolution);

}  // namespace kelvane::facade
