#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "support/sanitized.hpp"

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

// The process's resident memory, in bytes.
long residentBytes() {
  long size = 0, resident = 0;
  std::ifstream("/proc/self/statm") >> size >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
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

TEST(ProcessTest, MemoryAThreadFreedGoesBackToTheSystem) {
#if BREVANE_SANITIZED
  GTEST_SKIP() << "the sanitizer's allocator keeps memory of its own";
#endif
  constexpr size_t kBlock = 64 * 1024, kBlocks = 512;  // 32 MB
  long kept = 0, returned = 0;
  // On a thread of its own, as a worker's, in blocks small enough to come
  // from its arena, each held in place by a small one after it that stays:
  // freed, they stay the process's.
  std::thread([&] {
    std::vector<std::unique_ptr<char[]>> blocks, pins;
    for (size_t i = 0; i < kBlocks; ++i) {
      blocks.emplace_back(new char[kBlock]);
      std::memset(blocks.back().get(), 1, kBlock);
      pins.emplace_back(new char[64]);
    }
    blocks.clear();
    kept = residentBytes();
    returnFreeMemory();
    returned = residentBytes();
  }).join();
  EXPECT_LT(returned, kept - static_cast<long>(kBlock * kBlocks / 2)) << kept << " bytes before";
}

// A block of megabytes, freed, is the system's again at once, the second
// of its size as the first: glibc would otherwise serve the second from the
// thread's arena and keep it there.
TEST(ProcessTest, ALargeBlockFreedGoesBackAtOnce) {
#if BREVANE_SANITIZED
  GTEST_SKIP() << "the sanitizer's allocator keeps memory of its own";
#endif
  prepareProcess();
  constexpr size_t kBytes = 8 << 20;
  long held = 0, freed = 0;
  std::thread([&] {
    for (int round = 0; round < 2; ++round) {
      std::unique_ptr<char[]> block(new char[kBytes]);
      std::memset(block.get(), 1, kBytes);
      held = residentBytes();
      block.reset();
      freed = residentBytes();
    }
  }).join();
  EXPECT_LT(freed, held - static_cast<long>(kBytes / 2)) << held << " bytes held";
}

}  // namespace
}  // namespace brevane::platform
