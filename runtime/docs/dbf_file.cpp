/*
 * Reads, writes and creates fixed-length-record table files: a header, 32-byte field descriptors
 * from byte 32 on, then the records. After Open has checked the header and laid out the fields,
 * data passes through one shared record buffer: ReadRecord fills it, the GetField and SetField
 * overloads work on it, and WriteRecord or AppendRecord stores it. Failures are left in error_,
 * which a later call may reset, so it has to be looked at before going on. Sharing with other
 * programs rests on advisory fcntl locks over agreed byte ranges, taken by the caller or, under
 * some flags, around a single read or write.
 */
#include "runtime/docs/dbf_file.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "runtime/text/DateUtils.h"
#include "runtime/text/zolv2g.h"
#include "runtime/value/guards.h"

namespace {

// The whole-file range runs from 0x40000000 to 0x7FFFFFFE, so it stays below 2^31. These are
// agreed positions, not data: fcntl can lock bytes past the end of a file.
constexpr int64_t kRangeBase = 0x40000000;
constexpr int64_t kByteBase = 1000000000;
constexpr int64_t kWholeLength = 0x3FFFFFFF;
constexpr int kMaxFields = 2046;  // (65535 - 33) / 32

void Today(TDBFHead& h) {
  uint16_t y, m, d;
  Vq_DecodeDate(Vq_Now(), &y, &m, &d);
  // The year has one byte in the header, so only its last two digits are kept: 2025 becomes 25.
  h.year = uint8_t(y % 100);
  h.month = uint8_t(m);
  h.day = uint8_t(d);
}

// A name longer than the field's ten bytes is cut on a whole character, as a text is.
void CopyName(char (&dst)[11], const char* src) {
  std::memset(dst, 0, sizeof dst);
  // Up to 16 source bytes are looked at, though 10 are kept, so that a character of up to four
  // bytes crossing the limit is seen whole and dropped whole. The zero fill leaves the name
  // terminated, and a null source gives an empty name.
  if (src) std::memcpy(dst, src, DBFTextCut(src, strnlen(src, 16), 10));
}

}  // namespace

// Answers how many leading bytes of text fit in limit without splitting a character. It has to
// walk from the start, because a trailing byte can have the same value as a lead byte. With limit
// 10, a two-byte character starting at byte 9 would end at 11, so the answer is 9.
size_t DBFTextCut(const char* text, size_t n, size_t limit) {
  const auto lead = [&](size_t i) { return uint8_t(text[i]) >= 0x81 && uint8_t(text[i]) <= 0xFE; };
  const auto digit = [&](size_t i) { return text[i] >= '0' && text[i] <= '9'; };
  size_t i = 0;
  while (i < n) {
    size_t c = 1;
    // A digit after the lead byte marks the four-byte form, as the second byte of a two-byte
    // character is never a digit. A lead byte that ends the text counts as one byte.
    if (lead(i) && i + 1 < n) c = i + 3 < n && digit(i + 1) && lead(i + 2) && digit(i + 3) ? 4 : 2;
    if (i + c > limit) break;
    i += c;
  }
  return i;
}

TDBFField::TDBFField(const char* fieldName, char fieldType, uint32_t fieldLength, uint32_t fieldDecimals) {
  SetField(fieldName, fieldType, fieldLength, fieldDecimals);
}

// The offset is not set here: WriteNew derives offsets from the order and lengths of the fields,
// and Open does the same for the fields it loads.
void TDBFField::SetField(const char* fieldName, char fieldType, uint32_t fieldLength, uint32_t fieldDecimals) {
  CopyName(name, fieldName);
  zolv2g::strupr(name);
  type = fieldType;
  length = fieldLength;
  decimals = fieldDecimals;
}

TDBF::~TDBF() { TDBF::Close(); }

void TDBF::FailOpen(int error) {
  // The header read stays for the caller to say why the file was refused.
  const TDBFHead head = head_;
  Close();
  head_ = head;
  // Set last, because Close resets error_ to 0.
  error_ = error;
}

