#pragma once
// A fresh state per test whose memory counter must balance at the end: only
// the string buckets and the interned strings may stay charged, and no table
// may be left on the state's list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/value/guards.h"
#include "runtime/value/lobject.h"
#include "runtime/value/lstate.h"
#include "support/value_fixture.h"

namespace value_test {

// What a state may legitimately keep charged between values.
inline uint64_t Resident(ZOL_State* L) { return zoltest::StringTableCharge(L); }

// Messages a state's hook received (operation 25) and the other operations.
struct HookLog {
    std::vector<std::string> errors;
    std::vector<int> ops;
};

inline uint64_t RecordingHook(ZOL_State* L, int op, uint64_t arg, uint64_t, uint64_t) {
    HookLog* log = static_cast<HookLog*>(L->host[7]);
    if (op == 25) log->errors.push_back(reinterpret_cast<const char*>(arg));
    log->ops.push_back(op);
    return 0;
}

class StateTest : public ::testing::Test {
protected:
    void SetUp() override { Init(&state_); L = &state_; }
    void TearDown() override { Finish(&state_); }

    static void Init(ZOL_State* s) {
        std::memset(static_cast<void*>(s), 0, sizeof *s);
        ZOL_SInit(s);
    }
    // Checks the balance, then collects the state.
    static void Finish(ZOL_State* s) {
        EXPECT_EQ(s->tables, nullptr) << "a table was left alive";
        EXPECT_EQ(s->memory, Resident(s)) << "memory counter off by " << (int64_t)(s->memory - Resident(s));
        ZOL_GCCollect(s, 0);
        ZOL_SFreeAll(s);
    }
    static void AttachHook(ZOL_State* s, HookLog* log) {
        s->hook = RecordingHook;
        s->host[7] = log;
    }

    ZOL_State state_;
    ZOL_State* L = nullptr;
};

}  // namespace value_test
