// Fuzz entry for the HTML parser and DOM: arbitrary bytes (the first byte sets the reading of
// processing instructions) become a document through ZOLHtmlToDOM, which is then walked, searched,
// normalised, cloned and deleted.
//
// CI replays tests/data/fuzz/html_dom/ through test_docs_fuzz_corpus. To fuzz by hand, build
// zol_runtime as in fuzz_html_tokens.cpp, then:
//
//   clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -I. tests/fuzz/fuzz_html_dom.cpp
//   /tmp/build-fuzz/libzol_runtime.a -lpugixml -lboost_locale -lboost_thread -lboost_filesystem -lcrypto -lz -luuid
//   -lboost_program_options -lboost_date_time -lboost_chrono -lboost_iostreams -lspdlog -lfmt
//   -lpthread -ldl -o /tmp/fuzz_html_dom mkdir -p /tmp/html_dom-corpus /tmp/fuzz_html_dom -max_len=4096 -timeout=2
//   -rss_limit_mb=512 /tmp/html_dom-corpus tests/data/fuzz/html_dom
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/docs/html_dom.h"
#include "runtime/docs/html_table.h"

namespace fuzz_html_dom {

using namespace HtmlParser;

inline int Run(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  TDocument* d = ZOLHtmlToDOM(text.c_str(), (data[0] & 1) != 0);
  if (!d) std::abort();  // any text of this size converts
  // Walk every node and attribute; each child's parent is its list's owner.
  std::vector<TNode*> stack{d};
  size_t nodes = 0;
  while (!stack.empty()) {
    TNode* n = stack.back();
    stack.pop_back();
    ++nodes;
    n->GetNodeName();
    n->GetNodeValue();
    if (n->Attributes)
      for (TNode* a : *n->Attributes) {
        if (a->ParentNode != n || a->GetNodeType() != ATTRIBUTE_NODE) std::abort();
        a->GetNodeValue();
      }
    for (TNode* c : n->ChildNodes) {
      if (c->ParentNode != n) std::abort();
      stack.push_back(c);
    }
  }
  if (TElement* root = d->GetDocumentElement()) {
    root->getElementById(L"x");
    delete root->cloneNode(true);
  }
  d->normalize();
  delete d;
  return nodes > 0 ? 0 : 1;
}

}  // namespace fuzz_html_dom

#ifndef ZOL_FUZZ_REPLAY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz_html_dom::Run(data, size); }
#endif
