// A launcher process for the crash and race tests: one update_and_build against the test server.
// Usage: elvo_launcher_child DATA_DIR DISC TAG BASE_URL CA_FILE SINK_FILE [WAIT_FD]
// With WAIT_FD it first blocks until that descriptor reads its end, so several start at one moment.
// Prints "ok" or the error text; exits 0 on success and 3 on failure.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "install/build.h"

int main(int argc, char** argv) {
  if (argc != 7 && argc != 8) {
    std::fprintf(stderr, "usage: %s DATA_DIR DISC TAG BASE_URL CA_FILE SINK_FILE [WAIT_FD]\n", argv[0]);
    return 2;
  }
  if (argc == 8) {
    const int fd = std::atoi(argv[7]);
    char byte = 0;
    while (::read(fd, &byte, 1) < 0 && errno == EINTR) {
    }
    ::close(fd);
  }
  elvo::Endpoints endpoints;
  endpoints.api_base = endpoints.archive_base = argv[4];
  std::ifstream ca(argv[5], std::ios::binary);
  endpoints.ca_pem.assign(std::istreambuf_iterator<char>(ca), {});

  // Every chunk goes straight to the file, so a kill leaves exactly what the sink had taken.
  std::FILE* sink_file = std::fopen(argv[6], "wb");
  if (!sink_file) return 2;
  const elvo::ProgressSink sink = [sink_file](std::span<const char> chunk) {
    std::fwrite(chunk.data(), 1, chunk.size(), sink_file);
    std::fflush(sink_file);
  };
  const auto result = elvo::update_and_build(argv[1], argv[2], argv[3], sink, endpoints);
  std::fclose(sink_file);
  std::printf("%s\n", result ? "ok" : elvo::error_text(result.error()).c_str());
  return result ? 0 : 3;
}
