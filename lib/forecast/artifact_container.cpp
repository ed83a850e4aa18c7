/*
 * Builds the 16-byte envelope prefix and manages artifact byte buffers. The buffers are left
 * unfilled and carry up to three spare bytes, so a chosen offset can land on a 4-byte boundary.
 * allocate_artifact_bytes picks the lead from the buffer's address, and realign_artifact_bytes
 * recomputes it for a new offset and moves the bytes when it changes.
 */
#include "forecast/artifact_container.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/large_bytes.h"

void FreeBytes::operator()(std::uint8_t* data) const { free_large_bytes(data, static_cast<std::size_t>(allocation_nbytes)); }

std::array<std::uint8_t, 16> forecast_envelope_prefix(ArtifactKind kind, std::uint64_t header_nbytes) {
    std::array<std::uint8_t, 16> prefix{};
    const std::array<std::uint8_t, 8>& magic = artifact_kind_info(kind).magic;
    std::ranges::copy(magic, prefix.begin());
    for (std::size_t i = 0; i < 8; ++i)
        prefix[8 + i] = static_cast<std::uint8_t>(header_nbytes >> (8 * i));
    return prefix;
}

namespace {

constexpr std::uint64_t word_nbytes = 4;

std::uint64_t lead_for(std::uint64_t aligned_offset) {
    // This is the lead that makes address plus offset a multiple of 4. A remainder of 1 gives (4 -
    // 1) % 4 = 3, and a remainder of 0 gives 4 % 4 = 0.
    return (word_nbytes - aligned_offset % word_nbytes) % word_nbytes;
}

}  // namespace

bool allocate_artifact_bytes(std::uint64_t nbytes, ArtifactBytes& out, std::uint64_t aligned_offset) {
    // Resetting first leaves out empty on every failure return.
    out.allocation.reset();
    out.lead_nbytes = 0;
    out.nbytes = 0;
    if (nbytes == 0) return true;
    // Room for the largest lead, so the bytes can be realigned in place later.
    const std::uint64_t allocation_nbytes = nbytes + word_nbytes - 1;
    // This catches the +3 wrapping around in 64 bits, and sizes that size_t cannot hold.
    if (allocation_nbytes < nbytes || allocation_nbytes > SIZE_MAX) return false;
    // Not a vector: the buffer is filled completely before it is read, and zero-filling
    // gigabytes first would cost a whole extra pass over memory.
    auto* const data = static_cast<std::uint8_t*>(allocate_large_bytes(static_cast<std::size_t>(allocation_nbytes)));
    if (data == nullptr) return false;
    const FreeBytes release{allocation_nbytes};
    out.allocation = std::unique_ptr<std::uint8_t[], FreeBytes>(data, release);
    out.lead_nbytes = lead_for(reinterpret_cast<std::uintptr_t>(data) + aligned_offset);
    out.nbytes = nbytes;
    return true;
}

void realign_artifact_bytes(ArtifactBytes& bytes, std::uint64_t aligned_offset) {
    if (bytes.nbytes == 0) return;
    const std::uint64_t lead = lead_for(reinterpret_cast<std::uintptr_t>(bytes.allocation.get()) + aligned_offset);
    if (lead == bytes.lead_nbytes) return;
    // memmove is used because the old and new ranges overlap whenever the lead moves by fewer
    // bytes than nbytes.
    std::memmove(bytes.allocation.get() + lead, bytes.data(), static_cast<std::size_t>(bytes.nbytes));
    bytes.lead_nbytes = lead;
}
