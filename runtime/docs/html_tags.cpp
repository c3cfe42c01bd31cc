/*
 * Holds the fixed tag and entity tables of the HTML reader and answers lookups in them. A tag name
 * goes through a hash map to its number, which can then be tested against the tag lists or checked
 * for an element that closes at once. Entity names and code points are mapped both ways from one
 * array. The arrays and lists are constants, while the hash maps are filled during this unit's
 * static initialisation, so a lookup from another unit's static initialiser has no guaranteed
 * order against them.
 */
#include "runtime/docs/html_tags.h"

namespace HtmlParser {

// Position carries the meaning: the entry at index i has number i + 1, so "a" at index 0 is 1 and
// "br" at index 13 is 14. A name inserted or moved here needs the same change in the tag
// enumeration. Too few names would leave null pointers at the end, from which the THtmlTagList
// constructor would build strings.
const wchar_t* const kHtmlTagNames[kHtmlTagCount] = {
    L"a",        L"abbr",   L"acronym",    L"address",  L"applet",   L"area",   L"b",        L"base",     L"basefont",
    L"bdo",      L"big",    L"blockquote", L"body",     L"br",       L"button", L"caption",  L"center",   L"cite",
    L"code",     L"col",    L"colgroup",   L"dd",       L"del",      L"dfn",    L"dir",      L"div",      L"dl",
    L"dt",       L"em",     L"fieldset",   L"font",     L"form",     L"frame",  L"frameset", L"h1",       L"h2",
    L"h3",       L"h4",     L"h5",         L"h6",       L"head",     L"hr",     L"html",     L"i",        L"iframe",
    L"img",      L"input",  L"ins",        L"isindex",  L"kbd",      L"label",  L"legend",   L"li",       L"link",
    L"map",      L"menu",   L"meta",       L"noframes", L"noscript", L"object", L"ol",       L"optgroup", L"option",
    L"p",        L"param",  L"pre",        L"q",        L"s",        L"samp",   L"script",   L"select",   L"small",
    L"span",     L"strike", L"strong",     L"style",    L"sub",      L"sup",    L"table",    L"tbody",    L"td",
    L"textarea", L"tfoot",  L"th",         L"thead",    L"title",    L"tr",     L"tt",       L"u",        L"ul",
    L"var",      L"xml",
};

// Names stand without "&" and ";", and their case matters: "dagger" is 8224 but "Dagger" 8225. The
// number of entries must match kEntityCount, since a missing one would leave a null name for
// EntityMapsInit to read. No entry has the value 0, which GetEntValue keeps for "not found".
const TEntity EntTab[kEntityCount] = {
    {L"nbsp", 160},    {L"iexcl", 161},   {L"cent", 162},     {L"pound", 163},    {L"curren", 164},  {L"yen", 165},
    {L"brvbar", 166},  {L"sect", 167},    {L"uml", 168},      {L"copy", 169},     {L"ordf", 170},    {L"laquo", 171},
    {L"not", 172},     {L"shy", 173},     {L"reg", 174},      {L"macr", 175},     {L"deg", 176},     {L"plusmn", 177},
    {L"sup2", 178},    {L"sup3", 179},    {L"acute", 180},    {L"micro", 181},    {L"para", 182},    {L"middot", 183},
    {L"cedil", 184},   {L"sup1", 185},    {L"ordm", 186},     {L"raquo", 187},    {L"frac14", 188},  {L"frac12", 189},
    {L"frac34", 190},  {L"iquest", 191},  {L"Agrave", 192},   {L"Aacute", 193},   {L"Acirc", 194},   {L"Atilde", 195},
    {L"Auml", 196},    {L"Aring", 197},   {L"AElig", 198},    {L"Ccedil", 199},   {L"Egrave", 200},  {L"Eacute", 201},
    {L"Ecirc", 202},   {L"Euml", 203},    {L"Igrave", 204},   {L"Iacute", 205},   {L"Icirc", 206},   {L"Iuml", 207},
    {L"ETH", 208},     {L"Ntilde", 209},  {L"Ograve", 210},   {L"Oacute", 211},   {L"Ocirc", 212},   {L"Otilde", 213},
    {L"Ouml", 214},    {L"times", 215},   {L"Oslash", 216},   {L"Ugrave", 217},   {L"Uacute", 218},  {L"Ucirc", 219},
    {L"Uuml", 220},    {L"Yacute", 221},  {L"THORN", 222},    {L"szlig", 223},    {L"agrave", 224},  {L"aacute", 225},
    {L"acirc", 226},   {L"atilde", 227},  {L"auml", 228},     {L"aring", 229},    {L"aelig", 230},   {L"ccedil", 231},
    {L"egrave", 232},  {L"eacute", 233},  {L"ecirc", 234},    {L"euml", 235},     {L"igrave", 236},  {L"iacute", 237},
    {L"icirc", 238},   {L"iuml", 239},    {L"eth", 240},      {L"ntilde", 241},   {L"ograve", 242},  {L"oacute", 243},
    {L"ocirc", 244},   {L"otilde", 245},  {L"ouml", 246},     {L"divide", 247},   {L"oslash", 248},  {L"ugrave", 249},
    {L"uacute", 250},  {L"ucirc", 251},   {L"uuml", 252},     {L"yacute", 253},   {L"thorn", 254},   {L"yuml", 255},
    {L"fnof", 402},    {L"Alpha", 913},   {L"Beta", 914},     {L"Gamma", 915},    {L"Delta", 916},   {L"Epsilon", 917},
    {L"Zeta", 918},    {L"Eta", 919},     {L"Theta", 920},    {L"Iota", 921},     {L"Kappa", 922},   {L"Lambda", 923},
    {L"Mu", 924},      {L"Nu", 925},      {L"Xi", 926},       {L"Omicron", 927},  {L"Pi", 928},      {L"Rho", 929},
    {L"Sigma", 931},   {L"Tau", 932},     {L"Upsilon", 933},  {L"Phi", 934},      {L"Chi", 935},     {L"Psi", 936},
    {L"Omega", 937},   {L"alpha", 945},   {L"beta", 946},     {L"gamma", 947},    {L"delta", 948},   {L"epsilon", 949},
    {L"zeta", 950},    {L"eta", 951},     {L"theta", 952},    {L"iota", 953},     {L"kappa", 954},   {L"lambda", 955},
    {L"mu", 956},      {L"nu", 957},      {L"xi", 958},       {L"omicron", 959},  {L"pi", 960},      {L"rho", 961},
    {L"sigmaf", 962},  {L"sigma", 963},   {L"tau", 964},      {L"upsilon", 965},  {L"phi", 966},     {L"chi", 967},
    {L"psi", 968},     {L"omega", 969},   {L"thetasym", 977}, {L"upsih", 978},    {L"piv", 982},     {L"bull", 8226},
    {L"hellip", 8230}, {L"prime", 8242},  {L"Prime", 8243},   {L"oline", 8254},   {L"frasl", 8260},  {L"weierp", 8472},
    {L"image", 8465},  {L"real", 8476},   {L"trade", 8482},   {L"alefsym", 8501}, {L"larr", 8592},   {L"uarr", 8593},
    {L"rarr", 8594},   {L"darr", 8595},   {L"harr", 8596},    {L"crarr", 8629},   {L"lArr", 8656},   {L"uArr", 8657},
    {L"rArr", 8658},   {L"dArr", 8659},   {L"hArr", 8660},    {L"forall", 8704},  {L"part", 8706},   {L"exist", 8707},
    {L"empty", 8709},  {L"nabla", 8711},  {L"isin", 8712},    {L"notin", 8713},   {L"ni", 8715},     {L"prod", 8719},
    {L"sum", 8721},    {L"minus", 8722},  {L"lowast", 8727},  {L"radic", 8730},   {L"prop", 8733},   {L"infin", 8734},
    {L"ang", 8736},    {L"and", 8743},    {L"or", 8744},      {L"cap", 8745},     {L"cup", 8746},    {L"int", 8747},
    {L"there4", 8756}, {L"sim", 8764},    {L"cong", 8773},    {L"asymp", 8776},   {L"ne", 8800},     {L"equiv", 8801},
    {L"le", 8804},     {L"ge", 8805},     {L"sub", 8834},     {L"sup", 8835},     {L"nsub", 8836},   {L"sube", 8838},
    {L"supe", 8839},   {L"oplus", 8853},  {L"otimes", 8855},  {L"perp", 8869},    {L"sdot", 8901},   {L"lceil", 8968},
    {L"rceil", 8969},  {L"lfloor", 8970}, {L"rfloor", 8971},  {L"lang", 9001},    {L"rang", 9002},   {L"loz", 9674},
    {L"spades", 9824}, {L"clubs", 9827},  {L"hearts", 9829},  {L"diams", 9830},   {L"quot", 34},     {L"amp", 38},
    {L"lt", 60},       {L"gt", 62},       {L"OElig", 338},    {L"oelig", 339},    {L"Scaron", 352},  {L"scaron", 353},
    {L"Yuml", 376},    {L"circ", 710},    {L"tilde", 732},    {L"ensp", 8194},    {L"emsp", 8195},   {L"thinsp", 8201},
    {L"zwnj", 8204},   {L"zwj", 8205},    {L"lrm", 8206},     {L"rlm", 8207},     {L"ndash", 8211},  {L"mdash", 8212},
    {L"lsquo", 8216},  {L"rsquo", 8217},  {L"sbquo", 8218},   {L"ldquo", 8220},   {L"rdquo", 8221},  {L"bdquo", 8222},
    {L"dagger", 8224}, {L"Dagger", 8225}, {L"permil", 8240},  {L"lsaquo", 8249},  {L"rsaquo", 8250}, {L"euro", 8364},
};

namespace {

// The order inside these lists is free, as TTagSet::Has scans them from end to end.
const int32_t kBlock[] = {tagAddress, tagBlockquote, tagCenter, tagDiv, tagDl,  tagFieldset, tagH1,
                          tagH2,      tagH3,         tagH4,     tagH5,  tagH6,  tagHr,       tagNoscript,
                          tagOl,      tagPre,        tagTable,  tagUl,  tagXml, tagIframe,   tagLi};
// The tags of kBlock plus tr, td and th; a new block tag usually has to be weighed for both lists.
// "p" is in neither.
const int32_t kBlockParent[] = {tagAddress, tagBlockquote, tagCenter,   tagDiv, tagDl,    tagFieldset,
                                tagH1,      tagH2,         tagH3,       tagH4,  tagH5,    tagH6,
                                tagHr,      tagLi,         tagNoscript, tagOl,  tagPre,   tagTd,
                                tagTh,      tagUl,         tagXml,      tagTr,  tagTable, tagIframe};
const int32_t kCellParent[] = {tagTr, tagTd, tagTh, tagTable};
const int32_t kRowParent[] = {tagTable, tagTbody, tagTfoot, tagThead, tagTd};
const int32_t kTableSectionParent[] = {tagTable};
const int32_t kDefItemParent[] = {tagDl};
const int32_t kOptionParent[] = {tagOptgroup, tagSelect};

// N is deduced from the array, so a list can grow without a count to keep in step. The set only
// points at the array, which therefore needs static storage.
template <size_t N>
constexpr TTagSet Set(const int32_t (&a)[N]) {
  return TTagSet{a, static_cast<int>(N)};
}

// Filled in this unit's static initialisation, before the tag table below.
std::unordered_map<std::wstring, int32_t> EntStrMap;
std::unordered_map<int32_t, const wchar_t*> EntIntMap;

// The object of this type must stay defined below both maps: within one unit, statics are
// constructed in order of definition, and filling a map before its own constructor has run is
// undefined. Should two entries share a name or a code point, the later one would win, because the
// assignment overwrites.
struct EntityMapsInit {
  EntityMapsInit() {
    EntStrMap.reserve(kEntityCount);
    EntIntMap.reserve(kEntityCount);
    for (const TEntity& e : EntTab) {
      EntStrMap[e.Name] = e.Value;
      EntIntMap[e.Value] = e.Name;
    }
  }
} const entityMapsInit;

}  // namespace

// These are constant-initialised, so they are ready before any dynamic initialiser runs, unlike
// the hash maps. The extern declarations in the header give them external linkage, which a const
// at namespace scope would otherwise lack.
const TTagSet BlockTags = Set(kBlock);
const TTagSet BlockParentTags = Set(kBlockParent);
const TTagSet CellParentTags = Set(kCellParent);
const TTagSet RowParentTags = Set(kRowParent);
const TTagSet TableSectionParentTags = Set(kTableSectionParent);
const TTagSet DefItemParentTags = Set(kDefItemParent);
const TTagSet OptionParentTags = Set(kOptionParent);

// Tests the number alone, so tagUnknown gives false and an unrecognised element is not taken as
// closed at its start tag.
bool IsEmptyElementTag(int32_t tag) {
  switch (tag) {
    case tagArea:
    case tagBase:
    case tagBasefont:
    case tagBr:
    case tagCol:
    case tagFrame:
    case tagHr:
    case tagImg:
    case tagInput:
    case tagIsindex:
    case tagLink:
    case tagMeta:
    case tagParam:
      return true;
    default:
      return false;
  }
}

// Find returns a reference to this one object for each miss, so callers can test for Number 0 or a
// null Name.
const THtmlTag UnknownTag = {nullptr, 0};

// Keys are copies of the names, while each entry's Name points at the static literal. The i + 1
// keeps 0 free for UnknownTag.
THtmlTagList::THtmlTagList() {
  map_.reserve(kHtmlTagCount);
  for (int i = 0; i < kHtmlTagCount; ++i) map_.emplace(kHtmlTagNames[i], THtmlTag{kHtmlTagNames[i], i + 1});
}

// The reference points into the map or at UnknownTag. It stays valid as long as the list does,
// because nothing changes the map after construction.
const THtmlTag& THtmlTagList::Find(const std::wstring& name) const {
  auto it = map_.find(name);
  return it == map_.end() ? UnknownTag : it->second;
}

const THtmlTagList HtmlTagList;

// The name comes without its delimiters: "nbsp" gives 160, while "apos", which is not in the
// table, gives 0.
int32_t GetEntValue(const std::wstring& name) {
  auto it = EntStrMap.find(name);
  return it == EntStrMap.end() ? 0 : it->second;
}

// Null is an ordinary answer here, for example for 65, so the result has to be checked before it
// is used as text.
const wchar_t* GetEntName(int32_t value) {
  auto it = EntIntMap.find(value);
  return it == EntIntMap.end() ? nullptr : it->second;
}

// No case folding is done: "br" finds number 14, "BR" gets UnknownTag.
const THtmlTag& GetTagByName(const std::wstring& name) { return HtmlTagList.Find(name); }

// Stops at the first character outside the set: "o:p" passes, "font-face" fails on its hyphen, and
// so does a name with a character above 255.
bool isValidTagName(const std::wstring& name) {
  for (wchar_t c : name)
    if (!IsValidTagChar(c)) return false;
  return true;
}

}  // namespace HtmlParser
