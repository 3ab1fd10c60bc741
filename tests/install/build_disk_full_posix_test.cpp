// A build log that stops fitting on its disk part-way through the build.
#include "install/build.h"

#include <gtest/gtest.h>

#include <fstream>

#include "install/installation.h"
#include "install/process.h"
#include "support/build_harness.h"
#include "support/fake_program.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace elvo {
namespace {

namespace fs = std::filesystem;

using test::path_text;

bool run_quietly(const std::string& program, std::vector<std::string> args) {
  ProcessCommand command{program, std::move(args), {}, {}, true, false};
  auto ran = run_and_collect(command);
  return ran && ran->status.success();
}

// A small tmpfs mounted on a folder for the test's lifetime (needs root).
class SmallDisk {
 public:
  SmallDisk(const fs::path& folder, const std::string& size) : folder_(folder) {
    fs::create_directories(folder);
    mounted_ = run_quietly("mount", {"-t", "tmpfs", "-o", "size=" + size, "tmpfs", path_text(folder)});
  }
  ~SmallDisk() {
    if (mounted_) run_quietly("umount", {"-l", path_text(folder_)});
  }
  bool mounted() const { return mounted_; }

 private:
  fs::path folder_;
  bool mounted_ = false;
};

TEST(BuildDiskFull, LogFailureKeepsOutputFlowingAndFailsTheRun) {
  test::TempDir files;
  std::string output;
  for (int i = 0; output.size() < 4 * 1024 * 1024; ++i) output += "build output line " + std::to_string(i) + "\n";
  test::write_file(files / "output", output);
  test::TempDir bin;
  // The bundle step succeeds: it writes its executable, prints far more than the disk holds, exits 0.
  test::write_shell_program(bin / "cargo", "mkdir -p \"$5\" && printf 'game' > \"$5/" + game_executable_name() +
                                               "\" && cat '" + path_text(files / "output") + "'\necho after the flood\n");
  test::ScopedEnv path("PATH", path_text(bin.path()) + ":/usr/bin:/bin");

  test::BuildHarness h;
  SmallDisk disk(h.data_dir, "512k");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";

  auto result = h.run("v0.1.0");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().chain.at(0), "Streaming build output to build.log");
  EXPECT_EQ(result.error().os_code, 28) << error_text(result.error());  // ENOSPC
  // Everything reached the sink; the log holds what fitted and nothing after its first failure.
  const std::string sunk = h.sink_bytes();
  EXPECT_TRUE(sunk.ends_with(output + "after the flood\n"));
  const std::string log = h.log();
  EXPECT_LT(log.size(), output.size());
  EXPECT_GT(log.size(), 0u);
  EXPECT_TRUE(sunk.starts_with(log));
  EXPECT_EQ(h.record(), "<none>");
  EXPECT_TRUE(h.temp_entries().empty());
  EXPECT_TRUE(h.lock_is_free());
}

TEST(BuildDiskFull, FullDiskBeforeTheFirstLogLineIsTheSystemError) {
  test::BuildHarness h;
  SmallDisk disk(h.data_dir, "256k");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  {
    // Fill the disk; empty files (the lock, the truncated log) still fit, their first byte does not.
    std::ofstream filler(h.data_dir / "filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (filler.write(block.data(), block.size()) && filler.flush()) {
    }
  }
  auto result = h.run("v0.1.0");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().chain.size(), 1u) << error_text(result.error());
  EXPECT_EQ(result.error().os_code, 28) << error_text(result.error());  // ENOSPC
  EXPECT_TRUE(h.chunks.empty());
  EXPECT_EQ(h.log(), "");
  EXPECT_EQ(h.server.requests().size(), 0u);
  EXPECT_TRUE(h.temp_entries().empty());
  EXPECT_EQ(h.record(), "<none>");
  EXPECT_TRUE(h.lock_is_free());
}

}  // namespace
}  // namespace elvo
