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

// The `$schema` texts of the two versions (settings of the build).
inline constexpr std::string_view k_bmopf_schema_0_1_0 =
    "https://raw.githubusercontent.com/bmopf-community/bmopf-json-schema/refs/tags/v0.1.0/schemas/0.1.0/"
    "bmopf-report-schema/bmopf-report.schema.json";
inline constexpr std::string_view k_bmopf_schema_0_2_0 =
    "https://raw.githubusercontent.com/bmopf-community/bmopf-json-schema/refs/tags/0.2.0/schema/0.2.0/"
    "bmopf-network-schema/bmopf-network.schema.json";

inline constexpr std::array<BmopfSchemaVersion, 2> k_bmopf_schema_versions = {{
    {"0.1.0", k_bmopf_schema_0_1_0},
    {"0.2.0", k_bmopf_schema_0_2_0},
}};

}  // namespace kelvane::dist
