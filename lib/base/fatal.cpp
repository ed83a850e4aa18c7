#include "base/fatal.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

void fatal_invariant(std::string_view message) {
    std::string line(message);
    line.push_back('\n');
    // Best effort only: if standard error is gone there is nobody left to tell.
    const char* cursor = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, cursor, left);
        if (n <= 0) break;
        cursor += n;
        left -= static_cast<std::size_t>(n);
    }
    std::_Exit(101);
}
