#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>

// Memory for large buffers that are written whole before they are read (files of tens of
// megabytes to gigabytes). From 2 MiB up, the bytes are a mapping of their own, aligned to
// 2 MiB and advised for huge pages: the first touch of fresh memory costs one fault per
// page, and on hosts where a fault is dear (virtual machines) those faults cost more than
// copying the bytes; huge pages divide their count by 512. Smaller buffers come from malloc.

// nullptr when the host does not give the memory. Zero bytes allocate nothing.
void* allocate_large_bytes(std::size_t nbytes);
// `nbytes` is the count the memory was allocated with.
void free_large_bytes(void* data, std::size_t nbytes);

// The same memory for standard containers.
template <class T>
struct LargeBytesAllocator {
    using value_type = T;
    LargeBytesAllocator() = default;
    template <class U>
    LargeBytesAllocator(const LargeBytesAllocator<U>&) noexcept {}
    T* allocate(std::size_t count) {
        if (count > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        void* data = allocate_large_bytes(count * sizeof(T));
        if (data == nullptr && count != 0) throw std::bad_alloc();
        return static_cast<T*>(data);
    }
    void deallocate(T* data, std::size_t count) noexcept { free_large_bytes(data, count * sizeof(T)); }
    friend bool operator==(const LargeBytesAllocator&, const LargeBytesAllocator&) = default;
};

// A byte string whose storage is large-buffer memory.
using LargeBytes = std::basic_string<char, std::char_traits<char>, LargeBytesAllocator<char>>;

// How a refusal names memory the host would not give: "needs a {N}-byte buffer, which
// this host did not give back".
std::string ungiven_buffer_text(std::uint64_t nbytes);

// `count` elements times `element_nbytes`, saturating at 2^64 - 1: the size a refusal names
// even when the product cannot be a buffer at all.
std::uint64_t saturating_nbytes(std::uint64_t count, std::uint64_t element_nbytes);

// Reserves room for `count` elements; false when the host does not give the memory or the
// container cannot hold that many. Large buffers are sized once, before any work, so a
// host that is short of memory gets a refusal by name instead of an abort midway.
template <class Container>
bool try_reserve(Container& container, std::uint64_t count) {
    if (count > container.max_size()) return false;
    try {
        container.reserve(static_cast<typename Container::size_type>(count));
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}
