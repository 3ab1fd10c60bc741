// An X server of this test process's own (Xvfb), so its pointer and window stacking belong to no one else.
#pragma once

#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace elvo::testing {

class PrivateDisplay {
 public:
  // Starts the server and points DISPLAY at it; call before the application exists. False if it cannot start.
  bool start() {
    int ready[2];
    if (pipe(ready) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Nothing of the test runner's: a server left behind by a crashed test must not hold its output open.
    posix_spawn_file_actions_addclosefrom_np(&actions, 4);
    char program[] = "Xvfb";
    char displayfd[] = "-displayfd";
    char fd[] = "3";
    char screen[] = "-screen";
    char zero[] = "0";
    char geometry[] = "1280x1024x24";
    char nolisten[] = "-nolisten";
    char tcp[] = "tcp";
    // Ends when its last client goes, so a crashed test leaves no server behind.
    char terminate[] = "-terminate";
    char* argv[] = {program, displayfd, fd, screen, zero, geometry, nolisten, tcp, terminate, nullptr};
    const int spawned = posix_spawnp(&pid_, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(ready[1]);
    // The server writes its display number once it accepts connections.
    std::string number;
    char c = 0;
    while (spawned == 0 && read(ready[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    close(ready[0]);
    if (spawned != 0) pid_ = 0;
    if (number.empty()) return false;
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return true;
  }

  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = 0;
    }
  }

 private:
  pid_t pid_ = 0;
};

}  // namespace elvo::testing
