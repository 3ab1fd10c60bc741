/*
 * Polls for a file, looking before each sleep, so one already there costs no wait.
 */
#include "support/wait_for_file.h"

#include <chrono>
#include <thread>

namespace elvo::test {

bool appears(const std::filesystem::path& file) {
  for (int i = 0; i < 400; ++i) {
    if (std::filesystem::exists(file)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

}  // namespace elvo::test
