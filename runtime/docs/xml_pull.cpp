/*
 * Scans XML as a series of events over one sliding window, the bytes of buf_ from pos_ to end_,
 * which fill() tops up from the source. next() looks at the first bytes of a token and hands over
 * to the routine for its kind. The names of the open elements lie end to end in names_, and each
 * end tag is compared with the last of them. Window and lists are charged to the budget before
 * they grow. The name, attributes and text of an event hold until the next call of next(), and
 * after a failure every further call gives kError.
 */
#include "runtime/docs/xml_pull.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "runtime/docs/import_budget.h"
#include "runtime/docs/xlsx_xml.h"

namespace zol::docs {
namespace {

constexpr size_t kWindow = size_t(1) << 16;
// A run of text longer than this comes in pieces, so a long text costs no window of its size.
constexpr size_t kPiece = size_t(1) << 16;
// The lists of a document of ordinary depth and tags are not worth counting.
constexpr size_t kFreeLists = 4096;

// The capacity a list grows to when it must hold more: doubling, as the library's lists do.
size_t Grown(size_t size, size_t capacity, size_t more) {
  // With 16 held in a capacity of 16, one more gives 32, but forty more give 56, since doubling
  // alone would not hold them.
  return size + more <= capacity ? capacity : std::max(size + more, 2 * capacity);
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The character of the reference "&...;" at s (n bytes, ';' at s[n-1]) appended to out; false
// for one that is not known, which then stays as written.
bool AppendReference(std::string& out, const char* s, size_t n) {
  // The view drops the '&' and the ';', so "&amp;" is looked up as "amp". Wherever this returns
  // false, out is untouched, and the caller can write the text as it stood.
  std::string_view name(s + 1, n - 2);
  if (name == "lt")
    out += '<';
  else if (name == "gt")
    out += '>';
  else if (name == "amp")
    out += '&';
  else if (name == "quot")
    out += '"';
  else if (name == "apos")
    out += '\'';
  else if (name.size() >= 2 && name[0] == '#') {
    // Only a lower-case x starts a hexadecimal reference: "&#X41;" is read as decimal and refused
    // at its X.
    bool hex = name[1] == 'x';
    size_t i = hex ? 2 : 1;
    if (i == name.size()) return false;
    uint32_t cp = 0;
    for (; i < name.size(); ++i) {
      char c = name[i];
      uint32_t d;
      if (c >= '0' && c <= '9')
        d = uint32_t(c - '0');
      else if (hex && c >= 'a' && c <= 'f')
        d = uint32_t(c - 'a' + 10);
      else if (hex && c >= 'A' && c <= 'F')
        d = uint32_t(c - 'A' + 10);
      else
        return false;
      cp = cp * (hex ? 16 : 10) + d;
      // Checked after each digit, so cp is small enough that the next multiplication by 16 cannot
      // overflow, however many digits follow. "&#x41;" runs through 4 to 4 * 16 + 1 = 65, an "A".
      if (cp > 0x10FFFF) return false;
    }
    // &#0; is a NUL, as a tree parser gives it: texts read as C strings end there.
    AppendUtf8(out, cp);
  } else {
    return false;
  }
  return true;
}

}  // namespace

XmlPull::XmlPull(Source source, ImportBudget* budget) : source_(std::move(source)), budget_(budget) {}

// Gives back the sum that charge() noted, so the budget must outlive the scanner.
XmlPull::~XmlPull() {
  if (budget_) budget_->Refund(spent_);
}

// Takes the whole size before and after a growth and spends only the difference. When that exceeds
// the room left, neither the budget nor spent_ changes.
bool XmlPull::charge(size_t before, size_t after) {
  if (!budget_ || after <= before) return true;
  uint64_t more = after - before;
  if (more > budget_->Room()) return false;
  budget_->Spend(more);
  spent_ += more;
  return true;
}

// Lists of 5000 bytes count as 904. Growing from 4000 to 5000 therefore costs 904 and not 1000, as
// the first 4096 are free.
size_t XmlPull::listBytes(size_t names, size_t ends, size_t attrs, size_t values) {
  size_t held = names + ends * sizeof(size_t) + attrs * sizeof(Attr) + values;
  return held > kFreeLists ? held - kFreeLists : 0;
}

// The arguments are what is about to be added to each list. The four new capacities are charged as
// one sum before the first reserve, and after true the caller's appends fit without another
// growth.
bool XmlPull::makeRoom(size_t names, size_t ends, size_t attrs, size_t values) {
  size_t n = Grown(names_.size(), names_.capacity(), names);
  size_t e = Grown(stackEnds_.size(), stackEnds_.capacity(), ends);
  size_t a = Grown(attrs_.size(), attrs_.capacity(), attrs);
  size_t v = Grown(values_.size(), values_.capacity(), values);
  if (!charge(listBytes(names_.capacity(), stackEnds_.capacity(), attrs_.capacity(), values_.capacity()),
              listBytes(n, e, a, v)))
    return false;
  names_.reserve(n);
  stackEnds_.reserve(e);
  attrs_.reserve(a);
  values_.reserve(v);
  return true;
}

XmlPull::Event XmlPull::fail(const char* what) {
  // The first message stays. Callers pass their own, such as "comment not closed", even when
  // fill() has already failed, and that would hide the real cause.
  if (!failed_ && error_.empty()) error_ = what;
  failed_ = true;
  return kError;
}

bool XmlPull::fill() {
  if (eof_ || failed_) return false;
  // Moving the unread bytes to the front makes pointers into buf_ stale. Callers keep offsets
  // counted from pos_, which stay right, and work out their pointers again after each fill.
  if (pos_ > 0) {
    std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
  }
  // Still full after the move means that one unfinished token takes up the whole window, so it
  // doubles, from 65536 to 131072 bytes the first time.
  if (end_ == buf_.size()) {
    size_t size = buf_.empty() ? kWindow : 2 * buf_.size();
    if (!charge(buf_.size(), size)) {
      fail("parts inflate beyond the import's budget");
      return false;
    }
    buf_.resize(size);
  }
  int64_t n = source_(buf_.data() + end_, buf_.size() - end_);
  if (n < 0) {
    sourceFailed_ = true;
    fail("damaged part");
    return false;
  }
  if (n == 0) {
    eof_ = true;
    return false;
  }
  end_ += static_cast<size_t>(n);
  return true;
}

// False means either the end of the input or a failure; failed_ tells which.
bool XmlPull::want(size_t n) {
  while (end_ - pos_ < n)
    if (!fill()) return false;
  return true;
}

// Drops what it has searched as it goes, so a long comment does not grow the window. Before a
// refill it keeps n - 1 bytes: for "-->" the last two, which may be a "--" whose '>' comes next.
bool XmlPull::skipPast(const char* term) {
  const size_t n = std::strlen(term);
  for (;;) {
    const char* from = buf_.data() + pos_;
    const char* to = buf_.data() + end_;
    for (const char* p = from; to - p >= static_cast<ptrdiff_t>(n); ++p) {
      p = static_cast<const char*>(std::memchr(p, term[0], static_cast<size_t>(to - p)));
      if (!p || to - p < static_cast<ptrdiff_t>(n)) break;
      if (std::memcmp(p, term, n) == 0) {
        pos_ = static_cast<size_t>(p - buf_.data()) + n;
        return true;
      }
    }
    // Keep what may be the start of the terminator.
    if (end_ - pos_ >= n) pos_ = end_ - (n - 1);
    if (!fill()) return false;
  }
}

// Compares the full name as written, prefix included, unlike localName(). Of duplicates the first
// wins.
bool XmlPull::attribute(std::string_view name, std::string_view& value) const {
  for (const Attr& a : attrs_)
    if (a.name == name) {
      value = std::string_view(values_).substr(a.from, a.to - a.from);
      return true;
    }
  return false;
}

void XmlPull::decodeInto(std::string& out, const char* s, size_t n, Decode mode) {
  const bool attribute = mode == kAttribute;
  out.clear();
  // The stretch before the first character that needs work is copied in one go; for most texts
  // that is all of it.
  size_t plain = 0;
  while (plain < n) {
    char c = s[plain];
    if ((c == '&' && mode != kCdata) || c == '\r' || (attribute && (c == '\t' || c == '\n'))) break;
    ++plain;
  }
  out.append(s, plain);
  for (size_t i = plain; i < n; ++i) {
    char c = s[i];
    if (c == '&' && mode != kCdata) {
      // The search for ';' ends at the next '&' or 12 bytes on, so a stray '&' costs little and
      // does not swallow a reference behind it: "&a&lt;" becomes "&a<".
      size_t j = i + 1;
      while (j < n && j - i < 12 && s[j] != ';' && s[j] != '&') ++j;
      if (j < n && s[j] == ';' && AppendReference(out, s + i, j - i + 1)) {
        // Leaves i on the ';' for the loop to step over. The decoded character is not looked at
        // again, so "&#10;" in an attribute stays a line feed where a raw one becomes a blank.
        i = j;
        continue;
      }
      out += '&';
    } else if (c == '\r') {
      if (i + 1 < n && s[i + 1] == '\n') ++i;
      out += attribute ? ' ' : '\n';
    } else if (attribute && (c == '\t' || c == '\n')) {
      out += ' ';
    } else {
      out += c;
    }
  }
}

XmlPull::Event XmlPull::next() {
  if (failed_) return kError;
  if (done_) return kDone;
  // The start event of an empty-element tag left its name on the stack; this call gives the
  // matching end without reading input.
  if (pendingEnd_) {
    pendingEnd_ = false;
    // The name begins where that of the enclosing element ends. With names_ "tablerow" and ends 5
    // and 8, from is 5, endName_ becomes "row" and names_ "table". The copy is needed because
    // local_ must still view the name after the cut.
    size_t from = stackEnds_.size() > 1 ? stackEnds_[stackEnds_.size() - 2] : 0;
    endName_.assign(names_, from, std::string::npos);
    names_.resize(from);
    stackEnds_.pop_back();
    const char* colon = std::strrchr(endName_.c_str(), ':');
    local_ = colon ? std::string_view(colon + 1) : std::string_view(endName_);
    return kEnd;
  }
  for (;;) {
    if (pos_ == end_ && !fill()) {
      if (failed_) return kError;
      if (!stackEnds_.empty()) return fail("element not closed at the end");
      if (!rootSeen_) return fail("no document element");
      done_ = true;
      return kDone;
    }
    if (buf_[pos_] != '<') {
      Event e = textRun();
      if (e != kText || !stackEnds_.empty()) return e;
      continue;  // text outside the document element
    }
    if (!want(2)) return fail(failed_ ? error_.c_str() : "markup cut short");
    char c = buf_[pos_ + 1];
    if (c == '/') return endTag();
    if (c == '?') {
      pos_ += 2;
      if (!skipPast("?>")) return fail("processing instruction not closed");
      continue;
    }
    if (c == '!') {
      // Too few bytes left is no error yet: the tests below fail as well, and the case ends at
      // "bad markup".
      if (want(4) && std::memcmp(&buf_[pos_], "<!--", 4) == 0) {
        pos_ += 4;
        if (!skipPast("-->")) return fail("comment not closed");
        continue;
      }
      if (want(9) && std::memcmp(&buf_[pos_], "<![CDATA[", 9) == 0) {
        if (stackEnds_.empty()) return fail("CDATA outside the document element");
        return cdataSection();
      }
      if (want(9) && std::memcmp(&buf_[pos_], "<!DOCTYPE", 9) == 0 && !rootSeen_) {
        // An internal subset holds declarations in brackets, each closed by its own '>'.
        pos_ += 9;
        if (!skipPast(">")) return fail("DOCTYPE not closed");
        continue;
      }
      return fail(failed_ ? error_.c_str() : "bad markup");
    }
    return startTag();
  }
}

XmlPull::Event XmlPull::textRun() {
  // Counts the bytes already searched for '<', so a refill does not search them again.
  size_t at = 0;
  for (;;) {
    const char* from = buf_.data() + pos_ + at;
    const char* lt = static_cast<const char*>(std::memchr(from, '<', end_ - pos_ - at));
    size_t len;
    bool ends = true;
    if (lt) {
      len = static_cast<size_t>(lt - (buf_.data() + pos_));
    } else {
      at = end_ - pos_;
      if (at < kPiece) {
        if (fill()) continue;
        if (failed_) return kError;
        len = at;  // text up to the end (the element left open fails next)
      } else {
        // Cut before a reference or a CR that the next piece may complete.
        len = at;
        // Twelve bytes back matches the reach of decodeInto, where a reference is at most '&', 11
        // characters and ';'. An '&' further back already has all it can use in this piece.
        for (size_t k = 1; k <= 12 && k <= at; ++k)
          if (buf_[pos_ + at - k] == '&') {
            len = at - k;
            break;
          }
        if (len > 0 && buf_[pos_ + len - 1] == '\r') --len;
        ends = false;
      }
    }
    decodeInto(text_, buf_.data() + pos_, len, kPcdata);
    pos_ += len;
    cdata_ = false;
    textEnds_ = ends;
    return kText;
  }
}

XmlPull::Event XmlPull::cdataSection() {
  // The content starts after the nine characters of "<![CDATA[", which stay in the window until
  // the section is complete.
  size_t at = 9;
  for (;;) {
    const char* to = buf_.data() + end_;
    for (const char* p = buf_.data() + pos_ + at; to - p >= 3; ++p) {
      p = static_cast<const char*>(std::memchr(p, ']', static_cast<size_t>(to - p)));
      if (!p || to - p < 3) break;
      if (p[1] == ']' && p[2] == '>') {
        // References are not decoded in a section: only its line ends are.
        decodeInto(text_, buf_.data() + pos_ + 9, static_cast<size_t>(p - (buf_.data() + pos_ + 9)), kCdata);
        pos_ = static_cast<size_t>(p - buf_.data()) + 3;
        cdata_ = true;
        textEnds_ = true;
        return kText;
      }
    }
    // The last two bytes were not tried as a start and may be "]]", so the search resumes on them,
    // but never inside the opening mark.
    at = end_ - pos_ >= 2 ? end_ - pos_ - 2 : 0;
    if (at < 9) at = 9;
    if (!fill()) return failed_ ? kError : fail("CDATA not closed");
  }
}

XmlPull::Event XmlPull::startTag() {
  size_t at = 1;
  // A '>' inside a quoted value does not end the tag. Both quote and at carry over a refill, so
  // the scan goes on where it stopped.
  char quote = 0;
  for (;;) {
    for (; pos_ + at < end_; ++at) {
      char ch = buf_[pos_ + at];
      if (quote) {
        if (ch == quote) quote = 0;
      } else if (ch == '"' || ch == '\'') {
        quote = ch;
      } else if (ch == '>') {
        goto found;
      }
    }
    if (!fill()) return failed_ ? kError : fail("tag not closed");
  }
found:
  const char* s = buf_.data() + pos_ + 1;
  const char* e = buf_.data() + pos_ + at;
  bool empty = e > s && e[-1] == '/';
  if (empty) --e;
  const char* p = s;
  while (p < e && !IsBlank(*p)) ++p;
  const unsigned char first = static_cast<unsigned char>(*s);
  // Bytes from 0x80 up belong to a UTF-8 character and are accepted without a closer look.
  if (p == s || (first < 0x80 && !std::isalpha(first) && first != '_' && first != ':')) return fail("bad element name");
  std::string_view name(s, static_cast<size_t>(p - s));
  attrs_.clear();
  values_.clear();
  std::string value;
  while (p < e) {
    while (p < e && IsBlank(*p)) ++p;
    if (p == e) break;
    const char* n0 = p;
    while (p < e && !IsBlank(*p) && *p != '=') ++p;
    std::string_view an(n0, static_cast<size_t>(p - n0));
    while (p < e && IsBlank(*p)) ++p;
    if (an.empty() || p == e || *p != '=') return fail("bad attribute");
    ++p;
    while (p < e && IsBlank(*p)) ++p;
    if (p == e || (*p != '"' && *p != '\'')) return fail("bad attribute");
    char q = *p++;
    const char* v0 = p;
    while (p < e && *p != q) ++p;
    if (p == e) return fail("bad attribute");
    decodeInto(value, v0, static_cast<size_t>(p - v0), kAttribute);
    ++p;
    if (!makeRoom(0, 0, 1, value.size())) return fail("attributes beyond the import's budget");
    // The value is kept as offsets because values_ may move as later attributes are added. The
    // name can be a view, since buf_ is not refilled within this tag any more.
    attrs_.push_back(Attr{an, values_.size(), values_.size() + value.size()});
    values_ += value;
  }
  if (!makeRoom(name.size(), 1, 0, 0)) return fail("elements nest beyond the import's budget");
  names_.append(name.data(), name.size());
  stackEnds_.push_back(names_.size());
  size_t colon = name.rfind(':');
  local_ = colon == std::string_view::npos ? name : name.substr(colon + 1);
  rootSeen_ = true;
  pendingEnd_ = empty;
  // The tag's bytes stay in buf_ until the next fill, which is what lets local_ and the attribute
  // names view them.
  pos_ += at + 1;
  return kStart;
}

XmlPull::Event XmlPull::endTag() {
  size_t at = 2;
  if (!findFrom(at, '>')) return failed_ ? kError : fail("end tag not closed");
  const char* s = buf_.data() + pos_ + 2;
  const char* e = buf_.data() + pos_ + at;
  while (e > s && IsBlank(e[-1])) --e;
  if (stackEnds_.empty()) return fail("end tag without its element");
  size_t from = stackEnds_.size() > 1 ? stackEnds_[stackEnds_.size() - 2] : 0;
  // The full names must be equal, prefix included. Blanks before the '>' were trimmed above, so
  // "</row >" closes "<row>".
  if (names_.compare(from, std::string::npos, s, static_cast<size_t>(e - s)) != 0)
    return fail("end tag does not match its element");
  endName_.assign(names_, from, std::string::npos);
  names_.resize(from);
  stackEnds_.pop_back();
  size_t colon = endName_.rfind(':');
  local_ = colon == std::string::npos ? std::string_view(endName_) : std::string_view(endName_).substr(colon + 1);
  pos_ += at + 1;
  return kEnd;
}

// On true, at is the offset of c from pos_; on false the input ended or failed.
bool XmlPull::findFrom(size_t& at, char c) {
  for (;;) {
    if (pos_ + at < end_) {
      const void* p = std::memchr(buf_.data() + pos_ + at, c, end_ - pos_ - at);
      if (p) {
        at = static_cast<size_t>(static_cast<const char*>(p) - (buf_.data() + pos_));
        return true;
      }
      at = end_ - pos_;
    }
    if (!fill()) return false;
  }
}

}  // namespace zol::docs
