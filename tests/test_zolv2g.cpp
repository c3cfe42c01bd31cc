#include <gtest/gtest.h>

#include <string>

#include "runtime/text/zolv2g.h"

TEST(Char16ToString, ConvertsAndDropsWhatGbkCannotHold) {
    const char16_t zhongwen[] = {0x4E2D, 0x6587, 0};
    EXPECT_EQ(zolv2g::Char16ToString(zhongwen, 0), "\xD6\xD0\xCE\xC4");
    // An emoji (surrogate pair) and a Hangul syllable inside Chinese text are
    // dropped; everything around them survives.
    const char16_t mixed[] = {0x4E2D, 0xD83D, 0xDE00, 0x6587, 0xD55C, 'A', 0};
    EXPECT_EQ(zolv2g::Char16ToString(mixed, 0), "\xD6\xD0\xCE\xC4" "A");
    EXPECT_EQ(zolv2g::Char16ToString(nullptr, 0), "");
    EXPECT_EQ(zolv2g::u16cslen(nullptr), 0u);
    EXPECT_EQ(zolv2g::u16cslen(mixed), 6u);
}

TEST(Char16ToString, LongTextIsConvertedWhole) {
    std::u16string s;
    std::string want;
    for (int i = 0; i < 100000; ++i) {
        if (i % 1000 == 999) {
            s += char16_t(0xD55C);  // no GBK form
        } else {
            s += char16_t(0x4E2D);
            want += "\xD6\xD0";
        }
    }
    EXPECT_EQ(zolv2g::Char16ToString(s.data(), static_cast<int>(s.size())), want);
}
