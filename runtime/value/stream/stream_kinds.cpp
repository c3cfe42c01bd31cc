// Stream forms of matrices, fixed arrays and graphs.
#include <cstring>

#include "runtime/value/fixedmatrix.h"
#include "runtime/value/ltable.h"
#include "runtime/value/matrix.h"
#include "runtime/value/stream/stream_internal.h"

namespace zol_stream {

void WriteMatrix(ZOL_State* L, TObject* v, TStream* s, int digits, int opts) {
  TMatrix* m = v->value.m;
  int32_t cols = m ? m->cols : 0;
  int32_t rows = m ? m->rows : 0;
  if (!m || !m->cells || cols <= 0 || rows < 0) {
    PutU32(s, m ? static_cast<uint32_t>(cols) : 0);
    PutU32(s, 0);
    return;
  }
  PutU32(s, static_cast<uint32_t>(cols));
  PutU32(s, static_cast<uint32_t>(rows));
  // The header row is stored ahead of the data rows, hence rows + 1: 3 columns and 2 rows give 9
  // cells, the first 3 being headers. Widening before the addition keeps the largest int32 row
  // count from overflowing.
  uint64_t cells = (static_cast<uint64_t>(rows) + 1) * static_cast<uint64_t>(cols);
  for (uint64_t i = 0; i < cells; ++i) ZOL_WriteObjToStrm(L, &m->cells[i], s, 0, digits, opts);
}

// Reads what WriteMatrix wrote in two phases: the header row goes into a temporary table from
// which the matrix is created, then the data cells are read straight into the matrix.
void ReadMatrix(ReadContext& rc, ZOL_State* L, TObject* obj, TStream* s) {
  int32_t cols = GetI32(s);
  int32_t rows = GetI32(s);
  if (cols < 1 || rows < 0) Malformed();
  // Every cell takes at least one byte: refuse shapes the input cannot hold before allocating.
  uint64_t cells = (static_cast<uint64_t>(rows) + 1) * static_cast<uint64_t>(cols);
  // The subtraction cannot wrap: the two GetI32 calls have just proved that position does not pass
  // size.
  if (cells > s->size - s->position) Malformed();
  TObject headers;
  GuardTObject hg(L, &headers, false);
  ZOL_ForceTable(L, &headers, cols);
  for (int32_t c = 0; c < cols; ++c) {
    // Headers are keyed from 0, so column c of the stream becomes integer key c.
    TObject* slot = ZOL_HashSetInt(L, headers.value.h, c);
    ReadValue(rc, L, slot, s);
  }
  if (!ZOL_CreateMatrix(L, obj, cols, rows, headers.value.h) || obj->tag != ZOL_TMATRIX) Malformed();
  TMatrix* m = obj->value.m;
  // The loop below indexes cells by the shape from the stream, so the created matrix must have
  // exactly that shape or the writes would run past its array.
  if (!m || !m->cells || m->cols != cols || m->rows != rows) Malformed();
  // Data starts after the header row; with 3 columns the first cell read here is cells[3].
  uint64_t first = static_cast<uint64_t>(cols);
  for (uint64_t i = first; i < cells; ++i) ReadValue(rc, L, &m->cells[i], s);
}

// Checks the whole shape against the remaining input before allocating, and sets obj only once the
// elements are copied, so a refused array leaves obj untouched.
void ReadFixedMatrix(ReadContext&, ZOL_State* L, TObject* obj, TStream* s) {
  int32_t type = GetI32(s);
  int32_t dims = GetI32(s);
  if (type != ZOL_FM_INT32 && type != ZOL_FM_DOUBLE && type != ZOL_FM_INT64) Malformed();
  // This bound also protects the fixed-size sizes array filled below.
  if (dims < 1 || dims > ZOL_FM_MAXDIMS) Malformed();
  Need(s, 8 * static_cast<uint64_t>(dims));
  uint64_t sizes[ZOL_FM_MAXDIMS];
  uint64_t product = 1;
  bool empty = false;
  for (int32_t d = 0; d < dims; ++d) {
    int64_t n = GetI64(s);
    if (n < 0) Malformed();
    sizes[d] = static_cast<uint64_t>(n);
    if (n == 0) empty = true;
  }
  // A zero size makes the element count 0 whatever the others are, and it must skip the loop
  // below, which divides by each size.
  if (empty) {
    product = 0;
  } else {
    for (int32_t d = 0; d < dims; ++d) {
      // Dividing first detects overflow without causing it. Sizes 3 and 4 pass and give product
      // 12.
      if (product > static_cast<uint64_t>(INT64_MAX) / sizes[d]) Malformed();
      product *= sizes[d];
    }
  }
  uint64_t esize = type == ZOL_FM_INT32 ? 4 : 8;
  uint64_t left = s->size - s->position;
  // Compared in elements so that product * esize cannot overflow: with 50 bytes left and 4-byte
  // elements, 50 / 4 = 12, so 12 elements pass and 13 are refused.
  if (product > left / esize) Malformed();
  uint64_t bytes = product * esize;
  TFixedMatrix* fm = ZOL_CreateFixedMatrix(L, dims, sizes, type, nullptr, false, 0);
  if (!fm) Malformed();
  if (bytes) {
    void* buf = ZOL_FMGetBuffer(fm);
    if (!buf || fm->bufsize != bytes) {
      // obj does not hold the array yet, so it has to be freed here before the throw.
      ZOL_FreeFixedMatrix(L, fm);
      Malformed();
    }
    std::memcpy(buf, Cur(s), bytes);
  }
  obj->value.fm = fm;
  obj->aux = 0;
  obj->tag = ZOL_TFIXEDMATRIX;
  s->position += bytes;
}

}  // namespace zol_stream

