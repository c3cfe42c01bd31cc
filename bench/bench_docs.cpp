// HTML and XML to tables against Python's parsers, in one run: a 10 MB GBK page of quote tables,
// news lists, entities and Chinese text through ZOL_HTMLToObj against lxml.html.fromstring with
// the conversion of its tree to node tables of the same shape (the like-for-like baseline), and
// against html5lib and lxml's parse alone; its tokenising against html.parser fed the same text;
// and a 100 MB XML feed through ZOL_XMLToObj against lxml.etree with the same conversion, and
// lxml.etree and xml.etree parsing alone, with pugixml's parse alone as the floor. Each figure is
// the cold first run in a fresh process and the best of the runs; memory is the growth of the
// peak resident memory over the first run, the result held. Ratios are ours / the baseline's (below 1:
// ahead).
//
//   cmake -S . -B build-bench -G Ninja -DZOL_PYTHON=OFF -DZOL_BENCH=ON -DCMAKE_BUILD_TYPE=Release
//   cmake --build build-bench --target bench_docs && build-bench/bench_docs [html_mb] [xml_mb]
//
// The baselines run in tests/tools/bench_docs_baseline.py (python3-html5lib, python3-lxml) on the
// files this program writes; run it from the repository root.
#include <pugixml.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "runtime/docs/html_reader.h"
#include "runtime/docs/html_table.h"
#include "runtime/docs/xml_table.h"
#include "runtime/text/zolv2g.h"
#include "runtime/value/lobject.h"
#include "runtime/value/lstate.h"
#include "runtime/value/release.h"

