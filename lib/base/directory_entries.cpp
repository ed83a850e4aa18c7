/*
 * Walks an open directory through a listing built on its descriptor, handing each entry but "."
 * and ".." to the visitor and stopping at the first failure, from the listing or from a visit.
 */
#include "base/directory_entries.h"

#include <dirent.h>

#include <cerrno>
#include <utility>

#include "base/messages.h"

Result<void> for_each_directory_entry(
    OwnedDescriptor directory, const std::function<Result<void>(std::string_view name, unsigned char type)>& visit) {
    DIR* listing = ::fdopendir(directory.fd);
    if (listing == nullptr) return fail(io_error_text(os_error_text(errno)));
    directory.fd = -1;  // the listing owns it now and closedir closes it
    Result<void> outcome;
    while (outcome) {
        // Cleared before each readdir, because a null result means either the end of the listing
        // or an error, and only errno tells them apart.
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (entry == nullptr) {
            if (errno != 0) outcome = fail(io_error_text(os_error_text(errno)));
            break;
        }
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") outcome = visit(name, entry->d_type);
    }
    ::closedir(listing);
    return outcome;
}
