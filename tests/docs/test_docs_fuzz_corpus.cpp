// Replays the seed corpora of the CSV, dBase, HTML and XML fuzz targets (tests/data/fuzz/<target>/) through
// their entry points, so the sanitizer build checks every saved input.
#include <gtest/gtest.h>

#include "support/corpus.h"

// The targets' own entry points are left out: the tests call each target's Run.
#define ZOL_FUZZ_REPLAY
#include "fuzz/fuzz_csv.cpp"
#include "fuzz/fuzz_dbf.cpp"
#include "fuzz/fuzz_html_dom.cpp"
#include "fuzz/fuzz_html_table.cpp"
#include "fuzz/fuzz_html_tokens.cpp"
#include "fuzz/fuzz_xml_table.cpp"
#undef ZOL_FUZZ_REPLAY

namespace {

void Replay(const char* target, int (*run)(const uint8_t*, size_t)) { zoltest::ReplayCorpus(target, run, 10); }

TEST(DocsFuzzCorpus, HtmlTokens) { Replay("html_tokens", fuzz_html_tokens::Run); }
TEST(DocsFuzzCorpus, HtmlDom) { Replay("html_dom", fuzz_html_dom::Run); }
TEST(DocsFuzzCorpus, HtmlTable) { Replay("html_table", fuzz_html_table::Run); }
TEST(DocsFuzzCorpus, Csv) { Replay("csv", fuzz_csv::Run); }
TEST(DocsFuzzCorpus, Dbf) { Replay("dbf", fuzz_dbf::Run); }
TEST(DocsFuzzCorpus, XmlTable) { Replay("xml_table", fuzz_xml_table::Run); }

}  // namespace
