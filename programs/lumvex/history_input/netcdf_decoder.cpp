#include "history_input/netcdf_decoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "base/directory_entries.h"
#include "base/input_file.h"
#include "base/join_path.h"
#include "base/messages.h"
#include "base/staged_directory.h"
#include "base/utf8.h"
#include "history_input/decoder_process.h"

// The slab's words become the values in place.
static_assert(std::endian::native == std::endian::little, "decoded slabs are read as host binary64 words");

namespace {

// A decoder's traceback spans lines, but a refusal is one line on standard error: each line
// break inside the decoder's text (CR LF, LF or CR) is shown as one space.
std::string on_one_line(std::string_view text) {
    std::string line;
    line.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        line += text[i] == '\n' || text[i] == '\r' ? ' ' : text[i];
    }
    return line;
}

std::string guard_prefix() { return "nimbrel-lumvex-" + std::to_string(::getpid()) + "-"; }

// A path as its components (views into it), the way a path library compares them: repeated
// separators and "." components other than a leading one name nothing, so "/scratch/" is
// "/scratch".
struct PathComponents {
    bool is_absolute = false;
    std::vector<std::string_view> names;
};

PathComponents path_components(std::string_view path) {
    PathComponents components{path.starts_with('/'), {}};
    std::size_t at = 0;
    while (at <= path.size()) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        const std::string_view name = path.substr(at, end - at);
        const bool is_leading_dot = name == "." && at == 0;
        if (!name.empty() && (name != "." || is_leading_dot)) components.names.push_back(name);
        at = end + 1;
    }
    return components;
}

bool is_slab_name(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name == "..") return false;
    const std::string_view extension = name.substr(dot + 1);
    return extension == "f64le" || extension == "f64";
}

// Removes the decoder's directory on every way out of the load, failures included.
struct DecoderTempDir {
    std::string path;
    explicit DecoderTempDir(std::string created) : path(std::move(created)) {}
    DecoderTempDir(const DecoderTempDir&) = delete;
    DecoderTempDir& operator=(const DecoderTempDir&) = delete;
    ~DecoderTempDir() { remove_decoder_temp_dir(path); }
};

Result<std::vector<std::string>> slab_candidates(const std::string& directory) {
    const auto refuse = [](std::string_view why) { return fail("inspect decoder output: " + std::string(why)); };
    OwnedDescriptor listing{::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (listing.fd < 0) return refuse(os_error_text(errno));
    std::vector<std::string> names;
    const Result<void> listed =
        for_each_directory_entry(std::move(listing), [&](std::string_view name, unsigned char) -> Result<void> {
            if (is_slab_name(name)) names.emplace_back(name);
            return {};
        });
    if (!listed) {
        // The listing words its failure as an I/O error; this message carries the system text alone.
        std::string_view why = listed.error();
        if (why.starts_with("I/O error: ")) why.remove_prefix(11);
        return refuse(why);
    }
    return names;
}

// The slab is judged on its open descriptor: opened without following a link and without
// blocking, it must be a regular file, and exactly the size seen there is read. A FIFO or
// a link planted in place of the slab is refused instead of waited on or followed. Bytes
// outside the window pass through one small buffer; a window of the whole slab is read in
// place.
Result<DecodedSlab> read_slab(const std::string& slab_path, const SlabWindowChoice& choose) {
    const std::string where = "read decoded slab " + display_word(path_display(slab_path));
    const auto refuse = [&](std::string_view why) { return fail(where + ": " + std::string(why)); };
    const Result<OpenedInput> slab = open_input_file(slab_path, input_file_texts(where), {.looks_before_open = false});
    if (!slab) return fail(slab.error());
    const std::uint64_t nbytes = slab->size_nbytes;
    const std::uint64_t value_count = nbytes / 8;
    SlabWindow window = choose(value_count);
    if (window.first > value_count || window.count > value_count - window.first) window = {};
    const bool is_whole = window.first == 0 && window.count == value_count;
    // A whole slab keeps a trailing part-word too, so the check below sees every byte read.
    Result<FieldVolume> volume = new_field_volume(is_whole ? (nbytes + 7) / 8 : window.count);
    if (!volume) return refuse(volume.error());
    auto* const kept = reinterpret_cast<char*>(volume->data());
    const std::uint64_t kept_begin = is_whole ? 0 : window.first * 8;
    const std::uint64_t kept_end = is_whole ? nbytes : kept_begin + window.count * 8;
    std::vector<char> passing(is_whole ? 0 : std::size_t{1} << 20);
    for (std::uint64_t done = 0; done < nbytes;) {
        // Straight into the window while inside it, else through the buffer.
        const bool is_kept = done >= kept_begin && done < kept_end;
        const std::uint64_t stop = is_kept ? kept_end : (done < kept_begin ? kept_begin : nbytes);
        char* const into = is_kept ? kept + (done - kept_begin) : passing.data();
        const std::uint64_t want = is_kept ? stop - done : std::min<std::uint64_t>(stop - done, passing.size());
        const ssize_t n = read_retrying(slab->file.fd, into, want);
        if (n < 0) return refuse(os_error_text(errno));
        if (n == 0) return refuse("failed to fill whole buffer");
        done += static_cast<std::uint64_t>(n);
    }
    if (nbytes % 8 != 0) {
        return fail("decoded slab has " + std::to_string(nbytes) + " bytes, not a whole number of f64 values");
    }
    return DecodedSlab{value_count, window, std::move(*volume)};
}

}  // namespace

