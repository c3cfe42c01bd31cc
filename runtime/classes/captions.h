#pragma once
// Localised captions: a caption holds alternatives separated by '|', one per
// language; "^$key" names a text of the resource file. The language number and
// the resources come from "GlobalV.ini" ([system] Language) and "Resource.ini"
// ([Resources]) in the configuration directory, where the module directory's
// file wins when the two differ.
#include <cstddef>
#include <string>

#include "runtime/base/export.h"

// The language number, read once and cached (a negative value counts as 0).
ZOL_API int Vq_GetLanguageId(void);
// Test seam: the next Vq_GetLanguageId reads the files again.
void ResetLanguageIdForTest();
// The resource text of key (at most 4095 bytes); the key itself when unknown.
std::string VqGetResourceString(const char* key);
// The alternative at position language (0-based); the last one when the caption
// has fewer, or for a negative language. Lead and trail bytes of a GBK
// character are never taken for a '|'.
std::string GetCaptionByLanguageID(const char* caption, int language);
// New ZOL_Malloc texts.
ZOL_API char* Vq_GetCaptionByLanguageID(const char* caption, int language);
ZOL_API char* Vq_LanguageText(const char* caption);
