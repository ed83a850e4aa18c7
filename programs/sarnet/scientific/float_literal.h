#pragma once

#include <bit>
#include <cstdint>

// The bit pattern of a binary32 literal, for compile-time checks that each constant of
// the initializer is exactly the word the model uses: a mistyped digit in a decimal
// literal can round to a neighbouring float and shift every word downstream.
constexpr std::uint32_t f32_bits(float value) { return std::bit_cast<std::uint32_t>(value); }
