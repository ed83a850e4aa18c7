#include "forecast/artifact_container.h"

#include <algorithm>
#include <cstdlib>

void FreeBytes::operator()(std::uint8_t* data) const { std::free(data); }

std::array<std::uint8_t, 16> forecast_envelope_prefix(ArtifactKind kind, std::uint64_t header_nbytes) {
    std::array<std::uint8_t, 16> prefix{};
    const std::array<std::uint8_t, 8>& magic = artifact_kind_info(kind).magic;
    std::ranges::copy(magic, prefix.begin());
    for (std::size_t i = 0; i < 8; ++i)
        prefix[8 + i] = static_cast<std::uint8_t>(header_nbytes >> (8 * i));
    return prefix;
}

bool allocate_artifact_bytes(std::uint64_t nbytes, ArtifactBytes& out) {
    out.data.reset();
    out.nbytes = 0;
    if (nbytes == 0) return true;
    if (nbytes > SIZE_MAX) return false;
    // malloc rather than a vector: the buffer is filled completely before it is read, and
    // zero-filling gigabytes first would cost a whole extra pass over memory.
    auto* data = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(nbytes)));
    if (data == nullptr) return false;
    out.data.reset(data);
    out.nbytes = nbytes;
    return true;
}
