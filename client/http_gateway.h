#pragma once
// One session with an HTTP long-polling gateway that relays the server's
// frames: "begin" gives a token, each outgoing frame is the body of a POST to
// "push", and GETs of "pull" bring back the server's byte stream, cut
// anywhere, which is reassembled into frames and matched to the waiting
// requests by request id as on the TCP transport.
//
// Threads: the caller's thread (without the GIL) logs in, the begin going on an
// "http begin" thread of its own (below); every other push is queued and made in
// order by one of the session's two "http push" threads, each on an HTTP session
// of its own: one for requests and answers to server requests, one for cancels
// and removes (each queued only once its request went out, so the two need no
// common order, and a held one delays no request). No caller, event loop or
// shared thread waits for the gateway to take a frame, nor for the session's end
// (the process's exit alone does, within its bound: see below): End only marks
// the session ended and hands what it still owes the gateway (the answers queued
// before it, then the "end" push) to the requests' push thread, which finishes it
// within the wind-down bound below or drops it with one log line; the "http pull"
// thread pulls and dispatches each frame as its last byte arrives, and hands
// echoes and client requests to the handler thread (handler_thread.h). Every
// transfer is bounded: a begin by zolclient::GatewayTimeout, a request's push by
// its request (it gives up once the request no longer waits) and by
// zolclient::GatewayTimeout, a cancel or remove by kShortPush, a pull by
// zolclient::GatewayTimeout however long its body runs and by the session's end,
// and all but the begin by the client going. A request completes exactly once:
// whoever finds its id in the maps (reply, failed push, cancel, loss, end) erases
// it and completes it under maps_mutex. Lock order: push_mutex before
// maps_mutex, a queue's lock and the begin's lock (begin_mutex_) before
// maps_mutex and before the lock of the process's table of sessions, under which
// no other lock is taken;
// no promise is completed and no callback runs while push_mutex or a queue's
// lock is held, since callbacks may take the GIL, and no queue's lock is taken
// under another.
//
// Each push queue holds at most kQueueFrames frames and kQueueBytes bytes (one
// frame of any size when it is empty). Beyond that a request completes at once
// with the lost-connection error, and a cancel, remove or answer is dropped;
// the first drop of a session is logged, and each answer dropped is told on a
// line of its own (answer_drops.h).
//
// A session whose pull is lost pushes no more: the answers it still had queued
// are told one by one, as they are not pushed on a later session, which is
// another link to the server, one that never sent their requests.
//
// An answer to a server request whose push the gateway refused (any status but
// 200), or that failed before its body went out whole, is not on the server: it
// is pushed again, after a pause doubling from 100 ms, kAnswerPushes pushes in
// all at most, none begun later than zolclient::GatewayTimeout after its first
// (nor once the pushing is over or the wind-down's time is up). One whose body
// went out whole with no status back may have been taken, and is not pushed
// again, lest the server get it twice. An answer not pushed is counted: in the
// wind-down's line when its session had ended, else on a line of its own that
// names it (saying so when it may have arrived).
//
// The wind-down of an ended session: the answers queued before the end, and those
// owed before it that were still being built (Owe), go within
// zolclient::GatewayTimeout from the start of the wind-down, all together (what
// is left then is dropped); the "end" push then gets its own limit. A new session
// of the client runs beside it. At most kWindingDownMost ended sessions of the
// process wind down at once: one ended beyond that waits for a slot, in the order
// the sessions ended, holding what it owes (no more than it held at its end, and
// the answers owed then as they are built), and its push thread stops until the
// slot comes.
//
// The begin runs on a thread of its own ("http begin"), to its answer within
// zolclient::GatewayTimeout, while its caller waits for it as long as it wishes
// (GiveUp). A begin given up (Ctrl-C, the login's limit, a logout) still ends the
// session the gateway issues for it: its thread ends it (End) once the answer
// comes. While kWindingDownMost given-up begins are still out, a new begin waits
// to start (within its caller's wishes).
//
// The process's exit (zolclient::FinishGatewaySessionsAtExit) ends every session
// still begun, as a logout would, begins none any more (a begin still out ends
// the session it is given), and waits for the begins still out and the ended
// sessions' wind-downs, those waiting for a slot too, until the exit's one bound
// (process_exit.h) has passed, however the gateway holds them (or its name is not resolved); then
// every transfer stops, and what the sessions had not pushed (the answers the
// exit's wait left being built among them, exit_ledger.h, and a begin still out
// as an end not confirmed) is told in one log line with its counts.
//
// Ownership: shared by the Client and the two threads. The context refers to
// its Client through a pointer that the Client clears when it goes
// (detach_client); after that no frame reaches the Client.
#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "client/client_config.h"
#include "client/pull_reassembler.h"
#include "client/result.h"

