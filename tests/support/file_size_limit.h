// A per-process cap on the size of files written, so a test can make a write fail for real.
#pragma once

#include <cstdint>

namespace elvo::test {

// While alive, writes that would grow a file past `bytes` fail (EFBIG on Linux) instead of
// raising a signal. active() is false where the system offers no such cap; the test should then skip.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::uint64_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  bool active() const { return active_; }

 private:
  bool active_ = false;
  std::uint64_t old_soft_ = 0;
  void (*old_handler_)(int) = nullptr;
};

}  // namespace elvo::test
