#include "cm1_namelist/tolvry_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/input_file.h"
#include "base/messages.h"
#include "base/new_file.h"
#include "base/split_path.h"
#include "cm1_namelist/namelist_parser.h"

Result<std::string> read_namelist(std::string_view path) {
    const InputFileTexts texts{
        .inspect_failed = reason_after(io_error_text("could not inspect NAMELIST " + display_word(path_display(path)))),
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
    // The directory OUTPUT is created in: "." for a bare name, or a path with no component
    // to take away, such as "/".
    const std::string parent(split_path(path, BareName::in_current_directory).parent);
    struct stat parent_status {};
    if (::stat(parent.c_str(), &parent_status) != 0 || !S_ISDIR(parent_status.st_mode)) {
        return fail(io_error_text("CM1 NAMELIST output parent does not exist: " + display_word(path_display(parent))));
    }
    return write_new_file_synced(path, bytes);
}
