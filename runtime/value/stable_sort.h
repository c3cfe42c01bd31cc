#pragma once
// Stable merge sort for comparators that need not be a strict weak order
// (the value comparator reads texts as numbers case by case). Every index it
// touches is bounded by the range, whatever the comparator answers. It takes
// a buffer of half the items; when that cannot be had it halves the request,
// and with no buffer at all it merges in place by rotations.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace zol {
namespace stable_detail {

template <typename T, typename Less>
void InsertionSort(T* a, size_t n, Less& less) {
  for (size_t i = 1; i < n; ++i) {
    T x = a[i];
    size_t j = i;
    while (j > 0 && less(x, a[j - 1])) {
      a[j] = a[j - 1];
      --j;
    }
    a[j] = x;
  }
}

// Merges a[0, n1) and a[n1, n1 + n2) with a buffer of min(n1, n2) items.
template <typename T, typename Less>
void MergeWithBuffer(T* a, size_t n1, size_t n2, T* buf, Less& less) {
  if (n1 <= n2) {
    memcpy(static_cast<void*>(buf), a, n1 * sizeof(T));
    size_t i = 0, j = n1, k = 0, end = n1 + n2;
    while (i < n1 && j < end) {
      if (less(a[j], buf[i]))
        a[k++] = a[j++];
      else
        a[k++] = buf[i++];
    }
    while (i < n1) a[k++] = buf[i++];
  } else {
    memcpy(static_cast<void*>(buf), a + n1, n2 * sizeof(T));
    size_t i = n1, j = n2, k = n1 + n2;
    while (i > 0 && j > 0) {
      if (less(buf[j - 1], a[i - 1]))
        a[--k] = a[--i];
      else
        a[--k] = buf[--j];
    }
    while (j > 0) a[--k] = buf[--j];
  }
}

template <typename T, typename Less>
void Merge(T* a, size_t n1, size_t n2, T* buf, size_t bufSize, Less& less) {
  while (n1 && n2) {
    if (std::min(n1, n2) <= bufSize) return MergeWithBuffer(a, n1, n2, buf, less);
    if (n1 + n2 == 2) {
      if (less(a[1], a[0])) std::swap(a[0], a[1]);
      return;
    }
    // Split the longer run in half, find the cut of the other by binary
    // search (bounded by its run), rotate and merge the two halves.
    T* cut1;
    T* cut2;
    size_t len11, len22;
    if (n1 > n2) {
      len11 = n1 / 2;
      cut1 = a + len11;
      cut2 = std::lower_bound(a + n1, a + n1 + n2, *cut1, less);
      len22 = static_cast<size_t>(cut2 - (a + n1));
    } else {
      len22 = n2 / 2;
      cut2 = a + n1 + len22;
      cut1 = std::upper_bound(a, a + n1, *cut2, less);
      len11 = static_cast<size_t>(cut1 - a);
    }
    T* mid = std::rotate(cut1, a + n1, cut2);
    // Recurse on the smaller side, loop on the larger.
    size_t l1 = len11 + len22, l2 = (n1 - len11) + (n2 - len22);
    if (l1 <= l2) {
      Merge(a, len11, len22, buf, bufSize, less);
      a = mid;
      n1 -= len11;
      n2 -= len22;
    } else {
      Merge(mid, n1 - len11, n2 - len22, buf, bufSize, less);
      n1 = len11;
      n2 = len22;
    }
  }
}

template <typename T, typename Less>
void Sort(T* a, size_t n, T* buf, size_t bufSize, Less& less) {
  if (n <= 16) return InsertionSort(a, n, less);
  size_t h = n / 2;
  Sort(a, h, buf, bufSize, less);
  Sort(a + h, n - h, buf, bufSize, less);
  if (!less(a[h], a[h - 1])) return;  // already in order
  Merge(a, h, n - h, buf, bufSize, less);
}

}  // namespace stable_detail

// Sorts a[0, n) stably by less. T must be trivially copyable.
template <typename T, typename Less>
void StableSort(T* a, size_t n, Less less) {
  static_assert(std::is_trivially_copyable<T>::value, "items are moved as bytes");
  if (n < 2) return;
  size_t want = (n + 1) / 2;
  T* buf = nullptr;
  while (want > 0) {
    buf = static_cast<T*>(std::malloc(want * sizeof(T)));
    if (buf) break;
    want /= 2;
  }
  stable_detail::Sort(a, n, buf, buf ? want : 0, less);
  std::free(buf);
}

// The same with a buffer of at most bufItems items (tests of the halving path).
template <typename T, typename Less>
void StableSortWithBuffer(T* a, size_t n, T* buf, size_t bufItems, Less less) {
  static_assert(std::is_trivially_copyable<T>::value, "items are moved as bytes");
  stable_detail::Sort(a, n, buf, buf ? bufItems : 0, less);
}

}  // namespace zol
