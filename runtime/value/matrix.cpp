/*
 * Keeps matrix values as one block of cells, with the header row of column keys first, and a hash
 * that maps a column key to its column number. A keyed lookup turns the row key into an integer
 * and the column key into a number through the hash, then addresses cell (row + 1) * cols +
 * column. Resizing changes the row count only, so the header and the hash stay as they were built.
 * The state is charged for the block plus its closing byte and later uncharged from capacity, so
 * capacity must change together with the block.
 */
#include "runtime/value/matrix.h"

#include <cmath>
#include <cstring>
#include <cstdlib>
#include <string>

#include "runtime/base/alloc.h"
#include "runtime/text/zolv2g.h"
#include "runtime/value/fixedmatrix.h"
#include "runtime/value/lcore.h"
#include "runtime/value/lstate.h"
#include "runtime/value/ltable.h"
#include "runtime/value/records.h"
#include "runtime/value/release.h"
#include "runtime/value/stream/gcache.h"

namespace {

const uint64_t kCell = sizeof(TObject);

using zol::Charge;
using zol::SetNil;
using zol::Uncharge;

// Bytes of (rows + 1) x cols cells, or UINT64_MAX when that passes the limit.
uint64_t BlockBytes(int64_t rows, int64_t cols) {
  // The extra row is the header: 2 rows by 3 columns make 9 cells, or 162 bytes at 18 bytes a
  // cell. A result other than UINT64_MAX also fits the int32_t capacity field.
  if (rows < 0 || cols < 0) return UINT64_MAX;
  // Two 31-bit counts times 18 can wrap 64 bits: bound the cell count first.
  uint64_t cells = static_cast<uint64_t>(rows + 1) * static_cast<uint64_t>(cols);
  if (cells > ZOL_MATRIX_LIMIT / kCell) return UINT64_MAX;
  uint64_t b = cells * kCell;
  if (b + 1 >= ZOL_MATRIX_LIMIT) return UINT64_MAX;
  return b;
}

TMatrix* MatrixOf(const TObject* v) { return (v && v->tag == ZOL_TMATRIX) ? v->value.m : nullptr; }

// Row number of a row key. Only numbers (and a reference to one cell of a
// fixed array) name rows; anything else is refused.
bool RowOf(const TObject* key, int32_t* out) {
  // A false return leaves *out unset, so callers must test the result before they read the row.
  if (!key) return false;
  int64_t r;
  switch (key->tag) {
    case ZOL_TINT:
      *out = key->value.i;
      return true;
    case ZOL_TREAL: {
      double d = key->value.d;
      // Written as a negated range test so that NaN is refused too. The open bounds are those for
      // which truncation toward zero still fits an int32_t: 2147483647.5 becomes 2147483647, and
      // -0.5 becomes row 0.
      if (!(d > -2147483649.0 && d < 2147483648.0)) return false;
      *out = static_cast<int32_t>(d);
      return true;
    }
    case ZOL_TINT64:
      r = key->value.i64;
      break;
    case ZOL_TFMREF: {
      TObject cell;
      // The referenced cell's value is put through the same rules, so a cell holding 3.7 names row
      // 3.
      if (!ZOL_FMRefIsCell(key, &cell)) return false;
      return RowOf(&cell, out);
    }
    default:
      return false;
  }
  if (r < INT32_MIN || r > INT32_MAX) return false;
  *out = static_cast<int32_t>(r);
  return true;
}

// Column number of a column key, or -1.
int32_t ColumnOf(ZOL_State* L, TMatrix* m, const TObject* colKey) {
  if (!m->columns || !colKey) return -1;
  TObject* slot = ZOL_HashGet(L, m->columns, colKey);
  if (!slot || slot->tag != ZOL_TINT) return -1;
  int32_t c = slot->value.i;
  // The number from the table is checked against cols before it is used as an offset into the
  // cells.
  return (c >= 0 && c < m->cols) ? c : -1;
}

// first and count are in cells, not bytes. The cells' contents are released while the block itself
// stays allocated.
void ReleaseCells(ZOL_State* L, TObject* cells, uint64_t first, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) ZOL_FreeObjectContent(L, &cells[first + i]);
}

}  // namespace