std::string system_temp_dir() {
    const char* tmpdir = std::getenv("TMPDIR");
    return tmpdir != nullptr ? std::string(tmpdir) : std::string("/tmp");
}

void remove_decoder_temp_dir(const std::string& path) {
    const PathComponents components = path_components(path);
    if (components.names.empty()) return;
    const std::string_view name = components.names.back();
    if (name == "." || name == ".." || validate_utf8(name) || !name.starts_with(guard_prefix())) return;
    const std::string temp_dir = system_temp_dir();
    const PathComponents temp = path_components(temp_dir);
    const std::span<const std::string_view> parent(components.names.data(), components.names.size() - 1);
    if (components.is_absolute != temp.is_absolute || !std::ranges::equal(parent, temp.names)) return;
    std::string parent_path = components.is_absolute ? "/" : "";
    for (const std::string_view part : parent)
        parent_path = join_path(parent_path, part);
    const OwnedDescriptor parent_dir{
        ::open(parent_path.empty() ? "." : parent_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (parent_dir.fd < 0) return;
    remove_tree_at(parent_dir.fd, name);
}

Result<DecodedSlab> load_netcdf_field(const LumvexOptions& options, std::string_view field_name,
                                      const SlabWindowChoice& choose) {
    struct stat status {};
    if (::stat(options.input.c_str(), &status) != 0)
        return fail("history does not exist: " + display_word(path_display(options.input)));
    if (!options.decoder) return fail("NetCDF rendering requires a Vorn decoder");
    const std::string& decoder = *options.decoder;
    if (::stat(decoder.c_str(), &status) != 0)
        return fail("Vorn NetCDF decoder does not exist: " + display_word(path_display(decoder)));
    const Result<std::string> nanoseconds = epoch_nanoseconds_decimal();
    if (!nanoseconds) return fail("clock before epoch: " + nanoseconds.error());
    const std::string directory = join_path(system_temp_dir(), guard_prefix() + *nanoseconds);
    // Private to this user: under a permissive umask nobody else may plant or swap the slab.
    if (::mkdir(directory.c_str(), 0700) != 0) {
        return fail("create temporary directory " + display_word(path_display(directory)) + ": " +
                    os_error_text(errno));
    }
    const DecoderTempDir removal{directory};

    // A bare name runs as ./name: the file checked above is the one that runs, never a
    // program of that name found on the search path.
    const std::string program = decoder.find('/') == std::string::npos ? "./" + decoder : decoder;
    const Result<DecoderRun> run = run_decoder(program, {"dump", options.input, directory, std::string(field_name)});
    if (!run) return fail("launch " + display_word(path_display(decoder)) + ": " + run.error());
    if (!decoder_succeeded(*run)) {
        return fail("Vorn NetCDF decode of " + quoted(field_name) +
                    " failed: " + on_one_line(trim_unicode_white_space(path_display(run->err))) +
                    on_one_line(trim_unicode_white_space(path_display(run->out))));
    }
    const Result<std::vector<std::string>> slabs = slab_candidates(directory);
    if (!slabs) return fail(slabs.error());
    if (slabs->size() != 1) {
        return fail("Vorn decoder emitted " + std::to_string(slabs->size()) +
                    " f64 slab(s) for one variable; expected one");
    }
    return read_slab(join_path(directory, slabs->front()), choose);
}

Result<FieldVolume> load_netcdf_field(const LumvexOptions& options, std::string_view field_name) {
    Result<DecodedSlab> slab = load_netcdf_field(options, field_name, [](std::uint64_t value_count) {
        return SlabWindow{0, value_count};
    });
    if (!slab) return fail(std::move(slab.error()));
    return std::move(slab->values);
}