namespace {

using Figure = zolbench::Timing;
using zolbench::Time;

std::string Page(size_t bytes) {
  const char* names[] = {u8"\u6d66\u53d1\u94f6\u884c", u8"\u4e07\u79d1A", u8"\u4e2d\u56fd\u5e73\u5b89",
                         u8"\u62db\u5546\u94f6\u884c"};
  std::string s = u8"<html><head><title>\u884c\u60c5</title></head><body><h1>\u884c\u60c5\u62a5\u8868</h1>\n";
  char buf[512];
  for (int block = 0; s.size() < bytes; ++block) {
    s += u8"<table class=quotes><tr><th>\u4ee3\u7801</th><th>\u540d\u79f0</th><th>\u4ef7\u683c</th></tr>\n";
    for (int r = 0; r < 40; ++r) {
      int i = block * 40 + r;
      std::snprintf(buf, sizeof buf,
                    "<tr><td>SH%06d</td><td>%s</td><td align=right>%d.%02d&nbsp;&yen;</td><td>%d&#37;</td></tr>\n",
                    600000 + i % 1000, names[i % 4], 10 + i % 90, i % 100, i % 17);
      s += buf;
    }
    s += "</table>\n<ul>";
    for (int r = 0; r < 10; ++r) {
      std::snprintf(
          buf, sizeof buf,
          u8"<li>\u516c\u544a &amp; \u65b0\u95fb %d <a href=\"http://example.com/n/%d\">\u94fe\u63a5</a></li>", r,
          block * 10 + r);
      s += buf;
    }
    s += u8"</ul>\n<p>\u5e02\u573a\u8bc4\u8bba &lt;b&gt; &copy; &#x4E2D; &times;<br>\u7b2c\u4e8c\u884c<!-- c --></p>\n";
  }
  return UTF8ToANSI(s + "</body></html>");
}

std::string Feed(size_t bytes) {
  std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<feed>\n";
  char buf[1024];
  std::string desc;
  for (int i = 0; i < 8; ++i) desc += u8"\u5e02\u573a\u8bc4\u8bba market comment &amp; analysis; ";
  for (int i = 0; s.size() < bytes; ++i) {
    std::snprintf(buf, sizeof buf,
                  "<item id=\"%d\" code=\"SH%06d\"><title>Report %d</title><link>http://example.com/r/%d</link>"
                  "<description>%s</description><price>%d.%02d</price></item>\n",
                  i, 600000 + i % 1000, i, i, desc.c_str(), 10 + i % 90, i % 100);
    s += buf;
  }
  return s + "</feed>\n";
}

void Save(const std::string& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }

struct Base {
  Figure time;
  long growthKiB = -1;
};

// One "name cold best growth_kib" line per baseline, each run alone in a process of its own:
// Python keeps what it freed, so a baseline after another would grow less.
std::map<std::string, Base> Baselines(const std::string& args, bool xml) {
  std::map<std::string, Base> out;
  const char* html[] = {"lxml.html+tables", "lxml.html", "html5lib", "html.parser"};
  const char* feed[] = {"lxml.etree+tables", "lxml.etree", "xml.etree"};
  std::vector<std::string> names(std::begin(html), std::end(html));
  if (xml) names.insert(names.end(), std::begin(feed), std::end(feed));
  for (const std::string& one : names) {
    if (FILE* p = popen(zolbench::PythonTool("bench_docs_baseline.py", args + " " + one).c_str(), "r")) {
      char name[64];
      double cold, best;
      long growth;
      while (std::fscanf(p, "%63s %lf %lf %ld", name, &cold, &best, &growth) == 4)
        out[name] = Base{Figure{cold, best, 1}, growth};
      pclose(p);
    }
  }
  return out;
}

void Report(const char* what, Figure ours, long oursKiB, const std::map<std::string, Base>& base, const char* name) {
  auto it = base.find(name);
  if (it == base.end()) {
    std::printf("  %-28s %s missing\n", what, name);
    return;
  }
  const Base& b = it->second;
  std::printf("  %-28s vs %-18s ours/base cold %5.2f  best %5.2f", what, name, ours.cold / b.time.cold,
              ours.best / b.time.best);
  if (oursKiB >= 0 && b.growthKiB > 0)
    std::printf("  memory %5.2f (+%ld / +%ld MiB)", double(oursKiB) / double(b.growthKiB), oursKiB >> 10,
                b.growthKiB >> 10);
  std::printf("\n");
}

// Runs fn reps times in a fresh child process, so that the first run is the first in a process
// and its memory is its own; the growth of the peak over the first run goes to *growthKiB, and
// the CPU time of the runs (cold and best) to *cpu.
Figure TimeWithGrowth(int reps, long* growthKiB, Figure* cpu, const std::function<void()>& fn) {
  struct Out {
    Figure f, cpu;
    long kib = -1;
  } out;
  int fds[2];
  if (pipe(fds) != 0) return out.f;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    for (int i = 0; i < reps; ++i) {
      const long base = i == 0 ? zolbench::ResetPeakKiB() : 0;
      auto a = std::chrono::steady_clock::now();
      const double c = zolbench::CpuNow();
      fn();
      out.f.Add(zolbench::Since(a));
      out.cpu.Add(zolbench::CpuNow() - c);
      if (i == 0) out.kib = zolbench::PeakKiB() - base;
    }
    _exit(write(fds[1], &out, sizeof out) == ssize_t(sizeof out) ? 0 : 1);
  }
  close(fds[1]);
  if (read(fds[0], &out, sizeof out) != ssize_t(sizeof out)) out = Out{};
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  *growthKiB = out.kib;
  *cpu = out.cpu;
  return out.f;
}

}  // namespace