TMatrix* ZOL_NewMatrix(ZOL_State* L) {
  TMatrix* m = static_cast<TMatrix*>(ZOL_Malloc(sizeof(TMatrix)));
  if (!m) return nullptr;
  // Zeroed refs means a single holder, since refs counts only the extra ones. The charge below is
  // given back by ZOL_FreeMatrix.
  memset(m, 0, sizeof(TMatrix));
  m->owner = L;
  Charge(L, ZOL_CHARGE_MATRIX);
  return m;
}

void ZOL_InitMatrix(ZOL_State* L, TMatrix* m) {
  if (!m) return;
  // Overwrites the record without releasing anything, so it must not hold cells or a column table
  // yet.
  memset(m, 0, sizeof(TMatrix));
  m->owner = L;
  Charge(L, ZOL_CHARGE_MATRIX);
}

int ZOL_CreateMatrix(ZOL_State* L, TObject* obj, int32_t cols, int32_t rows, Hash* headers) {
  // Size checks and the block allocation come before obj is touched: a failure up to there leaves
  // its old value in place, while a later one has already released it.
  if (!obj || cols <= 0 || rows < 0) return 0;
  uint64_t bytes = BlockBytes(rows, cols);
  if (bytes == UINT64_MAX) return 0;
  TObject* cells = static_cast<TObject*>(ZOL_Malloc(bytes + 1));
  if (!cells) return 0;
  reinterpret_cast<char*>(cells)[bytes] = 0;
  uint64_t n = bytes / kCell;
  // Each cell must be a valid nil from the start, because a failure halfway through the header
  // releases the whole block.
  for (uint64_t i = 0; i < n; ++i) SetNil(&cells[i]);

  // The header table may live inside obj: hold it while obj is released.
  if (headers) ++headers->refs;
  // The destructor gives the hold back on each way out: normal return, the jump to fail, or an
  // exception.
  struct HeadersHold {
    Hash* h;
    ~HeadersHold() {
      if (h) ZOL_GCFreeTable(h->owner, h);
    }
  } hold{headers};
  ZOL_FreeObjectContent(L, obj);
  TMatrix* m = ZOL_NewMatrix(L);
  if (!m) {
    ZOL_Free(cells);
    return 0;
  }
  obj->tag = ZOL_TMATRIX;
  obj->value.m = m;
  obj->aux = 0;
  obj->own = ZOL_OWN_OWNED;
  m->rows = rows;
  m->cols = cols;
  m->cells = cells;
  // capacity leaves out the closing byte but the charge includes it: 162 and 163 for 2 rows by 3
  // columns.
  m->capacity = static_cast<int32_t>(bytes);
  Charge(L, bytes + 1);
  // Out of memory below throws: the half-built matrix goes, obj is left nil.
  try {
    m->columns = ZOL_NewHash(L, headers ? static_cast<int32_t>(headers->size / 4) : cols);

    for (int32_t c = 0; c < cols; ++c) {
      TObject* head = &cells[c];
      TObject* slot = nullptr;
      // Without headers the columns are keyed 0 to cols - 1. Clearing u64 first gives the unused
      // upper half of the value a defined content.
      if (!headers) {
        head->tag = ZOL_TINT;
        head->value.u64 = 0;
        head->value.i = c;
        slot = ZOL_HashSetInt(L, m->columns, c);
      } else {
        // Headers are read at the integer keys 0 to cols - 1; a gap counts as nil and fails the
        // whole creation.
        TObject* hv = ZOL_HashGetInt(headers, c);
        int32_t key = 0;
        std::string text;
        bool isText = false;
        switch (hv ? static_cast<int>(hv->tag) : static_cast<int>(ZOL_TNIL)) {
          case ZOL_TINT:
            key = hv->value.i;
            break;
          case ZOL_TREAL: {
            double d = hv->value.d;
            // The same range rule as in RowOf. Fractions are cut off, so headers 1.2 and 1.9 both
            // become key 1 and the second is refused as a repeat.
            if (!(d > -2147483649.0 && d < 2147483648.0)) goto fail;
            key = static_cast<int32_t>(d);
            break;
          }
          case ZOL_TINT64:
            key = static_cast<int32_t>(static_cast<uint64_t>(hv->value.i64));
            break;
          case ZOL_TSTRING: {
            const char* s = hv->value.s ? hv->value.s : "";
            size_t len = hv->aux > 0 ? static_cast<size_t>(hv->aux - 1) : strlen(s);
            text.assign(s, len);
            isText = true;
            break;
          }
          case ZOL_TWSTRING:
            // Wide names are converted to narrow text, so the header cell and the column key are
            // both stored as narrow strings.
            text = zolv2g::Char16ToString(hv->value.ws, hv->aux > 0 ? static_cast<int>(hv->aux - 1) : 0);
            isText = true;
            break;
          default:
            goto fail;
        }
        if (isText) {
          // The header cell owns its own copy of the name, and is marked as owner so that
          // releasing the cell frees it. aux counts the terminator.
          char* copy = ZOL_StrdupEx(text.data(), text.size());
          if (!copy) goto fail;
          head->tag = ZOL_TSTRING;
          head->value.s = copy;
          head->aux = static_cast<int64_t>(text.size() + 1);
          head->own = ZOL_OWN_OWNED;
          Charge(L, text.size() + 1);
          slot = ZOL_HashSetSZStringEx(L, m->columns, text.data(), text.size());
        } else {
          head->tag = ZOL_TINT;
          head->value.u64 = 0;
          head->value.i = key;
          slot = ZOL_HashSetInt(L, m->columns, key);
        }
      }
      // A slot already filled in this loop holds its column number as an integer. With headers 5,
      // 5 the second pass finds the slot of key 5 holding 0 and stops.
      if (!slot || slot->tag == ZOL_TINT) goto fail;  // a repeated column key
      ZOL_SetInt(L, slot, c);
    }
  } catch (...) {
    ZOL_FreeObjectContent(L, obj);
    throw;
  }
  return 1;
fail:
  ZOL_FreeObjectContent(L, obj);
  return 0;
}

