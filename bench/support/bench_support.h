// What the native benchmarks share: where the public cases and the scratch files are, reading a
// file whole, and the best thread CPU time of repeated work.
#pragma once

#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace kelvane::bench {

namespace fs = std::filesystem;

// The public cases in the project's fixtures (tests/data/public/<format>), found from the program's
// own folder (<clone>/build/<kind>/bench/) or from the working folder; the variable
// `override_variable` first.
inline fs::path public_cases_folder(const char* format, const char* override_variable) {
  if (const char* folder = std::getenv(override_variable)) return folder;
  const fs::path tail = fs::path("tests") / "data" / "public" / format;
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (!error) {
    const fs::path in_clone = program.parent_path() / ".." / ".." / ".." / tail;
    if (fs::is_directory(in_clone, error)) return in_clone;
  }
  return tail;
}

// The public MATPOWER cases; $KELVANE_MATPOWER_CASES first.
inline fs::path cases_folder() { return public_cases_folder("matpower", "KELVANE_MATPOWER_CASES"); }

// Where benchmarks leave their inputs: $KELVANE_BENCH_DIR, else the temporary folder.
inline fs::path work_folder() {
  if (const char* folder = std::getenv("KELVANE_BENCH_DIR")) return folder;
  return fs::temp_directory_path();
}

inline bool read_file(const fs::path& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  text = bytes.str();
  return true;
}

// CPU time of the calling thread, in ms (the machine may be shared).
inline double thread_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The best of `repeats` runs of `work`, in ms of thread CPU time.
template <class Work>
double best_ms(int repeats, Work&& work) {
  double best = 1e300;
  for (int i = 0; i < repeats; ++i) {
    const double start = thread_cpu_ms();
    work();
    best = std::min(best, thread_cpu_ms() - start);
  }
  return best;
}

// The best of seven runs.
template <class Work>
double best_ms(Work&& work) {
  return best_ms(7, work);
}

}  // namespace kelvane::bench
