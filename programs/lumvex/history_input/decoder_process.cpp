#include "history_input/decoder_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "base/descriptor_read.h"
#include "base/messages.h"
#include "base/owned_descriptor.h"

extern char** environ;

namespace {

struct Pipe {
    OwnedDescriptor read_end, write_end;
};

Result<Pipe> open_pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return fail(os_error_text(errno));
    return Pipe{OwnedDescriptor(ends[0]), OwnedDescriptor(ends[1])};
}

// posix_spawn file actions, released on every path out.
struct SpawnActions {
    posix_spawn_file_actions_t actions;
    int status = ::posix_spawn_file_actions_init(&actions);
    ~SpawnActions() {
        if (status == 0) ::posix_spawn_file_actions_destroy(&actions);
    }
};

// Reads both streams until each has closed; reading only one at a time would deadlock
// against a child that fills the other pipe.
Result<void> drain(OwnedDescriptor& out_fd, OwnedDescriptor& err_fd, std::string& out, std::string& err) {
    char chunk[65536];
    while (out_fd.fd >= 0 || err_fd.fd >= 0) {
        pollfd watched[2] = {{out_fd.fd, POLLIN, 0}, {err_fd.fd, POLLIN, 0}};  // a negative fd is skipped
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        for (int i = 0; i < 2; ++i) {
            if (watched[i].revents == 0) continue;
            OwnedDescriptor& source = i == 0 ? out_fd : err_fd;
            const ssize_t n = read_retrying(source.fd, chunk, sizeof chunk);
            if (n < 0 && errno == EAGAIN) continue;
            if (n < 0) return fail(os_error_text(errno));
            if (n == 0) {
                source = OwnedDescriptor();
                continue;
            }
            (i == 0 ? out : err).append(chunk, static_cast<std::size_t>(n));
        }
    }
    return {};
}

}  // namespace

bool decoder_succeeded(const DecoderRun& run) { return WIFEXITED(run.wait_status) && WEXITSTATUS(run.wait_status) == 0; }

Result<DecoderRun> run_decoder(const std::string& program_path, const std::vector<std::string>& args) {
    Result<Pipe> out_pipe = open_pipe();
    if (!out_pipe) return fail(out_pipe.error());
    Result<Pipe> err_pipe = open_pipe();
    if (!err_pipe) return fail(err_pipe.error());
    SpawnActions spawn;
    if (spawn.status != 0) return fail(os_error_text(spawn.status));
    // dup2 onto 1 and 2 clears close-on-exec there; every original end closes at the exec.
    for (const int status :
         {::posix_spawn_file_actions_addopen(&spawn.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0),
          ::posix_spawn_file_actions_adddup2(&spawn.actions, out_pipe->write_end.fd, STDOUT_FILENO),
          ::posix_spawn_file_actions_adddup2(&spawn.actions, err_pipe->write_end.fd, STDERR_FILENO)}) {
        if (status != 0) return fail(os_error_text(status));
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program_path.c_str()));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t child = -1;
    // posix_spawn, not posix_spawnp: the path that was checked is the program that runs.
    const int spawned = ::posix_spawn(&child, program_path.c_str(), &spawn.actions, nullptr, argv.data(), environ);
    if (spawned != 0) return fail(os_error_text(spawned));
    out_pipe->write_end = OwnedDescriptor();
    err_pipe->write_end = OwnedDescriptor();

    DecoderRun run;
    Result<void> drained = drain(out_pipe->read_end, err_pipe->read_end, run.out, run.err);
    // Whatever happened to the pipes, the child is reaped; closing them first lets a child
    // that still writes end on a broken pipe instead of blocking forever.
    out_pipe->read_end = OwnedDescriptor();
    err_pipe->read_end = OwnedDescriptor();
    while (::waitpid(child, &run.wait_status, 0) < 0) {
        if (errno != EINTR) {
            if (drained) drained = fail(os_error_text(errno));
            break;
        }
    }
    if (!drained) return fail(drained.error());
    return run;
}
