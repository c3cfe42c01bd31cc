/*
 * Runs many requests with a bounded number in flight: a new task is either sent or put in a
 * waiting queue, and each call for a result first sends whatever the limit allows. A reply arrives
 * on another thread, which only stores it under its sending number in the shared completion
 * record. The joining thread takes it from there, matches it to its task by request id, then sends
 * the task again or returns the decoded result. Where both locks are needed, mutex_ is taken
 * before the completion lock, never the other way round.
 */
#include "python/batch.h"

#include <chrono>

#include "python/gil_release.h"
#include "python/signal_watch.h"
#include "runtime/value/lstate.h"
#include "python/text_convert.h"

namespace pyzol {

namespace {

const char kBusyText[] = "无法执行太多的在线任务。";  // UTF-8

// The refusal is known only by error -1 together with its exact text, which is compared in both
// encodings, GBK and UTF-8. Any other failure with error -1 is an ordinary result and is not sent
// again.
bool TooManyTasks(const VqResultValue& r) {
  static const std::string utf8 = kBusyText;
  static const std::string gbk = util::UTF8ToGBK(utf8);
  return r.error == -1 && (r.message == gbk || r.message == utf8);
}

}  // namespace

void StreamDelete::operator()(TStream* s) const {
  if (s) ZOL_DelStrm(s);
}

VqBatch::VqBatch(int parallel, int reconnect) : parallel_(parallel), reconnect_(reconnect) {}

// A negative limit sets none (the constructor refuses 0).
bool VqBatch::Room() {
  std::lock_guard<std::mutex> lock(completions_->m);
  // The casts turn a negative limit into a huge unsigned number: -1 becomes 2^64-1, so the test
  // holds. With a limit of 5, four outstanding requests leave room and five do not.
  return static_cast<uint64_t>(completions_->outstanding) < static_cast<uint64_t>(static_cast<int64_t>(parallel_));
}

void VqBatch::Forget(const Task& task, int vid) { task.client->remove_vid(vid); }

// Called with mutex_ held. Returns 1 when the task was sent or queued, 0 when it was dropped. The
// limit is tested before the login, so a full batch queues the task without starting a login.
int VqBatch::submit(const std::shared_ptr<Task>& task) {
  if (!Room()) {
    pending_.push_back(task);
    return 1;
  }
  if (!task->client->CheckLogined(reconnect_)) {
    if (!reconnect_) return 0;  // dropped: no result will come for it
    pending_.push_back(task);
    return 1;
  }
  const uint64_t seq = sent_++;
  {
    // Counted before sending, because the reply may come before send_zip_impl returns; a thread
    // waiting in JoinOneWait could then take it and lower a count that was not raised yet.
    std::lock_guard<std::mutex> lock(completions_->m);
    ++completions_->outstanding;
  }
  // The callback captures this shared pointer and the sending number, not the batch itself, so a
  // reply that comes after the batch is destroyed still has a record to write to.
  std::shared_ptr<Completions> completions = completions_;
  int vid = 0;
  // Through the client's transport switch, so gateway clients are served too;
  // a connection gone meanwhile answers at once as a lost request.
  try {
    task->client->send_zip_impl(kKindExec, task->stream->data, task->stream->size,
                                task->service.empty() ? nullptr : task->service.c_str(), &vid,
                                [completions, seq](VqClientConnection*, Result* reply) {
                                  std::lock_guard<std::mutex> lock(completions->m);
                                  completions->done.emplace(seq, std::move(*reply));
                                  completions->cv.notify_all();
                                });
  } catch (...) {
    // A gateway whose session went away refuses to send: nothing is in flight.
    std::lock_guard<std::mutex> lock(completions_->m);
    // Takes the count back, since no reply will come to do it. Reaching 0 must wake the joiners:
    // their wait also ends when nothing is outstanding.
    if (--completions_->outstanding == 0) completions_->cv.notify_all();
    throw;
  }
  // The id is known only after sending and changes with each new sending. tasks_ leads from the id
  // in a reply back to the task, and flying_ from the sending number to the id.
  task->vid = vid;
  tasks_[vid] = task;
  flying_[seq] = Flying{vid, zolclient::ForkGeneration()};
  return 1;
}

// Each waiting task is offered once: a task whose client cannot log in goes
// to the back and waits for the next call, instead of being offered forever.
void VqBatch::try_submit() {
  for (size_t offers = pending_.size(); offers > 0 && !pending_.empty() && Room(); --offers) {
    std::shared_ptr<Task> task = pending_.front();
    // Taken off the front before submit, which may put the same task at the back again.
    pending_.pop_front();
    submit(task);
  }
}

std::unique_ptr<VqResultValue> VqBatch::join_one() {
  // The watch is set up while the GIL is held, and Rethrow runs once JoinOneWait has returned and
  // its GIL release has ended, so a handler's exception is raised in the calling Python thread.
  SignalWatch watch;
  std::unique_ptr<VqResultValue> r = JoinOneWait();
  watch.Rethrow();
  return r;
}

std::unique_ptr<VqResultValue> VqBatch::JoinOneWait() {
  // Declared before the lock on purpose: the GIL is let go before mutex_ is waited for, and on
  // return mutex_ is released before the GIL is taken back.
  ReleasedGil nogil;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Every pass starts by filling free slots. The slot of a result that is returned is not
    // refilled here; that waits for the next call, unless a newly added task takes it first.
    try_submit();
    Result reply;
    uint64_t seq = 0;
    {
      std::unique_lock<std::mutex> done(completions_->m);
      // Nothing in flight: either nothing at all, or tasks that cannot be sent now.
      if (completions_->outstanding == 0) return nullptr;
      if (completions_->done.empty()) {
        // Tried before waiting, since no thread in a forked child would ever wake this one for the
        // parent's requests. Such a request never enters done, so its count is lowered here.
        if (std::unique_ptr<VqResultValue> forked = TakeForkedOff()) {
          if (--completions_->outstanding == 0) completions_->cv.notify_all();
          return forked;
        }
        // Others may add tasks while this thread waits.
        lock.unlock();
        // In steps, so that a signal handler that raises ends the wait; what is in flight stays
        // in flight and a later call takes it.
        while (!completions_->cv.wait_for(done, std::chrono::milliseconds(100), [&] {
          return !completions_->done.empty() || completions_->outstanding == 0;
        })) {
          // The completion lock is dropped for the signal check so that callbacks can store
          // replies meanwhile.
          done.unlock();
          const bool interrupted = SignalWatch::Interrupted();
          done.lock();
          if (interrupted) return nullptr;
        }
        // Woken with nothing to take: another joiner took the last reply, or a send failed. The
        // completion lock goes first to keep the lock order, and the next pass looks at the queue
        // again.
        if (completions_->done.empty()) {
          done.unlock();
          lock.lock();
          continue;
        }
      }
      // The map is ordered by sending number: with replies 7 and 9 present, 7 is taken first.
      auto first = completions_->done.begin();
      seq = first->first;
      reply = std::move(first->second);
      completions_->done.erase(first);
      if (--completions_->outstanding == 0) completions_->cv.notify_all();
    }
    // After a wait mutex_ is not held. Taking it again also waits for a submit still running, so
    // the entries in tasks_ and flying_ for this reply are there before they are read.
    if (!lock.owns_lock()) lock.lock();
    flying_.erase(seq);

    auto found = tasks_.find(reply.vid);
    std::shared_ptr<Task> task = found == tasks_.end() ? nullptr : found->second;
    // An error on the reply itself, before decoding, makes a reconnecting batch send the task
    // again under a new id, so the old entry is removed first. Gateway clients are left out: their
    // errors are handed back as results.
    if (reply.error != 0 && reconnect_ && task && task->client->config.http_url.empty()) {
      tasks_.erase(found);
      submit(task);  // logs in again when it must
      continue;
    }
    auto r = std::make_unique<VqResultValue>();
    DecodeResult(0, *r, reply);
    // The refused request's slot was given back above, so submit can send the task at once or
    // queue it if others have filled the limit.
    if (task && TooManyTasks(*r)) {
      Forget(*task, reply.vid);
      tasks_.erase(found);
      submit(task);
      continue;
    }
    if (task) {
      task->client->forget(reply.vid, reply);
      Label(*task, *r);
    }
    return r;
  }
}

