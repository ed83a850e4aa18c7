/*
 * Admits an artifact file for reading and provides the public entry points of the two reader
 * profiles. Admission opens the file under a size cap and checks that its size does not change. It
 * reads the 16-byte prefix to estimate the host memory the read will cost, then rewinds. Finally
 * it reserves a buffer whose declared payload offset falls on a 4-byte boundary. The public
 * readers check the form of the expected contract digest first, then hand the path, kind, profile
 * and contract pin to the shared read-and-verify pass. The in-memory decoder pins a required
 * contract instead of a digest.
 */
#include "forecast/artifact_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/input_file.h"
#include "base/little_endian.h"
#include "base/messages.h"
#include "base/owned_descriptor.h"
#include "forecast/artifact_reader_internal.h"
#include "json/json_access.h"
#include "sha256/sha256.h"

namespace {

// Runs before any file is opened, so a malformed expected digest is refused before any file check.
Result<void> check_expected_contract_form(std::string_view expected) {
    return check_sha256_text("expected forecast contract SHA-256", expected, Sha256Wording::exactly_unhyphenated);
}

}  // namespace

Result<AdmittedArtifactFile> admit_artifact_file(std::string_view path) {
    const InputFileTexts texts = sealed_input_file_texts("forecast artifact", "forecast artifact", path);
    // Files over forecast_artifact_max_nbytes are refused, with the found size and the maximum in
    // the message.
    const InputSizeCap cap{forecast_artifact_max_nbytes, [](std::uint64_t found_nbytes) {
                               return "forecast artifact has " + std::to_string(found_nbytes) + " bytes; maximum is " +
                                      std::to_string(forecast_artifact_max_nbytes);
                           }};
    Result<OpenedInput> opened =
        open_unchanging_input_file(path, texts, cap, "forecast artifact size changed during metadata preflight");
    if (!opened) return fail(std::move(opened.error()));
    OwnedDescriptor file = std::move(opened->file);
    const std::uint64_t size = opened->size_nbytes;
    // Reading the prefix moves the descriptor, and the estimate rewinds it, so the read pass
    // starts at byte 0.
    const Result<std::uint64_t> estimate = estimate_admission_bytes(size, file.fd, path);
    if (!estimate) return fail(estimate.error());
    // The payload the prefix implies starts at size - estimate / 2; its words are viewed in
    // place, so that offset goes on a 4-byte boundary.
    AdmittedArtifactFile admitted{std::move(file), size, *estimate == 0 ? 0 : size - *estimate / 2, {}};
    // Example: a 1000-byte file declaring a 200-byte header leaves a 784-byte payload. The
    // estimate is 1568 and the offset is 1000 - 784 = 216, just past the prefix and header. An
    // allocation failure is refused with the estimate named.
    if (!allocate_artifact_bytes(size, admitted.buffer, admitted.declared_payload_offset)) {
        return fail(admission_cost_error(path, *estimate, size));
    }
    return admitted;
}

Result<std::uint64_t> estimate_admission_bytes(std::uint64_t file_nbytes, int fd, std::string_view path) {
    // A file too short to hold the prefix declares no payload, so nothing is read and the estimate
    // is 0.
    if (file_nbytes < forecast_prefix_nbytes) return 0;
    std::uint8_t prefix[16];
    std::size_t filled = 0;
    // Loops over short reads. Hitting end of file before the 16 bytes are filled means the file
    // ended early.
    while (filled < sizeof prefix) {
        const ssize_t n = read_retrying(fd, prefix + filled, sizeof prefix - filled);
        if (n <= 0) {
            const std::string why = n == 0 ? "failed to fill whole buffer" : os_error_text(errno);
            return fail("cannot read the forecast prefix of " + display_word(path_display(path)) + ": " + why);
        }
        filled += static_cast<std::size_t>(n);
    }
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        return fail("cannot rewind forecast artifact " + display_word(path_display(path)) +
                    " after its prefix: " + os_error_text(errno));
    }
    // The header length is the little-endian u64 in prefix bytes 8 to 15.
    const std::uint64_t header_nbytes = load_u64_le(prefix + 8);
    const std::uint64_t after_prefix = file_nbytes - forecast_prefix_nbytes;
    // A declared header longer than the rest of the file yields a payload of 0 instead of an
    // unsigned wrap-around.
    const std::uint64_t payload = after_prefix > header_nbytes ? after_prefix - header_nbytes : 0;
    if (payload > forecast_admission_ceiling_nbytes) {
        return fail("forecast payload of " + std::to_string(payload) + " bytes exceeds the " +
                    std::to_string(forecast_admission_ceiling_nbytes) +
                    "-byte host admission ceiling; reading it would allocate the artifact plus one float32 copy of "
                    "every carrier, and an unbounded payload aborts the reader on allocation instead of being "
                    "refused by name");
    }
    // The artifact bytes plus one float32 copy of the carriers, counted as twice the payload.
    return 2 * payload;
}

std::string admission_cost_error(std::string_view path, std::uint64_t estimate_nbytes, std::uint64_t file_nbytes) {
    return "admitting forecast artifact " + display_word(path_display(path)) + " costs " +
           std::to_string(estimate_nbytes) + " host bytes -- the " + std::to_string(file_nbytes) +
           "-byte artifact plus one float32 copy of every carrier -- which this host did not give back; refused by "
           "name rather than aborting the reader on allocation";
}

std::string artifact_read_error(std::string_view path, std::string_view io_error) {
    return "cannot read forecast artifact " + display_word(path_display(path)) + ": " + std::string(io_error);
}

std::string array_payload_past_end_error() { return "forecast array payload extends past the artifact payload"; }

std::string payload_order_error_context(std::string_view message) {
    return "forecast header.payload_order: " + std::string(message);
}

// The checkpoint profile with the kind fixed to checkpoint, pinned by digest only.
Result<ForecastArtifact> read_forecast_artifact(std::string_view path, std::string_view expected_contract_sha256) {
    if (Result<void> r = check_expected_contract_form(expected_contract_sha256); !r) return fail(r.error());
    return read_and_verify_artifact(path, ArtifactKind::checkpoint, ReaderProfile::checkpoint,
                                    ContractPin{expected_contract_sha256, nullptr});
}

// The kind-generic profile pinned by digest alone. No required contract is passed here.
Result<ForecastArtifact> read_forecast_artifact(std::string_view path, ArtifactKind kind,
                                                std::string_view expected_contract_sha256) {
    if (Result<void> r = check_expected_contract_form(expected_contract_sha256); !r) return fail(r.error());
    return read_and_verify_artifact(path, kind, ReaderProfile::kind_generic,
                                    ContractPin{expected_contract_sha256, nullptr});
}

// No digest string is given, so there is no form check. The embedded contract must match
// required_contract instead.
Result<ForecastArtifact> decode_forecast_artifact(std::span<const std::uint8_t> artifact_bytes, ArtifactKind kind,
                                                  std::string_view path, const ForecastContract& required_contract) {
    return verify_artifact_in_memory(artifact_bytes, kind, path, ReaderProfile::kind_generic,
                                     ContractPin{std::nullopt, &required_contract});
}