// Counts the whole records the file really holds, never more than the header claims. With a
// 97-byte header, 20-byte records and a size of 150, 53 / 20 gives 2 even if the header says 5.
// Testing the size first keeps the subtraction from going negative before the unsigned cast.
uint32_t TDBF::RecordsInFile() const {
  if (!file_ || head_.recordLength == 0) return 0;
  struct stat st;
  if (fstat(fileno(file_), &st) != 0 || st.st_size <= head_.headLength) return 0;
  uint64_t n = uint64_t(st.st_size - head_.headLength) / head_.recordLength;
  return n < head_.records ? uint32_t(n) : head_.records;
}

void TDBF::Open(const char* fileName, int flags) {
  if (file_) Close();
  error_ = 0;
  if (!fileName) {
    error_ = DBF_ERR_OPEN;
    return;
  }
  // The type is checked before opening: opening a FIFO would wait for a writer.
  struct stat before;
  if (::stat(fileName, &before) != 0 || !S_ISREG(before.st_mode)) {
    error_ = DBF_ERR_OPEN;
    return;
  }
  name_.assign(fileName, fileName + std::strlen(fileName) + 1);
  flags_ = flags;
  // Both modes need an existing file and keep its content.
  file_ = std::fopen(fileName, (flags & DBF_READONLY) ? "rb" : "r+b");
  if (!file_) {
    error_ = DBF_ERR_OPEN;
    return;
  }
  if (!(flags_ & DBF_NOLOCK)) {
    // The stream lock belongs to the calling thread until Close, so Close has to run on the thread
    // that called Open; another thread using the stream would wait.
    flockfile(file_);
    streamLocked_ = true;
  } else {
    flags_ &= ~(16 | 32 | 64 | 128);
  }
  ReadHead();
  if (error_) return FailOpen(error_);
  // The smallest accepted header has room for the 32-byte head and one descriptor.
  if (head_.headLength < 64) return FailOpen(DBF_ERR_SHORTHEAD);
  struct stat st;
  if (fstat(fileno(file_), &st) != 0 || !S_ISREG(st.st_mode) || head_.headLength > st.st_size)
    return FailOpen(DBF_ERR_READ);
  // An upper bound, since the list may end early. A header of 97 bytes gives 97 / 32 - 1 = 2
  // fields, the odd byte being the terminator.
  const int count = head_.headLength / 32 - 1;
  fields_.clear();
  fields_.reserve(size_t(count));
  if (!Seek(32)) return FailOpen(DBF_ERR_READ);
  // Byte 0 of a record is its deletion mark, so the first field starts at 1.
  uint32_t offset = 1;
  for (int i = 0; i < count; ++i) {
    unsigned char d[32];
    // One byte is read alone because it may be the terminator, with fewer than 31 bytes after it.
    size_t got = std::fread(d, 1, 1, file_);
    if (got == 1 && d[0] == 0x0D) break;  // files with a backlink end the list early
    if (got != 1 || std::fread(d + 1, 1, 31, file_) != 31) return FailOpen(DBF_ERR_READ);
    TDBFField f;
    std::memcpy(f.name, d, 10);
    f.name[10] = 0;
    f.type = char(d[11]);
    f.length = d[16];
    f.decimals = d[17];
    // Summed from the lengths; the offset stored in the descriptor is not consulted.
    f.offset = offset;
    offset += f.length;
    fields_.push_back(f);
  }
  // GetField and SetField copy at these offsets without a further bounds check, so the fields must
  // fit the record here. A record longer than its fields is accepted.
  if (offset > head_.recordLength) return FailOpen(DBF_ERR_READ);
  // The extra byte stays outside the record, which is why the buffer methods work with size() - 1.
  buf_.assign(size_t(head_.recordLength) + 1, 0);
}

