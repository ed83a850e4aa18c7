#include "forecast/sealed_envelope.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr SealedEnvelopeFormat format{{"TESTENV\0", 8}, "test", "tested", 8};

// The 16-byte prefix for a header of `header_nbytes` bytes, then `rest`.
std::string envelope(std::uint64_t header_nbytes, std::string_view rest) {
    std::string bytes("TESTENV\0", 8);
    for (int i = 0; i < 8; ++i)
        bytes.push_back(static_cast<char>(header_nbytes >> (8 * i)));
    return bytes.append(rest);
}

// Each row breaks the first rule it reaches; the noun and kind word come from the format.
TEST(SealedEnvelopeHeader, ReportsTheFirstRuleBroken) {
    const struct {
        std::string bytes;
        std::string_view outcome;  // the header text, or the refusal
    } cases[] = {
        {envelope(2, "{}payload"), "{}"},
        {envelope(0, ""), "tested header JSON is invalid: unexpected end of JSON"},
        {envelope(2, "{}").substr(0, 15), "f.env is too short for a test envelope"},
        {"TESTENV!" + envelope(2, "{}").substr(8), "f.env magic does not identify a test artifact"},
        {envelope(9, "{\"a\":1234}"), "tested header length 9 exceeds 8"},
        {envelope(UINT64_MAX, "{}"), "tested header length 18446744073709551615 exceeds 8"},
        {envelope(3, "{}"), "tested header length extends past the artifact"},
        {envelope(4, "{ }x"), "tested header JSON is invalid: unexpected trailing JSON byte at offset 3"},
        {envelope(8, "{\"b\":1,\"a\":2}"), "tested header JSON is invalid: unterminated JSON string"},
        {envelope(3, "{ }"), "tested header is not canonical sorted-key compact UTF-8 JSON"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outcome);
        const Result<SealedHeader> header = sealed_envelope_header(c.bytes, format, "f.env");
        EXPECT_EQ(header ? std::string(header->text) : header.error(), c.outcome);
    }
}

}  // namespace
