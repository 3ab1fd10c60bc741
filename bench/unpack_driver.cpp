// The project's side of bench/unpack_bench.sh: one download-and-unpack (or one of its limits) per run,
// so that the script times it as a whole process beside the shell pipelines.
// Usage:
//   bench_unpack_driver fetch BASE_URL CA_FILE TAG TARGET          fetch_source_release, as the launcher runs it
//   bench_unpack_driver writers N BASE_URL CA_FILE TAG TARGET      the same download with N writer threads
//   bench_unpack_driver inflate FILE                               the gzip layer alone, writing nothing
//   bench_unpack_driver untar FILE TARGET                          unpacking an uncompressed tar file alone
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "file_source.h"
#include "install/byte_source.h"
#include "install/endpoints.h"
#include "install/extract.h"
#include "install/gzip_stream.h"
#include "install/http.h"
#include "install/source_release.h"

namespace {

elvo::Endpoints endpoints(const char* base, const char* ca_file) {
  std::ifstream in(ca_file);
  std::stringstream pem;
  pem << in.rdbuf();
  elvo::Endpoints e;
  e.archive_base = base;
  e.api_base = base;
  e.ca_pem = pem.str();
  return e;
}

int report(const elvo::Result<void>& result) {
  if (result) return 0;
  std::fprintf(stderr, "%s\n", elvo::error_text(result.error()).c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 5 && args[0] == "fetch") {
    auto root = elvo::fetch_source_release(args[3], args[4], endpoints(argv[2], argv[3]));
    if (!root) return report(std::unexpected(root.error()));
    return 0;
  }
  if (args.size() == 6 && args[0] == "writers") {
    const auto e = endpoints(argv[3], argv[4]);
    const std::string url =
        e.archive_base + "/" + std::string(elvo::SOURCE_REPOSITORY) + "/tar.gz/refs/tags/" + args[4];
    auto answer = elvo::http_get(url, e.download_time_limit_s, e.ca_pem);
    if (!answer) return report(std::unexpected(answer.error()));
    const elvo::UnpackOptions options{.writer_threads = static_cast<unsigned>(std::atoi(argv[2]))};
    return report(elvo::unpack_tar_gz([&](std::span<char> b) { return answer->read(b); }, args[5], options));
  }
  if (args.size() == 2 && args[0] == "inflate") {
    auto gzip = elvo::GzipStream::open(file_source(argv[2]));
    if (!gzip) return report(std::unexpected(gzip.error()));
    std::vector<char> buffer(256 * 1024);
    for (;;) {
      auto n = gzip->read(buffer);
      if (!n) return report(std::unexpected(n.error()));
      if (*n == 0) return 0;
    }
  }
  if (args.size() == 3 && args[0] == "untar") return report(elvo::unpack_tar(file_source(argv[2]), args[2]));
  std::fprintf(stderr, "usage: see the top of bench/unpack_driver.cpp\n");
  return 2;
}
