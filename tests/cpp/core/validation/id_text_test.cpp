// Tests of the text of a local id: texts held in place and in a heap block behave as std::string.
#include "core/validation/id_text.h"
#include "core/validation/text_samples.h"

#include <gtest/gtest.h>

#include <atomic>
#include <compare>
#include <memory>
#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace kelvane::core {
namespace {

using text_samples::text_of;

// Around the largest text held in place (30 bytes) and std::string's (15 bytes), and a long one.
const std::size_t k_sizes[] = {0, 1, 15, 16, 29, 30, 31, 200};

TEST(IdText, HoldsEveryLengthAndCopiesAndMovesIt) {
  for (const std::size_t size : k_sizes) {
    SCOPED_TRACE(size);
    const std::string text = text_of(size);
    const IdText made(text);
    EXPECT_EQ(made.view(), text);
    EXPECT_EQ(made.size(), size);
    EXPECT_EQ(made.empty(), size == 0);
    // A text held in place keeps its bytes in the object; a copy of a long one shares its block.
    const IdText copy(made);
    EXPECT_EQ(copy.view(), text);
    const bool in_place = size <= IdText::k_in_place_bytes;
    EXPECT_EQ(copy.view().data() == made.view().data(), !in_place && size > 0);
    const char* const start = reinterpret_cast<const char*>(&copy);
    EXPECT_EQ(copy.view().data() >= start && copy.view().data() < start + sizeof(IdText), in_place);

    IdText source(text);
    const char* const block = source.view().data();
    IdText moved(std::move(source));
    EXPECT_EQ(moved.view(), text);
    EXPECT_TRUE(source.view().empty());  // NOLINT(bugprone-use-after-move): a moved-from text is empty
    // A long text moves its block; one in place is copied.
    if (!in_place) {
      EXPECT_EQ(moved.view().data(), block);
    }
    source = text_of(size, 'k');
    EXPECT_EQ(source.view(), text_of(size, 'k'));
  }
}

TEST(IdText, AssignsBetweenEveryPairOfLengths) {
  for (const std::size_t from : k_sizes) {
    for (const std::size_t to : k_sizes) {
      SCOPED_TRACE(::testing::Message() << from << " -> " << to);
      const std::string before = text_of(from, 'b');
      const std::string after = text_of(to, 'x');
      IdText copied(before);
      const IdText other(after);
      copied = other;
      EXPECT_EQ(copied.view(), after);
      EXPECT_EQ(other.view(), after);

      IdText moved(before);
      IdText gone(after);
      moved = std::move(gone);
      EXPECT_EQ(moved.view(), after);

      IdText viewed(before);
      viewed = std::string_view(after);
      EXPECT_EQ(viewed.view(), after);

      IdText left(before);
      IdText right(after);
      swap(left, right);
      EXPECT_EQ(left.view(), after);
      EXPECT_EQ(right.view(), before);
      left.swap(right);
      EXPECT_EQ(left.view(), before);
      EXPECT_EQ(right.view(), after);
    }
  }
}

TEST(IdText, AssignsFromItselfAndFromAViewOfItself) {
  for (const std::size_t size : k_sizes) {
    SCOPED_TRACE(size);
    const std::string text = text_of(size);
    IdText held(text);
    IdText& same = held;
    held = same;
    EXPECT_EQ(held.view(), text);
    held = std::move(same);
    EXPECT_EQ(held.view(), text);
    held.swap(same);
    EXPECT_EQ(held.view(), text);
    // A part of its own text, whose bytes the assignment must read before it lets them go.
    held = held.view().substr(size / 2);
    EXPECT_EQ(held.view(), std::string_view(text).substr(size / 2));
  }
}

// A shared block lives as long as its last holder, whichever goes first and whatever replaces the
// others, from one thread or many at once (the sanitizer builds see a block freed early or never).
TEST(IdText, SharedBlocksLiveAsLongAsTheirLastHolder) {
  const std::string text = text_of(200);
  {
    auto first = std::make_unique<IdText>(text);
    IdText second(*first);
    IdText third;
    third = second;
    first.reset();
    EXPECT_EQ(second.view(), text);
    second = std::string_view("short");
    EXPECT_EQ(third.view(), text);
    IdText fourth(std::move(third));
    EXPECT_EQ(fourth.view(), text);
    third = fourth;
    fourth = third;  // the same block on both sides
    EXPECT_EQ(fourth.view(), text);
    EXPECT_EQ(third.view(), text);
  }
  const IdText shared(text);
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      std::vector<IdText> copies;
      for (int i = 0; i < 2000; ++i) {
        copies.push_back(shared);
        if (i % 3 == 0) copies.erase(copies.begin());
      }
      for (const IdText& copy : copies) {
        if (copy.view() != text) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(shared.view(), text);
}

TEST(IdText, ComparesAsStdStringOnRandomTexts) {
  std::mt19937 random(20270102);
  std::uniform_int_distribution<int> length(0, 40);
  // Few distinct bytes, so that texts often share long prefixes; the high byte orders above the others.
  const char bytes[] = {'a', 'b', '\0', static_cast<char>(0xF0)};
  std::uniform_int_distribution<int> pick(0, 3);
  std::vector<std::string> texts;
  for (int index = 0; index < 300; ++index) {
    std::string text(static_cast<std::size_t>(length(random)), 'a');
    for (char& byte : text) byte = bytes[pick(random)];
    texts.push_back(text);
  }
  texts.push_back(text_of(200));
  texts.push_back(text_of(200) + "a");
  for (std::size_t left = 0; left < texts.size(); ++left) {
    const IdText left_text(texts[left]);
    for (std::size_t right = left; right < texts.size(); ++right) {
      const IdText right_text(texts[right]);
      ASSERT_EQ(left_text == right_text, texts[left] == texts[right]) << left << " " << right;
      ASSERT_EQ(left_text <=> right_text, texts[left] <=> texts[right]) << left << " " << right;
      ASSERT_EQ(right_text <=> left_text, texts[right] <=> texts[left]) << left << " " << right;
    }
  }
}

}  // namespace
}  // namespace kelvane::core
