/*
 * Keeps a set of random generators and asks them in turn until one answers. The set is sorted by
 * function pointer, so the order of registration has no effect. It has no lock: registering or
 * removing must not overlap ZOL_GenerateRand.
 */
#include "runtime/services/rand_generators.h"

#include <functional>
#include <set>

namespace {
std::set<ZOL_RandGenerator, std::less<ZOL_RandGenerator>>& Generators() {
  static auto* gRandMan = new std::set<ZOL_RandGenerator, std::less<ZOL_RandGenerator>>;
  return *gRandMan;
}
}  // namespace

int ZOL_RegisterRandGenerator(ZOL_RandGenerator fn) {
  if (fn) Generators().insert(fn);
  return 1;
}

int ZOL_RemoveRandGenerator(ZOL_RandGenerator fn) { return Generators().erase(fn) ? 1 : 0; }

int32_t ZOL_GenerateRand(int64_t a1, int64_t a2, int64_t a3, int64_t a4, int64_t a5, int64_t a6, int64_t a7, int64_t a8,
                         int32_t* stop) {
  int32_t local = 0;
  if (!stop) stop = &local;
  *stop = 0;
  for (ZOL_RandGenerator fn : Generators()) {
    int32_t r = fn(a1, a2, a3, a4, a5, a6, a7, a8, stop);
    // A result of -1 passes the request on to the next generator, unless this one also set stop.
    if (r != -1) return r;
    if (*stop) return -1;
  }
  return -1;
}
