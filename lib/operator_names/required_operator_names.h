#pragma once

#include <span>
#include <string>
#include <string_view>

// The 22 operators of the model port's large step that every operator source manifest
// ("kz3.operator-source-manifest/v1") must name, in byte order. kestrine and ravell read
// the same manifests, so they check against this one list.
std::span<const std::string_view> required_operator_names();

// The canonical manifest that names exactly these operators, each with the SHA-256 of
// "kz3 sample operator {name}": the operator manifest of every sample state generator.
std::string sample_operator_manifest();
