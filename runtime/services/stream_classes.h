#pragma once
// The polymorphic stream classes behind the script streams and the ZOL_Stream
// C functions: TAbsStream <- TMemoryStream (a growable buffer with the growth
// rule of TStream) and TAbsStream <- THandleStream <- TFileStream (a file
// descriptor; TFileStream opens or creates a named file and owns it).
//
// Every failure is the integer exception 255: memory growth, a position
// outside the stream, an unknown Seek origin, a file that cannot be opened,
// created, truncated or completely written. Read and Write on a descriptor
// report an error as 0 bytes. A stream is used by one thread at a time.
#include <cstdint>
#include <string>

#include "runtime/base/export.h"
#include "runtime/value/stream/stream.h"

struct TObject;

class TAbsStream {
 public:
  TAbsStream() = default;
  TAbsStream(const TAbsStream&) = delete;
  TAbsStream& operator=(const TAbsStream&) = delete;

  // Seek origins: 0 from the beginning, 1 from the current position, 2 from the end.
  virtual int64_t GetSize();  // by seeking to the end and back
  virtual void SetSize(int64_t n) = 0;
  virtual int64_t GetPosition() = 0;
  virtual void SetPosition(int64_t p) = 0;
  virtual int Read(void* buf, int n) = 0;
  virtual int Write(const void* buf, int n) = 0;
  virtual int64_t Seek(int64_t offset, int origin) = 0;
  // count <= 0 copies the whole source from its beginning; otherwise count
  // bytes from its current position. Stops at the end of the source or at a
  // short write; returns the bytes written.
  virtual int64_t CopyFrom(TAbsStream* src, int64_t count);
  // Replaces this stream's content with the whole source.
  virtual void LoadFromStream(TAbsStream* src);
  virtual ~TAbsStream() = default;

  uint64_t owner = 0;  // set by ZOL_StreamMemCreate
};

class TMemoryStream : public TAbsStream {
 public:
  int64_t GetSize() override { return static_cast<int64_t>(s_.size); }
  // As TStream::SetSize: grows to at least n, or halves the capacity once when n
  // is below half of it; the position is lowered to n.
  void SetSize(int64_t n) override;
  int64_t GetPosition() override { return static_cast<int64_t>(s_.position); }
  void SetPosition(int64_t p) override;  // 0 .. size
  // A negative n reads what is left (at most 2^31 - 1 bytes).
  int Read(void* buf, int n) override;
  // A count of 0 or less writes nothing and returns 0.
  int Write(const void* buf, int n) override;
  int64_t Seek(int64_t offset, int origin) override;
  // The source's whole content; this stream's position is kept (lowered to the size).
  void LoadFromStream(TAbsStream* src) override;

  void SaveToStream(TAbsStream* dst);
  // Files are opened for reading with share value 0x30, or created (truncated).
  void LoadFromFile(const char* name);
  void LoadFromFileW(const char16_t* name);
  void SaveToFile(const char* name);
  void SaveToFileW(const char16_t* name);
  void Clear() { s_.Clear(); }
  void* Memory() { return s_.data; }
  // Drops the first n consumed bytes of a buffer whose position marks the end of
  // the data held (n is lowered to the position), then shrink().
  void DiscardHead(int64_t n);
  // Halves the size while it is above 64 KiB and its half is above the position.
  void shrink();

 private:
  void SaveToFileStream(TAbsStream& f);

  TStream s_;
};

class THandleStream : public TAbsStream {
 public:
  THandleStream() = default;
  explicit THandleStream(int fd) : fd_(fd) {}
  int GetHandle() const { return fd_; }

  void SetSize(int64_t n) override;  // seek to n, then truncate to n
  int64_t GetPosition() override { return Seek(0, 1); }
  void SetPosition(int64_t p) override { Seek(p, 0); }
  int Read(void* buf, int n) override;
  int Write(const void* buf, int n) override;
  int64_t Seek(int64_t offset, int origin) override;
  // The descriptor stays open.
  ~THandleStream() override = default;

 protected:
  int fd_ = -1;
};

class TFileStream : public THandleStream {
 public:
  // mode with 0xFF00 set creates (truncating) with share value mode & 0xFF
  // (0x10 when that is 0xFF); any other mode opens an existing file with it.
  TFileStream(const char* name, uint16_t mode, int rights = 0666);
  TFileStream(const char16_t* name, uint16_t mode, int rights = 0666);
  ~TFileStream() override;

  const std::string& GetFileName() const { return name_; }       // GBK
  const std::u16string& GetFileNameW() const { return nameW_; }  // UTF-16

 private:
  std::string name_;
  std::u16string nameW_;
};

// ---- C API: the stream is the first argument; failures pass on as 255 except
// where noted.
ZOL_API int64_t ZOL_StreamGetSize(TAbsStream* s);
ZOL_API void ZOL_StreamSetSize(TAbsStream* s, int64_t n);
ZOL_API int64_t ZOL_StreamGetPosition(TAbsStream* s);
ZOL_API void ZOL_StreamSetPosition(TAbsStream* s, int64_t p);
ZOL_API int ZOL_StreamRead(TAbsStream* s, void* buf, int n);
ZOL_API int ZOL_StreamWrite(TAbsStream* s, const void* buf, int n);
ZOL_API int64_t ZOL_StreamSeek(TAbsStream* s, int64_t offset, int origin);
ZOL_API int64_t ZOL_StreamCopyFrom(TAbsStream* s, TAbsStream* src, int64_t count);
ZOL_API void ZOL_StreamLoadFromStream(TAbsStream* s, TAbsStream* src);
ZOL_API void ZOL_StreamFree(TAbsStream* s);  // null is ignored
ZOL_API TAbsStream* ZOL_StreamMemCreate(uint64_t owner);
ZOL_API void* ZOL_StreamMemGetBuf(TAbsStream* s);
// Null when the file cannot be opened or created; the first argument is not used.
ZOL_API TAbsStream* ZOL_StreamFileCreate(void* unused, const char* name, int mode);
ZOL_API TAbsStream* ZOL_StreamFileCreateW(void* unused, const char16_t* name, int mode);

// Whether the value owns its content (ownership mark 1).
ZOL_API bool ZOL_CheckContentOwn(TObject* obj);
