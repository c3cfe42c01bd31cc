#pragma once
// One session with an HTTP long-polling gateway that relays the server's
// frames: "begin" gives a token, each outgoing frame is the body of a POST to
// "push", and GETs of "pull" bring back the server's byte stream, cut
// anywhere, which is reassembled into frames and matched to the waiting
// requests by request id as on the TCP transport.
//
// Threads: the caller's thread (without the GIL) begins, pushes and ends; the
// "http pull" thread pulls and dispatches replies, and hands echoes and client
// requests to the handler thread (handler_thread.h). Every transfer is bounded:
// by the caller (its time, Ctrl-C, the cancel of the request it pushes), by
// zolclient::GatewayTimeout, and by the client going. A request completes exactly once:
// whoever finds its id in the maps (reply, failed push, cancel, loss) erases
// it and completes it under maps_mutex. Lock order: push_mutex before
// maps_mutex; no promise is completed and no callback runs while push_mutex is
// held, since callbacks may take the GIL.
//
// Ownership: shared by the Client and the pull thread. The context refers to
// its Client through a pointer that the Client clears when it goes
// (detach_client); after that no frame reaches the Client.
#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "client/client_config.h"
#include "client/pull_reassembler.h"
#include "client/result.h"

class Client;

class HttpContext {
 public:
  // Asked at every step of a transfer (about ten times a second): true gives the transfer up.
  using GiveUp = std::function<bool()>;
  // The status of a transfer given up at the caller's wish before its body went out whole: the
  // gateway cannot have it.
  static constexpr long kGivenUp = -1;
  // Given up after the body went out whole: the gateway may have taken it.
  static constexpr long kGivenUpSent = -2;

  HttpContext(Client* client, const std::string& url, const std::string& token, const VqClientConfig& config);
  // Fails what still waits, then releases the sessions.
  ~HttpContext();
  HttpContext(const HttpContext&) = delete;
  HttpContext& operator=(const HttpContext&) = delete;

  // Status of each POST: 0 when the request failed in transport or took longer than the
  // gateway may (zolclient::GatewayTimeout), kGivenUp or kGivenUpSent when giveUp said so
  // (kGivenUp also while waiting for the push session).
  long Begin(const std::string& remote, std::string* reply, const GiveUp& giveUp = nullptr);
  long Push(const void* data, size_t size, const GiveUp& giveUp = nullptr);
  void End();

  // 0 after one whole frame was received and dispatched; 1 when a pull failed, took longer than
  // the gateway may, or brought bytes that are no frames (the reading ends there); 2 when
  // `giveUp` (asked before and during each pull) says the caller's time is up.
  int pull_one(const GiveUp& giveUp = nullptr);
  // Fails every waiting request (connection lost); requests registered afterwards fail at once,
  // since nothing pulls any more.
  void wakeup_all_wait_vid();

  // Keeps a promise (and the callback) for vid until its reply.
  ResultFuture Register(int vid, ResultCallback cb);
  // Completes vid with r when it still waits; false when it did not.
  bool Complete(const Result& r);
  // Forgets vid's callback; completes a waiting vid with status 2. True when one waited.
  bool Ignore(int vid);
  // Whether vid still waits for its reply.
  bool Waiting(int vid);
  // vid waits, but its push was given up: the gateway never had it. Taken once by its cancel,
  // which then has nothing to tell the gateway.
  void MarkUnpushed(int vid);
  bool TakeUnpushed(int vid);

  // No frame reaches the Client after this returns (a server request already handed to the
  // handler thread is the Client's to forget). Also ends the pulling.
  void detach_client();
  bool pull_ended();
  void mark_pull_ended();
  // The client went, or the process is exiting: transfers stop.
  bool stopping() const;

  const std::string& url() const { return url_; }
  // Set by Begin before the pull thread starts; read-only afterwards.
  std::string token() const;
  // Whether the gateway gave this context a session.
  bool begun() const { return begun_.load(); }

  // Serialises every POST on the push session.
  std::recursive_timed_mutex push_mutex;

 private:
  struct Session {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
  };
  long Post(const std::string& path, const std::string& body, bool withToken, std::string* reply,
            const GiveUp& giveUp);
  // Runs one transfer to its end in steps of at most 100 ms, asking giveUp at each; *gaveUp
  // tells whether it ended there.
  CURLcode Perform(Session& s, const GiveUp& giveUp, bool* gaveUp);
  Session NewSession(const VqClientConfig& config, bool push);
  std::string Address(CURL* session, const std::string& path);
  // False when the reader refuses the frame.
  bool Dispatch(std::string frame);
  // Hands a frame whose body does not decode to the request it answers, as received; false
  // when nothing waits for it.
  bool DeliverUndecodable(const std::string& frame);
  static size_t OnBody(char* data, size_t size, size_t count, void* self);
  static size_t OnPulled(char* data, size_t size, size_t count, void* self);

  PullReassembler frames_;  // pull thread only
  size_t pulled_ = 0;       // bytes of the running pull
  const std::string url_;
  mutable std::mutex token_mutex_;
  std::string token_;
  Session push_;
  Session pull_;

  std::mutex client_mutex_;  // held while a server request is handed to the client
  Client* client_;

  std::mutex maps_mutex_;
  std::map<int32_t, ResultPromisePtr> promises_;
  std::map<int32_t, ResultCallback> callbacks_;
  std::set<int32_t> unpushed_;
  bool ended_ = false;  // under maps_mutex_

  std::atomic<bool> stop_{false};
  std::atomic<bool> begun_{false};
};

// The body of the "http pull" thread: pulls until a pull fails, then fails
// what waits. The shared pointer keeps the context alive until then.
// At process exit every transfer stops and the exit waits (a few seconds at
// most) for the pull threads to end.
void http_puller_svc(std::shared_ptr<HttpContext> context);

namespace zolclient {
// The whole-second clock of the gateway login.
int64_t GatewaySeconds();
}  // namespace zolclient
