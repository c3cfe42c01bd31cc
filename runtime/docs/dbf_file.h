#pragma once
// dBase III table files record by record. Layout (little-endian): a 32-byte
// header (version 3, last update YY MM DD, record count u32, header length
// u16 = 32 + 32 x fields + 1, record length u16 = 1 + sum of field lengths),
// one 32-byte descriptor per field (name 11 bytes NUL-padded, type, -, length
// at 16, decimals at 17), 0x0D, then the records (a flag byte, ' ' live or '*'
// deleted, then the fields), and 0x1A after the last appended record.
//
// Every operation leaves its result in Error() (0 on success); nothing throws.
//
// Locks between processes are POSIX byte-range locks beyond any real data,
// placed where other programs sharing these files expect them:
//   record n:   flag 64: 0x40000000 + header length + (n - 1) x record
//               length, a record length of bytes; else the byte 1000000000 + n
//   header:     the byte 0x40000001 (flag 64) or 1000000001; without flag 64
//               that is also record 1's byte, so the two exclude each other
//   whole file: 0x3FFFFFFF bytes from 0x40000000
// A lock that is taken polls a non-blocking attempt until the lock-wait time
// has passed. Locks belong to the process: two objects of one process never
// exclude each other. A read-only file takes read locks (a write lock needs a
// writable descriptor); they still conflict with other processes' write locks.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "runtime/base/export.h"

struct TDBFField {
  char name[11] = {};
  char type = 'C';
  uint32_t offset = 0;
  uint32_t length = 10;
  uint32_t decimals = 0;

  TDBFField() = default;
  // The name is cut to 10 bytes and upper-cased.
  TDBFField(const char* fieldName, char fieldType, uint32_t fieldLength, uint32_t fieldDecimals);
  void SetField(const char* fieldName, char fieldType, uint32_t fieldLength, uint32_t fieldDecimals);
};

// Bytes of the longest head of a text of n bytes that fits in limit bytes and
// ends on a character boundary of the table's encoding, GBK: a lead byte
// 0x81..0xFE takes the byte after it, a GB18030 four-byte form (lead, digit,
// lead, digit) stays whole. A cut inside a character leaves a lead byte that
// strict readers refuse the record for.
size_t DBFTextCut(const char* text, size_t n, size_t limit);

#pragma pack(push, 1)
struct TDBFHead {
  uint8_t version;
  uint8_t year;  // modulo 100
  uint8_t month;
  uint8_t day;
  uint32_t records;
  uint16_t headLength;
  uint16_t recordLength;
};
#pragma pack(pop)
static_assert(sizeof(TDBFHead) == 12, "the 12 header bytes the class keeps");

// Open flags.
enum : int {
  DBF_EXCLUSIVE = 1,  // no whole-file locks
  DBF_NOLOCK = 2,     // the stream is not locked for the thread; clears 16, 32, 64, 128
  DBF_READONLY = 4,
  DBF_ALLOWZAP = 8,      // with DBF_EXCLUSIVE
  DBF_LOCKREAD = 16,     // each record locked while read
  DBF_LOCKWRITE = 32,    // each record while written; the whole file while appending
  DBF_RECORDRANGE = 64,  // record locks over the record's bytes in the lock area
};

// Error codes.
enum : int {
  DBF_ERR_OPEN = -1,
  DBF_ERR_READ = -2,
  DBF_ERR_WRITE = -3,
  DBF_ERR_LOCKRECORD = -11,
  DBF_ERR_LOCKFILE = -12,
  DBF_ERR_HEADLOCK = -15,
  DBF_ERR_UNLOCKRECORD = -16,
  DBF_ERR_UNLOCKFILE = -17,
  DBF_ERR_NOFIELD = -18,
  DBF_ERR_RECNO = -20,
  DBF_ERR_SHORTHEAD = -21,
};

class TDBF {
 public:
  TDBF() = default;
  TDBF(const TDBF&) = delete;
  TDBF& operator=(const TDBF&) = delete;
  ~TDBF();  // not virtual: closes the file

