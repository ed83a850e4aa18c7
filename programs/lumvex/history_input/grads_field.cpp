#include "history_input/grads_field.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "base/fatal.h"
#include "base/input_file.h"
#include "base/messages.h"
#include "base/utf8.h"
#include "history_input/grads_control.h"

namespace {

constexpr std::uint64_t max_u64 = UINT64_MAX;

// The control file is text of a few kilobytes; the cap keeps a file named by mistake (a
// data file, a device image) from being read whole into memory.
constexpr std::uint64_t control_max_nbytes = std::uint64_t{16} << 20;

// The control file is opened as named, a link followed, without a look first: the open
// descriptor alone is judged, and opened without blocking a FIFO is refused by its type.
Result<std::string> read_control_text(const std::string& path) {
    const std::string where = "read GrADS control " + display_word(path_display(path));
    const InputSizeCap cap{control_max_nbytes, [&](std::uint64_t found_nbytes) {
                               return where + ": file has " + std::to_string(found_nbytes) + " bytes; the limit is " +
                                      std::to_string(control_max_nbytes);
                           }};
    Result<std::string> text = read_capped_input_file(path, input_file_texts(where), cap,
                                                      {.links = InputLinks::follow, .looks_before_open = false});
    if (!text) return fail(std::move(text.error()));
    if (validate_utf8(*text)) return fail(where + ": stream did not contain valid UTF-8");
    return text;
}

bool multiply_fits(std::uint64_t a, std::uint64_t b, std::uint64_t& product) {
    return !__builtin_mul_overflow(a, b, &product);
}

// Sizes of one record and of the field's block, refused where they pass 64 bits.
struct GradsSizes {
    std::uint64_t plane_words = 0, record_nbytes = 0, field_words = 0;
};

Result<GradsSizes> grads_sizes(const GradsControl& control, const GradsVariable& variable) {
    GradsSizes sizes;
    if (!multiply_fits(control.xdef, control.ydef, sizes.plane_words)) return fail("GrADS plane size overflows usize");
    std::uint64_t record_words = 0;
    if (!multiply_fits(sizes.plane_words, control.total_levels, record_words)) {
        return fail("GrADS record size overflows usize");
    }
    if (record_words >= (std::uint64_t{1} << 62)) return fail("GrADS record byte size overflows usize");
    sizes.record_nbytes = record_words * 4;
    if (!multiply_fits(sizes.plane_words, variable.levels, sizes.field_words)) {
        return fail("GrADS field size overflows usize");
    }
    return sizes;
}

const GradsVariable* find_variable(const GradsControl& control, std::string_view name) {
    const auto same_ascii_case_blind = [](std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
            if (lower(a[i]) != lower(b[i])) return false;
        }
        return true;
    };
    for (const GradsVariable& v : control.variables) {
        if (same_ascii_case_blind(v.name, name)) return &v;
    }
    return nullptr;
}

}  // namespace

