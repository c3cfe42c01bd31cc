#pragma once
// A URI taken apart into its texts and built again. Bytes only: no %-escape
// or character-set decoding; GBK double-byte characters are stepped over
// whole so that a trail byte is never read as '\', '?' or '#'.
#include <string>

class TZOLURI {
 public:
  explicit TZOLURI(const char* text = nullptr);

  // Replaces every field with the parts of text (null reads as empty).
  void SetURI(const char* text);
  // Backslashes of the path become slashes: from after "scheme:" and its two
  // slash-like characters up to the first '?' or '#'.
  static void NormalizePath(std::string& s);
  // The text before the first delimiter, removed with it from source; the
  // whole source (left empty) when the delimiter is absent.
  static std::string Fetch(std::string& source, char delimiter);

  // Path, Document and "?Params" when there are any; never the fragment.
  std::string GetPathAndParams() const;
  // Empty without a scheme or host. Bit 0: user information; bit 1: fragment.
  std::string GetFullURI(int flags) const;

  std::string Document;  // last path segment
  std::string Scheme;    // before "://"
  std::string URI;       // the whole text after NormalizePath
  std::string Port;      // as written
  std::string Path;      // directory part, "/"-terminated with an authority
  std::string Host;      // without the brackets of an IPv6 address
  std::string Fragment;  // after '#'
  std::string UserName;
  std::string Password;
  std::string Params;  // the query, after '?' up to any '#'
  int IsIPv6 = 0;      // 1 when the host was bracketed

 private:
  void SplitQuery(std::string& rest);
};