int main(int argc, char** argv) {
  size_t htmlMB = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10;
  size_t xmlMB = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 100;
  ZOL_State state;
  std::memset(static_cast<void*>(&state), 0, sizeof state);
  ZOL_SInit(&state);
  ZOL_State* L = &state;

  std::string page = Page(htmlMB << 20);
  std::string feed = xmlMB ? Feed(xmlMB << 20) : std::string();
  char dir[] = "/tmp/bench_docsXXXXXX";
  if (!mkdtemp(dir)) return 1;
  std::string htmlPath = std::string(dir) + "/page.html", xmlPath = xmlMB ? std::string(dir) + "/feed.xml" : "-";
  Save(htmlPath, page);
  if (xmlMB) Save(xmlPath, feed);
  std::printf("page %zu bytes (GBK), feed %zu bytes\n", page.size(), feed.size());

  long htmlKiB = -1, xmlKiB = -1;
  Figure htmlCpu, xmlCpu;
  Figure html = TimeWithGrowth(3, &htmlKiB, &htmlCpu, [&] {
    TObject out;
    if (!ZOL_HTMLToObj(L, page.c_str(), &out, false)) std::abort();
    ZOL_FreeObjectContent(L, &out);
  });
  std::wstring wide = MultiToWString(page.data(), static_cast<int>(page.size()));
  // Wall and CPU time of the same runs: on a loaded machine only the CPU time compares.
  Figure tokensCpu;
  Figure tokens = Time(3, [&] {
    const double c = zolbench::CpuNow();
    HtmlParser::THtmlReader r;
    r.SetHtmlStr(wide);
    size_t n = 0;
    while (r.read()) ++n;
    if (!n) std::abort();
    tokensCpu.Add(zolbench::CpuNow() - c);
  });
  Figure xml, pugi;
  if (xmlMB) {
    xml = TimeWithGrowth(3, &xmlKiB, &xmlCpu, [&] {
      TObject out;
      if (!ZOL_XMLToObj(L, feed.c_str(), &out)) std::abort();
      ZOL_FreeObjectContent(L, &out);
    });
    pugi = Time(3, [&] {
      pugi::xml_document d;
      if (!d.load_string(feed.c_str())) std::abort();
    });
  }

  std::map<std::string, Base> base = Baselines(htmlPath + " " + xmlPath, xmlMB != 0);
  unlink(htmlPath.c_str());
  if (xmlMB) unlink(xmlPath.c_str());
  rmdir(dir);

  std::printf("ours (cold / best): HTML to tables %.3f / %.3f s, tokenising %.3f / %.3f s", html.cold, html.best,
              tokens.cold, tokens.best);
  if (xmlMB)
    std::printf(", XML to tables %.3f / %.3f s, pugixml parse %.3f / %.3f s", xml.cold, xml.best, pugi.cold, pugi.best);
  std::printf("\nours, CPU (cold / best): HTML to tables %.3f / %.3f s, tokenising %.3f / %.3f s", htmlCpu.cold,
              htmlCpu.best, tokensCpu.cold, tokensCpu.best);
  if (xmlMB) std::printf(", XML to tables %.3f / %.3f s", xmlCpu.cold, xmlCpu.best);
  std::printf("\nour first run / our best, wall (CPU): HTML %.2f (%.2f)", html.cold / html.best,
              htmlCpu.cold / htmlCpu.best);
  if (xmlMB) std::printf(", XML %.2f (%.2f)", xml.cold / xml.best, xmlCpu.cold / xmlCpu.best);
  std::printf("\nratios: our time (memory) / the baseline's (below 1: ahead)\n");
  Report("ZOL_HTMLToObj", html, htmlKiB, base, "lxml.html+tables");
  Report("ZOL_HTMLToObj", html, htmlKiB, base, "lxml.html");
  Report("ZOL_HTMLToObj", html, htmlKiB, base, "html5lib");
  Report("tokenising", tokens, -1, base, "html.parser");
  if (xmlMB) {
    Report("ZOL_XMLToObj", xml, xmlKiB, base, "lxml.etree+tables");
    Report("ZOL_XMLToObj", xml, xmlKiB, base, "lxml.etree");
    Report("ZOL_XMLToObj", xml, xmlKiB, base, "xml.etree");
    std::printf("  %-28s vs %-18s ours/base cold %5.2f  best %5.2f (the floor: above 1)\n", "ZOL_XMLToObj", "pugixml",
                xml.cold / pugi.cold, xml.best / pugi.best);
  }
  return 0;
}
