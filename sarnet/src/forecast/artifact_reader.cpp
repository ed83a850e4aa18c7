/*
 * Loads a forecast artifact and hands it to the shared header checks and decoder.
 * read_admitted_artifact_file accepts only a regular file within forecast_artifact_max_nbytes and
 * checks type and size again on the opened descriptor. It estimates the host cost from the header
 * length in the prefix, allocates a buffer whose payload lands on a 4-byte boundary, and reads the
 * whole file into it. Each reader then runs check_artifact_header and pins the embedded contract
 * to the expected digest. The checkpoint reader decodes at once; the kind-taking reader and
 * decode_forecast_artifact, which copies caller bytes, first require the embedded contract to
 * equal a given contract.
 */
#include "forecast/artifact_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/messages.h"
#include "base/owned_descriptor.h"
#include "forecast/artifact_reader_internal.h"
#include "json/json_access.h"
#include "sha256/sha256.h"

namespace {

std::string not_regular_error(std::string_view path) {
    return "forecast artifact " + path_display(path) + " is not a regular non-symlink file";
}

// Reads until end of file. Bytes past the admitted size go through a small scratch
// buffer and are only counted, so a growing file never makes the buffer grow.
Result<std::uint64_t> read_to_end(int fd, ArtifactBytes& buffer, std::string_view path) {
    std::uint64_t filled = 0;
    std::uint64_t extra = 0;
    std::uint8_t scratch[4096];
    while (true) {
        const bool is_in_buffer = filled < buffer.nbytes;
        std::uint8_t* into = is_in_buffer ? buffer.data() + filled : scratch;
        // Each read asks for at most 2^30 bytes into the buffer, or for one scratch-sized chunk
        // once the buffer is full.
        const std::uint64_t room =
            is_in_buffer ? std::min<std::uint64_t>(buffer.nbytes - filled, 1 << 30) : sizeof scratch;
        const ssize_t n = ::read(fd, into, static_cast<std::size_t>(room));
        if (n < 0) {
            // An interrupted read is retried without losing the counts so far.
            if (errno == EINTR) continue;
            return fail(artifact_read_error(path, os_error_text(errno)));
        }
        // The total includes scratch bytes. For example, a file admitted at 10 bytes that has
        // grown to 15 returns 15, and the caller refuses the mismatch.
        if (n == 0) return filled + extra;
        (is_in_buffer ? filled : extra) += static_cast<std::uint64_t>(n);
    }
}

Result<void> check_expected_contract_form(std::string_view expected) {
    // Called before the file is touched, so a malformed expected digest fails without any file
    // I/O.
    if (is_sha256_hex(expected)) return {};
    return fail("expected forecast contract SHA-256 must be exactly 64 lowercase hexadecimal characters");
}

}  // namespace

