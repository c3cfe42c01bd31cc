/*
 * Turns an alias and a file name into a path or an open file, once the state's user is found to
 * have the right to read or write there. GrantA and GrantW standardise the name, refuse bad ones,
 * ask CheckAliasSecurity for the folder and test that the text converts whole. The _FileDummy
 * functions join folder and name into one path, while SandboxFile keeps them apart and opens the
 * name beneath the folder. A SandboxFile is granted first and then opened; OpenReplace also needs
 * Commit. An empty folder means that the name is used without containment.
 */
#include "runtime/services/sandbox.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "runtime/services/beneath.h"
#include "runtime/services/configdirs.h"
#include "runtime/services/directories.h"
#include "runtime/base/failurelog.h"
#include "runtime/services/rights.h"
#include "runtime/text/textcodec.h"
#include "runtime/text/password.h"
#include "runtime/text/text_search.h"
#include "runtime/text/zolv2g.h"
#include "runtime/value/objtext.h"
#include "runtime/base/alloc.h"

namespace {

const char kLocal[] = "local";

// A user name that may become a directory name: no separator, no "..", no
// control byte. A 0x5C byte that ends a GBK character is no '\'.
bool PlainName(const std::string& user) {
  // Two dots are refused anywhere in the name, so "a..b" fails as well.
  if (user.empty() || user.find("..") != std::string::npos) return false;
  for (unsigned char c : user)
    if (c == '/' || c < 0x20 || c == 0x7F) return false;
  return AnsiStrScan(user.c_str(), '\\') == nullptr;
}

// Writes two lines: who asked for what, then the step, the permit list looked at last and the
// folder found so far. The remote password is not a parameter, so it stays out of the log.
void LogRefusal(const std::string& user, const std::string& alias, bool isRead, const char* step, bool isSuper,
                const std::string& permit, const std::string& dir, const std::string& remoteUser) {
  WriteToLog(("CheckAliasSecurity not pass,user:" + zol::LogSafe(user) + " Alias:" + zol::LogSafe(alias) +
              (isRead ? " isRead:-1" : " isRead:0") + "\r\n")
                 .c_str());
  WriteToLog((std::string(step) + "IniName:" + zol::LogSafe(FileMgrIniName()) +
              (isSuper ? " isSuper:-1" : " isSuper:0") + " permitstr:" + zol::LogSafe(permit) +
              " Dir:" + zol::LogSafe(dir) + " RUser:" + zol::LogSafe(remoteUser) + "\r\n")
                 .c_str());
}

// A null errorValue means the caller wants no message. The text goes over as a C string, so a name
// holding a NUL is cut there.
void SetMessage(ZOL_State* L, TObject* errorValue, const std::string& text) {
  if (errorValue) ZOL_SetString(L, errorValue, text.c_str());
}

void InvalidName(ZOL_State* L, TObject* errorValue, const std::string& gbkName) {
  SetMessage(L, errorValue, "File:" + gbkName + " is invalid filename!");
}

// C functions would see only "a" of "a\0b", so the name that was checked and the name that is
// opened would differ.
bool HasNul(const std::string& s) { return s.find('\0') != std::string::npos; }

bool ConvertsWhole(const std::string& gbk) { return zolv2g::GbkIsExact(gbk.data(), gbk.size()); }

// The UTF-16 text of a name value; exact is false when the text lost or
// could lose units on the way to a file name: a lone surrogate (UTF-8 has no
// form for it) or GBK that does not convert whole.
std::u16string WideText(const TObject* v, bool& exact) {
  exact = true;
  if (v->tag == ZOL_TWSTRING) {
    if (!v->value.ws) return std::u16string();
    // aux counts the terminating unit too: 4 stands for 3 units of text. Without a positive aux
    // the length is measured.
    size_t n = v->aux > 0 ? static_cast<size_t>(v->aux - 1) : zolv2g::u16cslen(v->value.ws);
    exact = zolv2g::U16IsExact(v->value.ws, n);
    return std::u16string(v->value.ws, n);
  }
  std::string narrow = ObjToString(v);
  if (narrow.empty()) return std::u16string();
  // A lone NUL unit is enough to make GrantW's search for NUL reject the name.
  if (HasNul(narrow)) return std::u16string(1, u'\0');  // refused by the caller
  exact = ConvertsWhole(narrow);
  return zolv2g::MultiToU16(narrow.c_str(), static_cast<int>(narrow.size()));
}

// Exactly two string values, alias then name; other requests get 0 without a message.
bool IsRequest(const TObject* values, int count) {
  return count == 2 && values && ZOL_StringCheckAll(&values[0]) && ZOL_StringCheckAll(&values[1]);
}

// Nothing is copied, so text must outlive the value. aux includes the NUL: "abc" gives 4. A null
// pointer becomes an empty string.
TObject BorrowedText(const char* text) {
  TObject v;
  v.tag = ZOL_TSTRING;
  v.value.s = const_cast<char*>(text ? text : "");
  v.aux = static_cast<int64_t>(strlen(v.value.s)) + 1;
  v.own = ZOL_OWN_BORROWED;
  return v;
}

TObject BorrowedWide(const char16_t* text) {
  // Static because the returned value still points to it after this function ends.
  static const char16_t kEmpty[1] = {0};
  TObject v;
  v.tag = ZOL_TWSTRING;
  v.value.ws = const_cast<char16_t*>(text ? text : kEmpty);
  v.aux = static_cast<int64_t>(zolv2g::u16cslen(v.value.ws)) + 1;
  v.own = ZOL_OWN_BORROWED;
  return v;
}

}  // namespace

