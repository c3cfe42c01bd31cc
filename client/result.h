#pragma once
// What a transport hands to the caller that waits for a request.
#include <cstdint>
#include <functional>
#include <string>

#include <boost/shared_ptr.hpp>
#include <boost/thread/future.hpp>

#include "net/shared_bytes.h"
#include "protocol/protocol.h"

class VqClientConnection;

struct Result {
  int32_t vid = 0;  // 0 for connect outcomes
  // 0 a reply arrived (or the connect succeeded); 1 connection lost; any
  // other value a connect failure code (-1 without a code).
  int32_t error = 0;
  // Reply payload after its data header, or a failure text. Copies of a
  // Result share the bytes: a large reply is never copied on its way.
  SharedBytes data;
  tagPROTOCOLHEADER header{};  // all zero unless built from a reply frame
  int32_t status = 0;          // 2: the client gave up on the request
};

enum { kResultNormal = 0, kResultIgnored = 2 };
enum { kResultConnectionLost = 1 };

// The server answered the request (not lost, not given up): only such a
// request is there for the server to forget.
inline bool Answered(const Result& r) { return r.error == 0 && r.status == kResultNormal; }

// A reply arrived whose body the frame reader could not decode: its header
// still names a conversion (a cipher without its key, a zlib body that does
// not inflate, a prefixed body whose lengths lie), or its body is shorter
// than a data header. data holds what was received and is never to be read
// as a value; the request ends with a decode failure.
inline bool Undecodable(const Result& r) {
  return Answered(r) &&
         (r.header.prop != ZOL_PROP_PLAIN || (r.header.length > 0 && r.header.length < int32_t(ZOL_DATAHEADER_SIZE)));
}

// The Result handed to it lives only for the call.
using ResultCallback = std::function<void(VqClientConnection*, Result*)>;
using ResultPromise = boost::promise<Result>;
using ResultFuture = boost::unique_future<Result>;
using ResultPromisePtr = boost::shared_ptr<ResultPromise>;
