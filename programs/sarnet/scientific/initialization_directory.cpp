/*
 * Writes a computed scientific state as a new directory of raw little-endian float32 files plus a
 * JSON manifest. write_initialization_directory creates the directory and writes every coordinate,
 * then every field, through write_array_file, gathering one manifest entry per array. It writes
 * manifest.json last; a failure stops there and leaves the earlier files. Callers that already
 * hashed the field words with the byte-image helpers may pass those digests in, so no array is
 * hashed twice.
 */
#include "scientific/initialization_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>

#include "base/fatal.h"
#include "base/join_path.h"
#include "base/messages.h"
#include "base/new_file.h"
#include "sha256/sha256.h"

namespace {

// Array files use PartialFile::keep, since a directory without manifest.json already reads as
// incomplete. A digest passed in is used as it is, without hashing the bytes again.
Result<ManifestArrayEntry> write_array_file(std::string_view directory, std::string_view name,
                                            std::span<const float> words, const std::string* known_sha256) {
    std::string scratch;
    const std::string_view bytes = f32_le_image(words, scratch);
    ManifestArrayEntry entry;
    entry.name = std::string(name);
    entry.path = entry.name + ".f32le";
    if (Result<void> written = write_new_file_unsynced(join_path(directory, entry.path), bytes, PartialFile::keep);
        !written) {
        return fail(std::move(written.error()));
    }
    entry.nbytes = bytes.size();
    entry.sha256 = known_sha256 != nullptr ? *known_sha256 : sha256_hex(bytes);
    return entry;
}

// A coordinate is one-dimensional: it gets one bounds pair, a shape equal to its value count, and
// its stagger reused as the location.
Result<ManifestArrayEntry> write_coordinate(std::string_view directory, const ScientificCoordinate& c) {
    Result<ManifestArrayEntry> entry = write_array_file(directory, c.name, c.values, nullptr);
    if (!entry) return entry;
    entry->family = "coordinate";
    entry->stagger = c.stagger;
    entry->axes = c.axis;
    entry->bounds = {{c.lower, c.upper}};
    entry->shape = {c.values.size()};
    entry->location = c.stagger;
    return entry;
}

// Each shape entry is the extent of the matching bounds pair; bounds [-2,123] by [-2,123] by
// [0,41] give shape [126,126,42].
Result<ManifestArrayEntry> write_field(std::string_view directory, const ScientificField& f,
                                       const std::string* known_sha256) {
    Result<ManifestArrayEntry> entry = write_array_file(directory, f.name, f.words, known_sha256);
    if (!entry) return entry;
    const FieldBounds& b = f.bounds;
    entry->family = std::string(field_family_text(f.family));
    entry->stagger = std::string(field_stagger_text(f.stagger));
    entry->axes = "ijk";
    entry->bounds = {{b.ilo, b.ihi}, {b.jlo, b.jhi}, {b.klo, b.khi}};
    entry->shape = {static_cast<std::uint64_t>(extent_i(b)), static_cast<std::uint64_t>(extent_j(b)),
                    static_cast<std::uint64_t>(extent_k(b))};
    entry->native_reference_path = f.native_file_name;
    return entry;
}

// There is no existence check before mkdir. An existing path fails with EEXIST and a missing
// parent with ENOENT, and both become the must-be-new refusal with the system text.
Result<void> create_output_directory(std::string_view directory) {
    const std::string must_be_new =
        "scientific output directory must be new (" + display_word(path_display(directory)) + "): ";
    // A NUL would cut the path short at c_str, so mkdir would act on a different name; such a path
    // is refused before any system call.
    if (directory.find('\0') != std::string_view::npos) {
        return fail(io_error_text(must_be_new + "file name contained an unexpected NUL byte"));
    }
    if (::mkdir(std::string(directory).c_str(), 0777) != 0)
        return fail(io_error_text(must_be_new + os_error_text(errno)));
    return {};
}

}  // namespace

// Builds the image by shifting bits, so the result is the same on any host: the word 0x01020304
// gives bytes 04 03 02 01.
std::string f32_le_bytes(std::span<const float> words) {
    std::string bytes(words.size() * 4, '\0');
    for (std::size_t n = 0; n < words.size(); ++n) {
        const std::uint32_t w = std::bit_cast<std::uint32_t>(words[n]);
        for (std::size_t b = 0; b < 4; ++b)
            bytes[4 * n + b] = static_cast<char>((w >> (8 * b)) & 0xffu);
    }
    return bytes;
}

// On a little-endian host the view points into the caller's words and is valid only while they
// live. Otherwise it points into scratch, which must outlive the view and stay unchanged.
std::string_view f32_le_image(std::span<const float> words, std::string& scratch) {
    if constexpr (std::endian::native == std::endian::little) {
        return {reinterpret_cast<const char*>(words.data()), words.size_bytes()};
    }
    scratch = f32_le_bytes(words);
    return scratch;
}

std::string f32_le_sha256(std::span<const float> words) {
    std::string scratch;
    return sha256_hex(f32_le_image(words, scratch));
}

Result<InitializationSummary> write_initialization_directory(const ScientificState& state, std::string_view directory,
                                                             std::span<const std::string> field_sha256) {
    // Digests are optional, but when given they must pair one to one with fields. A count mismatch
    // is an invariant failure, not an I/O error.
    if (!field_sha256.empty() && field_sha256.size() != state.fields.size()) {
        fatal_invariant("write_initialization_directory: one known digest a field, or none");
    }
    if (Result<void> created = create_output_directory(directory); !created) return fail(std::move(created.error()));
    std::vector<ManifestArrayEntry> entries;
    entries.reserve(state.coordinates.size() + state.fields.size());
    for (const ScientificCoordinate& c : state.coordinates) {
        Result<ManifestArrayEntry> entry = write_coordinate(directory, c);
        if (!entry) return fail(std::move(entry.error()));
        entries.push_back(std::move(*entry));
    }
    for (std::size_t n = 0; n < state.fields.size(); ++n) {
        const std::string* known_sha256 = field_sha256.empty() ? nullptr : &field_sha256[n];
        Result<ManifestArrayEntry> entry = write_field(directory, state.fields[n], known_sha256);
        if (!entry) return fail(std::move(entry.error()));
        entries.push_back(std::move(*entry));
    }
    InitializationSummary summary;
    summary.directory = std::string(directory);
    summary.manifest_text = initialization_manifest_text(entries);
    // The manifest written last marks the directory complete, so one that could not be
    // written whole is removed rather than left to pass for one.
    if (Result<void> written =
            write_new_file_unsynced(join_path(directory, "manifest.json"), summary.manifest_text, PartialFile::remove);
        !written) {
        return fail(std::move(written.error()));
    }
    // Hashed from the in-memory text, which was just written whole, so the digest equals that of
    // the file.
    summary.manifest_sha256 = sha256_hex(summary.manifest_text);
    summary.array_count = entries.size();
    for (const ManifestArrayEntry& e : entries)
        summary.array_nbytes += e.nbytes;
    return summary;
}
