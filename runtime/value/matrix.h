#pragma once
// Matrices (tag 17): a header row of column keys and data rows of TObject cells.
#include <cstdint>

#include "runtime/base/export.h"
#include "runtime/value/lobject.h"

struct TMatrix {
  int32_t rows;  // data rows
  int32_t cols;
  TObject* cells;    // (rows + 1) x cols cells, header row first, then a zero byte
  int32_t capacity;  // bytes of cells without the terminating byte
  Hash* columns;     // column key -> column number (tag 0)
  uint64_t refs;     // extra holders
  uint64_t lock;     // a locked matrix cannot grow through ZOL_Matrix_Set
  ZOL_State* owner;
};
static_assert(sizeof(TMatrix) == 56, "TMatrix record");

// Cells block with its terminating byte must stay below this.
enum : uint64_t { ZOL_MATRIX_LIMIT = 0x7FFFFFFCu };

ZOL_API TMatrix* ZOL_NewMatrix(ZOL_State* L);
ZOL_API void ZOL_InitMatrix(ZOL_State* L, TMatrix* m);
ZOL_API int ZOL_CreateMatrix(ZOL_State* L, TObject* obj, int32_t cols, int32_t rows, Hash* headers);
ZOL_API int ZOL_Matrix_Resize(ZOL_State* L, TObject* mobj, int32_t n);
ZOL_API TObject* ZOL_Matrix_Set(ZOL_State* L, TObject* mobj, const TObject* rowKey, const TObject* colKey);
ZOL_API TObject* ZOL_Matrix_Get(ZOL_State* L, TObject* mobj, const TObject* rowKey, const TObject* colKey);
ZOL_API TObject* ZOL_Matrix_Get2(ZOL_State* L, TObject* value, int32_t row, int32_t col);
ZOL_API void ZOL_ClearMatrix(ZOL_State* L, TMatrix* m);
ZOL_API void ZOL_FreeMatrix(ZOL_State* L, TMatrix* m);
ZOL_API int ZOL_DupMatrixEx(ZOL_State* L, ZOL_State* Lsrc, TMatrix* dst, TMatrix* src);
ZOL_API int ZOL_DupMatrix(ZOL_State* L, TMatrix* dst, TMatrix* src);
ZOL_API int DupMatrixStruct(ZOL_State* L, TObject* dst, TObject* src);

// Holders and locks.
ZOL_API uint64_t ZOL_MatrixAddRef(TMatrix* m);
ZOL_API uint64_t ZOL_MatrixDecRef(TMatrix* m);
ZOL_API uint64_t ZOL_MatrixLock(TMatrix* m);
ZOL_API uint64_t ZOL_MatrixUnLock(TMatrix* m);
ZOL_API uint64_t ZOL_MatrixRefs(TMatrix* m);
ZOL_API uint64_t ZOL_MatrixLocked(TMatrix* m);
// Rows of a matrix value (0xFFFFFFFF when not a matrix).
ZOL_API uint32_t ZOL_Matrix_GetSize(ZOL_State* L, const TObject* v, int32_t* outCols, TObject** outCells);
