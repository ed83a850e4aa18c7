/*
 * Writes the deterministic sample the pair commands run on: three documents, the child full-state
 * directory and three raw arenas, then returns a canonical JSON line of their digests and clock
 * values. Arena words come from fill_pair_sample_words. It draws each carrier from a named sample
 * stream chosen by stream_name, sets sign bits on carriers without a sign rule, and overwrites
 * words 1 to 3 with special bit patterns. Every path written is registered with a CreatedPaths
 * tracker, which is marked kept only after every write and the final directory sync succeed.
 * sample_history_carrier_sha256 repeats the same fill in memory for a single history carrier.
 */
#include "child_post_step/ravell_sample.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <vector>

#include "base/created_paths.h"
#include "base/messages.h"
#include "base/new_file.h"
#include "child_post_step/child_full_state_sample.h"
#include "child_post_step/idealized_source_authority.h"
#include "child_post_step/pair_checks.h"
#include "child_post_step/pair_contracts.h"
#include "deployment/pins.h"
#include "json/json.h"
#include "operator_names/required_operator_names.h"
#include "sample_words/sample_arena.h"
#include "sample_words/sample_words.h"
#include "sha256/sha256.h"

namespace child_post_step {

namespace {

// Chosen per carrier name by sign_rule; it decides both the sign-bit pass and which special
// patterns go into words 1 to 3.
enum class SignRule : std::uint8_t { none, positive, not_negative };

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
    // Linear search over a fixed name list.
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Checkpoint and history agree on the rule of every name they share.
SignRule sign_rule(std::string_view name) {
    // The positive list is checked first, so a name in both lists gets the positive rule.
    if (listed(positive_checkpoint_carriers, name)) return SignRule::positive;
    if (listed(not_negative_checkpoint_carriers_pair_order, name)) return SignRule::not_negative;
    return SignRule::none;
}

// Words 1, 2 and 3 of a carrier, as its sign rule allows.
constexpr std::uint32_t positive_specials[3] = {0x00000001, 0x007fffff, 0x3f800000};      // subnormals, 1.0
constexpr std::uint32_t not_negative_specials[3] = {0x80000000, 0x00000001, 0x00000000};  // -0, subnormal, +0
constexpr std::uint32_t free_specials[3] = {0x80000000, 0x00000001, 0x807fffff};  // -0, subnormals of both signs

// The stream a carrier is drawn from: a duplicate carrier shares its twin's, a history
// overlap carrier the checkpoint's, and the static carriers are the family's own.
std::string stream_name(SampleArena arena, std::string_view name) {
    // A name listed first in a twin pair takes the stream named by its partner, unprefixed. This
    // check runs before the static check, so a twin never gets a family prefix.
    for (const auto& [first, second] : twin_checkpoint_carriers) {
        if (name == first) return std::string(second);
    }
    if (listed(child_static_carriers, name)) {
        // Static carriers get a family prefix: "idealized." only in the idealized history arena,
        // "real." in the checkpoint and real history arenas. So a static carrier named x reads
        // "real.x" in the checkpoint arena.
        return (arena == SampleArena::history_idealized ? "idealized." : "real.") + std::string(name);
    }
    // Every other carrier uses its own name, so a history carrier sharing a checkpoint carrier's
    // name draws the same words.
    return std::string(name);
}

struct SampleArenaFile {
    SampleArena arena;
    std::string_view file_name;
    // Not owned; it points into a contract Result held by write_ravell_sample_state, which
    // outlives the writes.
    const ForecastContract* contract;
    std::string sha256;  // filled when written
};

// Writes the arena's carriers in contract order, hashing what it writes.
Result<void> write_arena_of(const std::string& path, SampleArenaFile& file, CreatedPaths& created) {
    // Word counts are computed for all carriers before anything is written, so a carrier size the
    // contract refuses aborts with no arena file.
    const std::vector<ArraySpec>& specs = file.contract->array_specs;
    std::vector<std::uint64_t> word_counts;
    for (const ArraySpec& spec : specs) {
        const Result<std::uint64_t> nbytes = child_carrier_nbytes(spec);
        if (!nbytes) return fail(nbytes.error());
        word_counts.push_back(*nbytes / 4);
    }
    // Gets each chunk's absolute starting word and the carrier's full count, so specials and sign
    // bits land the same however write_sample_arena splits the carrier.
    const auto fill = [&](std::size_t carrier, std::uint64_t first, std::span<std::uint32_t> words) {
        fill_pair_sample_words(file.arena, specs[carrier].name, word_counts[carrier], first, words);
    };
    Result<std::string> sha256 = write_sample_arena(path, word_counts, fill, created, SampleArenaDigest::sha256);
    if (!sha256) return fail(std::move(sha256.error()));
    file.sha256 = std::move(*sha256);
    return {};
}

Result<void> write_full_state(const std::string& directory, CreatedPaths& created) {
    // mkdir fails if the directory exists, so the full state is always created new; the mode is
    // still masked by the umask.
    if (::mkdir(directory.c_str(), 0777) != 0) return fail(io_error_text(os_error_text(errno)));
    // Registered before any member is written, so a later failure also removes the directory.
    created.add_directory(directory);
    for (const SampleMember& member : sample_child_full_state_members()) {
        const std::string path = directory + "/" + std::string(member.name);
        if (Result<void> r = write_new_file_synced(path, member.bytes); !r) return r;
        created.add_file(path);
    }
    // Syncing the directory makes the new member entries durable along with the members' own
    // synced bytes.
    return sync_directory(directory);
}

}  // namespace

void fill_pair_sample_words(SampleArena arena, std::string_view name, std::uint64_t word_count, std::uint64_t first,
                            std::span<std::uint32_t> words) {
    // The stream fill comes first, so the later passes only change bits.
    fill_sample_words(stream_name(arena, name), first, words);
    const SignRule rule = sign_rule(name);
    if (rule == SignRule::none) {
        for (std::size_t i = 0; i < words.size(); ++i) {
            // Uses absolute word positions 4, 9, 14 and so on, so a window starting at first = 7
            // sets the sign bit only at its index 2.
            if ((first + i) % 5 == 4) words[i] |= 0x80000000u;
        }
    }
    // Carriers under four words keep only their stream words and sign bits.
    if (word_count < 4) return;
    const std::uint32_t* specials = rule == SignRule::positive       ? positive_specials
                                    : rule == SignRule::not_negative ? not_negative_specials
                                                                     : free_specials;
    for (std::uint64_t word = 1; word <= 3; ++word) {
        // Only special positions inside the window are written. For first = 2 and a window of 10,
        // words 2 and 3 go to indices 0 and 1.
        if (word >= first && word < first + words.size()) words[word - first] = specials[word - 1];
    }
}

Result<std::string> sample_history_carrier_sha256(PairFamily family, std::string_view name) {
    const SampleArena arena = family == PairFamily::real ? SampleArena::history_real : SampleArena::history_idealized;
    // The contract is built only to find the carrier's spec and byte size.
    const Result<ForecastContract> contract = build_history_contract(sealed_pair_domain(family), std::string(64, '0'));
    if (!contract) return fail(contract.error());
    for (const ArraySpec& spec : contract->array_specs) {
        if (spec.name != name) continue;
        const Result<std::uint64_t> nbytes = child_carrier_nbytes(spec);
        if (!nbytes) return fail(nbytes.error());
        std::vector<std::uint32_t> words(*nbytes / 4);
        // The whole carrier is filled as one window from word 0, so the digest matches what
        // write_arena_of writes for that carrier.
        fill_pair_sample_words(arena, name, words.size(), 0, words);
        return sha256_hex(words.data(), words.size() * 4);
    }
    // Reached only when no spec in the contract carries that name.
    return fail("sample history arena has no carrier " + display_word(name));
}

std::string sample_scheduler_extension_text() {
    return R"({"entries":{"radiation.next_step":60,"sample.origin":"deterministic synthetic post-step state",)"
           R"("sample.quiescent":true,"stats.next_step":12},"schema":"kz3.scheduler-extension/v1"})";
}

// Both contracts are built before anything is written, so a refused contract leaves the directory
// untouched. Both history arenas use the real family's history contract and differ only in the
// streams of static carriers.
Result<std::string> write_ravell_sample_state(std::string_view directory) {
    const std::string dir(directory);
    const std::string operator_manifest = sample_operator_manifest();
    const std::string operator_sha256 = sha256_hex(operator_manifest);
    const std::string authority = idealized_source_authority_text();
    const std::string scheduler_extension = sample_scheduler_extension_text();
    const Result<ForecastContract> checkpoint =
        build_checkpoint_contract(sealed_pair_domain(PairFamily::real), operator_sha256);
    if (!checkpoint) return fail(checkpoint.error());
    const Result<ForecastContract> history =
        build_history_contract(sealed_pair_domain(PairFamily::real), operator_sha256);
    if (!history) return fail(history.error());
    CreatedPaths created;
    const std::pair<std::string_view, std::string_view> documents[] = {
        {"operator-manifest.json", operator_manifest},
        {"scheduler-extension.json", scheduler_extension},
        {"idealized-authority.json", authority},
    };
    for (const auto& [name, text] : documents) {
        const std::string path = dir + "/" + std::string(name);
        // Each document is created new and synced. A failure returns early and, because the
        // tracker is not yet marked kept, what was created goes with it.
        if (Result<void> r = write_new_file_synced(path, text); !r) return fail(r.error());
        created.add_file(path);
    }
    if (Result<void> r = write_full_state(dir + "/child-full-state", created); !r) return fail(r.error());
    SampleArenaFile arenas[] = {
        {SampleArena::checkpoint, sample_checkpoint_raw_name, &*checkpoint, {}},
        {SampleArena::history_real, sample_history_real_name, &*history, {}},
        {SampleArena::history_idealized, sample_history_idealized_name, &*history, {}},
    };
    // Each write stores its digest in the array entry; the JSON below reads them back by index 0,
    // 1 and 2.
    for (SampleArenaFile& arena : arenas) {
        if (Result<void> r = write_arena_of(dir + "/" + std::string(arena.file_name), arena, created); !r) {
            return fail(r.error());
        }
    }
    if (Result<void> r = sync_directory(dir); !r) return fail(r.error());
    // Set only after the directory sync succeeds; every earlier return leaves it unset.
    created.is_kept = true;
    // Keys are given in sorted order, and the line is the canonical form that publish and
    // publish-idealized take.
    return json_to_canonical_string(json_object({
        {"authority_sha256", json_string(sha256_hex(authority))},
        {"checkpoint_raw_sha256", json_string(arenas[0].sha256)},
        {"history_raw_idealized_sha256", json_string(arenas[2].sha256)},
        {"history_raw_real_sha256", json_string(arenas[1].sha256)},
        {"mass1_f64_bits", json_string(std::string(deployment_pins::idealized_initial_mass1_f64_bits))},
        {"model_time_f64_bits", json_string(std::string(sample_model_time_f64_bits))},
        {"operator_sha256", json_string(operator_sha256)},
        {"step", json_u64(sample_step)},
    }));
}

}  // namespace child_post_step
