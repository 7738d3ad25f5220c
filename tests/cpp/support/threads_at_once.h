// Runs a test's body on several threads that start it together, for tables made on first use.
#pragma once

#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace kelvane::testing {

// Calls `body(t)` for t in [0, count) on `count` threads, each waiting until all have started, and
// returns once all have ended.
template <class Body>
void run_on_threads_at_once(std::size_t count, Body body) {
  std::atomic<std::size_t> waiting{count};
  std::vector<std::thread> threads;
  threads.reserve(count);
  for (std::size_t t = 0; t < count; ++t) {
    threads.emplace_back([&, t] {
      waiting.fetch_sub(1);
      while (waiting.load() != 0) std::this_thread::yield();
      body(t);
    });
  }
  for (std::thread& thread : threads) thread.join();
}

}  // namespace kelvane::testing
