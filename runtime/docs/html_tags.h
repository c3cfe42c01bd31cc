#pragma once
// The process-wide tables of the HTML reader: tag names and their numbers, the
// lists of tag numbers the parser places elements by, and the character entity
// references. Built once while the module loads, read-only afterwards, so
// lookups take no lock.
//
// Wide text here is std::wstring: 32-bit characters, one code point each.
#include <cstdint>
#include <string>
#include <unordered_map>

namespace HtmlParser {

struct THtmlTag {
  const wchar_t* Name;  // lower case; null for UnknownTag
  int32_t Number;       // 1 to 92; 0 for UnknownTag
};

// Tag numbers: the element types in alphabetical order, then "xml".
enum THtmlTagNumber : int32_t {
  tagUnknown = 0,
  tagA = 1,
  tagAbbr = 2,
  tagAcronym = 3,
  tagAddress = 4,
  tagApplet = 5,
  tagArea = 6,
  tagB = 7,
  tagBase = 8,
  tagBasefont = 9,
  tagBdo = 10,
  tagBig = 11,
  tagBlockquote = 12,
  tagBody = 13,
  tagBr = 14,
  tagButton = 15,
  tagCaption = 16,
  tagCenter = 17,
  tagCite = 18,
  tagCode = 19,
  tagCol = 20,
  tagColgroup = 21,
  tagDd = 22,
  tagDel = 23,
  tagDfn = 24,
  tagDir = 25,
  tagDiv = 26,
  tagDl = 27,
  tagDt = 28,
  tagEm = 29,
  tagFieldset = 30,
  tagFont = 31,
  tagForm = 32,
  tagFrame = 33,
  tagFrameset = 34,
  tagH1 = 35,
  tagH2 = 36,
  tagH3 = 37,
  tagH4 = 38,
  tagH5 = 39,
  tagH6 = 40,
  tagHead = 41,
  tagHr = 42,
  tagHtml = 43,
  tagI = 44,
  tagIframe = 45,
  tagImg = 46,
  tagInput = 47,
  tagIns = 48,
  tagIsindex = 49,
  tagKbd = 50,
  tagLabel = 51,
  tagLegend = 52,
  tagLi = 53,
  tagLink = 54,
  tagMap = 55,
  tagMenu = 56,
  tagMeta = 57,
  tagNoframes = 58,
  tagNoscript = 59,
  tagObject = 60,
  tagOl = 61,
  tagOptgroup = 62,
  tagOption = 63,
  tagP = 64,
  tagParam = 65,
  tagPre = 66,
  tagQ = 67,
  tagS = 68,
  tagSamp = 69,
  tagScript = 70,
  tagSelect = 71,
  tagSmall = 72,
  tagSpan = 73,
  tagStrike = 74,
  tagStrong = 75,
  tagStyle = 76,
  tagSub = 77,
  tagSup = 78,
  tagTable = 79,
  tagTbody = 80,
  tagTd = 81,
  tagTextarea = 82,
  tagTfoot = 83,
  tagTh = 84,
  tagThead = 85,
  tagTitle = 86,
  tagTr = 87,
  tagTt = 88,
  tagU = 89,
  tagUl = 90,
  tagVar = 91,
  tagXml = 92,
};

// Tag name (compared exactly) to its entry.
class THtmlTagList {
 public:
  THtmlTagList();
  const THtmlTag& Find(const std::wstring& name) const;
  size_t Count() const { return map_.size(); }

 private:
  std::unordered_map<std::wstring, THtmlTag> map_;
};

extern const THtmlTagList HtmlTagList;
extern const THtmlTag UnknownTag;
constexpr int kHtmlTagCount = 92;
// The tag names in number order: kHtmlTagNames[n - 1] has number n.
extern const wchar_t* const kHtmlTagNames[kHtmlTagCount];

// Lists of tag numbers the parser tests membership in.
struct TTagSet {
  const int32_t* Tags;
  int Count;
  bool Has(int32_t tag) const {
    for (int i = 0; i < Count; ++i)
      if (Tags[i] == tag) return true;
    return false;
  }
};
extern const TTagSet BlockTags;
extern const TTagSet BlockParentTags;
extern const TTagSet CellParentTags;
extern const TTagSet RowParentTags;
extern const TTagSet TableSectionParentTags;
extern const TTagSet DefItemParentTags;
extern const TTagSet OptionParentTags;
// Elements that never have content: they close at the end of their start tag.
bool IsEmptyElementTag(int32_t tag);

// One character entity reference.
struct TEntity {
  const wchar_t* Name;
  int32_t Value;
};
constexpr int kEntityCount = 252;
// In the order of the standard: Latin-1, then symbols and Greek letters, then
// the special characters.
extern const TEntity EntTab[kEntityCount];

// Code point of the entity of exactly that name (case matters); 0 when none.
int32_t GetEntValue(const std::wstring& name);
// Name of the entity for a code point; null when none.
const wchar_t* GetEntName(int32_t value);
// The entry of a tag name (lower case expected), or UnknownTag.
const THtmlTag& GetTagByName(const std::wstring& name);
// Letters a-z and A-Z, digits, "_", ":", "?" and characters 128 to 255 only;
// the empty text is valid.
bool isValidTagName(const std::wstring& name);
inline bool IsValidTagChar(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'_' || c == L':' ||
         c == L'?' || (c >= 128 && c <= 255);
}

}  // namespace HtmlParser
