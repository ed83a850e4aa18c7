// Forecast artifacts of both kinds: the first byte picks the kind, the rest is the file. The
// bytes are decoded in memory and read through the path reader (admission, bounded read);
// each is read or refused in one line, and AddressSanitizer sees any read past the buffer.
#include "forecast/artifact_kind.h"
#include "forecast/artifact_reader.h"
#include "hostile/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const ArtifactKind kind = (data[0] & 1) != 0 ? ArtifactKind::history : ArtifactKind::checkpoint;
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);
    const Result<PeekedForecastContract> peeked = peek_forecast_contract(bytes, kind, "fuzz.cm1fcp");
    require_one_line_refusal(peeked);
    if (peeked) {
        const Result<ForecastArtifact> decoded = decode_forecast_artifact(bytes, kind, "fuzz.cm1fcp", peeked->contract);
        require_one_line_refusal(decoded);
    }
    const std::string path = fuzz_scratch_file("artifact.cm1fcp", fuzz_text(data + 1, size - 1));
    const std::string contract_sha256 = peeked ? peeked->contract_sha256 : std::string(64, '0');
    const Result<ForecastArtifact> read = read_forecast_artifact(path, kind, contract_sha256);
    require_one_line_refusal(read);
    if (peeked && (data[0] & 1) == 0) require_one_line_refusal(read_forecast_artifact(path, contract_sha256));
    return 0;
}
