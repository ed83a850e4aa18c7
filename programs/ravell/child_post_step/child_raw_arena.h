#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/result.h"
#include "child_post_step/pair_family.h"
#include "forecast/artifact_reader.h"
#include "forecast/carrier_arena.h"
#include "forecast/float32_word_scan.h"
#include "forecast/forecast_contract.h"
#include "forecast/forecast_frame.h"

// One arena of a pair as the pair checks see it: its carriers with their digests. Read
// from a raw arena file for publication (the arena owns the words, and the carriers view
// them), or summarized from carriers someone else owns (an inspected artifact's).
namespace child_post_step {

struct ChildRawArena {
    std::vector<ArrayCarrier> carriers;  // list order (contract order when read from a file)
    std::string sha256;                  // all carriers' bytes back to back, in list order
    std::map<std::string, std::string, std::less<>> carrier_sha256;
    std::vector<Float32WordScan> word_scans;  // one per carrier, list order
    std::uint64_t nbytes = 0;
    // For an arena read from a raw arena file: the buffer the carriers view and the
    // digests the read took as it landed, which the encoder reuses.
    std::optional<CarrierArena> file;
};
static_assert(!std::is_copy_constructible_v<ChildRawArena> && !std::is_copy_assignable_v<ChildRawArena>);

// Hashes and scans each carrier and hashes all of them in list order; the carriers stay
// views of the caller's words. Cannot fail.
ChildRawArena summarize_child_arena(std::span<const ArrayCarrier> carriers);

// The same summary of a verified artifact's arrays from the digests and scans its reader
// took as the file landed, so the words are not hashed a second time. The carriers view
// the artifact, which must outlive the summary.
ChildRawArena summarize_child_arena(const ForecastArtifact& artifact);

enum class PairArena : std::uint8_t { checkpoint, history };

// Bytes of the family's checkpoint or history carriers (976,696,992 and 461,340,000 for
// the sealed domain); the contract builder's refusal passes up.
Result<std::uint64_t> pair_contract_nbytes(const PairDomain& domain, PairArena arena);

// Both byte totals as the contracts require ("child post-step arena accounting changed"),
// then every overlap carrier present in both arenas with the same digest or in neither
// ("child history carrier {} differs raw-bit from the checkpoint").
Result<void> check_child_arena_accounting(const ChildRawArena& checkpoint, const ChildRawArena& history,
                                          const PairDomain& domain);

}  // namespace child_post_step
