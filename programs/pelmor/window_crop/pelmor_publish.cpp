#include <fcntl.h>
#include <unistd.h>

#include "base/owned_descriptor.h"
#include "export_common/export_io.h"
#include "export_common/export_text.h"
#include "window_crop/pelmor_crop.h"

namespace {

// The last component as a path library sees it: trailing slashes and "." components
// do not count.
std::size_t final_component_end(std::string_view path) {
    std::size_t end = path.size();
    while (end > 1) {
        if (path[end - 1] == '/') {
            --end;
        } else if (path[end - 1] == '.' && path[end - 2] == '/') {
            --end;
        } else {
            break;
        }
    }
    return end;
}

}  // namespace

std::string temporary_output_name(std::string_view output, long pid) {
    const std::size_t end = final_component_end(output);
    const std::size_t slash = output.rfind('/', end == 0 ? 0 : end - 1);
    const std::size_t start = (slash == std::string_view::npos || end == 0) ? 0 : slash + 1;
    const std::string_view name = output.substr(start, end - start);
    // Without a final name ("..", a root) there is no sibling to derive.
    if (name.empty() || name == "." || name == "..") return std::string(output);
    const std::size_t dot = name.rfind('.');
    const std::size_t stem_end = (dot == std::string_view::npos || dot == 0) ? end : start + dot;
    return std::string(output.substr(0, stem_end)) + ".f32le.partial-" + std::to_string(pid);
}

Result<void> publish_no_replace(const std::string& temporary, std::string_view bytes, const std::string& final_path,
                                bool& created) {
    created = false;
    const OwnedDescriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (file.fd < 0) return fail("create " + temporary + ": " + export_common::os_error_text(errno));
    created = true;
    const Result<void> written = write_whole_buffer(file.fd, bytes);
    if (!written) return fail("write " + temporary + ": " + written.error());
    const Result<void> synced = sync_file(file.fd);
    if (!synced) return fail("write " + temporary + ": " + synced.error());
    // link() does not follow a symbolic link at the temporary and fails when the final
    // name exists, so a file that appeared there since the check is never replaced.
    if (::link(temporary.c_str(), final_path.c_str()) != 0) {
        return fail("publish " + final_path + ": " + export_common::os_error_text(errno));
    }
    return {};
}
