// view against real files in a temporary folder; no display needed.
#include "main/view.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "main/path_text.h"
#include "support/odd_path.h"
#include "support/temp_dir.h"

namespace elvo {
namespace {

using test::TempDir;
using test::write_file;

// The state right after a normal start: the first check is running.
LauncherState checking_state() {
  LauncherState state;
  // The tests need no such folder on disk. rust_ok and rust_missing are left at their defaults,
  // which stand for a toolchain check without an answer yet.
  state.data_dir = "/nowhere/elvo-launcher";
  state.rust_status = "Checking Rust…";
  state.status = "Checking for updates…";
  state.busy = Activity::Checking;
  return state;
}

// Idle with everything a build needs, the disc being a real file.
LauncherState ready_state(const std::filesystem::path& disc) {
  LauncherState state = checking_state();
  state.busy = Activity::Idle;
  state.status.clear();
  state.rust_status = "Rust ready.";
  state.rust_ok = true;
  state.latest_tag = "v0.1.0";
  state.disc_path = disc;
  return state;
}

// The executable need not exist for Play to be enabled in the tests below: view goes by the
// presence of an installation, not by its file.
Installation installation(std::string revision) {
  return Installation{std::move(revision), "/nowhere/elvo-launcher/0/game", false};
}

// The disc file has to be real because view, when called without a file test, looks at the disk.
// dir comes before disc, which is formed from it.
class ViewTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::filesystem::path disc = dir / "Elvo (USA).iso";
  void SetUp() override { write_file(disc, "disc"); }
};

TEST_F(ViewTest, WhileTheFirstCheckRuns) {
  LauncherState state = checking_state();
  state.disc_path = disc;
  Screen screen = view(state);
  EXPECT_EQ(screen.title, "Elvo Launcher");
  EXPECT_EQ(screen.rust_status, "Checking Rust…");
  EXPECT_FALSE(screen.get_rust.shown);
  EXPECT_EQ(screen.disc_line, "Disc: " + disc.string());
  // A ButtonScreen lists the label, whether it is shown and whether it is enabled. A disc may be
  // chosen during a check, but a second check may not be started.
  EXPECT_EQ(screen.choose_iso, (ButtonScreen{"Choose ISO…", true, true}));
  EXPECT_EQ(screen.check_for_updates, (ButtonScreen{"Check for updates", true, false}));
  EXPECT_TRUE(screen.status_shown);
  EXPECT_EQ(screen.status, "Checking for updates…");
  EXPECT_FALSE(screen.log_shown);
  EXPECT_FALSE(screen.update_line_shown);
  EXPECT_EQ(screen.update_and_build, (ButtonScreen{"Update and build", true, false}));
  EXPECT_EQ(screen.play, (ButtonScreen{"Play", true, false}));

  state.installation = installation("v0.1.0");
  EXPECT_TRUE(view(state).play.enabled);
}

// A check that has not answered yet is not a missing tool, so rust_missing decides here and not
// the absence of rust_ok.
TEST_F(ViewTest, GetRustIsShownOnlyWhileAToolIsMissingAndAlwaysEnabled) {
  LauncherState state = checking_state();
  EXPECT_FALSE(view(state).get_rust.shown);
  state.rust_missing = true;
  for (Activity busy : {Activity::Checking, Activity::Idle, Activity::Building}) {
    state.busy = busy;
    EXPECT_EQ(view(state).get_rust, (ButtonScreen{"Get Rust (rustup.rs)", true, true}));
  }
}

TEST_F(ViewTest, UpdateAndBuildNeedsEveryCondition) {
  const LauncherState ready = ready_state(disc);
  EXPECT_TRUE(view(ready).update_and_build.enabled);

  struct Case {
    const char* name;
    void (*spoil)(LauncherState&, const TempDir&);
  };
  // Each case spoils one condition in a fresh copy of the ready state, so a failure names what
  // view overlooked. The lambdas capture nothing, which lets them turn into plain function
  // pointers; the folder is passed in for that reason.
  const Case cases[] = {
      {"checking", [](LauncherState& s, const TempDir&) { s.busy = Activity::Checking; }},
      {"building", [](LauncherState& s, const TempDir&) { s.busy = Activity::Building; }},
      {"toolchain unanswered", [](LauncherState& s, const TempDir&) { s.rust_ok = false; }},
      {"toolchain missing",
       [](LauncherState& s, const TempDir&) {
         s.rust_ok = false;
         s.rust_missing = true;
       }},
      {"no tag", [](LauncherState& s, const TempDir&) { s.latest_tag.reset(); }},
      {"empty disc path", [](LauncherState& s, const TempDir&) { s.disc_path.clear(); }},
      {"disc is a folder", [](LauncherState& s, const TempDir& d) { s.disc_path = d.path(); }},
      {"disc deleted", [](LauncherState& s, const TempDir& d) { s.disc_path = d / "gone.iso"; }},
  };
  for (const Case& c : cases) {
    LauncherState state = ready;
    c.spoil(state, dir);
    EXPECT_FALSE(view(state).update_and_build.enabled) << c.name;
  }
}

TEST_F(ViewTest, DiscLineAsksForTheImageUnlessItIsARegularFile) {
  LauncherState state = ready_state(disc);
  EXPECT_EQ(view(state).disc_line, "Disc: " + disc.string());

  std::filesystem::create_directory(dir / "folder.iso");
  std::vector<std::filesystem::path> not_ready{std::filesystem::path(), dir / "folder.iso", dir / "missing.iso"};
  // Links need a privilege on Windows; where they cannot be made, the rest still holds.
  std::error_code no_links;
  // The overload with an error code reports a refusal instead of throwing. The dangling link is
  // tried only after the first one worked, and the link cases run only if both exist.
  std::filesystem::create_symlink(disc, dir / "link.iso", no_links);
  if (!no_links) std::filesystem::create_symlink(dir / "missing.iso", dir / "dangling.iso", no_links);
  if (!no_links) {
    state.disc_path = dir / "link.iso";
    // The link is followed to decide that the disc is usable, but the line shows the link's own
    // path. A dangling link leads to no regular file and counts as missing.
    EXPECT_EQ(view(state).disc_line, "Disc: " + (dir / "link.iso").string());
    EXPECT_TRUE(view(state).update_and_build.enabled);
    not_ready.push_back(dir / "dangling.iso");
  }

  for (const std::filesystem::path& path : not_ready) {
    state.disc_path = path;
    const Screen screen = view(state);
    EXPECT_EQ(screen.disc_line, "Choose your Elvo (USA) disc image.") << path_display_text(path);
    EXPECT_FALSE(screen.update_and_build.enabled) << path_display_text(path);
  }

  // The same path gave a disc line at the start of the test, so view must look at the disk again
  // and not remember the answer.
  std::filesystem::remove(disc);
  state.disc_path = disc;
  EXPECT_EQ(view(state).disc_line, "Choose your Elvo (USA) disc image.");
}

TEST_F(ViewTest, DiscLineShowsUndecodablePathBytesAsReplacementCharacters) {
  const std::filesystem::path odd = dir / test::name_without_utf8_form();
  LauncherState state = ready_state(odd);
  // The given test answers for a file that is not created here, so the case does not depend on a
  // file system that accepts such a name.
  const FileTest present = [&odd](const std::filesystem::path& path) { return path == odd; };
  const std::string separator = path_display_text(std::filesystem::path("/").make_preferred());
  EXPECT_EQ(view(state, present).disc_line,
            "Disc: " + path_display_text(dir.path()) + separator + test::NAME_WITHOUT_UTF8_FORM_SHOWN);
}

TEST_F(ViewTest, TheFileTestIsTheOneHandedIn) {
  LauncherState state = ready_state("/no/such/disc.iso");
  int asked = 0;
  const Screen screen = view(state, [&](const std::filesystem::path& path) {
    ++asked;
    return path == "/no/such/disc.iso";
  });
  EXPECT_EQ(screen.disc_line, "Disc: /no/such/disc.iso");
  EXPECT_TRUE(screen.update_and_build.enabled);
  // The disc line and the build button both depend on the answer. They may share one look or take
  // one each, so one or two calls are allowed.
  EXPECT_GE(asked, 1);
  EXPECT_LE(asked, 2);
}

TEST_F(ViewTest, UpdateVerdictComparesRevisionByteForByte) {
  LauncherState state = ready_state(disc);
  EXPECT_TRUE(view(state).update_line_shown);
  EXPECT_EQ(view(state).update_line, "New version available: v0.1.0");

  state.installation = installation("v0.1.0");
  EXPECT_EQ(view(state).update_line, "Up to date: v0.1.0");
  // Case is not folded and spaces are not trimmed: "V0.1.0" and "v0.1.0 " both differ from the
  // tag, so it is offered as new. Any difference will do; which version is higher plays no part.
  state.installation = installation("V0.1.0");
  EXPECT_EQ(view(state).update_line, "New version available: v0.1.0");
  state.installation = installation("v0.1.0 ");
  EXPECT_EQ(view(state).update_line, "New version available: v0.1.0");
  state.installation = installation("0123456789abcdef0123456789abcdef01234567");
  EXPECT_EQ(view(state).update_line, "New version available: v0.1.0");

  state.latest_tag.reset();
  EXPECT_FALSE(view(state).update_line_shown);
}

TEST_F(ViewTest, WhileBuildingEveryActionIsDisabledAndTheUpdateLineHidden) {
  LauncherState state = ready_state(disc);
  // All else is ready and a game is installed, so the running build is what disables these
  // buttons.
  state.installation = installation("v0.1.0");
  state.busy = Activity::Building;
  state.log.emplace("Compiling");
  const Screen screen = view(state);
  EXPECT_FALSE(screen.choose_iso.enabled);
  EXPECT_FALSE(screen.check_for_updates.enabled);
  EXPECT_FALSE(screen.update_and_build.enabled);
  EXPECT_FALSE(screen.play.enabled);
  EXPECT_FALSE(screen.update_line_shown);
  EXPECT_TRUE(screen.log_shown);
  EXPECT_EQ(screen.log_text, "Compiling");
}

TEST_F(ViewTest, DemonstrationState) {
  // With no disc path and no installation, build and play stay disabled although a tag is known.
  // Nothing is running, so the other two buttons work.
  LauncherState state;
  state.data_dir = "/nowhere/elvo-launcher";
  state.rust_status = "Checking Rust…";
  state.smoke_test = true;
  state.latest_tag = "v0.1.0";
  state.log.emplace(DEMO_LOG);
  const Screen screen = view(state);
  EXPECT_EQ(screen.disc_line, "Choose your Elvo (USA) disc image.");
  EXPECT_TRUE(screen.update_line_shown);
  EXPECT_EQ(screen.update_line, "New version available: v0.1.0");
  EXPECT_FALSE(screen.update_and_build.enabled);
  EXPECT_FALSE(screen.play.enabled);
  EXPECT_TRUE(screen.check_for_updates.enabled);
  EXPECT_TRUE(screen.choose_iso.enabled);
  EXPECT_FALSE(screen.status_shown);
  EXPECT_TRUE(screen.log_shown);
  EXPECT_EQ(screen.log_text, "Build started\nCompiling\nBundling\nBuild complete");
}

TEST_F(ViewTest, StatusIsShownUnchangedOnlyWhenNotEmpty) {
  LauncherState state = ready_state(disc);
  EXPECT_FALSE(view(state).status_shown);
  state.status = "Build failed: boom\nLog: /x/build.log";
  EXPECT_TRUE(view(state).status_shown);
  EXPECT_EQ(view(state).status, "Build failed: boom\nLog: /x/build.log");
}

TEST_F(ViewTest, EmptyLogIsStillShown) {
  LauncherState state = ready_state(disc);
  // The presence of the log decides, not its text: newlines at the end are stripped, so all three
  // logs give an empty text that is still shown.
  for (const char* log : {"", "\n", "\n\n\n"}) {
    state.log.emplace(log);
    EXPECT_TRUE(view(state).log_shown);
    EXPECT_EQ(view(state).log_text, "");
  }
}

TEST(LogText, FourSteps) {
  struct Case {
    std::string log;
    std::string text;
  };
  // A carriage return with a line feed becomes one newline, a lone carriage return becomes one
  // too, newlines at the end go, and invalid UTF-8 becomes U+FFFD. The pair must go first:
  // "a\r\r\nb" then gives two newlines, one from the pair and one from the other carriage return,
  // where the reverse order would give three. Leading newlines and trailing spaces stay.
  const Case cases[] = {
      {"a\r\nb\r\n\r\n", "a\nb"},
      {"a\rb", "a\nb"},
      {"a\r\n\r\n", "a"},
      {"a\r\r\nb", "a\n\nb"},
      {"  50%\r 100%\rdone\n\n\n", "  50%\n 100%\ndone"},
      {"\n\na  \n", "\n\na  "},
      {"a\xffz", "a\xEF\xBF\xBDz"},
      // A character cut at the front of the kept tail: its two leftover bytes are two subparts.
      {"\x82\xac rest", "\xEF\xBF\xBD\xEF\xBF\xBD rest"},
      // A truncated three-byte character is one maximal subpart.
      {"x\xe2\x82", "x\xEF\xBF\xBD"},
      {"\xe2\x82\r\n", "\xEF\xBF\xBD"},
      {"caf\xc3\xa9\r", "caf\xc3\xa9"},
      {"", ""},
  };
  // PrintToString writes control bytes as escapes, so a failing input can be read.
  for (const Case& c : cases) EXPECT_EQ(log_text(c.log), c.text) << testing::PrintToString(c.log);
}

TEST(GetRustLabel, NamesTheInstallerHost) {
  EXPECT_EQ(RUST_INSTALLER_URL, "https://rustup.rs/");
  EXPECT_EQ(get_rust_label(), "Get Rust (rustup.rs)");
}

}  // namespace
}  // namespace elvo
