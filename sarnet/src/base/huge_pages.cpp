#include "base/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

void advise_huge_pages(void* data, std::size_t nbytes) {
    constexpr std::uintptr_t huge_page_nbytes = std::uintptr_t{2} << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (start + huge_page_nbytes - 1) & ~(huge_page_nbytes - 1);
    const std::uintptr_t last = (start + nbytes) & ~(huge_page_nbytes - 1);
    if (data == nullptr || last <= first) return;
    // A refusal (no THP support, an unusual mapping) only leaves the default pages.
    (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}
