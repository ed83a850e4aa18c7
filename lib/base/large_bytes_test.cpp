#include "base/large_bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

// Small buffers come from malloc; from 2 MiB up every buffer starts on a huge-page
// boundary, and every byte asked for can be written and read back.
TEST(LargeBytes, GivesWritableMemoryAlignedForHugePages) {
    constexpr std::size_t huge_page_nbytes = std::size_t{2} << 20;
    for (const std::size_t nbytes : {std::size_t{1}, huge_page_nbytes - 1, huge_page_nbytes, huge_page_nbytes + 1,
                                     std::size_t{27} << 20}) {
        SCOPED_TRACE(nbytes);
        auto* const data = static_cast<unsigned char*>(allocate_large_bytes(nbytes));
        ASSERT_NE(data, nullptr);
        if (nbytes >= huge_page_nbytes) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data) % huge_page_nbytes, 0u);
        }
        std::memset(data, 0xa5, nbytes);
        EXPECT_EQ(data[0], 0xa5);
        EXPECT_EQ(data[nbytes - 1], 0xa5);
        free_large_bytes(data, nbytes);
    }
    EXPECT_EQ(allocate_large_bytes(0), nullptr);
    free_large_bytes(nullptr, 0);
}

TEST(LargeBytes, ServesAsAStringThatGrowsAndCopies) {
    LargeBytes bytes(std::string_view("abc"));
    bytes.resize_and_overwrite(std::size_t{3} << 20, [](char* data, std::size_t nbytes) {
        std::memset(data + 3, 'x', nbytes - 3);
        return nbytes;
    });
    const LargeBytes copy = bytes;
    EXPECT_EQ(copy.substr(0, 5), "abcxx");
    EXPECT_EQ(copy.size(), std::size_t{3} << 20);
    EXPECT_EQ(copy, bytes);
}

// A buffer the host cannot give is a false, never an exception: more than the container
// can count, or more address space than a process has.
TEST(LargeBytes, ReservationsTheHostCannotGiveAreRefused) {
    std::vector<double, LargeBytesAllocator<double>> values;
    EXPECT_FALSE(try_reserve(values, std::uint64_t{1} << 61));  // beyond max_size
    EXPECT_FALSE(try_reserve(values, std::uint64_t{1} << 45));  // 256 TiB of address space
    EXPECT_EQ(values.capacity(), 0u);
    EXPECT_TRUE(try_reserve(values, 1000));
    EXPECT_GE(values.capacity(), 1000u);
    EXPECT_EQ(saturating_nbytes(std::uint64_t{1} << 45, 8), std::uint64_t{1} << 48);
    EXPECT_EQ(saturating_nbytes(std::uint64_t{1} << 62, 8), UINT64_MAX);
    EXPECT_EQ(ungiven_buffer_text(12), "needs a 12-byte buffer, which this host did not give back");
}

}  // namespace
