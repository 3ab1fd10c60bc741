// Download and unpack a source-like archive: our streaming unpack against the shell's tar, side by side.
// Builds the archive (a copy of the system's C headers, packed by `tar --format=pax -czf`) at start.
// Usage: bench_download_unpack_bench [RUNS] [SOURCE_FOLDER]; needs curl, tar and gzip.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "install/byte_source.h"
#include "install/extract.h"
#include "install/gzip_stream.h"
#include "install/source_release.h"
#include "support/https_server.h"

namespace fs = std::filesystem;

namespace {

int shell(const std::string& command) {
  const int status = std::system(command.c_str());
  if (status != 0) std::fprintf(stderr, "command failed (%d): %s\n", status, command.c_str());
  return status;
}

elvo::ByteSource file_source(const fs::path& path) {
  std::shared_ptr<std::FILE> file(std::fopen(path.c_str(), "rb"), [](std::FILE* f) { if (f) std::fclose(f); });
  return [file](std::span<char> buffer) -> elvo::Result<std::size_t> {
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), file.get());
    if (n == 0 && std::ferror(file.get())) return elvo::fail("read error");
    return n;
  };
}

// Median wall time in seconds of `runs` runs, each into a fresh empty `out` (made and removed untimed).
double median_seconds(int runs, const fs::path& out, const std::function<bool()>& run) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    fs::remove_all(out);
    fs::create_directories(out);
    shell("sync");
    const auto start = std::chrono::steady_clock::now();
    if (!run()) return -1;
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  const fs::path headers = argc > 2 ? argv[2] : "/usr/include";
  const fs::path work = fs::temp_directory_path() / "elvo-bench-download-unpack";
  fs::remove_all(work);
  fs::create_directories(work / "tree/elvo-decomp-bench");
  // Links would be refused by the launcher, so the copy holds plain files and folders only.
  if (shell("cp -a '" + headers.string() + "' '" + (work / "tree/elvo-decomp-bench/include").string() + "'") ||
      shell("find '" + (work / "tree").string() + "' -type l -delete") ||
      shell("echo '[workspace]' > '" + (work / "tree/elvo-decomp-bench/Cargo.toml").string() + "'"))
    return 1;
  const fs::path archive = work / "release.tar.gz";
  if (shell("tar --format=pax -czf '" + archive.string() + "' -C '" + (work / "tree").string() + "' elvo-decomp-bench"))
    return 1;
  fs::remove_all(work / "tree");
  std::printf("archive: %.1f MB compressed\n", static_cast<double>(fs::file_size(archive)) / 1e6);

  const fs::path out = work / "out";
  const std::string q_archive = "'" + archive.string() + "'", q_out = "'" + out.string() + "'";
  const double ours = median_seconds(runs, out, [&] {
    auto done = elvo::unpack_tar_gz(file_source(archive), out);
    if (!done) std::fprintf(stderr, "unpack failed: %s\n", elvo::error_text(done.error()).c_str());
    return done && elvo::find_source_root(out).has_value();
  });
  const double tar_file = median_seconds(runs, out, [&] { return shell("tar -xzf " + q_archive + " -C " + q_out) == 0; });
  const double tar_pipe =
      median_seconds(runs, out, [&] { return shell("cat " + q_archive + " | tar -xzf - -C " + q_out) == 0; });
  // The floor: decoding alone, on one thread, writing nothing.
  const double inflate_only = median_seconds(runs, out, [&] {
    auto gzip = elvo::GzipStream::open(file_source(archive));
    std::vector<char> buffer(1 << 20);
    for (;;) {
      auto n = gzip->read(buffer);
      if (!n || *n == 0) return n.has_value();
    }
  });
  std::vector<double> by_threads;
  for (unsigned threads : {0u, 1u, 2u, 8u}) {
    by_threads.push_back(median_seconds(runs, out, [&] {
      return elvo::unpack_tar_gz(file_source(archive), out, {.writer_threads = threads}).has_value();
    }));
  }
  std::printf("from a local file, median of %d runs:\n", runs);
  std::printf("  unpack_tar_gz          %.3f s\n", ours);
  std::printf("  (inflate alone %.3f s; writers 0/1/2/8: %.3f %.3f %.3f %.3f s)\n", inflate_only, by_threads[0],
              by_threads[1], by_threads[2], by_threads[3]);
  std::printf("  cat file | tar -xzf -  %.3f s   ratio ours/peer %.2f\n", tar_pipe, ours / tar_pipe);
  std::printf("  tar -xzf file          %.3f s   ratio ours/peer %.2f\n", tar_file, ours / tar_file);

  // The same archive over HTTPS from the loopback test server, as the launcher downloads it.
  elvo::test::HttpsServer server;
  const std::string path = "/brannholt/elvo-decomp/tar.gz/refs/tags/v0.1.0";
  server.serve_file(path, archive);
  server.start();
  const fs::path ca = work / "ca.pem";
  if (std::FILE* f = std::fopen(ca.c_str(), "wb")) {
    std::fwrite(server.ca_pem().data(), 1, server.ca_pem().size(), f);
    std::fclose(f);
  }
  const std::string curl = "curl -sS --fail --cacert '" + ca.string() + "' '" + server.base_url() + path + "'";
  const fs::path downloaded = work / "downloaded.tar.gz";
  const double fetch = median_seconds(runs, out, [&] {
    auto root = elvo::fetch_source_release("v0.1.0", out, server.endpoints());
    if (!root) std::fprintf(stderr, "fetch failed: %s\n", elvo::error_text(root.error()).c_str());
    return root.has_value();
  });
  const double curl_pipe = median_seconds(runs, out, [&] { return shell(curl + " | tar -xzf - -C " + q_out) == 0; });
  const double curl_file = median_seconds(runs, out, [&] {
    return shell(curl + " -o '" + downloaded.string() + "' && tar -xzf '" + downloaded.string() + "' -C " + q_out) == 0;
  });
  const double curl_only = median_seconds(runs, out, [&] { return shell(curl + " -o /dev/null") == 0; });
  std::printf("over HTTPS from 127.0.0.1, median of %d runs:\n", runs);
  std::printf("  fetch_source_release                 %.3f s\n", fetch);
  std::printf("  curl URL | tar -xzf -                %.3f s   ratio ours/peer %.2f\n", curl_pipe, fetch / curl_pipe);
  std::printf("  curl -o file URL && tar -xzf file    %.3f s   ratio ours/peer %.2f\n", curl_file, fetch / curl_file);
  std::printf("  (curl -o /dev/null alone %.3f s)\n", curl_only);
  server.stop();
  fs::remove_all(work);
  return 0;
}
