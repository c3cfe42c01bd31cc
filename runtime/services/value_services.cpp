// The value core reaches these runtime services through functions installed
// here when the runtime is loaded: the cache's settings from the rights file,
// its exit hook and its owners' names.
#include "runtime/base/exitlist.h"
#include "runtime/services/rights.h"
#include "runtime/value/stream/gcache.h"

namespace {
const bool gInstalled = [] {
  zol_gcache::Services s;
  s.profileInt = &ZOL_FileMgrGetPrivateProfileInt;
  s.addExiting = &ZOL_AddExiting;
  s.userName = &ZOL_GetUserNameFromL;
  zol_gcache::InstallServices(s);
  return true;
}();
}  // namespace
