/*
 * Produces reproducible damaged copies of a text for robustness tests. MutationRng keeps a single
 * 64-bit counter as its state, so a seed alone fixes its whole sequence. mutate_once draws from it
 * to make one edit, and mutants chains one to three edits per copy from one shared generator.
 * truncations takes evenly spaced prefixes without any randomness.
 */
#include "test_support/byte_mutation.h"

#include <algorithm>

std::uint64_t MutationRng::next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

std::size_t MutationRng::below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }

std::string mutate_once(std::string_view original, MutationRng& rng, std::string_view alphabet) {
    std::string out(original);
    const std::size_t at = rng.below(out.size());
    // The replacement byte is drawn before the case is chosen, so every call takes the same
    // leading draws whatever edit follows; reordering these draws changes every mutant a saved
    // seed replays. An empty alphabet yields NUL.
    const char structural = alphabet.empty() ? '\0' : alphabet[rng.below(alphabet.size())];
    switch (rng.below(6)) {
        case 0:
            if (!out.empty()) out[at] = static_cast<char>(out[at] ^ (1 << rng.below(8)));
            break;
        case 1:
            if (!out.empty()) out[at] = structural;
            break;
        case 2:
            out.resize(at);
            break;
        case 3:
            out.insert(out.begin() + static_cast<std::ptrdiff_t>(rng.below(out.size() + 1)), structural);
            break;
        case 4:
            out.erase(at, 1 + rng.below(16));
            break;
        default: {
            // At most 32 bytes starting at `at` are copied, clamped to the bytes left: with 10
            // bytes, at 8 and a draw of 20, two bytes are duplicated.
            const std::size_t n = std::min<std::size_t>(1 + rng.below(32), out.size() - std::min(at, out.size()));
            out.insert(at, out.substr(at, n));
            break;
        }
    }
    return out;
}

std::vector<std::string> mutants(std::string_view original, std::uint64_t seed, std::size_t count,
                                 std::string_view alphabet) {
    MutationRng rng{seed};
    std::vector<std::string> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::string text(original);
        const std::size_t rounds = 1 + rng.below(3);
        for (std::size_t r = 0; r < rounds; ++r)
            text = mutate_once(text, rng, alphabet);
        out.push_back(std::move(text));
    }
    return out;
}

std::vector<std::string> truncations(std::string_view original, std::size_t limit) {
    std::vector<std::string> out;
    if (original.empty() || limit == 0) return out;
    // With 10 bytes and a limit of 5 the step is 2, giving prefixes of 0, 2, 4, 6 and 8 bytes; the
    // empty prefix always comes first.
    const std::size_t step = std::max<std::size_t>(1, original.size() / limit);
    for (std::size_t n = 0; n < original.size(); n += step)
        out.emplace_back(original.substr(0, n));
    return out;
}

testing::AssertionResult is_one_line_refusal(std::string_view message) {
    if (message.empty()) return testing::AssertionFailure() << "empty refusal";
    if (message.find('\n') != std::string_view::npos)
        return testing::AssertionFailure() << "refusal spans lines: " << message;
    return testing::AssertionSuccess();
}
