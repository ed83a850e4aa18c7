/*
 * Undoes an unkept writer's creations newest first, so files leave their directories before those
 * directories are removed.
 */
#include "base/created_paths.h"

#include <unistd.h>

CreatedPaths::~CreatedPaths() {
    if (is_kept) return;
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        if (entry->is_directory) {
            ::rmdir(entry->path.c_str());
        } else {
            ::unlink(entry->path.c_str());
        }
    }
}
