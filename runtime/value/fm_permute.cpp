// Dimension permutations of fixed arrays. Result element r takes source
// element s with s[perm[k]] = r[k]. The result is written in order; the two
// innermost result dimensions are copied in tiles, so a source read across
// lines stays within a few cache lines at a time.
#include "runtime/value/fm_permute.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "runtime/base/alloc.h"
#include "runtime/base/huge_pages.h"
#include "runtime/value/release.h"

namespace {

constexpr uint64_t kTile = 32;

template <typename T>
void Tile2D(T* dst, const char* src, uint64_t na, uint64_t nb, uint64_t sa, uint64_t sb) {
  if (sb == sizeof(T)) {
    for (uint64_t i = 0; i < na; ++i) memcpy(dst + i * nb, src + i * sa, nb * sizeof(T));
    return;
  }
  for (uint64_t i0 = 0; i0 < na; i0 += kTile) {
    uint64_t i1 = std::min(na, i0 + kTile);
    for (uint64_t j0 = 0; j0 < nb; j0 += kTile) {
      uint64_t j1 = std::min(nb, j0 + kTile);
      for (uint64_t i = i0; i < i1; ++i) {
        const char* row = src + i * sa;
        T* out = dst + i * nb;
        for (uint64_t j = j0; j < j1; ++j) memcpy(&out[j], row + j * sb, sizeof(T));
      }
    }
  }
}

// dst: the result's elements in order; rsizes: its sizes; stride[k]: source
// bytes between consecutive indices of result dimension k.
template <typename T>
void PermutedCopy(T* dst, const char* src, int32_t dims, const uint64_t* rsizes, const uint64_t* stride) {
  if (dims == 1) {
    for (uint64_t j = 0; j < rsizes[0]; ++j) memcpy(&dst[j], src + j * stride[0], sizeof(T));
    return;
  }
  int32_t outer = dims - 2;
  uint64_t na = rsizes[dims - 2], nb = rsizes[dims - 1];
  uint64_t block = na * nb;
  std::vector<uint64_t> idx(static_cast<size_t>(outer), 0);
  uint64_t off = 0;
  for (;;) {
    Tile2D(dst, src + off, na, nb, stride[dims - 2], stride[dims - 1]);
    dst += block;
    int32_t k = outer - 1;
    for (; k >= 0; --k) {
      if (++idx[k] < rsizes[k]) {
        off += stride[k];
        break;
      }
      off -= (rsizes[k] - 1) * stride[k];
      idx[k] = 0;
    }
    if (k < 0) return;
  }
}

int Permute(ZOL_State* L, TFixedMatrix* fm, const std::vector<int32_t>& perm, const std::vector<uint64_t>& rsizes,
            TObject* out) {
  int32_t dims = static_cast<int32_t>(rsizes.size());
  // Every element is written below, so the buffer needs no zero fill; a large
  // one asks for huge pages, which saves most page faults of the first write.
  void* base = nullptr;
  if (fm->bufsize) {
    base = ZOL_Malloc(fm->bufsize);
    if (!base) return 0;
    zol::AdviseHugePages(base, size_t(fm->bufsize));
  }
  TFixedMatrix* res = ZOL_CreateFixedMatrix(L, dims, rsizes.data(), fm->type, base, false, 0);
  if (!res) {
    ZOL_Free(base);
    return 0;
  }
  if (fm->bufsize) {
    std::vector<uint64_t> stride(static_cast<size_t>(dims));
    for (int32_t k = 0; k < dims; ++k)
      stride[k] = perm[k] < fm->dims ? ZOL_FMGetRawLineSize(fm, perm[k]) : ZOL_FMGetElementsize(fm);
    const char* src = static_cast<const char*>(ZOL_FMGetBuffer(fm));
    if (fm->type == ZOL_FM_INT32)
      PermutedCopy(static_cast<int32_t*>(ZOL_FMGetBuffer(res)), src, dims, rsizes.data(), stride.data());
    else
      PermutedCopy(static_cast<int64_t*>(ZOL_FMGetBuffer(res)), src, dims, rsizes.data(), stride.data());
  }
  // out may hold fm itself: it is released only once the result is complete.
  ZOL_FreeObjectContent(L, out);
  out->tag = ZOL_TFIXEDMATRIX;
  out->value.fm = res;
  out->aux = 0;
  out->own = ZOL_OWN_OWNED;
  return 1;
}

}  // namespace

int ZOL_FMTransPose(ZOL_State* L, TFixedMatrix* fm, TObject* out) {
  if (!fm || !out) return 0;
  std::vector<int32_t> perm;
  std::vector<uint64_t> rsizes;
  if (fm->dims == 1) {
    // n becomes n x 1: result (i, 0) = fm (i); the second dimension has no source.
    perm = {0, 1};
    rsizes = {fm->sizes[0], 1};
  } else {
    for (int32_t k = fm->dims - 1; k >= 0; --k) {
      perm.push_back(k);
      rsizes.push_back(fm->sizes[k]);
    }
  }
  return Permute(L, fm, perm, rsizes, out);
}

int ZOL_FMDimExchange(ZOL_State* L, TFixedMatrix* fm, int32_t d1, int32_t d2, TObject* out) {
  if (!fm || !out || d1 < 0 || d2 < 0 || d1 >= fm->dims || d2 >= fm->dims || d1 == d2) return 0;
  std::vector<int32_t> perm(static_cast<size_t>(fm->dims));
  std::vector<uint64_t> rsizes(fm->sizes, fm->sizes + fm->dims);
  for (int32_t k = 0; k < fm->dims; ++k) perm[k] = k;
  std::swap(perm[d1], perm[d2]);
  std::swap(rsizes[d1], rsizes[d2]);
  return Permute(L, fm, perm, rsizes, out);
}
