#pragma once

// Faults a test process can put on itself (run them in a forked child).

// Every open of a directory fails with EACCES from here on (a seccomp filter), so a
// writer's directory sync fails after its file was written whole.
void refuse_directory_opens();

// Every mmap of `min_nbytes` or more fails with ENOMEM from here on (a seccomp filter), as
// on a host that will not give that much memory; smaller mappings, and so malloc, still
// work. `min_nbytes` must be below 4 GiB.
void refuse_mappings_from(unsigned int min_nbytes);

#include <functional>

// Runs `body` in a forked child, so faults it puts on its process stay there, and tells
// whether it returned true. Only async-signal-safe work is sure to run in the child of a
// threaded process; the tests that use this start no threads.
bool holds_in_child(const std::function<bool()>& body);
