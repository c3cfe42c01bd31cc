#pragma once
// The process's own command line, read from /proc and split by Windows
// quoting rules, and the runtime directories taken from it or from the
// environment. Every answer is cached for the life of the process; texts
// handed out are never freed by the caller.
#include <string>

#include "runtime/base/export.h"

// "/proc/<pid>/<name>": the link's target, or the file's content trimmed,
// NULs turned into blanks; "" when it cannot be read.
std::string ProcValue(const char* name, bool isLink);
std::string CmdLine();
// The next parameter at p (quotes removed, blanks kept inside quotes) into
// out; the position after it. An empty out marks the end.
const char* GetParamStr(const char* p, std::string& out);
int ParamCount();
// Parameter i; 0 is the executable's path; "" beyond the last.
std::string ParamStr(int i);

ZOL_API int ZOL_ParamCount(void);
// Null for a negative i or a missing or empty parameter.
ZOL_API const char* ZOL_ParamStr(int i);
ZOL_API const char* ZOL_CmdLine(void);
ZOL_API void ZOL_SetResourceRun(int flag);
// The parameters after the program name (all of them once resource-run is set).
ZOL_API int ZOL_SysParamCount(void);
ZOL_API const char* ZOL_SysParamStr(int i);
// A strdup copy of the directory of the object holding handle (-1 this
// module, 0 the main program).
ZOL_API char* ZOL_getmodulepathbyhandle(void* handle, bool withSlash);

// A directory from the option (a parameter beginning with it, or with
// separateArgument the parameter after one equal to it), else from the
// environment; cached without a final '/' in noSlash and with one in
// withSlash, "not found" kept as well. Null when not found.
const char* ZOL_GetCommonDir(char*& noSlash, char*& withSlash, const char* option, bool separateArgument,
                             const char* environmentName, bool slashed);
// Replaces a pair; null or "" makes it unknown again (looked up on next use).
void ZOL_SetCommonPath(const char* path, char*& noSlash, char*& withSlash, bool unchanged);

// "--data-dir=" or $VQ_DATA_DIR; "--plugin-dir="; "--udbplugin-dir="; the
// parameter after "-libpath".
ZOL_API const char* ZOL_GetDataDir(bool slashed);
ZOL_API const char* ZOL_GetPluginDir(bool slashed);
ZOL_API const char* ZOL_GetUDBPluginDir(bool slashed);
ZOL_API const char* ZOL_GetGlobalLibPath(bool slashed);
ZOL_API void ZOL_SetDataDir(const char* path);
ZOL_API void ZOL_SetPluginDir(const char* path);
ZOL_API void ZOL_SetUDBPluginDir(const char* path);
ZOL_API void ZOL_SetGlobalLibPath(const char* path);
// The plugin directory, else this module's "plugin/"; fixed at first use.
ZOL_API const char* ZOL_GetPluginUsedPath(void);
ZOL_API const char* ZOL_GetSlavePluginCfgPath(void);
// The data directory's "plugin/", else the plugin directory, else this
// module's "plugin/"; fixed at first use.
ZOL_API const char* ZOL_GetMasterPluginCfgPath(void);
ZOL_API const char* ZOL_GetUDBPluginUsedPath(void);
ZOL_API const char* ZOL_GetSlaveUDBPluginCfgPath(void);
ZOL_API const char* ZOL_GetMasterUDBPluginCfgPath(void);
