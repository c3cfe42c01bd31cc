// The stream classes and their C functions.
#include "runtime/services/stream_classes.h"

#include <unistd.h>

#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "runtime/services/files.h"
#include "runtime/text/zolv2g.h"
#include "runtime/value/lobject.h"

namespace {

constexpr int kFail = zol_stream::kErrNoMemory;  // 255: every stream-class failure
constexpr int kTransfer = 0xF000;                // CopyFrom's buffer: 60 KiB
constexpr int kOpenRead = 48;                    // read access, share value 0x30
constexpr uint16_t kCreate = 0xFF00;

}  // namespace

// ---- TAbsStream

int64_t TAbsStream::GetSize() {
  // Seek returns the new position, so the seek to the end yields the size; the last one restores
  // the position, and a size query leaves reading and writing undisturbed.
  const int64_t pos = Seek(0, 1);
  const int64_t size = Seek(0, 2);
  Seek(pos, 0);
  return size;
}

int64_t TAbsStream::CopyFrom(TAbsStream* src, int64_t count) {
  if (count <= 0) {
    // The rewind comes before GetSize, which returns to the position it found, so the loop below
    // starts reading at byte 0.
    src->SetPosition(0);
    count = src->GetSize();
    if (count <= 0) return 0;
  }
  // Small copies allocate just what they need: 100 bytes take a 100-byte buffer, while 100000
  // bytes take 61440 and, with full reads, go as 61440 and then 38560.
  const int bufSize = count < kTransfer ? static_cast<int>(count) : kTransfer;
  std::unique_ptr<char[]> buf(new char[bufSize]);
  int64_t total = 0, left = count;
  while (left > 0) {
    const int want = left < bufSize ? static_cast<int>(left) : bufSize;
    const int got = src->Read(buf.get(), want);
    if (got <= 0) break;
    const int put = Write(buf.get(), got);
    // A negative result from Write is not counted, and being less than got it also ends the loop
    // on the next line.
    if (put > 0) total += put;
    if (put < got) break;  // the rest would be lost unreported
    left -= got;
  }
  return total;
}

void TAbsStream::LoadFromStream(TAbsStream* src) {
  if (src == this) return;  // it holds its whole content already
  src->SetPosition(0);
  // Emptying first keeps old content longer than the source from leaving a tail. On a descriptor
  // it also moves the position to 0, where the copy must begin.
  SetSize(0);
  CopyFrom(src, -1);
}

// ---- TMemoryStream

void TMemoryStream::SetSize(int64_t n) {
  // The sign is tested before the cast, which would turn -1 into an enormous unsigned size.
  if (n < 0) throw kFail;
  s_.SetSize(static_cast<unsigned long>(n));
}

void TMemoryStream::SetPosition(int64_t p) {
  // A position equal to the size is allowed: it is the end of the stream. A refused position
  // leaves the old one in place.
  if (p < 0 || static_cast<uint64_t>(p) > s_.size) throw kFail;
  s_.position = static_cast<uint64_t>(p);
}

int TMemoryStream::Read(void* buf, int n) {
  const uint64_t want = n < 0 ? static_cast<uint64_t>(INT_MAX) : static_cast<uint64_t>(n);
  return static_cast<int>(s_.Read(buf, want));
}

int TMemoryStream::Write(const void* buf, int n) {
  if (n <= 0) return 0;
  s_.Write(buf, static_cast<unsigned long>(n));
  return n;
}

int64_t TMemoryStream::Seek(int64_t offset, int origin) {
  int64_t base;
  switch (origin) {
    case 0:
      SetPosition(offset);
      return offset;
    case 1:
      base = GetPosition();
      break;
    case 2:
      base = GetSize();
      break;
    default:
      throw kFail;
  }
  int64_t p;
  // With a size of 100, origin 2 and offset -10 give position 90, while offset 10 gives 110, which
  // SetPosition refuses. The checked addition keeps a wrapped sum from passing as a valid
  // position.
  if (__builtin_add_overflow(base, offset, &p)) throw kFail;
  SetPosition(p);
  return GetPosition();
}