Result<ArtifactBytes> read_admitted_artifact_file(std::string_view path) {
    const std::string path_z(path);
    struct stat link_status {};
    if (::lstat(path_z.c_str(), &link_status) != 0) {
        return fail("cannot inspect forecast artifact " + path_display(path) + ": " + os_error_text(errno));
    }
    // lstat does not follow a final symlink, so a link, directory, FIFO or device is refused here
    // by its own type.
    if (!S_ISREG(link_status.st_mode)) return fail(not_regular_error(path));
    const std::uint64_t size = static_cast<std::uint64_t>(link_status.st_size);
    if (size > forecast_artifact_max_nbytes) {
        return fail("forecast artifact has " + std::to_string(size) + " bytes; maximum is " +
                    std::to_string(forecast_artifact_max_nbytes));
    }
    // No link is followed and no FIFO blocks the open; the descriptor's own type decides,
    // so whatever was swapped in after the lstat is never read.
    OwnedDescriptor file{::open(path_z.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0) {
        // With O_NOFOLLOW, a final component that became a symlink after the lstat fails with
        // ELOOP and is reported as not regular.
        if (errno == ELOOP) return fail(not_regular_error(path));
        return fail("cannot open forecast artifact " + path_display(path) + ": " + os_error_text(errno));
    }
    struct stat opened {};
    if (::fstat(file.fd, &opened) != 0) return fail("cannot inspect opened forecast artifact: " + os_error_text(errno));
    if (!S_ISREG(opened.st_mode)) return fail(not_regular_error(path));
    // The opened file must have the size the lstat saw, because the buffer and the admission
    // estimate are both sized from it.
    if (static_cast<std::uint64_t>(opened.st_size) != size) {
        return fail("forecast artifact size changed during metadata preflight");
    }
    const Result<std::uint64_t> estimate = estimate_admission_bytes(size, file.fd, path);
    if (!estimate) return fail(estimate.error());
    // The payload the prefix implies starts at size - estimate / 2; its words are viewed in
    // place, so that offset goes on a 4-byte boundary.
    ArtifactBytes buffer;
    // The estimate is twice the payload, so size minus half the estimate is where the payload
    // begins: prefix plus header. With no payload (a short file, or a header length covering the
    // rest), this offset is the file size.
    if (!allocate_artifact_bytes(size, buffer, size - *estimate / 2)) {
        return fail(admission_cost_error(path, *estimate, size));
    }
    const Result<std::uint64_t> read_nbytes = read_to_end(file.fd, buffer, path);
    if (!read_nbytes) return fail(read_nbytes.error());
    // A shrunk file (fewer bytes) and a grown one (extra bytes counted through the scratch buffer)
    // both fail. Exactly size bytes means the buffer is full.
    if (*read_nbytes != size) {
        return fail("forecast artifact size changed while reading: expected " + std::to_string(size) + ", read " +
                    std::to_string(*read_nbytes));
    }
    return buffer;
}

Result<std::uint64_t> estimate_admission_bytes(std::uint64_t file_nbytes, int fd, std::string_view path) {
    // A file too short for a prefix is charged no payload cost.
    if (file_nbytes < forecast_prefix_nbytes) return 0;
    std::uint8_t prefix[16];
    std::size_t filled = 0;
    while (filled < sizeof prefix) {
        const ssize_t n = ::read(fd, prefix + filled, sizeof prefix - filled);
        // An interrupted read is retried. A zero read means the file ended before all 16 bytes
        // arrived.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const std::string why = n == 0 ? "failed to fill whole buffer" : os_error_text(errno);
            return fail("cannot read the forecast prefix of " + path_display(path) + ": " + why);
        }
        filled += static_cast<std::size_t>(n);
    }
    // Rewinds to offset 0 so that read_to_end starts from the first byte, prefix included.
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        return fail("cannot rewind forecast artifact " + path_display(path) +
                    " after its prefix: " + os_error_text(errno));
    }
    std::uint64_t header_nbytes = 0;
    // Bytes 8 to 15 of the prefix hold the header length, least significant byte first.
    for (std::size_t i = 0; i < 8; ++i)
        header_nbytes |= static_cast<std::uint64_t>(prefix[8 + i]) << (8 * i);
    const std::uint64_t after_prefix = file_nbytes - forecast_prefix_nbytes;
    // A header length beyond the rest of the file gives a payload of 0 instead of a wrapped
    // difference. For example, 900 bytes after the prefix with a 100-byte header give a payload of
    // 800 and an estimate of 1600.
    const std::uint64_t payload = after_prefix > header_nbytes ? after_prefix - header_nbytes : 0;
    if (payload > forecast_admission_ceiling_nbytes) {
        return fail("forecast payload of " + std::to_string(payload) + " bytes exceeds the " +
                    std::to_string(forecast_admission_ceiling_nbytes) +
                    "-byte host admission ceiling; reading it would allocate the artifact plus one float32 copy of "
                    "every carrier, and an unbounded payload aborts the reader on allocation instead of being "
                    "refused by name");
    }
    return 2 * payload;
}

std::string admission_cost_error(std::string_view path, std::uint64_t estimate_nbytes, std::uint64_t file_nbytes) {
    return "admitting forecast artifact " + path_display(path) + " costs " + std::to_string(estimate_nbytes) +
           " host bytes -- the " + std::to_string(file_nbytes) +
           "-byte artifact plus one float32 copy of every carrier -- which this host did not give back; refused by "
           "name rather than aborting the reader on allocation";
}

std::string artifact_read_error(std::string_view path, std::string_view io_error) {
    return "cannot read forecast artifact " + path_display(path) + ": " + std::string(io_error);
}

std::string array_payload_past_end_error() { return "forecast array payload extends past the artifact payload"; }

std::string payload_order_error_context(std::string_view message) {
    return "forecast header.payload_order: " + std::string(message);
}

Result<std::uint64_t> total_array_nbytes_reader(std::span<const ArraySpec> specs) { return total_array_nbytes(specs); }

std::uint64_t declared_payload_offset(std::span<const std::uint8_t> bytes) {
    // Applies the prefix arithmetic of estimate_admission_bytes to bytes already in memory. Too
    // few bytes, or a header length past the end, give 0; a header length that exactly fills the
    // rest gives the end of the bytes.
    if (bytes.size() < forecast_prefix_nbytes) return 0;
    std::uint64_t header_nbytes = 0;
    for (std::size_t i = 0; i < 8; ++i)
        header_nbytes |= static_cast<std::uint64_t>(bytes[8 + i]) << (8 * i);
    if (header_nbytes > bytes.size() - forecast_prefix_nbytes) return 0;
    return forecast_prefix_nbytes + header_nbytes;
}