class Client;

class HttpContext : public std::enable_shared_from_this<HttpContext> {
 public:
  // Asked at every step of a transfer (about ten times a second): true gives the transfer up.
  using GiveUp = std::function<bool()>;
  // The status of a transfer given up at the caller's wish before its body went out whole: the
  // gateway cannot have it.
  static constexpr long kGivenUp = -1;
  // Given up after the body went out whole: the gateway may have taken it.
  static constexpr long kGivenUpSent = -2;
  // What the push queue holds at most (see above).
  static constexpr size_t kQueueFrames = 4096;
  static constexpr size_t kQueueBytes = size_t(64) << 20;
  // The most pushes of one answer to a server request (see above).
  static constexpr int kAnswerPushes = 4;
  // The bound of one cancel or remove push.
  static constexpr std::chrono::milliseconds kShortPush{2000};
  // Ended sessions of the process that may wind down at once (see above).
  static constexpr int kWindingDownMost = 64;

  enum class Outgoing { kRequest, kCancel, kRemove, kAnswer };

  HttpContext(Client* client, const std::string& url, const std::string& token, const VqClientConfig& config);
  // Fails what still waits, then releases the sessions.
  ~HttpContext();
  HttpContext(const HttpContext&) = delete;
  HttpContext& operator=(const HttpContext&) = delete;

  // Status of each POST: 0 when the request failed in transport or took longer than the
  // gateway may (zolclient::GatewayTimeout), kGivenUp or kGivenUpSent when giveUp said so
  // (kGivenUp also while waiting for the push session). A push is made on the calling thread;
  // the begin on its own thread (see above): kGivenUp when the caller gave it up, whatever the
  // gateway answers later. One begin per context.
  long Begin(const std::string& remote, std::string* reply, const GiveUp& giveUp = nullptr);
  long Push(const void* data, size_t size, const GiveUp& giveUp = nullptr);
  // Ends the session without waiting for the gateway: every request still waiting fails at
  // once with the lost-connection error (those sent later too), the pull thread pulls no more,
  // whatever the gateway answers, and queued requests, cancels and removes go; the answers
  // queued before and the "end" push are left to the push thread, at once or once a wind-down
  // slot is free (see above). Only the first call counts: a later one takes no wind-down slot.
  void End();
  // End was called.
  bool ending() const { return ending_.load(); }

  // Hands a frame to its "http push" thread (started on first use); false when the queue is
  // full or the session is over. A request's frame is registered first (Register).
  bool Enqueue(Outgoing kind, int vid, std::string frame);
  // An answer to a server request is still being built and is owed from now on, as a queued one
  // is: an end meanwhile winds down only once it came or was given up (within the wind-down's
  // bound), and pushes it before the "end". False, nothing owed, when the session has ended or
  // its pushing is over. Each true is followed by exactly one EnqueueOwed or ForgoOwed.
  bool Owe();
  // The owed answer, built: queued as Enqueue queues an answer, also while the ended session
  // winds down; false when the wind-down is over or the queue refuses it.
  bool EnqueueOwed(std::string frame);
  // The owed answer will not come.
  void ForgoOwed();
  // Gives up on a waiting vid (completed with status 2) and tells the gateway once when it may
  // have the request: a frame still queued is taken out instead, one being pushed is followed
  // by its cancel when its body went out whole. False when nothing waited.
  bool Cancel(int vid);

