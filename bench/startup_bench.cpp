// Start-up: `elvo-launcher --smoke-test` against the minimal Qt window program, run alternately in the
// same session on the same display; wall time and peak memory of each whole process, and their ratios.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// Starts the launcher's smoke test and the small Qt window program, with and without text, as
// separate processes in turn, then prints median wall times, median peak memory and the launcher's
// ratios to both peers. run_once turns one process into a Sample, and main gathers the samples by
// program before taking medians. The exit code is 0 if every run succeeded, 1 if one failed, and 2
// without a display.
extern char** environ;

namespace {

// A status of -1 stands for a process that could not be started or did not exit normally; main
// counts anything but 0 as a failure.
struct Sample {
  double wall_ms = 0;
  double peak_mib = 0;
  int status = -1;
};

Sample run_once(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> arg_copy = args;
  std::string program_copy = program;
  // argv needs writable, null-terminated strings, hence the copies. They must not change once
  // their pointers are taken.
  std::vector<char*> argv{program_copy.data()};
  for (auto& a : arg_copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // The clock starts before the spawn, so process creation and library loading count.
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  Sample sample;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) return sample;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  // wait4 returns the usage of this one child; getrusage with RUSAGE_CHILDREN would give the
  // largest peak of all children so far.
  wait4(pid, &status, 0, &usage);
  sample.wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  // Linux reports ru_maxrss in KiB, so 51200 becomes 50.0 MiB.
  sample.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  sample.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return sample;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "needs an X display (DISPLAY)\n");
    return 2;
  }
  const int runs = argc > 1 ? std::atoi(argv[1]) : 30;
  // A data folder of its own, so nothing of the user's is touched.
  const std::filesystem::path home = std::filesystem::temp_directory_path() / "elvo-startup-bench";
  std::filesystem::create_directories(home);
  // Has to come before the first spawn, because the children inherit this environment.
  setenv("XDG_DATA_HOME", home.c_str(), 1);

  struct Program {
    const char* name;
    std::string path;
    std::vector<std::string> args;
    std::vector<double> ms, mib;
  };
  Program programs[] = {{"elvo-launcher --smoke-test", ELVO_LAUNCHER_EXE, {"--smoke-test"}, {}, {}},
                        {"minimal Qt window", ELVO_MINIMAL_WINDOW_EXE, {}, {}, {}},
                        {"minimal Qt window with a text", ELVO_MINIMAL_WINDOW_EXE, {"--text"}, {}, {}}};
  int failures = 0;
  // Alternating runs, so a slow moment of the machine hits all programs alike.
  for (int i = 0; i < runs + 2; ++i) {
    for (Program& program : programs) {
      const Sample sample = run_once(program.path, program.args);
      // Failures in the two warm-up rounds count as well, though their times are dropped.
      if (sample.status != 0) ++failures;
      if (i < 2) continue;  // warm the page cache first
      program.ms.push_back(sample.wall_ms);
      program.mib.push_back(sample.peak_mib);
    }
  }
  std::filesystem::remove_all(home);
  std::printf("runs %d (medians), failures %d\n", runs, failures);
  for (const Program& program : programs) {
    std::printf("%-32s wall %7.1f ms  peak %6.1f MiB\n", program.name, median(program.ms), median(program.mib));
  }
  // The launcher must stay first in `programs`; the loop below treats entries 1 and 2 as its
  // peers.
  const double lm = median(programs[0].ms), lr = median(programs[0].mib);
  for (int peer = 1; peer < 3; ++peer) {
    const double pm = median(programs[peer].ms), pr = median(programs[peer].mib);
    // With no samples the median is 0, and the ratio is then printed as 0 instead of dividing by
    // zero.
    std::printf("ratio wall launcher / %s = %.2f (goal <= 1.30)\n", programs[peer].name, pm > 0 ? lm / pm : 0);
    std::printf("ratio peak launcher / %s = %.2f (goal <= 1.30)\n", programs[peer].name, pr > 0 ? lr / pr : 0);
  }
  return failures == 0 ? 0 : 1;
}
