// Reads that fail part-way (an allocation refused at each point in turn) leave nothing behind that
// a later read of the same thread takes up: the next read gives what a read on a fresh thread gives.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/validation/text.h"
#include "dist/dss/raw.h"
#include "dist/dss/read.h"

namespace {

// Allocations of this thread left before one is refused; negative while nothing is to be refused.
thread_local long allocations_left = -1;

}  // namespace

// Every form of the global allocation functions is replaced (throwing and nothrow, single and array,
// sized, aligned), all over malloc and free: a form left out would be served by the runtime (the
// sanitizers' own allocator among them) and its block then freed here, or the other way round. This
// file is built into an executable of its own, so the replacement reaches no other test.
// The compiler, seeing a block of `operator new` reach `free`, would take it for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {

void* refusable_block(std::size_t size, std::size_t alignment) noexcept {
  if (allocations_left >= 0 && allocations_left-- == 0) return nullptr;
  if (size == 0) size = 1;
  if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
  // aligned_alloc wants a size that is a multiple of the alignment.
  return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

void* block_or_throw(std::size_t size, std::size_t alignment) {
  if (void* block = refusable_block(size, alignment)) return block;
  throw std::bad_alloc{};
}

}  // namespace

void* operator new(std::size_t size) { return block_or_throw(size, 0); }
void* operator new[](std::size_t size) { return block_or_throw(size, 0); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return block_or_throw(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return block_or_throw(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return refusable_block(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return refusable_block(size, 0); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return refusable_block(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return refusable_block(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { std::free(block); }
#pragma GCC diagnostic pop

namespace kelvane::dist {
namespace {

DssReadResult read_whole(std::string_view text) { return read_dss(parse_dss_case(text, "/input", std::nullopt)); }

// The typed read of `failing` with its `refused`-th allocation refused; false when the read needed
// fewer allocations than that and ended whole.
bool read_fails_at(std::string_view failing, long refused) {
  RawScript script = parse_dss_case(failing, "/input", std::nullopt);
  allocations_left = refused;
  bool threw = false;
  try {
    (void)read_dss(std::move(script));
  } catch (const std::bad_alloc&) {
    threw = true;
  }
  allocations_left = -1;
  return threw;
}

std::string one_regulator(std::string_view more) {
  return core::str_cat("New Transformer.T1 phases=1 windings=2 buses=[650.1 RG60.1] kvs=[7.2 7.2] kvas=[1666 1666] "
                       "xhl=1 ",
                       more, "\nNew RegControl.CT1 transformer=T1\n");
}

TEST(DssFailedReadTest, TheNextReadOfTheThreadIsAFreshOne) {
  struct Case {
    std::string_view what;
    std::string before;   // read whole first, so that its values are the thread's last ones
    std::string failing;  // read with one allocation refused, at each place in turn
    std::string after;    // then read again whole, and compared with a read on a fresh thread
  };
  const std::string loads_before =
      "New Load.a bus1=x phases=1 conn=wye kv=2.4 kw=10 pf=0.9\n"
      "New Load.b bus1=x phases=1 conn=wye kv=2.4 kw=10 pf=0.91\n"
      "New Load.c bus1=x phases=1 conn=wye kv=2.4 kw=10 pf=0.92\n"
      "New Load.d bus1=x phases=1 conn=wye kv=2.4 kw=10 pf=0.93\n";
  const Case cases[] = {
      {"regulator marks", one_regulator("%imag=1"), one_regulator(""), one_regulator("")},
      {"load extras", loads_before,
       "New Load.a bus1=x phases=1 conn=wyeeeeeeeeeeeeeeeeeeee kv=2.40000000000000000000 kw=10 pf=0.9\n",
       "New Load.a bus1=x phases=1 conn=wyeeeeeeeeeeeeeeeeeeee kv=2.4 kw=10 pf=0.9\n"},
  };
  for (const Case& c : cases) {
    std::optional<DssReadResult> fresh;
    std::thread{[&] { fresh.emplace(read_whole(c.after)); }}.join();
    long failures = 0;
    for (long refused = 0;; ++refused) {
      (void)read_whole(c.before);
      if (!read_fails_at(c.failing, refused)) break;
      ++failures;
      const DssReadResult after = read_whole(c.after);
      ASSERT_TRUE(after.network == fresh->network) << c.what << ", allocation " << refused;
    }
    EXPECT_GT(failures, 10) << c.what;
  }
}

}  // namespace
}  // namespace kelvane::dist
