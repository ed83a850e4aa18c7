// Canonical JSON throughput: parse and write of document shapes the tools meet
// (artifact headers, string-heavy documents, wide objects, number arrays).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "json/json.h"

namespace {

// Produces 64 lowercase hex characters, the length of a SHA-256 hex digest, from the seed and the
// position. The shift and the mask always give an index from 0 to 15 into the digit table, and the
// same seed always gives the same text, so runs stay reproducible.
std::string hex64(unsigned seed) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 64; ++i)
        text.push_back(digits[(seed * 2654435761u + i * 40503u) >> 7 & 0xf]);
    return text;
}

// An artifact-header-like document: many small sorted objects with digests and shapes.
std::string header_document(std::size_t target_nbytes) {
    JsonValue arrays = json_array();
    // Each entry writes to about 190 bytes.
    for (unsigned i = 0; i < target_nbytes / 190; ++i) {
        const std::uint64_t shape[] = {75, 300, 301};
        arrays.elements.push_back(json_object({{"name", json_string("carrier." + std::to_string(i))},
                                               {"nbytes", json_u64(27090000)},
                                               {"offset", json_u64(std::uint64_t{i} * 27090000)},
                                               {"sha256", json_string(hex64(i))},
                                               {"shape_zyx", u64_list_to_json(shape)}}));
    }
    return json_to_canonical_string(json_object({{"arrays", std::move(arrays)}, {"schema", json_string("x/v1")}}));
}

// Repeats one line that mixes escaped characters (a quote and a tab) with 2-, 3- and 4-byte UTF-8
// sequences. The size estimate adds a fixed 24 bytes per element to the raw length, so the
// document lands near the target, not exactly on it.
std::string strings_document(std::size_t target_nbytes) {
    JsonValue strings = json_array();
    std::string text = "plain ascii words, a \"quote\", a tab\t, caf\xc3\xa9, \xe2\x82\xac and \xf0\x9f\x98\x80 ";
    std::size_t nbytes = 0;
    while (nbytes < target_nbytes) {
        strings.elements.push_back(json_string(text));
        nbytes += text.size() + 24;
    }
    return json_to_canonical_string(strings);
}

// Writes raw JSON text rather than going through the writer. Every value is i, so the two variants
// differ only in the order of their keys. Ascending keys arrive already in sorted order;
// descending keys arrive reversed.
std::string wide_object(std::size_t members, bool is_ascending) {
    std::string text = "{";
    for (std::size_t i = 0; i < members; ++i) {
        std::string key = std::to_string(is_ascending ? i : members - 1 - i);
        // Zero-padding to seven digits makes the keys' lexical order match their numeric order.
        // For example, i = 42 gives "k0000042":42. This needs keys of at most seven digits.
        key.insert(0, 7 - key.size(), '0');
        text += "\"k" + key + "\":" + std::to_string(i) + ",";
    }
    // Overwrites the trailing comma left by the last member.
    text.back() = '}';
    return text;
}

// Each number has a mantissa of i % 1000, one fraction digit from 1 to 9, and an exponent from 20
// to 219. For example, i = 1234 gives 234.2e+54.
std::string numbers_document(std::size_t count) {
    std::string text = "[";
    for (std::size_t i = 0; i < count; ++i) {
        text += std::to_string(i % 1000) + "." + std::to_string(i % 9 + 1) + "e+" + std::to_string(20 + i % 200) + ",";
    }
    text.back() = ']';
    return text;
}

using MakeDocument = std::string (*)();

// Each maker has the MakeDocument signature with no arguments, so BENCHMARK_CAPTURE can hand it to
// a benchmark that builds its document on entry.
std::string header_1_mib() { return header_document(1 << 20); }
std::string header_8_mib() { return header_document(8 << 20); }
std::string strings_4_mib() { return strings_document(4 << 20); }
std::string object_ascending() { return wide_object(200000, true); }
std::string object_descending() { return wide_object(200000, false); }
std::string numbers() { return numbers_document(300000); }

// The text is built once, outside the timed loop, so only parsing is timed. The byte rate counts
// the input text once per iteration.
void parse_document(benchmark::State& state, MakeDocument make) {
    const std::string text = make();
    for (auto _ : state) {
        Result<JsonValue> parsed = parse_canonical_json(text);
        if (!parsed) state.SkipWithError(parsed.error().c_str());
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The parse is done once, up front, so the loop times only writing into the reused string. The
// rate is charged against the input text's size, not the output's.
void write_document(benchmark::State& state, MakeDocument make) {
    const std::string text = make();
    const Result<JsonValue> value = parse_canonical_json(text);
    if (!value) {
        state.SkipWithError(value.error().c_str());
        return;
    }
    std::string out;
    for (auto _ : state) {
        out.clear();
        write_canonical_json(*value, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

}  // namespace

// The write set leaves out the ascending object and the number array that the parse set times.
BENCHMARK_CAPTURE(parse_document, header_1_mib, header_1_mib)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parse_document, header_8_mib, header_8_mib)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parse_document, strings_4_mib, strings_4_mib)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parse_document, object_200k_ascending, object_ascending)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parse_document, object_200k_descending, object_descending)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parse_document, numbers_300k, numbers)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(write_document, header_1_mib, header_1_mib)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(write_document, header_8_mib, header_8_mib)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(write_document, strings_4_mib, strings_4_mib)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(write_document, object_200k_descending, object_descending)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
