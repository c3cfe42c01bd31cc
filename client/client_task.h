#pragma once
// An operation that a Client keeps in its task table while it runs, so that
// it can be listed and cancelled by address and be told when the client goes
// away. The table holds a shared pointer; an operation leaves it when it
// completes.
class ClientTask {
 public:
  virtual ~ClientTask() = default;
  // The outcome is there (or about to be handed over).
  virtual bool done() const = 0;
  // Starts a cancel; 1 when one was started, 0 when finished or not cancellable.
  // Called under the table's lock: it may only post work.
  virtual int cancel() = 0;
  // The client is being destroyed: the operation must not reach it again.
  // Returns once a use of the client in progress has ended; an operation may
  // also end network work of its own here and wait, bounded, for an "io"
  // thread to let go of it. Called with the GIL released.
  virtual void bye() = 0;
};
