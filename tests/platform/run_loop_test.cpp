/*
 * Checks the order, thread and stopping rules of RunLoop. Closures run in the order posted, on the
 * thread that called run(), and run() returns only after a stop() made while it is running.
 */
#include "platform/run_loop.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace brevane::platform {
namespace {

TEST(RunLoopTest, RunsClosuresPostedBeforeAndDuringTheRunInOrderOnItsThread) {
  RunLoop loop;
  std::vector<int> order;
  const auto runner = std::this_thread::get_id();
  loop.post([&] { order.push_back(1); });
  // 2 is posted after 1 is already queued, and 3 from inside 2, so the order is fixed however the
  // threads interleave.
  std::thread poster([&] {
    loop.post([&] {
      EXPECT_EQ(std::this_thread::get_id(), runner);
      order.push_back(2);
      loop.post([&] {
        order.push_back(3);
        loop.stop();
      });
    });
  });
  loop.run();
  poster.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(RunLoopTest, StopFromAnotherThreadEndsTheRun) {
  RunLoop loop;
  std::thread stopper;
  // Starting the thread from inside the run keeps its stop() from coming before run(), where it
  // would be lost.
  loop.post([&] { stopper = std::thread([&] { loop.stop(); }); });
  loop.run();
  stopper.join();
}

TEST(RunLoopTest, StopWithoutARunDoesNotCutTheNextOneShort) {
  RunLoop loop;
  loop.stop();
  bool ran = false;
  loop.post([&] {
    ran = true;
    loop.stop();
  });
  loop.run();
  EXPECT_TRUE(ran);
}

TEST(RunLoopTest, ClosuresAfterAStopWaitForTheNextRun) {
  RunLoop loop;
  int runs = 0;
  loop.post([&] { loop.stop(); });
  loop.post([&] {
    ++runs;
    loop.stop();
  });
  loop.run();
  EXPECT_EQ(runs, 0);
  loop.run();
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace brevane::platform
