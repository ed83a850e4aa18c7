#pragma once

#include <span>
#include <string_view>

// The 22 operators of the model port's large step that every operator source manifest
// ("kz3.operator-source-manifest/v1") must name, in byte order. kestrine and ravell read
// the same manifests, so they check against this one list.
std::span<const std::string_view> required_operator_names();
