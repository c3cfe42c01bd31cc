// Cycle names and codes, the default day fields, and the text conversions of
// the module, against GBK bytes written by hand (from Python's gbk codec).
#include <gtest/gtest.h>

#include <string>

#include "python/cycles.h"
#include "python/text_convert.h"

namespace {

std::string Gbk(const std::string& utf8) { return util::UTF8ToGBK(utf8); }

TEST(Cycles, NamesAndCodes) {
  // A name from the table gives its own code and leaves seconds alone. Other text made of digits
  // with an optional s or d, in either case, gives 2999 and a length: 2d is 2 * 86400 = 172800. A
  // bare s gives 0, and 99999999d would exceed 32 bits, so it is capped at 2147483647. Anything
  // else gives -1.
  struct Case {
    std::string name;  // UTF-8; converted to GBK for the lookup
    int code;
    int seconds;  // -1: untouched
  } cases[] = {
      {"日线", 0, -1},
      {"5分钟线", 5, -1},
      {"半秒线", 2998, -1},
      {"期货60分钟线", 3060, -1},
      {"任意周期", 2999, -1},
      {"15s", 2999, 15},
      {"30", 2999, 30},
      {"30S", 2999, 30},
      {"2d", 2999, 172800},
      {"2D", 2999, 172800},
      {"s", 2999, 0},
      {"7", 2999, 7},
      {"1x5s", -1, -1},
      {"", -1, -1},
      {"5m", -1, -1},
      {"a5", -1, -1},
      {"99999999999s", 2999, 2147483647},
      {"99999999d", 2999, 2147483647},
  };
  for (const auto& c : cases) {
    int32_t seconds = -1;
    EXPECT_EQ(util::findCycleByName(Gbk(c.name).c_str(), &seconds), c.code) << c.name;
    EXPECT_EQ(seconds, c.seconds) << c.name;
  }
  EXPECT_EQ(util::findCycleByName(nullptr, nullptr), -1);
  // Every name of the table finds its own code.
  for (int i = 0; i < util::kCycleCount; ++i)
    EXPECT_EQ(util::findCycleByName(util::gCycleList[i], nullptr), util::gCycleValue[i]) << i;
  EXPECT_EQ(util::to_utf8(util::findNameByCycle(2998)), "半秒线");
  EXPECT_EQ(util::to_utf8(util::findNameByCycle(0)), "日线");
  EXPECT_EQ(util::to_utf8(util::findNameByCycle(3030)), "期货30分钟线");
  EXPECT_EQ(util::findNameByCycle(7), nullptr);
}

TEST(Cycles, GbkBytesOfTheTable) {
  EXPECT_EQ(std::string(util::gCycleList[0]), "\xc8\xd5\xcf\xdf");
  // The literal is split because a hex escape takes in all hex digits that follow, so "\xf5"
  // joined to "30" would be read as one escape.
  EXPECT_EQ(std::string(util::gCycleList[31]), std::string("\xc6\xda\xbb\xf5") + "30\xb7\xd6\xd6\xd3\xcf\xdf");
  for (int i = 0; i < util::kCycleCount; ++i) EXPECT_EQ(Gbk(util::to_utf8(util::gCycleList[i])), util::gCycleList[i]);
}

TEST(Cycles, DayFields) {
  std::string expected;
  for (const char* f : {"StockID", "StockName", "date", "price", "open", "close", "high", "low", "vol", "amount",
                        "cjbs", "yclose", "syl1", "syl2"})
    expected += std::string(expected.empty() ? " " : ", ") + "[\"" + f + "\"]";
  EXPECT_EQ(util::day_data_fields, expected + " ");
  // The 14 names have 68 characters, their brackets and quotes add 56, the 13 separators 26 and
  // the outer spaces 2, which makes 152.
  EXPECT_EQ(util::day_data_fields.size(), 152u);
  EXPECT_EQ(util::day_field_map.size(), 6u);
  EXPECT_EQ(util::day_field_map.count("半年线"), 1u);
  EXPECT_EQ(util::day_field_map.count("1分钟线"), 0u);
}

TEST(TextConvert, StringForms) {
  EXPECT_EQ(util::UTF8ToGBK("中文abc"),
            "\xd6\xd0\xce\xc4"
            "abc");
  EXPECT_EQ(util::to_utf8("\xd6\xd0\xce\xc4"
                          "abc"),
            "中文abc");
  // The view covers three bytes, so the conversion must go by its length: y and z follow in memory
  // but stay out of the result.
  EXPECT_EQ(util::sv_to_utf8(std::string_view("\xd6\xd0xyz", 3)), "中x");
  EXPECT_EQ(util::UTF8ToGBK(""), "");
  EXPECT_EQ(util::to_utf8(""), "");
  // What GBK cannot hold is dropped.
  EXPECT_EQ(util::UTF8ToGBK("a😀b"), "ab");
}

TEST(TextConvert, BufferForms) {
  char out[16];
  const std::string utf8 = "中文";
  // The result can be read as a C string because the buffer is zero-filled first and the four
  // bytes leave room after them.
  ASSERT_EQ(util::u2g(utf8.data(), utf8.size(), out, sizeof out), 0);
  EXPECT_EQ(std::string(out), "\xd6\xd0\xce\xc4");
  const std::string gbk = "\xd6\xd0\xce\xc4";
  ASSERT_EQ(util::g2u(gbk.data(), gbk.size(), out, sizeof out), 0);
  EXPECT_EQ(std::string(out), utf8);
  // A full output buffer and an invalid sequence stop the conversion.
  EXPECT_EQ(util::u2g(utf8.data(), utf8.size(), out, 3), -1);
  EXPECT_EQ(util::g2u("\xff\xff", 2, out, sizeof out), -1);
  // This is the value iconv_open returns on failure. The call reports -1 but still clears the
  // buffer.
  EXPECT_EQ(util::code_convert(iconv_t(-1), "a", 1, out, sizeof out), -1);
  EXPECT_EQ(out[0], '\0');  // zero-filled first
}

}  // namespace
