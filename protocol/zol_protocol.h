#pragma once
// Frame reader: cuts one frame out of received bytes, checks its magic and
// undoes the body's conversion.
#include <cstddef>
#include <cstdint>

#include "protocol/protocol.h"

// Room for a key file: own RSA keys and OpenSSL keys of up to 1024 bits take
// 1024 bytes, larger OpenSSL keys 2048.
constexpr size_t ZOL_KEYFILE_MAX = 2048;

class ZOL_Protocol {
 public:
  // receive results besides 0 (more bytes needed) and the frame size.
  enum { RECV_BAD_MAGIC = -1, RECV_BAD_BODY = -2 };

  ZOL_Protocol();
  // Holds an already decoded frame without owning it.
  explicit ZOL_Protocol(void* packet);
  virtual ~ZOL_Protocol();
  ZOL_Protocol(const ZOL_Protocol&) = delete;
  ZOL_Protocol& operator=(const ZOL_Protocol&) = delete;

  // Returns 0 when more bytes are needed, -1 for a bad magic or a length
  // that is negative or leaves no room for the header in an int, -2 for a body that is malformed (shorter than a data
  // header before or after decoding, or a zlib body that does not inflate within the stream size limit; the frame spans
  // 84 + length bytes), else the bytes consumed. Decoding rewrites the caller's header (prop 0, plain length); for
  // codes 7 and 10 the key comes from the key files under "keys/", never from key.
  virtual int receive(void* buffer, uint64_t size, void* key, bool raw);

  void SetData(void* packet, bool own);
  void reset();

  tagPROTOCOLHEADER* GetProtocolHeader() const { return m_header; }
  void* GetBase() const { return m_header; }
  tagDATAHEADER* GetDataHeader() const { return m_dataHeader; }
  unsigned char* GetData() const { return m_data; }
  int64_t GetDataLength() const;
  int64_t GetPkgLength() const;
  uint32_t GetVID() const;
  void SetVID(int vid);
  uint16_t GetVersion() const;
  uint32_t GetType() const;
  const char* GetEventName() const;
  int Win64Client() const;
  int ComputeOption() const;
  int RunPriority() const;
  int ClientProgID() const;
  int64_t GetDataLengthEx() const;
  int64_t GetDataLengthRaw() const;
  bool IsOpenSSL() const;
  // Key bytes in the trailer, or null; keyLength (optional) receives their count.
  const unsigned char* GetCryptKey(int* keyLength = nullptr) const;

  // Reads "keys/<name>.pri" (or ".pri2" for OpenSSL keys) from the current
  // directory into buf (1024 bytes for own keys, ZOL_KEYFILE_MAX for OpenSSL
  // keys), falling back to the name
  // "_DYAPXL_" when the name is empty, unsafe, or its file is missing or
  // short. Returns buf, or null when no key was found.
  static unsigned char* Get_Private_RsaKey(const char* name, unsigned char* buf, bool openssl);
  // Whether a key name may become part of a path.
  static bool KeyNameSafe(const char* name);

 private:
  void Hold(unsigned char* frame);
  void ReleaseOwned();
  uint32_t TrailerLength() const;

  tagPROTOCOLHEADER* m_header;
  tagDATAHEADER* m_dataHeader;
  unsigned char* m_data;
  void* m_owned;
  void* m_freeFunction;
};
