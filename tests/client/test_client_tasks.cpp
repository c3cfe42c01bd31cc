// The client's table of running operations: listing the unfinished ones,
// cancelling by address, removal, and the goodbye every operation still in the
// table gets when the client dies.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include <boost/make_shared.hpp>

#include "client/client.h"

namespace {

class FakeTask : public ClientTask {
 public:
  explicit FakeTask(int answer) : answer_(answer) {}
  bool done() const override { return done_.load(); }
  int cancel() override {
    ++cancels;
    return answer_;
  }
  void bye() override { ++byes; }
  void finish() { done_.store(true); }

  std::atomic<int> cancels{0};
  std::atomic<int> byes{0};

 private:
  int answer_;
  std::atomic<bool> done_{false};
};

TEST(ClientTasks, ListCancelAndRemove) {
  Client c("u", "p", "127.0.0.1", 1);
  auto a = boost::make_shared<FakeTask>(1);
  auto b = boost::make_shared<FakeTask>(0);
  c.add_task(a);
  c.add_task(b);
  c.add_task(a);  // the same address replaces its entry
  auto listed = c.unfinished_tasks();
  std::sort(listed.begin(), listed.end());
  std::vector<const void*> both{static_cast<const ClientTask*>(a.get()), static_cast<const ClientTask*>(b.get())};
  std::sort(both.begin(), both.end());
  EXPECT_EQ(listed, both);

  b->finish();
  EXPECT_EQ(c.unfinished_tasks(), std::vector<const void*>{static_cast<const ClientTask*>(a.get())});

  EXPECT_EQ(c.cancel_task(static_cast<const ClientTask*>(a.get())), 1);
  EXPECT_EQ(c.cancel_task(static_cast<const ClientTask*>(b.get())), 0);
  int stranger = 0;
  EXPECT_EQ(c.cancel_task(&stranger), 0);
  EXPECT_EQ(c.cancel_task(nullptr), 0);
  EXPECT_EQ(a->cancels.load(), 1);
  EXPECT_EQ(b->cancels.load(), 1);

  c.remove_task(a.get());
  c.remove_task(a.get());  // twice is harmless
  EXPECT_EQ(c.cancel_task(static_cast<const ClientTask*>(a.get())), 0);
  EXPECT_EQ(a->cancels.load(), 1);
  EXPECT_EQ(a.use_count(), 1);  // the table let go
}

TEST(ClientTasks, DestructionSaysGoodbyeToWhatIsLeft) {
  auto kept = boost::make_shared<FakeTask>(0);
  auto removed = boost::make_shared<FakeTask>(0);
  {
    Client c("u", "p", "127.0.0.1", 1);
    c.add_task(kept);
    c.add_task(removed);
    c.remove_task(removed.get());
  }
  EXPECT_EQ(kept->byes.load(), 1);
  EXPECT_EQ(removed->byes.load(), 0);
  EXPECT_EQ(kept.use_count(), 1);
}

// Python's owner says goodbye before it lets the client go: once is all.
TEST(ClientTasks, GoodbyeBeforeDestructionIsSaidOnce) {
  auto task = boost::make_shared<FakeTask>(0);
  {
    Client c("u", "p", "127.0.0.1", 1);
    c.add_task(task);
    c.bye_tasks();
    EXPECT_EQ(task->byes.load(), 1);
    EXPECT_TRUE(c.unfinished_tasks().empty());
    EXPECT_EQ(task.use_count(), 1);
  }
  EXPECT_EQ(task->byes.load(), 1);
}

}  // namespace
