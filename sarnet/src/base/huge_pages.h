#pragma once

#include <cstddef>

// Asks the kernel to back a large buffer that has not been touched yet with transparent
// huge pages. Where every page fault is costly (virtual machines), a buffer of many
// megabytes then takes one fault per 2 MiB instead of one per 4 KiB. Only the whole
// 2 MiB-aligned part of the range is advised; small buffers and kernels without the
// feature are left as they are. Never fails: the advice changes speed, not contents.
void advise_huge_pages(void* data, std::size_t nbytes);
