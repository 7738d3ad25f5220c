/*
 * Checks that holders of a block share one value, that changing a shared value copies it first,
 * and that the value is freed with its last holder. `Counted` supplies the evidence: its `live`
 * count shows when a value is made or freed, while `get` and `shares_with` show who holds what.
 * Each test keeps its holders in an inner scope and then expects `live` to be 0, which also gives
 * the next test a clean start.
 */
#include "core/records/shared_block.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace kelvane::core {
namespace {

// Counts live values, so a test sees each value made and freed exactly once.
struct Counted {
  // A plain int is enough: the threads below copy holders, not values, and `origin` keeps the
  // value alive until they have joined.
  static inline int live = 0;
  std::string text;
  Counted() { ++live; }
  explicit Counted(std::string t) : text(std::move(t)) { ++live; }
  Counted(const Counted& other) : text(other.text) { ++live; }
  Counted(Counted&& other) noexcept : text(std::move(other.text)) { ++live; }
  ~Counted() { --live; }
};

TEST(SharedBlock, CopiesShareAndAChangeCopiesFirst) {
  {
    SharedBlock<Counted> none;
    EXPECT_EQ(none.get(), nullptr);
    EXPECT_TRUE(none.sole());
    EXPECT_TRUE(none.shares_with(SharedBlock<Counted>()));

    SharedBlock<Counted> first(Counted("a"));
    SharedBlock<Counted> second = first;
    EXPECT_EQ(Counted::live, 1);
    EXPECT_TRUE(second.shares_with(first));
    EXPECT_FALSE(first.sole());

    second.edit().text = "b";
    EXPECT_EQ(Counted::live, 2);
    EXPECT_EQ(first.get()->text, "a");
    EXPECT_EQ(second.get()->text, "b");
    EXPECT_TRUE(first.sole());
    EXPECT_TRUE(second.sole());
    // The sole holder changes its value in place.
    const Counted* const held = second.get();
    second.edit().text = "c";
    EXPECT_EQ(second.get(), held);

    // Editing an empty holder makes a default value first, so there are three: "a", "c" and
    // "made".
    none.edit().text = "made";
    EXPECT_EQ(Counted::live, 3);
    none = first;
    EXPECT_EQ(Counted::live, 2);
    first.reset();
    EXPECT_EQ(first.get(), nullptr);
    EXPECT_EQ(none.get()->text, "a");
    EXPECT_TRUE(none.sole());

    SharedBlock<Counted> moved = std::move(none);
    EXPECT_EQ(none.get(), nullptr);
    EXPECT_EQ(moved.get()->text, "a");
    moved.set(Counted("d"));
    EXPECT_EQ(Counted::live, 2);
    // Self-assignment must not drop the value before taking it again.
    SharedBlock<Counted>& same = moved;
    moved = same;
    EXPECT_EQ(moved.get()->text, "d");
  }
  EXPECT_EQ(Counted::live, 0);
}

// Holders copied and dropped on several threads at once free the value once, after the last.
TEST(SharedBlock, CountHoldsAcrossThreads) {
  {
    const SharedBlock<Counted> origin(Counted("shared"));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&origin] {
        for (int i = 0; i < 10000; ++i) {
          SharedBlock<Counted> copy = origin;
          SharedBlock<Counted> again = copy;
          copy.reset();
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_TRUE(origin.sole());
    EXPECT_EQ(Counted::live, 1);
  }
  EXPECT_EQ(Counted::live, 0);
}

}  // namespace
}  // namespace kelvane::core
