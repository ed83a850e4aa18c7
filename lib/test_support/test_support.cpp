/*
 * Shared process, file and format helpers for tests. Paths come from environment variables with
 * build-time defaults, and outside peers are looked up on PATH. run_program spawns a program with
 * piped standard streams and collects its output; run_python and python_json_round_trips build on
 * it with a fixed interpreter. TempDir owns a scratch folder for its lifetime, and the PNG readers
 * walk chunk headers without checking CRCs.
 */
#include "test_support/test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace {

std::filesystem::path env_path(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::filesystem::path(value) : std::filesystem::path(fallback);
}

}  // namespace

std::filesystem::path program_path(std::string_view name) { return env_path("NIMBREL_BIN_DIR", NIMBREL_BIN_DIR_DEFAULT) / name; }

std::filesystem::path source_path(std::string_view relative) {
    return env_path("NIMBREL_SOURCE_DIR", NIMBREL_SOURCE_DIR_DEFAULT) / relative;
}

bool peers_required() {
    const char* value = std::getenv("NIMBREL_REQUIRE_PEERS");
    // Only the exact value 1 counts; values such as true or 0 leave peers optional.
    return value != nullptr && std::string_view(value) == "1";
}

std::string find_on_path(std::string_view name) {
    // A name with a slash is checked as given, not searched; an unset PATH falls back to
    // /usr/bin:/bin, the first executable match wins, and no match gives an empty string.
    if (name.find('/') != std::string_view::npos) {
        return ::access(std::string(name).c_str(), X_OK) == 0 ? std::string(name) : std::string();
    }
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = dir + "/" + std::string(name);
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

ProgramRun run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                       std::string_view stdin_text, const std::vector<std::string>& extra_env,
                       const std::filesystem::path& working_dir) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    // Close-on-exec keeps the parent's pipe ends out of the child; the dup2 copies onto 0, 1 and 2
    // do not carry the flag, so they survive exec.
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    if (!working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());

    std::vector<std::string> argv_text{program.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    // An extra entry replaces an inherited one of its name: getenv reads the first of two.
    const auto is_overridden = [&](std::string_view entry) {
        const std::size_t equals = entry.find('=');
        if (equals == std::string_view::npos) return false;
        // The name keeps its '=', so an extra PATHX=... never drops an inherited PATH, while an
        // extra LANG=C drops an inherited LANG=en_US.UTF-8.
        const std::string_view name = entry.substr(0, equals + 1);
        return std::any_of(extra_env.begin(), extra_env.end(),
                           [&](const std::string& extra) { return extra.starts_with(name); });
    };
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
        if (!is_overridden(*e)) env_text.emplace_back(*e);
    }
    env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    // The parent has already closed its copies of the child's ends, so a read returns 0 once the
    // child exits; a held write end would keep the loop waiting. A failed spawn leaves exit_status
    // at -1.
    ProgramRun run;
    if (spawned != 0) {
        ::close(in_pipe[1]);
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        run.err = "spawn failed";
        return run;
    }
    std::size_t stdin_at = 0;
    // With no input, the child sees end of file at once instead of waiting on an open pipe.
    if (stdin_text.empty()) {
        ::close(in_pipe[1]);
        in_pipe[1] = -1;
    }
    bool out_open = true, err_open = true;
    char buffer[65536];
    // Input is written as the pipe accepts it while both outputs are drained, so a child that
    // fills its output pipe before reading all its input cannot stall both sides. Poll ignores a
    // negative descriptor, which is how finished streams drop out.
    while (out_open || err_open || in_pipe[1] >= 0) {
        pollfd fds[3] = {{out_open ? out_pipe[0] : -1, POLLIN, 0},
                         {err_open ? err_pipe[0] : -1, POLLIN, 0},
                         {in_pipe[1], POLLOUT, 0}};
        // A failed poll, such as one cut short by a signal, is retried.
        if (::poll(fds, 3, -1) < 0) continue;
        for (int k = 0; k < 2; ++k) {
            if (fds[k].revents == 0) continue;
            // A hang-up also sets revents; the read then returns 0 and marks that stream finished.
            const ssize_t n = ::read(fds[k].fd, buffer, sizeof buffer);
            if (n > 0) {
                (k == 0 ? run.out : run.err).append(buffer, static_cast<std::size_t>(n));
            } else {
                (k == 0 ? out_open : err_open) = false;
            }
        }
        if (in_pipe[1] >= 0 && fds[2].revents != 0) {
            const ssize_t n = ::write(in_pipe[1], stdin_text.data() + stdin_at, stdin_text.size() - stdin_at);
            if (n > 0) stdin_at += static_cast<std::size_t>(n);
            // A failed write closes the input early, so the child sees end of file instead of the
            // rest.
            if (n <= 0 || stdin_at == stdin_text.size()) {
                ::close(in_pipe[1]);
                in_pipe[1] = -1;
            }
        }
    }
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by signal 9 reports 137.
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