using namespace zol_stream;

// Writes type, dimension count and sizes, then the raw elements. digits and opts are merely handed
// down and never applied, so reals in a fixed array keep their exact bits whatever precision the
// caller asked for.
void ZOL_FIXEDMATRIXToStream(ZOL_State* L, TFixedMatrix* fm, TStream* s, int digits, int opts) {
  if (!fm) {
    // A missing array travels as an empty one.
    PutU32(s, ZOL_FM_INT32);
    PutU32(s, 1);
    PutI64(s, 0);
    return;
  }
  PutU32(s, static_cast<uint32_t>(fm->type));
  PutU32(s, static_cast<uint32_t>(fm->dims));
  uint64_t product = 1;
  bool overflow = false;
  for (int32_t d = 0; d < fm->dims; ++d) {
    PutI64(s, static_cast<int64_t>(fm->sizes[d]));
    // The flag stays set because a wrapped product can look small again after later
    // multiplications. Zero sizes are left out of the test to avoid dividing by zero.
    if (fm->sizes[d] != 0 && product > UINT64_MAX / fm->sizes[d]) overflow = true;
    product *= fm->sizes[d];
  }
  uint64_t esize = fm->type == ZOL_FM_INT32 ? 4 : 8;
  if (overflow || product > UINT64_MAX / esize) throw int(kErrSizeLimit);
  uint64_t bytes = product * esize;
  // The first test keeps size + bytes within int64_t, which the cast in the second one relies on.
  if (bytes > static_cast<uint64_t>(INT64_MAX) - s->size ||
      ZOL_CheckMaxStreamSize(static_cast<int64_t>(s->size + bytes)))
    throw int(kErrSizeLimit);
  if (bytes == 0) return;
  // An array without a parent goes out in a single write of its whole buffer.
  if (!fm->parent) {
    s->Write(ZOL_FMGetBuffer(fm), bytes);
    return;
  }
  // A view is written line by line so the stream holds its own elements in row-major order.
  ZOL_FMDIMToStream(L, fm, 0, 0, ZOL_FMGetRawLineSize(fm, 0), s, digits, opts);
}

