// Scanner for the called-function name of an execution request.
#include "protocol/funcname.h"

namespace {

inline bool IsWord(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Whether text[at..] starts with word (lower-case ASCII) ignoring case.
bool HasWordAt(const char* text, size_t n, size_t at, const char* word, size_t len) {
  if (at > n || n - at < len) return false;
  for (size_t k = 0; k < len; ++k) {
    char c = text[at + k];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[k]) return false;
  }
  return true;
}

// First position of c at or after a position; the queries never move back,
// so every search resumes where the last one stopped.
class NextOf {
 public:
  NextOf(const char* text, size_t n, char c) : text_(text), n_(n), c_(c) {}
  size_t From(size_t at) {
    if (at <= found_ && scanned_) return found_;
    size_t k = at > from_ ? at : from_;
    while (k < n_ && text_[k] != c_) ++k;
    from_ = at;
    found_ = k;
    scanned_ = true;
    return k;  // n_ when there is none
  }

 private:
  const char* text_;
  size_t n_;
  char c_;
  size_t from_ = 0, found_ = 0;
  bool scanned_ = false;
};

// Calls fn(end of the blank run) for every "return" at a word start followed
// by at least one blank or tab, in text order, until fn returns true.
template <typename Fn>
bool ForEachReturn(const char* text, size_t n, Fn fn) {
  for (size_t s = 0; s + 7 <= n; ++s) {
    if ((text[s] | 0x20) != 'r') continue;
    if (s > 0 && IsWord(static_cast<unsigned char>(text[s - 1]))) continue;
    if (!HasWordAt(text, n, s, "return", 6) || !IsBlank(text[s + 6])) continue;
    size_t e = s + 7;
    while (e < n && IsBlank(text[e])) ++e;
    if (fn(e)) return true;
    s = e - 1;  // no candidate starts inside the blank run
  }
  return false;
}

}  // namespace

std::string CalledFunctionName(const char* text, size_t n) {
  if (!text) return "Unknown";
  std::string name;
  NextOf close(text, n, ')'), open(text, n, '(');
  // user(...). then the name up to the next '('.
  const bool qualified = ForEachReturn(text, n, [&](size_t e) {
    if (!HasWordAt(text, n, e, "user(", 5)) return false;
    const size_t c = close.From(e + 5);
    if (c + 1 >= n || text[c + 1] != '.') return false;
    const size_t o = open.From(c + 2);
    if (o >= n) return false;
    name.assign(text + e, o - e);
    return true;
  });
  if (qualified) return name;
  // The first candidate decides: a '(' after a later one lies after this one too.
  NextOf open2(text, n, '(');
  bool plain = false;
  ForEachReturn(text, n, [&](size_t e) {
    const size_t o = open2.From(e);
    if (o < n) {
      name.assign(text + e, o - e);
      plain = true;
    }
    return true;
  });
  return plain ? name : "Unknown";
}
