#include "window_crop/pelmor_crop.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

#include "base/owned_descriptor.h"
#include "export_common/export_io.h"
#include "export_common/export_text.h"
#include "float_text/float_text.h"

namespace {

struct ConvertedWindow {
    std::string bytes;  // float32 little-endian, rows of the window in order
    float minimum = std::numeric_limits<float>::infinity();
    float maximum = -std::numeric_limits<float>::infinity();
};

Result<void> check_window(const CropRequest& r) {
    if (r.nx == 0 || r.ny == 0 || r.i_start > r.i_end || r.j_end >= r.ny || r.i_end >= r.nx || r.j_start > r.j_end) {
        return fail("window must be non-empty and inside NX by NY");
    }
    return {};
}

// Checks the input's type and size and that the output does not exist yet; returns the
// byte count the input must have.
Result<std::uint64_t> check_files(const CropRequest& r) {
    struct stat input_status {};
    if (::lstat(r.input.c_str(), &input_status) != 0) {
        return fail("inspect " + export_common::display_word(r.input) + ": " + export_common::os_error_text(errno));
    }
    if (!S_ISREG(input_status.st_mode)) return fail("input must be a regular non-symlink file");
    struct stat output_status {};
    if (::stat(r.output.c_str(), &output_status) == 0)
        return fail("refusing to replace " + export_common::display_word(r.output));
    std::uint64_t cells = 0, nbytes = 0;
    if (__builtin_mul_overflow(r.nx, r.ny, &cells)) return fail("source cell count overflows usize");
    if (__builtin_mul_overflow(cells, std::uint64_t{8}, &nbytes)) return fail("source byte count overflows usize");
    const auto actual = static_cast<std::uint64_t>(input_status.st_size);
    if (actual != nbytes) {
        return fail("input has " + std::to_string(actual) + " bytes, expected " + std::to_string(nbytes));
    }
    return nbytes;
}

// Appends one row of binary64 words, converted, to the window; the first value that is
// not finite or overflows binary32 stops it.
Result<void> convert_row(const char* words, std::uint64_t width, std::uint64_t i_start, std::uint64_t j,
                         ConvertedWindow& window) {
    // Grows within the reserved capacity; each slot is overwritten below.
    const std::size_t row_at = window.bytes.size();
    window.bytes.resize(row_at + width * 4);
    char* out = window.bytes.data() + row_at;
    for (std::uint64_t k = 0; k < width; ++k) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, words + k * 8, 8);
        if constexpr (std::endian::native == std::endian::big) bits = std::byteswap(bits);
        const double value = std::bit_cast<double>(bits);
        const float converted = static_cast<float>(value);  // round to nearest, ties to even
        if (!std::isfinite(value) || std::isinf(converted)) {
            return fail("non-finite or FP32-overflowing value at i=" + std::to_string(i_start + k) +
                        ", j=" + std::to_string(j));
        }
        if (converted < window.minimum) window.minimum = converted;
        if (converted > window.maximum) window.maximum = converted;
        std::uint32_t word = std::bit_cast<std::uint32_t>(converted);
        if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
        std::memcpy(out + k * 4, &word, 4);
    }
    return {};
}

Result<ConvertedWindow> reserve_window(std::uint64_t width, std::uint64_t height, std::vector<char>& buffer,
                                       std::uint64_t buffer_nbytes) {
    ConvertedWindow window;
    try {
        window.bytes.reserve(width * height * 4);  // fits: width x height <= NX x NY, whose x 8 fits
        buffer.resize(buffer_nbytes);
    } catch (const std::exception&) {  // bad_alloc or length_error
        return fail("a window of " + std::to_string(width) + "x" + std::to_string(height) +
                    " values cannot be held in memory");
    }
    return window;
}

