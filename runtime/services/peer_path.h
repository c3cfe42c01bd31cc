#pragma once
// Files the server asks the client to read or write. The server is a peer,
// not the user: it reaches only folders the rights file opens to it. An alias
// serves the peer when its section names a folder ("LinDir", else "Dir") and
// "FileMgr Config" lists it under "PermitRead" (reading) or "PermitWrite"
// (writing). The name must be relative, without a ".." component or NUL
// ('\' counts as '/', except the 0x5C trail byte of a GBK character).
// Under a UTF-8 alias the name must be GBK that converts whole.
//
// The folder is held by descriptor and everything below it is opened through
// that descriptor (runtime/services/beneath.h): no link leads out, and a
// subfolder swapped for a link between two steps cannot either. For writing,
// the missing folders are made, each inside the one before.
#include <string>
#include <vector>

#include "runtime/services/beneath.h"

namespace zol {

class PeerFile {
 public:
  // True when the peer may have the file: the folder that holds it is open
  // (made for writing), and what lies at its name, if anything, is a regular
  // file reached without leaving the folder. A missing file passes (an import
  // then fails to open it).
  bool Open(const std::string& alias, const std::string& name, bool isRead);
  // The folder that holds the file, and the file's own name in it.
  int folder() const { return folder_.get(); }
  const std::string& leaf() const { return leaf_; }
  // The file opened for reading (regular only, without blocking); -1 when it
  // is missing or refused.
  int OpenRead() const;
  // Where the file lies, as the kernel names the folder now.
  std::string Path() const;
  // The file as the program knows it, for messages: the alias's folder as
  // the rights file gives it, and the name below it.
  const std::string& Shown() const { return shown_; }

 private:
  Fd root_, folder_;
  std::string rel_, leaf_, shown_;
};

}  // namespace zol
