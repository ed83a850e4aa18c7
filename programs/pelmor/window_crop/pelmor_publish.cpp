#include <fcntl.h>
#include <unistd.h>

#include "base/partial_sibling.h"
#include "base/owned_descriptor.h"
#include "export_common/export_io.h"
#include "export_common/export_text.h"
#include "window_crop/pelmor_crop.h"

std::string temporary_output_name(std::string_view output, long pid) {
    // The last component as a path library sees it: trailing slashes and "." components
    // do not count.
    return partial_sibling_path(output, "f32le", static_cast<std::uint64_t>(pid), PathReading::components);
}

Result<void> publish_no_replace(const std::string& temporary, std::string_view bytes, const std::string& final_path,
                                bool& created) {
    created = false;
    const OwnedDescriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (file.fd < 0) return fail("create " + export_common::display_word(temporary) + ": " + export_common::os_error_text(errno));
    created = true;
    const Result<void> written = write_whole_buffer(file.fd, bytes);
    if (!written) return fail("write " + export_common::display_word(temporary) + ": " + written.error());
    const Result<void> synced = sync_file(file.fd);
    if (!synced) return fail("write " + export_common::display_word(temporary) + ": " + synced.error());
    // link() does not follow a symbolic link at the temporary and fails when the final
    // name exists, so a file that appeared there since the check is never replaced.
    if (::link(temporary.c_str(), final_path.c_str()) != 0) {
        return fail("publish " + export_common::display_word(final_path) + ": " + export_common::os_error_text(errno));
    }
    return {};
}
