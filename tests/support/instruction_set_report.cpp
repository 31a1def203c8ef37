// Linked into the tests of code built for several instruction sets: says
// which set they ran on, checks that a set BREVANE_FORCE_CPU_ISA asks for
// is the one in use (oneDNN's kernels included), and skips the tests where
// this processor does not have it (ctest reports them skipped).
#include <gtest/gtest.h>
#include <oneapi/dnnl/dnnl.h>

#include <cstdio>
#include <iterator>

#include "engine/compute/matrix_products.hpp"
#include "platform/instruction_set.hpp"

namespace {

using brevane::platform::forcedInstructionSet;
using brevane::platform::instructionSet;
using brevane::platform::nameOf;
using brevane::platform::processorInstructionSet;

// The most of oneDNN's instruction sets each of ours allows, as bits.
constexpr unsigned kAllowed[] = {dnnl_cpu_isa_sse41, dnnl_cpu_isa_avx2, dnnl_cpu_isa_avx512_core};
static_assert(std::size(kAllowed) == brevane::platform::kInstructionSets);

class InstructionSetReport : public testing::Environment {
 public:
  void SetUp() override {
    const auto forced = forcedInstructionSet();
    if (forced && *forced > processorInstructionSet()) {
      GTEST_SKIP() << "instruction set " << nameOf(*forced) << " asked for; this processor has "
                   << nameOf(processorInstructionSet());
    }
    std::printf("instruction set: %s%s\n", nameOf(instructionSet()),
                forced ? " (forced)" : " (the processor's best)");
    if (!forced) return;
    ASSERT_EQ(instructionSet(), *forced);
    brevane::engine::compute::prepareProducts();
    const unsigned oneDnn = dnnl_get_effective_cpu_isa();
    EXPECT_EQ(oneDnn & ~kAllowed[static_cast<int>(*forced)], 0u) << "oneDNN computes with " << oneDnn;
  }
};

testing::Environment* const report = testing::AddGlobalTestEnvironment(new InstructionSetReport);

}  // namespace
