#include "wind_speed/brosk_outputs.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/messages.h"
#include "base/new_file.h"
#include "base/owned_descriptor.h"
#include "base/split_path.h"
#include "base/utf8.h"

namespace {

struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId&) const = default;
};

// What open() would reach: links followed, as the outputs are opened.
std::optional<FileId> existing_file_id(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return FileId{status.st_dev, status.st_ino};
}

std::optional<FileId> directory_id(std::string_view path) {
    return existing_file_id(
        std::string(split_path(path, BareName::in_current_directory, PathReading::as_written).parent));
}

// Two paths reach one file: the same device and inode where both exist, else the same
// directory and the same final name (a name not created yet is where it will be).
bool name_the_same_file(std::string_view a, std::string_view b) {
    const std::optional<FileId> a_id = existing_file_id(std::string(a));
    const std::optional<FileId> b_id = existing_file_id(std::string(b));
    if (a_id && b_id) return *a_id == *b_id;
    const std::optional<std::string_view> a_name = final_file_name(a);
    const std::optional<std::string_view> b_name = final_file_name(b);
    // A path without a final name cannot be created; its open fails on its own.
    if (!a_name || !b_name || *a_name != *b_name) return false;
    const std::optional<FileId> a_dir = directory_id(a);
    const std::optional<FileId> b_dir = directory_id(b);
    return a_dir && b_dir && *a_dir == *b_dir;
}

bool has_white_space_or_control(std::string_view name) {
    bool found = false;
    for_each_code_point_lossy(name, [&found](char32_t cp, std::string_view) {
        found = found || is_unicode_white_space(cp) || is_control_code_point(cp);
    });
    return found;
}

Result<void> check_not_same_file(std::string_view output_flag, std::string_view output, std::string_view input) {
    if (!name_the_same_file(output, input)) return {};
    return fail(std::string(output_flag) + " " + quoted(output) + " names the input checkpoint " + quoted(input) +
                "; opening it for writing would truncate the checkpoint this run reads");
}

// "dset ^{name}" is read as the file of that name beside the control file, by GrADS and
// by the renderer alike, taking the second word of the line.
Result<void> check_dset_finds_volume(std::string_view output_bin, std::string_view output_ctl) {
    const std::optional<std::string_view> name = final_file_name(output_bin);
    if (!name) return {};  // cannot be created; its open fails on its own
    const std::optional<FileId> bin_dir = directory_id(output_bin);
    const std::optional<FileId> ctl_dir = directory_id(output_ctl);
    if (bin_dir && ctl_dir && *bin_dir != *ctl_dir) {
        return fail("--output-bin " + quoted(output_bin) + " is not in the directory of --output-ctl " +
                    quoted(output_ctl) +
                    "; the control file's dset line would name a file beside the control file, not the volume");
    }
    if (validate_utf8(*name)) {
        return fail("--output-bin " + quoted(output_bin) +
                    " ends in a name that is not UTF-8; the control file's dset line would carry it with U+FFFD "
                    "in place of its invalid bytes and name another file");
    }
    if (has_white_space_or_control(*name)) {
        return fail("--output-bin " + quoted(output_bin) +
                    " ends in a name holding white space or a control character; GrADS and the renderer take the "
                    "dset line's second word, which would not name the volume");
    }
    return {};
}

}  // namespace

std::optional<std::string_view> final_file_name(std::string_view path) {
    // As written: "dir/" and "dir/." end in no file name, as the open of either would find.
    const std::string_view name = split_path(path, BareName::in_current_directory, PathReading::as_written).name;
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return name;
}

Result<void> check_output_paths(std::string_view input, std::string_view output_bin, std::string_view output_ctl) {
    if (name_the_same_file(output_bin, output_ctl)) {
        return fail("--output-bin " + quoted(output_bin) + " and --output-ctl " + quoted(output_ctl) +
                    " name the same file; the control file would replace the volume it describes");
    }
    const Result<void> bin_apart = check_not_same_file("--output-bin", output_bin, input);
    if (!bin_apart) return bin_apart;
    const Result<void> ctl_apart = check_not_same_file("--output-ctl", output_ctl, input);
    if (!ctl_apart) return ctl_apart;
    return check_dset_finds_volume(output_bin, output_ctl);
}

std::string grads_control_text(std::string_view dset_name, const MassGrid& grid, std::string_view variable) {
    std::string text;
    text.append("dset ^").append(dset_name).push_back('\n');
    text.append(
        "options little_endian\n"
        "undef 9.999e20\n"
        "title mass-point horizontal wind speed derived from a CM1 forecast checkpoint\n");
    text.append("xdef " + std::to_string(grid.nx) + " linear 0 1\n");
    text.append("ydef " + std::to_string(grid.ny) + " linear 0 1\n");
    text.append("zdef " + std::to_string(grid.nz) + " linear 0 1\n");
    text.append(
        "tdef 1 linear 00Z01JAN2000 1hr\n"
        "vars 1\n");
    text.append(variable).append(" " + std::to_string(grid.nz) + " 99 mass-point horizontal wind speed (m s-1)\n");
    text.append("endvars\n");
    return text;
}

Result<void> write_grads_file(std::string_view path, std::string_view bytes) {
    const std::string path_z(path);
    const OwnedDescriptor file{::open(path_z.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
    if (file.fd < 0) return fail("create " + display_word(path_display(path)) + ": " + os_error_text(errno));
    const WriteOutcome outcome = write_all_fd(file.fd, bytes.data(), bytes.size());
    if (outcome.error_number != 0 || outcome.wrote_zero) {
        return fail("write " + display_word(path_display(path)) + ": " + write_outcome_text(outcome));
    }
    return {};
}
