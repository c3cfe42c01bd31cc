#pragma once
// Unicode's simple case folding: one code point to one code point, the mapping
// under which letters that differ only in case, in any script, become equal
// (É and é, Σ, σ and ς, ẞ and ß, K and the Kelvin sign), while a letter whose
// case partner is two letters keeps apart from them (ß and ss, ﬁ and fi).
#include <cstdint>

namespace zolv2g {

// The simple fold of cp, cp itself when it has none.
char32_t CaseFold(char32_t cp);

}  // namespace zolv2g
