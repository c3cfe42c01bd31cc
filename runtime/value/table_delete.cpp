// Element and field deletion with renumbering.
#include "runtime/value/table_delete.h"

#include <cstring>
#include <vector>

#include "runtime/value/fixedmatrix.h"
#include "runtime/value/lcore.h"
#include "runtime/value/lstate.h"
#include "runtime/value/ltable.h"
#include "runtime/value/matrix.h"
#include "runtime/value/release.h"
#include "runtime/value/stream/gcache.h"

namespace {

// The tag a value is judged by: a global-cache reference by its cached value.
int JudgedTag(TObject* v) {
  if (v->tag == ZOL_TGLOBALCACHE) {
    TObject* c = zol::GlobalCacheValue(ZOL_AsGlobalCache(v));
    // A reference with nothing cached counts as nil, a tag that both callers turn away with 0.
    return c ? static_cast<int>(c->tag) : static_cast<int>(ZOL_TNIL);
  }
  return v->tag;
}

// Physical row 0 holds the column headings, so data row r sits at row r + 1: with 3 columns, data
// row 1 starts at cell 6. Widening before the multiplication keeps the offset from overflowing 32
// bits.
inline TObject* Cell(TMatrix* m, int64_t row, int64_t col) {
  return &m->cells[static_cast<uint64_t>(row) * static_cast<uint64_t>(m->cols) + static_cast<uint64_t>(col)];
}

int DeleteMatrixRow(ZOL_State* L, TMatrix* m, TObject* key) {
  if (m->lock) {
    zolp_error(L, "deleteindex locked");
    return 0;
  }
  if (!ZOL_NumberCheck(key) || !m->cells) return 0;
  int64_t r = ZOL_AsInt64(key);
  if (r < 0 || r >= m->rows) return 0;
  uint64_t cols = static_cast<uint64_t>(m->cols);
  TObject* row = Cell(m, r + 1, 0);
  for (uint64_t c = 0; c < cols; ++c) ZOL_FreeObjectContent(L, &row[c]);
  uint64_t after = static_cast<uint64_t>(m->rows - 1 - r) * cols;
  // With 4 rows, 3 columns and r = 1, cells 9 to 14 slide down to 6 to 11. The ranges can overlap,
  // hence memmove.
  memmove(static_cast<void*>(row), row + cols, after * sizeof(TObject));
  TObject* last = Cell(m, m->rows, 0);
  // The bitwise move leaves the last row as a second copy of the one before it; setting it to nil
  // keeps each value with one owner. If r was the last row, nothing moved and this clears the
  // freed cells.
  for (uint64_t c = 0; c < cols; ++c) zol::SetNil(&last[c]);
  m->rows -= 1;
  return 1;
}

int DeleteFMIndex(ZOL_State* L, TObject* v, TObject* key) {
  TFixedMatrix* fm = v->value.fm;
  if (!fm) return 0;
  if (fm->locks) {
    zolp_error(L, "deleteindex locked");
    return 0;
  }
  if (!ZOL_NumberCheck(key)) return 0;
  int64_t i = ZOL_AsInt64(key);
  if (i < 0 || static_cast<uint64_t>(i) >= fm->sizes[0]) return 0;
  return ZOL_FMDeleteIndex(L, fm, static_cast<uint64_t>(i));
}

// Moves a value record whole, leaving an owned nil behind.
inline void MoveValue(TObject* dst, TObject* src) {
  // The old content of dst is overwritten without being released, so dst must be a slot that owns
  // nothing, such as one just made in a fresh table.
  memcpy(static_cast<void*>(dst), src, sizeof(TObject));
  zol::SetNil(src);
}

// Builds the renumbered table beside h instead of editing keys in place, since a node's place
// depends on its key. String entries go first, in strIndex order, which keeps their insertion
// order. With k = 2, integer keys 1, 2, 3, 5 become 1, 2, 4, and the value under the old 2 stays
// behind in h.
int DeleteShifted(ZOL_State* L, Hash* h, int64_t k) {
  Hash* fresh = ZOL_NewHashEx(L, h->size, h->strCapacity);
  try {
    for (int32_t i = 0; i < h->strCount; ++i) {
      Node* n = h->strIndex[i];
      MoveValue(ZOL_HashSet(L, fresh, &n->key), &n->val);
    }
    for (int32_t i = 0; i < h->size; ++i) {
      Node* n = &h->node[i];
      int64_t key;
      if (n->key.tag == ZOL_TINT)
        key = n->key.value.i;
      else if (n->key.tag == ZOL_TINT64)
        key = n->key.value.i64;
      else
        continue;
      if (key == k) continue;
      MoveValue(ZOL_HashSetInt64(L, fresh, key < k ? key : key - 1), &n->val);
    }
  } catch (...) {
    // fresh is sized like h, so no insertion should need memory; if one
    // does, what was moved is released with it rather than leaked.
    ZOL_GCFreeTable(L, fresh);
    throw;
  }
  // The caller keeps its own Hash pointer and gets no new one back, so the result has to end up
  // inside h itself.
  ZOL_SwapHash(L, h, fresh);
  ZOL_GCFreeTable(L, fresh);  // the old contents: only the value under k is left
  return 1;
}

int DeleteTableIndex(ZOL_State* L, Hash* h, TObject* key, bool shift) {
  if (h->locks) {
    zolp_error(L, "deleteindex locked");
    return 0;
  }
  if (!shift || !ZOL_NumberCheck(key)) return ZOL_DeleteIndex(L, h, key, nullptr);
  return DeleteShifted(L, h, ZOL_AsInt64(key));
}

// Removes the heading from the name-to-position map, closes the gap in every row, and with shift
// also renumbers integer headings. The map and the heading row must agree afterwards, because
// lookups by name go through the map.
int DeleteMatrixColumn(ZOL_State* L, TMatrix* m, TObject* field, bool shift) {
  if (m->lock) {
    zolp_error(L, "deletefield locked");
    return 0;
  }
  if (!m->columns) return 0;
  TObject* slot = ZOL_HashGet(L, m->columns, field);
  if (!slot || slot->tag != ZOL_TINT) return 0;
  int64_t col = slot->value.i;
  if (col < 0 || col >= m->cols || !m->cells) return 0;
  ZOL_DeleteIndex(L, m->columns, field, nullptr);
  for (int32_t i = 0; i < m->columns->size; ++i) {
    Node* n = &m->columns->node[i];
    // Columns to the right of the removed one move one place left in the cells, so their recorded
    // positions follow.
    if (n->key.tag != ZOL_TNIL && n->val.tag == ZOL_TINT && n->val.value.i > col) n->val.value.i--;
  }
  uint64_t cols = static_cast<uint64_t>(m->cols);
  uint64_t total = static_cast<uint64_t>(m->rows + 1) * cols;
  uint64_t out = 0;
  // Compacts in place: out is at most i, so no unread cell is overwritten. With 3 columns, one
  // data row and col = 1, cells 1 and 4 are freed, cells 0, 2, 3, 5 land in 0 to 3, and the two
  // leftover cells become nil. The heading row is included in total.
  for (uint64_t i = 0; i < total; ++i) {
    if (i % cols == static_cast<uint64_t>(col)) {
      ZOL_FreeObjectContent(L, &m->cells[i]);
      continue;
    }
    if (out != i) memcpy(static_cast<void*>(&m->cells[out]), &m->cells[i], sizeof(TObject));
    ++out;
  }
  for (uint64_t i = out; i < total; ++i) zol::SetNil(&m->cells[i]);
  m->cols -= 1;
  if (shift && ZOL_NumberCheck(field)) {
    double f = ZOL_AsDouble(field);
    bool changed = false;
    for (int32_t c = 0; c < m->cols; ++c) {
      TObject* head = &m->cells[c];
      if (head->tag == ZOL_TINT && head->value.i > f) {
        head->value.i--;
        changed = true;
      }
    }
    if (changed) {
      // Headings are the keys of the map, so changing them makes it stale and it is rebuilt from
      // the heading row. Deleting 2 from headings 1, 2, 3, 4 leaves 1, 3, 4, which become 1, 2, 3.
      Hash* fresh = ZOL_NewHash(L, m->cols);
      for (int32_t c = 0; c < m->cols; ++c) ZOL_SetInt(L, ZOL_HashSet(L, fresh, &m->cells[c]), c);
      Hash* old = m->columns;
      m->columns = fresh;
      ZOL_GCFreeTable(L, old);
    }
  }
  return 1;
}

}  // namespace

