#pragma once

// Path decomposition of the publisher, visible to its tests.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct TargetPathParts {
    std::string parent;     // as written; empty for a bare file name
    std::string file_name;  // the last component, "." and ".." included
};

// The parent and last component by plain path decomposition; nullopt when the path has
// no parent (empty, or only a root).
std::optional<TargetPathParts> split_target_path(std::string_view target);

// The temporary's name for a target file name, process id and attempt number.
std::string atomic_temporary_name(std::string_view file_name, long process_id, std::uint64_t attempt);

// The attempt number the next temporary of this process will take.
std::uint64_t next_temporary_attempt();
