#include "kz3_checkpoint/sample_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <vector>

#include "base/messages.h"
#include "base/new_file.h"
#include "base/owned_descriptor.h"
#include "carrier_names/checkpoint_carrier_names.h"
#include "kz3_checkpoint/carrier_table.h"
#include "kz3_checkpoint/checkpoint_contract.h"
#include "operator_names/required_operator_names.h"
#include "sample_words/sample_words.h"
#include "sha256/sha256.h"

std::string_view sample_stream_name(std::string_view name) {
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
    if (Result<void> r = write_new_file_synced(dir + "/operator-manifest.json", sample_operator_manifest()); !r)
        return r;
    if (Result<void> r = write_new_file_synced(dir + "/scheduler-extension.json", sample_scheduler_extension()); !r) {
        return r;
    }
    const Result<ForecastContract> contract =
        build_checkpoint_contract(production_selection(), sha256_hex(sample_operator_manifest()));
    if (!contract) return fail(contract.error());
    const std::string arena_path = dir + "/kz3-sample.f32le";
    const OwnedDescriptor file(::open(arena_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (file.fd < 0) return fail(io_error_text(os_error_text(errno)));
    std::vector<std::uint32_t> chunk(262144);
    for (const ArraySpec& spec : contract->array_specs) {
        const std::uint64_t count = *array_spec_nbytes(spec, kz3_carrier_bytes) / 4;
        for (std::uint64_t at = 0; at < count; at += chunk.size()) {
            const std::span<std::uint32_t> part(chunk.data(), std::min<std::uint64_t>(chunk.size(), count - at));
            fill_sample_words(sample_stream_name(spec.name), at, part);
            if constexpr (std::endian::native == std::endian::big) {
                std::transform(part.begin(), part.end(), part.begin(),
                               [](std::uint32_t w) { return std::byteswap(w); });
            }
            const WriteOutcome written = write_all_fd(file.fd, part.data(), part.size_bytes());
            if (written.error_number != 0 || written.wrote_zero)
                return fail(io_error_text(write_outcome_text(written)));
        }
    }
    if (::fsync(file.fd) != 0) return fail(io_error_text(os_error_text(errno)));
    return {};
}
