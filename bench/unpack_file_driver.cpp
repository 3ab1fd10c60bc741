// The unpack alone, from a tar.gz file, with nothing of the network linked in: the driver that
// bench/windows_deep_unpack.sh cross-builds and runs under Wine (and its native reference).
// Usage: bench_unpack_file_driver FILE.tar.gz TARGET
// Exit status 0 when unpacked, 1 when refused (the reason on standard error), 2 on wrong use.
#include <cstdio>

#include "file_source.h"
#include "install/extract.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: see the top of bench/unpack_file_driver.cpp\n");
    return 2;
  }
  const auto result = elvo::unpack_tar_gz(file_source(argv[1]), argv[2]);
  if (result) return 0;
  std::fprintf(stderr, "%s\n", elvo::error_text(result.error()).c_str());
  return 1;
}