Result<ForecastArtifact> read_forecast_artifact(std::string_view path, std::string_view expected_contract_sha256) {
    if (Result<void> r = check_expected_contract_form(expected_contract_sha256); !r) return fail(r.error());
    Result<ArtifactBytes> bytes = read_admitted_artifact_file(path);
    if (!bytes) return fail(bytes.error());
    // The checkpoint reader always asks for the checkpoint kind.
    Result<CheckedHeader> header = check_artifact_header(bytes->view(), ArtifactKind::checkpoint, path);
    if (!header) return fail(header.error());
    Result<PeekedForecastContract> pinned = pin_embedded_contract(header->header, expected_contract_sha256);
    if (!pinned) return fail(pinned.error());
    // The decoder runs the envelope and header checks again on the same bytes; they
    // passed, so the header it works on is the one just checked.
    return decode_verified_payload(std::move(*bytes), *header, pinned->contract, std::move(pinned->contract_sha256),
                                   ArtifactKind::checkpoint, ReaderProfile::checkpoint);
}

namespace {

// The kind-generic decoder after the header checks: the embedded contract must be the
// required one, byte for byte.
Result<ForecastArtifact> decode_against_contract(ArtifactBytes bytes, const CheckedHeader& header, ArtifactKind kind,
                                                 const ForecastContract& required_contract) {
    const JsonValue& embedded = header.header;
    // The header must carry a contract member, and its key sets are checked before it is
    // serialized.
    const Result<const JsonValue*> contract_json = json_require_key(embedded, "contract");
    if (!contract_json) return with_context("forecast header.contract", contract_json.error());
    if (Result<void> r = check_contract_key_sets(**contract_json); !r) return fail(r.error());
    const std::string required_text = json_to_canonical_string(forecast_contract_to_json(required_contract));
    std::string required_sha256 = sha256_hex(required_text);
    // Both sides go through json_to_canonical_string, so canonical texts are compared. The digest
    // in the message is the required contract's.
    if (json_to_canonical_string(**contract_json) != required_text) {
        return fail("forecast artifact contract does not match required contract " + required_sha256);
    }
    // The header's contract_sha256 must name the required contract's digest, which the text
    // equality above makes the digest of the embedded text as well.
    if (Result<void> r = require_string_field_equals(embedded, "contract_sha256", required_sha256, "forecast header");
        !r) {
        return fail(r.error());
    }
    // The required contract and its digest, not parsed copies of the embedded ones, go to the
    // decoder under the kind-generic profile.
    return decode_verified_payload(std::move(bytes), header, required_contract, std::move(required_sha256), kind,
                                   ReaderProfile::kind_generic);
}

}  // namespace

Result<ForecastArtifact> decode_forecast_artifact(std::span<const std::uint8_t> artifact_bytes, ArtifactKind kind,
                                                  std::string_view path, const ForecastContract& required_contract) {
    const Result<CheckedHeader> header = check_artifact_header(artifact_bytes, kind, path);
    if (!header) return fail(header.error());
    // The result owns its bytes: a copy whose payload starts on a 4-byte boundary.
    ArtifactBytes owned;
    const std::uint64_t payload_offset = declared_payload_offset(artifact_bytes);
    // payload_offset is 0 when the prefix is unusable, and the admission error then reports a
    // payload of 0.
    if (!allocate_artifact_bytes(artifact_bytes.size(), owned, payload_offset)) {
        const std::uint64_t payload_nbytes = payload_offset == 0 ? 0 : artifact_bytes.size() - payload_offset;
        return fail(admission_cost_error(path, 2 * payload_nbytes, artifact_bytes.size()));
    }
    // The guard avoids calling memcpy with the pointer of an empty span.
    if (!artifact_bytes.empty()) std::memcpy(owned.data(), artifact_bytes.data(), artifact_bytes.size());
    return decode_against_contract(std::move(owned), *header, kind, required_contract);
}

Result<ForecastArtifact> read_forecast_artifact(std::string_view path, ArtifactKind kind,
                                                std::string_view expected_contract_sha256) {
    if (Result<void> r = check_expected_contract_form(expected_contract_sha256); !r) return fail(r.error());
    Result<ArtifactBytes> bytes = read_admitted_artifact_file(path);
    if (!bytes) return fail(bytes.error());
    const Result<CheckedHeader> header = check_artifact_header(bytes->view(), kind, path);
    if (!header) return fail(header.error());
    // Pinning checks the embedded contract against the expected digest and parses it.
    // decode_against_contract then requires the embedded JSON to match that parsed contract once
    // it is re-serialized.
    Result<PeekedForecastContract> pinned = pin_embedded_contract(header->header, expected_contract_sha256);
    if (!pinned) return fail(pinned.error());
    return decode_against_contract(std::move(*bytes), *header, kind, pinned->contract);
}
