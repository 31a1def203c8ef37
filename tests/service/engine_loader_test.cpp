#include "service/engine_loader.hpp"

#include <gtest/gtest.h>

namespace brevane::service {
namespace {

namespace fs = std::filesystem;

// Where the executable's folder cannot be told (no /proc), no module is
// looked for at all: a relative name would be found in the current folder
// or on the library path, and its code would run.
TEST(EngineLoaderTest, TheModuleIsLookedForOnlyWhereTheExecutableIs) {
  EXPECT_TRUE(engineModulePaths(std::nullopt).empty());
  EXPECT_EQ(engineModulePaths(fs::path("/opt/brevane/bin")),
            (std::vector<fs::path>{"/opt/brevane/bin/libbrevane-engine.so",
                                   "/opt/brevane/lib/brevane/libbrevane-engine.so"}));
}

}  // namespace
}  // namespace brevane::service
