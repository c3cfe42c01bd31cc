#pragma once
// What the client does for a request the server sends on its own (message
// kind 1026), apart from the Python calls: reading the request table, the
// file commands, and the reply frame. Everything here runs without the GIL.
//
// The server is a peer, not the user: its file commands reach only the
// folders the rights file opens to peers (zol::PeerFile), and the file is read
// or written through descriptors opened under that folder. A refused file is
// answered like a missing one (nil), and logged.
#include <cstdint>
#include <string>

#include "runtime/services/peer_path.h"
#include "runtime/value/lobject.h"

class ZOL_Protocol;

// The import/export type code for a file name's suffix (any case); 2 for
// any other suffix and for a null name.
int ExtToType(const char* name);

// One received client request: the leading word and the table after it.
class ServerRequest {
 public:
  explicit ServerRequest(ZOL_State* L);
  ~ServerRequest();
  ServerRequest(const ServerRequest&) = delete;
  ServerRequest& operator=(const ServerRequest&) = delete;

  // False for a payload shorter than the word or not a stream of a table.
  bool Parse(const void* payload, int64_t size);

  ZOL_State* state() const { return L_; }
  uint32_t word() const { return word_; }
  const std::string& cmd_type() const { return cmd_type_; }  // GBK, "" when absent
  const std::string& cmd_text() const { return cmd_text_; }  // GBK, "" when absent
  // Entries of the table, null when absent.
  TObject* entry(const char* key) const;
  // One more than the largest integer key of "CmdParam" (0 without one).
  int64_t param_count() const { return count_; }
  // Positional parameter i, or null or nil when the table has none.
  TObject* param(int64_t i) const;

  bool IsRunningData() const;
  // A file command ("rdo..." kind with "importfile" or "exportfile"): carried
  // out into result (which stays nil when the file is refused); true when the
  // request was one. Never throws.
  bool ServeFileCommand(TObject* result) const;

 private:
  bool Import(TObject* result) const;
  bool Export(TObject* result) const;
  // The file named by parameters 1 (alias) and 2 (name) into file; false
  // (and logged) when the peer may not have it.
  bool PeerFile(bool isRead, zol::PeerFile& file) const;

  ZOL_State* L_;
  TObject* table_;
  uint32_t word_ = 0;
  std::string cmd_type_, cmd_text_;
  int64_t count_ = 0;
};

// The reply frame to a client request: request id and the header word at
// offset 56 copied from the request, the leading word echoed, the kind text
// (its length modulo 256), then the result's stream bytes. The body goes
// zlib-compressed when that makes it smaller.
std::string BuildServerRequestReply(const void* requestHeader, uint32_t word, const std::string& cmdType,
                                    const void* stream, size_t streamSize);
// The same with the result value written as a stream (nil when it cannot be).
std::string BuildServerRequestReply(ZOL_State* L, const ZOL_Protocol& request, uint32_t word,
                                    const std::string& cmdType, TObject* result);
