/*
 * Writes one grid family's GrADS pair: a raw data file of 4-byte words and a text descriptor
 * naming its axes and variables. family_grid derives each axis's point count, start and step for a
 * staggering. descriptor_text lays that grid and the variable rows out in fixed-width columns.
 * write_family_data streams each variable's words from its arena file through one shared 1 MiB
 * buffer, repeating a profile's level values across the horizontal plane. Both must get the same
 * variable list in the same order, since GrADS finds each variable by its position in the data
 * file.
 */
#include "history_grads/fendrel_grads.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "base/owned_descriptor.h"
#include "export_common/export_io.h"
#include "export_common/export_text.h"

namespace {

constexpr std::size_t piece_nbytes = 1 << 20;

// Unicode scalar values, the unit GrADS rows are padded and cut in.
std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text)
        count += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    return count;
}

std::string pad_right(std::string_view text, std::size_t width) {
    std::string out(text);
    const std::size_t count = char_count(text);
    // Text already at or past the width is returned whole, never cut, so an overlong name widens
    // its row instead of losing characters.
    if (count < width) out.append(width - count, ' ');
    return out;
}

std::string pad_left(std::string_view text, std::size_t width) {
    const std::size_t count = char_count(text);
    return std::string(count < width ? width - count : 0, ' ') + std::string(text);
}

// Line breaks removed, then the first max_chars characters.
std::string descriptor_field(std::string_view text, std::size_t max_chars) {
    std::string out;
    std::size_t chars = 0;
    for (const char c : text) {
        if (c == '\n' || c == '\r') continue;
        const bool starts_char = (static_cast<unsigned char>(c) & 0xc0) != 0x80;
        // The break comes at the first byte of character max_chars + 1, so a multi-byte character
        // is copied whole or not at all; "ab\ncd" with max_chars 3 gives "abc".
        if (starts_char && chars == max_chars) break;
        chars += starts_char;
        out.push_back(c);
    }
    return out;
}

std::string axis_line(std::string_view word, std::uint64_t extent, double start, double step) {
    // Extent 3, start 50 and step 100 give the count right-aligned in 6 columns and "5.000000e1"
    // and "1.000000e2" each right-aligned in 14.
    return std::string(word) + pad_left(std::to_string(extent), 6) + " linear " + pad_left(exponent_text(start), 14) +
           " " + pad_left(exponent_text(step), 14) + "\n";
}

// Writes through a piece-sized buffer; a piece as large as the buffer goes straight out.
struct BufferedOutput {
    int fd;
    // After any append returns, this never holds more than piece_nbytes.
    std::string pending;
    Result<void> flush() {
        const Result<void> written = write_whole_buffer(fd, pending);
        pending.clear();
        return written;
    }
    Result<void> append(std::string_view bytes) {
        // With 900 KiB pending, a 200 KiB append passes the 1 MiB limit, so the 900 KiB are
        // written first and the 200 KiB start a new buffer; flushing before any direct write keeps
        // the bytes in order.
        if (pending.size() + bytes.size() <= piece_nbytes) {
            pending.append(bytes);
            return {};
        }
        const Result<void> flushed = flush();
        if (!flushed) return flushed;
        if (bytes.size() >= piece_nbytes) return write_whole_buffer(fd, bytes);
        pending.append(bytes);
        return {};
    }
};

Result<void> copy_plain(const ExportVariable& v, BufferedOutput& out) {
    const OwnedDescriptor arena(::open(v.arena.c_str(), O_RDONLY | O_CLOEXEC));
    if (arena.fd < 0) return fail("cannot open the arena " + export_common::display_word(v.arena) + ": " + export_common::os_error_text(errno));
    // v.words * 4 was proven free of overflow by finish_variable; the piece is smaller than 1 MiB
    // only for a smaller payload, and zero words give an empty piece and no loop pass.
    std::string piece(static_cast<std::size_t>(std::min<std::uint64_t>(v.words * 4, piece_nbytes)), '\0');
    for (std::uint64_t done = 0; done < v.words * 4;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(v.words * 4 - done, piece.size()));
        const Result<void> read = read_whole_buffer_at(arena.fd, v.offset + done, std::span<char>(piece.data(), n));
        if (!read) return fail("cannot read from " + export_common::display_word(v.arena) + ": " + read.error());
        const Result<void> written = out.append(std::string_view(piece.data(), n));
        if (!written) return fail("cannot write the GrADS record: " + written.error());
        done += n;
    }
    return {};
}

Result<void> copy_profile(const ExportVariable& v, const std::string& data_path, BufferedOutput& out) {
    std::string levels(static_cast<std::size_t>(v.words * 4), '\0');
    {
        const OwnedDescriptor arena(::open(v.arena.c_str(), O_RDONLY | O_CLOEXEC));
        if (arena.fd < 0) return fail("cannot open the arena " + export_common::display_word(v.arena) + ": " + export_common::os_error_text(errno));
        const Result<void> read = read_whole_buffer_at(arena.fd, v.offset, levels);
        if (!read)
            return fail("cannot read " + std::to_string(v.words) + " words from " +
                        export_common::display_word(v.arena) + ": " + read.error());
    }
    // The piece holds one level's word repeated, up to a plane or 1 MiB: 6 words for a 3 by 2
    // plane, but 262144 words for a million-point plane, written four times per level, the last
    // time 213568.
    const std::uint64_t words_per_piece = std::min<std::uint64_t>(v.plane, piece_nbytes / 4);
    std::string piece(static_cast<std::size_t>(words_per_piece * 4), '\0');
    for (std::uint64_t level = 0; level < v.words; ++level) {
        for (std::uint64_t k = 0; k < words_per_piece; ++k)
            std::memcpy(piece.data() + k * 4, levels.data() + level * 4, 4);
        // With nz 2 and a 3 by 2 plane this writes two levels of 24 bytes, 48 in all, matching
        // payload_nbytes; a plane of 0 writes nothing.
        for (std::uint64_t done = 0; done < v.plane; done += words_per_piece) {
            const std::uint64_t n = std::min(words_per_piece, v.plane - done);
            const Result<void> written = out.append(std::string_view(piece.data(), static_cast<std::size_t>(n * 4)));
            if (!written)
                return fail("cannot write " + export_common::display_word(data_path) + ": " + written.error());
        }
    }
    return {};
}

}  // namespace