void VqBatch::Label(Task& task, VqResultValue& r) {
  r.key = task.get_key();
  if (task.is_query) {
    r.date_columns = {"date"};
    r.second_columns = {"date"};
    r.output_mode = "dataframe";
  }
}

// Returns one request per call, earliest sent first, and leaves lowering the count to the caller.
// If the parent sent 0 and 1 and the child sent 2, two calls end 0 and 1, and a third returns null
// because 2 belongs to the current generation.
std::unique_ptr<VqResultValue> VqBatch::TakeForkedOff() {
  const uint64_t now = zolclient::ForkGeneration();
  for (auto it = flying_.begin(); it != flying_.end(); ++it) {
    if (it->second.generation == now) continue;
    auto r = std::make_unique<VqResultValue>();
    SetOutcome(*r, kNotLogin, zolclient::kForkedOff);
    auto found = tasks_.find(it->second.vid);
    if (found != tasks_.end()) Label(*found->second, *r);
    flying_.erase(it);
    return r;
  }
  return nullptr;
}

size_t VqBatch::length() {
  ReleasedGil nogil;
  std::lock_guard<std::mutex> lock(mutex_);
  return pending_.size();
}

bool VqBatch::CheckClient(Client* client) {
  if (!client) throw py::type_error("a Client is required");
  SignalWatch watch;
  bool logined;
  {
    ReleasedGil nogil;
    logined = client->CheckLogined(reconnect_) != 0;
  }
  watch.Rethrow();
  return logined;
}

