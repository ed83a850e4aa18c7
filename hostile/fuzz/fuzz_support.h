#pragma once

// Shared by the libFuzzer harnesses: the input as text, a scratch file for readers that
// take a path, and the one way a harness reports a broken promise (an abort the fuzzer keeps).
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

inline std::string_view fuzz_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

[[noreturn]] inline void fuzz_promise_broken(std::string_view what) {
    std::fprintf(stderr, "promise broken: %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
}

inline std::string& fuzz_scratch_name() {
    static std::string name;
    return name;
}

inline void remove_fuzz_scratch_directory() {
    const std::string& directory = fuzz_scratch_name();
    if (DIR* listing = ::opendir(directory.c_str())) {
        while (const dirent* entry = ::readdir(listing)) {
            if (entry->d_name[0] != '.') ::unlink((directory + "/" + entry->d_name).c_str());
        }
        ::closedir(listing);
    }
    ::rmdir(directory.c_str());
}

// A directory of this process's own under /tmp, made once and removed at exit.
inline const std::string& fuzz_scratch_directory() {
    static const bool made = [] {
        char name[] = "/tmp/nimbrel-fuzz.XXXXXX";
        if (::mkdtemp(name) == nullptr) fuzz_promise_broken("cannot make a scratch directory");
        fuzz_scratch_name() = name;
        std::atexit(remove_fuzz_scratch_directory);
        return true;
    }();
    (void)made;
    return fuzz_scratch_name();
}

// Replaces `name` in the scratch directory with the bytes; returns its path.
inline std::string fuzz_scratch_file(std::string_view name, std::string_view bytes) {
    const std::string path = fuzz_scratch_directory() + "/" + std::string(name);
    ::unlink(path.c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) fuzz_promise_broken("cannot create a scratch file");
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n <= 0) fuzz_promise_broken("cannot write a scratch file");
        written += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return path;
}

// A refusal is one line: a message with a line feed in it would break the one-line rule.
template <class R>
inline void require_one_line_refusal(const R& result) {
    if (!result && result.error().find('\n') != std::string::npos) fuzz_promise_broken(result.error());
    if (!result && result.error().empty()) fuzz_promise_broken("empty refusal");
}
