/*
 * Lowers the process's file size limit and ignores its signal, then puts both back on destruction
 * if the cap took effect.
 */
#include "support/file_size_limit.h"

#include <sys/resource.h>

#include <csignal>

namespace elvo::test {

FileSizeLimit::FileSizeLimit(std::uint64_t bytes) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return;
  old_soft_ = limit.rlim_cur;
  // Without ignoring SIGXFSZ the process would be killed instead of seeing EFBIG.
  old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit changes; the hard limit stays, so the destructor may raise the soft one
  // again without privileges.
  limit.rlim_cur = bytes;
  active_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  if (!active_ && old_handler_ != SIG_ERR) std::signal(SIGXFSZ, old_handler_);
}

FileSizeLimit::~FileSizeLimit() {
  if (!active_) return;
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0) {
    limit.rlim_cur = old_soft_;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  if (old_handler_ != SIG_ERR) std::signal(SIGXFSZ, old_handler_);
}

}  // namespace elvo::test
