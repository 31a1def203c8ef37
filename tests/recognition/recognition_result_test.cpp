/*
 * Checks that a copied RecognitionResult keeps its own flag, text and message after the original
 * is assigned another result.
 */
#include "recognition/recognition_result.hpp"

#include <gtest/gtest.h>

namespace brevane {
namespace {

TEST(RecognitionResultTest, CopiesAreIndependentValues) {
  RecognitionResult original(true, "text", "识别成功");
  RecognitionResult copy = original;
  original = RecognitionResult(false, "", "other");
  EXPECT_TRUE(copy.success());
  EXPECT_EQ(copy.text(), "text");
  EXPECT_EQ(copy.message(), "识别成功");
}

}  // namespace
}  // namespace brevane
