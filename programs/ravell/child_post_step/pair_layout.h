#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "forecast/forecast_contract.h"
#include "json/json.h"

// The byte layout of the two raw arenas of a post-step pair of the sealed domain (what
// `ravell layout` and `layout-idealized` print): each contract's carriers with sizes,
// offsets and shapes, with the pins that bind the pair and the family's claim limit.
// The digests given are the accepted operator manifest's and source authority's; they
// are copied unchanged.
namespace child_post_step {

// Canonical JSON text of "kz3.real-50m-child-post-step-layout/v1".
Result<std::string> real_pair_layout_json(std::string_view operator_manifest_sha256);

// Canonical JSON text of "kz3.idealized-isnd7-iinit1-post-step-layout/v1".
Result<std::string> idealized_pair_layout_json(std::string_view operator_manifest_sha256,
                                               std::string_view source_authority_sha256);

// One contract's carriers in contract order with running byte offsets.
Result<JsonValue> contract_layout_json(const ForecastContract& contract);

}  // namespace child_post_step