FamilyGrid family_grid(GridFamily family, const GridExtent& g, double dx, double dy, double dz) {
    // Mass points sit half a step from zero, so with dx 100 and nx 3 the x axis is 50, 150, 250.
    // The staggered family's own axis starts at 0 with one point more, so u's x axis is 0, 100,
    // 200, 300.
    FamilyGrid grid{g.nx, g.ny, g.nz, dx * 0.5, dy * 0.5, dz * 0.5, dx, dy, dz};
    if (family == GridFamily::u) {
        grid.x_extent = g.nx + 1;
        grid.x_start = 0;
    } else if (family == GridFamily::v) {
        grid.y_extent = g.ny + 1;
        grid.y_start = 0;
    } else if (family == GridFamily::w) {
        grid.z_extent = g.nz + 1;
        grid.z_start = 0;
    }
    return grid;
}

std::string exponent_text(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6e", value);  // correctly rounded to seven digits
    std::string_view printed(text);
    const std::size_t e = printed.find('e');
    std::string out(printed.substr(0, e + 1));
    std::string_view exponent = printed.substr(e + 1);
    // 2.5 prints as "2.500000e+01": the mantissa and "e" are kept, the sign only when negative,
    // and zeros are stripped down to the last digit, giving "2.500000e1"; 1e100 gives
    // "1.000000e100".
    if (exponent.front() == '-') out.push_back('-');
    exponent.remove_prefix(1);  // the sign printf always writes
    while (exponent.size() > 1 && exponent.front() == '0')
        exponent.remove_prefix(1);
    return out.append(exponent);
}

std::string descriptor_text(const FamilyGrid& grid, const std::vector<ExportVariable>& variables,
                            std::string_view data_file_name) {
    // The ^ makes GrADS look for the data file in the descriptor's own directory, so the pair
    // works from any working directory.
    std::string text = "dset ^" + std::string(data_file_name) + "\n";
    text += "title nimbrel-cm1 history frame exported as CM1 r21.1 output_format=1; units of x,y,z are meters\n";
    text += "undef " + pad_left("-999999.0", 10) + "\n";
    text += axis_line("xdef ", grid.x_extent, grid.x_start, grid.dx);
    text += axis_line("ydef ", grid.y_extent, grid.y_start, grid.dy);
    text += axis_line("zdef ", grid.z_extent, grid.z_start, grid.dz);
    text += "tdef          1 linear 00:00Z01JAN0001 1YR\n";
    text += "vars " + pad_left(std::to_string(variables.size()), 6) + "\n";
    for (const ExportVariable& v : variables) {
        // Name in 12 columns, level count in 6, the fixed 99, then description and units cut to 60
        // and 12 characters. Line breaks are dropped so each variable stays on one row; white
        // space in names is refused earlier by check_variable_name.
        text += pad_right(v.name, 12) + " " + pad_left(std::to_string(v.levels), 6) + " 99 " +
                pad_right(descriptor_field(v.description, 60), 60) + " " +
                pad_right(descriptor_field(v.units, 12), 12) + "\n";
    }
    text += "endvars\n";
    return text;
}

Result<std::uint64_t> write_family_data(const std::string& data_path, const std::vector<ExportVariable>& variables) {
    const OwnedDescriptor file(::open(data_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (file.fd < 0) return fail("cannot create " + export_common::display_word(data_path) + ": " + export_common::os_error_text(errno));
    BufferedOutput out{file.fd, {}};
    out.pending.reserve(piece_nbytes);
    std::uint64_t nbytes = 0;
    for (const ExportVariable& v : variables) {
        const Result<void> copied =
            v.kind == VariableKind::plain ? copy_plain(v, out) : copy_profile(v, data_path, out);
        if (!copied) {
            (void)out.flush();  // what was copied before the failure still reaches the file
            return std::unexpected(copied.error());
        }
        nbytes += v.payload_nbytes;  // the family sum was checked before any output existed
    }
    const Result<void> flushed = out.flush();
    // Without this final flush up to 1 MiB at the file's end would be missing.
    if (!flushed) return fail("cannot flush " + export_common::display_word(data_path) + ": " + flushed.error());
    return nbytes;
}

Result<void> write_descriptor(const std::string& descriptor_path, std::string_view text) {
    const OwnedDescriptor file(::open(descriptor_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (file.fd < 0) return fail("cannot write " + export_common::display_word(descriptor_path) + ": " + export_common::os_error_text(errno));
    const Result<void> written = write_whole_buffer(file.fd, text);
    if (!written) return fail("cannot write " + export_common::display_word(descriptor_path) + ": " + written.error());
    return {};
}