  // One pull, each frame dispatched as its last byte arrives: 0 when it ended with status 200;
  // 1 when it failed, ran past zolclient::GatewayTimeout, or brought bytes that are no frames
  // (the reading ends there); 2 when `giveUp` (asked before and during the pull) says the
  // caller's time is up.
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
  // No frame reaches the Client after this returns (a server request already handed to the
  // handler thread is the Client's to forget). Also ends the pulling and, unless the session
  // was ended, the pushing; an ended session's wind-down goes on without its client.
  void detach_client();
  bool pull_ended();
  void mark_pull_ended();
  // The client went, or the process is exiting: transfers stop (a begin still out goes on to
  // its answer, to end the session it is given).
  bool stopping() const;
  // The exit's, once every transfer has stopped: what the sessions still waiting for a wind-down
  // slot owed counts as cut.
  static void CutAwaitingAtExit();

  const std::string& url() const { return url_; }
  // Set by Begin before the pull thread starts; read-only afterwards.
  std::string token() const;
  // Whether the gateway gave this context a session.
  bool begun() const { return begun_.load(); }

  // Serialises every POST on the push session.
  std::recursive_timed_mutex push_mutex;

 private:
  struct Frame {
    Outgoing kind;
    int vid;
    std::string bytes;
  };
  struct Session {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
  };
  // One queue of pushes and the thread that makes them, on an HTTP session of its own (the
  // requests' lane shares the push session, under push_mutex, with begin, login and end).
  struct Lane {
    Session* session = nullptr;
    std::recursive_timed_mutex* lock = nullptr;  // null: the lane's thread alone uses it
    std::mutex mutex;
    std::condition_variable queued;
    std::deque<Frame> frames;
    size_t bytes = 0;
    bool running = false;  // the lane's thread is there
    bool end_due = false;  // the requests' lane only: the session ended, its "end" push is owed
    size_t owed = 0;       // the requests' lane only: answers owed (Owe) and still being built
    // The requests' lane only: the session ended and waits for a wind-down slot; the lane's
    // thread does not push meanwhile.
    bool slot_awaited = false;
    size_t lost = 0;  // answers of the ended session whose push failed or was cut
    // The requests' lane only: the request being pushed, and whether it was cancelled meanwhile.
    bool request_in_flight = false;
    int in_flight = 0;
    bool in_flight_cancelled = false;
  };
  // *bodyWent, when given: whether the body went out whole (or a status came back).
  long Post(Session& s, std::recursive_timed_mutex* lock, const std::string& path, const std::string& body,
            bool withToken, std::string* reply, const GiveUp& giveUp, bool* bodyWent = nullptr);
  // Runs one transfer to its end in steps of at most 100 ms, asking giveUp at each; *gaveUp
  // tells whether it ended there. A push that moves data gets time beyond the gateway's limit
  // (`moving`); a pull does not.
  CURLcode Perform(Session& s, const GiveUp& giveUp, bool* gaveUp, bool moving);
  Lane& LaneOf(Outgoing kind) { return kind == Outgoing::kCancel || kind == Outgoing::kRemove ? short_ : requests_; }
  // Starts the lane's thread; false when none could start. lane.mutex held.
  bool StartLane(Lane& lane);
  // An "http push" thread's loop and one of its pushes.
  void PushLoop(Lane& lane);
  // False when an answer did not reach the gateway and the ended session's wind-down counts it.
  bool PushOne(Lane& lane, Frame& f);
  // An answer's pushes (see above); false as PushOne's. One not pushed while the session lived is
  // told on its own line (or counted by the exit's).
  bool PushAnswer(Lane& lane, const Frame& f);
  // The ended session's answers have had their time.
  bool WindDownOver() const;
  // Hands the ended session's owed pushes to the requests' lane, which holds its slot; false
  // when no thread could take them. requests_.mutex held.
  bool HandEnd();
  // A session that waited for a slot got it: its wind-down starts. False when it could not (the
  // slot is free again); what it owed is then dropped with a log line.
  bool TakeSlot();
  // A wind-down slot is free: the session that has waited longest takes it.
  static void FreeSlot();
  // The "http begin" thread: the begin's request, to its answer; the session it is given ends
  // when its caller gave the begin up, or the process exits.
  void BeginOff(const std::string& body);
  // Queued under lane.mutex, within the bounds.
  bool Admit(Lane& lane, Frame f);
  // Pushing is over: the client went or the session's pull ended (End stops all but answers).
  bool PushOver() const;
  // Fails every waiting request (connection lost); those registered afterwards fail at once.
  void FailWaiting();
  // Dispatches every whole frame buffered; false once the reading must end.
  bool TakeFrames();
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
  bool refused_ = false;    // the running pull brought what ends the reading; pull thread only
  const std::string url_;
  mutable std::mutex token_mutex_;
  std::string token_;
  Session push_;
  Session short_push_;
  Session pull_;

