// Linked into the tests of code built for several instruction sets: says
// which set they ran on, and skips them where BREVANE_FORCE_CPU_ISA asks
// for one this processor does not have.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/instruction_set.hpp"

namespace {

using brevane::platform::forcedInstructionSet;
using brevane::platform::instructionSet;
using brevane::platform::nameOf;
using brevane::platform::processorInstructionSet;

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
  }
};

testing::Environment* const report = testing::AddGlobalTestEnvironment(new InstructionSetReport);

}  // namespace
