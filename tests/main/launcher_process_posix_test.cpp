// elvo-launcher as a real process: the smoke test ends by itself, a missing display is an error line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <QLibraryInfo>

#include "main/window/app_entry.h"
#include "support/temp_dir.h"

namespace elvo {
namespace {

// What one launcher run left behind. The defaults are also the answer when the program could not
// be started: status -1 can't be mistaken for a real exit status, which lies between 0 and 255.
struct LauncherRun {
  bool timed_out = false;
  // Set only when a signal ended the launcher before the limit. The SIGKILL sent on a timeout is
  // reported through `timed_out` alone, so the two are never both true.
  bool signalled = false;
  int status = -1;
  std::string err;
};

// The test's own environment with `changes` applied (an empty value removes the variable).
std::vector<std::string> environment_with(const std::map<std::string, std::string>& changes) {
  // Keyed by name, so a changed variable replaces the inherited one instead of standing beside it
  // as a duplicate.
  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text(*entry);
    // Only the first '=' separates name and value: "A=b=c" becomes A with the value "b=c". An
    // entry without '=' is dropped.
    const auto eq = text.find('=');
    if (eq != std::string::npos) env[text.substr(0, eq)] = text.substr(eq + 1);
  }
  for (const auto& [name, value] : changes) {
    if (value.empty()) {
      env.erase(name);
    } else {
      env[name] = value;
    }
  }
  // Nothing may leave this machine: a normal start's release check goes to a closed local port.
  for (const char* proxy : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy"}) env[proxy] = "http://127.0.0.1:9";
  // An inherited exception list could send a request past the proxies set above. Both steps come
  // after `changes`, so a test can't undo them through that map.
  env.erase("NO_PROXY");
  env.erase("no_proxy");
  std::vector<std::string> flat;
  for (const auto& [name, value] : env) flat.push_back(name + "=" + value);
  return flat;
}

// Runs the launcher and waits up to `limit` for it to end by itself; then it is killed.
LauncherRun run_launcher(const std::vector<std::string>& args, const std::map<std::string, std::string>& changes,
                 std::chrono::milliseconds limit) {
  // `envp` and `argv` only point into the strings of `env`, `program` and `arg_copy`. Those must
  // stay alive and unchanged until posix_spawn has returned, and both arrays need the closing null
  // pointer.
  std::vector<std::string> env = environment_with(changes);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = ELVO_LAUNCHER_EXE;
  std::vector<std::string> arg_copy = args;
  std::vector<char*> argv{program.data()};
  for (auto& a : arg_copy) argv.push_back(a.data());
  argv.push_back(nullptr);

  int err_pipe[2];
  // Close-on-exec keeps both original pipe ends out of the launcher. The copy that dup2 makes on
  // its standard error doesn't inherit the flag, so that one stays open there.
  EXPECT_EQ(pipe2(err_pipe, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  // posix_spawn returns the error number itself, so zero means started.
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up its own write end: while it is open, read() never reports end of file,
  // even after the launcher has closed its side.
  close(err_pipe[1]);
  LauncherRun run;
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << program;
    close(err_pipe[0]);
    return run;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool pipe_open = true;
  int wait_status = 0;
  while (true) {
    // Reading goes on while we wait, since a launcher that fills the pipe would block in write and
    // never end. The 20 ms poll also paces the loop. After end of file poll would return at once
    // every time, so a plain sleep takes over.
    if (pipe_open) {
      pollfd fd{err_pipe[0], POLLIN, 0};
      if (poll(&fd, 1, 20) > 0) {
        char buffer[4096];
        const ssize_t n = read(err_pipe[0], buffer, sizeof buffer);
        if (n > 0) run.err.append(buffer, static_cast<std::size_t>(n));
        if (n == 0) pipe_open = false;
      }
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // With WNOHANG the call returns 0 while the launcher still runs and its pid once it has ended.
    // Asking before the deadline is checked means a launcher that has just ended counts as ended,
    // even if the limit has passed too.
    if (waitpid(pid, &wait_status, WNOHANG) == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      run.timed_out = true;
      kill(pid, SIGKILL);
      // Waits without WNOHANG, because the kill takes effect a moment later. This collects the
      // dead process and fills `wait_status`, which is read below.
      waitpid(pid, &wait_status, 0);
      break;
    }
  }
  close(err_pipe[0]);
  run.signalled = WIFSIGNALED(wait_status) && !run.timed_out;
  // The exit status has a meaning only after a normal exit, so every death by signal, ours
  // included, gives -1.
  run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  return run;
}

// Splits at newlines, and a newline at the very end adds no empty line: "a\nb\n" gives "a" and
// "b", since `start` then equals the size and the loop ends. Empty lines in between are kept, and
// an empty text gives no lines, so counting the result counts the lines printed.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// Gives each test its own temporary home, because GoogleTest builds a new fixture object per test.
class LauncherProcessTest : public ::testing::Test {
 protected:
  // Points the home and data folders into the temporary directory, so that runs don't touch the
  // real user's. It returns a fresh map, which tests extend with their own variables before the
  // run.
  std::map<std::string, std::string> user() {
    return {{"HOME", home.path().string()}, {"XDG_DATA_HOME", (home / "data").string()}};
  }
  test::TempDir home;
};

TEST_F(LauncherProcessTest, SmokeTestOpensTheWindowAndEndsByItselfWithStatusZero) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests need a display (scripts/run-tests.sh)";
  const LauncherRun run = run_launcher({"--smoke-test"}, user(), std::chrono::seconds(30));
  EXPECT_FALSE(run.timed_out);
  EXPECT_FALSE(run.signalled);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err.find("Error: "), std::string::npos) << run.err;
  // The demonstration state reads and writes nothing.
  EXPECT_FALSE(std::filesystem::exists(home / "data" / "elvo-launcher"));
}

TEST_F(LauncherProcessTest, SmokeSwitchAfterAnotherArgumentIsANormalStart) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr);
  // A normal start waits for the user, so it is still running when we stop it.
  const LauncherRun run = run_launcher({"--verbose", "--smoke-test"}, user(), std::chrono::milliseconds(2500));
  // (The smoke test of the same build ends within a fraction of a second, see above.)
  EXPECT_TRUE(run.timed_out) << "status " << run.status << " " << run.err;
}

TEST_F(LauncherProcessTest, WithoutADisplayOneErrorLineAndStatusOne) {
  // Two ways to have no display: the empty value removes DISPLAY altogether, while the other names
  // a display number where no server is expected.
  for (const std::string display : {"", ":4242"}) {
    auto env = user();
    env["DISPLAY"] = display;
    // Removing the Wayland display and fixing the platform plugin to xcb keeps Qt from opening the
    // window some other way on a Wayland desktop.
    env["WAYLAND_DISPLAY"] = "";
    env["QT_QPA_PLATFORM"] = "xcb";
    const LauncherRun run = run_launcher({"--smoke-test"}, env, std::chrono::seconds(30));
    EXPECT_FALSE(run.timed_out);
    EXPECT_FALSE(run.signalled) << "aborted instead of reporting";
    EXPECT_EQ(run.status, 1) << run.err;
    const auto lines = lines_of(run.err);
    // Must stop the test on failure, as `lines[0]` is read next.
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_TRUE(lines[0].starts_with("Error: ")) << lines[0];
    EXPECT_GT(lines[0].size(), std::string("Error: ").size());
  }
}

TEST_F(LauncherProcessTest, WithoutADataFolderAndNoDisplayTheBoxTextGoesToStandardError) {
  // The empty values remove the variables, so neither HOME nor XDG_DATA_HOME is set. No switch is
  // given either, so this is a normal start, and it is expected to end with status 0.
  const LauncherRun run = run_launcher({}, {{"HOME", ""}, {"XDG_DATA_HOME", ""}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""},
                                    {"QT_QPA_PLATFORM", "xcb"}},
                               std::chrono::seconds(30));
  EXPECT_FALSE(run.timed_out);
  EXPECT_FALSE(run.signalled);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(lines_of(run.err), std::vector<std::string>{"Cannot locate your user data directory."});
}

