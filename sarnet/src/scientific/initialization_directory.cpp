/*
 * Writes a scientific state into a directory that must not yet exist: one raw little-endian float
 * file per coordinate and per field, then manifest.json describing them all. Each array file is
 * written whole, and the entry recording its name, size, SHA-256, shape and bounds is built from
 * the exact bytes written. Coordinates come before fields, and the manifest comes last, so a
 * directory without one is incomplete. A failure midway leaves the directory and any array files
 * already written in place; only a manifest that could not be written whole is removed.
 */
#include "scientific/initialization_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>

#include "base/input_file.h"
#include "base/messages.h"
#include "sha256/sha256.h"

namespace {

// The byte image to write and hash. On a little-endian host it is the words' own memory,
// so 51 MB of state is not copied once more on its way to disk.
std::string_view f32_le_image(std::span<const float> words, std::string& scratch) {
    // On a big-endian host scratch receives the converted bytes and the view points into it, so
    // scratch must outlive every use of the returned view.
    if constexpr (std::endian::native == std::endian::little) {
        return {reinterpret_cast<const char*>(words.data()), words.size_bytes()};
    }
    scratch = f32_le_bytes(words);
    return scratch;
}

std::string join_path(std::string_view directory, std::string_view name) {
    std::string path(directory);
    // "out" and "out/" both give "out/name"; an empty directory gives just the name.
    if (!path.empty() && path.back() != '/') path.push_back('/');
    path.append(name);
    return path;
}

// What happens to a file this program created when writing it fails.
enum class OnWriteFailure { keep, remove };

// Creates the file new (0666 before the umask) and writes it whole. No sync: the manifest
// written last is what marks the directory complete, so a manifest that could not be
// written whole is removed rather than left to pass for one.
Result<void> write_new_file(const std::string& path, std::string_view bytes, OnWriteFailure on_failure) {
    // O_EXCL refuses an existing file, so nothing already on disk is ever overwritten.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return fail(io_error_text(os_error_text(errno)));
    // Closes over path and on_failure; only the manifest is unlinked, because array files are
    // written with keep.
    const auto abandon = [&](std::string why) -> Result<void> {
        if (on_failure == OnWriteFailure::remove) ::unlink(path.c_str());
        return fail(io_error_text(why));
    };
    const WriteOutcome written = write_all_fd(fd, bytes.data(), bytes.size());
    if (written.error_number != 0 || written.wrote_zero) {
        ::close(fd);
        return abandon(write_outcome_text(written));
    }
    // A failing close is treated as a failed write, since the file cannot then be shown to hold
    // all its bytes.
    if (::close(fd) != 0) return abandon(os_error_text(errno));
    return {};
}

Result<ManifestArrayEntry> write_array_file(std::string_view directory, std::string_view name,
                                            std::span<const float> words) {
    std::string scratch;
    const std::string_view bytes = f32_le_image(words, scratch);
    ManifestArrayEntry entry;
    entry.name = std::string(name);
    entry.path = entry.name + ".f32le";
    if (Result<void> written = write_new_file(join_path(directory, entry.path), bytes, OnWriteFailure::keep);
        !written) {
        return fail(std::move(written.error()));
    }
    // Four bytes per float, e.g. 10 values give nbytes 40; the hash covers the same bytes written,
    // while scratch is still alive.
    entry.nbytes = bytes.size();
    entry.sha256 = sha256_hex(bytes);
    return entry;
}

Result<ManifestArrayEntry> write_coordinate(std::string_view directory, const ScientificCoordinate& c) {
    Result<ManifestArrayEntry> entry = write_array_file(directory, c.name, c.values);
    if (!entry) return entry;
    entry->family = "coordinate";
    entry->stagger = c.stagger;
    entry->axes = c.axis;
    entry->bounds = {{c.lower, c.upper}};
    // A coordinate is one-dimensional: its shape is its value count, and its stagger doubles as
    // its location.
    entry->shape = {c.values.size()};
    entry->location = c.stagger;
    return entry;
}

Result<ManifestArrayEntry> write_field(std::string_view directory, const ScientificField& f) {
    Result<ManifestArrayEntry> entry = write_array_file(directory, f.name, f.words);
    if (!entry) return entry;
    const FieldBounds& b = f.bounds;
    entry->family = std::string(field_family_text(f.family));
    entry->stagger = std::string(field_stagger_text(f.stagger));
    entry->axes = "ijk";
    entry->bounds = {{b.ilo, b.ihi}, {b.jlo, b.jhi}, {b.klo, b.khi}};
    // Shape comes from the extents of the i, j and k bounds, in the same order as axes "ijk".
    entry->shape = {static_cast<std::uint64_t>(extent_i(b)), static_cast<std::uint64_t>(extent_j(b)),
                    static_cast<std::uint64_t>(extent_k(b))};
    entry->native_reference_path = f.native_file_name;
    return entry;
}

Result<void> create_output_directory(std::string_view directory) {
    const std::string must_be_new = "scientific output directory must be new (" + path_display(directory) + "): ";
    // c_str() would end the path at the first NUL, so mkdir would create a different directory
    // than the one named.
    if (directory.find('\0') != std::string_view::npos) {
        return fail(io_error_text(must_be_new + "file name contained an unexpected NUL byte"));
    }
    // mkdir fails with EEXIST on an existing directory, which enforces that the output is new;
    // 0777 is narrowed by the umask.
    if (::mkdir(std::string(directory).c_str(), 0777) != 0)
        return fail(io_error_text(must_be_new + os_error_text(errno)));
    return {};
}

}  // namespace

std::string f32_le_bytes(std::span<const float> words) {
    std::string bytes(words.size() * 4, '\0');
    for (std::size_t n = 0; n < words.size(); ++n) {
        const std::uint32_t w = std::bit_cast<std::uint32_t>(words[n]);
        for (std::size_t b = 0; b < 4; ++b)
            bytes[4 * n + b] = static_cast<char>((w >> (8 * b)) & 0xffu);
    }
    return bytes;
}

Result<InitializationSummary> write_initialization_directory(const ScientificState& state, std::string_view directory) {
    // Nothing is written unless the directory was created by this call.
    if (Result<void> created = create_output_directory(directory); !created) return fail(std::move(created.error()));
    std::vector<ManifestArrayEntry> entries;
    entries.reserve(state.coordinates.size() + state.fields.size());
    for (const ScientificCoordinate& c : state.coordinates) {
        Result<ManifestArrayEntry> entry = write_coordinate(directory, c);
        if (!entry) return fail(std::move(entry.error()));
        entries.push_back(std::move(*entry));
    }
    for (const ScientificField& f : state.fields) {
        Result<ManifestArrayEntry> entry = write_field(directory, f);
        if (!entry) return fail(std::move(entry.error()));
        entries.push_back(std::move(*entry));
    }
    InitializationSummary summary;
    summary.directory = std::string(directory);
    // The manifest text is built from entries in write order, coordinates first, and is kept so
    // the hash below covers exactly what was written.
    summary.manifest_text = initialization_manifest_text(entries);
    if (Result<void> written =
            write_new_file(join_path(directory, "manifest.json"), summary.manifest_text, OnWriteFailure::remove);
        !written) {
        return fail(std::move(written.error()));
    }
    summary.manifest_sha256 = sha256_hex(summary.manifest_text);
    summary.array_count = entries.size();
    // The total counts array files only, not the manifest.
    for (const ManifestArrayEntry& e : entries)
        summary.array_nbytes += e.nbytes;
    return summary;
}
