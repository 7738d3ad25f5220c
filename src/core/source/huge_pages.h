#pragma once

#include <cstddef>
#include <vector>

namespace kelvane::core {

// Buffers of this many bytes and more are worth backing with huge pages.
inline constexpr std::size_t k_huge_page_buffer_bytes = std::size_t{4} << 20;

// Asks the kernel to back the whole 2 MiB spans inside [data, data + bytes) with huge pages when
// they are first written. Meant for large buffers that are filled once in full right after they
// are reserved (a file's bytes, record lists sized to their row count): each 2 MiB then costs one
// page fault instead of 512, and freeing them unmaps 512 times fewer pages. Only a hint: smaller
// buffers, and systems without transparent huge pages, are left as they are.
void advise_huge_pages(const void* data, std::size_t bytes) noexcept;

// The same hint for a block of `malloc` or `realloc` that realloc may later grow: every page the
// whole block spans is advised, so that a block of its own mapping stays one mapping, which the
// kernel can move whole when the block grows (advising only its 2 MiB spans would split it, and
// realloc would then copy it instead).
void advise_huge_pages_for_allocation(void* block) noexcept;

// Reserves room for `count` elements in an empty list and gives the room that hint when it is large.
template <class T>
void reserve_large(std::vector<T>& list, std::size_t count) {
  list.reserve(count);
  if (list.empty()) advise_huge_pages(list.data(), list.capacity() * sizeof(T));
}

}  // namespace kelvane::core