// Writes a file with no records, replacing an existing one, and does not touch the table this
// object has open.
void TDBF::WriteNew(const char* fileName, const TDBFField* fields, int count) {
  error_ = 0;
  // Summed in 64 bits, starting with the deletion mark, so that the total is compared with 65535
  // before it is narrowed to the header's 16 bits.
  uint64_t recordLength = 1;
  for (int i = 0; i < count; ++i) recordLength += fields[i].length;
  if (count < 0 || count > kMaxFields || recordLength > 65535 || (count > 0 && !fields)) {
    error_ = DBF_ERR_READ;
    return;
  }
  FILE* f = fileName ? std::fopen(fileName, "wb") : nullptr;
  if (!f) {
    error_ = DBF_ERR_OPEN;
    return;
  }
  // Two fields give 32 + 64 + 1 = 97 bytes. kMaxFields keeps this within 16 bits: 2046 fields make
  // 65505.
  const uint16_t headLength = uint16_t(32 + 32 * count + 1);
  std::string h(headLength, '\0');
  TDBFHead head{};
  head.version = 3;
  Today(head);
  head.records = 0;
  head.headLength = headLength;
  head.recordLength = uint16_t(recordLength);
  std::memcpy(&h[0], &head, sizeof head);
  uint32_t offset = 1;
  for (int i = 0; i < count; ++i) {
    char* d = &h[32 + 32 * i];
    std::memcpy(d, fields[i].name, 10);
    d[11] = fields[i].type;
    // Low byte first: offset 300 (0x012C) is stored as 2C 01.
    d[12] = char(offset & 0xFF);
    d[13] = char(offset >> 8);
    d[16] = char(fields[i].length);
    d[17] = char(fields[i].decimals);
    offset += fields[i].length;
  }
  h[headLength - 1] = 0x0D;
  if (std::fwrite(h.data(), 1, h.size(), f) != h.size()) error_ = DBF_ERR_WRITE;
  // fclose writes out what is still buffered, so a full disk may show only here.
  if (std::fclose(f) != 0 && !error_) error_ = DBF_ERR_WRITE;
}

// The new file is loaded again through Open, so fields and offsets come from what was written. The
// two flags are those Zap demands.
void TDBF::New(const char* fileName, const TDBFField* fields, int count) {
  if (file_) Close();
  WriteNew(fileName, fields, count);
  if (!error_) Open(fileName, DBF_EXCLUSIVE | DBF_ALLOWZAP);
}

void TDBF::Close() {
  if (file_) {
    // Unlocking needs the open stream, so both locks go before fclose. Closing also drops every
    // fcntl lock this process holds on the same file, including those taken through another
    // object.
    if (fileLock_ == 2) UnlockFile();
    if (streamLocked_) funlockfile(file_);
    std::fclose(file_);
  }
  file_ = nullptr;
  streamLocked_ = false;
  fileLock_ = 0;
  head_ = TDBFHead{};
  name_.clear();
  buf_.clear();
  fields_.clear();
  error_ = 0;
}

bool TDBF::Seek(int64_t pos) { return file_ && fseeko(file_, off_t(pos), SEEK_SET) == 0; }

// Loads the header straight into head_, which may be left changed on failure. Zero lengths are
// refused because later code divides by the record length and places records after the header.
void TDBF::ReadHead() {
  error_ = 0;
  if (!Seek(0) || std::fread(&head_, 1, sizeof head_, file_) != sizeof head_ || head_.headLength == 0 ||
      head_.recordLength == 0)
    error_ = DBF_ERR_READ;
}

// Stamps today's date on each write of the header and flushes, so that other programs can see the
// new count.
void TDBF::WriteHead() {
  error_ = 0;
  Today(head_);
  if (!Seek(0) || std::fwrite(&head_, 1, sizeof head_, file_) != sizeof head_ || std::fflush(file_) != 0)
    error_ = DBF_ERR_READ;
}

void TDBF::Zap() {
  error_ = 0;
  if ((flags_ & (DBF_EXCLUSIVE | DBF_ALLOWZAP)) != (DBF_EXCLUSIVE | DBF_ALLOWZAP) || !file_) {
    error_ = DBF_ERR_OPEN;
    return;
  }
  head_.version = 3;
  head_.records = 0;
  // Buffered output is flushed first, since ftruncate works on the descriptor beneath the stream.
  // Cutting at headLength keeps the field descriptors and drops the records.
  if (std::fflush(file_) != 0 || ftruncate(fileno(file_), head_.headLength) != 0) {
    error_ = DBF_ERR_WRITE;
    return;
  }
  WriteHead();
}