py::list VqBatch::AddTask(Client* client, bool logged, ZOL_State* L, TObject* request, const std::string& service_utf8,
                          const std::string& key, int is_query) {
  StreamPtr stream;
  {
    ReleasedGil nogil;
    // The table is encoded once, here; later sendings reuse these bytes, so the table need not
    // outlive this call.
    stream.reset(ZOL_ObjToStrm(L, request, 0, -1));
  }
  if (!stream) {
    py::list out;
    out.append(0);
    out.append("Unable encode to stream!");
    return out;
  }
  return AddTask(client, logged, std::move(stream), service_utf8, key, is_query);
}

py::list VqBatch::AddTask(Client* client, bool logged, StreamPtr stream, const std::string& service_utf8,
                          const std::string& key, int is_query) {
  std::string service = util::UTF8ToGBK(service_utf8);
  if (service.empty()) service = client->service;
  auto task = std::make_shared<Task>(client, std::move(stream), std::move(service), key, is_query);
  {
    ReleasedGil nogil;
    std::lock_guard<std::mutex> lock(mutex_);
    // A task without a login goes straight to the queue; the login is tried when a joiner offers
    // it to submit.
    if (logged)
      submit(task);
    else
      pending_.push_back(task);
  }
  py::list out;
  // 1 tells that the client was logged in, not that the request has left: with a limit of 5 and
  // five in flight, the task is queued and still reported as 1.
  out.append(logged ? 1 : 2);
  out.append(py::cast(task));
  return out;
}

py::list VqBatch::exec(Client* client, const std::string& code, const std::string& service, const std::string& stock,
                       const std::string& cycle, py::object time, int rate, py::object rateday, int nday,
                       py::object precision, py::object reportmode, py::object emptymode, py::object viewpoint,
                       const std::string& key) {
  const bool logged = CheckClient(client);
  if (!logged && !reconnect_) {
    py::list out;
    out.append(0);
    out.append("not login.");
    return out;
  }
  ExecSettings s;
  s.stock = stock;
  s.cycle = cycle;
  s.time = std::move(time);
  // 0 means not set here, unlike the Client's exec.
  s.rate = rate != 0 ? py::object(py::int_(rate)) : py::object(py::none());
  s.rateday = std::move(rateday);
  s.nday = nday;
  s.precision = std::move(precision);
  s.reportmode = std::move(reportmode);
  s.emptymode = std::move(emptymode);
  s.viewpoint = std::move(viewpoint);
  ZOL_State* L = ZOL_GetGlobalL();
  RequestTable request(L, util::UTF8ToGBK(code));
  VqResultValue unused;  // without a background run nothing is refused
  FillExecRequest(L, request, s, unused);
  return AddTask(client, logged, L, request.get(), service, key, 0);
}

