#pragma once
// Frame header, data header and message kinds of the server protocol.
#include <cstddef>
#include <cstdint>
#include <string>

#pragma pack(push, 1)
struct tagPROTOCOLHEADER {
  uint32_t magic;          // "dBuG"
  uint32_t reserved;       // 0
  uint32_t vid;            // request id
  uint32_t prop;           // body conversion code; bit 31 on a header-only frame: remove
  int32_t length;          // body length as sent (signed on the wire)
  char keyName[40];        // key file name for codes 7 and 10
  char eventName[20];      // service or event name, not always terminated
  uint32_t typeOrTrailer;  // kind of a still encoded body, or key trailer length
};

struct tagDATAHEADER {
  uint32_t kind;
  uint16_t version;
  uint8_t flags;  // bit 0 Win64Client, 1-2 ComputeOption, 3-4 RunPriority, 5-6 ClientProgID
  uint8_t reserved;
};
#pragma pack(pop)

static_assert(sizeof(tagPROTOCOLHEADER) == 84, "frame header is 84 bytes");
static_assert(sizeof(tagDATAHEADER) == 8, "data header is 8 bytes");

constexpr uint32_t ZOL_PROTOCOL_MAGIC = 0x47754264u;  // "dBuG" read little-endian
constexpr size_t ZOL_HEADER_SIZE = 84;
constexpr size_t ZOL_DATAHEADER_SIZE = 8;
constexpr uint16_t ZOL_DATA_VERSION = 4;
constexpr uint32_t ZOL_PROP_REMOVE = 0x80000000u;

// Body conversion codes of the frame header's prop field.
enum : uint32_t {
  ZOL_PROP_PLAIN = 0,
  ZOL_PROP_ZLIB = 5,
  ZOL_PROP_AES = 6,
  ZOL_PROP_RSA = 7,
  ZOL_PROP_PREFIXED = 8,
  ZOL_PROP_OPENSSL_AES = 9,
  ZOL_PROP_OPENSSL_RSA = 10,
};

// Message kinds.
enum : uint32_t {
  P_LOGIN = 1,
  P_CHANGEPASSWD = 2,
  P_LOGOUT = 3,
  P_GETTIME = 4,
  P_SERVPARAM = 8,
  P_EVENT = 9,
  P_HQSYNC = 170,
  P_HQSYNCEX = 171,
  P_DOWNLOADKEY = 257,
  P_UPLOADKEY = 258,
  P_LISTKEY = 259,
  P_DELETEKEY = 262,
  P_RUNFUNC = 513,
  P_CANCEL = 514,
  P_REAL = 515,
  P_GRIDR = 516,
  P_GRIDA = 517,
  P_GRIDR2 = 518,
  P_GRIDF = 519,
  P_GRIDC = 520,
  P_CANCELE = 521,
  P_RUNBG = 769,
  P_LISTBG = 770,
  P_STOPBG = 771,
  P_ADMIN = 772,
  P_ADMINE = 773,
  P_ADMINB = 774,
  P_ADMINC = 775,
  P_ADMINL = 776,
  P_ECHO = 1025,
  P_CLIENTR = 1026,
  P_SUBSCR = 1281,
  P_CANCELS = 1282,
};

// Display name of a message kind. Unnamed kinds are formatted "P_%d" into buf
// (at least 14 bytes), or "P_OTHER" when buf is null.
const char* ZOL_PRO_NAME(int32_t kind, char* buf);

namespace zolproto {

// Header fields as this client writes them: magic, vid, prop, length and at
// most 20 bytes of the event name; key name and the last word zero.
void InitHeader(tagPROTOCOLHEADER& h, uint32_t vid, uint32_t prop, uint32_t length, const char* eventName = nullptr);

// The data header of a body as one 64-bit little-endian word: kind | 0x400000000.
inline uint64_t DataHeaderWord(uint32_t kind) { return uint64_t(kind) | (uint64_t(ZOL_DATA_VERSION) << 32); }

// Header-only frame (heartbeat, or remove when prop carries ZOL_PROP_REMOVE).
std::string HeaderOnlyFrame(uint32_t vid, uint32_t prop);
inline std::string RemoveFrame(uint32_t vid) { return HeaderOnlyFrame(vid, ZOL_PROP_REMOVE); }
inline std::string HeartbeatFrame() { return HeaderOnlyFrame(0, 0); }

// Frame whose body is the data header alone (cancel, logout): 92 bytes.
std::string DataHeaderOnlyFrame(uint32_t vid, uint32_t kind);
inline std::string CancelFrame(uint32_t vid) { return DataHeaderOnlyFrame(vid, P_CANCEL); }

// Frame of data header plus payload; the body travels zlib-compressed (prop 5)
// when the compressed form is no larger than the plain body, else plain.
// An empty string when the body would not fit the 32-bit length field or
// compression fails.
std::string EncodeFrame(uint32_t vid, uint32_t kind, const void* payload, size_t len, const char* eventName = nullptr);

}  // namespace zolproto
