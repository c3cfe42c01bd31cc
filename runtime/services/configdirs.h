#pragma once
// Where the runtime looks for its configuration files. Each directory is
// worked out once per process; the texts are not freed by the caller.
#include "runtime/base/export.h"

namespace vq {
// The directory of a loaded object as a new malloc text the caller frees:
// (void*)-1 this module, null the main program, else the object holding that
// address; "./" when none can be found.
char* getmodulepathbyhandle(void* handle, bool withSlash);
}  // namespace vq

// The directory of this module file, ending in '/'.
ZOL_API const char* Vq_ModulePath(void);
// kind 0 the executable's directory, 2 this module's directory, 1 (and any
// other value) the application directory: the executable's when it holds a
// "plugin/" folder, else the module's; each ending in '/'. Kind 3 is the data
// directory, without a final '/'.
ZOL_API const char* Vq_GetUserConfigHome(int kind);
// The executable's directory, ending in '/'.
ZOL_API const char* Vq_ExecPath(void);
ZOL_API const char* ZOL_GetExecPath(void);
ZOL_API const char* Vq_GetAppPath(void);
// The directory of a kind, as Vq_GetUserConfigHome; the name changes nothing.
ZOL_API const char* Vq_GetUserProfileHomeInstance(int kind);
ZOL_API const char* Vq_GetUserProfileHome(void);
ZOL_API const char* Vq_GetHomePath(int kind);
ZOL_API const char* Vq_GetIniPath(int kind, char* name);

namespace ZOL {
// The executable's directory without and with the final '/', this module's
// and the application's (both with '/').
const char* get_path();
const char* get_path2();
const char* get_modulepath();
const char* get_apppath();
// The runtime data directory with '/' when one was given, else get_path2().
const char* get_path2_data_dir();
// The directory of a kind (see Vq_GetUserConfigHome); all four alike.
const char* GetHomePath(int kind);
const char* GetConfigHome(int kind);
const char* GetUserProfileHomeInstance(int kind);
const char* GetIniPath(int kind, char* name);
const char* GetUserProfileHome();
}  // namespace ZOL
