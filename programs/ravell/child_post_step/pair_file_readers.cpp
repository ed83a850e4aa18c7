/*
 * Reads single files, JSON objects, file digests and directory inventories for the pair tool, with
 * each refusal worded around the caller's label. File reads go through base/input_file, either
 * with a byte cap or in 1 MiB chunks. Directories are checked with lstat and opened with
 * O_NOFOLLOW, and every entry is typed without following links before the name set is compared
 * with the expected one. The binary64 parser accepts only finite words written as exact hex text.
 */
#include "child_post_step/pair_file_readers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>

#include "base/args.h"
#include "base/directory_entries.h"
#include "base/input_file.h"
#include "base/messages.h"
#include "base/owned_descriptor.h"
#include "base/split_path.h"
#include "base/utf8.h"
#include "sha256/sha256.h"

namespace child_post_step {

namespace {

constexpr std::size_t streaming_chunk_nbytes = 1048576;

// A plain function with the signature regular_member_names expects, so check_directory_inventory
// can pass it as the inspect_failed wording.
std::string io_error_of(std::string_view system_text) { return io_error_text(system_text); }

// The entry's own type, a symbolic link not followed; the listing's type where it has one.
Result<mode_t> entry_type(int directory_fd, std::string_view name, unsigned char listed_type) {
    // The listing's own type is used when it is known. Only DT_UNKNOWN, which readdir may report
    // on some file systems, costs an fstatat call.
    switch (listed_type) {
        case DT_REG:
            return S_IFREG;
        case DT_DIR:
            return S_IFDIR;
        case DT_LNK:
            return S_IFLNK;
        case DT_UNKNOWN:
            break;
        default:
            return S_IFIFO;  // FIFO, socket or device: not regular, whichever it is
    }
    struct stat status {};
    // AT_SYMLINK_NOFOLLOW reports a link as S_IFLNK instead of typing its target, so the caller
    // refuses it as non-regular.
    if (::fstatat(directory_fd, std::string(name).c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return fail(io_error_text(os_error_text(errno)));
    }
    return status.st_mode & S_IFMT;
}

}  // namespace

Result<std::string> read_bounded_regular_file(std::string_view path, std::uint64_t cap_nbytes, std::string_view label) {
    // One refusal text serves both a non-regular path and a file over the cap, because the cap
    // callback ignores the size it receives.
    const std::string not_bounded = std::string(label) + " is not a bounded regular file";
    InputFileTexts texts = input_file_texts("I/O error");
    texts.inspect_failed = reason_after("could not inspect " + std::string(label) + " " + display_word(path_display(path)));
    texts.not_regular = not_bounded;
    return read_capped_input_file(path, texts, {cap_nbytes, [&](std::uint64_t) { return not_bounded; }});
}

Result<JsonValue> read_canonical_json_object(std::string_view bytes, std::string_view label) {
    Result<JsonValue> value = parse_canonical_json(bytes);
    if (!value) return with_context(label, value.error());
    if (value->kind != JsonKind::object) return with_context(label, "expected a JSON object");
    // Writing the parsed value back and comparing it with the input refuses any byte difference,
    // such as other spacing or another key order, whatever the parser itself accepted.
    if (json_to_canonical_string(*value) != bytes) return fail(std::string(label) + " is not canonical JSON");
    return value;
}

Result<std::string> sha256_file_streaming(std::string_view path) {
    InputFileTexts texts = input_file_texts("I/O error");
    texts.not_regular = display_word(path_display(path)) + " is not a regular file";
    Sha256 state;
    // The hash state is updated chunk by chunk inside the callback and is finished only after the
    // whole stream succeeds, so a read failure produces no digest.
    const Result<void> streamed = stream_input_file(path, texts, streaming_chunk_nbytes,
                                                    [&](std::string_view chunk) { sha256_update(state, chunk); });
    if (!streamed) return fail(streamed.error());
    return sha256_digest_hex(sha256_finish(state));
}

namespace {

// The names in the open directory, every one UTF-8 and a regular file, in listing order.
Result<std::set<std::string>> list_regular_members(const OwnedDescriptor& listed, std::string_view label) {
    // The walk takes ownership of a duplicate descriptor, while the original stays open so each
    // entry can be typed with fstatat relative to it.
    OwnedDescriptor walk{::dup(listed.fd)};
    if (walk.fd < 0) return fail(io_error_text(os_error_text(errno)));
    std::set<std::string> names;
    const Result<void> walked = for_each_directory_entry(
        std::move(walk), [&](std::string_view name, unsigned char listed_type) -> Result<void> {
            if (validate_utf8(name)) return fail(std::string(label) + " contains a non-UTF-8 name");
            const Result<mode_t> type = entry_type(listed.fd, name, listed_type);
            if (!type) return fail(type.error());
            if (*type != S_IFREG) return fail(std::string(label) + " contains a non-regular member");
            names.emplace(name);
            return {};
        });
    if (!walked) return fail(walked.error());
    return names;
}

Result<void> check_member_names(const Result<std::set<std::string>>& names,
                                std::span<const std::string_view> expected_names, std::string_view label) {
    if (!names) return fail(names.error());
    // Both sides become sets, so order is ignored, and an extra name or a missing name gives the
    // same inventory message.
    const std::set<std::string> expected(expected_names.begin(), expected_names.end());
    if (*names != expected) return fail(std::string(label) + " file inventory changed");
    return {};
}

}  // namespace

Result<std::set<std::string>> regular_member_names(
    std::string_view directory, std::string_view label,
    const std::function<std::string(std::string_view system_text)>& inspect_failed) {
    // Trailing separators are dropped first, because with a trailing slash lstat would follow a
    // link to a directory instead of examining the link itself.
    const std::string path_z(without_trailing_separators(directory));
    const std::string not_a_directory = std::string(label) + " must be a regular non-symlink directory";
    struct stat status {};
    // Only an lstat failure uses the caller's wording. Anything that is not a directory, a link
    // included, gets the fixed refusal.
    if (::lstat(path_z.c_str(), &status) != 0) return fail(inspect_failed(os_error_text(errno)));
    if (!S_ISDIR(status.st_mode)) return fail(not_a_directory);
    // Listed through a descriptor opened without following a link: a link swapped in
    // after the look is refused, never listed.
    const OwnedDescriptor listed{::open(path_z.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (listed.fd < 0) {
        // ELOOP comes from O_NOFOLLOW meeting a link, and ENOTDIR from O_DIRECTORY meeting a
        // non-directory. Either way the path is no longer the directory lstat saw, so both get the
        // non-directory refusal.
        if (errno == ELOOP || errno == ENOTDIR) return fail(not_a_directory);
        return fail(io_error_text(os_error_text(errno)));
    }
    return list_regular_members(listed, label);
}

Result<void> check_directory_inventory(std::string_view directory, std::span<const std::string_view> expected_names,
                                       std::string_view label) {
    return check_member_names(regular_member_names(directory, label, io_error_of), expected_names, label);
}

Result<void> check_directory_inventory_at(int directory_fd, std::span<const std::string_view> expected_names,
                                          std::string_view label) {
    // A descriptor of its own, so the listing starts at the first entry.
    const OwnedDescriptor listed{::openat(directory_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (listed.fd < 0) return fail(io_error_text(os_error_text(errno)));
    // Entries are typed relative to this new descriptor, which names the same directory as the
    // caller's.
    return check_member_names(list_regular_members(listed, label), expected_names, label);
}

Result<double> parse_exact_f64_bits(std::string_view text, std::string_view label) {
    std::uint64_t bits = 0;
    // parse_lower_hex_u64 decides which texts are accepted, so the exact-word refusal covers wrong
    // case, wrong length and non-hex text alike.
    if (!parse_lower_hex_u64(text, bits)) return fail(std::string(label) + " is not an exact binary64 word");
    // A binary64 word whose exponent field is all ones is infinity or NaN whatever its sign and
    // fraction bits, so both are refused. Zero, negative and subnormal words pass, and the caller
    // judges them.
    if ((bits & 0x7ff0000000000000ULL) == 0x7ff0000000000000ULL) return fail(std::string(label) + " is not finite");
    // bit_cast keeps every bit, so a double written out as its bits reads back identical, negative
    // zero included.
    return std::bit_cast<double>(bits);
}

}  // namespace child_post_step
