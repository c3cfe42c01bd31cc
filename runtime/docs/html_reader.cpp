/*
 * Each read() takes one token at Position, choosing the method by State. In content, "<" leads to
 * a tag, comment, CDATA section or document type, "&" to a reference, and other characters to
 * text. A start tag sets State 1; attribute names, value pieces and attribute ends then follow
 * through States 2 to 4 until the tail of the tag returns to 0. Where markup cannot be read,
 * Position goes back to its first character, which becomes a literal token. Handlers must use the
 * token fields during the event, since the next read() clears them.
 */
#include "runtime/docs/html_reader.h"

#include <climits>

#include "runtime/docs/html_tags.h"

namespace HtmlParser {

namespace {

// Delimiter sets, indexed as the token runs are.
const wchar_t tagNameDelimiter2[] = {L'\t', L'\n', L'\r', L' ', L'/', L'>'};
const wchar_t tagNameDelimiter[] = {L'\t', L'\n', L'\r', L' ', L'/', L'>', L'?'};
const wchar_t attrNameDelimiter2[] = {L'\t', L'\n', L'\r', L' ', L'/', L'>', L'='};
const wchar_t attrNameDelimiter[] = {L'\t', L'\n', L'\r', L' ', L'/', L'>', L'=', L'?'};
// These values index both kSets and runs_, so a new set needs its place in each. The sets without
// the 2 also stop at "?", so that the "?" closing a processing instruction is not taken into a
// name.
enum { kTagSet2, kTagSet, kAttrSet2, kAttrSet, kSetCount };
struct DelimiterSet {
  const wchar_t* chars;
  int count;
};
// The arrays have no terminator: each count must equal the real length of its array.
const DelimiterSet kSets[kSetCount] = {
    {tagNameDelimiter2, 6}, {tagNameDelimiter, 7}, {attrNameDelimiter2, 7}, {attrNameDelimiter, 8}};

const std::wstring DocTypeStartStr = L"DOCTYPE";
const std::wstring DocTypeEndStr = L">";
const std::wstring CommentStartStr = L"--";
const std::wstring CommentEndStr = L"-->";
const std::wstring CDataStartStr = L"[CDATA[";
const std::wstring CDataEndStr = L"]]>";

bool IsWhiteSpace(wchar_t c) { return c == L'\t' || c == L'\n' || c == L'\r' || c == L' '; }
bool InSet(wchar_t c, const wchar_t* set, int count) {
  for (int i = 0; i < count; ++i)
    if (set[i] == c) return true;
  return false;
}
// notEntity: ";", "<", "&" and white space.
bool IsNotEntity(wchar_t c) { return c == L';' || c == L'<' || c == L'&' || IsWhiteSpace(c); }
// Folds ASCII letters only, whatever the locale; other letters stay as they are, and a string
// keeps its length.
wchar_t Lower(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c; }
std::wstring LowerCase(std::wstring s) {
  for (wchar_t& c : s) c = Lower(c);
  return s;
}

// Largest code point a reference keeps; beyond it, and for surrogates, U+FFFD.
constexpr uint32_t kMaxCodePoint = 0x10FFFF;
constexpr wchar_t kReplacement = 0xFFFD;

}  // namespace

// Must follow every change of HtmlStr: the remembered token ends and failed searches are positions
// in the old text and would give wrong answers for a new one.
void THtmlReader::Reset() {
  Position = 0;
  for (TokenRun& r : runs_) r = TokenRun{};
  failedCount_ = 0;
}

void THtmlReader::SetHtmlStr(const std::wstring& text) {
  if (text.size() > static_cast<size_t>(INT32_MAX))
    HtmlStr.clear();
  else
    HtmlStr = text;
  Reset();
}

void THtmlReader::SetHtmlStr(std::wstring&& text) {
  if (text.size() > static_cast<size_t>(INT32_MAX))
    HtmlStr.clear();
  else
    HtmlStr = std::move(text);
  Reset();
}

std::wstring THtmlReader::GetNodeName() const {
  if (Prefix.empty()) return LocalName;
  return Prefix + L":" + LocalName;
}

// Splits at the first colon only: "a:b:c" gives Prefix "a" and LocalName "b:c", which GetNodeName
// joins again.
void THtmlReader::SetNodeName(const std::wstring& name) {
  size_t colon = name.find(L':');
  if (colon == std::wstring::npos) {
    Prefix.clear();
    LocalName = name;
  } else {
    Prefix = name.substr(0, colon);
    LocalName = name.substr(colon + 1);
  }
}

// A run from 10 to 50 answers 50 for a Position anywhere from 10 to 50, because no delimiter lies
// between; at 50 itself the token is empty. Without this, markup that fails again and again inside
// one long run would scan it anew each time. Position is not moved.
int32_t THtmlReader::TokenEnd(int set) {
  TokenRun& r = runs_[set];
  if (Position >= r.from && Position <= r.end) return r.end;
  const DelimiterSet& d = kSets[set];
  int32_t n = Length(), i = Position;
  while (i < n && !InSet(HtmlStr[i], d.chars, d.count)) ++i;
  r.from = Position;
  r.end = i;
  return i;
}

// A known set is recognised by the address of its array and its count, not by its contents;
// another array gets a plain scan that is not remembered. The result is empty when Position is
// already on a delimiter.
std::wstring THtmlReader::GetToken(const wchar_t* delimiters, int count) {
  int32_t start = Position, end;
  int set = -1;
  for (int s = 0; s < kSetCount; ++s)
    if (kSets[s].chars == delimiters && kSets[s].count == count) set = s;
  if (set >= 0) {
    end = TokenEnd(set);
  } else {
    end = start;
    while (end < Length() && !InSet(HtmlStr[end], delimiters, count)) ++end;
  }
  Position = end;
  return HtmlStr.substr(start, end - start);
}

void THtmlReader::SkipWhiteSpaces() {
  int32_t n = Length();
  while (Position < n && IsWhiteSpace(HtmlStr[Position])) ++Position;
}

bool THtmlReader::Match(const std::wstring& text, bool ignoreCase) const {
  if (Position < 0 || static_cast<size_t>(Length() - Position) < text.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    wchar_t a = HtmlStr[Position + i], b = text[i];
    if (ignoreCase ? Lower(a) != Lower(b) : a != b) return false;
  }
  return true;
}

// A text absent from position 10 onwards is also absent from 25, so that search ends at once. From
// 5 it must run again, since a match could start before 10. Callers that give up after a failure
// rely on ReadTagNode to bring Position back from the end.
bool THtmlReader::SkipTo(const std::wstring& text, bool ignoreCase) {
  int32_t n = Length();
  if (Position >= n) {
    Position = n;
    return false;
  }
  FailedSearch* memo = nullptr;
  for (int i = 0; i < failedCount_; ++i)
    if (failed_[i].ignoreCase == ignoreCase && failed_[i].text == text) memo = &failed_[i];
  if (memo && Position >= memo->from) {
    Position = n;
    return false;
  }
  size_t found;
  if (!ignoreCase) {
    found = HtmlStr.find(text, Position);
  } else {
    found = std::wstring::npos;
    for (int32_t i = Position; static_cast<size_t>(n - i) >= text.size(); ++i) {
      size_t k = 0;
      while (k < text.size() && Lower(HtmlStr[i + k]) == Lower(text[k])) ++k;
      if (k == text.size()) {
        found = i;
        break;
      }
    }
  }
  if (found == std::wstring::npos) {
    // A second failure can only come from an earlier Position, so the mark moves down. When the
    // table is full the text is merely searched again next time; the calls in this class use four
    // texts: ">", "-->", "]]>" and the double quote.
    if (memo) {
      memo->from = Position;
    } else if (failedCount_ < 8) {
      failed_[failedCount_++] = FailedSearch{text, ignoreCase, Position};
    }
    Position = n;
    return false;
  }
  Position = static_cast<int32_t>(found + text.size());
  return true;
}

void THtmlReader::FireEvent(const TNotifyEvent& e) {
  if (e.Func) e.Func(e.Data, this);
}

bool THtmlReader::IsDigit(bool hex) const {
  if (AtEnd()) return false;
  wchar_t c = HtmlStr[Position];
  if (c >= L'0' && c <= L'9') return true;
  return hex && ((c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F'));
}

bool THtmlReader::IsEntityChar() const { return !AtEnd() && !IsNotEntity(HtmlStr[Position]); }

bool THtmlReader::IsAttrTextChar() const {
  if (AtEnd()) return false;
  wchar_t c = HtmlStr[Position];
  if (State == 4) return c != static_cast<wchar_t>(Quotation);
  return !(IsWhiteSpace(c) || c == L'"' || c == L'>');
}

bool THtmlReader::IsQuotation() const {
  if (AtEnd()) return false;
  wchar_t c = HtmlStr[Position];
  if (Quotation) return c == static_cast<wchar_t>(Quotation);
  return c == L'\'' || c == L'"';
}

bool THtmlReader::IsStartComment() const { return Match(CommentStartStr, false); }
bool THtmlReader::IsStartCharacterData() const { return Match(CDataStartStr, false); }
bool THtmlReader::IsStartDocumentType() const { return Match(DocTypeStartStr, true); }

int THtmlReader::HexValue(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return 0;
}

int THtmlReader::NameSet() const { return ReadProcessingInstructions ? kTagSet : kTagSet2; }

// ElementName, State and Quotation are left alone because they carry over from one token to the
// next.
void THtmlReader::ResetToken() {
  NodeType = htNone;
  Prefix.clear();
  LocalName.clear();
  NodeValue.clear();
  PublicID.clear();
  SystemID.clear();
  IsEmptyElement = false;
}

// Expects Position on the mark and passes over that one character, so reading always advances. The
// reset drops what a failed attempt may have filled in, such as a PublicID.
void THtmlReader::Literal(const wchar_t* name) {
  ResetToken();
  ++Position;
  NodeType = htEntity;
  SetNodeName(name);
  FireEvent(OnEntityReference);
}

// The end of the input is tested before State, so a tag cut off there can lack its end events:
// "<ab" gives OnElementStart and nothing more.
bool THtmlReader::read() {
  ResetToken();
  if (Position >= Length()) return false;
  switch (State) {
    case 1:
      if (!ReadAttrNode()) {
        ReadElementTail();
        State = 0;
      }
      break;
    case 2:
    case 3:
    case 4:
      if (!ReadValueNode()) {
        // Only a quoted value has a closing quote to pass over; an unquoted one ends on white
        // space or ">", which the next attribute or the tail still needs.
        if (State == 4) ++Position;
        NodeType = htAttributeEnd;
        FireEvent(OnAttributeEnd);
        State = 1;
      }
      break;
    default: {
      wchar_t c = HtmlStr[Position];
      if (c == L'<') {
        if (!ReadTagNode()) Literal(L"lt");
      } else if (c == L'&') {
        if (!ReadEntityNode()) Literal(L"amp");
      } else {
        ReadTextNode();
      }
    }
  }
  return true;
}

// The readers called here may leave Position anywhere when they fail, even at the end of the
// input. Putting it back on "<" lets read() deliver that character as "lt" and go on just after
// it.
bool THtmlReader::ReadTagNode() {
  int32_t start = Position;
  if (Position + 1 >= Length()) return false;
  ++Position;
  bool ok;
  switch (HtmlStr[Position]) {
    case L'/':
      ok = ReadEndElementNode();
      break;
    case L'!':
      ok = ReadSpecialNode();
      break;
    default:
      ok = ReadElementNode();
  }
  if (!ok) Position = start;
  return ok;
}

bool THtmlReader::ReadElementNode() {
  // A name needs a character after it: "<a" at the end of the input becomes the literal "lt" and
  // the text "a".
  if (Length() - Position < 2) return false;
  bool pi = false;
  if (ReadProcessingInstructions && HtmlStr[Position] == L'?') {
    ++Position;
    if (Length() - Position < 2) return false;
    pi = true;
  }
  int32_t start = Position, end = TokenEnd(NameSet());
  if (end == start) return false;
  for (int32_t i = start; i < end; ++i)
    if (!IsValidTagChar(HtmlStr[i])) return false;
  Position = end;
  std::wstring name = LowerCase(HtmlStr.substr(start, end - start));
  NodeType = pi ? htProcessingInstruction : htElement;
  SetNodeName(name);
  State = 1;
  // Without ReadProcessingInstructions the "?" is not a delimiter and stays in the name, hence the
  // second spelling.
  if (name == L"xml" || name == L"?xml") XmlMode = true;
  ElementName = std::move(name);
  FireEvent(OnElementStart);
  return true;
}

// False means no name starts here, as at ">", "/" or a stray "=", and read() then closes the tag.
// The event fires while State is still 1; the value is looked for on the next call.
bool THtmlReader::ReadAttrNode() {
  SkipWhiteSpaces();
  int32_t start = Position;
  int32_t end = TokenEnd(ReadProcessingInstructions ? kAttrSet : kAttrSet2);
  if (end == start) return false;
  Position = end;
  SetNodeName(LowerCase(HtmlStr.substr(start, end - start)));
  FireEvent(OnAttributeStart);
  State = 2;
  Quotation = 0;
  return true;
}

// In State 2 it first looks for "=" and the opening quote, then reads the first piece in the same
// call. False ends the attribute: "checked" without "=" and a="" both give an attribute end with
// no text between.
bool THtmlReader::ReadValueNode() {
  if (State == 2) {
    SkipWhiteSpaces();
    if (!At(L'=')) return false;
    ++Position;
    SkipWhiteSpaces();
    if (AtEnd()) return false;
    wchar_t c = HtmlStr[Position];
    if (c == L'"' || c == L'\'') {
      Quotation = static_cast<char16_t>(c);
      ++Position;
      State = 4;
    } else {
      State = 3;
    }
  }
  if (AtEnd()) return false;
  if (HtmlStr[Position] == L'&') {
    if (!ReadEntityNode()) Literal(L"amp");
    return true;
  }
  return ReadAttrTextNode();
}

// References are recognised only where a piece begins, in ReadValueNode; a "&" further on stays in
// the text, so "p?a=1&b=2" is one piece.
bool THtmlReader::ReadAttrTextNode() {
  int32_t n = Length(), start = Position, i = Position;
  if (State == 4) {
    wchar_t q = static_cast<wchar_t>(Quotation);
    while (i < n && HtmlStr[i] != q) ++i;
  } else {
    // A "/" does not end an unquoted value: in <a href=x/> the value is "x/" and the element is
    // not marked empty. With double quotes inside, a"b c"d is one value despite the blank.
    while (i < n) {
      wchar_t c = HtmlStr[i];
      if (IsWhiteSpace(c) || c == L'>') break;
      ++i;
      if (c == L'"') {
        // A double-quoted run, white space included, up to the next double quote or ">".
        while (i < n && HtmlStr[i] != L'"' && HtmlStr[i] != L'>') ++i;
        if (i < n && HtmlStr[i] == L'"') ++i;
      }
    }
  }
  if (i == start) return false;
  Position = i;
  NodeType = htText;
  NodeValue.assign(HtmlStr, start, i - start);
  // State is still 3 or 4 here, which lets a handler tell a piece of a value from text in content,
  // where it is 0.
  FireEvent(OnTextNode);
  return true;
}

// Whatever stands before the next ">" is dropped, so in <a / b> the "b" is not an attribute.
// Without a ">" the rest of the input is consumed and the end event still fires.
bool THtmlReader::ReadElementTail() {
  SkipWhiteSpaces();
  bool question = false;
  if (!AtEnd() && (HtmlStr[Position] == L'/' || HtmlStr[Position] == L'?')) {
    IsEmptyElement = true;
    question = HtmlStr[Position] == L'?';
    ++Position;
  }
  SkipTo(DocTypeEndStr, false);
  NodeType = (ReadProcessingInstructions && question) ? htProcessingInstruction : htElement;
  FireEvent(OnElementEnd);
  return true;
}

// ElementName is emptied even if the tag then proves unreadable. Anything between the name and ">"
// is skipped: "</p x>" ends "p". Unlike a start tag, the characters of the name are not checked.
bool THtmlReader::ReadEndElementNode() {
  ElementName.clear();
  ++Position;
  if (AtEnd()) return false;
  int32_t start = Position, end = TokenEnd(NameSet());
  if (end == start) return false;
  Position = end;
  if (!SkipTo(DocTypeEndStr, false)) return false;
  std::wstring name = LowerCase(HtmlStr.substr(start, end - start));
  NodeType = htEndElement;
  SetNodeName(name);
  if (name == L"xml") XmlMode = false;
  FireEvent(OnEndElement);
  return true;
}

// DOCTYPE matches in either case, the other two openings exactly. Any other declaration returns
// false, so its "<" becomes a literal.
bool THtmlReader::ReadSpecialNode() {
  ++Position;
  if (AtEnd()) return false;
  if (IsStartDocumentType()) return ReadDocumentType();
  if (IsStartCharacterData()) return ReadCharacterData();
  if (IsStartComment()) return ReadComment();
  return false;
}

bool THtmlReader::ReadComment() {
  Position += static_cast<int32_t>(CommentStartStr.size());
  int32_t start = Position;
  if (!SkipTo(CommentEndStr, false)) return false;
  // SkipTo stops past the "-->", so its length is taken off again: in "<!--a-->" start is 4 and
  // Position 8, leaving 8 - 3 - 4 = 1 character.
  NodeValue.assign(HtmlStr, start, Position - static_cast<int32_t>(CommentEndStr.size()) - start);
  NodeType = htComment;
  FireEvent(OnComment);
  return true;
}

bool THtmlReader::ReadCharacterData() {
  Position += static_cast<int32_t>(CDataStartStr.size());
  int32_t start = Position;
  if (!SkipTo(CDataEndStr, false)) return false;
  NodeValue.assign(HtmlStr, start, Position - static_cast<int32_t>(CDataEndStr.size()) - start);
  NodeType = htCData;
  FireEvent(OnCDataSection);
  return true;
}

// The name keeps its case, unlike tag names. In "<!DOCTYPE html>" the keyword is empty and both
// identifiers stay empty; what is left before ">" is skipped.
bool THtmlReader::ReadDocumentType() {
  Position += static_cast<int32_t>(DocTypeStartStr.size());
  SkipWhiteSpaces();
  int set = NameSet();
  int32_t nameStart = Position, nameEnd = TokenEnd(set);
  if (nameEnd == nameStart) return false;
  Position = nameEnd;
  SkipWhiteSpaces();
  Position = TokenEnd(set);  // the keyword PUBLIC or SYSTEM, dropped
  SkipWhiteSpaces();
  if (At(L'"') && !ReadQuotedValue(PublicID)) return false;
  SkipWhiteSpaces();
  if (At(L'"') && !ReadQuotedValue(SystemID)) return false;
  if (!SkipTo(DocTypeEndStr, false)) return false;
  SetNodeName(HtmlStr.substr(nameStart, nameEnd - nameStart));
  NodeType = htNone;
  FireEvent(OnDocType);
  return true;
}

// Expects Position on the opening quote and leaves it past the closing one; target is untouched
// when no closing quote follows.
bool THtmlReader::ReadQuotedValue(std::wstring& target) {
  std::wstring quote(1, HtmlStr[Position]);
  ++Position;
  int32_t start = Position;
  if (!SkipTo(quote, false)) return false;
  target.assign(HtmlStr, start, Position - 1 - start);
  return true;
}

bool THtmlReader::ReadTextNode() {
  int32_t n = Length(), start = Position, end;
  if (ElementName == L"script" || ElementName == L"style") {
    // Inside script and style, "<" and "&" are plain characters once the text has begun, so "if
    // (a<b)" stays whole. ElementName is lower case already, so only the page's side is folded;
    // without the closing tag the text runs to the end of the input.
    std::wstring close = L"</" + ElementName + L">";
    end = n;
    for (int32_t i = start; static_cast<size_t>(n - i) >= close.size(); ++i) {
      size_t k = 0;
      while (k < close.size() && Lower(HtmlStr[i + k]) == close[k]) ++k;
      if (k == close.size()) {
        end = i;
        break;
      }
    }
  } else {
    // read() has already seen that the first character is no mark, so the scan starts after it and
    // the token is never empty.
    end = start + 1;
    while (end < n && HtmlStr[end] != L'<' && HtmlStr[end] != L'&') ++end;
  }
  Position = end;
  NodeType = htText;
  NodeValue.assign(HtmlStr, start, end - start);
  FireEvent(OnTextNode);
  return true;
}

bool THtmlReader::ReadEntityNode() {
  int32_t start = Position;
  ++Position;
  bool ok = false;
  if (!AtEnd()) {
    if (HtmlStr[Position] == L'#') {
      ++Position;
      ok = ReadNumericEntityNode();
    } else {
      ok = ReadNamedEntityNode();
    }
  }
  if (!ok) Position = start;
  return ok;
}

bool THtmlReader::ReadNamedEntityNode() {
  int32_t n = Length();
  if (Position >= n) return false;
  std::wstring name;
  // The one name accepted without a semicolon, and by prefix: "&nbspx" gives "nbsp" and then the
  // text "x".
  if (Match(L"nbsp", false)) {
    name = L"nbsp";
    Position += 4;
    if (At(L';')) ++Position;
  } else {
    int32_t i = Position;
    while (i < n && !IsNotEntity(HtmlStr[i])) ++i;
    // In "AT&T Inc" the scan stops at the blank, so the "&" becomes the literal "amp" and "T Inc"
    // is text.
    if (i >= n || HtmlStr[i] != L';') return false;
    name.assign(HtmlStr, Position, i - Position);
    Position = i + 1;
  }
  NodeType = htEntity;
  SetNodeName(name);
  FireEvent(OnEntityReference);
  return true;
}

// The character arrives as a text token, whereas a named reference arrives as htEntity with its
// name. "&#x41;" goes 4, then 4 * 16 + 1 = 65, giving "A".
bool THtmlReader::ReadNumericEntityNode() {
  int32_t n = Length();
  if (Position >= n) return false;
  bool hex = false;
  if (IsHexEntityChar()) {
    hex = true;
    ++Position;
  }
  // Saturates just above the largest code point: no overflow however many digits follow.
  uint32_t value = 0;
  while (IsDigit(hex)) {
    uint32_t d = static_cast<uint32_t>(HexValue(HtmlStr[Position]));
    value = value * (hex ? 16 : 10) + d;
    // Once above the limit, the value stays above it after further digits, so an overlong number
    // ends as the replacement character and not as some wrapped code.
    if (value > kMaxCodePoint) value = kMaxCodePoint + 1;
    ++Position;
  }
  if (Position >= n || HtmlStr[Position] != L';') return false;
  ++Position;
  bool surrogate = value >= 0xD800 && value <= 0xDFFF;
  NodeValue.assign(1, (value > kMaxCodePoint || surrogate) ? kReplacement : static_cast<wchar_t>(value));
  NodeType = htText;
  FireEvent(OnTextNode);
  return true;
}

}  // namespace HtmlParser