// Sets the number of data rows to n; the header row is kept even for n = 0. The block may move, so
// cell pointers taken earlier must not be used afterwards.
int ZOL_Matrix_Resize(ZOL_State* L, TObject* mobj, int32_t n) {
  TMatrix* m = MatrixOf(mobj);
  if (!m || n < 0) return 0;
  if (n == m->rows) return 1;
  uint64_t cols = static_cast<uint64_t>(m->cols);
  if (n > m->rows) {
    uint64_t need = BlockBytes(n, m->cols);
    if (need == UINT64_MAX) return 0;
    if (need > static_cast<uint64_t>(m->capacity) || (!m->cells && need)) {
      TObject* nb = static_cast<TObject*>(ZOL_Realloc2(m->cells, need + 1));
      if (!nb) return 0;
      reinterpret_cast<char*>(nb)[need] = 0;
      // A matrix without a block was never charged for one, hence the zero.
      Uncharge(L, m->cells ? static_cast<uint64_t>(m->capacity) + 1 : 0);
      Charge(L, need + 1);
      m->cells = nb;
      m->capacity = static_cast<int32_t>(need);
    }
    // Only the new rows are set to nil. Growing 3 columns from 2 to 4 rows fills cells 9 to 14.
    uint64_t from = static_cast<uint64_t>(m->rows + 1) * cols;
    uint64_t to = static_cast<uint64_t>(n + 1) * cols;
    for (uint64_t i = from; i < to; ++i) SetNil(&m->cells[i]);
    m->rows = n;
    return 1;
  }
  // The mirror case: going from 4 rows to 2 with 3 columns releases 6 cells from cell 9 on. This
  // must happen before the block shrinks, while those cells can still be reached.
  uint64_t first = static_cast<uint64_t>(n + 1) * cols;
  uint64_t count = static_cast<uint64_t>(m->rows - n) * cols;
  if (m->cells) ReleaseCells(L, m->cells, first, count);
  uint64_t need = static_cast<uint64_t>(n + 1) * cols * kCell;
  if (m->cells) {
    TObject* nb = static_cast<TObject*>(ZOL_Realloc2(m->cells, need + 1));
    if (!nb) return 0;
    reinterpret_cast<char*>(nb)[need] = 0;
    Uncharge(L, static_cast<uint64_t>(m->capacity) + 1);
    Charge(L, need + 1);
    m->cells = nb;
    m->capacity = static_cast<int32_t>(need);
  }
  m->rows = n;
  return 1;
}

