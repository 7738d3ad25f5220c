// The BMOPF schema versions this system reads and writes, each with the `$schema` identifier a
// document of that version states, in the order the versions are listed in messages.
#pragma once

#include <array>
#include <string_view>

namespace kelvane::dist {

struct BmopfSchemaVersion {
  std::string_view version;
  std::string_view identifier;
};

inline constexpr std::array<BmopfSchemaVersion, 2> k_bmopf_schema_versions = {{
    {"0.1.0", "https://bmopf.github.io/schema/0.1.0/bmopf.schema.json"},
    {"0.2.0", "https://bmopf.github.io/schema/0.2.0/bmopf.schema.json"},
}};

}  // namespace kelvane::dist
