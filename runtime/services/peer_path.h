#pragma once
// Files the server asks the client to read or write. The server is a peer,
// not the user: it reaches only folders the rights file opens to it. An alias
// serves the peer when its section names a folder ("LinDir", else "Dir") and
// "FileMgr Config" lists it under "PermitRead" (reading) or "PermitWrite"
// (writing). The name must be relative, without a ".." component or NUL
// ('\' counts as '/'). The folder and the longest existing part of the joined
// path are resolved through the file system and must stay inside the folder:
// no link leads out. For writing, the missing directories are created, each
// inside the folder.
#include <string>

namespace zol {

// True and the full path in out when the peer may have the file.
bool PeerFilePath(const std::string& alias, const std::string& name, bool isRead, std::string& out);

}  // namespace zol
