#include "support/lingering_child.h"

#include <future>

namespace elvo::test {

bool finishes_within(std::chrono::seconds limit, const std::filesystem::path& pid_file,
                     const std::function<void()>& work) {
  auto done = std::async(std::launch::async, work);
  const bool in_time = done.wait_for(limit) == std::future_status::ready;
  // Ends the sleeper either way: a stuck reader gets its pipe's end, and nothing is left running.
  end_lingering_child(pid_file);
  done.get();
  return in_time;
}

}  // namespace elvo::test