// Records count from 1, up to the number in head_; records appended by another program stay out of
// reach until the header is read again. The buffer is overwritten, so unsaved field changes are
// lost.
void TDBF::ReadRecord(uint32_t n) {
  error_ = 0;
  if (!file_ || n < 1 || n > head_.records) {
    error_ = DBF_ERR_RECNO;
    return;
  }
  const bool lock = flags_ & DBF_LOCKREAD;
  if (lock && !Lock(RecordLockStart(n), RecordLockLength(), DBF_ERR_LOCKRECORD)) return;
  // Widened to 64 bits before multiplying. With a 97-byte header and 21-byte records, record 3
  // starts at 97 + 2 * 21 = 139.
  const int64_t pos = int64_t(head_.headLength) + int64_t(n - 1) * head_.recordLength;
  // Records read in order from a read-only file need no seek, which would cost a system call
  // each (a file open for update must seek between a write and a read).
  const bool there = (flags_ & DBF_READONLY) && ftello(file_) == off_t(pos);
  if ((!there && !Seek(pos)) || std::fread(buf_.data(), 1, head_.recordLength, file_) != head_.recordLength)
    error_ = DBF_ERR_READ;
  if (lock) {
    // A failed read matters more than a failed unlock, so its code is put back.
    const int kept = error_;
    Unlock(RecordLockStart(n), RecordLockLength(), DBF_ERR_UNLOCKRECORD);
    if (kept) error_ = kept;
  }
}

void TDBF::WriteRecord(uint32_t n) {
  error_ = 0;
  if (!file_ || n < 1 || n > head_.records) {
    error_ = DBF_ERR_RECNO;
    return;
  }
  // With the whole file already locked no record lock is taken: releasing it could cut a hole in
  // the held range, as fcntl locks of one process merge.
  const bool lock = (flags_ & DBF_LOCKWRITE) && fileLock_ != 2;
  if (lock && !Lock(RecordLockStart(n), RecordLockLength(), DBF_ERR_LOCKRECORD)) return;
  const int64_t pos = int64_t(head_.headLength) + int64_t(n - 1) * head_.recordLength;
  if (!Seek(pos) || std::fwrite(buf_.data(), 1, head_.recordLength, file_) != head_.recordLength ||
      std::fflush(file_) != 0)
    error_ = DBF_ERR_WRITE;
  if (lock) {
    const int kept = error_;
    Unlock(RecordLockStart(n), RecordLockLength(), DBF_ERR_UNLOCKRECORD);
    if (kept) error_ = kept;
  }
}

// Adds the buffer as a new last record, whose number is then head_.records.
void TDBF::AppendRecord() {
  error_ = 0;
  if (!file_) {
    error_ = DBF_ERR_READ;
    return;
  }
  bool took = false;
  // The whole file is locked before the count is read, so that two cooperating writers cannot
  // choose the same position.
  if ((flags_ & DBF_LOCKWRITE) && !(flags_ & DBF_EXCLUSIVE) && fileLock_ != 2) {
    if (!Lock(kRangeBase, kWholeLength, DBF_ERR_LOCKFILE)) return;
    fileLock_ = 2;
    took = true;
  }
  auto release = [&] {
    // A lock the caller took with LockFile stays in place.
    if (!took) return;
    const int kept = error_;
    error_ = 0;
    if (Unlock(kRangeBase, kWholeLength, DBF_ERR_UNLOCKFILE)) fileLock_ = 0;
    if (kept) error_ = kept;
  };
  const uint16_t recordLength = head_.recordLength;
  ReadHead();
  // The buffer was sized for the old length, so writing a longer record would read past its end.
  if (!error_ && head_.recordLength != recordLength) error_ = DBF_ERR_READ;  // another program changed the layout
  if (error_) return release();
  const int64_t pos = int64_t(head_.headLength) + int64_t(head_.records) * head_.recordLength;
  static const char eof = 0x1A;
  // The new record lands where the previous end mark stood, and a fresh mark follows it. The count
  // goes up only afterwards, so a failed write leaves the header without the partial record. A
  // count of UINT32_MAX would wrap to 0.
  if (head_.records == UINT32_MAX || !Seek(pos) ||
      std::fwrite(buf_.data(), 1, head_.recordLength, file_) != head_.recordLength ||
      std::fwrite(&eof, 1, 1, file_) != 1 || std::fflush(file_) != 0) {
    error_ = DBF_ERR_WRITE;
    return release();
  }
  ++head_.records;
  WriteHead();
  if (error_) --head_.records;
  release();
}