bool CheckAliasSecurity(const std::string& user, const std::string& alias, std::string& dir, std::string& remoteUser,
                        std::string& remotePassword, bool isRead) {
  return CheckAliasSecurity(zol::RightsView(), user, alias, dir, remoteUser, remotePassword, isRead);
}

// Finds the folder and remote login of an alias for one user. The general "FileMgr Config" list
// names aliases open to every known user; if the alias is not there, the alias's own section must
// name the user. Then the folder is read and, unless UserPrivate is 0, the user's name is added to
// it. The outputs count only when the answer is true: a late refusal can leave them partly filled.
bool CheckAliasSecurity(const zol::RightsView& rights, const std::string& user, const std::string& alias,
                        std::string& dir, std::string& remoteUser, std::string& remotePassword, bool isRead) {
  dir.clear();
  remoteUser.clear();
  remotePassword.clear();
  // "local" and users with system rights skip the permit lists and the private folder.
  const bool isSuper = user == kLocal || zol::CheckSysRight(rights, user.c_str());
  std::string permit;
  bool answer;
  // No alias to look up: dir stays empty, which later code takes as "no containing folder".
  if (isSuper && alias.empty()) {
    answer = true;
  } else {
    if (!isSuper && user.empty()) {  // a user the host cannot name
      LogRefusal(user, alias, isRead, "Error Step:1 ", isSuper, permit, dir, remoteUser);
      return false;
    }
    if (!isSuper) {
      const char* key = isRead ? "PermitRead" : "PermitWrite";
      // The added semicolons only create empty entries, which ListHasName skips, so they do not
      // change the answer.
      permit = ";" + rights.Value("FileMgr Config", key, "") + ";";
      bool pass = zol::ListHasName(permit, alias);
      if (!pass) {
        // Overwrites the general list, so a refusal logs the alias's own list.
        permit = ";" + rights.Value(alias.c_str(), key, "") + ";";
        pass = zol::ListHasName(permit, user);
      }
      if (!pass) {
        LogRefusal(user, alias, isRead, "Error Step:1 ", isSuper, permit, dir, remoteUser);
        return false;
      }
    }
    dir = trim_copy(rights.Value(alias.c_str(), "LinDir", ""));
    // "Dir" counts only when "LinDir" is missing or blank.
    if (dir.empty()) dir = trim_copy(rights.Value(alias.c_str(), "Dir", ""));
    remoteUser = trim_copy(rights.Value(alias.c_str(), "RemoteUser", ""));
    remotePassword = DecodePasswordHexEx(trim_copy(rights.Value(alias.c_str(), "RemotePassword", "")));
    // An alias without a folder is refused, even for a user with system rights.
    answer = !dir.empty();
  }
  // A folder that starts from "." or ".." is anchored at the program's path, so it does not depend
  // on the working directory.
  if (dir == "." || dir == ".." || dir.compare(0, 2, "./") == 0 || dir.compare(0, 3, "../") == 0)
    dir = ZOL_GetExecPath() + dir;
  if (answer) {
    // The closing '/' lets callers append a name directly. An empty dir stays empty, or the name
    // would become absolute.
    if (!dir.empty() && dir.back() != '/') dir += '/';
    if (isSuper) return true;
    if (rights.Int(alias.c_str(), "UserPrivate", 1) != 0) {
      // The user's name becomes a directory: it must name exactly one.
      if (!PlainName(user)) {
        LogRefusal(user, alias, isRead, "Error Step:2 ", isSuper, permit, dir, remoteUser);
        return false;
      }
      // For user ann, "/data/docs/" becomes "/data/docs/ann/".
      dir += user + "/";
    }
    return true;
  }
  LogRefusal(user, alias, isRead, "Error Step:2 ", isSuper, permit, dir, remoteUser);
  return false;
}

