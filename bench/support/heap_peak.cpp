// The heap bytes a process holds, and the most it held since a mark: a library preloaded into a
// benchmark's child process (LD_PRELOAD) in front of glibc's allocator, whose every allocation
// passes through here to glibc's own entry points. The peak memory of a read is then what the read
// allocates, whatever pages the allocator or the interpreter held before it: resident memory counts
// the pages a read touches anew, which depends on the free room the process's heap had before
// (an interpreter that compiled its modules at import leaves more than one that loaded them
// compiled). Read through ctypes: `kelvane_heap_mark()` starts the peak again from the bytes held
// now, `kelvane_heap_peak_added()` gives the most held since, above the mark, in bytes.
#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* pointer);
}

namespace {

std::atomic<std::int64_t> held{0};
std::atomic<std::int64_t> peak{0};
std::atomic<std::int64_t> mark{0};

void added(void* pointer) {
  if (pointer == nullptr) return;
  const auto size = static_cast<std::int64_t>(malloc_usable_size(pointer));
  const std::int64_t now = held.fetch_add(size) + size;
  std::int64_t seen = peak.load(std::memory_order_relaxed);
  while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
}

void removed(void* pointer) {
  if (pointer != nullptr) held.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(pointer)));
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void kelvane_heap_mark() {
  mark.store(held.load());
  peak.store(held.load());
}

__attribute__((visibility("default"))) std::int64_t kelvane_heap_peak_added() { return peak.load() - mark.load(); }

__attribute__((visibility("default"))) void* malloc(std::size_t size) {
  void* pointer = __libc_malloc(size);
  added(pointer);
  return pointer;
}

__attribute__((visibility("default"))) void* calloc(std::size_t count, std::size_t size) {
  void* pointer = __libc_calloc(count, size);
  added(pointer);
  return pointer;
}

__attribute__((visibility("default"))) void* realloc(void* pointer, std::size_t size) {
  removed(pointer);
  void* moved = __libc_realloc(pointer, size);
  // A failed growth leaves the block where it was; a size of 0 frees it.
  if (moved == nullptr && size != 0) {
    added(pointer);
  } else {
    added(moved);
  }
  return moved;
}

__attribute__((visibility("default"))) void free(void* pointer) {
  removed(pointer);
  __libc_free(pointer);
}

__attribute__((visibility("default"))) void* memalign(std::size_t alignment, std::size_t size) {
  void* pointer = __libc_memalign(alignment, size);
  added(pointer);
  return pointer;
}

__attribute__((visibility("default"))) void* aligned_alloc(std::size_t alignment, std::size_t size) {
  return memalign(alignment, size);
}

__attribute__((visibility("default"))) int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* pointer = memalign(alignment, size);
  if (pointer == nullptr) return ENOMEM;
  *out = pointer;
  return 0;
}

__attribute__((visibility("default"))) void* valloc(std::size_t size) { return memalign(4096, size); }

__attribute__((visibility("default"))) void* pvalloc(std::size_t size) {
  return memalign(4096, size == 0 ? 4096 : (size + 4095) / 4096 * 4096);
}

}  // extern "C"
