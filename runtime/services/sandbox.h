#pragma once
// The file sandbox: a script names an alias (a section of the rights file
// with a directory and the users that may read or write there) and a file
// name inside it; the sandbox checks the user's rights and answers the real
// path. "local" with an empty alias names any path directly.
//
// A file name holding ".." is refused except from "local" with an empty
// alias; so is one holding a NUL byte (the C texts would stop there and name
// another file). Under a UTF-8 alias, and on the UTF-16 road under any alias,
// so is a name that does not convert whole (a dropped byte could leave ".."
// or a separator behind the checks). Refusals are answered 0, with
// "File:<name> is invalid filename!" or "Access denied!" in the optional
// error value; refused rights also write two lines to the day log. The error
// out-parameter is always set to null.
#include <memory>
#include <string>
#include <vector>

#include "runtime/base/export.h"
#include "runtime/services/beneath.h"
#include "runtime/services/held_name.h"
#include "runtime/services/rights.h"
#include "runtime/value/lobject.h"

// Rights of user on alias for reading (isRead) or writing; fills the alias's
// directory (ending in '/' when not empty) and its remote account.
bool CheckAliasSecurity(const std::string& user, const std::string& alias, std::string& dir, std::string& remoteUser,
                        std::string& remotePassword, bool isRead);
// The same on the files as rights sees them.
bool CheckAliasSecurity(const zol::RightsView& rights, const std::string& user, const std::string& alias,
                        std::string& dir, std::string& remoteUser, std::string& remotePassword, bool isRead);

// Narrow core: values[0] the alias, values[1] the file name (string-like
// values, read as GBK). encoding, when given, receives the alias's
// "FileNameEncoding" text. 1 granted, 0 refused.
int _FileDummyA(std::string& result, void** error, bool isRead, ZOL_State* L, const TObject* values, int count,
                TObject* errorValue, std::string* encoding);
// UTF-16 core: the file name as UTF-16 (a wide string unchanged, others
// converted from GBK).
int _FileDummy(std::u16string& result, void** error, bool isRead, ZOL_State* L, const TObject* values, int count,
               TObject* errorValue);

// *outPath: a ZOL_Malloc copy of the path on 1, else null (release with ZOL_Free).
ZOL_API int ZOL_FileDummyA(char** outPath, void** error, int isRead, ZOL_State* L, const TObject* values, int count,
                           TObject* errorValue);
ZOL_API int ZOL_FileDummyW(char16_t** outPath, void** error, int isRead, ZOL_State* L, const TObject* values, int count,
                           TObject* errorValue);
// Two C texts; the path comes back in UTF-8 when the alias's encoding is
// "utf8"; *outPath null for an empty path. Exceptions give 0.
int __FileDummy(char** outPath, void** error, bool isRead, ZOL_State* L, const char* alias, const char* fileName,
                TObject* errorValue);
int __FileDummyW(char16_t** outPath, void** error, bool isRead, ZOL_State* L, const char16_t* alias,
                 const char16_t* fileName, TObject* errorValue);
// As above with the opposite flag: isWrite 1 asks for writing.
ZOL_API int ZOL_FileSandBox(char** outPath, void** error, int isWrite, ZOL_State* L, const char* alias,
                            const char* fileName, TObject* errorValue);
ZOL_API int ZOL_FileSandBoxW(char16_t** outPath, void** error, int isWrite, ZOL_State* L, const char16_t* alias,
                             const char16_t* fileName, TObject* errorValue);
// Logging on with the remote account is not available here: always false.
ZOL_API bool TryLogon(const char* user, const char* password);

namespace zol {

// A file the sandbox granted, opened for the file code that takes names.
// Under an alias the file is opened below the alias's folder by descriptor
// (runtime/services/beneath.h, the rule of the server's file commands): no
// link leads out of the folder, and name() is the descriptor's own name, so
// the file code opens exactly what was opened here. "local" with an empty
// alias names any path: it is used as it stands and name() is that path.
// A user's own folder under the alias (UserPrivate) is the folder the file
// stays in, and is itself opened below the alias's folder.
class SandboxFile {
 public:
  // The grant of _FileDummyA (narrow; with applyEncoding the alias's "utf8"
  // encoding as ZOL_FileSandBox applies it) or _FileDummy (UTF-16 file name);
  // 0 also for a granted name that names no file under the folder.
  int Grant(ZOL_State* L, const TObject* values, int count, bool isRead, TObject* errorValue, bool applyEncoding,
            void** error = nullptr);
  int GrantW(ZOL_State* L, const TObject* values, int count, bool isRead, TObject* errorValue, void** error = nullptr);
  // The same from two texts, as ZOL_FileSandBox and ZOL_FileSandBoxW take them.
  int Grant(ZOL_State* L, const char* alias, const char* fileName, bool isRead, TObject* errorValue = nullptr);
  int GrantW(ZOL_State* L, const char16_t* alias, const char16_t* fileName, bool isRead,
             TObject* errorValue = nullptr);
  // One of, after a grant: a regular file opened for reading; a replacement
  // begun (a new file in the target's folder that takes its name on Commit);
  // a regular file opened, or made with create, to be used where it lies.
  // False when the file cannot be opened that way.
  bool OpenRead();
  bool OpenReplace();
  bool OpenInPlace(bool create, int rights);
  // For code that keeps the name and opens it again and again (the INI
  // class): true when the name, as it lies now, passes the same rule (no
  // link leads out, nothing but a regular file or nothing at its end).
  bool CheckInPlace() const;
  // The granted name for such code, kept with its folder: under an alias
  // every later open resolves it below the folder, so a later swap cannot
  // lead out either; "local" with an empty alias keeps the plain path.
  HeldName Keep() const;
  // What the file code opens.
  const std::string& name() const { return name_; }
  // The granted path as the sandbox answers it (for messages).
  const std::string& path() const { return path_; }
  // After OpenReplace and a write: the new file into place.
  bool Commit();

 private:
  bool Set(const std::string& dir, const std::string& path, const std::string& own);
  void Reset();
  int OpenRoot() const;

  bool contained_ = false;
  std::string root_, own_, rel_, leaf_, path_, name_;
  std::vector<std::string> parts_;
  Fd fd_, folder_;
  std::unique_ptr<Replacement> replacement_;
};

}  // namespace zol
