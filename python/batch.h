#pragma once
// The batch scheduler: many exec, call and query requests with at most
// `parallel` of them in flight, the rest waiting, and the results handed back
// one at a time in the order their replies arrive (the earliest sent first
// when several are there). Each task keeps its encoded request body, so that
// it can be sent again after a too-many-tasks refusal, or after a new login
// when the connection was lost and the batch reconnects.
//
// Locks: `mutex_` guards the tasks and the queue of waiting ones and is held
// while sending; the completion record has a lock of its own, the only one a
// reply callback takes (it runs under the connection's request-map lock).
// No thread waits for `mutex_` while it holds the GIL: every entry releases
// the GIL first, since a result is decoded with the GIL taken under `mutex_`.
#include <pybind11/pybind11.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "client/client.h"
#include "client/fork_child.h"
#include "python/client_requests.h"
#include "python/result_value.h"
#include "runtime/value/stream/stream.h"

namespace pyzol {

namespace py = pybind11;

struct StreamDelete {
  void operator()(TStream* s) const;
};
using StreamPtr = std::unique_ptr<TStream, StreamDelete>;

// One request of a batch; shared by the batch and the Python Task object.
struct Task {
  Task(Client* c, StreamPtr body, std::string gbk_service, std::string user_key, int query)
      : client(c),
        stream(std::move(body)),
        service(std::move(gbk_service)),
        is_query(query),
        key(std::move(user_key)) {}
  // The key as the user gave it (UTF-8); Python may change it while a batch reads it.
  std::string get_key() {
    std::lock_guard<std::mutex> lock(key_mutex);
    return key;
  }
  // An empty text leaves the key as it is.
  std::string set_key(const std::string& text) {
    std::lock_guard<std::mutex> lock(key_mutex);
    if (!text.empty()) key = text;
    return key;
  }

  Client* client;  // kept alive by the batch's Python object
  StreamPtr stream;
  std::atomic<int> vid{0};  // request id of the latest sending
  std::string service;      // GBK; empty for none
  int is_query;

 private:
  std::mutex key_mutex;
  std::string key;
};

class VqBatch {
 public:
  VqBatch(int parallel, int reconnect);
  ~VqBatch() = default;
  VqBatch(const VqBatch&) = delete;
  VqBatch& operator=(const VqBatch&) = delete;

  py::list exec(Client* client, const std::string& code, const std::string& service, const std::string& stock,
                const std::string& cycle, py::object time, int rate, py::object rateday, int nday, py::object precision,
                py::object reportmode, py::object emptymode, py::object viewpoint, const std::string& key);

  // The road every kind ends on (GIL held): whether the client is logged in
  // (CheckLogined with the batch's reconnect, GIL released) ...
  bool CheckClient(Client* client);
  // ... and the task made of a request table (its body is written once, GIL
  // released), sent or queued: [1, task] when the client was logged in, [2,
  // task] when it waits for a login, [0, text] when the table cannot be written.
  py::list AddTask(Client* client, bool logged, ZOL_State* L, TObject* request, const std::string& service_utf8,
                   const std::string& key, int is_query);
  py::list AddTask(Client* client, bool logged, StreamPtr stream, const std::string& service_utf8,
                   const std::string& key, int is_query);
  int reconnect() const { return reconnect_; }

  // The next result, or null when nothing is in flight and nothing can be
  // sent (GIL held on entry; released while waiting).
  std::unique_ptr<VqResultValue> join_one();
  // Tasks waiting to be sent.
  size_t length();

 private:
  // Completed replies by sending order; `outstanding` counts requests sent and
  // not yet taken by join_one. Reply callbacks share it: the batch may go
  // first (its requests are then abandoned).
  struct Completions {
    std::mutex m;
    std::condition_variable cv;
    std::map<uint64_t, Result> done;
    int64_t outstanding = 0;
  };

  // A request in flight: its id, and the fork generation it was sent in (fork_child.h).
  struct Flying {
    int vid;
    uint64_t generation;
  };

  // join_one's work (GIL released inside); null also when a signal handler raised meanwhile.
  std::unique_ptr<VqResultValue> JoinOneWait();
  // In a child made by fork(): the result of a request the parent had in flight, which ends at
  // once with the fork's error (the parent's threads that would complete it are not here); null
  // when there is none. mutex_ held.
  std::unique_ptr<VqResultValue> TakeForkedOff();
  // The task's key and shape on its result. mutex_ held.
  static void Label(Task& task, VqResultValue& r);
  bool Room();
  int submit(const std::shared_ptr<Task>& task);
  void try_submit();
  // Tells the server a request is finished (or refused and about to be sent again).
  static void Forget(const Task& task, int vid);

  std::shared_ptr<Completions> completions_ = std::make_shared<Completions>();
  std::map<int, std::shared_ptr<Task>> tasks_;
  std::map<uint64_t, Flying> flying_;  // by sending order: sent, reply not yet taken
  std::deque<std::shared_ptr<Task>> pending_;
  int parallel_;
  int reconnect_;
  uint64_t sent_ = 0;
  std::mutex mutex_;
};

// Walks a batch: each step is the batch's next result.
struct VqBatchIterator {
  VqBatch* batch;  // kept alive by the iterator's Python object
};

using BatchClass = py::class_<VqBatch>;
// Classes Iterator, Batch (constructor, exec and iteration) and Task; the
// other request kinds are bound on the class returned.
BatchClass DefineBatch(py::module_& m);

}  // namespace pyzol
