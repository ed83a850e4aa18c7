/*
 * Publishes an encoded forecast artifact without ever replacing an existing file. After checking
 * that the target is absent and that its parent is a directory, it creates an exclusive hidden
 * temporary beside the target and writes the artifact's byte ranges into it. It then syncs and
 * closes the temporary, hard-links it to the target name, removes the temporary name and syncs the
 * directory. publish_forecast_artifact_of_kind hashes the encoded artifact on a worker thread
 * while the write runs, and joins that worker before the encoded facts are moved into the result.
 * OwnedTemporary's destructor closes and unlinks whatever an early return leaves behind.
 */
#include "forecast/artifact_publisher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "base/input_file.h"
#include "base/messages.h"
#include "base/publish_timing.h"
#include "forecast/artifact_encoder.h"
#include "forecast/artifact_publisher_internal.h"
#include "forecast/scoped_worker.h"

namespace {

// Each attempt draws a fresh number. A temporary name that already exists costs one attempt, and
// this many collisions in a row end the publish with an error.
constexpr int max_temporary_attempts = 64;

// Every thread of the process shares this counter, so fetch_add gives two concurrent publishes
// different numbers even for the same target; the process id in the name keeps processes apart. It
// advances on failed attempts too.
std::atomic<std::uint64_t> temporary_attempt_counter{0};

// The temporary is ours from its exclusive creation until its name is removed after the
// link; every way out before that closes it and removes its name (one attempt each).
struct OwnedTemporary {
    std::string path;
    int fd = -1;
    bool is_named = false;
    // Closing comes before unlinking. Each field the owner resets itself (fd to -1 before its own
    // close, is_named to false after its own unlink) stops this destructor from repeating that
    // step.
    ~OwnedTemporary() {
        if (fd >= 0) ::close(fd);
        if (is_named) ::unlink(path.c_str());
    }
};

// Trailing separators and "." components do not name anything: "a/b/", "a/b/." and
// "a/b/./" are all b. A leading "." is kept: "./b" lives in ".".
std::string_view without_trailing_empty_components(std::string_view path) {
    // Drops one character per pass: "a/b/." loses the '.', then the '/', leaving "a/b". A size of
    // 1 stops the loop, so "/" and "." survive, while "./" becomes "." and "/." becomes "/".
    while (path.size() > 1 && (path.back() == '/' || path.ends_with("/.")))
        path.remove_suffix(1);
    return path;
}

std::string join_path(std::string_view parent, std::string_view name) {
    // An empty parent yields the bare name, which is relative to the working directory. A parent
    // ending in '/', such as "/", gets no second separator.
    if (parent.empty()) return std::string(name);
    if (parent.back() == '/') return std::string(parent) + std::string(name);
    return std::string(parent) + "/" + std::string(name);
}

Result<void> create_temporary(const TargetPathParts& parts, OwnedTemporary& temporary) {
    std::string last_collision;
    for (int attempt = 0; attempt < max_temporary_attempts; ++attempt) {
        const std::uint64_t number = temporary_attempt_counter.fetch_add(1);
        const std::string path = join_path(parts.parent, atomic_temporary_name(parts.file_name, ::getpid(), number));
        // O_EXCL makes the open fail instead of reusing a name that already exists, so a
        // descriptor returned here is always a file this call created. The umask further narrows
        // mode 0666.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            temporary.path = path;
            temporary.fd = fd;
            temporary.is_named = true;
            return {};
        }
        // Only a name collision is retried. Any other error stops at once, because a new number
        // would not change it.
        if (errno != EEXIST) {
            return fail("cannot create atomic snapshot temporary " + path_display(path) + ": " + os_error_text(errno));
        }
        last_collision = os_error_text(errno);
    }
    return fail("could not reserve an atomic snapshot temporary after 64 collisions: " + last_collision);
}

