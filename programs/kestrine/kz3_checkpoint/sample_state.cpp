/*
 * Writes deterministic sample state into a directory: the operator manifest and scheduler
 * extension first, then a raw arena sized carrier by carrier from the production checkpoint
 * contract. Every path written is recorded in created, which is marked kept only once all three
 * files exist.
 */
#include "kz3_checkpoint/sample_state.h"

#include <vector>

#include "base/created_paths.h"
#include "base/new_file.h"
#include "carrier_names/checkpoint_carrier_names.h"
#include "kz3_checkpoint/carrier_table.h"
#include "kz3_checkpoint/checkpoint_contract.h"
#include "operator_names/required_operator_names.h"
#include "sample_words/sample_arena.h"
#include "sample_words/sample_words.h"
#include "sha256/sha256.h"

std::string_view sample_stream_name(std::string_view name) {
    // Each twin pair maps its first name to its second, so an A carrier draws its current
    // carrier's stream; any other name is its own stream.
    for (const auto& [a, current] : twin_checkpoint_carriers) {
        if (name == a) return current;
    }
    return name;
}

std::string sample_scheduler_extension() {
    return R"({"entries":{"sample.origin":"deterministic synthetic state"},"schema":"kz3.scheduler-extension/v1"})";
}

Result<void> write_sample_state(std::string_view directory) {
    const std::string dir(directory);
    CreatedPaths created;
    const std::pair<std::string, std::string> documents[] = {
        {dir + "/operator-manifest.json", sample_operator_manifest()},
        {dir + "/scheduler-extension.json", sample_scheduler_extension()},
    };
    for (const auto& [path, text] : documents) {
        if (Result<void> r = write_new_file_synced(path, text); !r) return r;
        created.add_file(path);
    }
    const Result<ForecastContract> contract =
        build_checkpoint_contract(production_selection(), sha256_hex(sample_operator_manifest()));
    if (!contract) return fail(contract.error());
    std::vector<std::uint64_t> word_counts;
    for (const ArraySpec& spec : contract->array_specs) {
        const Result<std::uint64_t> nbytes = array_spec_nbytes(spec, kz3_carrier_bytes);
        if (!nbytes) return fail(nbytes.error());
        // Words are four bytes, so a 1,200-byte carrier gives 300 words.
        word_counts.push_back(*nbytes / 4);
    }
    const auto fill = [&](std::size_t carrier, std::uint64_t first, std::span<std::uint32_t> words) {
        fill_sample_words(sample_stream_name(contract->array_specs[carrier].name), first, words);
    };
    if (Result<std::string> r = write_sample_arena(dir + "/kz3-sample.f32le", word_counts, fill, created); !r) {
        return fail(r.error());
    }
    created.is_kept = true;
    return {};
}
