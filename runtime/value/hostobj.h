#pragma once
// Host objects: Any values bound to class managers, weak references, graphs
// and grid computes, with the manager and helper registries.
#include <cstdint>

#include "runtime/base/export.h"
#include "runtime/value/lobject.h"

typedef void* (*ZOL_AnyCreateFn)(ZOL_State* L, void* argument, int flag);
typedef void (*ZOL_AnyFreeFn)(ZOL_State* L, void* data, int tag);
typedef int64_t (*ZOL_AnyDispatchFn)(ZOL_State* L, int operation, TObject* value, int64_t extra, void* target);

// Operations of a manager's dispatch that the stream writer and reader call.
enum { ZOL_ANY_OP_WRITE = 0x8001, ZOL_ANY_OP_READ = 0x8002 };

struct _TAnyMan {
  char* name;
  ZOL_AnyCreateFn create;
  ZOL_AnyFreeFn free;
  ZOL_AnyDispatchFn dispatch;
  void* fourth;
  void* user;
};

struct _TAny {
  int64_t refs;
  _TAnyMan* man;
  void* data;
  TWeakRecord* weak;
  uint64_t zero;
};
static_assert(sizeof(_TAny) == ZOL_CHARGE_ANY, "_TAny record");

struct TGridCompute;
struct TGridComputeOps {
  void (*release)(ZOL_State* L, TGridCompute* grid, int64_t a, int64_t b);
  int (*compute)(ZOL_State* L, TGridCompute* grid, TObject* dst, int flag, int64_t* out1, int64_t* out2);
  void (*init)(ZOL_State* L, TGridCompute* grid);
};

struct TGridCompute {
  int32_t refs;
  int32_t reserved;
  const TGridComputeOps* ops;
  ZOL_State* L;   // the state in which the grid computes
  uint64_t size;  // bytes the grid holds beyond its record
  uint8_t user[144];
};
static_assert(sizeof(TGridCompute) == ZOL_CHARGE_GRID, "TGridCompute record");

// ---- managers and Any values ----
ZOL_API _TAnyMan* ZOL_NewAnyMan(const char* name, ZOL_AnyCreateFn create, ZOL_AnyFreeFn free, void* fourth,
                                ZOL_AnyDispatchFn dispatch, void* user);
ZOL_API void ZOL_FreeAnyMan(_TAnyMan* man);
ZOL_API void ZOL_GetAnyMan(_TAnyMan* man, char** name, ZOL_AnyCreateFn* create, ZOL_AnyFreeFn* free, void** fourth,
                           ZOL_AnyDispatchFn* dispatch, void** user);
ZOL_API void ZOL_RegisterAnyMan(const char* name, _TAnyMan* man);
ZOL_API _TAnyMan* ZOL_FindAnyMan(const char* name);
ZOL_API void ZOL_AnyManInit(void);
ZOL_API void ZOL_AnyManCleanup(void);
ZOL_API int ZOL_AnyManFetchAll(_TAnyMan*** out);

ZOL_API _TAny* ZOL_NewAny(ZOL_State* L, const char* className, void* argument, int flag);
ZOL_API _TAny* ZOL_NewAnyEx(ZOL_State* L, const char* className, void* argument, int flag);
ZOL_API _TAny* ZOL_NewAnyWithData(ZOL_State* L, const char* className, void* data);
ZOL_API _TAny* ZOL_NewAnyWithDataEx(ZOL_State* L, _TAnyMan* man, void* data);
ZOL_API void ZOL_SetTypeAny(ZOL_State* L, TObject* v, _TAny* any);
ZOL_API void ZOL_AnyAddRef(_TAny* any);
ZOL_API _TAny* ZOL_FreeAny(ZOL_State* L, _TAny* any, int tag);
ZOL_API bool ZOL_AnyCheck(const TObject* v);
ZOL_API _TAny* ZOL_GetAny(const TObject* v);
ZOL_API void* ZOL_GetDataFromAny(_TAny* any);
ZOL_API void ZOL_SetDataToAny(_TAny* any, void* data);
ZOL_API _TAnyMan* ZOL_GetAnyManFromAny(_TAny* any);
ZOL_API bool ZOL_isZOLClass(const TObject* v, const char* className, void** outData);
ZOL_API uint64_t ZOL_FindAnyByName(ZOL_State* L, TObject* value, const char* className);

// ---- weak values ----
ZOL_API TWeakRecord* ZOL_NewWeakPtr(ZOL_State* L, void* target);
ZOL_API void ZOL_FreeWeakPtr(ZOL_State* L, TWeakRecord* record);
ZOL_API int ZOL_MakeWeakObject(ZOL_State* L, const TObject* src, TObject* dst);
ZOL_API int ZOL_GetFromWeakObject(ZOL_State* L, TObject* weak, TObject* dst);

// ---- graphs ----
ZOL_API TGraph* ZOL_NewGraph(ZOL_State* L, const char* name, uint32_t kind);
ZOL_API TBIGGraph* ZOL_NewBGraph(ZOL_State* L);
ZOL_API void ZOL_FreeGraph(ZOL_State* L, TGraph* g);
ZOL_API void ZOL_FreeBGraph(ZOL_State* L, TBIGGraph* g);

// Releases a graph or graph group at scope end.
class GuardGraph {
 public:
  GuardGraph(void* graph, ZOL_State* L, bool isGroup) : graph_(graph), L_(L), group_(isGroup) {}
  ~GuardGraph();
  GuardGraph(const GuardGraph&) = delete;
  GuardGraph& operator=(const GuardGraph&) = delete;

 private:
  void* graph_;
  ZOL_State* L_;
  bool group_;
};

// ---- grid compute ----
ZOL_API TGridCompute* ZOL_NewGridCompute(ZOL_State* L, const TGridComputeOps* ops);
ZOL_API TGridCompute* ZOL_FreeGridCompute(ZOL_State* L, TGridCompute* grid, int64_t a, int64_t b);
ZOL_API void ZOL_PeekGrid(ZOL_State* L, TObject* v, int flag);
// Replaces a tag-19 value by its result.
ZOL_API int ZOL_CalcGridCompute(TObject* v);

// ---- helper registry ----
ZOL_API void ZOL_DoManInit(void);
ZOL_API int ZOL_RegisterDoMan(const char* name, int64_t value);
ZOL_API int64_t ZOL_FindDoMan(const char* name);

// Calls a host's own definition of this function with (1, 2.0); 0 when only
// this module's definition exists.
ZOL_API int ZOL_InsideCPUCallOp(void);

namespace zol {
// A host operation on L, or 0 without a state or hook.
inline uint64_t CallHook(ZOL_State* L, int op, uint64_t arg, uint64_t extra = 0) {
  return (L && L->hook) ? L->hook(L, op, arg, extra) : 0;
}
}  // namespace zol
