#include "cm1_namelist/tolvry_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/input_file.h"
#include "base/messages.h"
#include "base/new_file.h"
#include "cm1_namelist/namelist_parser.h"

namespace {

// Trailing slashes and "." components name no further directory: "a/b/" and "a/b/." are b.
std::string_view without_trailing_empty_components(std::string_view path) {
    while (path.size() > 1 && (path.back() == '/' || path.ends_with("/."))) {
        path.remove_suffix(1);
    }
    return path;
}

// The directory OUTPUT is created in: the path without its last component, "." for a bare
// name (or a path with no component to take away, such as "/").
std::string output_parent(std::string_view path) {
    const std::string_view trimmed = without_trailing_empty_components(path);
    const std::size_t slash = trimmed.find_last_of('/');
    if (trimmed == "/" || slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    return std::string(without_trailing_empty_components(trimmed.substr(0, slash)));
}

}  // namespace

Result<std::string> read_namelist(std::string_view path) {
    const InputFileTexts texts{
        .inspect_failed = reason_after(io_error_text("could not inspect NAMELIST " + path_display(path))),
        .not_regular = io_error_text("CM1 NAMELIST input must be a regular non-symlink file"),
        .open_failed = reason_after("I/O error"),
        .inspect_opened_failed = reason_after("I/O error"),
        .read_failed = reason_after("I/O error"),
    };
    const Result<OpenedInput> opened = open_input_file(path, texts);
    if (!opened) return fail(opened.error());
    // The parser's cap, judged on the open descriptor before anything is read.
    if (opened->size_nbytes > namelist_max_nbytes) return fail("CM1 NAMELIST length is outside its v1 cap");
    // One byte past the cap is enough for the parser to see a file that grew while it was read.
    Result<std::string> content =
        read_descriptor_bounded(opened->file.fd, opened->size_nbytes, namelist_max_nbytes + 1);
    if (!content) return fail(texts.read_failed(content.error()));
    return content;
}

Result<void> write_output_file(std::string_view path, std::string_view bytes) {
    const std::string parent = output_parent(path);
    struct stat parent_status {};
    if (::stat(parent.c_str(), &parent_status) != 0 || !S_ISDIR(parent_status.st_mode)) {
        return fail(io_error_text("CM1 NAMELIST output parent does not exist: " + path_display(parent)));
    }
    return write_new_file_synced(path, bytes);
}
