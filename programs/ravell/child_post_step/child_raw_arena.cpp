/*
 * Builds the per-arena summaries that the pair checks compare, and checks a checkpoint and history
 * pair against the byte totals their contracts require. One summarize_child_arena overload hashes
 * the carrier words itself; the other copies the digests, scans and whole-arena digest that an
 * artifact reader has already recorded. check_child_arena_accounting asks pair_contract_nbytes for
 * each arena's expected total, compares those totals with the summaries' nbytes, then compares the
 * overlap carriers' digests by name.
 */
#include "child_post_step/child_raw_arena.h"

#include "base/fatal.h"
#include "child_post_step/pair_checks.h"
#include "child_post_step/pair_contracts.h"
#include "sha256/sha256.h"

namespace child_post_step {

ChildRawArena summarize_child_arena(std::span<const ArrayCarrier> carriers) {
    ChildRawArena arena;
    arena.carriers.assign(carriers.begin(), carriers.end());
    Sha256 whole;
    for (const ArrayCarrier& carrier : carriers) {
        const std::span<const std::uint8_t> bytes = carrier_bytes(carrier);
        // The map is keyed by carrier name, so a name seen twice keeps only its later digest,
        // while both occurrences still feed the whole-arena hash and nbytes.
        arena.carrier_sha256[carrier.name] = sha256_hex(bytes.data(), bytes.size());
        arena.word_scans.push_back(scan_float32_words(carrier.words));
        // The whole-arena digest is fed one carrier at a time, so it equals the SHA-256 of all
        // carrier bytes concatenated in list order; reordering the carriers changes it but leaves
        // the per-carrier digests unchanged.
        sha256_update(whole, bytes.data(), bytes.size());
        arena.nbytes += bytes.size();
    }
    arena.sha256 = sha256_digest_hex(sha256_finish(whole));
    return arena;
}

ChildRawArena summarize_child_arena(const ForecastArtifact& artifact) {
    // The precomputed digests and scans are matched to arrays by index, so any length mismatch
    // would misattribute them; this is reported through fatal_invariant rather than returned as a
    // Result failure.
    if (artifact.array_sha256s.size() != artifact.arrays.size() ||
        artifact.array_word_scans.size() != artifact.arrays.size()) {
        fatal_invariant("a verified artifact lacks the digest or scan of an array");
    }
    ChildRawArena arena;
    arena.carriers = artifact.arrays;
    for (std::size_t i = 0; i < artifact.arrays.size(); ++i) {
        arena.carrier_sha256[artifact.arrays[i].name] = artifact.array_sha256s[i];
        arena.nbytes += artifact.arrays[i].words.size_bytes();
    }
    arena.word_scans = artifact.array_word_scans;
    arena.sha256 = artifact.arena_sha256;
    return arena;
}

Result<std::uint64_t> pair_contract_nbytes(const PairDomain& domain, PairArena arena) {
    // The byte total does not depend on the operator manifest.
    const std::string any_manifest_sha256(64, '0');
    const Result<ForecastContract> contract = arena == PairArena::checkpoint
                                                  ? build_checkpoint_contract(domain, any_manifest_sha256)
                                                  : build_history_contract(domain, any_manifest_sha256);
    if (!contract) return fail(contract.error());
    // Sums the byte sizes of the contract's array specs, using child_carrier_bytes for each; a
    // builder refusal, such as one for a zero extent, is returned unchanged.
    return total_array_nbytes(contract->array_specs, child_carrier_bytes);
}

Result<void> check_child_arena_accounting(const ChildRawArena& checkpoint, const ChildRawArena& history,
                                          const PairDomain& domain) {
    const Result<std::uint64_t> checkpoint_nbytes = pair_contract_nbytes(domain, PairArena::checkpoint);
    if (!checkpoint_nbytes) return fail(checkpoint_nbytes.error());
    const Result<std::uint64_t> history_nbytes = pair_contract_nbytes(domain, PairArena::history);
    if (!history_nbytes) return fail(history_nbytes.error());
    if (checkpoint.nbytes != *checkpoint_nbytes || history.nbytes != *history_nbytes) {
        return fail("child post-step arena accounting changed");
    }
    // Walks the overlap names in list order and stops at the first name that is in only one arena
    // or has different digests; a name absent from both passes.
    for (const std::string_view name : child_overlap_carriers) {
        const auto in_checkpoint = checkpoint.carrier_sha256.find(name);
        const auto in_history = history.carrier_sha256.find(name);
        const bool has_checkpoint = in_checkpoint != checkpoint.carrier_sha256.end();
        const bool has_history = in_history != history.carrier_sha256.end();
        if (!has_checkpoint && !has_history) continue;
        if (has_checkpoint && has_history && in_checkpoint->second == in_history->second) continue;
        return fail("child history carrier " + std::string(name) + " differs raw-bit from the checkpoint");
    }
    return {};
}

}  // namespace child_post_step