namespace {

// The user's own folder that CheckAliasSecurity put at the end of dir, or "".
std::string PrivateFolder(const zol::RightsView& rights, const std::string& user, const std::string& alias,
                          const std::string& dir) {
  // These tests mirror the ones in CheckAliasSecurity that decide whether the user's folder is
  // added, so the two must change together.
  if (user == kLocal || zol::CheckSysRight(rights, user.c_str())) return std::string();
  if (rights.Int(alias.c_str(), "UserPrivate", 1) == 0) return std::string();
  const std::string tail = user + "/";
  // The strict size test requires something in front of the user's part, so a dir made of that
  // part alone gives "".
  return dir.size() > tail.size() && dir.compare(dir.size() - tail.size(), tail.size(), tail) == 0 ? user
                                                                                                   : std::string();
}

// The narrow grant: the alias's folder (empty for "local" with an empty alias)
// and the standardised name, apart. 1 granted, 0 refused.
// own, when given, receives the user's private folder that ends dir ("" for none).
int GrantA(std::string& dir, std::string& path, void** error, bool isRead, ZOL_State* L, const TObject* values,
           int count, TObject* errorValue, std::string* encoding, std::string* own = nullptr) {
  // Cleared before the first return, so the caller finds null there whatever the outcome.
  if (error) *error = nullptr;
  if (!IsRequest(values, count)) return 0;
  const std::string alias = ObjToString(&values[0]);
  path = ObjToString(&values[1]);
  // Standardised before the checks, so they judge the same text that is later joined to the
  // folder.
  ZOLStandarizeFileName(path);
  const std::string user = ZOL_GetUserNameFromL(L);
  // "local" without an alias may name any file, so CheckFileName is skipped; the NUL test still
  // applies.
  const bool open = user == kLocal && alias.empty();
  if (HasNul(path) || HasNul(alias) || (!open && !CheckFileName(path.c_str()))) {
    InvalidName(L, errorValue, path);
    return 0;
  }
  std::string remoteUser, remotePassword;
  // One view serves the rights, the private folder and the encoding, so the files' status is taken
  // once for the whole grant.
  const zol::RightsView rights;
  if (!CheckAliasSecurity(rights, user, alias, dir, remoteUser, remotePassword, isRead)) {
    SetMessage(L, errorValue, "Access denied!");
    return 0;
  }
  // Names under a UTF-8 alias are converted on their way to the file; the
  // checks above saw the GBK name, so a byte the conversion would drop or
  // change could still make "..", a separator or an empty part: refused. The
  // user's own folder is converted the same way.
  const std::string mine = PrivateFolder(rights, user, alias, dir);
  if (!dir.empty() && zol::AliasIsUtf8(rights, alias.c_str())) {
    // A bad user folder is reported as denied access, since the name that was asked for is not the
    // cause.
    if (!ConvertsWhole(mine)) {
      SetMessage(L, errorValue, "Access denied!");
      return 0;
    }
    if (!ConvertsWhole(path)) {
      InvalidName(L, errorValue, path);
      return 0;
    }
  }
  if (encoding) *encoding = rights.Value(alias.c_str(), "FileNameEncoding", "");
  if (own) *own = mine;
  return 1;
}

// The UTF-16 grant, the same way.
int GrantW(std::string& dir, std::u16string& path, void** error, bool isRead, ZOL_State* L, const TObject* values,
           int count, TObject* errorValue, std::string* own = nullptr) {
  if (error) *error = nullptr;
  if (!IsRequest(values, count)) return 0;
  const std::string alias = ObjToString(&values[0]);
  bool exact;
  // WideText sets exact on every path, so it needs no value before.
  path = WideText(&values[1], exact);
  ZOLStandarizeFileNameW(path);
  const std::string user = ZOL_GetUserNameFromL(L);
  const bool open = user == kLocal && alias.empty();
  // Any ".." is refused, also inside a longer part such as "a..b", unless "local" asks without an
  // alias.
  if (path.find(u'\0') != std::u16string::npos || HasNul(alias) ||
      (!open && path.find(u"..") != std::u16string::npos)) {
    // The message is narrow text, so the name is converted back for it.
    InvalidName(L, errorValue, zolv2g::Char16ToString(path.c_str(), static_cast<int>(path.size())));
    return 0;
  }
  std::string remoteUser, remotePassword;
  const zol::RightsView rights;
  if (!CheckAliasSecurity(rights, user, alias, dir, remoteUser, remotePassword, isRead)) {
    SetMessage(L, errorValue, "Access denied!");
    return 0;
  }
  // The name and the user's own folder reach the file system as UTF-8: what
  // would not convert whole is refused.
  const std::string mine = PrivateFolder(rights, user, alias, dir);
  if (!dir.empty() && !ConvertsWhole(mine)) {
    SetMessage(L, errorValue, "Access denied!");
    return 0;
  }
  // Tested after the rights, so a user without access learns only that access is denied.
  if (!dir.empty() && !exact) {
    InvalidName(L, errorValue, zolv2g::Char16ToString(path.c_str(), static_cast<int>(path.size())));
    return 0;
  }
  if (own) *own = mine;
  return 1;
}

// A result such as "./a.txt" becomes the program's path followed by "a.txt"; the "./" is dropped,
// so that path has to bring its own separator.
std::string Joined(const std::string& dir, const std::string& path) {
  std::string result = dir.empty() ? path : dir + path;
  if (result.compare(0, 2, "./") == 0) result = std::string(Vq_ExecPath()) + result.substr(2);
  return result;
}

std::u16string JoinedW(const std::string& dir, const std::u16string& path) {
  // The folder arrives as narrow text and is converted before the UTF-16 name is added.
  std::u16string result = dir.empty() ? path : zolv2g::MultiToU16(dir.c_str(), static_cast<int>(dir.size())) + path;
  if (result.compare(0, 2, u"./") == 0) result = zolv2g::MultiToU16(Vq_ExecPath(), 0) + result.substr(2);
  return result;
}

}  // namespace