void TMemoryStream::LoadFromStream(TAbsStream* src) {
  if (src == this) return;  // it holds its whole content already
  src->SetPosition(0);
  const int64_t n = src->GetSize();
  // The buffer must be sized first because the loop reads straight into s_.data, without going
  // through Write or moving this stream's position.
  SetSize(n);
  int64_t done = 0;
  while (done < n) {
    const int64_t left = n - done;
    const int got = src->Read(s_.data + done, left < INT_MAX ? static_cast<int>(left) : INT_MAX);
    if (got <= 0) break;
    done += got;
  }
  if (done < n) SetSize(done);  // a short read keeps only what the source gave
}

void TMemoryStream::SaveToStream(TAbsStream* dst) {
  const int64_t n = GetSize();
  int64_t done = 0;
  while (done < n) {
    const int64_t left = n - done;
    const int want = left < INT_MAX ? static_cast<int>(left) : INT_MAX;
    const int put = dst->Write(s_.data + done, want);
    // Unlike CopyFrom, which stops and returns its count, a short write here is a failure, since
    // this method has no result to report it with.
    if (put != want) throw kFail;
    done += put;
  }
}

void TMemoryStream::SaveToFileStream(TAbsStream& f) {
  if (GetSize() > 0) SaveToStream(&f);
}

// A file stream's size is found by seeking to its end and back, so loading
// from it is loading from a stream.
void TMemoryStream::LoadFromFile(const char* name) {
  // The local stream closes its descriptor when it goes out of scope, also when loading throws.
  TFileStream f(name, kOpenRead);
  LoadFromStream(&f);
}

void TMemoryStream::LoadFromFileW(const char16_t* name) {
  TFileStream f(name, kOpenRead);
  LoadFromStream(&f);
}

void TMemoryStream::SaveToFile(const char* name) {
  TFileStream f(name, kCreate);
  SaveToFileStream(f);
}

void TMemoryStream::SaveToFileW(const char16_t* name) {
  TFileStream f(name, kCreate);
  SaveToFileStream(f);
}

// Only the bytes before the position are moved. At position 100, n = 30 moves 70 bytes to the
// front and sets the position to 70; n = 150 is lowered to 100, moves nothing and sets it to 0.
void TMemoryStream::DiscardHead(int64_t n) {
  const uint64_t pos = s_.position;
  const uint64_t k = n <= 0 ? 0 : (static_cast<uint64_t>(n) < pos ? static_cast<uint64_t>(n) : pos);
  if (k > 0 && pos > k) std::memmove(s_.data, s_.data + k, pos - k);
  s_.position = pos - k;
  shrink();
}

// The target is worked out first and passed to SetSize once. Size 262144 at position 20480 halves
// to 131072 and then to 65536, where the 64 KiB limit stops it. The strict comparison keeps a
// halved target above the position, so the held data is not cut.
void TMemoryStream::shrink() {
  uint64_t s = s_.size;
  while (s > 0x10000 && s / 2 > s_.position) s /= 2;
  if (s < s_.size) SetSize(static_cast<int64_t>(s));
}

// ---- THandleStream

void THandleStream::SetSize(int64_t n) {
  // ftruncate does not move the file position, so this seek is what leaves the stream at its new
  // end.
  Seek(n, 0);
  if (ftruncate(fd_, n) != 0) throw kFail;
}

int THandleStream::Read(void* buf, int n) {
  const int r = ZOL_FileRead(fd_, buf, n);
  // A caller cannot tell an error from the end of the file; the copy loops stop on either.
  return r == -1 ? 0 : r;
}

int THandleStream::Write(const void* buf, int n) {
  const int r = ZOL_FileWrite(fd_, buf, n);
  return r == -1 ? 0 : r;
}

int64_t THandleStream::Seek(int64_t offset, int origin) { return ZOL_FileSeek(fd_, offset, origin); }

// ---- TFileStream

