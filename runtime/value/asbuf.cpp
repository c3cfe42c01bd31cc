// Native packing of values.
#include "runtime/value/asbuf.h"

#include <cstring>

#include "runtime/value/guards.h"
#include "runtime/value/ltable.h"
#include "runtime/value/matrix.h"
#include "runtime/value/records.h"
#include "runtime/value/stream/stream.h"
#include "runtime/value/table_keys.h"

namespace {

// Fills a field of size bytes up to align with zeros. ZOL_AsBufEx lets through no align above 8,
// so at most 7 bytes are missing and the eight zeros suffice: a bool under align 8 gets 7, a
// double under align 4 gets none.
void Pad(TStream& out, int align, int size) {
  static const char zeros[8] = {0};
  if (align > size) out.Write(zeros, static_cast<unsigned long>(align - size));
}

template <typename T>
void Field(TStream& out, T x, int align) {
  out.Write(&x, sizeof(T));
  Pad(out, align, static_cast<int>(sizeof(T)));
}

// Declared ahead because the recursion is mutual: "1" and "2" formats go from here to PackArray
// and PackTable2, which come back for each element.
int Pack(ZOL_State* L, TObject* obj, const char* fmt, int align, TStream& out, int* counts, int* rowBytes);

// The format of element j of an array format whose element characters start
// at chars (chars[0] is element 0's). Null at the end of the format; rep keeps
// a repeated format once "." was met; refused is set for "." at element 0.
const char* ElementFormat(const char* chars, int64_t j, const char** rep, bool* refused) {
  // Once a repeat is set, j no longer indexes the text, so it may run far past the end of the
  // format.
  if (*rep) return *rep;
  char c = chars[j];  // chars[j - 1] was a character, so this is within the text
  if (c == 0) return nullptr;
  // With "1if." element 0 is i and element 1 is f; at j = 2 the "." points rep one character back,
  // so elements 2, 3 and later are all f.
  if (c == '.') {
    if (j == 0) {
      *refused = true;
      return nullptr;
    }
    *rep = chars + j - 1;
    return *rep;
  }
  return chars + j;
}

int PackArray(ZOL_State* L, TObject* obj, const char* fmt, int align, TStream& out, int* counts) {
  if (!counts) return 0;
  Node** keys = nullptr;
  int32_t n = 0;
  ZOL_GetIndexes(L, obj, &keys, &n, true);
  GuardFreePtr hold(&keys);
  const char* rep = nullptr;
  int packed = 0;
  for (int32_t k = 0; k < n; ++k) {
    Node* node = keys[k];
    if (node->key.tag != ZOL_TINT && node->key.tag != ZOL_TINT64) continue;  // integer keys only
    bool refused = false;
    // The format position follows packed, not k, so a skipped key uses up no format character.
    const char* ef = ElementFormat(fmt + 1, packed, &rep, &refused);
    if (refused) return 0;
    // The format ended without a repeat: "1if" packs two elements at most and leaves the rest out
    // without refusing.
    if (!ef) break;
    // The null rowBytes makes a "2" format inside an element refuse. A nested "1" is allowed and
    // writes its own counts[0], which the store after the loop replaces with the outer count.
    if (!Pack(L, &node->val, ef, align, out, counts, nullptr)) return 0;
    ++packed;
  }
  counts[0] = packed;
  return 1;
}

int PackTable2(ZOL_State* L, TObject* obj, const char* fmt, int align, TStream& out, int* counts, int* rowBytes) {
  if (!counts || !rowBytes) return 0;
  int rowsPacked = 0, firstCells = 0;
  if (obj->tag == ZOL_TMATRIX) {
    TMatrix* m = obj->value.m;
    int32_t rows = m ? m->rows : 0, cols = m ? m->cols : 0;
    for (int32_t r = 0; r < rows; ++r) {
      // Row width is measured as growth of the stream, since out may already hold bytes from
      // earlier calls.
      uint64_t start = out.size;
      const char* rep = nullptr;
      int cells = 0;
      for (int32_t c = 0; c < cols; ++c) {
        bool refused = false;
        const char* ef = ElementFormat(fmt + 1, c, &rep, &refused);
        if (refused) return 0;
        if (!ef) break;
        // Data rows start one row into cells: with cols = 3, row 0 column 1 is cells[4]. The casts
        // keep the product in 64 bits.
        TObject* cell =
            &m->cells[static_cast<uint64_t>(r + 1) * static_cast<uint64_t>(cols) + static_cast<uint64_t>(c)];
        if (!Pack(L, cell, ef, align, out, counts, nullptr)) return 0;
        ++cells;
      }
      if (r == 0) {
        *rowBytes = static_cast<int>(out.size - start);
        firstCells = cells;
      }
      ++rowsPacked;
    }
    counts[0] = rowsPacked;
    counts[1] = firstCells;
    return 1;
  }
  // A value that is neither matrix nor hash succeeds with zero counts, appends nothing and leaves
  // rowBytes as it was.
  if (obj->tag != ZOL_THASH) {
    counts[0] = counts[1] = 0;
    return 1;
  }
  Node** rows = nullptr;
  int32_t nrows = 0;
  ZOL_GetIndexes(L, obj, &rows, &nrows, true);
  GuardFreePtr holdRows(&rows);
  TObject fields;
  GuardTObject holdFields(L, &fields, false);
  Node** cols = nullptr;
  int32_t ncols = 0;
  ZOL_GetFields(L, obj, &fields, &cols, &ncols, true, true);
  GuardFreePtr holdCols(&cols);
  for (int32_t r = 0; r < nrows; ++r) {
    Node* row = rows[r];
    if (row->key.tag != ZOL_TINT && row->key.tag != ZOL_TINT64) continue;
    uint64_t start = out.size;
    const char* rep = nullptr;
    int cells = 0;
    for (int32_t c = 0; c < ncols; ++c) {
      bool refused = false;
      const char* ef = ElementFormat(fmt + 1, c, &rep, &refused);
      if (refused) return 0;
      if (!ef) break;
      // A row that is not a table packs the nil object in each column the format covers, so it
      // still takes its place among the rows.
      TObject* cell = get_zolO_nilobj();
      if (row->val.tag == ZOL_THASH && row->val.value.h) cell = ZOL_HashGet(L, row->val.value.h, &cols[c]->key);
      if (!Pack(L, cell, ef, align, out, counts, nullptr)) return 0;
      ++cells;
    }
    // Tests rowsPacked rather than r, because rows without an integer key may have been skipped
    // before the first packed one.
    if (rowsPacked == 0) {
      *rowBytes = static_cast<int>(out.size - start);
      firstCells = cells;
    }
    ++rowsPacked;
  }
  counts[0] = rowsPacked;
  counts[1] = firstCells;
  return 1;
}

int Pack(ZOL_State* L, TObject* obj, const char* fmt, int align, TStream& out, int* counts, int* rowBytes) {
  switch (fmt[0]) {
    case 'i':
      Field<int32_t>(out, ZOL_AsInt(obj), align);
      return 1;
    case 'f':
      Field<float>(out, static_cast<float>(ZOL_AsDouble(obj)), align);
      return 1;
    case 'b':
      Field<uint8_t>(out, ZOL_AsBool(obj) ? 1 : 0, align);
      return 1;
    case 'F':
      Field<double>(out, ZOL_AsDouble(obj), align);
      return 1;
    case 'I':
    case 'P':
      Field<int64_t>(out, ZOL_AsInt64(obj), align);
      return 1;
    case 's':
      Field<const char*>(out, ZOL_AsString(obj), align);
      return 1;
    // Length and pointer are padded separately: with 8-byte pointers, align 8 gives 4 + 4 zero
    // bytes + 8 = 16, and align 1 gives 12.
    case 'S': {
      int64_t len = ZOL_StringLen(obj);
      Field<uint32_t>(out, static_cast<uint32_t>(len), align);
      Field<const char*>(out, ZOL_AsString(obj), align);
      return 1;
    }
    case '1':
      return PackArray(L, obj, fmt, align, out, counts);
    case '2':
      return PackTable2(L, obj, fmt, align, out, counts, rowBytes);
    default:
      return 0;
  }
}

}  // namespace

int ZOL_AsBufEx(ZOL_State* L, TObject* obj, const char* format, int align, TStream& out, int* counts, int* rowBytes) {
  if (!format || !obj) return 0;
  if (align == 0) align = 1;
  if (align != 1 && align != 2 && align != 4 && align != 8) return 0;
  return Pack(L, obj, format, align, out, counts, rowBytes);
}

void* ZOL_AsBuf(ZOL_State* L, TObject* obj, const char* format, int align, int* counts, int* rowBytes) {
  TStream out;
  if (!ZOL_AsBufEx(L, obj, format, align, out, counts, rowBytes) || out.size == 0) return nullptr;
  // Hands the stream's buffer to the caller without a copy; the fields are cleared so that the
  // stream no longer refers to it when it goes out of scope.
  void* p = out.data;
  out.data = nullptr;
  out.size = out.capacity = out.position = 0;
  return p;
}
