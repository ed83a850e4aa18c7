/*
 * Tests the arena byte totals of the sealed domain, the summary of a small carrier list, and the
 * accounting check over a table of arena pairs. The accounting cases use arenas that carry only
 * nbytes and per-carrier digests, since those are the only fields the check reads. Each overlap
 * carrier's digest is the SHA-256 of its own name.
 */
#include "child_post_step/child_raw_arena.h"

#include <gtest/gtest.h>

#include "child_post_step/pair_checks.h"
#include "sha256/sha256.h"

namespace child_post_step {
namespace {

TEST(PairContractNbytes, HoldsTheSealedArenaSizes) {
    for (const PairFamily family : {PairFamily::real, PairFamily::idealized}) {
        // Both families are expected to give the same checkpoint total and the same history total.
        EXPECT_EQ(*pair_contract_nbytes(sealed_pair_domain(family), PairArena::checkpoint), 976696992u);
        EXPECT_EQ(*pair_contract_nbytes(sealed_pair_domain(family), PairArena::history), 461340000u);
    }
    // A domain whose third extent is zero makes the contract builder refuse, and that refusal is
    // what pair_contract_nbytes returns.
    const Result<std::uint64_t> drifted = pair_contract_nbytes({75, 300, 0}, PairArena::history);
    ASSERT_FALSE(drifted.has_value());
    EXPECT_EQ(drifted.error(), "child post-step domain contains a zero extent");
}

TEST(SummarizeChildArena, DigestsEachCarrierAndAllOfThemInListOrder) {
    // The two carriers are listed out of name order, so the test can tell list order apart from
    // the name order of the digest map.
    const std::vector<ArrayValues> carriers{{"b", {0x3f800000, 0x80000000}}, {"a", {0x00000001}}};
    const ChildRawArena arena = summarize_child_arena(array_views(carriers));
    // Each 32-bit word is expected as its four bytes, lowest first, so b contributes 8 bytes and a
    // contributes 4, for an nbytes of 12.
    const std::string b_bytes("\x00\x00\x80\x3f\x00\x00\x00\x80", 8);
    const std::string a_bytes("\x01\x00\x00\x00", 4);
    EXPECT_EQ(arena.nbytes, 12u);
    // The whole digest covers b's bytes before a's, following list order, while carrier_sha256 is
    // looked up by name.
    EXPECT_EQ(arena.sha256, sha256_hex(b_bytes + a_bytes));
    EXPECT_EQ(arena.carrier_sha256.at("a"), sha256_hex(a_bytes));
    EXPECT_EQ(arena.carrier_sha256.at("b"), sha256_hex(b_bytes));
    ASSERT_EQ(arena.carriers.size(), 2u);
    EXPECT_EQ(arena.carriers[0].name, "b");
    EXPECT_EQ(arena.carriers[0].words.data(), carriers[0].words.data());  // a view, not a copy
}

// Accounting reads only the byte totals and the per-carrier digests.
ChildRawArena accounted(std::uint64_t nbytes, std::map<std::string, std::string, std::less<>> digests) {
    ChildRawArena arena;
    arena.nbytes = nbytes;
    arena.carrier_sha256 = std::move(digests);
    return arena;
}

TEST(CheckChildArenaAccounting, RefusesAWrongTotalThenTheFirstOverlapThatDiffers) {
    using Digests = std::map<std::string, std::string, std::less<>>;
    Digests overlap;
    for (const std::string_view name : child_overlap_carriers)
        overlap[std::string(name)] = sha256_hex(name);
    Digests rf_differs = overlap;
    // Both rf and w3d differ, yet the expected message names only rf, the first mismatch in
    // child_overlap_carriers order.
    rf_differs["rf"] = sha256_hex("other");
    rf_differs["w3d"] = sha256_hex("other");
    Digests without_prs = overlap;
    without_prs.erase("prs");
    Digests without_closure = overlap;
    without_closure.erase("closure.tkea");
    const std::uint64_t checkpoint = 976696992;
    const std::uint64_t history = 461340000;
    // Two rows are accepted: every overlap carrier present in both arenas with equal digests, and
    // prs missing from both. A carrier present in only one arena fails just as a different digest
    // does, and swapping the two totals fails even though their sum is unchanged.
    const struct {
        std::string what;
        ChildRawArena checkpoint, history;
        std::string message;  // empty: accepted
    } cases[] = {
        {"equal overlaps", accounted(checkpoint, overlap), accounted(history, overlap), ""},
        {"prs in neither", accounted(checkpoint, without_prs), accounted(history, without_prs), ""},
        {"checkpoint one byte short", accounted(checkpoint - 1, overlap), accounted(history, overlap),
         "child post-step arena accounting changed"},
        {"history one byte long", accounted(checkpoint, overlap), accounted(history + 1, overlap),
         "child post-step arena accounting changed"},
        {"the totals swapped", accounted(history, overlap), accounted(checkpoint, overlap),
         "child post-step arena accounting changed"},
        {"rf and w3d differ", accounted(checkpoint, overlap), accounted(history, rf_differs),
         "child history carrier rf differs raw-bit from the checkpoint"},
        {"prs in the checkpoint only", accounted(checkpoint, overlap), accounted(history, without_prs),
         "child history carrier prs differs raw-bit from the checkpoint"},
        {"tkea in the history only", accounted(checkpoint, without_closure), accounted(history, overlap),
         "child history carrier closure.tkea differs raw-bit from the checkpoint"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Result<void> checked =
            check_child_arena_accounting(c.checkpoint, c.history, sealed_pair_domain(PairFamily::real));
        // A passing check becomes the empty string, so accepted and refused rows are compared
        // through one EXPECT_EQ.
        EXPECT_EQ(checked ? "" : checked.error(), c.message);
    }
}

}  // namespace
}  // namespace child_post_step