namespace {

// Mode 0xFF00 gives share value 0, 0xFF30 gives 0x30, and 0xFFFF gives 0x10.
int CreateShare(uint16_t mode) { return (mode & 0xFF) < 0xFF ? (mode & 0xFF) : 0x10; }

}  // namespace

TFileStream::TFileStream(const char* name, uint16_t mode, int rights) {
  name_ = name ? name : "";
  nameW_ = zolv2g::MultiToU16(name_.c_str(), 0);
  // All eight high bits must be set to create: 0xFF30 creates, while 0x0030 opens an existing
  // file.
  fd_ = (mode & kCreate) == kCreate ? ZOL_FileCreateEx2(name_.c_str(), CreateShare(mode), rights)
                                    : ZOL_FileOpen(name_.c_str(), mode);
  // Throwing from the constructor means the destructor will not run, which is fine because no
  // descriptor was obtained.
  if (fd_ == -1) throw kFail;
}

TFileStream::TFileStream(const char16_t* name, uint16_t mode, int rights) {
  nameW_ = name ? name : u"";
  name_ = zolv2g::Char16ToString(nameW_.c_str(), 0);
  fd_ = (mode & kCreate) == kCreate ? ZOL_FileCreateEx2W(nameW_.c_str(), CreateShare(mode), rights)
                                    : ZOL_FileOpenW(nameW_.c_str(), mode);
  if (fd_ == -1) throw kFail;
}

// The base class leaves its descriptor open, so the close has to happen here.
TFileStream::~TFileStream() {
  if (fd_ != -1) ZOL_FileClose(fd_);
}

// ---- C API

int64_t ZOL_StreamGetSize(TAbsStream* s) { return s->GetSize(); }
void ZOL_StreamSetSize(TAbsStream* s, int64_t n) { s->SetSize(n); }
int64_t ZOL_StreamGetPosition(TAbsStream* s) { return s->GetPosition(); }
void ZOL_StreamSetPosition(TAbsStream* s, int64_t p) { s->SetPosition(p); }
int ZOL_StreamRead(TAbsStream* s, void* buf, int n) { return s->Read(buf, n); }
int ZOL_StreamWrite(TAbsStream* s, const void* buf, int n) { return s->Write(buf, n); }
int64_t ZOL_StreamSeek(TAbsStream* s, int64_t offset, int origin) { return s->Seek(offset, origin); }
int64_t ZOL_StreamCopyFrom(TAbsStream* s, TAbsStream* src, int64_t count) { return s->CopyFrom(src, count); }
void ZOL_StreamLoadFromStream(TAbsStream* s, TAbsStream* src) { s->LoadFromStream(src); }
// The destructor is virtual, so this closes the file of a TFileStream but not the descriptor of a
// plain THandleStream.
void ZOL_StreamFree(TAbsStream* s) { delete s; }

TAbsStream* ZOL_StreamMemCreate(uint64_t owner) {
  auto* m = new (std::nothrow) TMemoryStream();
  if (m) m->owner = owner;
  return m;
}

// The cast gives null for a file stream as well as for a null argument.
void* ZOL_StreamMemGetBuf(TAbsStream* s) {
  auto* m = dynamic_cast<TMemoryStream*>(s);
  return m ? m->Memory() : nullptr;
}

// The mode is cut to 16 bits, so -1 becomes 0xFFFF and creates with share value 0x10. Every
// exception, a failed allocation included, becomes null.
TAbsStream* ZOL_StreamFileCreate(void* /*unused*/, const char* name, int mode) {
  try {
    return new TFileStream(name, static_cast<uint16_t>(mode));
  } catch (...) {
    return nullptr;
  }
}

TAbsStream* ZOL_StreamFileCreateW(void* /*unused*/, const char16_t* name, int mode) {
  try {
    return new TFileStream(name, static_cast<uint16_t>(mode));
  } catch (...) {
    return nullptr;
  }
}

bool ZOL_CheckContentOwn(TObject* obj) { return obj && obj->own == 1; }