int ZOL_DeleteIndex2(ZOL_State* L, TObject* v, TObject* key, bool shift) {
  if (!v || !key) return 0;
  // The type is judged before ZOL_StaticToVariable so that an unsupported value is refused
  // untouched. The switch then reads v->tag again, because tag may describe a cached value and not
  // v itself.
  int tag = JudgedTag(v);
  if (tag != ZOL_THASH && tag != ZOL_TMATRIX && tag != ZOL_TFIXEDMATRIX) return 0;
  ZOL_StaticToVariable(L, v);
  switch (v->tag) {
    case ZOL_TMATRIX:
      return v->value.m ? DeleteMatrixRow(L, v->value.m, key) : 0;
    case ZOL_TFIXEDMATRIX:
      return DeleteFMIndex(L, v, key);
    case ZOL_THASH:
      return v->value.h ? DeleteTableIndex(L, v->value.h, key, shift) : 0;
    default:
      return 0;
  }
}

int ZOL_DeleteField(ZOL_State* L, TObject* v, TObject* field, bool shift) {
  if (!v || !field) return 0;
  int tag = JudgedTag(v);
  if (tag != ZOL_THASH && tag != ZOL_TMATRIX) return 0;
  ZOL_StaticToVariable(L, v);
  if (v->tag == ZOL_TMATRIX) return v->value.m ? DeleteMatrixColumn(L, v->value.m, field, shift) : 0;
  if (v->tag != ZOL_THASH || !v->value.h) return 0;
  Hash* h = v->value.h;
  if (h->locks) {
    zolp_error(L, "deletefield locked");
    return 0;
  }
  // A row without the field is not a failure; a locked row is, and stops.
  for (int32_t i = 0; i < h->size; ++i) {
    Node* n = &h->node[i];
    if (n->key.tag == ZOL_TNIL || n->val.tag != ZOL_THASH || !n->val.value.h) continue;
    if (n->val.value.h->locks) {
      zolp_error(L, "deleteindex locked");
      return 0;
    }
    // The result is ignored because rows may lack the field. Rows handled before a locked one is
    // met keep their deletion even though the call then returns 0.
    ZOL_DeleteIndex2(L, &n->val, field, shift);
  }
  return 1;
}
