#pragma once
// Unicode's full case folding, one code point at a time: the mapping under
// which texts that differ only in the case of their letters, in any script,
// become equal (É and é, Σ, σ and ς, ß and ss, K and the Kelvin sign).
#include <cstddef>
#include <cstdint>

namespace zolv2g {

constexpr size_t kMaxCaseFold = 3;

// Writes the fold of cp to out (cp itself when it has none) and returns the
// number of code points written, 1 to kMaxCaseFold.
size_t CaseFold(char32_t cp, char32_t out[kMaxCaseFold]);

}  // namespace zolv2g
