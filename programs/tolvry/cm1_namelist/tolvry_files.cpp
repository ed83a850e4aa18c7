#include "cm1_namelist/tolvry_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/messages.h"
#include "base/new_file.h"
#include "base/owned_descriptor.h"
#include "base/split_path.h"
#include "cm1_namelist/namelist_parser.h"

Result<std::string> read_namelist_input(std::string_view path) {
    const std::string path_z(path);
    const std::string not_regular = io_error_text("CM1 NAMELIST input must be a regular non-symlink file");
    struct stat link_status {};
    if (::lstat(path_z.c_str(), &link_status) != 0) {
        return fail(io_error_text("could not inspect NAMELIST " + display_word(path_display(path)) + ": " +
                                  os_error_text(errno)));
    }
    if (!S_ISREG(link_status.st_mode)) return fail(not_regular);
    // Type and size come from the open descriptor: a link or FIFO swapped in after the
    // first look is never read.
    OwnedDescriptor file{::open(path_z.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0) {
        if (errno == ELOOP) return fail(not_regular);
        return fail(io_error_text(os_error_text(errno)));
    }
    struct stat opened {};
    if (::fstat(file.fd, &opened) != 0) return fail(io_error_text(os_error_text(errno)));
    if (!S_ISREG(opened.st_mode)) return fail(not_regular);
    if (static_cast<std::uint64_t>(opened.st_size) > namelist_max_nbytes) {
        return fail("CM1 NAMELIST length is outside its v1 cap");
    }
    std::string content(static_cast<std::size_t>(opened.st_size), '\0');
    std::size_t filled = 0;
    // One byte past the cap is enough to see a file that grew while it was read.
    const std::size_t limit = namelist_max_nbytes + 1;
    for (;;) {
        if (filled == content.size()) content.resize(std::min(limit, std::max<std::size_t>(content.size() * 2, 4096)));
        if (filled == limit) break;
        const ssize_t n = ::read(file.fd, content.data() + filled, content.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(io_error_text(os_error_text(errno)));
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    content.resize(filled);
    return content;
}

Result<void> write_output_file(std::string_view path, std::string_view bytes) {
    // The directory OUTPUT is created in: "." for a bare name, or a path with no component
    // to take away, such as "/".
    const std::string parent(split_path(path, BareName::in_current_directory).parent);
    struct stat parent_status {};
    if (::stat(parent.c_str(), &parent_status) != 0 || !S_ISDIR(parent_status.st_mode)) {
        return fail(io_error_text("CM1 NAMELIST output parent does not exist: " + display_word(path_display(parent))));
    }
    return write_new_file_synced(path, bytes);
}
