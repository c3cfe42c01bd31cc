// A minimal server speaking the client's frames, so that a round-trip bench
// measures the client rather than the server (the Python loopback server
// spends about a millisecond of CPU per request):
//
//   bench_frame_server [--port N] [--prop 5] --login HEX --reply HEX
//
// Listens on 127.0.0.1 (port 0: an ephemeral one) and prints the port on the
// first line. Every connection gets a thread that reads frames in large
// chunks; a login (kind 1) is answered with the login payload, any other
// request with the reply payload, both under the request's id and kind, one
// send per batch of replies. --prop 5 sends every reply body zlib-compressed
// (conversion code 5), whatever its size. Header-only frames (heartbeats,
// removes) are read and dropped. Built with -DZOL_BENCH=ON.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t kHeader = 84;
constexpr size_t kDataHeader = 8;

std::string login_payload, reply_payload;
uint32_t reply_prop = 0;

std::string FromHex(const char* hex) {
  std::string out;
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
    char pair[3] = {hex[i], hex[i + 1], 0};
    out.push_back(char(strtoul(pair, nullptr, 16)));
  }
  return out;
}

uint32_t U32(const unsigned char* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

// The message kind of a request body, plain or zlib (code 5); 0 when unreadable.
uint32_t KindOf(uint32_t prop, const unsigned char* body, size_t length) {
  if (prop == 0) return length >= 4 ? U32(body) : 0;
  if (prop != 5) return 0;
  unsigned char head[kDataHeader];
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return 0;
  z.next_in = const_cast<unsigned char*>(body);
  z.avail_in = uInt(length);
  z.next_out = head;
  z.avail_out = sizeof head;
  inflate(&z, Z_SYNC_FLUSH);
  const bool whole = z.avail_out == 0;
  inflateEnd(&z);
  return whole ? U32(head) : 0;
}

void AppendReply(std::string* out, uint32_t vid, uint32_t kind, const std::string& payload) {
  unsigned char d[kDataHeader] = {};
  memcpy(d, &kind, 4);
  d[4] = 4;  // data version
  std::string body(reinterpret_cast<char*>(d), kDataHeader);
  body += payload;
  if (reply_prop == 5) {
    // Compressed once per body: deflate's set-up would cost the server more than the client's reply.
    thread_local std::map<std::string, std::string> zipped;
    std::string& z = zipped[body];
    if (z.empty()) {
      uLongf n = compressBound(uLong(body.size()));
      z.assign(n, '\0');
      compress(reinterpret_cast<Bytef*>(&z[0]), &n, reinterpret_cast<const Bytef*>(body.data()), uLong(body.size()));
      z.resize(n);
    }
    body = z;
  }
  unsigned char h[kHeader] = {};
  memcpy(h, "dBuG", 4);
  const uint32_t length = uint32_t(body.size());
  memcpy(h + 8, &vid, 4);
  memcpy(h + 12, &reply_prop, 4);
  memcpy(h + 16, &length, 4);
  out->append(reinterpret_cast<char*>(h), kHeader);
  out->append(body);
}

void Serve(int fd) {
  std::vector<unsigned char> buf(1 << 16);
  size_t have = 0;
  std::string out;
  for (;;) {
    if (have == buf.size()) buf.resize(buf.size() * 2);
    const ssize_t n = recv(fd, buf.data() + have, buf.size() - have, 0);
    if (n <= 0) break;
    have += size_t(n);
    size_t at = 0;
    out.clear();
    while (have - at >= kHeader) {
      const unsigned char* h = buf.data() + at;
      if (memcmp(h, "dBuG", 4) != 0) goto done;
      const uint32_t length = U32(h + 16);
      if (have - at < kHeader + length) {
        if (buf.size() < kHeader + length) buf.resize(kHeader + length);
        break;
      }
      if (length > 0) {
        const uint32_t kind = KindOf(U32(h + 12), h + kHeader, length);
        AppendReply(&out, U32(h + 8), kind, kind == 1 ? login_payload : reply_payload);
      }
      at += kHeader + length;
    }
    memmove(buf.data(), buf.data() + at, have - at);
    have -= at;
    for (size_t sent = 0; sent < out.size();) {
      const ssize_t w = send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (w <= 0) goto done;
      sent += size_t(w);
    }
  }
done:
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--port")) port = atoi(argv[i + 1]);
    if (!strcmp(argv[i], "--login")) login_payload = FromHex(argv[i + 1]);
    if (!strcmp(argv[i], "--reply")) reply_payload = FromHex(argv[i + 1]);
    if (!strcmp(argv[i], "--prop")) reply_prop = atoi(argv[i + 1]) == 5 ? 5 : 0;
  }
  const int ls = socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(ls, 64) != 0 ||
      getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    perror("bench_frame_server");
    return 1;
  }
  printf("%d\n", ntohs(a.sin_port));
  fflush(stdout);
  for (;;) {
    const int fd = accept(ls, nullptr, nullptr);
    if (fd < 0) continue;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::thread(Serve, fd).detach();
  }
}
