// Code grammar and the validated identifier types.
#include "core/validation/identifiers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/test_support.h"

namespace kelvane::core {
namespace {

// Feeds well-formed and malformed texts to the functions that make codes and identifiers, and
// checks either the text kept or the exact error code and message. Length limits are probed at the
// last size accepted and the first refused. Component identities are checked against a model: each
// is built from a pair of strings, and its equality, order, copies and moves must match those of
// the pair, or of a std::optional of the pair for the optional form. Short, long and very many
// types are used because the way a type is stored must not show in the results.
TEST(DiagnosticCodeGrammar, AcceptsAndRejectsByTheRules) {
  struct Case {
    std::string text;
    bool valid;
  };
  // A code needs at least three nonempty segments joined by dots, made of upper case ASCII
  // letters, digits and underscores. Only the first segment must begin with a letter: `A.1B.C` and
  // `A._B.C` pass, while `1A.B.C` and `_A.B.C` fail.
  const Case cases[] = {
      {"A.B.C", true},        {"A.B.C.D", true},  {"A1.B.C", true},     {"A.1B.C", true},
      {"A._B.C", true},       {"READ.IO.OPEN", true},
      {"A.B", false},         {"a.B.C", false},   {"A..B.C", false},    {".A.B.C", false},
      {"A.B.C.", false},      {"", false},        {"A.B-C.D", false},   {"A.B.c", false},
      {"A.\xC3\x84.C", false}, {"1A.B.C", false}, {"_A.B.C", false},    {"A B.C.D", false},
  };
  for (const Case& c : cases) {
    // The grammar check and the constructor agree here because these texts are all far below the
    // length bound; the next test shows where they part.
    EXPECT_EQ(is_stable_diagnostic_code(c.text), c.valid) << c.text;
    EXPECT_EQ(new_diagnostic_code(c.text).ok(), c.valid) << c.text;
  }
}

TEST(DiagnosticCodeGrammar, LengthBoundAndDisplayCut) {
  // Four bytes of prefix and 251 letters make 255, the longest code accepted.
  std::string code = "A.B." + std::string(251, 'C');
  ASSERT_EQ(code.size(), 255u);
  ASSERT_OK_AND_ASSIGN(DiagnosticCode accepted, new_diagnostic_code(code));
  EXPECT_EQ(accepted.text(), code);

  code += 'C';
  EXPECT_TRUE(is_stable_diagnostic_code(code));  // the grammar alone has no bound
  // The refused code has 256 bytes. Its message quotes the first 160 and ends with an ellipsis,
  // written as its three UTF-8 bytes, so that a long input cannot swell the message.
  ASSERT_ERROR("REQUEST.DIAGNOSTIC.INVALID_CODE",
               "invalid diagnostic code `" + code.substr(0, 160) + "\xE2\x80\xA6`", new_diagnostic_code(code));

  // Refused for its lower case letters, not for its length. At 100 bytes it is quoted whole,
  // without an ellipsis.
  const std::string hundred = "a" + std::string(99, 'x');
  ASSERT_ERROR("REQUEST.DIAGNOSTIC.INVALID_CODE", "invalid diagnostic code `" + hundred + "`",
               new_diagnostic_code(hundred));
}

TEST(BoundedIdentifiers, DiagnosticAndSourceIds) {
  // The bound itself is accepted; one more byte, 65,537 in all, is refused below.
  const std::string max(65'536, 'x');
  EXPECT_OK(new_diagnostic_id(max));
  EXPECT_OK(new_source_id(max));
  // Spaces, dots, slashes and bytes outside ASCII are accepted: a source ID is bounded text, not a
  // checked path.
  EXPECT_OK(new_source_id("a b/../\xC3\xA9.x"));
  // The explicit lengths keep the NUL bytes in the strings. Without the 3, the literal would end
  // at the NUL and leave the valid text `a`.
  for (const std::string& bad : {std::string{}, max + "x", std::string{"a\0b", 3}, std::string{"\0", 1}}) {
    ASSERT_ERROR("REQUEST.RECORD.INVALID_IDENTIFIER", "diagnostic ID must be nonempty and bounded",
                 new_diagnostic_id(bad));
    ASSERT_ERROR("REQUEST.RECORD.INVALID_IDENTIFIER", "source ID must be nonempty and bounded", new_source_id(bad));
  }
  ASSERT_OK_AND_ASSIGN(SourceId id, new_source_id("/input"));
  EXPECT_EQ(id.text(), "/input");
  EXPECT_EQ(debug_string(id), "SourceId(\"/input\")");
}

TEST(BoundedIdentifiers, ComponentIds) {
  const std::string max(65'536, 'p');
  // The bound holds for each part by itself, so an identity may carry two texts of 65,536 bytes.
  ASSERT_OK_AND_ASSIGN(ComponentId both_max, new_component_id(max, max));
  EXPECT_EQ(both_max.local_id().size(), 65'536u);
  ASSERT_OK_AND_ASSIGN(ComponentId bus, new_component_id("bus", "7"));
  EXPECT_EQ(bus.to_string(), "bus/7");
  // One message serves both parts, so it does not tell whether the type or the local id was
  // refused.
  const char* message = "a component type and local identity must both be nonempty and bounded";
  ASSERT_ERROR("VALIDATE.COMPONENT.INVALID_ID", message, new_component_id("bus", ""));
  ASSERT_ERROR("VALIDATE.COMPONENT.INVALID_ID", message, new_component_id(std::string{"b\0s", 3}, "1"));
  ASSERT_ERROR("VALIDATE.COMPONENT.INVALID_ID", message, new_component_id("bus", max + "p"));
  EXPECT_EQ(new_component_id("bus", "").error().category(), ErrorCategory::Data);
}

// Both ways of making an identity (from two texts, or from a type checked once) take and refuse the
// same texts: the bounds count bytes, NUL anywhere refuses, other bytes (UTF-8 or not) are kept as given.
TEST(BoundedIdentifiers, ComponentIdRulesAgreeForBothForms) {
  const std::string max(65'536, 'p');
  std::string max_two_byte;
  // Each round adds one two-byte character, so 32,768 rounds give exactly 65,536 bytes. One more
  // character makes 65,538 and is refused, though the count of characters is far below the bound.
  for (int i = 0; i < 32'768; ++i) max_two_byte += "\xC3\xA9";
  struct Case {
    std::string text;
    bool valid;
  };
  // The text cut to 65,535 bytes plus a NUL is exactly as long as the bound allows, so only the
  // NUL in its last place can refuse it. The explicit lengths of 4 keep the other NUL bytes from
  // ending their literals.
  const Case cases[] = {
      {"", false},
      {std::string(1, '\0'), false},
      {std::string("bus\0", 4), false},
      {std::string("\0bus", 4), false},
      {max.substr(0, 65'535) + std::string(1, '\0'), false},
      {"b", true},
      {max, true},
      {max + "p", false},
      {max_two_byte, true},
      {max_two_byte + "\xC3\xA9", false},
      {"\xFF\xFE", true},
      {"\xC3", true},
      {"\xE4\xB8\xAD\xE6\x96\x87", true},
      {" padded ", true},
  };
  const char* message = "a component type and local identity must both be nonempty and bounded";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.size());
    // As the local id under a good type, both forms.
    ASSERT_OK_AND_ASSIGN(ComponentType load, new_component_type("load"));
    const Result<ComponentId> from_texts = new_component_id("load", c.text);
    const Result<ComponentId> from_type = new_component_id(load, c.text);
    // A mismatch has to end the test here, since the branches below read a value or an error
    // according to c.valid.
    ASSERT_EQ(from_texts.ok(), c.valid);
    ASSERT_EQ(from_type.ok(), c.valid);
    if (c.valid) {
      EXPECT_EQ(from_type.value(), from_texts.value());
      EXPECT_EQ(from_type.value().local_id(), c.text);
      EXPECT_EQ(from_type.value().component_type(), "load");
    } else {
      ASSERT_ERROR("VALIDATE.COMPONENT.INVALID_ID", message, from_texts);
      ASSERT_ERROR("VALIDATE.COMPONENT.INVALID_ID", message, from_type);
    }
    // As the type, under a good local id.
    const Result<ComponentType> type = new_component_type(c.text);
    ASSERT_EQ(type.ok(), c.valid);
    ASSERT_EQ(new_component_id(c.text, "7").ok(), c.valid);
    if (c.valid) {
      const Result<ComponentId> made = new_component_id(type.value(), "7");
      ASSERT_TRUE(made.ok());
      EXPECT_EQ(made.value(), new_component_id(c.text, "7").value());
      EXPECT_EQ(made.value().component_type(), c.text);
      // The form for a local id found bounded already makes the same identity.
      const ComponentId bounded = bounded_component_id(type.value(), "7");
      EXPECT_EQ(bounded, made.value());
      EXPECT_EQ(bounded.component_type(), c.text);
    } else {
      ASSERT_ERROR("VALIDATE.COMPONENT.INVALID_ID", message, type);
    }
  }
}

// An identity keeps its type after the checked type it was made from is gone, for pooled (short)
// and unpooled (long) types alike, and through copies and moves of the type.
TEST(BoundedIdentifiers, IdentitiesOutliveTheirCheckedType) {
  for (const std::string& text : {std::string("outliving_kind"), std::string(300, 't')}) {
    // The optional lets the test end the life of the type at a chosen point. The reset destroys
    // only the moved-from object; the identities are made from the one that took over its text.
    std::optional<ComponentType> type;
    type.emplace(new_component_type(text).value());
    ComponentType moved(std::move(*type));
    type.reset();
    std::vector<ComponentId> made;
    for (int i = 0; i < 3; ++i) made.push_back(new_component_id(moved, std::to_string(i)).value());
    // Takes a local id already known to be within bounds and returns the identity itself, not a
    // Result, so there is nothing to unwrap.
    made.push_back(bounded_component_id(moved, "a_local_id_longer_than_fifteen_bytes"));
    const ComponentId copy = made[1];
    { ComponentType gone(std::move(moved)); }
    // By now the last checked type is gone: `gone` took it over and was destroyed at the end of
    // its braces. What is read here must therefore be kept alive by the identities.
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(made[i].component_type(), text);
      EXPECT_EQ(made[i].local_id(), std::to_string(i));
    }
    EXPECT_EQ(made[3].component_type(), text);
    EXPECT_EQ(made[3].local_id(), "a_local_id_longer_than_fifteen_bytes");
    EXPECT_EQ(copy, made[1]);
    // The types are equal, so the local ids "0" and "2" decide the order.
    EXPECT_LT(made[0], made[2]);
  }
}

// Types are held apart from the identity (pooled when short and while the pool has room, else by
// the identity itself); identities must still compare, order, copy and move by their two texts.
TEST(BoundedIdentifiers, ComponentIdsBehaveAsTheirTwoTexts) {
  // The model: ids[i] is built from texts[i], so one index names the same identity in both lists.
  std::vector<std::pair<std::string, std::string>> texts;
  const std::string long_type(70, 't');  // longer than any pooled type
  // Some types are prefixes of others, `bus` of `busbar_section` and long_type of long_type + "a",
  // so a comparison must go on to the end of the shorter text and then look at the lengths.
  for (const std::string& type : {std::string("bus"), std::string("busbar_section"), long_type, long_type + "a",
                                  std::string("voltage_level_of_a_long_name")}) {
    // The order is by bytes, not by number: "10" falls between "1" and "2". The pairs that differ
    // only in their last byte cannot be told apart by a comparison of their first bytes alone.
    for (const char* local : {"1", "10", "2", "\xC3\xA9", "same_first_eight_1", "same_first_eight_0",
                              "a_local_id_of_thirty_bytes_oke", "a_local_id_of_thirty_one_bytes1",
                              "a_local_id_held_outside_the_identity_1", "a_local_id_held_outside_the_identity_0"}) {
      texts.emplace_back(type, local);
    }
  }
  // More distinct types than the pool holds: the later ones are held by their identities.
  for (int i = 0; i < 1100; ++i) texts.emplace_back("kind_" + std::to_string(i), "x");
  // Repeats two identities already in the list. Their place at the end matters, because the check
  // further down finds them from the back: size - 3 is the last one made by the loop and size - 2
  // is its repeat.
  texts.emplace_back("kind_1099", "x");
  texts.emplace_back("bus", "1");

  std::vector<ComponentId> ids;
  for (const auto& [type, local] : texts) {
    ASSERT_OK_AND_ASSIGN(ComponentId id, new_component_id(type, local));
    ASSERT_EQ(id.component_type(), type);
    ASSERT_EQ(id.local_id(), local);
    ids.push_back(std::move(id));
  }
  // Steps of 7 and 5 sample the 1152 identities: about 38,000 pairs are compared instead of 1.3
  // million, still mixing types made early and late.
  for (std::size_t a = 0; a < ids.size(); a += 7) {
    for (std::size_t b = 0; b < ids.size(); b += 5) {
      ASSERT_EQ(ids[a] == ids[b], texts[a] == texts[b]) << a << " " << b;
      ASSERT_EQ(ids[a] < ids[b], texts[a] < texts[b]) << a << " " << b;
    }
  }
  EXPECT_EQ(ids[ids.size() - 2], ids[ids.size() - 3]);  // a type past the pool's room, made twice

  // Copies, moves and assignments keep the texts; a moved-from identity can be reassigned.
  // Indexes 6 to 9 hold the local ids of 30 bytes and more.
  for (std::size_t i : {std::size_t{0}, std::size_t{6}, std::size_t{7}, std::size_t{8}, std::size_t{12}, ids.size() - 2}) {
    ComponentId copy = ids[i];
    EXPECT_EQ(copy, ids[i]);
    ComponentId moved = std::move(copy);
    EXPECT_EQ(moved, ids[i]);
    // Assigns over a moved-from identity, which must take the new texts as any other would.
    copy = ids[(i + 1) % ids.size()];
    EXPECT_EQ(copy, ids[(i + 1) % ids.size()]);
    copy = std::move(moved);
    EXPECT_EQ(copy, ids[i]);
    // The reference makes the next line a self-assignment, which must leave both texts in place.
    const ComponentId& same = copy;
    copy = same;
    EXPECT_EQ(copy.to_string(), texts[i].first + "/" + texts[i].second);
  }
  // Sorts identities and model separately and compares them place by place. The repeated entries
  // are equal in both texts, so it does not matter which of them comes first.
  std::vector<ComponentId> sorted = ids;
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::pair<std::string, std::string>> expected = texts;
  std::sort(expected.begin(), expected.end());
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    ASSERT_EQ(std::pair(sorted[i].component_type(), std::string(sorted[i].local_id())), expected[i]) << i;
  }
}

TEST(BoundedIdentifiers, ComponentIdsMadeOnSeveralThreadsAgree) {
  // Sized before the threads start and never resized, so each thread can append to its own inner
  // vector without a lock.
  std::vector<std::vector<ComponentId>> made(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < made.size(); ++t) {
    // The index is captured by value because the loop goes on changing its own t while the threads
    // run.
    threads.emplace_back([&made, t] {
      for (int i = 0; i < 2000; ++i) {
        // Four threads make the same 2000 identities over only 40 types, so they often ask for the
        // same type at the same time.
        made[t].push_back(new_component_id("threaded_kind_" + std::to_string(i % 40), std::to_string(i)).value());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Read only after the joins. Equal lists show that identities made on different threads compare
  // equal.
  for (std::size_t t = 1; t < made.size(); ++t) EXPECT_EQ(made[t], made[0]);
  // 1999 % 40 is 39, hence the type in the expected text.
  EXPECT_EQ(made[3][1999].to_string(), "threaded_kind_39/1999");
}

TEST(FormatIds, Grammar) {
  // The first character must be a letter, and hyphens may stand only singly and between segments:
  // `x2-y3` passes, while `1a`, `-a`, `a-` and `a--b` fail.
  for (const char* good : {"psse-rawx", "a", "a1", "x2-y3", "matpower"}) {
    EXPECT_OK(new_format_id(good));
  }
  for (const char* bad : {"Psse", "1a", "-a", "a-", "a--b", "a_b", "a.b", ""}) {
    ASSERT_ERROR("REQUEST.FORMAT.INVALID_ID",
                 "a format ID must be bounded lower case ASCII segments separated by single hyphens",
                 new_format_id(bad));
  }
  // 127 bytes is the longest format ID accepted; 128 is refused.
  EXPECT_OK(new_format_id(std::string(127, 'a')));
  EXPECT_FALSE(new_format_id(std::string(128, 'a')).ok());
}

// An optional identity keeps no flag of its own: it must still behave, state for state, like a
// standard optional of the identity's two texts, whether its type is pooled or held by the identity.
TEST(BoundedIdentifiers, OptionalComponentIdsBehaveAsOptionalTexts) {
  // The build fails if the absent state ever costs extra room beside the identity.
  static_assert(sizeof(OptionalComponentId) == sizeof(ComponentId));
  using Texts = std::optional<std::pair<std::string, std::string>>;
  const std::string long_type(70, 'h');  // longer than any pooled type: held by the identity
  const std::vector<Texts> states = {std::nullopt, Texts{{"bus", "1"}}, Texts{{"bus", "2"}},
                                     Texts{{long_type, "1"}}, Texts{{"line", std::string(40, 'x')}}};
  const auto make = [](const Texts& texts) -> OptionalComponentId {
    if (!texts) return std::nullopt;
    return new_component_id(texts->first, texts->second).value();
  };
  // Compares presence first, through has_value() and the bool conversion alike. The second line
  // reads the texts only if the identity is present, and the model is then known to be present
  // too.
  const auto same = [](const OptionalComponentId& id, const Texts& texts) {
    if (id.has_value() != texts.has_value() || static_cast<bool>(id) != texts.has_value()) return false;
    return !id || (id->component_type() == texts->first && (*id).local_id() == texts->second);
  };
  for (const Texts& from : states) {
    const OptionalComponentId source = make(from);
    ASSERT_TRUE(same(source, from));
    OptionalComponentId copy = source;
    EXPECT_TRUE(same(copy, from));
    OptionalComponentId moved = std::move(copy);
    EXPECT_TRUE(same(moved, from));
    EXPECT_EQ(copy.has_value(), from.has_value());  // a moved-from optional keeps its state
    EXPECT_EQ(source == std::nullopt, !from);
    // The fallback is built even when it is not needed. Its local id occurs in none of the states,
    // so a wrong choice would show.
    EXPECT_EQ(source.value_or(new_component_id("bus", "fallback").value()).local_id(),
              from ? from->second : std::string("fallback"));
    if (!from) {
      EXPECT_THROW((void)source.value(), std::bad_optional_access);
    }
    // Each state meets each of the five, itself included, so the operations below cross between
    // absent, short and long types in both directions. As in std::optional, absent orders before
    // any identity.
    for (const Texts& to : states) {
      const OptionalComponentId other = make(to);
      EXPECT_EQ(source == other, from == to);
      EXPECT_EQ(source != other, from != to);
      EXPECT_EQ(source < other, from < to);
      EXPECT_EQ(source >= other, from >= to);
      // Comparing with a bare identity needs one to dereference. The left side may still be
      // absent, and is then unequal to it and less than it.
      if (to) {
        EXPECT_EQ(source == *other, from == to);
        EXPECT_EQ(source < *other, from < to);
        EXPECT_EQ(source >= *other, from >= to);
      }
      OptionalComponentId assigned = make(to);
      assigned = source;
      EXPECT_TRUE(same(assigned, from));
      OptionalComponentId move_assigned = make(to);
      // The move works on a copy because source is needed again for the next state.
      OptionalComponentId taken = source;
      move_assigned = std::move(taken);
      EXPECT_TRUE(same(move_assigned, from));
      OptionalComponentId swapped = make(to);
      OptionalComponentId partner = source;
      // When only one side is present, the swap has to hand the identity over and leave its old
      // holder absent.
      swapped.swap(partner);
      EXPECT_TRUE(same(swapped, from));
      EXPECT_TRUE(same(partner, to));
      if (from) {
        OptionalComponentId value_assigned = make(to);
        value_assigned = *source;
        EXPECT_TRUE(same(value_assigned, from));
        OptionalComponentId emplaced = make(to);
        emplaced.emplace(*source);
        EXPECT_TRUE(same(emplaced, from));
      }
      OptionalComponentId cleared = make(to);
      cleared.reset();
      EXPECT_TRUE(same(cleared, std::nullopt));
      // Fills the optional again after a reset and then clears it by assignment, so the same
      // object goes through both ways of becoming absent.
      cleared = make(from);
      EXPECT_TRUE(same(cleared, from));
      cleared = std::nullopt;
      EXPECT_FALSE(cleared.has_value());
    }
  }
  const OptionalComponentId held(new_component_id(long_type, "7").value());
  EXPECT_EQ(held->to_string(), long_type + "/7");
  // The three elements start absent and only the middle one is filled, so the growth has to carry
  // over both states.
  std::vector<OptionalComponentId> list(3);
  list[1] = new_component_id("bus", "3").value();
  list.resize(40);  // moved into new room
  EXPECT_FALSE(list[0]);
  EXPECT_EQ(list[1]->to_string(), "bus/3");
  // Elements added by the resize start out absent.
  EXPECT_FALSE(list[39]);
}

}  // namespace
}  // namespace kelvane::core