// Reads only the window's rows with positioned reads, so the input never has to fit in
// memory. A window spanning most of a row reads several rows (and their short gaps) at
// once; otherwise each row's part is read alone, in pieces of at most chunk_values.
Result<ConvertedWindow> convert_window(int fd, const CropRequest& r) {
    constexpr std::uint64_t chunk_values = 512 * 1024;
    const std::uint64_t width = r.i_end - r.i_start + 1;
    const std::uint64_t height = r.j_end - r.j_start + 1;
    const std::uint64_t rows_per_read = width * 2 >= r.nx && r.nx <= chunk_values / 2 ? chunk_values / r.nx : 1;
    const std::uint64_t piece_values =
        rows_per_read > 1 ? (rows_per_read - 1) * r.nx + width : std::min(width, chunk_values);
    std::vector<char> buffer;
    Result<ConvertedWindow> window = reserve_window(width, height, buffer, piece_values * 8);
    if (!window) return window;
    for (std::uint64_t j = r.j_start; j <= r.j_end; j += rows_per_read) {
        const std::uint64_t rows = std::min(rows_per_read, r.j_end - j + 1);
        // One piece covers `rows` whole window rows, or a part of a single row.
        for (std::uint64_t i = 0; i < width; i += piece_values) {
            const std::uint64_t count = rows > 1 ? width : std::min(piece_values, width - i);
            const std::uint64_t span_nbytes = ((rows - 1) * r.nx + count) * 8;
            const Result<void> read =
                read_whole_buffer_at(fd, (j * r.nx + r.i_start + i) * 8, std::span<char>(buffer.data(), span_nbytes));
            if (!read) return fail("read " + export_common::display_word(r.input) + ": " + read.error());
            for (std::uint64_t row = 0; row < rows; ++row) {
                const Result<void> converted =
                    convert_row(buffer.data() + row * r.nx * 8, count, r.i_start + i, j + row, *window);
                if (!converted) return std::unexpected(converted.error());
            }
        }
    }
    return window;
}

Result<void> create_output_parent(const std::string& output) {
    const std::string parent = parent_path_text(output);
    if (parent.empty()) return {};
    const Result<void> created = create_directory_tree(parent);
    if (!created) return fail("create " + export_common::display_word(parent) + ": " + created.error());
    return {};
}

}  // namespace

Result<std::uint64_t> parse_index_arg(std::string_view arg, std::string_view name) {
    const std::string_view digits = !arg.empty() && arg.front() == '+' ? arg.substr(1) : arg;
    const Result<std::uint64_t> value = export_common::parse_u64_text(digits);
    // A second "+" would pass the shared reader's own optional sign.
    if (!value || (!digits.empty() && digits.front() == '+')) {
        return fail(std::string(name) + " must be a non-negative integer");
    }
    return value;
}

Result<std::string> crop_window(const CropRequest& r) {
    const Result<void> window_ok = check_window(r);
    if (!window_ok) return std::unexpected(window_ok.error());
    const Result<std::uint64_t> input_nbytes = check_files(r);
    if (!input_nbytes) return std::unexpected(input_nbytes.error());
    const OwnedDescriptor input(::open(r.input.c_str(), O_RDONLY | O_CLOEXEC));
    if (input.fd < 0) return fail("open " + export_common::display_word(r.input) + ": " + export_common::os_error_text(errno));
    const Result<ConvertedWindow> window = convert_window(input.fd, r);
    if (!window) return std::unexpected(window.error());
    const Result<void> parent = create_output_parent(r.output);
    if (!parent) return std::unexpected(parent.error());
    const std::string temporary = temporary_output_name(r.output, static_cast<long>(::getpid()));
    bool created = false;
    const Result<void> published = publish_no_replace(temporary, window->bytes, r.output, created);
    // Only a temporary this run created is removed; a file already at that name is not ours.
    if (created) ::unlink(temporary.c_str());
    if (!published) return std::unexpected(published.error());
    return "PASS " + std::string(pelmor_abi) + " shape=" + std::to_string(r.i_end - r.i_start + 1) + "x" +
           std::to_string(r.j_end - r.j_start + 1) + " range=[" + format_f32_positional(window->minimum) + "," +
           format_f32_positional(window->maximum) + "] output=" + r.output;
}

Result<std::string> run_pelmor(std::span<const std::string> words) {
    if (words.size() == 1 && words[0] == "--abi") return std::string(pelmor_abi);
    if (words.size() != 8) return fail(std::string(pelmor_usage));
    CropRequest request{.input = words[0], .output = words[1]};
    const std::array<std::uint64_t*, 6> fields = {&request.nx,    &request.ny,      &request.i_start,
                                                  &request.i_end, &request.j_start, &request.j_end};
    constexpr std::array<std::string_view, 6> names = {"NX", "NY", "I_START", "I_END", "J_START", "J_END"};
    for (std::size_t k = 0; k < fields.size(); ++k) {
        const Result<std::uint64_t> value = parse_index_arg(words[2 + k], names[k]);
        if (!value) return std::unexpected(value.error());
        *fields[k] = *value;
    }
    return crop_window(request);
}
