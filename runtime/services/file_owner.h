#pragma once
// A file written anew in the place of another (a temporary file renamed over
// it) takes the old file's guards: its extended attributes, its access ACL
// among them, its owner and group where the process may set them, and its
// permissions. A private file stays private and stays its owner's; no one
// named in its ACL gains or loses access.
//
// What is not carried over. New content is always written on someone's
// behalf (a script's user, a peer), whom the process cannot tell from the
// owner, so a replacement counts as a write(2) by someone other than the
// owner: the set-user-id and set-group-id bits are cleared, whoever owns the
// file and whatever the process may do, and so are the attributes the kernel
// drops or invalidates on such a write (security.capability, the file
// capabilities, and security.ima / security.evm, which describe the old
// content). The sticky bit stays.
//
// The temporary file itself is created owner-only (see Replacement in
// beneath.h) and takes these guards just before it is renamed into place.
#include <sys/stat.h>

#include <string>

namespace zol {

// Gives the new file fd the guards of old, a descriptor (O_PATH will do) of
// the file it replaces. Every attribute of old in the system, trusted, user
// and security namespaces but the three above is set on fd, and any that fd
// has in the first three and old lacks (an ACL inherited from the folder's
// default) is removed; a failure there fails, and the write is to be
// refused. A failure to set the owner or group does not fail: it is logged
// with name. False also when the mode cannot be set.
bool KeepGuards(int fd, int old, const std::string& name);

}  // namespace zol
