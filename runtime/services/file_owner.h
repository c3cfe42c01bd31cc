#pragma once
// A file written anew in the place of another (a temporary file renamed over
// it) takes the old file's permissions and, where the process may set them,
// its owner and group: a private file stays private and stays its owner's.
#include <sys/stat.h>

#include <string>

namespace zol {

// Gives the new file fd the owner, group and mode of old (its status before
// the replacement). A failure to set the owner or group does not fail: it is
// logged with name, and the set-user-id or set-group-id bit whose owner could
// not be kept is dropped. False when the mode cannot be set.
bool KeepModeAndOwner(int fd, const struct stat& old, const std::string& name);

}  // namespace zol
