// Tests of the text that may be absent: it behaves as std::optional<std::string> for every length,
// held in place or in a heap block, and keeps the empty text apart from no text.
#include "core/validation/optional_text.h"
#include "core/validation/text_samples.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvane::core {
namespace {

using text_samples::text_of;

// No text, then lengths around std::string's in-place limit (15), ours (30), and a long one.
std::vector<std::optional<std::string>> values(char seed) {
  // Starts with no text, followed by seven lengths. The text of length 0 is a value of its own and
  // must not be mixed up with the absent one before it. The seed lets a test tell the texts of two
  // lists apart.
  std::vector<std::optional<std::string>> all{std::nullopt};
  for (const std::size_t size : {0, 1, 15, 16, 30, 31, 200}) all.emplace_back(text_of(size, seed));
  return all;
}

// Turns a model value into the type under test: absent by the default constructor, present from a
// view.
OptionalText made_from(const std::optional<std::string>& value) {
  if (!value) return OptionalText();
  return OptionalText(std::string_view(*value));
}

// The text held matches the std::optional<std::string> it stands for.
void expect_holds(const OptionalText& text, const std::optional<std::string>& value) {
  // Stops before the text is dereferenced if presence differs. A failed ASSERT leaves only this
  // helper, so the calling test goes on.
  ASSERT_EQ(text.has_value(), value.has_value());
  EXPECT_EQ(static_cast<bool>(text), value.has_value());
  EXPECT_EQ(text == std::nullopt, !value.has_value());
  if (value) {
    EXPECT_EQ(*text, *value);
    EXPECT_EQ(text.value(), *value);
    EXPECT_EQ(text.value_or("other"), *value);
    EXPECT_TRUE(text == *value);
    EXPECT_TRUE(text == std::string_view(*value));
  } else {
    EXPECT_THROW((void)text.value(), std::bad_optional_access);
    EXPECT_EQ(text.value_or("other"), "other");
    // An absent text differs even from an empty view, which would be easy to confuse with it.
    EXPECT_FALSE(text == std::string_view());
  }
}

TEST(OptionalText, HoldsEveryLengthAndKeepsEmptyApartFromAbsent) {
  // With up to 30 bytes of text held in the object, only two bytes remain for anything else it
  // must record.
  static_assert(sizeof(OptionalText) == 32);
  for (const auto& value : values('a')) {
    SCOPED_TRACE(value ? std::to_string(value->size()) : "absent");
    expect_holds(made_from(value), value);
    if (value) {
      expect_holds(OptionalText(*value), value);
      const OptionalText from_pointer(value->c_str());
      // The expected text is read back from the same pointer, so both sides end at the first NUL.
      expect_holds(from_pointer, std::string(value->c_str()));
      // Up to 30 bytes in the object itself, a longer text in a block of its own.
      const OptionalText held(*value);
      // The text is in place if its first byte lies within the object's own bytes. Length 30 must
      // fall inside this range and 31 outside it.
      const char* const start = reinterpret_cast<const char*>(&held);
      const bool in_place = (*held).data() >= start && (*held).data() < start + sizeof held;
      EXPECT_EQ(in_place, value->size() <= 30);
    }
  }
  const OptionalText empty("");
  const OptionalText absent(std::nullopt);
  EXPECT_TRUE(empty.has_value());
  EXPECT_TRUE((*empty).empty());
  EXPECT_FALSE(absent.has_value());
  EXPECT_FALSE(empty == absent);
  EXPECT_EQ(empty.value_or("other"), "");
  EXPECT_FALSE(OptionalText().has_value());
}

TEST(OptionalText, CopiesMovesAssignsAndSwapsBetweenEveryPair) {
  for (const auto& before : values('b')) {
    for (const auto& after : values('x')) {
      SCOPED_TRACE(::testing::Message() << (before ? std::to_string(before->size()) : "absent") << " -> "
                                        << (after ? std::to_string(after->size()) : "absent"));
      const OptionalText source = made_from(after);
      OptionalText copied = made_from(before);
      copied = source;
      expect_holds(copied, after);
      expect_holds(source, after);
      const OptionalText copy(source);
      expect_holds(copy, after);

      // A moved-from text is absent if it was, else present and empty, as std::optional leaves it.
      std::optional<std::string> moved_value = after;
      // The std::optional is moved first and moved_value is then used on purpose: it keeps its
      // presence, and what it still holds is the expectation for the moved-from texts below.
      const std::optional<std::string> moved_to = std::move(moved_value);
      OptionalText gone = made_from(after);
      OptionalText moved = made_from(before);
      moved = std::move(gone);
      expect_holds(moved, moved_to);
      expect_holds(gone, moved_value);  // NOLINT(bugprone-use-after-move)
      OptionalText gone_again = made_from(after);
      const OptionalText built(std::move(gone_again));
      expect_holds(built, after);
      expect_holds(gone_again, moved_value);  // NOLINT(bugprone-use-after-move)

      OptionalText assigned = made_from(before);
      if (after) {
        assigned = std::string_view(*after);
        expect_holds(assigned, after);
        // Goes back to the old value, so that each form of assignment starts from `before` and not
        // from the result of the last one.
        assigned = made_from(before);
        assigned = *after;
        expect_holds(assigned, after);
        assigned = made_from(before);
        // emplace returns the new text, which is checked before the object itself.
        EXPECT_EQ(assigned.emplace(*after), *after);
        expect_holds(assigned, after);
      } else {
        assigned = std::nullopt;
        expect_holds(assigned, after);
        assigned = made_from(before);
        assigned.reset();
        expect_holds(assigned, after);
      }

      OptionalText left = made_from(before);
      OptionalText right = made_from(after);
      swap(left, right);
      expect_holds(left, after);
      expect_holds(right, before);
      // The member swap undoes the free one, so both sides must end as they began.
      left.swap(right);
      expect_holds(left, before);
      expect_holds(right, after);
    }
  }
}

TEST(OptionalText, AssignsFromItselfAndFromAViewOfItself) {
  for (const auto& value : values('c')) {
    SCOPED_TRACE(value ? std::to_string(value->size()) : "absent");
    OptionalText held = made_from(value);
    OptionalText& same = held;
    held = same;
    expect_holds(held, value);
    // Moving a text onto itself must keep it, which is more than std::string promises.
    held = std::move(same);
    expect_holds(held, value);
    held.swap(same);
    expect_holds(held, value);
    if (value) {
      // A part of its own text, whose bytes the assignment must read before it lets them go.
      const std::size_t half = value->size() / 2;
      // For 200 bytes the view covers the last 100 of the text's own block, and the result needs a
      // block as well. For 31 it leaves 16 bytes, so the text changes from a block to being held
      // in place while it is being read.
      held = (*held).substr(half);
      expect_holds(held, value->substr(half));
      // The assignment above shortened the text, so it is made anew before emplace gets the same
      // kind of view.
      held = made_from(value);
      held.emplace((*held).substr(half));
      expect_holds(held, value->substr(half));
    }
  }
}

TEST(OptionalText, ComparesAsStdOptionalOfString) {
  // Two lists with different seeds give texts of equal length but different bytes, while the
  // absent and empty values occur in both and must compare equal across them.
  std::vector<std::optional<std::string>> all = values('d');
  for (const auto& value : values('e')) all.push_back(value);
  // This text and the next differ from one in the list only by a last byte added or missing, so
  // the bytes they share must not be enough for equality.
  all.emplace_back(text_of(200, 'd') + "a");
  all.emplace_back(text_of(30, 'd').substr(0, 29));
  for (const auto& left : all) {
    for (const auto& right : all) {
      const OptionalText left_text = made_from(left);
      const OptionalText right_text = made_from(right);
      ASSERT_EQ(left_text == right_text, left == right);
      ASSERT_EQ(left_text != right_text, left != right);
      // Compares directly with the standard optional, in both operand orders, without making an
      // OptionalText of it first.
      ASSERT_EQ(left_text == right, left == right);
      ASSERT_EQ(right == left_text, right == left);
      ASSERT_EQ(left_text != right, left != right);
      // Only the right side must be present here. An absent left text is still compared, and must
      // differ even from an empty string.
      if (right) {
        ASSERT_EQ(left_text == std::string_view(*right), left == *right);
        ASSERT_EQ(std::string_view(*right) == left_text, *right == left);
        ASSERT_EQ(left_text != *right, left != *right);
      }
    }
  }
}

}  // namespace
}  // namespace kelvane::core
