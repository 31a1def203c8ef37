#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <sched.h>

#include <thread>
#include <vector>

namespace brevane::platform {
namespace {

// The cores the calling thread may run on now, in order.
std::vector<int> allowedCores() {
  cpu_set_t allowed;
  std::vector<int> cores;
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return cores;
  for (int core = 0; core < CPU_SETSIZE; ++core) {
    if (CPU_ISSET(core, &allowed)) cores.push_back(core);
  }
  return cores;
}

TEST(ProcessTest, UsableCoresAreThoseTheThreadMayRunOn) {
  const std::vector<int> cores = allowedCores();
  ASSERT_FALSE(cores.empty());
  EXPECT_EQ(usableCores(), static_cast<int>(cores.size()));
  for (size_t pinned : {1u, 2u}) {
    if (pinned > cores.size()) GTEST_SKIP() << "this machine lets the test run on one core";
    // On a thread of its own, so that the test's own affinity stays.
    int seen = 0;
    std::thread([&] {
      cpu_set_t some;
      CPU_ZERO(&some);
      for (size_t i = 0; i < pinned; ++i) CPU_SET(cores[i], &some);
      ASSERT_EQ(::sched_setaffinity(0, sizeof some, &some), 0);
      seen = usableCores();
    }).join();
    EXPECT_EQ(seen, static_cast<int>(pinned)) << pinned << " cores allowed";
  }
}

}  // namespace
}  // namespace brevane::platform
