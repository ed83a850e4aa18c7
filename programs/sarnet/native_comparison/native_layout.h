#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/input_file.h"
#include "base/result.h"
#include "scientific/scientific_state.h"

// A native post-GETSET capture: a directory holding one "{prefix}post-getset-layout.tsv"
// and one "{prefix}post-getset-{name}.f32le" per field, the words of the model's whole
// allocation at identical indices. Every refusal reads "I/O error: {}".

inline constexpr std::string_view layout_file_suffix = "post-getset-layout.tsv";
inline constexpr std::size_t layout_column_count = 14;
// The layout is read whole; nothing that describes 19 fields comes near this.
inline constexpr std::uint64_t layout_max_nbytes = std::uint64_t{16} << 20;

// How capture files are opened: a capture directory of links is a capture, so links are
// followed, and the open descriptor alone is judged.
inline constexpr InputOpening capture_file_opening{.links = InputLinks::follow, .looks_before_open = false};

using LayoutRow = std::array<std::string, layout_column_count>;

struct NativeLayout {
    std::string capture_prefix;
    std::map<std::string, LayoutRow, std::less<>> rows;  // by the field column
};

// The text in front of the one entry named "*post-getset-layout.tsv" (possibly empty).
Result<std::string> find_capture_prefix(std::string_view capture_directory);

Result<NativeLayout> read_native_layout(std::string_view capture_directory, std::string_view capture_prefix);

// Every field of the state must have its row exactly as the state allocates it; the rows
// are all checked before any field file is read.
Result<void> check_layout_rows(const NativeLayout& layout, const ScientificState& state);

// The row a field requires, column for column.
LayoutRow expected_layout_row(const ScientificField& field, std::string_view capture_prefix);

// The field's native file, exactly 4 bytes a word of its allocation.
Result<std::string> read_native_field(std::string_view capture_directory, std::string_view capture_prefix,
                                      const ScientificField& field);
