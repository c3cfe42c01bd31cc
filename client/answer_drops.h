#pragma once
// An answer to a server request that a live connection or gateway session drops is told here,
// on one line that names it: refused by a full queue or a connection or session gone, refused or
// failed at every push, or lost with its session's pull while still queued. None is lost in
// silence. What an ended connection's drain, an ended session's wind-down and the process's exit
// cut is counted in their own lines (tcp_drain.h, http_gateway.h, exit_ledger.h).
#include <string>

namespace zolclient {

// "{who} answer to server request {id} of {size} bytes dropped: {why}", the request id read from
// the answer frame's header (0 when the frame is too short to hold one).
void TellAnswerDropped(const std::string& who, const std::string& frame, const std::string& why);

}  // namespace zolclient
