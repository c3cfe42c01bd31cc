#include "client/fork_child.h"

#include <pthread.h>

#include <atomic>

namespace zolclient {

namespace {

std::atomic<uint64_t> generation{0};

void Forked() { generation.fetch_add(1); }

// Registered at load, before any thread of the module can exist.
const bool watching = [] { return pthread_atfork(nullptr, nullptr, &Forked) == 0; }();

}  // namespace

uint64_t ForkGeneration() {
  (void)watching;
  return generation.load();
}

}  // namespace zolclient