// A headless Wayland compositor, when the machine has weston and Qt's Wayland plugin; it logs every
// request of its clients into `log`. Ends with the object.
struct HeadlessWeston {
  // Zero means no compositor runs. It must never reach kill(), where pid 0 addresses the caller's
  // whole process group.
  pid_t pid = 0;
  std::filesystem::path runtime_dir;
  // The name of the socket file inside `runtime_dir`. A client finds it through XDG_RUNTIME_DIR
  // and WAYLAND_DISPLAY together, so both have to be passed on to the launcher.
  std::string socket = "elvo-test-wayland";
  std::filesystem::path log;

  // An empty string means the compositor can be used. Static, so that a test can ask before it
  // starts any process.
  static std::string skip_reason() {
    if (access("/usr/bin/weston", X_OK) != 0) return "weston is not installed (scripts/setup.sh test installs it)";
    const std::filesystem::path plugin =
        QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString() + "/platforms/libqwayland-generic.so";
    if (!std::filesystem::exists(plugin)) return "Qt's Wayland plugin is not installed (qt6-wayland)";
    return "";
  }

  explicit HeadlessWeston(const std::filesystem::path& folder) : runtime_dir(folder / "runtime"), log(folder / "weston.log") {
    std::filesystem::create_directories(runtime_dir);
    // The XDG rules want the runtime directory accessible to its owner alone.
    std::filesystem::permissions(runtime_dir, std::filesystem::perms::owner_all);
    std::vector<std::string> args{"weston", "--backend=headless-backend.so", "--socket=" + socket, "--idle-time=0",
                                  "--logger-scopes=proto", "--log=" + log.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = environment_with({{"XDG_RUNTIME_DIR", runtime_dir.string()}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (folder / "weston.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Actions run in the order they were added, so standard output is already the file when
    // standard error is made a copy of it. Both then share one file offset and don't overwrite
    // each other.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // After a failed spawn the content of `pid` is unspecified, hence the reset to the value the
    // other methods check.
    if (posix_spawn(&pid, "/usr/bin/weston", &actions, nullptr, argv.data(), envp.data()) != 0) pid = 0;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~HeadlessWeston() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  // Takes the socket file's appearance as the sign of readiness. It looks up to 200 times, 50 ms
  // apart, so about 10 seconds, and gives up at once if the spawn failed.
  bool wait_until_ready() const {
    for (int i = 0; pid > 0 && i < 200; ++i) {
      if (std::filesystem::exists(runtime_dir / socket)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
};

// The app id the compositor was told: what shells match against the desktop entry's id.
TEST_F(LauncherProcessTest, OnWaylandTheCompositorSeesTheDesktopEntrysIdAsTheAppId) {
  if (const std::string reason = HeadlessWeston::skip_reason(); !reason.empty()) GTEST_SKIP() << reason;
  std::string said;
  {
    // The inner scope stops the compositor before its log is searched, also when an assertion
    // leaves the test early. `said` is declared outside because it must outlive it.
    HeadlessWeston weston(home.path() / "weston");
    ASSERT_TRUE(weston.wait_until_ready()) << "weston did not start: " << test::read_file(home / "weston" / "weston.out");
    auto env = user();
    env["QT_QPA_PLATFORM"] = "wayland";
    env["WAYLAND_DISPLAY"] = weston.socket;
    env["XDG_RUNTIME_DIR"] = weston.runtime_dir.string();
    env["DISPLAY"] = "";
    const LauncherRun run = run_launcher({"--smoke-test"}, env, std::chrono::seconds(30));
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, 0) << run.err;
    said = test::read_file(weston.log);
  }
  const std::string request = ".set_app_id(\"";
  const auto at = said.find(request);
  ASSERT_NE(at, std::string::npos) << "the window set no app id; the compositor's log:\n" << said.substr(0, 4000);
  const auto start = at + request.size();
  // The id is what stands between the quote that ends `request` and the next one; the length is
  // the distance between those two positions.
  EXPECT_EQ(said.substr(start, said.find('"', start) - start), "io.github.elvo_launcher.ElvoLauncher");
}

TEST(SmokeSwitch, OnlyTheExactFirstArgumentCounts) {
  const struct {
    std::vector<const char*> argv;
    bool smoke;
  } cases[] = {
      {{"elvo-launcher", "--smoke-test"}, true},
      {{"elvo-launcher", "--smoke-test", "more"}, true},
      {{"elvo-launcher"}, false},
      {{"elvo-launcher", "--SMOKE-TEST"}, false},
      {{"elvo-launcher", "--Smoke-Test"}, false},
      {{"elvo-launcher", "--smoke-test "}, false},
      {{"elvo-launcher", "--smoke-test=1"}, false},
      {{"elvo-launcher", " --smoke-test"}, false},
      {{"elvo-launcher", "other", "--smoke-test"}, false},
      {{"elvo-launcher", ""}, false},
  };
  for (const auto& c : cases) {
    std::vector<const char*> argv = c.argv;
    // Ends the array with a null pointer, as main() gets it. The count passed below comes from
    // `c.argv`, so it leaves the null out.
    argv.push_back(nullptr);
    EXPECT_EQ(smoke_test_requested(static_cast<int>(c.argv.size()), argv.data()), c.smoke)
        << (c.argv.size() > 1 ? c.argv[1] : "(none)");
  }
}

}  // namespace
}  // namespace elvo
