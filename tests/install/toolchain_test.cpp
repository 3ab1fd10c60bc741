// Toolchain detection with the machine's own cargo and rustc, and with small fake tools.
#include "install/toolchain.h"

#include <gtest/gtest.h>

#include "support/fake_program.h"
#include "support/lingering_child.h"
#include "support/command_env.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace elvo {
namespace {

namespace fs = std::filesystem;
using test::path_set_by;
using test::ScopedEnv;
using test::TempDir;
using test::write_shell_program;
using Names = std::vector<std::string>;

// Fake cargo and rustc in `bin`, each printing "<name> 9.9.9-<label>".
void write_fake_toolchain(const fs::path& bin, const std::string& label) {
  for (const char* name : {"cargo", "rustc"})
    write_shell_program(bin / name, std::string("echo '  ") + name + " 9.9.9-" + label + "  '");
}

// Tests that must not see the machine's real toolchain start from an empty PATH folder.
struct IsolatedToolchain : ::testing::Test {
  TempDir dir;
  ScopedEnv path{"PATH", (dir / "empty").string()};
  ScopedEnv cargo_home{"CARGO_HOME", (dir / "no-cargo-home").string()};
  ScopedEnv home{"HOME", (dir / "no-home").string()};
};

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

TEST_F(IsolatedToolchain, FoundOnlyThroughCargoHome) {
  write_fake_toolchain(dir / "cargo-home" / "bin", "cargo-home");
  ScopedEnv cargo_home_here("CARGO_HOME", (dir / "cargo-home").string());
  EXPECT_EQ(missing_tools(), Names{});
  EXPECT_EQ(tool_version("cargo"), "cargo 9.9.9-cargo-home");
  EXPECT_EQ(tool_version("rustc"), "rustc 9.9.9-cargo-home");
}

TEST_F(IsolatedToolchain, FoundOnlyThroughTheProfileFolder) {
  write_fake_toolchain(dir / "profile" / ".cargo" / "bin", "profile");
  ScopedEnv no_cargo_home("CARGO_HOME", std::nullopt);
  ScopedEnv profile("HOME", (dir / "profile").string());
  EXPECT_EQ(missing_tools(), Names{});
  EXPECT_EQ(tool_version("rustc"), "rustc 9.9.9-profile");
}

TEST_F(IsolatedToolchain, PathEntriesComeBeforeTheProgramFolder) {
  write_fake_toolchain(dir / "on-path", "path");
  write_fake_toolchain(dir / "cargo-home" / "bin", "cargo-home");
  ScopedEnv path_here("PATH", (dir / "on-path").string());
  ScopedEnv cargo_home_here("CARGO_HOME", (dir / "cargo-home").string());
  EXPECT_EQ(tool_version("cargo"), "cargo 9.9.9-path");

  // A CARGO_HOME without the programs does not matter when PATH has them.
  ScopedEnv empty_cargo_home("CARGO_HOME", (dir / "empty-cargo-home").string());
  EXPECT_EQ(missing_tools(), Names{});
}

TEST_F(IsolatedToolchain, AnEmptyCargoHomeAppendsTheRelativeBinFolder) {
  write_fake_toolchain(dir / "work" / "bin", "relative");
  ScopedEnv empty_cargo_home("CARGO_HOME", "");
  test::ScopedCurrentDir cwd(dir / "work");
  EXPECT_EQ(missing_tools(), Names{});
  EXPECT_EQ(tool_version("cargo"), "cargo 9.9.9-relative");
}

TEST_F(IsolatedToolchain, WithAnUnsetPathTheProgramFolderIsStillSearched) {
  write_fake_toolchain(dir / "cargo-home" / "bin", "unset-path");
  ScopedEnv no_path("PATH", std::nullopt);
  ScopedEnv cargo_home_here("CARGO_HOME", (dir / "cargo-home").string());
  EXPECT_EQ(missing_tools(), Names{});
}

TEST_F(IsolatedToolchain, NeitherReachable) {
  EXPECT_EQ(missing_tools(), (Names{"cargo", "rustc"}));
  auto cargo = tool_version("cargo");
  ASSERT_FALSE(cargo.has_value());
  EXPECT_EQ(error_text(cargo.error()), "Cannot run cargo: program not found");
  EXPECT_EQ(cargo.error().chain.size(), 2u);
}

TEST_F(IsolatedToolchain, AToolExitingWithOneNamesItsErrorOutputAndStatus) {
  write_fake_toolchain(dir / "cargo-home" / "bin", "ok");
  write_shell_program(dir / "cargo-home" / "bin" / "rustc",
                      "echo 'version on stdout'; printf '\\n  error: no default toolchain\\n\\t' >&2; exit 1");
  ScopedEnv cargo_home_here("CARGO_HOME", (dir / "cargo-home").string());
  EXPECT_EQ(missing_tools(), Names{"rustc"});
  auto rustc = tool_version("rustc");
  ASSERT_FALSE(rustc.has_value());
  EXPECT_EQ(error_text(rustc.error()), "rustc: error: no default toolchain (exit code: 1)");
  EXPECT_EQ(rustc.error().chain.size(), 1u);
}

TEST_F(IsolatedToolchain, ErrorOutputIsDecodedLossily) {
  write_shell_program(dir / "cargo-home" / "bin" / "cargo", "printf 'bad \\377 byte' >&2; exit 101");
  ScopedEnv cargo_home_here("CARGO_HOME", (dir / "cargo-home").string());
  auto cargo = tool_version("cargo");
  ASSERT_FALSE(cargo.has_value());
  EXPECT_EQ(error_text(cargo.error()), "cargo: bad \xEF\xBF\xBD byte (exit code: 101)");
}

TEST_F(IsolatedToolchain, OutputThatIsNotUtf8MeansNotWorking) {
  write_fake_toolchain(dir / "cargo-home" / "bin", "ok");
  write_shell_program(dir / "cargo-home" / "bin" / "cargo", "printf 'cargo \\300\\200 1.0\\n'");
  ScopedEnv cargo_home_here("CARGO_HOME", (dir / "cargo-home").string());
  EXPECT_EQ(missing_tools(), Names{"cargo"});
  auto cargo = tool_version("cargo");
  ASSERT_FALSE(cargo.has_value());
  EXPECT_EQ(error_text(cargo.error()), "stream did not contain valid UTF-8");
}

TEST_F(IsolatedToolchain, EmptyOutputCountsAsWorkingAndUnicodeWhiteSpaceIsTrimmed) {
  write_shell_program(dir / "cargo-home" / "bin" / "cargo", "exit 0");
  // U+3000 IDEOGRAPHIC SPACE and U+0085 NEXT LINE around the text, U+200B (not White_Space) kept.
  write_shell_program(dir / "cargo-home" / "bin" / "rustc",
                      "printf '\\343\\200\\200rustc 1.0\\342\\200\\213\\302\\205\\n'");
  ScopedEnv cargo_home_here("CARGO_HOME", (dir / "cargo-home").string());
  EXPECT_EQ(tool_version("cargo"), "");
  EXPECT_EQ(tool_version("rustc"), "rustc 1.0\xE2\x80\x8B");
  EXPECT_EQ(missing_tools(), Names{});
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

TEST_F(IsolatedToolchain, AToolThatLeavesABackgroundProcessIsCheckedWithoutWaitingForIt) {
  write_shell_program(dir / "cargo-home" / "bin" / "cargo",
                      "echo 'cargo 9.9.9-server'\n" + test::leave_lingering_child(dir / "lingering.pid"));
  ScopedEnv cargo_home_here("CARGO_HOME", (dir / "cargo-home").string());
  Result<std::string> version = fail("not run");
  EXPECT_TRUE(test::finishes_within(std::chrono::seconds(60), dir / "lingering.pid",
                                    [&] { version = tool_version("cargo"); }));
  ASSERT_TRUE(version.has_value()) << error_text(version.error());
  EXPECT_EQ(*version, "cargo 9.9.9-server");
}

TEST_F(IsolatedToolchain, BothToolsAreTriedWhenTheFirstFails) {
  write_shell_program(dir / "cargo-home" / "bin" / "rustc", "echo rustc 1.0");
  write_shell_program(dir / "cargo-home" / "bin" / "cargo", "exit 1");
  ScopedEnv cargo_home_here("CARGO_HOME", (dir / "cargo-home").string());
  EXPECT_EQ(missing_tools(), Names{"cargo"});
}

}  // namespace
}  // namespace elvo
