// Toolchain detection on Windows with fake cargo.exe and rustc.exe: the PATH rules with ";" and
// double quotes, the profile's cargo folder, and exit codes shown in hex.
#include "install/toolchain.h"

#include <gtest/gtest.h>

#include "install/known_folders.h"
#include "support/command_env.h"
#include "support/fake_program.h"
#include "support/fake_toolchain.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace elvo {
namespace {
namespace fs = std::filesystem;
using test::path_set_by;
using test::ScopedEnv;
using test::TempDir;
using test::IsolatedToolchain;
using test::write_fake_toolchain;
using Names = std::vector<std::string>;

TEST_F(IsolatedToolchain, ToolCommandJoinsWithSemicolonsAndQuotesAnEntryHoldingOne) {
  ScopedEnv quoted_path("PATH", "C:\\first;\"C:\\odd;name\";C:\\last");
  ScopedEnv home("CARGO_HOME", "C:\\cargo;home");
  const ProcessCommand command = tool_command("cargo");
  EXPECT_EQ(command.program, "cargo");
  EXPECT_EQ(path_set_by(command), "C:\\first;\"C:\\odd;name\";C:\\last;\"C:\\cargo;home\\bin\"");
  EXPECT_TRUE(command.stdin_null);
  EXPECT_TRUE(command.no_window);
}

TEST_F(IsolatedToolchain, APathEntryInQuotesHoldingASemicolonIsSearched) {
  write_fake_toolchain(dir / "tools;v1" / "bin", "quoted");
  ScopedEnv quoted_path("PATH", "\"" + (dir / "tools;v1" / "bin").string() + "\"");
  EXPECT_EQ(missing_tools(), Names{});
  EXPECT_EQ(tool_version("cargo"), "cargo 9.9.9-quoted");
}

TEST_F(IsolatedToolchain, CargoHomeHoldingADoubleQuoteLeavesTheEnvironmentUnchanged) {
  write_fake_toolchain(dir / "cargo-home" / "bin", "home");
  ScopedEnv home("CARGO_HOME", (dir / "cargo-home").string() + "\"");
  EXPECT_EQ(path_set_by(tool_command("cargo")), std::nullopt);
  EXPECT_EQ(missing_tools(), (Names{"cargo", "rustc"}));
  // The same folder without the quote works, so the quote alone made the difference.
  ScopedEnv plain("CARGO_HOME", (dir / "cargo-home").string());
  EXPECT_EQ(missing_tools(), Names{});
}

TEST_F(IsolatedToolchain, WithoutCargoHomeTheProfilesCargoFolderIsUsed) {
  ScopedEnv unset("CARGO_HOME", std::nullopt);
  const auto profile = profile_folder();
  ASSERT_TRUE(profile.has_value());
  const fs::path bin = *profile / ".cargo" / "bin";
  ASSERT_FALSE(fs::exists(bin)) << "a real toolchain lives in this Wine prefix";
  write_fake_toolchain(bin, "profile");
  EXPECT_EQ(path_set_by(tool_command("cargo")), (dir / "empty").string() + ";" + bin.string());
  EXPECT_EQ(missing_tools(), Names{});
  fs::remove_all(*profile / ".cargo");
}

TEST_F(IsolatedToolchain, FailuresNameTheToolAndShowTheExitCode) {
  test::write_fake_program(dir / "cargo-home" / "bin" / "cargo.exe", "err   it broke\\n  \nexit 0xC0000005\n");
  test::write_fake_program(dir / "cargo-home" / "bin" / "rustc.exe", "version rustc 1.0\n");
  ScopedEnv home("CARGO_HOME", (dir / "cargo-home").string());
  auto cargo = tool_version("cargo");
  ASSERT_FALSE(cargo.has_value());
  EXPECT_EQ(error_text(cargo.error()), "cargo: it broke (exit code: 0xc0000005)");
  EXPECT_EQ(missing_tools(), Names{"cargo"});

  ScopedEnv nothing("CARGO_HOME", (dir / "nothing").string());
  auto missing = tool_version("rustc");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(error_text(missing.error()), "Cannot run rustc: program not found");
}

}  // namespace
}  // namespace elvo
