/*
 * Builds outgoing protocol frames as byte strings and turns message kinds into display names. A
 * frame is the 84-byte header, followed in most builders by a body that starts with the 8-byte
 * data header. InitHeader fills the header for the builders, and its length field must match the
 * bytes that follow. EncodeFrame tries zlib first and fills the header only once it knows which
 * form travels.
 */
#include "protocol/protocol.h"

#include <zlib.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

// Named kinds return string literals, other kinds return buf, so such a name lives only as long as
// buf. A kind missing from the switch shows its number even if the enum names it: 770 gives
// "P_770".
const char* ZOL_PRO_NAME(int32_t kind, char* buf) {
  switch (kind) {
    case 8:
      return "P_SERVPARAM";
    case 9:
      return "P_EVENT";
    case 170:
      return "P_HQSYNC";
    case 171:
      return "P_HQSYNCEX";
    case 513:
      return "P_RUNFUNC";
    case 514:
      return "P_CANCEL";
    case 515:
      return "P_REAL";
    case 516:
      return "P_GRIDR";
    case 517:
      return "P_GRIDA";
    case 518:
      return "P_GRIDR";  // the server names 516 and 518 alike
    case 519:
      return "P_GRIDF";
    case 520:
      return "P_GRIDC";
    case 521:
      return "P_CANCELE";
    case 769:
      return "P_RUNBG";
    case 771:
      return "P_STOPBG";
    case 772:
      return "P_ADMIN";
    case 773:
      return "P_ADMINE";
    case 774:
      return "P_ADMINB";
    case 775:
      return "P_ADMINC";
    case 776:
      return "P_ADMINL";
    case 1025:
      return "P_ECHO";
    case 1026:
      return "P_CLIENTR";
    case 1281:
      return "P_SUBSCR";
    case 1282:
      return "P_CANCELS";
    default:
      break;
  }
  if (!buf) return "P_OTHER";
  // "P_-2147483648" plus terminator is 14 bytes.
  std::snprintf(buf, 14, "P_%d", static_cast<int>(kind));
  return buf;
}

namespace zolproto {

void InitHeader(tagPROTOCOLHEADER& h, uint32_t vid, uint32_t prop, uint32_t length, const char* eventName) {
  std::memset(&h, 0, sizeof h);
  h.magic = ZOL_PROTOCOL_MAGIC;
  h.vid = vid;
  h.prop = prop;
  h.length = static_cast<int32_t>(length);
  if (eventName) {
    // At most 20 bytes: a 20-byte name has no terminator.
    size_t n = strnlen(eventName, sizeof h.eventName);
    std::memcpy(h.eventName, eventName, n);
  }
}

static std::string WithHeader(const tagPROTOCOLHEADER& h, const void* body, size_t len) {
  std::string out(ZOL_HEADER_SIZE + len, '\0');
  std::memcpy(&out[0], &h, ZOL_HEADER_SIZE);
  if (len) std::memcpy(&out[ZOL_HEADER_SIZE], body, len);
  return out;
}

std::string HeaderOnlyFrame(uint32_t vid, uint32_t prop) {
  tagPROTOCOLHEADER h;
  InitHeader(h, vid, prop, 0);
  return WithHeader(h, nullptr, 0);
}

std::string DataHeaderOnlyFrame(uint32_t vid, uint32_t kind) {
  tagPROTOCOLHEADER h;
  InitHeader(h, vid, ZOL_PROP_PLAIN, ZOL_DATAHEADER_SIZE);
  // For kind 514 the word is 0x400000202, sent from a little-endian host as 02 02 00 00 04 00 00
  // 00: kind, version 4, zero flags.
  uint64_t dh = DataHeaderWord(kind);
  return WithHeader(h, &dh, sizeof dh);
}

std::string EncodeFrame(uint32_t vid, uint32_t kind, const void* payload, size_t len, const char* eventName) {
  // Leaves room for the data header, so plainLen still fits the signed length field.
  if (len > size_t(INT32_MAX) - ZOL_DATAHEADER_SIZE) return std::string();
  if (len && !payload) return std::string();
  const size_t plainLen = ZOL_DATAHEADER_SIZE + len;
  std::vector<unsigned char> plain(plainLen);
  uint64_t dh = DataHeaderWord(kind);
  std::memcpy(plain.data(), &dh, sizeof dh);
  if (len) std::memcpy(plain.data() + ZOL_DATAHEADER_SIZE, payload, len);

  uLongf zlen = compressBound(static_cast<uLong>(plainLen));
  std::string out(ZOL_HEADER_SIZE + zlen, '\0');
  unsigned char* body = reinterpret_cast<unsigned char*>(&out[ZOL_HEADER_SIZE]);
  tagPROTOCOLHEADER h;
  // zlen goes in as the buffer size and comes back as the compressed size. A compress error also
  // takes the plain branch.
  if (compress(body, &zlen, plain.data(), static_cast<uLong>(plainLen)) == Z_OK && zlen <= plainLen) {
    InitHeader(h, vid, ZOL_PROP_ZLIB, static_cast<uint32_t>(zlen), eventName);
    out.resize(ZOL_HEADER_SIZE + zlen);
  } else {
    InitHeader(h, vid, ZOL_PROP_PLAIN, static_cast<uint32_t>(plainLen), eventName);
    // compressBound is not below plainLen, so this only shrinks the string.
    out.resize(ZOL_HEADER_SIZE + plainLen);
    std::memcpy(body, plain.data(), plainLen);
  }
  std::memcpy(&out[0], &h, ZOL_HEADER_SIZE);
  return out;
}

}  // namespace zolproto