// Only the mark in byte 0 changes from space to asterisk; the data stays and UndeleteRecord can
// bring it back. A record with another mark is left alone without an error.
void TDBF::DeleteRecord(uint32_t n) {
  ReadRecord(n);
  if (error_) return;
  if (buf_[0] != ' ') return;
  buf_[0] = '*';
  WriteRecord(n);
}

void TDBF::UndeleteRecord(uint32_t n) {
  error_ = 0;
  if (!file_ || n < 1 || n > head_.records) {
    error_ = DBF_ERR_RECNO;
    return;
  }
  ReadRecord(n);
  if (error_) return;
  if (buf_[0] != '*') return;
  buf_[0] = ' ';
  WriteRecord(n);
}

bool TDBF::CopyStructToFile(const char* fileName) {
  error_ = 0;
  TDBF dst;
  dst.New(fileName, fields_.data(), int(fields_.size()));
  return dst.Error() == 0;
}

// Copies record by record through this object's buffer, which ends up holding the last one read. A
// read failure leaves its code in error_; a failure on the target side shows only as false. Either
// way the records copied so far stay in the target.
bool TDBF::CopyToFile(const char* fileName, bool includeDeleted) {
  error_ = 0;
  if (!file_) {
    error_ = DBF_ERR_READ;
    return false;
  }
  TDBF dst;
  dst.New(fileName, fields_.data(), int(fields_.size()));
  if (dst.Error()) return false;
  for (uint32_t n = 1; n <= head_.records; ++n) {
    ReadRecord(n);
    if (error_) return false;
    if (buf_[0] == '*' && !includeDeleted) continue;
    dst.buf_ = buf_;
    dst.AppendRecord();
    if (dst.Error()) return false;
  }
  return true;
}

// Maps a record to its lock position. For record 3 with a 97-byte header and 21-byte records, this
// is 0x40000000 + 139 in range mode, otherwise the single byte 1000000003. Programs sharing a file
// exclude each other only if they use the same scheme.
int64_t TDBF::RecordLockStart(uint32_t n) const {
  if (flags_ & DBF_RECORDRANGE) return kRangeBase + head_.headLength + int64_t(n - 1) * head_.recordLength;
  return kByteBase + n;
}

int64_t TDBF::RecordLockLength() const { return (flags_ & DBF_RECORDRANGE) ? head_.recordLength : 1; }

