#pragma once
// Code-page numbers <-> charset names and the charset-alias table.
#include <map>
#include <string>

namespace zolv2g {
// Charset name of a code page: "GB18030" below 1, the table's name, else
// "cp<number>" in a per-thread buffer valid until this thread's next call.
const char* LocaleNameFromCodePage(int codePage);
}  // namespace zolv2g

// Code page of a charset name or alias (ASCII case folded); 0 when unknown or empty.
int CodePageFromLocaleName(const std::string& name);

// Upper-case charset name -> code page; built at load, read-only afterwards.
const std::map<std::string, int>& CodePageMap();

// File names are used in the system's narrow form as they are.
std::string FileNameToANSI(const std::string& name);
std::string ANSIToFileName(const std::string& name);
