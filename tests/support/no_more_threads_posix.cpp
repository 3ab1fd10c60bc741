#include "support/no_more_threads.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>

namespace elvo::test {

bool can_forbid_new_threads() { return true; }

bool forbid_new_threads() {
  // The address space limit leaves no room for another thread's stack (which root's process limit would not).
  std::size_t pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  if (pages == 0) return false;
  const rlim_t limit = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + 1024 * 1024;
  const rlimit starved{limit, limit};
  return setrlimit(RLIMIT_AS, &starved) == 0;
}

}  // namespace elvo::test
