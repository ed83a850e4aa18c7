// Canonical JSON throughput: parse and write of document shapes the tools meet
// (artifact headers, string-heavy documents, wide objects, number arrays).
// Prints one line per shape: bytes, best parse and write rates over several runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace {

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

std::string wide_object(std::size_t members, bool is_ascending) {
    std::string text = "{";
    for (std::size_t i = 0; i < members; ++i) {
        std::string key = std::to_string(is_ascending ? i : members - 1 - i);
        key.insert(0, 7 - key.size(), '0');
        text += "\"k" + key + "\":" + std::to_string(i) + ",";
    }
    text.back() = '}';
    return text;
}

std::string numbers_document(std::size_t count) {
    std::string text = "[";
    for (std::size_t i = 0; i < count; ++i) {
        text += std::to_string(i % 1000) + "." + std::to_string(i % 9 + 1) + "e+" + std::to_string(20 + i % 200) + ",";
    }
    text.back() = ']';
    return text;
}

double best_seconds(const std::function<void()>& run) {
    double best = 1e30;
    for (int i = 0; i < 5; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

const char* only_shape = nullptr;

void measure(const char* shape, const std::function<std::string()>& make) {
    if (only_shape != nullptr && std::string_view(shape).find(only_shape) == std::string_view::npos) return;
    const std::string text = make();
    Result<JsonValue> parsed = parse_canonical_json(text);
    if (!parsed) {
        std::printf("%s: %s\n", shape, parsed.error().c_str());
        return;
    }
    const double parse_s = best_seconds([&] { parsed = parse_canonical_json(text); });
    std::string out;
    const double write_s = best_seconds([&] {
        out.clear();
        write_canonical_json(*parsed, out);
    });
    const double mib = static_cast<double>(text.size()) / (1 << 20);
    std::printf("%-22s %8.2f MiB  parse %8.1f MiB/s  write %8.1f MiB/s%s\n", shape, mib, mib / parse_s, mib / write_s,
                out == text ? "" : "  (written text differs)");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) only_shape = argv[1];  // measures only the shapes whose name holds this text
    measure("header 1 MiB", [] { return header_document(1 << 20); });
    measure("header 8 MiB", [] { return header_document(8 << 20); });
    measure("strings 4 MiB", [] { return strings_document(4 << 20); });
    measure("object 200k ascending", [] { return wide_object(200000, true); });
    measure("object 200k descending", [] { return wide_object(200000, false); });
    measure("numbers 300k floats", [] { return numbers_document(300000); });
    return 0;
}
