#include "platform/instruction_set.hpp"

#include <gtest/gtest.h>

namespace brevane::platform {
namespace {

TEST(InstructionSetTest, ASetIsChosenOnlyWithAllThatItsCodeUses) {
  using Set = InstructionSet;
  const struct {
    ProcessorFeatures has;  // avx2, fma, f16c, avx512f, avx512bw, avx512vl
    Set best;
  } cases[] = {
      {{true, true, true, true, true, true}, Set::kAvx512},
      {{true, true, true, false, false, false}, Set::kAvx2},
      {{true, true, true, true, false, true}, Set::kAvx2},
      {{true, true, true, true, true, false}, Set::kAvx2},
      // The AVX-512 code uses AVX2, FMA and F16C as well.
      {{true, true, false, true, true, true}, Set::kBaseline},
      {{true, false, true, true, true, true}, Set::kBaseline},
      {{false, true, true, true, true, true}, Set::kBaseline},
      {{true, false, true, false, false, false}, Set::kBaseline},
      {{false, false, false, false, false, false}, Set::kBaseline},
  };
  for (const auto& c : cases) {
    const ProcessorFeatures& f = c.has;
    // Message writes a bool as true or false, so a failing row is named by its flags in field
    // order.
    SCOPED_TRACE(::testing::Message() << f.avx2 << f.fma << f.f16c << f.avx512f << f.avx512bw
                                      << f.avx512vl);
    EXPECT_EQ(bestInstructionSet(c.has), c.best);
  }
}

template <InstructionSet Set>
struct Built {
  static InstructionSet set() { return Set; }
};

// Run with each set forced, too: the build chosen is that set's.
TEST(InstructionSetTest, DispatchPicksTheBuildOfTheSetComputedWith) {
  EXPECT_EQ(BREVANE_DISPATCH(Built, set)(), instructionSet());
}

}  // namespace
}  // namespace brevane::platform
