#pragma once
// The function an execution request's code calls, found as two patterns (case
// ignored, first match anywhere) would find it:
//   user-qualified  \b(return)[ \t]+(user\([^)]*\)\.)([^(]*)\(   name = groups 2 and 3
//   plain           \b(return)[ \t]+([^(]*)\(                    name = group 2
// The user-qualified form is tried first; "Unknown" when neither matches.
// A hand-written scanner, linear in the text: a backtracking engine recurses
// per character and overflows the stack on long bodies.
#include <cstddef>
#include <string>

std::string CalledFunctionName(const char* text, size_t n);
