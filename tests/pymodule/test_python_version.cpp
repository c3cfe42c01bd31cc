/*
 * Checks that PythonVersionCompatible accepts a runtime version only when it starts with the
 * compiled one and no digit follows: 3.11.2 fits 3.11, while 3.110.1, an empty text and a null
 * pointer do not.
 */
#include <gtest/gtest.h>

#include "python/version_check.h"

TEST(PythonVersionCheck, PrefixMustEndBeforeADigit) {
  struct Case {
    const char* runtime;
    const char* compiled;
    bool ok;
  };
  const Case cases[] = {
      {"3.11.2 (main, Mar 13 2023, 12:18:29) [GCC 12.2.0]", "3.11", true},
      {"3.11 ", "3.11", true},
      {"3.11", "3.11", true},
      {"3.110.1", "3.11", false},
      {"3.12.0", "3.11", false},
      {"3.7.3 (default)", "3.7", true},
      {"3.70.1", "3.7", false},
      {"3.8.1", "3.7", false},
      {"", "3.11", false},
      {nullptr, "3.11", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pyzol::PythonVersionCompatible(c.runtime, c.compiled), c.ok)
        << (c.runtime ? c.runtime : "(null)") << " vs " << c.compiled;
  }
}
