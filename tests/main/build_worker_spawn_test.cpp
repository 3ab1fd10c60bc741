// A worker thread that cannot be created ends the program with the one fatal text.
#include <gtest/gtest.h>

#include <cstdlib>

#include "main/build_worker.h"
#include "support/no_more_threads.h"

namespace elvo {
namespace {

TEST(BuildWorkerSpawnDeathTest, NoThreadIsFatalWithTheSpawnText) {
  if (!test::can_forbid_new_threads()) GTEST_SKIP() << "no way to make thread creation fail here";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const BuildFunction build = [](const std::filesystem::path&, const std::filesystem::path&,
                                       const std::string&, const ProgressSink&) -> Result<void> { return {}; };
        if (!test::forbid_new_threads()) std::_Exit(2);
        start_build_worker("/data", "/disc.iso", "v0.1.0", build);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(1), "^failed to spawn thread");
}

}  // namespace
}  // namespace elvo