  std::mutex client_mutex_;  // held while a server request is handed to the client
  Client* client_;

  std::mutex maps_mutex_;
  std::map<int32_t, ResultPromisePtr> promises_;
  std::map<int32_t, ResultCallback> callbacks_;
  bool ended_ = false;  // under maps_mutex_: nothing waits any more (the pull or the session ended)
  std::atomic<bool> pull_over_{false};  // the pull ended: so does the pushing

  Lane requests_;
  Lane short_;
  std::atomic<bool> dropped_logged_{false};

  std::atomic<bool> ending_{false};
  // Steady-clock ticks until which the ended session's answers may still go.
  std::atomic<std::chrono::steady_clock::rep> wind_down_until_{0};
  std::atomic<bool> stop_{false};
  std::atomic<bool> begun_{false};

  // The begin's call, between its caller and its thread.
  std::mutex begin_mutex_;
  std::condition_variable begin_done_;
  bool begin_out_ = false;        // its request is still out
  bool begin_answered_ = false;   // its thread finished: begin_status_ and begin_reply_ hold
  bool begin_given_up_ = false;   // its caller no longer waits
  bool detached_ = false;         // detach_client came while it was out
  long begin_status_ = 0;
  std::string begin_reply_;
};

// The body of the "http pull" thread: pulls until a pull fails, then fails
// what waits, or until the session is ended (End). The shared pointer keeps
// the context alive until then.
// At process exit every transfer stops and the exit waits (a few seconds at
// most) for the pull threads to end.
void http_puller_svc(std::shared_ptr<HttpContext> context);

namespace zolclient {
// The whole-second clock of the gateway login.
int64_t GatewaySeconds();

// The exit's part for gateways (process_exit.h), on the exiting thread without the GIL: from the
// first call on no session begins; every session still begun is ended (its owed answers, then its
// "end", left to its push thread as at a logout); then it waits until every ended session has
// wound down, or until `until`, or the `until` of an earlier call if that comes first. Never waits
// on the gateway beyond that. Each road of the exit calls it: a session ended between them (during
// the interpreter's finalisation) gets what is left of the bound.
void FinishGatewaySessionsAtExit(std::chrono::steady_clock::time_point until);
// Then, once the exit's other waits have ended: when sessions still wind down (the bound is spent),
// or the process ends (the C runtime's road), every transfer stops and one line tells what the
// sessions cut, once per process. Waits for the threads to stop: a step, at most a second from the
// first stop of the process, which a later call shares.
void CutGatewaySessionsAtExit(bool processEnds);
}  // namespace zolclient
