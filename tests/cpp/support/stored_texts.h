// Small stored texts that several document tests build on.
#pragma once

#include <string_view>

namespace kelvane::testing {

// A one-bus multiconductor network without a voltage source, in the stored text form.
inline constexpr std::string_view k_one_bus_multiconductor_network =
    R"({"base_frequency":50.0,"buses":[{"id":"b1","terminals":["1"],"grounded":[],"extras":{}}],)"
    R"("linecodes":[],"lines":[],"switches":[],"transformers":[],"loads":[],"generators":[],"shunts":[],)"
    R"("sources":[],"untyped":[],"commands":[],"options":[],"extras":{}})";
// The default multiconductor conversion options, in the stored text form.
inline constexpr std::string_view k_default_multiconductor_options =
    R"({"reference_policy":"auto","unsupported":"reject","require_neutral_provenance":false})";

}  // namespace kelvane::testing
