#pragma once
// In-place C-string utilities of the runtime's static services; each works on
// the caller's buffer only.
#include <map>
#include <string>
#include <vector>

namespace ZOL {

// Trailing CR and LF removed.
char* chomp(char* s);
// Every CR and LF removed, the gaps closed.
char* chomp_all(char* s);
// Trailing blanks and tabs cut; the position past the leading ones.
char* zol_trim(char* s);
// Each backslash-b pair becomes one blank; 0.
int zol_replaceblank(char* s);
// Cuts text at sep into at most maxParts pieces (empty ones skipped unless
// keepEmpty); the count stored.
int split(int sep, char* text, int keepEmpty, char** parts, int maxParts);
// The non-empty pieces of text between seps, appended in order.
void read_buf(std::vector<std::string>& out, char* text, int sep);
// 1 when a run of 1 to 11 digits has the value (its low 32 bits).
int find_int(const char* text, int value);
// 1 when text begins with a match of pattern: '%' a digit, '?' any one
// character, '*' the rest, '$' the end; others equal without regard to case.
int regular(char* pattern, char* text);
// YYYYMMDD from "YYYYMMDD" or the GBK form with year, month and day signs; else 0.
int get_date(char* text);
// "name(value);..." items (names of at most 6 characters) into out.
void get_minto_extfile(char* text, std::map<std::string, std::string>& out);

}  // namespace ZOL
