#include "render_driver/image_publication.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "base/messages.h"
#include "base/new_file.h"
#include "base/owned_descriptor.h"
#include "base/partial_sibling.h"
#include "base/split_path.h"

namespace {

// The output's directory as written, the text before its last "/"; none for a bare name.
std::string_view parent_text(std::string_view path) {
    return split_path(path, BareName::without_parent, PathReading::as_written).parent;
}

}  // namespace

std::string png_temporary_path(std::string_view output, std::uint64_t pid) {
    // As written: an output ending in "/" names no file, and the temporary is the output itself.
    return partial_sibling_path(output, "png", pid, PathReading::as_written);
}

Result<void> create_output_directory(std::string_view output) {
    const std::string_view parent = parent_text(output);
    if (parent.empty()) return {};
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(parent), error);
    if (error)
        return fail("create output directory " + display_word(path_display(parent)) + ": " +
                    os_error_text(error.value()));
    return {};
}

Result<void> publish_png(std::string_view output, std::string_view temporary, std::string_view png_bytes) {
    const std::string temporary_z(temporary);
    const std::string output_z(output);
    const std::string temporary_shown = display_word(path_display(temporary));
    // Exclusive and without following links: a file or link planted at the predictable
    // name is refused, never truncated or written through.
    const OwnedDescriptor file{::open(temporary_z.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666)};
    if (file.fd < 0) return fail("create " + temporary_shown + ": " + os_error_text(errno));
    const WriteOutcome written = write_all_fd(file.fd, png_bytes.data(), png_bytes.size());
    if (written.error_number != 0 || written.wrote_zero) {
        return fail("write " + temporary_shown + ": " + write_outcome_text(written));
    }
    if (const int synced = fsync_retrying(file.fd); synced != 0) {
        return fail("write " + temporary_shown + ": " + os_error_text(synced));
    }
    const auto publish_refusal = [&](int error_number) {
        return fail("publish " + temporary_shown + " -> " + display_word(path_display(output)) + ": " +
                    os_error_text(error_number));
    };
    if (::rename(temporary_z.c_str(), output_z.c_str()) != 0) return publish_refusal(errno);
    // The rename is durable only once the directory holding both names is on disk.
    if (const int synced = sync_directory_error(parent_text(output)); synced != 0) return publish_refusal(synced);
    return {};
}
