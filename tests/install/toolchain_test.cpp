// Toolchain detection with small fake tools (support/fake_program.h), on every platform: where the
// tools are searched, and what their answers mean.
#include "install/toolchain.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/fake_program.h"
#include "support/fake_toolchain.h"
#include "support/lingering_child.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace elvo {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;
using test::IsolatedToolchain;
using test::write_fake_toolchain;
using Names = std::vector<std::string>;

// A fake tool `name` in `bin` running `script`.
void write_tool(const fs::path& bin, const std::string& name, const std::string& script) {
  test::write_fake_program(bin / test::program_name(name), script);
}

TEST_F(IsolatedToolchain, FoundOnlyThroughCargoHome) {
  write_fake_toolchain(dir / "cargo-home" / "bin", "cargo-home");
  ScopedEnv cargo_home_here("CARGO_HOME", (dir / "cargo-home").string());
  EXPECT_EQ(missing_tools(), Names{});
  EXPECT_EQ(tool_version("cargo"), "cargo 9.9.9-cargo-home");
  EXPECT_EQ(tool_version("rustc"), "rustc 9.9.9-cargo-home");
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
  write_tool(dir / "cargo-home" / "bin", "rustc",
             "out version on stdout\\n\nerr \\n  error: no default toolchain\\n\\t\nexit 1\n");
  ScopedEnv cargo_home_here("CARGO_HOME", (dir / "cargo-home").string());
  EXPECT_EQ(missing_tools(), Names{"rustc"});
  auto rustc = tool_version("rustc");
  ASSERT_FALSE(rustc.has_value());
  EXPECT_EQ(error_text(rustc.error()), "rustc: error: no default toolchain (exit code: 1)");
  EXPECT_EQ(rustc.error().chain.size(), 1u);
}

TEST_F(IsolatedToolchain, ErrorOutputIsDecodedLossily) {
  write_tool(dir / "cargo-home" / "bin", "cargo", "err bad \\xff byte\nexit 101\n");
  ScopedEnv cargo_home_here("CARGO_HOME", (dir / "cargo-home").string());
  auto cargo = tool_version("cargo");
  ASSERT_FALSE(cargo.has_value());
  EXPECT_EQ(error_text(cargo.error()), "cargo: bad \xEF\xBF\xBD byte (exit code: 101)");
}

TEST_F(IsolatedToolchain, OutputThatIsNotUtf8MeansNotWorking) {
  write_fake_toolchain(dir / "cargo-home" / "bin", "ok");
  write_tool(dir / "cargo-home" / "bin", "cargo", "version cargo \\xc0\\x80 1.0\\n\n");
  ScopedEnv cargo_home_here("CARGO_HOME", (dir / "cargo-home").string());
  EXPECT_EQ(missing_tools(), Names{"cargo"});
  auto cargo = tool_version("cargo");
  ASSERT_FALSE(cargo.has_value());
  EXPECT_EQ(error_text(cargo.error()), "stream did not contain valid UTF-8");
}

TEST_F(IsolatedToolchain, EmptyOutputCountsAsWorkingAndUnicodeWhiteSpaceIsTrimmed) {
  write_tool(dir / "cargo-home" / "bin", "cargo", "exit 0\n");
  // U+3000 IDEOGRAPHIC SPACE and U+0085 NEXT LINE around the text, U+200B (not White_Space) kept.
  write_tool(dir / "cargo-home" / "bin", "rustc", "version \\xe3\\x80\\x80rustc 1.0\\xe2\\x80\\x8b\\xc2\\x85\\n\n");
  ScopedEnv cargo_home_here("CARGO_HOME", (dir / "cargo-home").string());
  EXPECT_EQ(tool_version("cargo"), "");
  EXPECT_EQ(tool_version("rustc"), "rustc 1.0\xE2\x80\x8B");
  EXPECT_EQ(missing_tools(), Names{});
}

TEST_F(IsolatedToolchain, AToolThatLeavesABackgroundProcessIsCheckedWithoutWaitingForIt) {
  write_tool(dir / "cargo-home" / "bin", "cargo",
             test::linger_command(dir / "lingering.pid") + "version cargo 9.9.9-server\\n\n");
  ScopedEnv cargo_home_here("CARGO_HOME", (dir / "cargo-home").string());
  Result<std::string> version = fail("not run");
  EXPECT_TRUE(test::finishes_within(std::chrono::seconds(60), dir / "lingering.pid",
                                    [&] { version = tool_version("cargo", std::chrono::milliseconds(200)); }));
  ASSERT_TRUE(version.has_value()) << error_text(version.error());
  EXPECT_EQ(*version, "cargo 9.9.9-server");
}

TEST_F(IsolatedToolchain, BothToolsAreTriedWhenTheFirstFails) {
  write_tool(dir / "cargo-home" / "bin", "rustc", "version rustc 1.0\n");
  write_tool(dir / "cargo-home" / "bin", "cargo", "exit 1\n");
  ScopedEnv cargo_home_here("CARGO_HOME", (dir / "cargo-home").string());
  EXPECT_EQ(missing_tools(), Names{"cargo"});
}

}  // namespace
}  // namespace elvo
