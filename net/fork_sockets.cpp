#include "net/fork_sockets.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <new>

namespace zolnet {

namespace {

// An entry: free, being filled or emptied by one thread, or naming a live socket.
enum : int { kFree = 0, kBusy = 1, kLive = 2 };

struct Entry {
  std::atomic<int> state{kFree};
  std::atomic<int> fd{-1};
  std::atomic<uint64_t> dev{0};
  std::atomic<uint64_t> ino{0};
};

// Blocks of entries in a list that only grows; a block is never freed, so a reader never meets
// memory that went away.
struct Block {
  static constexpr int kEntries = 128;
  Entry entries[kEntries];
  std::atomic<Block*> next{nullptr};
};

Block first_block;

// In the child, alone: every live entry whose number still names its socket is closed, and the
// table starts empty (an entry a thread of the parent was filling belongs to nobody now).
void CloseInChild() {
  for (Block* b = &first_block; b; b = b->next.load()) {
    for (Entry& e : b->entries) {
      if (e.state.load() == kLive) {
        const int fd = e.fd.load();
        struct stat st;
        if (fd >= 0 && fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode) && uint64_t(st.st_dev) == e.dev.load() &&
            uint64_t(st.st_ino) == e.ino.load())
          ::close(fd);
      }
      e.fd.store(-1);
      e.state.store(kFree);
    }
  }
}

void WatchForks() {
  static const bool watching = [] { return pthread_atfork(nullptr, nullptr, &CloseInChild) == 0; }();
  (void)watching;
}

}  // namespace

void RegisterSocket(int fd) {
  WatchForks();
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return;
  for (Block* b = &first_block;;) {
    for (Entry& e : b->entries) {
      int expected = kFree;
      if (e.state.load(std::memory_order_relaxed) != kFree || !e.state.compare_exchange_strong(expected, kBusy))
        continue;
      e.dev.store(uint64_t(st.st_dev));
      e.ino.store(uint64_t(st.st_ino));
      e.fd.store(fd);
      e.state.store(kLive);
      return;
    }
    Block* next = b->next.load();
    if (!next) {
      Block* fresh = new (std::nothrow) Block;
      if (!fresh) return;
      if (b->next.compare_exchange_strong(next, fresh))
        next = fresh;
      else
        delete fresh;  // another thread added one: next is that one
    }
    b = next;
  }
}

void UnregisterSocket(int fd) {
  if (fd < 0) return;
  for (Block* b = &first_block; b; b = b->next.load()) {
    for (Entry& e : b->entries) {
      if (e.state.load() != kLive || e.fd.load() != fd) continue;
      int expected = kLive;
      if (!e.state.compare_exchange_strong(expected, kBusy)) continue;
      // Cleared before the entry is free: a reader in a child sees it live and whole, or not live.
      e.fd.store(-1);
      e.state.store(kFree);
      return;
    }
  }
}

}  // namespace zolnet
