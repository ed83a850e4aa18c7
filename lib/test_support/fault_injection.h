#pragma once

#include <cstddef>
#include <functional>

// Faults a test process can put on itself (run them in a forked child).

// Every open of a directory fails with EACCES from here on (a seccomp filter), so a
// writer's directory sync fails after its file was written whole.
void refuse_directory_opens();

// Every mmap of `min_nbytes` or more fails with ENOMEM from here on (a seccomp filter), as
// on a host that will not give that much memory; smaller mappings, and so malloc, still
// work. `min_nbytes` must be below 4 GiB.
void refuse_mappings_from(unsigned int min_nbytes);

// From here on the process may map only `headroom_nbytes` more bytes of address space than
// it maps now (RLIMIT_AS), so a buffer larger than that is not given. False when the limit
// cannot be set. AddressSanitizer's allocator stops the process instead of failing a
// malloc, so tests of malloc'd buffers under this limit skip in sanitizer builds.
bool limit_address_space_growth(std::size_t headroom_nbytes);

// Runs `body` in a forked child, so faults it puts on its process stay there, and tells
// whether it returned true. Only async-signal-safe work is sure to run in the child of a
// threaded process; the tests that use this start no threads.
bool holds_in_child(const std::function<bool()>& body);
