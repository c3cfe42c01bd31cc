#pragma once
// A pull scanner of XML read in pieces from a source, for parts too large to hold whole with a
// tree beside them (worksheets, shared strings): it holds one window of the text at a time,
// grown only for a token longer than the window.
//
// Events: a start tag (an empty-element tag gives its start and then its end), an end tag, and
// text (character data and CDATA sections, entity references and line ends decoded as an XML
// parser does). A long run of character data comes in several pieces; textEnds() tells the
// last. Comments, processing instructions and a DOCTYPE are skipped. End tags must match their
// start tags, and the document must hold one element closed before the end; anything else
// ends the scan with kError.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zol::docs {

class ImportBudget;

class XmlPull {
 public:
  // Fills buf with up to cap bytes: how many, 0 at the end of the text, below 0 when the source
  // failed (the scan then ends with kError and sourceFailed()).
  using Source = std::function<int64_t(char* buf, size_t cap)>;
  // With a budget, the window, the element stack and a tag's attribute list are spent on it
  // as they grow (growth that would not fit ends the scan with kError) and given back when
  // the scanner goes.
  explicit XmlPull(Source source, ImportBudget* budget = nullptr);
  ~XmlPull();
  XmlPull(const XmlPull&) = delete;
  XmlPull& operator=(const XmlPull&) = delete;

  enum Event { kStart, kEnd, kText, kDone, kError };
  Event next();

  // kStart, kEnd: the element's name without its namespace prefix.
  std::string_view localName() const { return local_; }
  // kStart: the decoded value of the first attribute of exactly that name; false when absent.
  bool attribute(std::string_view name, std::string_view& value) const;
  // kText: a piece of text; cdata() for a CDATA section (always one piece), textEnds() when the
  // run of text ends with this piece.
  std::string_view text() const { return text_; }
  bool cdata() const { return cdata_; }
  bool textEnds() const { return textEnds_; }
  // Elements open around the current event (a start event counts its own element).
  size_t depth() const { return stackEnds_.size(); }

  const std::string& error() const { return error_; }
  bool sourceFailed() const { return sourceFailed_; }

 private:
  bool fill();
  bool want(size_t n);
  bool findFrom(size_t& at, char c);
  bool skipPast(const char* term);
  Event fail(const char* what);
  Event startTag();
  Event endTag();
  Event textRun();
  Event cdataSection();
  bool charge(size_t before, size_t after);
  // The lists (the open elements' names and ends, a tag's attributes and their decoded values)
  // are spent by their capacity beyond a small allowance, before they grow to hold that much
  // more: false, with nothing grown, when it does not fit.
  bool makeRoom(size_t names, size_t ends, size_t attrs, size_t values);
  static size_t listBytes(size_t names, size_t ends, size_t attrs, size_t values);
  enum Decode { kPcdata, kAttribute, kCdata };
  void decodeInto(std::string& out, const char* s, size_t n, Decode mode);

  Source source_;
  ImportBudget* budget_;
  uint64_t spent_ = 0;
  std::vector<char> buf_;
  size_t pos_ = 0, end_ = 0;
  bool eof_ = false, sourceFailed_ = false, failed_ = false, done_ = false;
  bool rootSeen_ = false, pendingEnd_ = false, inText_ = false;

  std::string_view local_;
  std::string names_;              // names of the open elements, one after another
  std::vector<size_t> stackEnds_;  // where each open element's name ends in names_
  std::string endName_;            // the name of an element closed by an empty-element tag
  struct Attr {
    std::string_view name;
    size_t from, to;  // the decoded value in values_
  };
  std::vector<Attr> attrs_;
  std::string values_;
  std::string text_;
  bool cdata_ = false, textEnds_ = false;
  std::string error_;
};

}  // namespace zol::docs
