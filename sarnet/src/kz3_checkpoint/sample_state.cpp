/*
 * Writes a deterministic synthetic checkpoint state into an existing directory: an operator
 * manifest, a scheduler extension and one raw little-endian float arena. The arena holds every
 * array of the production checkpoint contract back to back, in contract order. Each 32-bit word is
 * computed from a seed of its carrier's stream name and its index within the carrier. A carrier
 * and its twin therefore get identical words, and any word can be produced alone.
 */
#include "kz3_checkpoint/sample_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <vector>

#include "base/input_file.h"
#include "base/messages.h"
#include "kz3_checkpoint/carrier_table.h"
#include "kz3_checkpoint/checkpoint_contract.h"
#include "operator_names/required_operator_names.h"
#include "base/owned_descriptor.h"
#include "sha256/sha256.h"

namespace {

// A carrier and its A twin share one stream, so every safe-boundary pair is identical.
std::string_view stream_name(std::string_view name) {
    // Each pair maps the first name to the second, e.g. "ua" gives "u3d"; an unlisted name,
    // including either twin's second name, maps to itself, so both members of a pair seed from one
    // name.
    constexpr std::pair<std::string_view, std::string_view> twins[] = {{"ua", "u3d"},   {"va", "v3d"},   {"wa", "w3d"},
                                                                       {"ppi", "pp3d"}, {"tha", "th3d"}, {"qa", "q3d"}};
    for (const auto& [a, current] : twins) {
        if (name == a) return current;
    }
    return name;
}

std::uint64_t name_seed(std::string_view name) {
    std::uint64_t seed = 0xcbf29ce484222325;  // FNV-1a
    for (const char c : name)
        seed = (seed ^ static_cast<std::uint8_t>(c)) * 0x100000001b3;
    return seed;
}

// splitmix64 of the word index: any word can be computed without its predecessors.
std::uint64_t mix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9;
    x = (x ^ (x >> 27)) * 0x94d049bb133111eb;
    return x ^ (x >> 31);
}

}  // namespace

// The mixer gets the word's index in the carrier (first + i), not its index in the span, so
// filling a carrier in chunks gives the same words as filling it in one pass.
void fill_sample_words(std::string_view name, std::uint64_t first, std::span<std::uint32_t> words) {
    const std::uint64_t seed = name_seed(stream_name(name));
    // A positive scale per carrier, between 2^-10 and 2^10, so carriers differ in magnitude.
    const float scale = std::ldexp(1.0f, static_cast<int>(seed % 21) - 10);
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::uint64_t r = mix(seed ^ (first + i));
        // The top 24 bits of r times 2^-24 lie in [0, 1); the 0.25 offset keeps every value
        // positive and nonzero before scaling.
        const float unit = 0.25f + static_cast<float>(r >> 40) * 0x1p-24f;  // [0.25, 1.25)
        words[i] = std::bit_cast<std::uint32_t>(unit * scale);
    }
}

std::string sample_operator_manifest() {
    std::string text = R"({"model":"KZ3","operators":{)";
    for (const std::string_view name : required_operator_names()) {
        // A comma goes before every entry except the first, which follows the opening brace.
        if (text.back() != '{') text += ",";
        text += "\"" + std::string(name) + "\":\"" + sha256_hex("kz3 sample operator " + std::string(name)) + "\"";
    }
    return text + R"(},"schema":"kz3.operator-source-manifest/v1"})";
}

std::string sample_scheduler_extension() {
    return R"({"entries":{"sample.origin":"deterministic synthetic state"},"schema":"kz3.scheduler-extension/v1"})";
}

Result<void> write_sample_state(std::string_view directory) {
    const std::string dir(directory);
    if (Result<void> r = write_new_file_synced(dir + "/operator-manifest.json", sample_operator_manifest()); !r)
        return r;
    if (Result<void> r = write_new_file_synced(dir + "/scheduler-extension.json", sample_scheduler_extension()); !r) {
        return r;
    }
    const Result<ForecastContract> contract =
        build_checkpoint_contract(production_selection(), sha256_hex(sample_operator_manifest()));
    if (!contract) return fail(contract.error());
    const std::string arena_path = dir + "/kz3-sample.f32le";
    // O_EXCL makes the write fail if the arena already exists rather than overwrite it.
    const OwnedDescriptor file(::open(arena_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (file.fd < 0) return fail(io_error_text(os_error_text(errno)));
    // 262144 words, 1 MiB per write, reused for every carrier.
    std::vector<std::uint32_t> chunk(262144);
    for (const ArraySpec& spec : contract->array_specs) {
        const std::uint64_t count = *carrier_nbytes(spec.name, spec.shape) / 4;
        for (std::uint64_t at = 0; at < count; at += chunk.size()) {
            // The last part of a carrier is shorter when its word count is not a multiple of the
            // chunk size.
            const std::span<std::uint32_t> part(chunk.data(), std::min<std::uint64_t>(chunk.size(), count - at));
            fill_sample_words(spec.name, at, part);
            // The arena is little-endian on disk, so a big-endian host swaps each word first.
            if constexpr (std::endian::native == std::endian::big) {
                std::transform(part.begin(), part.end(), part.begin(),
                               [](std::uint32_t w) { return std::byteswap(w); });
            }
            const WriteOutcome written = write_all_fd(file.fd, part.data(), part.size_bytes());
            // On failure the partly written arena stays in the directory.
            if (written.error_number != 0 || written.wrote_zero)
                return fail(io_error_text(write_outcome_text(written)));
        }
    }
    // Success is reported only after the arena's data reaches storage.
    if (::fsync(file.fd) != 0) return fail(io_error_text(os_error_text(errno)));
    return {};
}
