#include "forecast/artifact_container.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Below this a buffer comes from malloc; above it from a mapping of its own that can be
// advised as a whole.
constexpr std::uint64_t own_mapping_min_nbytes = std::uint64_t{32} << 20;
constexpr std::uintptr_t huge_page_nbytes = std::uintptr_t{2} << 20;

}  // namespace

void FreeBytes::operator()(std::uint8_t* data) const {
    if (mapped_nbytes != 0) {
        ::munmap(data, static_cast<std::size_t>(mapped_nbytes));
        return;
    }
    std::free(data);
}

void advise_huge_pages(void* data, std::uint64_t nbytes) {
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + huge_page_nbytes - 1) & ~(huge_page_nbytes - 1);
    const std::uintptr_t end = (begin + static_cast<std::uintptr_t>(nbytes)) & ~(huge_page_nbytes - 1);
    if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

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
    return (word_nbytes - aligned_offset % word_nbytes) % word_nbytes;
}

}  // namespace

bool allocate_artifact_bytes(std::uint64_t nbytes, ArtifactBytes& out, std::uint64_t aligned_offset) {
    out.allocation.reset();
    out.lead_nbytes = 0;
    out.nbytes = 0;
    if (nbytes == 0) return true;
    // Room for the largest lead, so the bytes can be realigned in place later.
    const std::uint64_t allocation_nbytes = nbytes + word_nbytes - 1;
    if (allocation_nbytes < nbytes || allocation_nbytes > SIZE_MAX) return false;
    // Not a vector: the buffer is filled completely before it is read, and zero-filling
    // gigabytes first would cost a whole extra pass over memory.
    std::uint8_t* data = nullptr;
    FreeBytes release;
    if (allocation_nbytes >= own_mapping_min_nbytes) {
        void* mapped = ::mmap(nullptr, static_cast<std::size_t>(allocation_nbytes), PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) return false;
        advise_huge_pages(mapped, allocation_nbytes);
        data = static_cast<std::uint8_t*>(mapped);
        release.mapped_nbytes = allocation_nbytes;
    } else {
        data = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(allocation_nbytes)));
        if (data == nullptr) return false;
    }
    out.allocation = std::unique_ptr<std::uint8_t[], FreeBytes>(data, release);
    out.lead_nbytes = lead_for(reinterpret_cast<std::uintptr_t>(data) + aligned_offset);
    out.nbytes = nbytes;
    return true;
}

void realign_artifact_bytes(ArtifactBytes& bytes, std::uint64_t aligned_offset) {
    if (bytes.nbytes == 0) return;
    const std::uint64_t lead = lead_for(reinterpret_cast<std::uintptr_t>(bytes.allocation.get()) + aligned_offset);
    if (lead == bytes.lead_nbytes) return;
    std::memmove(bytes.allocation.get() + lead, bytes.data(), static_cast<std::size_t>(bytes.nbytes));
    bytes.lead_nbytes = lead;
}
