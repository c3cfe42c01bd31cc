#pragma once
// The sample text of the conversion tests, 中文 ("Chinese"), in GBK and in UTF-8.
#include <string>

namespace zoltest {

const std::string kZhongWenGbk = "\xD6\xD0\xCE\xC4";
const std::string kZhongWenUtf8 = "\xE4\xB8\xAD\xE6\x96\x87";

}  // namespace zoltest