Result<GradsFieldSource> open_grads_field(const LumvexOptions& options, std::string_view field_name) {
    const Result<std::string> text = read_control_text(options.input);
    if (!text) return fail(text.error());
    const Result<GradsControl> parsed = parse_grads_control(*text, options.input);
    if (!parsed) return fail(parsed.error());
    const GradsControl& control = *parsed;
    const std::string data_path = grads_data_path(options.input, control.dset);
    const std::string data_shown = display_word(path_display(data_path));

    if (control.xdef != options.nx || control.ydef != options.ny) {
        return fail("GrADS control grid is " + std::to_string(control.xdef) + "x" + std::to_string(control.ydef) +
                    ", CLI declared " + std::to_string(options.nx) + "x" + std::to_string(options.ny));
    }
    const GradsVariable* variable = find_variable(control, field_name);
    if (variable == nullptr) return fail("GrADS control declares no variable " + quoted(field_name));
    if (variable->levels != options.nz) {
        return fail("GrADS variable " + quoted(field_name) + " has " + std::to_string(variable->levels) +
                    " level(s), CLI declared nz=" + std::to_string(options.nz));
    }
    const Result<GradsSizes> sizes = grads_sizes(control, *variable);
    if (!sizes) return fail(sizes.error());

    // The path is looked at first so that a FIFO or device is refused before any open.
    struct stat status {};
    if (::stat(data_path.c_str(), &status) != 0) {
        return fail("inspect GrADS data " + data_shown + ": " + os_error_text(errno));
    }
    if (!S_ISREG(status.st_mode)) return fail("inspect GrADS data " + data_shown + ": not a regular file");
    const std::uint64_t record_count = static_cast<std::uint64_t>(status.st_size) / sizes->record_nbytes;
    if (record_count == 0) return fail("GrADS data " + data_shown + " has no complete record");
    if (record_count > control.tdef) {
        return fail("GrADS data has " + std::to_string(record_count) + " complete records, exceeding tdef " +
                    std::to_string(control.tdef));
    }
    // Opened as named, a link followed, and judged on the descriptor; the look above
    // already refused a FIFO or device without opening it.
    Result<OpenedInput> data = open_input_file(data_path, input_file_texts("open GrADS data " + data_shown),
                                               {.links = InputLinks::follow, .looks_before_open = false});
    if (!data) return fail(std::move(data.error()));

    return GradsFieldSource{std::move(data->file),
                            std::string(field_name),
                            record_count,
                            sizes->record_nbytes,
                            variable->first_level * sizes->plane_words * 4,
                            sizes->plane_words,
                            variable->levels,
                            sizes->field_words,
                            control.big_endian};
}

Result<FieldVolume> read_grads_record(const GradsFieldSource& source, std::uint64_t record) {
    return read_grads_record(source, record, {0, source.levels});
}

Result<FieldVolume> read_grads_record(const GradsFieldSource& source, std::uint64_t record, LevelRun levels) {
    const auto refuse = [&](std::string_view why) {
        return fail("read GrADS " + quoted(source.field_name) + " record " + std::to_string(record) + ": " +
                    std::string(why));
    };
    if (levels.first > source.levels || levels.count > source.levels - levels.first) {
        fatal_invariant("read_grads_record: " + std::to_string(levels.count) + " level(s) from " +
                        std::to_string(levels.first) + " are not within the " + std::to_string(source.levels) +
                        " of GrADS field " + quoted(source.field_name));
    }
    // record < record_count and record_count x record_nbytes <= the file size, and the run
    // lies within the field's block, so the offset and the planes fit in 64 bits.
    const std::uint64_t offset =
        record * source.record_nbytes + source.block_offset_nbytes + levels.first * source.plane_words * 4;
    const std::uint64_t nwords = levels.count * source.plane_words;
    Result<FieldVolume> volume = new_field_volume(nwords);
    if (!volume) return refuse(volume.error());
    FieldVolume& values = *volume;
    // The float32 words are read into the upper half of the result and widened front to
    // back: value i overwrites bytes 8i..8i+7, which only hold words already widened, so
    // the record needs no second buffer.
    std::uint8_t* const words = reinterpret_cast<std::uint8_t*>(values.data()) + nwords * 4;
    for (std::uint64_t done = 0; done < nwords * 4;) {
        const ssize_t n = ::pread(source.data.fd, words + done, nwords * 4 - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return refuse(os_error_text(errno));
        if (n == 0) return refuse("failed to fill whole buffer");
        done += static_cast<std::uint64_t>(n);
    }
    const bool swap = source.big_endian == (std::endian::native == std::endian::little);
    // Widened a cache-sized piece at a time through a local copy, so the compiler sees two
    // arrays that cannot overlap and vectorizes the loop.
    constexpr std::uint64_t piece_words = 4096;
    std::uint32_t piece[piece_words];
    for (std::uint64_t start = 0; start < nwords; start += piece_words) {
        const std::uint64_t count = std::min(piece_words, nwords - start);
        std::memcpy(piece, words + start * 4, count * 4);
        double* const out = values.data() + start;
        if (swap) {
            for (std::uint64_t i = 0; i < count; ++i)
                out[i] = std::bit_cast<float>(__builtin_bswap32(piece[i]));
        } else {
            for (std::uint64_t i = 0; i < count; ++i)
                out[i] = std::bit_cast<float>(piece[i]);
        }
    }
    return volume;
}
