#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

// The history frame directory as fendrel reads it: history-field-table.tsv, one carrier a
// line in eight TAB-separated columns, pointing into arena files of float32 words.

inline constexpr std::string_view field_table_name = "history-field-table.tsv";
// A table lists tens of carriers in lines of a hundred bytes; the cap keeps a file named by
// mistake (an arena, a device image) from being read whole into memory.
inline constexpr std::uint64_t field_table_max_nbytes = std::uint64_t{16} << 20;

struct FieldTableRow {
    std::string name;
    std::string meaning;
    std::string units;
    std::string stagger;
    std::vector<std::uint64_t> shape;  // slowest extent first
    std::string arena;                 // resolved path
    std::uint64_t offset = 0;          // byte offset of the first word in the arena
};

// Device and inode of a file, to recognise the same file under two names.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

struct FieldTable {
    std::string path;
    FileIdentity identity;
    std::vector<FieldTableRow> rows;  // table order
};

Result<FieldTable> read_field_table(const std::string& frame_dir);

// Parses the text of a table; arena paths are resolved against frame_dir.
Result<std::vector<FieldTableRow>> parse_field_table(std::string_view text, const std::string& frame_dir);

// One comma-separated piece of a shape (or the offset column): trimmed of Unicode white
// space, then an optional "+" and decimal digits.
Result<std::uint64_t> next_u64_field(std::string_view piece);

// Column 7 resolved: relative values join FRAME_DIR; an absolute value that no longer
// exists falls back to the file of the same name in FRAME_DIR when that is a regular file.
std::string resolve_arena_path(std::string_view value, const std::string& frame_dir);
