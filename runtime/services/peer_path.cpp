#include "runtime/services/peer_path.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/base/zol_os.h"
#include "runtime/services/configdirs.h"
#include "runtime/services/rights.h"
#include "runtime/text/textcodec.h"
#include "runtime/text/zolv2g.h"

namespace zol {

bool PeerFile::Open(const std::string& alias, const std::string& name, bool isRead) {
  root_.reset();
  folder_.reset();
  rel_.clear();
  leaf_.clear();
  shown_.clear();
  if (alias.empty() || alias.find('\0') != std::string::npos) return false;
  std::vector<std::string> parts;
  if (!RelativeParts(name, parts)) return false;
  const RightsView rights;
  if (!ListHasName(rights.Value("FileMgr Config", isRead ? "PermitRead" : "PermitWrite", ""), alias)) return false;
  // A UTF-8 alias takes only names that convert whole (see the sandbox).
  if (AliasIsUtf8(rights, alias.c_str()) && !zolv2g::GbkIsExact(name.data(), name.size())) return false;
  std::string dir = trim_copy(rights.Value(alias.c_str(), "LinDir", ""));
  if (dir.empty()) dir = trim_copy(rights.Value(alias.c_str(), "Dir", ""));
  if (dir.empty()) return false;
  if (dir[0] != '/') dir = std::string(ZOL_GetExecPath()) + dir;
  // The configured folder itself may be a link: what it names is the root.
  Fd root(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) return false;
  Fd folder(OpenParentBeneath(root.get(), parts, !isRead));
  std::string rel;
  for (const std::string& part : parts) rel += (rel.empty() ? "" : "/") + part;
  // From the root: a link inside may climb back up and stay inside.
  if (!folder || !WritableLeaf(root.get(), rel)) return false;
  root_ = std::move(root);
  folder_ = std::move(folder);
  rel_ = rel;
  leaf_ = parts.back();
  shown_ = JoinPath(dir, rel);
  return true;
}

int PeerFile::OpenRead() const {
  if (!root_) return -1;
  return OpenRegularBeneath(root_.get(), rel_);
}

std::string PeerFile::Path() const {
  if (!folder_) return std::string();
  char buf[PATH_MAX];
  const ssize_t n = ::readlink(FdName(folder_.get()).c_str(), buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  std::string dir(buf, size_t(n));
  return (dir == "/" ? dir : dir + "/") + leaf_;
}

}  // namespace zol
