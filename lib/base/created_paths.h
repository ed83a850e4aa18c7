#pragma once

#include <string>
#include <vector>

// What a writer of several new files has created so far: unless it is kept, everything
// listed is removed again in reverse order (files unlinked, directories removed once
// empty), so a refused run leaves nothing of its own behind. Removal is best effort: the
// caller is already reporting the failure that led here.
struct CreatedPaths {
    struct Entry {
        std::string path;
        bool is_directory = false;
    };
    std::vector<Entry> entries;
    bool is_kept = false;
    CreatedPaths() = default;
    CreatedPaths(const CreatedPaths&) = delete;
    CreatedPaths& operator=(const CreatedPaths&) = delete;
    ~CreatedPaths();
    void add_file(std::string path) { entries.push_back({std::move(path), false}); }
    void add_directory(std::string path) { entries.push_back({std::move(path), true}); }
};