// Returns the cell for the caller to write, adding rows up to the asked one if needed. Rows are
// added before the column is looked up, so an unknown column gives null with the matrix already
// grown.
TObject* ZOL_Matrix_Set(ZOL_State* L, TObject* mobj, const TObject* rowKey, const TObject* colKey) {
  TMatrix* m = MatrixOf(mobj);
  int32_t r;
  if (!m || !RowOf(rowKey, &r) || r < 0) return nullptr;
  if (r >= m->rows) {
    // The lock matters only for growth; cells of existing rows are still handed out.
    if (m->lock) {
      zolp_error(L, "matrix locked");
      return nullptr;
    }
    // INT32_MAX is refused first because r + 1 would overflow.
    if (r == INT32_MAX || !ZOL_Matrix_Resize(L, mobj, r + 1)) return nullptr;
  }
  int32_t c = ColumnOf(L, m, colKey);
  if (c < 0 || r >= m->rows) return nullptr;
  // The + 1 steps over the header: row 1, column 2 of 3 columns is cell 8.
  return &m->cells[static_cast<uint64_t>(r + 1) * static_cast<uint64_t>(m->cols) + static_cast<uint64_t>(c)];
}

// Never grows the matrix. A miss gives the nil object instead of null, so callers can read the
// result without a null test.
TObject* ZOL_Matrix_Get(ZOL_State* L, TObject* mobj, const TObject* rowKey, const TObject* colKey) {
  TMatrix* m = MatrixOf(mobj);
  int32_t r;
  if (!m || !m->columns || !RowOf(rowKey, &r) || r < 0 || r >= m->rows) return get_zolO_nilobj();
  int32_t c = ColumnOf(L, m, colKey);
  if (c < 0) return get_zolO_nilobj();
  return &m->cells[static_cast<uint64_t>(r + 1) * static_cast<uint64_t>(m->cols) + static_cast<uint64_t>(c)];
}

// Takes a column number, not a column key, so the hash is not consulted; out of range gives null.
TObject* ZOL_Matrix_Get2(ZOL_State*, TObject* value, int32_t row, int32_t col) {
  TMatrix* m = MatrixOf(value);
  if (!m || !m->cells || row < 0 || row >= m->rows || col < 0 || col >= m->cols) return nullptr;
  return &m->cells[static_cast<uint64_t>(row + 1) * static_cast<uint64_t>(m->cols) + static_cast<uint64_t>(col)];
}

// outCells points at the header row, so data row 0 starts cols cells further on. For a value that
// is no matrix the outputs are left untouched.
uint32_t ZOL_Matrix_GetSize(ZOL_State*, const TObject* v, int32_t* outCols, TObject** outCells) {
  TMatrix* m = MatrixOf(v);
  if (!m) return 0xFFFFFFFFu;
  if (outCols) *outCols = m->cols;
  if (outCells) *outCells = m->cells;
  return static_cast<uint32_t>(m->rows);
}

// Empties the matrix but keeps the record with its owner, refs and lock.
void ZOL_ClearMatrix(ZOL_State* L, TMatrix* m) {
  if (!m) return;
  if (m->cells) {
    // The count needs the old rows and cols, so they are reset only after the cells are released.
    uint64_t n = static_cast<uint64_t>(m->rows + 1) * static_cast<uint64_t>(m->cols);
    ReleaseCells(L, m->cells, 0, n);
    ZOL_Free(m->cells);
    Uncharge(L, static_cast<uint64_t>(m->capacity) + 1);
  }
  m->rows = 0;
  m->cols = 0;
  m->cells = nullptr;
  m->capacity = 0;
  Hash* cols = m->columns;
  m->columns = nullptr;
  if (cols) ZOL_GCFreeTable(L ? L : cols->owner, cols);
}

void ZOL_FreeMatrix(ZOL_State* L, TMatrix* m) {
  if (!m) return;
  // With refs at 2, the first two calls only count down and the third frees the matrix.
  if (m->refs > 0) {
    --m->refs;
    return;
  }
  ZOL_ClearMatrix(L, m);
  ZOL_Free(m);
  Uncharge(L, ZOL_CHARGE_MATRIX);
}

// Plain counter changes. ZOL_MatrixDecRef never frees, and each decrement needs an earlier
// increment, as the counters are unsigned.
uint64_t ZOL_MatrixAddRef(TMatrix* m) { return ++m->refs; }
uint64_t ZOL_MatrixDecRef(TMatrix* m) { return --m->refs; }
uint64_t ZOL_MatrixLock(TMatrix* m) { return ++m->lock; }
uint64_t ZOL_MatrixUnLock(TMatrix* m) { return --m->lock; }
uint64_t ZOL_MatrixRefs(TMatrix* m) { return m->refs; }
uint64_t ZOL_MatrixLocked(TMatrix* m) { return m->lock; }

