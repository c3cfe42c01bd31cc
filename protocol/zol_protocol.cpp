/*
 * Parses one frame from a byte buffer and gives access to its header, data header, payload and
 * trailer. receive checks the frame, inflates or decrypts the body where prop asks for it, and
 * points the members at the result; the accessors then read through those pointers. The header
 * stays in the caller's buffer, which must outlive its use here, while a decoded body belongs to
 * the object until reset, the next receive or SetData, or destruction.
 */
#include "protocol/zol_protocol.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include <openssl/crypto.h>

#include "protocol/convert.h"
#include "protocol/openssl_cipher.h"
#include "runtime/base/alloc.h"

namespace {

const char kFallbackKey[] = "_DYAPXL_";

// Reads up to n bytes; fewer only at the end of the file or on an error.
size_t ReadUpTo(int fd, unsigned char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, buf + got, n - got);
    if (r <= 0) break;
    got += size_t(r);
  }
  return got;
}

bool ReadKeyFile(const char* name, unsigned char* buf, bool openssl) {
  std::string path = std::string("keys/") + name + (openssl ? ".pri2" : ".pri");
  // O_NONBLOCK keeps the open from waiting on a FIFO of that name; the S_ISREG test then turns
  // down whatever is not a regular file.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  bool ok = false;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    size_t got = ReadUpTo(fd, buf, 1024);
    if (got == 1024) {
      if (!openssl) {
        ok = true;
      } else {
        int32_t derLen, bits;
        std::memcpy(&derLen, buf, 4);
        std::memcpy(&bits, buf + 4, 4);
        // Keys above 1024 bits live in 2048-byte blobs.
        if (bits > 1024) got += ReadUpTo(fd, buf + 1024, ZOL_KEYFILE_MAX - 1024);
        // The derLen bytes follow two 4-byte words, so a derLen of 1100 needs 1108 bytes read; a
        // file cut shorter fails here.
        ok = OpenSSL_BlobValid(buf) && 8 + uint64_t(derLen) <= got;
      }
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

ZOL_Protocol::ZOL_Protocol()
    : m_header(nullptr), m_dataHeader(nullptr), m_data(nullptr), m_owned(nullptr), m_freeFunction(nullptr) {}

ZOL_Protocol::ZOL_Protocol(void* packet) : ZOL_Protocol() {
  if (packet) Hold(static_cast<unsigned char*>(packet));
}

ZOL_Protocol::~ZOL_Protocol() { ReleaseOwned(); }

// A null free function means the buffer goes back through ZOL_Free, as one adopted by SetData
// does.
void ZOL_Protocol::ReleaseOwned() {
  if (m_owned) {
    if (m_freeFunction)
      reinterpret_cast<ZOL_FreeFunc>(m_freeFunction)(m_owned, 0);
    else
      ZOL_Free(m_owned);
  }
  m_owned = nullptr;
  m_freeFunction = nullptr;
}

void ZOL_Protocol::reset() {
  ReleaseOwned();
  m_header = nullptr;
  m_dataHeader = nullptr;
  m_data = nullptr;
}

void ZOL_Protocol::Hold(unsigned char* frame) {
  m_header = reinterpret_cast<tagPROTOCOLHEADER*>(frame);
  if (m_header->length >= int32_t(ZOL_DATAHEADER_SIZE)) {
    m_dataHeader = reinterpret_cast<tagDATAHEADER*>(frame + ZOL_HEADER_SIZE);
    m_data = frame + ZOL_HEADER_SIZE + ZOL_DATAHEADER_SIZE;
  }
}

// An owned packet must suit ZOL_Free, since no free function is stored with it. It must not be the
// buffer already owned here, because reset frees that one first.
void ZOL_Protocol::SetData(void* packet, bool own) {
  reset();
  if (!packet) return;
  Hold(static_cast<unsigned char*>(packet));
  if (own) m_owned = packet;
}

int ZOL_Protocol::receive(void* buffer, uint64_t size, void* key, bool raw) {
  reset();
  if (!buffer || size < ZOL_HEADER_SIZE) return 0;
  unsigned char* frame = static_cast<unsigned char*>(buffer);
  tagPROTOCOLHEADER* h = reinterpret_cast<tagPROTOCOLHEADER*>(frame);
  // The frame size must be countable in the int result.
  if (h->magic != ZOL_PROTOCOL_MAGIC || h->length < 0 || h->length > INT32_MAX - int32_t(ZOL_HEADER_SIZE))
    return RECV_BAD_MAGIC;
  // Taken before decoding, because h->length is rewritten below while the result must count
  // received bytes: a body of 100 bytes that inflates to 500 still returns 184.
  const uint64_t total = ZOL_HEADER_SIZE + uint64_t(h->length);
  if (size < total) return 0;
  if (h->length == 0) {
    m_header = h;
    return int(ZOL_HEADER_SIZE);
  }
  if (h->length < int32_t(ZOL_DATAHEADER_SIZE)) return RECV_BAD_BODY;
  unsigned char* body = frame + ZOL_HEADER_SIZE;
  if (raw) {
    Hold(frame);
    return int(total);
  }

  void* data = body;
  int length = h->length;
  void* fn = nullptr;
  if (h->prop == ZOL_PROP_ZLIB) {
    if (!unzip_data(5, data, length, fn)) return RECV_BAD_BODY;
    m_owned = data;
    m_freeFunction = fn;
    h->length = length;
    h->prop = ZOL_PROP_PLAIN;
  }

  unsigned char keyBuf[ZOL_KEYFILE_MAX];
  void* useKey = key;
  if (h->prop == ZOL_PROP_RSA || h->prop == ZOL_PROP_OPENSSL_RSA) {
    // keyName may fill its whole field without a terminator, so the copy adds one.
    char name[sizeof h->keyName + 1];
    std::memcpy(name, h->keyName, sizeof h->keyName);
    name[sizeof h->keyName] = '\0';
    std::memset(keyBuf, 0, sizeof keyBuf);
    useKey = Get_Private_RsaKey(name, keyBuf, h->prop == ZOL_PROP_OPENSSL_RSA);
  }
  void* decFn = nullptr;
  void* decoded = ConvertDataEx(int(h->prop), useKey, 0, data, length, decFn);
  if (useKey == keyBuf) OPENSSL_cleanse(keyBuf, sizeof keyBuf);  // no private key left on the stack
  // When nothing was converted, the body stays as it is and prop keeps its value. Otherwise a
  // buffer owned from inflation is freed only now, because it was the input of the conversion.
  if (decoded) {
    ReleaseOwned();
    m_owned = decoded;
    m_freeFunction = decFn;
    h->length = length;
    h->prop = ZOL_PROP_PLAIN;
  }
  if (length < int(ZOL_DATAHEADER_SIZE)) {
    reset();
    return RECV_BAD_BODY;
  }
  m_header = h;
  // After decoding, the data header no longer follows the protocol header in memory, so the body
  // must be reached through these two pointers and not by an offset from m_header.
  m_dataHeader = static_cast<tagDATAHEADER*>(data);
  m_data = static_cast<unsigned char*>(data) + ZOL_DATAHEADER_SIZE;
  return int(total);
}

// A frame of a header alone gives a negative length here, which is why TrailerLength tests m_data
// first.
int64_t ZOL_Protocol::GetDataLength() const {
  return m_header ? int64_t(m_header->length) - int64_t(ZOL_DATAHEADER_SIZE) : 0;
}

int64_t ZOL_Protocol::GetPkgLength() const {
  return m_header ? int64_t(m_header->length) + int64_t(ZOL_HEADER_SIZE) : 0;
}

uint32_t ZOL_Protocol::GetVID() const { return m_header ? m_header->vid : 0; }

void ZOL_Protocol::SetVID(int vid) {
  if (m_header) m_header->vid = uint32_t(vid);
}

uint16_t ZOL_Protocol::GetVersion() const { return m_dataHeader ? m_dataHeader->version : 0; }

// While prop is not 0 the type is taken from the protocol header; with prop 0 TrailerLength reads
// that same word as a length, and the type comes from the data header.
uint32_t ZOL_Protocol::GetType() const {
  if (!m_header) return 0;
  if (m_header->prop != 0) return m_header->typeOrTrailer;
  return m_dataHeader ? m_dataHeader->kind : 0;
}

const char* ZOL_Protocol::GetEventName() const { return m_header ? m_header->eventName : nullptr; }

int ZOL_Protocol::Win64Client() const { return m_dataHeader ? (m_dataHeader->flags & 1) : 0; }

// The flags word packs several small fields. A value of 45 gives Win64Client 1, ComputeOption 2,
// RunPriority 1 and ClientProgID 1; a compute field of 3 reads as 0.
int ZOL_Protocol::ComputeOption() const {
  if (!m_dataHeader) return 0;
  int v = (m_dataHeader->flags >> 1) & 3;
  return v == 3 ? 0 : v;
}

int ZOL_Protocol::RunPriority() const { return m_dataHeader ? (m_dataHeader->flags >> 3) & 3 : 0; }

int ZOL_Protocol::ClientProgID() const { return m_dataHeader ? (m_dataHeader->flags >> 5) & 3 : 0; }

uint32_t ZOL_Protocol::TrailerLength() const {
  if (!m_header || !m_data) return 0;
  const int64_t payload = GetDataLength();
  const uint32_t w = m_header->typeOrTrailer;
  return (w > 0 && int64_t(w) <= payload) ? w : 0;
}

int64_t ZOL_Protocol::GetDataLengthEx() const { return TrailerLength(); }

int64_t ZOL_Protocol::GetDataLengthRaw() const {
  if (!m_header) return 0;
  return GetDataLength() - TrailerLength();
}

bool ZOL_Protocol::IsOpenSSL() const { return TrailerLength() != 0; }

const unsigned char* ZOL_Protocol::GetCryptKey(int* keyLength) const {
  if (keyLength) *keyLength = 0;
  const uint32_t w = TrailerLength();
  // Five uninterpreted bytes, the key length, then the key: all inside the trailer.
  if (w < 9) return nullptr;
  const unsigned char* trailer = m_data + (GetDataLength() - w);
  int32_t n;
  // The length sits at offset 5, which need not be aligned, hence the copy. A trailer of 25 bytes
  // leaves room for a key of 1 to 16 bytes.
  std::memcpy(&n, trailer + 5, 4);
  if (n <= 0 || uint64_t(n) > uint64_t(w) - 9) return nullptr;
  if (keyLength) *keyLength = n;
  return trailer + 9;
}

// Looking at up to 41 characters tells a name of 40 from a longer one. Slashes and double dots are
// refused, so "site.v2" passes while "a..b" and "a/b" do not.
bool ZOL_Protocol::KeyNameSafe(const char* name) {
  if (!name || !*name) return false;
  size_t n = strnlen(name, 41);
  if (n > 40) return false;
  for (size_t i = 0; i < n; ++i) {
    const char c = name[i];
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return std::strstr(name, "..") == nullptr;
}

unsigned char* ZOL_Protocol::Get_Private_RsaKey(const char* name, unsigned char* buf, bool openssl) {
  if (!buf) return nullptr;
  // Own keys fit the 1024-byte buffer callers of that key kind provide.
  const size_t room = openssl ? ZOL_KEYFILE_MAX : 1024;
  // A failed read can leave part of a file in buf, so it is cleared before the fallback is tried
  // and again before giving up.
  if (KeyNameSafe(name) && ReadKeyFile(name, buf, openssl)) return buf;
  std::memset(buf, 0, room);
  if (ReadKeyFile(kFallbackKey, buf, openssl)) return buf;
  std::memset(buf, 0, room);
  return nullptr;
}