int _FileDummyA(std::string& result, void** error, bool isRead, ZOL_State* L, const TObject* values, int count,
                TObject* errorValue, std::string* encoding) {
  std::string dir, path;
  const int r = GrantA(dir, path, error, isRead, L, values, count, errorValue, encoding);
  // result is written only on a grant; after a refusal it keeps what the caller had in it.
  if (r == 1) result = Joined(dir, path);
  return r;
}

int _FileDummy(std::u16string& result, void** error, bool isRead, ZOL_State* L, const TObject* values, int count,
               TObject* errorValue) {
  std::string dir;
  std::u16string path;
  const int r = GrantW(dir, path, error, isRead, L, values, count, errorValue);
  if (r == 1) result = JoinedW(dir, path);
  return r;
}

int ZOL_FileDummyA(char** outPath, void** error, int isRead, ZOL_State* L, const TObject* values, int count,
                   TObject* errorValue) {
  // Set to null first, so a refusal never leaves an old pointer behind.
  if (outPath) *outPath = nullptr;
  std::string path;
  int r = _FileDummyA(path, error, isRead != 0, L, values, count, errorValue, nullptr);
  // The caller gets a copy of its own, as path ends with this call.
  if (r == 1 && outPath) *outPath = ZOL_Strdup(path.c_str());
  return r;
}