// Copies the whole matrix into a record that must hold no cells or columns yet, since its fields
// are overwritten. The source state comes from src->owner, not from the second argument.
int ZOL_DupMatrixEx(ZOL_State* L, ZOL_State*, TMatrix* dst, TMatrix* src) {
  if (!dst || !src) return 0;
  ZOL_State* from = src->owner;
  dst->rows = src->rows;
  dst->cols = src->cols;
  // A cleared source has no cells block; its copy still gets the
  // terminating byte, so an empty matrix copies as an empty matrix.
  uint64_t bytes = src->cells ? static_cast<uint64_t>(src->capacity) : 0;
  dst->capacity = static_cast<int32_t>(bytes);
  TObject* cells = static_cast<TObject*>(ZOL_Malloc(bytes + 1));
  if (!cells) {
    dst->rows = 0;
    dst->cols = 0;
    dst->capacity = 0;
    dst->cells = nullptr;
    return 0;
  }
  reinterpret_cast<char*>(cells)[bytes] = 0;
  uint64_t slots = bytes / kCell;
  for (uint64_t i = 0; i < slots; ++i) SetNil(&cells[i]);
  dst->cells = cells;
  Charge(L, bytes + 1);
  uint64_t used = static_cast<uint64_t>(src->rows + 1) * static_cast<uint64_t>(src->cols);
  // Keeps the copy inside the new block when the source has no cells.
  if (used > slots) used = slots;
  for (uint64_t i = 0; i < used; ++i) ZOL_DupObjectEx(L, from, &cells[i], &src->cells[i], true);
  if (src->columns) {
    // Across states the table is filled through ZOL_DupHashEx, which is given both states.
    if (src->columns->owner == L) {
      dst->columns = ZOL_NewHashFromHash(L, src->columns);
      ZOL_DupNewHashFromHash(L, dst->columns, src->columns);
    } else {
      dst->columns = ZOL_NewHash(L, src->columns->size / 4);
      ZOL_DupHashEx(L, from, dst->columns, src->columns);
    }
  }
  return 1;
}

int ZOL_DupMatrix(ZOL_State* L, TMatrix* dst, TMatrix* src) { return ZOL_DupMatrixEx(L, L, dst, src); }

// Gives dst the column layout and row count of src, with data cells left nil. A global cache value
// is looked through to the matrix it refers to.
int DupMatrixStruct(ZOL_State* L, TObject* dst, TObject* src) {
  if (!src) abort();  // a programming error
  TMatrix* m = nullptr;
  VqGlobalCache* cache = nullptr;
  if (src->tag == ZOL_TGLOBALCACHE) {
    cache = ZOL_AsGlobalCache(src);
    TObject* cached = ZOL_GetObjectRef(src);
    // Getting src itself back means no cached value was reached, so m stays null and the call
    // returns 0.
    if (cached != src) m = MatrixOf(cached);
  } else {
    m = MatrixOf(src);
  }
  if (!m || m->cols <= 0) return 0;
  // dst may be src itself: hold the source while dst is rebuilt.
  if (cache)
    ZOL_GlobalCacheIncRef(L, cache);
  else
    ++m->refs;
  // Undoes whichever hold was taken. If dst was the last other holder of the source, the matrix is
  // freed here, after its header and columns have been copied.
  struct Hold {
    ZOL_State* L;
    TMatrix* m;
    VqGlobalCache* cache;
    ~Hold() {
      if (cache)
        ZOL_GlobalCacheDecRef(L, cache, 0);
      else
        ZOL_FreeMatrix(m->owner, m);
    }
  } hold{L, m, cache};
  // Build without headers, then put the source's header row and column
  // table in place of the defaults.
  if (!ZOL_CreateMatrix(L, dst, m->cols, m->rows, nullptr)) return 0;
  TMatrix* d = dst->value.m;
  ZOL_State* from = m->owner;
  // The default header cells are plain integers that own nothing, so they can be overwritten
  // without a release.
  for (int32_t c = 0; c < m->cols; ++c) ZOL_DupObjectEx(L, from, &d->cells[c], &m->cells[c], true);
  // The default table has to go, or the keys 0 to cols - 1 would still name columns beside the
  // copied ones.
  if (m->columns) {
    ZOL_GCFreeTable(L, d->columns);
    d->columns = ZOL_NewHash(L, m->columns->size / 4);
    ZOL_DupHashEx(L, from, d->columns, m->columns);
  }
  return 1;
}
