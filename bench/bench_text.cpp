// Text library against baselines doing the same work in the same run:
//   Vq_trystrtoint64 over 10^7 decimal texts against strtoll and std::from_chars;
//   case-insensitive, character-aware Vq_TextText over 1 MB of mixed GBK text
//   against glibc's strcasestr, and over a 1 MB run of lead bytes;
//   Vq_Soundex of 10^6 words against a plain Python loop over the same words.
// Each figure is reported for the cold first run and as the best of five; ratios are
// our time / the baseline's (below 1: ahead).
#include <strings.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "runtime/text/number_parse.h"
#include "runtime/text/soundex.h"
#include "runtime/text/text_search.h"
#include "runtime/base/alloc.h"

namespace {

using zolbench::Report;
using zolbench::Timing;

// One sample of the five may cover many operations, so callers divide by their own count; the cold
// run also competes for best.
Timing Measure(const std::function<void()>& f) { return zolbench::Time(5, f); }

// 10^7 decimal texts of mixed lengths and signs, in one NUL-separated block.
std::vector<const char*> DecimalTexts(std::string& block, size_t n) {
  // A fixed seed yields the same texts on every run, so figures from separate runs stay
  // comparable.
  std::mt19937_64 rng(7);
  // Offsets are collected rather than pointers, because appending may reallocate the block and
  // leave earlier pointers dangling.
  std::vector<size_t> at;
  block.reserve(n * 12);
  for (size_t i = 0; i < n; ++i) {
    // At most 18 digits keeps mod at or below 10^18, which int64_t holds, so neither the cast nor
    // the negation overflows. With digits = 3, mod is 1000 and v falls in 0..999, so a text may
    // come out shorter than digits.
    int digits = 1 + static_cast<int>(rng() % 18);
    uint64_t mod = 1;
    for (int d = 0; d < digits; ++d) mod *= 10;
    int64_t v = static_cast<int64_t>(rng() % mod);
    if (rng() & 1) v = -v;
    at.push_back(block.size());
    block += std::to_string(v);
    block += '\0';
  }
  std::vector<const char*> p;
  p.reserve(n);
  // The block has its final size here. The pointers stay valid only while the caller keeps it
  // alive and unmodified.
  for (size_t o : at) p.push_back(block.data() + o);
  return p;
}

void BenchIntegers() {
  std::string block;
  const size_t n = 10000000;
  std::vector<const char*> texts = DecimalTexts(block, n);
  int64_t sink = 0;
  Timing ours = Measure([&] {
    for (const char* s : texts) {
      int64_t v;
      if (Vq_trystrtoint64(s, &v)) sink += v;
    }
  });
  Timing libc = Measure([&] {
    for (const char* s : texts) {
      char* end;
      long long v = std::strtoll(s, &end, 10);
      // The whole text must be consumed and at least one digit read, the same acceptance test as
      // the from_chars loop applies.
      if (*end == 0 && end != s) sink += v;
    }
  });
  Timing fc = Measure([&] {
    for (const char* s : texts) {
      int64_t v;
      // from_chars takes an end pointer instead of stopping at NUL, so finding the length is part
      // of its timed work.
      const char* e = s + std::strlen(s);
      auto r = std::from_chars(s, e, v);
      if (r.ec == std::errc() && r.ptr == e) sink += v;
    }
  });
  std::printf(
      "integers: %zu decimal texts, ns/text: ours %.1f/%.1f strtoll %.1f/%.1f from_chars %.1f/%.1f (cold/best)\n", n,
      ours.cold * 1e9 / n, ours.best * 1e9 / n, libc.cold * 1e9 / n, libc.best * 1e9 / n, fc.cold * 1e9 / n,
      fc.best * 1e9 / n);
  Report("Vq_trystrtoint64", ours, "strtoll", libc);
  Report("Vq_trystrtoint64", ours, "std::from_chars", fc);
  std::printf("(checksum %lld)\n", static_cast<long long>(sink));
}

// 1 MB of words, GBK characters (some with a trail '\\' or a letter) and
// punctuation; the needle occurs once, at the very end.
std::string MixedGbk(size_t bytes) {
  std::mt19937 rng(11);
  const char* pieces[] = {"price ",   "Volume ", "\xD6\xD0\xCE\xC4", "\x81\x5C",         "\xB0\xA1",
                          "\x81\x61", ", ",      "2024-01-02 ",      "\xB9\xC9\xC6\xB1", "close\\"};
  std::string t;
  while (t.size() < bytes) t += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
  // The capitals matter: the search uses "needleword", so only a case-insensitive match succeeds,
  // and only after passing over the whole text.
  return t + "NeedleWord";
}

void BenchSearch() {
  const std::string text = MixedGbk(1 << 20);
  const char* needle = "needleword";
  const int reps = 20;
  size_t sink = 0;
  Timing ours = Measure([&] {
    for (int r = 0; r < reps; ++r) {
      const char* volatile tp = text.c_str();  // one search per round, none folded away
      // The 10 is the length of needle and must change with it. Adding the match offset to sink
      // keeps the result in use.
      sink += Vq_TextText(tp, static_cast<int>(text.size()), needle, 10) - text.c_str();
    }
  });
  Timing libc = Measure([&] {
    for (int r = 0; r < reps; ++r) {
      const char* volatile tp = text.c_str();
      sink += strcasestr(tp, needle) - text.c_str();
    }
  });
  // Each timed run makes reps searches, hence the division: 0.020 s over 20 searches is 1 ms per
  // search.
  std::printf("search: 1 MB mixed GBK, ms/search: ours %.3f/%.3f strcasestr %.3f/%.3f (cold/best)\n",
              ours.cold * 1e3 / reps, ours.best * 1e3 / reps, libc.cold * 1e3 / reps, libc.best * 1e3 / reps);
  Report("Vq_TextText", ours, "strcasestr", libc);

  const std::string run(1 << 20, '\x81');
  // The run holds no 'x', so there is no match, yet the first 4096 bytes agree at nearly every
  // start. A naive search would compare about 2^20 * 4096, or 4.3 * 10^9, bytes.
  const std::string sub = std::string(4096, '\x81') + "x";
  // Here sink counts the expected null results, one per run.
  Timing lead = Measure([&] { sink += Vq_TextText(run.c_str(), -1, sub.c_str(), -1) == nullptr; });
  Timing leadLibc = Measure([&] { sink += strcasestr(run.c_str(), sub.c_str()) == nullptr; });
  std::printf("search: 1 MB of lead bytes for 4 KB of them and 'x', ms: ours %.3f/%.3f strcasestr %.3f/%.3f\n",
              lead.cold * 1e3, lead.best * 1e3, leadLibc.cold * 1e3, leadLibc.best * 1e3);
  Report("Vq_TextText, lead-byte run", lead, "strcasestr", leadLibc);
  std::printf("(checksum %zu)\n", sink);
}

// Vowels reset the run while H and W leave it alone: "Ashcraft" gives A, 2 for s, nothing for c
// since h kept the run at 2, then 6 and 1, so A261. Words are loaded before the timer starts, and
// each repetition prints its seconds on a line.
const char* kPythonSoundex = R"(
import sys, time
CLASSES = {}
for letters, k in (("BFPV", 1), ("CGJKQSXZ", 2), ("DT", 3), ("L", 4), ("MN", 5), ("R", 6), ("AEIOUY", 0), ("HW", -1)):
    for ch in letters:
        CLASSES[ch] = k
        CLASSES[ch.lower()] = k
def soundex(word, n=4):
    code = word[0].upper()
    run = CLASSES.get(word[0], 0)
    for ch in word[1:]:
        if len(code) >= n:
            break
        k = CLASSES.get(ch)
        if k is None:
            run = 0
        elif k >= 1 and k != run:
            code += str(k)
            run = k
        elif k != -1:
            run = k
    return code.ljust(n, "0")
words = open(sys.argv[1]).read().split()
for rep in range(int(sys.argv[2])):
    t0 = time.perf_counter()
    out = [soundex(w) for w in words]
    print(time.perf_counter() - t0)
)";

