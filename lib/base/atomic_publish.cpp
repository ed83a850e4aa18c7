#include "base/atomic_publish.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "base/join_path.h"
#include "base/messages.h"
#include "base/new_file.h"
#include "base/publish_timing.h"

namespace {

constexpr int max_temporary_attempts = 64;

std::atomic<std::uint64_t> temporary_attempt_counter{0};

// A leading "." is kept: "./b" lives in ".".
std::string_view without_trailing_empty_components(std::string_view path) {
    while (path.size() > 1 && (path.back() == '/' || path.ends_with("/.")))
        path.remove_suffix(1);
    return path;
}

// Writes, syncs and closes; the system's text of the first failing step.
Result<void> write_and_sync(PublishTemporary& temporary, std::span<const std::string_view> ranges,
                            std::uint64_t nbytes) {
    PhaseStart start = start_phase();
    for (const std::string_view range : ranges) {
        const WriteOutcome written = write_all_fd(temporary.file.fd, range.data(), range.size());
        if (written.error_number != 0 || written.wrote_zero) return fail(write_outcome_text(written));
    }
    record_publish_timing("write", nbytes, seconds_since(start));
    start = start_phase();
    if (const int error = fsync_retrying(temporary.file.fd); error != 0) return fail(os_error_text(error));
    const int fd = std::exchange(temporary.file.fd, -1);
    if (::close(fd) != 0) return fail(os_error_text(errno));
    record_publish_timing("fsync", nbytes, seconds_since(start));
    return {};
}

Result<void> write_sync_link(PublishTemporary& temporary, std::span<const std::string_view> ranges,
                             std::string_view target, std::string_view directory) {
    std::uint64_t nbytes = 0;
    for (const std::string_view range : ranges)
        nbytes += range.size();
    if (Result<void> synced = write_and_sync(temporary, ranges, nbytes); !synced) return synced;
    const PhaseStart start = start_phase();
    const std::string target_z(target);
    if (::link(temporary.path.c_str(), target_z.c_str()) != 0) return fail(os_error_text(errno));
    if (::unlink(temporary.path.c_str()) != 0) return fail(os_error_text(errno));
    temporary.is_named = false;
    // The new name lives in the directory; until the directory is synced a crash can
    // take the published file away although its receipt was printed.
    if (const int error = sync_directory_error(directory); error != 0) return fail(os_error_text(error));
    record_publish_timing("link", 0, seconds_since(start));
    return {};
}

}  // namespace

std::optional<PublishTargetParts> split_publish_target(std::string_view target) {
    const std::string_view path = without_trailing_empty_components(target);
    if (path.empty() || path == "/") return std::nullopt;
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string_view::npos) return PublishTargetParts{"", std::string(path)};
    // The parent is a path too: "a/./b" and "a//b" both live in a.
    std::string_view parent = without_trailing_empty_components(path.substr(0, slash));
    if (parent.empty()) parent = "/";
    return PublishTargetParts{std::string(parent), std::string(path.substr(slash + 1))};
}

std::string publish_temporary_name(std::string_view file_name, long process_id, std::uint64_t attempt) {
    return "." + path_display(file_name) + ".cm1tmp-" + std::to_string(process_id) + "-" + std::to_string(attempt);
}

std::uint64_t next_publish_temporary_attempt() { return temporary_attempt_counter.load(); }

PublishTemporary::PublishTemporary(PublishTemporary&& other) noexcept
    : path(std::move(other.path)), file(std::move(other.file)), is_named(std::exchange(other.is_named, false)) {}

PublishTemporary::~PublishTemporary() {
    if (file.fd >= 0) ::close(std::exchange(file.fd, -1));
    if (is_named) ::unlink(path.c_str());
}

Result<PublishTemporary> reserve_publish_temporary(std::string_view parent, std::string_view file_name) {
    std::string last_collision;
    for (int attempt = 0; attempt < max_temporary_attempts; ++attempt) {
        const std::uint64_t number = temporary_attempt_counter.fetch_add(1);
        const std::string path = join_path(parent, publish_temporary_name(file_name, ::getpid(), number));
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            PublishTemporary temporary;
            temporary.path = path;
            temporary.file.fd = fd;
            temporary.is_named = true;
            return temporary;
        }
        if (errno != EEXIST) {
            return fail("cannot create atomic snapshot temporary " + path_display(path) + ": " + os_error_text(errno));
        }
        last_collision = os_error_text(errno);
    }
    return fail("could not reserve an atomic snapshot temporary after 64 collisions: " + last_collision);
}

Result<void> publish_temporary(PublishTemporary& temporary, std::span<const std::string_view> ranges,
                               std::string_view target, std::string_view directory) {
    Result<void> published = write_sync_link(temporary, ranges, target, directory);
    if (!published) {
        // One removal; after a failed unlink of a linked temporary this is the second try.
        if (temporary.file.fd >= 0) ::close(std::exchange(temporary.file.fd, -1));
        if (temporary.is_named) ::unlink(temporary.path.c_str());
        temporary.is_named = false;
    }
    return published;
}