bool TDBF::Lock(int64_t start, int64_t len, int error) {
  if (!file_) {
    error_ = error;
    return false;
  }
  struct flock fl {};
  // A write lock needs a descriptor open for writing, so a read-only file takes a shared lock.
  fl.l_type = (flags_ & DBF_READONLY) ? F_RDLCK : F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = off_t(start);
  fl.l_len = off_t(len);
  // A blocking lock would wait for ever; poll until the lock-wait time is up.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(lockWait > 0 ? lockWait : 0);
  for (;;) {
    if (fcntl(fileno(file_), F_SETLK, &fl) == 0) return true;
    // Only a lock held elsewhere or an interrupted call is worth another try. With lockWait at 0
    // or below, the first refusal ends the loop.
    if (errno != EACCES && errno != EAGAIN && errno != EINTR) break;
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  error_ = error;
  return false;
}

bool TDBF::Unlock(int64_t start, int64_t len, int error) {
  struct flock fl {};
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = off_t(start);
  fl.l_len = off_t(len);
  if (file_ && fcntl(fileno(file_), F_SETLK, &fl) == 0) return true;
  error_ = error;
  return false;
}

void TDBF::LockRecord(uint32_t n) {
  error_ = 0;
  if (!file_ || n < 1 || n > head_.records) {
    error_ = DBF_ERR_RECNO;
    return;
  }
  Lock(RecordLockStart(n), RecordLockLength(), DBF_ERR_LOCKRECORD);
}

void TDBF::UnlockRecord(uint32_t n) {
  error_ = 0;
  if (!file_ || n < 1 || n > head_.records) {
    error_ = DBF_ERR_RECNO;
    return;
  }
  Unlock(RecordLockStart(n), RecordLockLength(), DBF_ERR_UNLOCKRECORD);
}

void TDBF::LockHead() {
  error_ = 0;
  Lock((flags_ & DBF_RECORDRANGE) ? kRangeBase + 1 : kByteBase + 1, 1, DBF_ERR_HEADLOCK);
}

void TDBF::UnlockHead() {
  error_ = 0;
  Unlock((flags_ & DBF_RECORDRANGE) ? kRangeBase + 1 : kByteBase + 1, 1, DBF_ERR_HEADLOCK);
}

void TDBF::LockFile() {
  error_ = 0;
  // An exclusive open counts as success without a lock, and fileLock_ stays as it is.
  if (flags_ & DBF_EXCLUSIVE) return;
  // The value 2 tells WriteRecord and AppendRecord to take no lock of their own until UnlockFile.
  if (Lock(kRangeBase, kWholeLength, DBF_ERR_LOCKFILE)) fileLock_ = 2;
}

void TDBF::UnlockFile() {
  error_ = 0;
  if (flags_ & DBF_EXCLUSIVE) return;
  if (Unlock(kRangeBase, kWholeLength, DBF_ERR_UNLOCKFILE)) fileLock_ = 0;
}

// Ignores ASCII case; of duplicate names the first wins. The -1 for a null or unknown name can be
// passed on, as GetFieldInfo turns it into null and the field methods into DBF_ERR_NOFIELD.
int TDBF::FieldIndex(const char* name) const {
  if (!name) return -1;
  for (size_t i = 0; i < fields_.size(); ++i)
    if (strcasecmp(fields_[i].name, name) == 0) return int(i);
  return -1;
}

// The pointer leads into fields_ and is dead after Close or another Open.
TDBFField* TDBF::GetFieldInfo(int index) {
  return index >= 0 && size_t(index) < fields_.size() ? &fields_[size_t(index)] : nullptr;
}

TDBFField* TDBF::GetFieldInfo(const char* name) { return GetFieldInfo(FieldIndex(name)); }

// Copies the raw field with its padding. A field of 10 bytes read into a 5-byte buffer gives 4
// bytes and the ending zero.
bool TDBF::GetField(int index, char* out, size_t size) {
  error_ = 0;
  TDBFField* f = GetFieldInfo(index);
  if (!f || buf_.empty()) {
    error_ = DBF_ERR_NOFIELD;
    return false;
  }
  size_t n = f->length;
  if (size > 0 && n > size - 1) n = size - 1;
  std::memcpy(out, buf_.data() + f->offset, n);
  out[n] = 0;
  return true;
}

bool TDBF::GetField(const char* name, char* out, size_t size) { return GetField(FieldIndex(name), out, size); }

bool TDBF::GetField(const char* name, char& out) {
  // Open takes a field's length from one byte, so 255 characters and the ending zero always fit.
  char text[256];
  if (!GetField(name, text, sizeof text)) return false;
  out = text[0];
  return true;
}

namespace {
// Parsing skips leading spaces and stops at the first character that does not fit: "12.50" read as
// an integer gives 12. A blank field, or one filled with asterisks, gives 0 and still returns
// true.
template <typename T, typename Parse>
bool ParseField(TDBF& dbf, const char* name, T& out, Parse parse) {
  char text[256];
  if (!dbf.GetField(name, text, sizeof text)) return false;
  out = T(parse(text));
  return true;
}
long ToLong(const char* s) { return std::strtol(s, nullptr, 10); }
unsigned long ToULong(const char* s) { return std::strtoul(s, nullptr, 10); }
double ToDouble(const char* s) { return std::strtod(s, nullptr); }
}  // namespace

bool TDBF::GetField(const char* name, short& out) { return ParseField(*this, name, out, ToLong); }
bool TDBF::GetField(const char* name, unsigned short& out) { return ParseField(*this, name, out, ToLong); }
bool TDBF::GetField(const char* name, unsigned int& out) { return ParseField(*this, name, out, ToLong); }
bool TDBF::GetField(const char* name, long& out) { return ParseField(*this, name, out, ToLong); }
bool TDBF::GetField(const char* name, unsigned long& out) { return ParseField(*this, name, out, ToULong); }
bool TDBF::GetField(const char* name, double& out) { return ParseField(*this, name, out, ToDouble); }

// Stores bytes as they are, left-aligned and padded with spaces, without number formatting or care
// for character borders. Null data blanks the field.
bool TDBF::SetField(int index, const void* data, size_t length) {
  error_ = 0;
  TDBFField* f = GetFieldInfo(index);
  if (!f || buf_.empty()) {
    error_ = DBF_ERR_NOFIELD;
    return false;
  }
  char* dst = buf_.data() + f->offset;
  std::memset(dst, ' ', f->length);
  if (data) std::memcpy(dst, data, length < f->length ? length : f->length);
  return true;
}

// Changes only the buffer; WriteRecord or AppendRecord makes it last. Null counts as empty text,
// which blanks a text field but stores zero in an 'N' or 'F' field.
bool TDBF::SetField(int index, const char* text) {
  error_ = 0;
  TDBFField* f = GetFieldInfo(index);
  if (!f || buf_.empty()) {
    error_ = DBF_ERR_NOFIELD;
    return false;
  }
  if (!text) text = "";
  char* dst = buf_.data() + f->offset;
  std::memset(dst, ' ', f->length);
  if (f->type == 'N' || f->type == 'F') {
    // The text is parsed and printed again with the field's decimals. With length 8 and 2
    // decimals, "3.14159" becomes "3.14" after four spaces; with length 5, "1234.5" becomes
    // "1234.50", which does not fit.
    const std::string num = fmtstring::format("%.*f", int(f->decimals), std::strtod(text, nullptr));
    if (num.size() > f->length) {
      // Never a cut number: a reader would take the cut digits for the value.
      std::memset(dst, '*', f->length);
      error_ = DBF_ERR_WRITE;
      return false;
    }
    std::memcpy(dst + (f->length - num.size()), num.data(), num.size());
    return true;
  }
  std::memcpy(dst, text, DBFTextCut(text, std::strlen(text), f->length));
  return true;
}

bool TDBF::SetField(const char* name, const char* text) { return SetField(FieldIndex(name), text); }

bool TDBF::SetField(const char* name, char c) {
  const char text[2] = {c, 0};
  return SetField(name, text);
}
bool TDBF::SetField(const char* name, int v) { return SetField(name, fmtstring::format("%d", v).c_str()); }
bool TDBF::SetField(const char* name, short v) { return SetField(name, fmtstring::format("%d", int(v)).c_str()); }
bool TDBF::SetField(const char* name, unsigned int v) { return SetField(name, fmtstring::format("%u", v).c_str()); }
bool TDBF::SetField(const char* name, unsigned short v) {
  return SetField(name, fmtstring::format("%u", unsigned(v)).c_str());
}
bool TDBF::SetField(const char* name, long v) {
  return SetField(name, fmtstring::format("%lld", (long long)v).c_str());
}
bool TDBF::SetField(const char* name, unsigned long v) {
  return SetField(name, fmtstring::format("%llu", (unsigned long long)v).c_str());
}
bool TDBF::SetField(const char* name, double v) {
  // The field is looked up first because its decimals decide the digits, even when its type is not
  // numeric.
  TDBFField* f = GetFieldInfo(name);
  if (!f) {
    error_ = DBF_ERR_NOFIELD;
    return false;
  }
  return SetField(name, fmtstring::format("%.*f", int(f->decimals), v).c_str());
}

// Blanks the mark in byte 0 too, so the buffer then stands for a record that is not deleted.
void TDBF::ClearRecordBuffer() {
  if (buf_.size() > 1) std::memset(buf_.data(), ' ', buf_.size() - 1);
}

// The text covers the record from byte 0, the deletion mark included. A shorter text leaves the
// rest of the buffer as it was, so call ClearRecordBuffer first if blanks are wanted there.
void TDBF::SetRecordBuffer(const char* text) {
  if (!text || buf_.size() < 2) return;
  const size_t n = strnlen(text, buf_.size() - 1);
  std::memcpy(buf_.data(), text, n);
}
