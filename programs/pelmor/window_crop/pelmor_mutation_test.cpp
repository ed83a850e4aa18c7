// Damaged pelmor command lines get the PASS line or one refusal, never a crash. Only the
// number words are damaged: the paths stay inside the test folder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "window_crop/pelmor_crop.h"
#include "test_support/byte_mutation.h"
#include "test_support/test_support.h"

namespace {

constexpr char number_byte_text[] = "+-0123456789 .e\t\n\xff\0";
// sizeof counts the literal's own terminator, so subtracting one drops only that byte and keeps
// the written \0 among the bytes mutate_once may use.
constexpr std::string_view number_bytes{number_byte_text, sizeof number_byte_text - 1};

TEST(PelmorMutation, DamagedNumberWordsCropOrRefuseInOneLine) {
    const TempDir dir;
    // Six float64 values k + 0.5 fill a 3 x 2 grid of 48 bytes, so the undamaged words below crop
    // the whole grid and pass.
    std::string bytes(3 * 2 * 8, '\0');
    for (int k = 0; k < 6; ++k) {
        const double value = k + 0.5;
        std::memcpy(bytes.data() + 8 * k, &value, 8);
    }
    write_file_bytes(dir / "in.f64le", bytes);
    const std::vector<std::string> numbers = {"3", "2", "0", "2", "0", "1"};
    MutationRng rng{601};
    // Edge words: the largest uint64, one past it, 2^32, 2^63, the empty word, a bare plus, and
    // zero.
    const std::string edges[] = {
        "18446744073709551615", "18446744073709551616", "4294967296", "9223372036854775808", "", "+", "0"};
    for (int n = 0; n < 400; ++n) {
        std::vector<std::string> words = {(dir / "in.f64le").string(), (dir / ("o" + std::to_string(n))).string()};
        words.insert(words.end(), numbers.begin(), numbers.end());
        for (std::size_t r = 1 + rng.below(3); r > 0; --r) {
            // Only positions 2 to 7, the six number words, are damaged; both paths stay as built.
            std::string& word = words[2 + rng.below(numbers.size())];
            word = rng.below(4) == 0 ? edges[rng.below(std::size(edges))] : mutate_once(word, rng, number_bytes);
        }
        // Dropping the last word or repeating a number word changes the word count, so count
        // refusals are reached too.
        if (rng.below(8) == 0) words.pop_back();
        if (rng.below(8) == 0) words.push_back(words[2 + rng.below(numbers.size())]);
        SCOPED_TRACE(testing::PrintToString(words));
        const Result<std::string> line = run_pelmor(words);
        EXPECT_TRUE(is_value_or_one_line(line));
    }
}

}  // namespace