namespace {

const char kBatchInitDoc[] =
    "__init__(self: pyZOL.Batch, parallel: int, reconnect: int)\n"
    "\n"
    "构造Batch对象\n"
    "\n"
    "Parameters:\n"
    "    parallel: 并行执行的函数数目，与用户允许的并发任务数有关，默认为5；负数表示不限，0会抛出ValueError\n"
    "    reconnect: 0表示不重连，1表示重连，默认为0\n";

const char kBatchExecDoc[] =
    "exec(self: pyZOL.Batch, client: pyZOL.Client, code: str, /, *, service: str = '', stock: str = '', "
    "cycle: str = '', time: object = None, rate: int = 0, rateday: object = None, nday: int = 0, "
    "precision: object = None, reportmode: object = None, emptymode: object = None, viewpoint: object = None, "
    "key: str = '') -> object\n"
    "\n"
    "调度执行任意代码。\n"
    "\n"
    "Parameters:\n"
    "    client: 执行代码的Client对象\n"
    "    code: 要执行的代码\n"
    "    service: 执行代码的服务节点，例如\"正式版\"\n" PYZOL_SETTINGS_DOC
    "    key: 任务的关键字，由用户自选，结果的key()返回它\n";

}  // namespace

BatchClass DefineBatch(py::module_& m) {
  py::class_<VqBatchIterator>(m, "Iterator", "Batch的结果迭代器")
      .def(
          "__iter__", [](const VqBatchIterator& it) { return it; }, py::keep_alive<0, 1>())
      .def("__next__", [](VqBatchIterator& it) {
        std::unique_ptr<VqResultValue> r = it.batch->join_one();
        // A null result ends the loop, even if tasks still wait that cannot be sent now; a later
        // iteration can go on with them.
        if (!r) throw py::stop_iteration("");
        return r;
      });
  py::options options;
  options.disable_function_signatures();
  BatchClass cls(m, "Batch", "用于调度一系列函数执行");
  cls.def(py::init([](int parallel, int reconnect) {
            // A limit of 0 would queue every task and never run one.
            if (parallel == 0)
              throw py::value_error("Batch(parallel=0) would run no task: give the most requests in flight, or a "
                                    "negative number for no limit");
            return new VqBatch(parallel, reconnect);
          }),
          kBatchInitDoc, py::arg("parallel") = 5, py::arg("reconnect") = 0);
  // keep_alive ties the client to the Batch object, because a Task holds only a plain pointer to
  // it.
  cls.def("exec", &VqBatch::exec, kBatchExecDoc, py::arg("client"), py::arg("code"), py::pos_only(), py::kw_only(),
          py::arg("service") = "", py::arg("stock") = "", py::arg("cycle") = "", py::arg("time") = py::none(),
          py::arg("rate") = 0, py::arg("rateday") = py::none(), py::arg("nday") = 0, py::arg("precision") = py::none(),
          py::arg("reportmode") = py::none(), py::arg("emptymode") = py::none(), py::arg("viewpoint") = py::none(),
          py::arg("key") = "", py::keep_alive<1, 2>());
  options.enable_function_signatures();
  cls.def(
      "__iter__", [](VqBatch& b) { return VqBatchIterator{&b}; }, py::keep_alive<0, 1>());
  // The shared holder lets a Task outlive its batch. Its id reads 0 until the first sending and
  // changes when the task is sent again.
  py::class_<Task, std::shared_ptr<Task>>(m, "Task", "Batch类执行任务的标识")
      .def(
          "id", [](const Task& t) { return t.vid.load(); }, "任务整数类型ID")
      .def("key", &Task::set_key, "设置或返回任务的关键字信息，可以用这个作标识", py::arg("key") = "");
  return cls;
}

}  // namespace pyzol