  // Opens and reads the header and descriptors. -2 also when the fields do
  // not fit the record length or the header is longer than the file; the
  // descriptors end early at a 0x0D byte; byte 10 of every name is NUL.
  virtual void Open(const char* fileName, int flags);
  // Creates (or truncates) the file with an empty table and opens it with
  // flags 9. More than 2,046 fields or a record above 65,535 bytes: -2.
  virtual void New(const char* fileName, const TDBFField* fields, int count);
  virtual void Close();
  virtual void Zap();
  virtual bool CopyStructToFile(const char* fileName);
  virtual bool CopyToFile(const char* fileName, bool includeDeleted);
  virtual void ReadRecord(uint32_t n);
  virtual void WriteRecord(uint32_t n);
  virtual void AppendRecord();
  virtual void DeleteRecord(uint32_t n);
  virtual void UndeleteRecord(uint32_t n);

  void ReadHead();
  void WriteHead();  // with today's date
  bool IsDelete() const { return buf_.size() > 0 && buf_[0] == '*'; }

  void LockRecord(uint32_t n);
  void UnlockRecord(uint32_t n);
  void LockHead();
  void UnlockHead();
  void LockFile();
  void UnlockFile();

  // Field bytes and a NUL: all of them when size is 0, else at most size - 1.
  bool GetField(int index, char* out, size_t size);
  bool GetField(const char* name, char* out, size_t size);
  bool GetField(const char* name, char& out);
  bool GetField(const char* name, short& out);
  bool GetField(const char* name, unsigned short& out);
  bool GetField(const char* name, unsigned int& out);
  bool GetField(const char* name, long& out);
  bool GetField(const char* name, unsigned long& out);
  bool GetField(const char* name, double& out);

  // Spaces, then min(length, field length) bytes of data.
  bool SetField(int index, const void* data, size_t length);
  // 'N' and 'F': the text read as a number and printed right-aligned with the
  // field's decimals; one wider than the field fills it with '*' and sets -3.
  // Other types: left-aligned, cut to the field's length on a character
  // boundary (DBFTextCut).
  bool SetField(int index, const char* text);
  bool SetField(const char* name, const char* text);
  bool SetField(const char* name, char c);
  bool SetField(const char* name, int v);
  bool SetField(const char* name, short v);
  bool SetField(const char* name, unsigned int v);
  bool SetField(const char* name, unsigned short v);
  bool SetField(const char* name, long v);
  bool SetField(const char* name, unsigned long v);
  bool SetField(const char* name, double v);

  void ClearRecordBuffer();
  void SetRecordBuffer(const char* text);
  void ClearError() { error_ = 0; }
  TDBFField* GetFieldInfo(int index);
  TDBFField* GetFieldInfo(const char* name);  // ignoring case
  int FieldIndex(const char* name) const;     // -1 when absent

  int Error() const { return error_; }
  const TDBFHead& Head() const { return head_; }
  int FieldCount() const { return int(fields_.size()); }
  const char* RecordBuffer() const { return buf_.data(); }
  char* RecordBuffer() { return buf_.data(); }
  bool IsOpen() const { return file_ != nullptr; }
  // Records the file's bytes can hold after the header (the size of a table
  // that reads it; a damaged header may claim more).
  uint32_t RecordsInFile() const;

  int lockWait = 5;  // seconds a lock is tried before it fails

 private:
  bool Lock(int64_t start, int64_t len, int error);
  bool Unlock(int64_t start, int64_t len, int error);
  int64_t RecordLockStart(uint32_t n) const;
  int64_t RecordLockLength() const;
  bool Seek(int64_t pos);
  void FailOpen(int error);
  void WriteNew(const char* fileName, const TDBFField* fields, int count);

  FILE* file_ = nullptr;
  TDBFHead head_{};
  std::vector<char> name_;
  std::vector<char> buf_;
  int flags_ = 0;
  int error_ = 0;
  std::vector<TDBFField> fields_;
  int fileLock_ = 0;  // 2 while a whole-file lock is held
  bool streamLocked_ = false;
};
