#pragma once
// The HTML tokeniser: cuts wide text into start tags, attributes and their
// values, end tags, text, references, comments, CDATA sections, document type
// declarations and, on request, processing instructions. It reads forgivingly:
// markup that cannot be read leaves its "<" or "&" as a literal reference token
// ("lt" or "amp") and what follows as text; no input makes it fail or throw.
// It builds nothing itself: for each token it fills its current-token fields
// and fires one event, which its owner (the parser) handles.
//
// Positions are 0-based character indexes into HtmlStr. Any input is read in
// time linear in its length: a search that failed once is not repeated from a
// later position, and the end of a name is found once per delimiter set.
#include <cstdint>
#include <string>

namespace HtmlParser {

class THtmlReader;

// An event: the function, when set, is called with the data pointer and the sender.
struct TNotifyEvent {
  void* Data = nullptr;
  void (*Func)(void* data, THtmlReader* sender) = nullptr;
};

// NodeType of the current token.
enum : int32_t {
  htNone = 0,          // attribute name, document type
  htElement = 1,       // start tag, end of a start tag
  htAttributeEnd = 2,  // end of an attribute
  htText = 3,          // text, attribute value, numeric reference
  htCData = 4,
  htEntity = 5,  // named reference, literal "<" or "&"
  htProcessingInstruction = 7,
  htComment = 8,
  htEndElement = 255,
};

class THtmlReader {
 public:
  std::wstring HtmlStr;
  int32_t Position = 0;
  int32_t NodeType = 0;
  std::wstring Prefix;     // part of the name before its first ":"
  std::wstring LocalName;  // the name, or its part after the first ":"
  std::wstring NodeValue;
  std::wstring PublicID;
  std::wstring SystemID;
  std::wstring ElementName;  // lower-cased name of the last start tag; emptied by an end tag
  bool IsEmptyElement = false;
  // 0 content, 1 inside a start tag, 2 after an attribute name, 3 unquoted value, 4 quoted value.
  int32_t State = 0;
  char16_t Quotation = 0;
  TNotifyEvent OnAttributeEnd;
  TNotifyEvent OnAttributeStart;
  TNotifyEvent OnCDataSection;
  TNotifyEvent OnComment;
  TNotifyEvent OnDocType;
  TNotifyEvent OnElementEnd;
  TNotifyEvent OnElementStart;
  TNotifyEvent OnEndElement;
  TNotifyEvent OnEntityReference;
  TNotifyEvent OnTextNode;
  bool XmlMode = false;
  bool ReadProcessingInstructions = false;

  THtmlReader() = default;
  THtmlReader(const THtmlReader&) = delete;
  THtmlReader& operator=(const THtmlReader&) = delete;

  // Sets the input and Position 0. A text of more than 2^31 - 1 characters
  // cannot be indexed and is taken as the empty text.
  void SetHtmlStr(const std::wstring& text);
  void SetHtmlStr(std::wstring&& text);
  // Reads the next token and fires its event; false only at the end of the input.
  bool read();

  std::wstring GetNodeName() const;
  void SetNodeName(const std::wstring& name);

  // From Position up to the first delimiter or the end; Position is left on the delimiter.
  std::wstring GetToken(const wchar_t* delimiters, int count);
  void SkipWhiteSpaces();
  bool Match(const std::wstring& text, bool ignoreCase) const;
  // Found: Position just past the text, true. Not found: Position at the end, false.
  bool SkipTo(const std::wstring& text, bool ignoreCase);
  void FireEvent(const TNotifyEvent& e);

  bool ReadTagNode();
  bool ReadElementNode();
  bool ReadEndElementNode();
  bool ReadSpecialNode();
  bool ReadComment();
  bool ReadCharacterData();
  bool ReadDocumentType();
  bool ReadAttrNode();
  bool ReadValueNode();
  bool ReadAttrTextNode();
  bool ReadQuotedValue(std::wstring& target);
  bool ReadElementTail();
  bool ReadTextNode();
  bool ReadEntityNode();
  bool ReadNamedEntityNode();
  bool ReadNumericEntityNode();

  bool IsStartTagChar() const { return At(L'<'); }
  bool IsSlashChar() const { return At(L'/'); }
  bool IsSpecialTagChar() const { return At(L'!'); }
  bool IsQuestionMark() const { return At(L'?'); }
  bool IsEqualChar() const { return At(L'='); }
  bool IsStartEntityChar() const { return At(L'&'); }
  bool IsNumericEntity() const { return At(L'#'); }
  bool IsEndEntityChar() const { return At(L';'); }
  bool IsHexEntityChar() const { return At(L'x') || At(L'X'); }
  bool IsDigit(bool hex) const;
  bool IsStartMarkupChar() const { return At(L'<') || At(L'&'); }
  bool IsEntityChar() const;
  bool IsAttrTextChar() const;
  bool IsQuotation() const;
  bool IsStartComment() const;
  bool IsStartCharacterData() const;
  bool IsStartDocumentType() const;
  static int HexValue(wchar_t c);

 private:
  int32_t Length() const { return static_cast<int32_t>(HtmlStr.size()); }
  bool AtEnd() const { return Position >= Length(); }
  bool At(wchar_t c) const { return Position < Length() && HtmlStr[Position] == c; }
  // End of the token from Position over one of the delimiter sets, remembered
  // so that a later start inside the same run does not scan it again.
  int32_t TokenEnd(int set);
  int NameSet() const;
  void ResetToken();
  void Literal(const wchar_t* name);
  void Reset();

  // Where a run without a delimiter of each set begins and ends.
  struct TokenRun {
    int32_t from = -1, end = -1;
  };
  TokenRun runs_[5];
  // The earliest position from which each searched text is known to be absent (-1: not searched).
  struct FailedSearch {
    std::wstring text;
    bool ignoreCase;
    int32_t from;
  };
  FailedSearch failed_[8];
  int failedCount_ = 0;
};

}  // namespace HtmlParser
