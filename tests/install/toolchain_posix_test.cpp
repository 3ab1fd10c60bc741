// Toolchain detection on POSIX: this machine's own cargo and rustc, PATH joined with ":", the profile
// folder from HOME, and the null device as the tools' input.
#include "install/toolchain.h"

#include <gtest/gtest.h>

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
using test::write_shell_program;
using test::IsolatedToolchain;
using test::write_fake_toolchain;
using Names = std::vector<std::string>;

TEST(RealToolchain, CargoAndRustcOfThisMachineWork) {
  EXPECT_EQ(missing_tools(), Names{});
  auto cargo = tool_version("cargo");
  ASSERT_TRUE(cargo.has_value()) << error_text(cargo.error());
  EXPECT_TRUE(cargo->starts_with("cargo ")) << *cargo;
  auto rustc = tool_version("rustc");
  ASSERT_TRUE(rustc.has_value()) << error_text(rustc.error());
  EXPECT_TRUE(rustc->starts_with("rustc ")) << *rustc;
  EXPECT_NE(rustc->back(), '\n');
}

TEST(RealToolchain, FoundWithOnlyTheSystemFoldersOnPath) {
  // Real installs live in ~/.cargo/bin (reached through the profile) or in /usr/bin.
  ScopedEnv path("PATH", "/usr/bin:/bin");
  ScopedEnv cargo_home("CARGO_HOME", std::nullopt);
  EXPECT_EQ(missing_tools(), Names{});
}

TEST(ToolCommand, WidensPathAtItsEndAndNullsStandardInput) {
  TempDir dir;
  ScopedEnv path("PATH", "/first:/second");
  ScopedEnv cargo_home("CARGO_HOME", (dir / "cargo-home").string());
  const ProcessCommand command = tool_command("rustc");
  EXPECT_EQ(command.program, "rustc");
  EXPECT_TRUE(command.args.empty());
  EXPECT_EQ(command.env_set.size(), 1u);
  EXPECT_EQ(path_set_by(command), "/first:/second:" + (dir / "cargo-home" / "bin").string());
  EXPECT_TRUE(command.stdin_null);
  EXPECT_TRUE(command.no_window);
  EXPECT_EQ(command.working_dir, std::nullopt);
}

TEST(ToolCommand, TheProgramFolderComesFromCargoHomeThenTheProfile) {
  ScopedEnv path("PATH", "/usr/bin");
  {
    ScopedEnv cargo_home("CARGO_HOME", "");
    EXPECT_EQ(path_set_by(tool_command("cargo")), "/usr/bin:bin");
  }
  ScopedEnv cargo_home("CARGO_HOME", std::nullopt);
  ScopedEnv home("HOME", "/home/player");
  EXPECT_EQ(path_set_by(tool_command("cargo")), "/usr/bin:/home/player/.cargo/bin");
}

TEST(ToolCommand, AnUnsetPathStartsWithOneEmptyEntry) {
  ScopedEnv path("PATH", std::nullopt);
  ScopedEnv cargo_home("CARGO_HOME", "/opt/cargo");
  EXPECT_EQ(path_set_by(tool_command("cargo")), ":/opt/cargo/bin");
}

TEST_F(IsolatedToolchain, FoundOnlyThroughTheProfileFolder) {
  write_fake_toolchain(dir / "profile" / ".cargo" / "bin", "profile");
  ScopedEnv no_cargo_home("CARGO_HOME", std::nullopt);
  ScopedEnv profile("HOME", (dir / "profile").string());
  EXPECT_EQ(missing_tools(), Names{});
  EXPECT_EQ(tool_version("rustc"), "rustc 9.9.9-profile");
}

TEST_F(IsolatedToolchain, StandardInputIsTheNullDevice) {
  // A tool that read an inherited terminal or pipe would hang or see data; this one sees nothing.
  write_fake_toolchain(dir / "cargo-home" / "bin", "ok");
  write_shell_program(dir / "cargo-home" / "bin" / "cargo", "/usr/bin/readlink /proc/self/fd/0; /bin/cat");
  ScopedEnv cargo_home_here("CARGO_HOME", (dir / "cargo-home").string());
  EXPECT_EQ(tool_version("cargo"), "/dev/null");
}

TEST_F(IsolatedToolchain, AProgramFolderThatCannotJoinPathLeavesTheEnvironmentUnchanged) {
  const fs::path odd_home = dir / "odd:home";
  write_fake_toolchain(odd_home / "bin", "unreachable");
  ScopedEnv cargo_home_here("CARGO_HOME", odd_home.string());
  EXPECT_EQ(path_set_by(tool_command("cargo")), std::nullopt);
  EXPECT_EQ(missing_tools(), (Names{"cargo", "rustc"}));
}

}  // namespace
}  // namespace elvo