TempDir::TempDir() {
    const char* root = std::getenv("TMPDIR");
    std::filesystem::path base = root != nullptr ? root : "/tmp";
    std::random_device device;
    // create_directory returns false for a name already taken, so a clash just draws another
    // number; a hundred misses throw.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path candidate = base / ("nimbrel-test-" + std::to_string(device()));
        std::error_code ec;
        if (std::filesystem::create_directory(candidate, ec)) {
            path = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    // Errors go to ec, so the destructor never throws, even when the folder is already gone.
    std::error_code ec;
    // Tests may leave read-only folders behind; make them writable before removal.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path, ec);
}

std::string read_file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // ADD_FAILURE does not stop the test, so the caller goes on with empty text.
        ADD_FAILURE() << "cannot open " << path;
        return {};
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file_bytes(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> directory_listing(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    // directory_iterator throws when the folder cannot be opened, and it never yields . or ..
    // entries.
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

std::string test_python() { return "/usr/bin/python3"; }

ProgramRun run_python(const std::vector<std::string>& args, std::string_view stdin_text,
                      const std::vector<std::string>& extra_env, const std::filesystem::path& working_dir) {
    return run_program(test_python(), args, stdin_text, extra_env, working_dir);
}

testing::AssertionResult python_json_round_trips(std::string_view text) {
    // With a path containing a slash, find_on_path only checks that this file is executable.
    if (find_on_path(test_python()).empty()) {
        return testing::AssertionFailure() << test_python() << " is missing; require it before asking it";
    }
    const ProgramRun run =
        run_python({"-c",
                    "import sys, json\n"
                    "t = sys.stdin.buffer.read().decode('utf-8')\n"
                    "sys.exit(0 if json.dumps(json.loads(t), sort_keys=True, separators=(',', ':')) == t else 1)\n"},
                   text);
    if (run.exit_status == 0) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "python3's json does not give the text back: " << run.err;
}

std::vector<PngChunk> png_chunks(std::string_view png) {
    std::vector<PngChunk> chunks;
    const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(png[i])); };
    // Each chunk is a 4-byte big-endian length, a 4-byte type, the data and a 4-byte CRC, hence 12
    // + length per step; a 13-byte IHDR after the signature puts the next chunk at 33.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t length = byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3);
        // substr clamps a length past the end, so a short final chunk keeps the bytes present and
        // then ends the loop.
        chunks.push_back({std::string(png.substr(at + 4, 4)), std::string(png.substr(at + 8, length))});
        at += 12 + std::size_t{length};
    }
    return chunks;
}

std::vector<std::pair<std::string, std::string>> png_text_pairs(std::string_view png) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const PngChunk& chunk : png_chunks(png)) {
        if (chunk.type != "tEXt") continue;
        // The key ends at the first NUL and the value is everything after it.
        const std::size_t zero = chunk.data.find('\0');
        pairs.emplace_back(chunk.data.substr(0, zero), chunk.data.substr(zero + 1));
    }
    return pairs;
}
