// The shared state behind a `Source`: its kind, primary buffer and acquisition table.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/source/source.h"

namespace kelvane::core {

using BufferMap = std::map<std::string, SourceBufferRef, std::less<>>;

// Everything acquired below the base directory of a File or Directory source. Guarded by the
// state's lock; only grows.
struct AcquisitionTable {
  std::optional<std::string> verified_root;
  BufferMap acquired;
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
};

struct SourceState {
  SourceKind kind = SourceKind::Memory;
  SourceBufferRef primary;     // Memory and File
  BufferMap named;             // Memory: the named buffers supplied with the case
  std::string base_directory;  // File and Directory: absolute and canonical
  // The primary byte limit when the source was made: a read never reads the environment, which
  // another thread may be changing meanwhile.
  std::uint64_t primary_limit = k_default_max_primary_bytes;

  std::mutex lock;  // File and Directory: held for whole acquisitions and listings
  AcquisitionTable table;
  std::optional<std::vector<std::string>> listing;  // Directory: cached after the first success
};

}  // namespace kelvane::core