int ZOL_FileDummyW(char16_t** outPath, void** error, int isRead, ZOL_State* L, const TObject* values, int count,
                   TObject* errorValue) {
  if (outPath) *outPath = nullptr;
  std::u16string path;
  int r = _FileDummy(path, error, isRead != 0, L, values, count, errorValue);
  if (r == 1 && outPath) *outPath = ZOL_WStrdup(path.c_str());
  return r;
}

int __FileDummy(char** outPath, void** error, bool isRead, ZOL_State* L, const char* alias, const char* fileName,
                TObject* errorValue) {
  if (outPath) *outPath = nullptr;
  if (error) *error = nullptr;
  // An exception, a failed allocation for instance, ends as 0 and does not reach the caller.
  try {
    TObject values[2] = {BorrowedText(alias), BorrowedText(fileName)};
    std::string path, encoding;
    int r = _FileDummyA(path, error, isRead, L, values, 2, errorValue, &encoding);
    if (r != 1) return r;
    // Converted after joining, so folder and name change encoding together.
    if (encoding == "utf8") path = ANSIToUTF8(path);
    // An empty path still returns 1 but leaves *outPath null, so a caller has to test both.
    if (outPath && !path.empty()) *outPath = ZOL_DupString(path.c_str());
    return r;
  } catch (...) {
    return 0;
  }
}

int __FileDummyW(char16_t** outPath, void** error, bool isRead, ZOL_State* L, const char16_t* alias,
                 const char16_t* fileName, TObject* errorValue) {
  if (outPath) *outPath = nullptr;
  if (error) *error = nullptr;
  try {
    TObject values[2] = {BorrowedWide(alias), BorrowedWide(fileName)};
    std::u16string path;
    int r = _FileDummy(path, error, isRead, L, values, 2, errorValue);
    // As in the narrow form, an empty path gives 1 with a null *outPath.
    if (r == 1 && outPath && !path.empty()) *outPath = ZOL_DupWString(path.c_str());
    return r;
  } catch (...) {
    return 0;
  }
}

int ZOL_FileSandBox(char** outPath, void** error, int isWrite, ZOL_State* L, const char* alias, const char* fileName,
                    TObject* errorValue) {
  // The flag is turned round: 0 asks for PermitRead, any other value for PermitWrite.
  return __FileDummy(outPath, error, isWrite == 0, L, alias, fileName, errorValue);
}

int ZOL_FileSandBoxW(char16_t** outPath, void** error, int isWrite, ZOL_State* L, const char16_t* alias,
                     const char16_t* fileName, TObject* errorValue) {
  return __FileDummyW(outPath, error, isWrite == 0, L, alias, fileName, errorValue);
}

// Refuses every logon without looking at its arguments.
bool TryLogon(const char*, const char*) { return false; }