// Recurses one dimension per level and writes a run of elements at the last one. lineSize is the
// distance between neighbours in dimension dim. For a 2 by 3 view of doubles with lineSize 40, the
// runs start at offsets 0 and 40 and each writes 3 * 8 = 24 bytes.
void ZOL_FMDIMToStream(ZOL_State* L, TFixedMatrix* fm, int dim, uint64_t offset, uint64_t lineSize, TStream* s,
                       int digits, int opts) {
  uint64_t esize = fm->type == ZOL_FM_INT32 ? 4 : 8;
  if (dim >= fm->dims - 1) {
    s->Write(ZOL_FMGetBufferByOffset(fm, offset), fm->sizes[fm->dims - 1] * esize);
    return;
  }
  uint64_t next = ZOL_FMGetRawLineSize(fm, dim + 1);
  for (uint64_t i = 0; i < fm->sizes[dim]; ++i)
    ZOL_FMDIMToStream(L, fm, dim + 1, offset + i * lineSize, next, s, digits, opts);
}

void ZOL_GraphToStream(ZOL_State* L, TStream* s, TGraph* g, int digits) {
  PutU32(s, g->kind);
  char name[32];
  // The full 32 bytes are written, so the tail after the name is zeroed rather than left as stack
  // contents. Copying at most 31 bytes keeps a terminator.
  std::memset(name, 0, sizeof name);
  size_t n = strnlen(g->name, 31);
  std::memcpy(name, g->name, n);
  s->Write(name, sizeof name);
  ZOL_TableToStream(L, g->first, s, digits, 0);
  // The second table uses the packed form, unlike the first, and ReadGraphBody decodes them in the
  // same way and order.
  ZOL_PackedTableToStream(L, g->second, s, digits);
}

namespace zol_stream {
void ReadGraphBody(ReadContext& c, ZOL_State* L, TStream* s, TGraph* g) {
  // One check covers the whole header: 4 bytes of kind and 32 of name.
  Need(s, 36);
  uint32_t kind;
  std::memcpy(&kind, Cur(s), 4);
  g->kind = kind;
  std::memcpy(g->name, Cur(s) + 4, 32);
  // The input may fill all 32 bytes, so the terminator is forced.
  g->name[31] = 0;
  s->position += 36;
  ReadTableBody(c, L, s, g->first);
  ReadPackedBody(c, L, s, g->second);
}
}  // namespace zol_stream

void ZOL_StreamToGraph(ZOL_State* L, TStream* s, TGraph* g) {
  struct Args {
    ZOL_State* L;
    TStream* s;
    TGraph* g;
  } a{L, s, g};
  // Called inside a running read, this joins it and shares its budget and depth; otherwise it
  // starts a new read at s's position.
  InRead(
      L, s,
      [](ReadContext& c, void* p) {
        Args* a = static_cast<Args*>(p);
        ReadGraphBody(c, a->L, a->s, a->g);
      },
      &a);
}

// There is no header: the two tables simply follow each other, both in the unpacked form.
void ZOL_BigGraphToStream(ZOL_State* L, TStream* s, TBIGGraph* g, int digits) {
  ZOL_TableToStream(L, g->first, s, digits, 0);
  ZOL_TableToStream(L, g->second, s, digits, 0);
}

void ZOL_StreamToBigGraph(ZOL_State* L, TStream* s, TBIGGraph* g) {
  struct Args {
    ZOL_State* L;
    TStream* s;
    TBIGGraph* g;
  } a{L, s, g};
  InRead(
      L, s,
      [](ReadContext& c, void* p) {
        Args* a = static_cast<Args*>(p);
        // Both tables are read within one InRead call, so they count against the same budget.
        ReadTableBody(c, a->L, a->s, a->g->first);
        ReadTableBody(c, a->L, a->s, a->g->second);
      },
      &a);
}