void BenchSoundex() {
  std::mt19937 rng(3);
  const size_t n = 1000000;
  std::vector<std::string> words;
  std::string all;
  for (size_t i = 0; i < n; ++i) {
    std::string w;
    // Words have 3 to 11 letters and no whitespace, so Python's split() recovers exactly the same
    // list.
    for (int k = 3 + static_cast<int>(rng() % 9); k > 0; --k)
      w += static_cast<char>((rng() & 1 ? 'a' : 'A') + rng() % 26);
    all += w + "\n";
    words.push_back(std::move(w));
  }
  size_t sink = 0;
  Timing ours = Measure([&] {
    for (const std::string& w : words) {
      char* c = Vq_Soundex(w.c_str(), 4);
      sink += static_cast<unsigned char>(c[1]);
      // Each call returns a buffer the caller must release, so the timing includes allocation and
      // freeing.
      ZOL_Free(c);
    }
  });
  // mkdtemp writes the generated name over the X's, so this has to be a writable array, not a
  // pointer to a literal.
  char dir[] = "/tmp/bench_soundexXXXXXX";
  if (!mkdtemp(dir)) return;
  const std::string wordsFile = std::string(dir) + "/words", script = std::string(dir) + "/soundex.py";
  std::FILE* f = std::fopen(wordsFile.c_str(), "w");
  std::fwrite(all.data(), 1, all.size(), f);
  std::fclose(f);
  f = std::fopen(script.c_str(), "w");
  std::fputs(kPythonSoundex, f);
  std::fclose(f);
  Timing py;
  const std::string cmd = "/usr/bin/python3 " + script + " " + wordsFile + " 3";
  if (std::FILE* p = popen(cmd.c_str(), "r")) {
    // If the script prints nothing, py keeps zero runs and Report says "not measured".
    double s;
    while (std::fscanf(p, "%lf", &s) == 1) py.Add(s);
    // pclose waits for the child to exit, so the files are removed only once it is done with them.
    pclose(p);
  }
  unlink(wordsFile.c_str());
  unlink(script.c_str());
  // rmdir succeeds only on an empty directory, so both files go first.
  rmdir(dir);
  std::printf("soundex: %zu words, ns/word: ours %.1f/%.1f python %.1f/%.1f (cold/best, python best of 3)\n", n,
              ours.cold * 1e9 / n, ours.best * 1e9 / n, py.cold * 1e9 / n, py.best * 1e9 / n);
  Report("Vq_Soundex", ours, "Python loop", py);
  std::printf("(checksum %zu)\n", sink);
}

}  // namespace

// Each benchmark builds its inputs from its own seed, so their order does not change the data.
int main() {
  BenchIntegers();
  BenchSearch();
  BenchSoundex();
  return 0;
}
