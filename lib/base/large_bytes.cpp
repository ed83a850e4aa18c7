#include "base/large_bytes.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace {

constexpr std::size_t huge_page_nbytes = std::size_t{2} << 20;

// Whole huge pages: the mapping's length for a request of `nbytes`.
std::size_t mapped_length(std::size_t nbytes) { return (nbytes + huge_page_nbytes - 1) & ~(huge_page_nbytes - 1); }

}  // namespace

void* allocate_large_bytes(std::size_t nbytes) {
    if (nbytes == 0) return nullptr;
    if (nbytes < huge_page_nbytes) return std::malloc(nbytes);
    if (nbytes > SIZE_MAX - 2 * huge_page_nbytes) return nullptr;
    // A mapping one huge page longer than needed, trimmed to the 2 MiB boundary inside it:
    // only whole, aligned huge pages can be backed by huge pages.
    const std::size_t length = mapped_length(nbytes);
    void* const mapped =
        ::mmap(nullptr, length + huge_page_nbytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + huge_page_nbytes - 1) & ~std::uintptr_t{huge_page_nbytes - 1};
    if (aligned > start) ::munmap(mapped, aligned - start);
    const std::uintptr_t tail = aligned + length;
    const std::uintptr_t mapped_end = start + length + huge_page_nbytes;
    if (mapped_end > tail) ::munmap(reinterpret_cast<void*>(tail), mapped_end - tail);
    // Only advice: where the host declines, the memory still works with small pages.
    ::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

void free_large_bytes(void* data, std::size_t nbytes) {
    if (data == nullptr) return;
    if (nbytes < huge_page_nbytes) {
        std::free(data);
        return;
    }
    ::munmap(data, mapped_length(nbytes));
}

std::string ungiven_buffer_text(std::uint64_t nbytes) {
    return "needs a " + std::to_string(nbytes) + "-byte buffer, which this host did not give back";
}

std::uint64_t saturating_nbytes(std::uint64_t count, std::uint64_t element_nbytes) {
    std::uint64_t nbytes = 0;
    return __builtin_mul_overflow(count, element_nbytes, &nbytes) ? UINT64_MAX : nbytes;
}
