#pragma once
// Small pieces shared by the xlsx readers and writers: element lookup that
// ignores namespace prefixes, cell references, text escaping and the text
// conversions between the runtime's GBK and the package's UTF-8.
#include <cstddef>
#include <cstdint>
#include <pugixml.hpp>
#include <string>

namespace zol::docs {

constexpr uint32_t kXlsxMaxRows = 1048576;
constexpr uint32_t kXlsxMaxCols = 16384;
// Documents keep single whitespace text, such as the one blank of a cell.
constexpr unsigned kXlsxParseFlags = pugi::parse_default | pugi::parse_ws_pcdata_single;

const char* LocalName(const char* name);
bool XmlIs(const pugi::xml_node& n, const char* local);
// The first child element of that local name.
pugi::xml_node XmlChild(const pugi::xml_node& n, const char* local);
// The value of the r:id attribute, whatever its prefix.
const char* RelId(const pugi::xml_node& n);

// The text of a string item: its t element, or its rich-text runs in order
// (phonetic runs left out), with the package's escapes decoded.
void AppendItemText(const pugi::xml_node& si, std::string& utf8);
// Text with the package's escapes "_xHHHH_" (four hex digits, either case)
// decoded to their character; a surrogate pair written as two escapes is one
// character. _x0000_ and lone surrogates stay as written.
void AppendUnescaped(std::string& utf8, const char* s);

// The UTF-8 bytes of code point cp (at most 0x10FFFF) appended to out.
void AppendUtf8(std::string& out, uint32_t cp);
// Only texts with a byte above 0x7F are converted. Towards the package a
// GB18030 four-byte form, or a two-byte code GBK lacks, becomes its character
// (zolv2g::NarrowToUtf8).
std::string Utf8ToGbk(const char* s, size_t n);
std::string GbkToUtf8(const std::string& s);
// UTF-16 units of a UTF-8 text: the measure of the format's text limits.
size_t Utf16Units(const std::string& utf8);

// Whether the package holds the character only as its _xHHHH_ escape (what
// AppendEscaped writes so): control characters other than tab, LF and CR, and
// U+FFFE, U+FFFF, none of them XML characters.
bool HeldAsEscape(char32_t cp);
// Text content: &, <, > escaped, CR as a reference, other control characters
// and U+FFFE, U+FFFF as the package's _xHHHH_ escape.
void AppendEscaped(std::string& out, const std::string& s);
// The text of a string item: as AppendEscaped, and a literal "_xHHHH_" keeps
// its meaning by writing its underscore as _x005F_ (also where the closing
// underscore would come from a control character's own escape).
void AppendEscapedText(std::string& out, const std::string& s);
// Attribute values: as text, with quotes escaped as well.
void AppendAttr(std::string& out, const std::string& s);
// Whether a text needs xml:space="preserve" to keep its blanks.
bool NeedsPreserve(const std::string& s);

// 0 -> "A".
std::string ColumnName(uint64_t c);
// "B12" -> column 2, row 12; false beyond the format's bounds or malformed.
bool ParseCellRef(const char* ref, uint32_t& col, uint32_t& row);
// A number of a cell or attribute: the schema's numeric types collapse white space (blank,
// tab, CR, LF) first, so " 41\n" is 41; false for a text that is empty then, or not wholly a
// number ("4 1"). A number past the double's range reads as an infinity of its sign, one below
// it as zero or the nearest subnormal, as strtod reads them.
bool ParseXmlNumber(const char* s, double& out);
// Decimal digits only, at most nine.
bool ParseUnsigned(const char* s, const char* end, uint32_t& out);

}  // namespace zol::docs
