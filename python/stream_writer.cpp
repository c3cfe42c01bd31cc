#include "python/stream_writer.h"

#include <cxxabi.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "python/text_convert.h"
#include "python/value_bridge.h"
#include "runtime/value/lstate.h"
#include "runtime/value/stream/stream.h"

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace util {

namespace {

// Past the largest block the C heap keeps in its arenas (its mmap threshold tops out at 32 MiB).
constexpr size_t kHugeFrom = size_t(32) << 20;

[[noreturn]] void Unable() { throw std::runtime_error("Unable encode to stream!"); }

class Writer {
 public:
  Writer() : L_(ZOL_GetGlobalL()) {}
  ~Writer() {
    Py_XDECREF(buf_);
    for (auto& e : gbk_) Py_DECREF(e.first);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void Value(PyObject* o);
  py::bytes Finish() {
    if (!buf_) Reserve(0);
    if (_PyBytes_Resize(&buf_, static_cast<Py_ssize_t>(size_)) < 0) throw py::error_already_set();
    PyObject* out = buf_;
    buf_ = nullptr;
    return py::reinterpret_steal<py::bytes>(out);
  }

 private:
  // Leaves one level of nesting, as the value-tree route does (RecursionError when too deep).
  struct Nest {
    Nest() {
      if (Py_EnterRecursiveCall(" while converting a Python object to a ZOL value")) throw py::error_already_set();
    }
    ~Nest() { Py_LeaveRecursiveCall(); }
  };

  void Reserve(size_t more) {
    if (buf_ && cap_ - size_ >= more) return;
    size_t cap = cap_ ? cap_ : 4096;
    while (cap - size_ < more) cap *= 2;
    if (!buf_) {
      buf_ = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(cap));
      if (!buf_) throw py::error_already_set();
    } else if (_PyBytes_Resize(&buf_, static_cast<Py_ssize_t>(cap)) < 0) {
      throw py::error_already_set();
    }
    data_ = PyBytes_AS_STRING(buf_);
    cap_ = cap;
    AdviseHuge();
  }
  // A large output is written once from end to end: its pages are faulted in by 2 MiB. A block
  // this large has a mapping of its own, which is advised whole: splitting it would stop the next
  // growth from moving its pages (mremap) and make it copy them.
  void AdviseHuge() {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (cap_ < kHugeFrom) return;
    const uintptr_t page = 4096;
    const uintptr_t lo = reinterpret_cast<uintptr_t>(data_) & ~(page - 1);
    const uintptr_t hi = (reinterpret_cast<uintptr_t>(data_) + cap_ + 1 + page - 1) & ~(page - 1);  // and its NUL
    madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
#endif
  }
  void Put(const void* p, size_t n) {
    Reserve(n);
    std::memcpy(data_ + size_, p, n);
    size_ += n;
  }
  template <typename T>
  void PutTagged(uint8_t tag, T v) {
    Reserve(1 + sizeof v);
    data_[size_] = static_cast<char>(tag);
    std::memcpy(data_ + size_ + 1, &v, sizeof v);
    size_ += 1 + sizeof v;
  }
  void PutText(uint8_t tag, std::string_view t) {
    Reserve(6 + t.size());
    data_[size_] = static_cast<char>(tag);
    uint32_t n = static_cast<uint32_t>(t.size());
    std::memcpy(data_ + size_ + 1, &n, 4);
    if (!t.empty()) std::memcpy(data_ + size_ + 5, t.data(), t.size());
    data_[size_ + 5 + t.size()] = 0;
    size_ += 6 + t.size();
  }
  // The GBK bytes of a str: ASCII as it is, other texts converted once per object.
  std::string_view Gbk(PyObject* s);
  void Sequence(PyObject* o);
  // False, with nothing written, when the dict has a key that is not a text or two keys with
  // the same GBK bytes (the value-tree route decides those).
  bool Dict(PyObject* o);
  // Whether k may be written as the next key of the dict whose keys start at keys_[base]: a text
  // of nonempty GBK bytes unlike those of the keys before it; if so it joins them.
  bool KeyFits(PyObject* k, size_t base, std::unordered_set<std::string_view>& seen);
  void ByValueTree(PyObject* o);

  ZOL_State* L_;
  PyObject* buf_ = nullptr;
  char* data_ = nullptr;
  size_t size_ = 0, cap_ = 0;
  std::unordered_map<PyObject*, std::string> gbk_;  // texts that are not ASCII, by object
  // The last texts looked up in gbk_, by address: a column repeats a few texts over its rows.
  struct Recent {
    PyObject* obj = nullptr;
    std::string_view gbk;
  };
  Recent recent_[64];
  struct Key {
    py::object obj;  // holds the text its view may point into
    std::string_view gbk;
  };
  std::vector<Key> keys_;  // the keys of the dicts being written, outermost first
};

std::string_view Writer::Gbk(PyObject* s) {
  Py_ssize_t n = 0;
  if (PyUnicode_IS_READY(s) && PyUnicode_IS_ASCII(s)) {
    n = PyUnicode_GET_LENGTH(s);
    return std::string_view(static_cast<const char*>(PyUnicode_DATA(s)), static_cast<size_t>(n));
  }
  Recent& r = recent_[(reinterpret_cast<uintptr_t>(s) >> 4) & 63];
  if (r.obj == s) return r.gbk;
  auto it = gbk_.find(s);
  if (it == gbk_.end()) {
    const char* utf8 = PyUnicode_AsUTF8AndSize(s, &n);
    if (!utf8) throw py::error_already_set();
    std::string gbk = UTF8ToGBK(std::string(utf8, static_cast<size_t>(n)));
    // Kept for the whole write (views of it are held), with a reference, so that no other text
    // can take the object's address meanwhile.
    Py_INCREF(s);
    it = gbk_.emplace(s, std::move(gbk)).first;
  }
  r.obj = s;
  r.gbk = it->second;
  return r.gbk;
}

void Writer::ByValueTree(PyObject* o) {
  ValueHolder v(L_);
  if (!to_object_impl(L_, o, v.get())) Unable();
  TStream* s = ZOL_ObjToStrm(L_, v.get(), 0, -1);
  if (!s) Unable();
  try {
    Put(s->data, static_cast<size_t>(s->size));
  } catch (...) {
    ZOL_DelStrm(s);
    throw;
  }
  ZOL_DelStrm(s);
}

void Writer::Sequence(PyObject* o) {
  // A snapshot, as the value-tree route takes: converting an element may run Python code.
  py::object items = py::reinterpret_steal<py::object>(PySequence_Tuple(o));
  if (!items) throw py::error_already_set();
  const Py_ssize_t n = PyTuple_GET_SIZE(items.ptr());
  PutTagged<uint32_t>(ZOL_THASH, static_cast<uint32_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PutTagged<int32_t>(ZOL_TINT, static_cast<int32_t>(i));
    Value(PyTuple_GET_ITEM(items.ptr(), i));
  }
}

bool Writer::KeyFits(PyObject* k, size_t base, std::unordered_set<std::string_view>& seen) {
  if (!PyUnicode_Check(k)) return false;
  const std::string_view key = Gbk(k);
  if (key.empty()) return false;
  const size_t count = keys_.size() - base;
  if (count < 16) {
    for (size_t j = base; j < keys_.size(); ++j)
      if (keys_[j].gbk == key) return false;
  } else {
    if (count == 16)
      for (size_t j = base; j < keys_.size(); ++j) seen.insert(keys_[j].gbk);
    if (!seen.insert(key).second) return false;
  }
  keys_.push_back(Key{py::reinterpret_borrow<py::object>(k), key});
  return true;
}

bool Writer::Dict(PyObject* o) {
  const Py_ssize_t n = PyDict_Size(o);
  const size_t start = size_;
  // This dict's keys sit on the stack above base while its values (and their dicts) are written.
  const size_t base = keys_.size();
  struct Pop {
    std::vector<Key>& keys;
    size_t base;
    ~Pop() { keys.resize(base); }
  } pop{keys_, base};
  std::unordered_set<std::string_view> seen;  // past 16 keys
  PutTagged<uint32_t>(ZOL_THASH, static_cast<uint32_t>(n));
  PyObject *k, *v;
  Py_ssize_t pos = 0;
  while (PyDict_Next(o, &pos, &k, &v)) {
    if (keys_.size() - base == static_cast<size_t>(n)) Unable();  // the dict grew while its values were written
    if (!KeyFits(k, base, seen)) {
      size_ = start;
      return false;
    }
    PutText(ZOL_TSTRINGINDEX, keys_.back().gbk);
    py::object value = py::reinterpret_borrow<py::object>(v);
    try {
      Value(value.ptr());
    } catch (abi::__forced_unwind&) {
      throw;  // the finalising interpreter ends this thread: no Python object may be touched
    } catch (...) {
      // A key the direct road cannot write sends the whole dict to the value-tree route before
      // any value is looked at, whatever a value would have raised.
      while (PyDict_Next(o, &pos, &k, &v))
        if (!KeyFits(k, base, seen)) {
          size_ = start;
          return false;
        }
      throw;
    }
  }
  if (keys_.size() - base != static_cast<size_t>(n)) Unable();  // it shrank meanwhile
  return true;
}

void Writer::Value(PyObject* o) {
  if (ZOL_CheckMaxStreamSize(static_cast<int64_t>(size_))) Unable();
  if (o == Py_None) {
    Reserve(1);
    data_[size_++] = static_cast<char>(ZOL_TNIL);
    return;
  }
  if (Py_IS_TYPE(o, &PyBool_Type)) {
    PutTagged<int32_t>(ZOL_TINT, o == Py_True ? 1 : 0);
    return;
  }
  if (PyLong_Check(o)) {
    int overflow = 0;
    long long x = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (overflow || (x == -1 && PyErr_Occurred())) {
      PyErr_Clear();
      ByValueTree(o);  // raises the value-tree route's error
      return;
    }
    if (x >= INT32_MIN && x <= INT32_MAX)
      PutTagged<int32_t>(ZOL_TINT, static_cast<int32_t>(x));
    else
      PutTagged<int64_t>(ZOL_TINT64, x);
    return;
  }
  if (PyFloat_Check(o)) {
    PutTagged<double>(ZOL_TREAL, PyFloat_AS_DOUBLE(o));
    return;
  }
  if (PyBytes_Check(o)) {
    PutText(ZOL_TSTRING, std::string_view(PyBytes_AS_STRING(o), static_cast<size_t>(PyBytes_GET_SIZE(o))));
    return;
  }
  if (PyUnicode_Check(o)) {
    PutText(ZOL_TSTRING, Gbk(o));
    return;
  }
  if (PyList_Check(o) || PyTuple_Check(o)) {
    Nest nest;
    Sequence(o);
    return;
  }
  if (PyDict_Check(o)) {
    Nest nest;
    if (Dict(o)) return;
  }
  ByValueTree(o);
}

}  // namespace

py::bytes WriteStreamBytes(py::handle obj) {
  if (!obj) Unable();
  Writer w;
  w.Value(obj.ptr());
  return w.Finish();
}

}  // namespace util
