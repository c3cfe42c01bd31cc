// Replays the seed corpora of the HTML and XML fuzz targets (tests/data/fuzz/<target>/) through
// their entry points, so the sanitizer build checks every saved input.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#define ZOL_FUZZ_REPLAY
#include "fuzz/fuzz_html_dom.cpp"
#include "fuzz/fuzz_html_table.cpp"
#include "fuzz/fuzz_html_tokens.cpp"
#include "fuzz/fuzz_xml_table.cpp"

namespace {

void Replay(const char* target, int (*run)(const uint8_t*, size_t)) {
  const char* d = std::getenv("ZOL_TEST_DATA");
  const std::string dir = std::string(d ? d : "tests/data") + "/fuzz/" + target;
  DIR* dp = opendir(dir.c_str());
  ASSERT_NE(dp, nullptr) << dir;
  std::vector<std::string> files;
  while (dirent* e = readdir(dp))
    if (e->d_name[0] != '.') files.push_back(dir + "/" + e->d_name);
  closedir(dp);
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 10u) << dir;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(f);
    EXPECT_EQ(0, run(bytes.data(), bytes.size()));
  }
}

TEST(DocsFuzzCorpus, HtmlTokens) { Replay("html_tokens", fuzz_html_tokens::Run); }
TEST(DocsFuzzCorpus, HtmlDom) { Replay("html_dom", fuzz_html_dom::Run); }
TEST(DocsFuzzCorpus, HtmlTable) { Replay("html_table", fuzz_html_table::Run); }
TEST(DocsFuzzCorpus, XmlTable) { Replay("xml_table", fuzz_xml_table::Run); }

}  // namespace
