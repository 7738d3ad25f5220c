// Fixed values the CGMES reader and writer share.
#pragma once

#include <string_view>

namespace kelvane::tx {

// The modelling authority set that this library's CGMES writer states in every model header; a
// document that states it was written by this library.
inline constexpr std::string_view OWN_MODELING_AUTHORITY_SET = "https://kelvane.org/cgmes";

// The modelling authority set the CGMES writer states in every model header.
inline constexpr std::string_view modeling_authority_set_uri = OWN_MODELING_AUTHORITY_SET;

// The base URL from which name-based (version 5) identities of generated CGMES objects derive.
inline constexpr std::string_view identity_base_url = "https://kelvane.org/cgmes";

// The host name of the ENTSO-E extension namespace of CGMES 2.4.15.
inline constexpr std::string_view ENTSOE_NAMESPACE_HOST = "entsoe.eu";

// The base of the CGMES 3.0 core equipment profile URIs.
inline constexpr std::string_view CGMES3_CORE_EQUIPMENT_PROFILE = "http://iec.ch/TC57/ns/CIM/CoreEquipment-EU/";
static_assert(CGMES3_CORE_EQUIPMENT_PROFILE.size() == 43);

}  // namespace kelvane::tx