namespace zol {

// Stores the grant for the open methods. With a folder, path_ is the joined text while the opens
// work from root_ and the cleaned relative name; without one, the name is used exactly as given.
// False means that RelativeParts rejected the name.
bool SandboxFile::Set(const std::string& dir, const std::string& path, const std::string& own) {
  contained_ = !dir.empty();
  if (!contained_) {
    path_ = path;
    name_ = path;
    return true;
  }
  root_ = dir;
  own_ = own;
  path_ = root_ + path;  // as _FileDummyA answers it
  std::string rel = path;
  rel.erase(0, rel.find_first_not_of('/'));  // a leading '/' stays under the folder
  std::vector<std::string> parts;
  if (!RelativeParts(rel, parts)) return false;
  rel_.clear();
  // Rebuilt from the parts with single separators: "a" and "b" give "a/b".
  for (const std::string& part : parts) rel_ += (rel_.empty() ? "" : "/") + part;
  // Copied before parts_ takes over the vector. back() relies on RelativeParts giving at least one
  // part when it succeeds.
  leaf_ = parts.back();
  parts_ = std::move(parts);
  return true;
}

int SandboxFile::Grant(ZOL_State* L, const TObject* values, int count, bool isRead, TObject* errorValue,
                       bool applyEncoding, void** error) {
  // Drops the descriptors and names of an earlier grant, so a refused request leaves nothing to
  // open.
  Reset();
  std::string dir, path, encoding, own;
  try {
    // Without applyEncoding no encoding is asked for; the string stays empty and the conversion
    // below is skipped.
    const int r =
        GrantA(dir, path, error, isRead, L, values, count, errorValue, applyEncoding ? &encoding : nullptr, &own);
    if (r != 1) return r;
    if (encoding == "utf8") {
      dir = ANSIToUTF8(dir);
      path = ANSIToUTF8(path);
      // own has to change with dir: OpenGrantedRoot cuts own's byte length off the end of the
      // folder.
      own = ANSIToUTF8(own);
    }
    // Without a folder, Joined is still needed to resolve a leading "./".
    if (dir.empty()) return Set(dir, Joined(dir, path), own) ? 1 : 0;
    return Set(dir, path, own) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

int SandboxFile::GrantW(ZOL_State* L, const TObject* values, int count, bool isRead, TObject* errorValue,
                        void** error) {
  Reset();
  std::string dir, own;
  std::u16string path;
  try {
    // The :: is needed because the member GrantW hides the function of that name.
    const int r = ::GrantW(dir, path, error, isRead, L, values, count, errorValue, &own);
    if (r != 1) return r;
    auto utf8 = [](const std::u16string& t) { return zolv2g::U16ToUTF8FromPtr(t.c_str(), static_cast<int>(t.size())); };
    // Folder and user name come as GBK and pass through UTF-16 to UTF-8, to match the name's
    // encoding.
    auto os = [&](const std::string& gbk) {
      return utf8(zolv2g::MultiToU16(gbk.c_str(), static_cast<int>(gbk.size())));
    };
    if (dir.empty()) return Set(dir, utf8(JoinedW(dir, path)), own) ? 1 : 0;
    return Set(os(dir), utf8(path), own.empty() ? own : os(own)) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

int SandboxFile::Grant(ZOL_State* L, const char* alias, const char* fileName, bool isRead, TObject* errorValue) {
  // The values only borrow the caller's strings, which is enough because the grant copies what it
  // keeps.
  const TObject values[2] = {BorrowedText(alias), BorrowedText(fileName)};
  return Grant(L, values, 2, isRead, errorValue, true);
}

int SandboxFile::GrantW(ZOL_State* L, const char16_t* alias, const char16_t* fileName, bool isRead,
                        TObject* errorValue) {
  const TObject values[2] = {BorrowedWide(alias), BorrowedWide(fileName)};
  return GrantW(L, values, 2, isRead, errorValue);
}

void SandboxFile::Reset() {
  // The replacement was begun on folder_'s descriptor, so it is dropped first, while that
  // descriptor is still open.
  replacement_.reset();
  fd_.reset();
  folder_.reset();
  contained_ = false;
  root_.clear();
  rel_.clear();
  own_.clear();
  leaf_.clear();
  path_.clear();
  name_.clear();
  parts_.clear();
}

namespace {

// The folder a granted name stays in: the alias's folder is configured, and
// may itself be a link; a user's own folder in it may not (it would lead to
// another user's, or out).
int OpenGrantedRoot(const std::string& root, const std::string& own) {
  // Cuts the user's part and its '/': "/data/docs/ann/" has 15 bytes, less 3 and 1 leaves
  // "/data/docs/".
  const std::string alias = own.empty() ? root : root.substr(0, root.size() - own.size() - 1);
  Fd dir(::open(alias.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // release() hands the descriptor to the caller, who must close it.
  if (!dir || own.empty()) return dir.release();
  // O_NOFOLLOW makes the open fail when the user's folder is a link. The alias's descriptor closes
  // on return.
  return ::openat(dir.get(), own.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

int SandboxFile::OpenRoot() const { return OpenGrantedRoot(root_, own_); }

// The held name can outlive this object: the lambda carries copies of both strings and opens the
// folder afresh when it is called.
HeldName SandboxFile::Keep() const {
  if (!contained_) return HeldName(name_);
  const std::string root = root_, own = own_;
  return HeldName(path_, rel_, [root, own] { return OpenGrantedRoot(root, own); });
}

// Without containment nothing is opened and name_ stays the granted name; only an empty one fails.
// Otherwise the folder's descriptor closes on return and the file's stays in fd_.
bool SandboxFile::OpenRead() {
  if (!contained_) return !name_.empty();
  const Fd root(OpenRoot());
  if (!root) return false;
  fd_.reset(OpenRegularBeneath(root.get(), rel_));
  if (!fd_) return false;
  // Taken from the descriptor, not the path, so a later rename does not lead the reader to another
  // file.
  name_ = FdName(fd_.get());
  return true;
}

// Prepares a replacement for the named file and keeps its parent folder open in folder_. name_
// then leads to the replacement, and nothing here puts it in place: the caller must finish with
// Commit.
bool SandboxFile::OpenReplace() {
  if (!contained_) return !name_.empty();
  const Fd root(OpenRoot());
  if (!root) return false;
  folder_.reset(OpenParentBeneath(root.get(), parts_, false));
  if (!folder_) return false;
  replacement_.reset(new Replacement);
  if (!replacement_->Begin(folder_.get(), leaf_)) return false;
  name_ = FdName(replacement_->fd());
  return true;
}

bool SandboxFile::OpenInPlace(bool create, int rights) {
  if (!contained_) return !name_.empty();
  const Fd root(OpenRoot());
  if (!root) return false;
  // O_NONBLOCK keeps the open of a FIFO from waiting for a partner, and O_NOCTTY keeps a terminal
  // from becoming the controlling one; the type test below then rejects both.
  const int flags = create ? O_RDWR | O_CREAT | O_NONBLOCK | O_NOCTTY : O_RDONLY | O_NONBLOCK | O_NOCTTY;
  fd_.reset(OpenBeneath(root.get(), rel_, flags, static_cast<mode_t>(rights)));
  struct stat st;
  // The status is asked of the open descriptor, so the object tested is the one that will be used.
  if (!fd_ || ::fstat(fd_.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    fd_.reset();
    return false;
  }
  name_ = FdName(fd_.get());
  return true;
}

// Tests the name without keeping a descriptor, so fd_ and name_ stay unchanged.
bool SandboxFile::CheckInPlace() const {
  if (!contained_) return true;
  const Fd root(OpenRoot());
  if (!root) return errno == ENOENT;  // no folder yet: nothing in it leads out
  return WritableLeaf(root.get(), rel_);
}

// Without containment there is no replacement to put in place, so this succeeds at once. With a
// folder it fails unless OpenReplace has prepared one.
bool SandboxFile::Commit() {
  if (!contained_) return true;
  return replacement_ && replacement_->Commit();
}

}  // namespace zol