int fsync_retrying(int fd) {
    // An interrupted fsync is repeated. The errno value is returned rather than read later, so the
    // caller can close another descriptor first without losing it.
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

// Returns the text of the first failing step, or nothing.
Result<void> write_link_sync(const EncodedForecastArtifact& encoded, std::string_view target, std::string_view parent,
                             OwnedTemporary& temporary) {
    PhaseStart start = start_phase();
    // Prefix, header and the carriers' own bytes, straight from where they lie.
    for (const std::span<const std::uint8_t> range : artifact_file_ranges(encoded)) {
        const WriteOutcome written = write_all_fd(temporary.fd, range.data(), range.size());
        if (written.error_number != 0 || written.wrote_zero) return fail(write_outcome_text(written));
    }
    record_publish_timing("write", encoded.facts.artifact_nbytes, seconds_since(start));
    start = start_phase();
    // The data is durable before the target name exists, so a crash after the link cannot show the
    // published name over unwritten bytes.
    if (const int error = fsync_retrying(temporary.fd); error != 0) return fail(os_error_text(error));
    const int fd = temporary.fd;
    // The descriptor is taken out of the temporary before close. A failing close is reported here,
    // and the destructor never closes the same number again.
    temporary.fd = -1;
    if (::close(fd) != 0) return fail(os_error_text(errno));
    record_publish_timing("fsync", encoded.facts.artifact_nbytes, seconds_since(start));
    start = start_phase();
    const std::string target_z(target);
    // link refuses an existing name with EEXIST, so anything created at the target after the
    // earlier stat stays untouched and the publish fails instead.
    if (::link(temporary.path.c_str(), target_z.c_str()) != 0) return fail(os_error_text(errno));
    if (::unlink(temporary.path.c_str()) != 0) return fail(os_error_text(errno));
    temporary.is_named = false;
    // The new name lives in the directory; until the directory is synced a crash can
    // take the published file away although its receipt was printed.
    const int dir_fd = ::open(std::string(parent).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return fail(os_error_text(errno));
    const int dir_error = fsync_retrying(dir_fd);
    ::close(dir_fd);
    if (dir_error != 0) return fail(os_error_text(dir_error));
    record_publish_timing("link", 0, seconds_since(start));
    return {};
}

Result<void> check_target_and_write(const EncodedForecastArtifact& encoded, std::string_view target) {
    const std::string target_text = path_display(target);
    const std::string target_z(target);
    struct stat status {};
    // Anything stat finds at the target refuses the publish before a temporary is created.
    if (::stat(target_z.c_str(), &status) == 0) {
        return fail("snapshot output already exists and will not be overwritten: " + target_text);
    }
    const std::optional<TargetPathParts> parts = split_target_path(target);
    if (!parts) return fail("snapshot output has no parent directory: " + target_text);
    if (::stat(parts->parent.c_str(), &status) != 0) {
        return fail("cannot inspect snapshot output directory " + path_display(parts->parent) + ": " +
                    os_error_text(errno));
    }
    if (!S_ISDIR(status.st_mode))
        return fail("snapshot output parent is not a directory: " + path_display(parts->parent));
    // A bare "." or a last component ".." still arrives here, because split_target_path keeps the
    // last component as written.
    if (parts->file_name == ".." || parts->file_name == ".") return fail("snapshot output must name a file");
    OwnedTemporary temporary;
    // From here on the temporary is named on disk, and its destructor removes it on every early
    // return below.
    if (Result<void> r = create_temporary(*parts, temporary); !r) return r;
    if (Result<void> r = write_link_sync(encoded, target, parts->parent, temporary); !r) {
        return fail("atomic snapshot publish to " + target_text +
                    " failed without overwriting the target: " + r.error());
    }
    return {};
}

}  // namespace

std::optional<TargetPathParts> split_target_path(std::string_view target) {
    const std::string_view path = without_trailing_empty_components(target);
    // An empty path, or one that trims down to the root, has no last component to publish.
    if (path.empty() || path == "/") return std::nullopt;
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string_view::npos) return TargetPathParts{"", std::string(path)};
    // The parent is a path too: "a/./b" and "a//b" both live in a.
    std::string_view parent = without_trailing_empty_components(path.substr(0, slash));
    // A target directly under the root, such as "/out", gets "/" as its parent rather than the
    // empty string.
    if (parent.empty()) parent = "/";
    return TargetPathParts{std::string(parent), std::string(path.substr(slash + 1))};
}

std::string atomic_temporary_name(std::string_view file_name, long process_id, std::uint64_t attempt) {
    // The leading '.' hides the temporary from plain directory listings. The process id and
    // attempt number keep names distinct across processes and attempts.
    return "." + path_display(file_name) + ".cm1tmp-" + std::to_string(process_id) + "-" + std::to_string(attempt);
}

Result<PublishedForecastArtifact> publish_forecast_artifact_of_kind(const ForecastContract& contract,
                                                                    const ForecastFrame& frame, ArtifactKind kind,
                                                                    std::string_view target_path) {
    Result<EncodedForecastArtifact> encoded = encode_forecast_artifact_of_kind(contract, frame, kind);
    if (!encoded) return fail(encoded.error());
    WorkerSlot<std::string> artifact_slot;
    // The worker hashes the same const bytes this thread writes to disk. The lambda holds encoded
    // by reference, so the join must come before encoded->facts is moved.
    std::jthread artifact_worker = start_worker(artifact_slot, [&encoded] { return hash_artifact_timed(*encoded); });
    const Result<void> written = check_target_and_write(*encoded, target_path);
    // The worker is joined before the write result is looked at, so even a failed publish never
    // leaves it running over encoded.
    const std::string artifact_sha256 = join_worker_or_stop(artifact_worker, artifact_slot, "artifact SHA-256 thread");
    if (!written) return fail(written.error());
    PublishedForecastArtifact published = std::move(encoded->facts);
    published.artifact_sha256 = artifact_sha256;
    return published;
}

Result<PublishedForecastArtifact> publish_forecast_artifact(std::string_view target_path,
                                                            const ForecastContract& contract,
                                                            const ForecastFrame& frame) {
    // Both overloads publish a checkpoint and differ only in argument order.
    return publish_forecast_artifact_of_kind(contract, frame, ArtifactKind::checkpoint, target_path);
}

Result<PublishedForecastArtifact> publish_forecast_artifact(const ForecastContract& contract,
                                                            const ForecastFrame& frame, std::string_view target_path) {
    return publish_forecast_artifact_of_kind(contract, frame, ArtifactKind::checkpoint, target_path);
}

// Reads without advancing, so it gives the number the next create_temporary attempt will draw,
// unless another thread draws first.
std::uint64_t next_temporary_attempt() { return temporary_attempt_counter.load(); }
