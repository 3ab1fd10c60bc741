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

// Times several ways of unpacking one archive, first from a local file and then over HTTPS from a
// loopback server, and prints medians and ratios. main packs the archive, fills a list of Variant
// entries whose callbacks return true on success, and passes it to interleaved_medians, which
// empties the shared output folder before each timed run. The medians come back in the order of
// the list and are picked out by index, so adding or moving an entry means changing the printing
// code too.
int shell(const std::string& command) {
  const int status = std::system(command.c_str());
  if (status != 0) std::fprintf(stderr, "command failed (%d): %s\n", status, command.c_str());
  return status;
}

// The returned callable owns a share of the file, so it stays open until the last copy of the
// callable is gone. Copies share one read position.
elvo::ByteSource file_source(const fs::path& path) {
  std::shared_ptr<std::FILE> file(std::fopen(path.c_str(), "rb"), [](std::FILE* f) {
    if (f) std::fclose(f);
  });
  return [file](std::span<char> buffer) -> elvo::Result<std::size_t> {
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), file.get());
    // fread gives 0 both at the end and on an error, and ferror tells them apart. Bytes read
    // before an error are still handed on.
    if (n == 0 && std::ferror(file.get())) return elvo::fail("read error");
    return n;
  };
}

// interleaved_medians adds one time per round and later sorts `times` in place, so the round order
// is lost.
struct Variant {
  std::string name;
  std::function<bool()> run;
  std::vector<double> times;
};

// Runs every variant once per round, in turn, each into a fresh empty `out` (made and removed untimed),
// so that a change in the machine's load falls on all of them alike. Returns the medians in seconds.
std::vector<double> interleaved_medians(int rounds, const fs::path& out, std::vector<Variant>& variants) {
  for (int round = 0; round < rounds; ++round) {
    for (auto& v : variants) {
      fs::remove_all(out);
      fs::create_directories(out);
      // Writes out what the previous variant and the folder removal left in the page cache, so
      // that this work does not fall into the next timed stretch.
      shell("sync");
      const auto start = std::chrono::steady_clock::now();
      // A failure is only printed; its time still enters the median.
      if (!v.run()) std::fprintf(stderr, "%s failed\n", v.name.c_str());
      v.times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
  }
  std::vector<double> medians;
  for (auto& v : variants) {
    std::sort(v.times.begin(), v.times.end());
    // Needs at least one round. With 5 rounds this takes index 2, the true middle; with 4 it also
    // takes index 2, the slower of the two middle times.
    medians.push_back(v.times[v.times.size() / 2]);
  }
  return medians;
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
  // -C makes the entry names start at elvo-decomp-bench/ instead of carrying the path of the work
  // folder.
  if (shell("tar --format=pax -czf '" + archive.string() + "' -C '" + (work / "tree").string() + "' elvo-decomp-bench"))
    return 1;
  fs::remove_all(work / "tree");
  std::printf("archive: %.1f MB compressed\n", static_cast<double>(fs::file_size(archive)) / 1e6);

  const fs::path out = work / "out";
  const std::string q_archive = "'" + archive.string() + "'", q_out = "'" + out.string() + "'";
  // Makes a callback for a given writer count. `threads` is captured by value because the
  // parameter is gone when the callback runs; `archive` and `out` live in main and can be
  // references. Each run opens the archive anew, and finding the source root is part of both the
  // success test and the measured time.
  auto unpack = [&](unsigned threads) {
    return [&, threads] {
      auto done = elvo::unpack_tar_gz(file_source(archive), out, {.writer_threads = threads});
      if (!done) std::fprintf(stderr, "unpack failed: %s\n", elvo::error_text(done.error()).c_str());
      return done && elvo::find_source_root(out).has_value();
    };
  };
  // The order fixes the indexes below: 0 to 2 are the main comparison, 3 is decoding alone, and 4
  // to 7 are 0, 1, 2 and 8 writers. Entry 0 is the run with 4 writers.
  std::vector<Variant> local = {
      {"unpack_tar_gz", unpack(4), {}},
      {"cat file | tar -xzf -", [&] { return shell("cat " + q_archive + " | tar -xzf - -C " + q_out) == 0; }, {}},
      {"tar -xzf file", [&] { return shell("tar -xzf " + q_archive + " -C " + q_out) == 0; }, {}},
      // The floor: decoding alone, on one thread, writing nothing.
      {"inflate alone",
       [&] {
         auto gzip = elvo::GzipStream::open(file_source(archive));
         std::vector<char> buffer(1 << 20);
         for (;;) {
           auto n = gzip->read(buffer);
           // No value means a read error and returns false; 0 bytes means the end of the stream
           // and returns true.
           if (!n || *n == 0) return n.has_value();
         }
       },
       {}},
      {"0 writers", unpack(0), {}},
      {"1 writer", unpack(1), {}},
      {"2 writers", unpack(2), {}},
      {"8 writers", unpack(8), {}},
  };
  const auto m = interleaved_medians(runs, out, local);
  std::printf("from a local file, median of %d interleaved runs:\n", runs);
  std::printf("  unpack_tar_gz          %.3f s\n", m[0]);
  std::printf("  (inflate alone %.3f s; writers 0/1/2/8: %.3f %.3f %.3f %.3f s)\n", m[3], m[4], m[5], m[6], m[7]);
  // Ratios are our time over the peer's, so 0.8 s against 1.0 s prints 0.80, and below 1 we are
  // faster.
  const double ours = m[0], tar_pipe = m[1], tar_file = m[2];
  std::printf("  cat file | tar -xzf -  %.3f s   ratio ours/peer %.2f\n", tar_pipe, ours / tar_pipe);
  std::printf("  tar -xzf file          %.3f s   ratio ours/peer %.2f\n", tar_file, ours / tar_file);

  // The same archive over HTTPS from the loopback test server, as the launcher downloads it.
  elvo::test::HttpsServer server;
  // The tag at the end has to match the one passed to fetch_source_release below.
  const std::string path = "/brannholt/elvo-decomp/tar.gz/refs/tags/v0.1.0";
  server.serve_file(path, archive);
  server.start();
  // The server holds its certificate in memory, but curl's --cacert wants a file.
  const fs::path ca = work / "ca.pem";
  if (std::FILE* f = std::fopen(ca.c_str(), "wb")) {
    std::fwrite(server.ca_pem().data(), 1, server.ca_pem().size(), f);
    std::fclose(f);
  }
  // --fail turns an HTTP error status into a failing exit code instead of passing the error page
  // on as the archive.
  const std::string curl = "curl -sS --fail --cacert '" + ca.string() + "' '" + server.base_url() + path + "'";
  const fs::path downloaded = work / "downloaded.tar.gz";
  std::vector<Variant> remote = {
      {"fetch_source_release",
       [&] {
         auto root = elvo::fetch_source_release("v0.1.0", out, server.endpoints());
         if (!root) std::fprintf(stderr, "fetch failed: %s\n", elvo::error_text(root.error()).c_str());
         return root.has_value();
       },
       {}},
      {"curl | tar", [&] { return shell(curl + " | tar -xzf - -C " + q_out) == 0; }, {}},
      {"curl -o && tar",
       [&] {
         // The download lands beside `out`, not in it, so clearing `out` leaves it there and the
         // next round overwrites it.
         return shell(curl + " -o '" + downloaded.string() + "' && tar -xzf '" + downloaded.string() + "' -C " +
                      q_out) == 0;
       },
       {}},
      {"curl alone", [&] { return shell(curl + " -o /dev/null") == 0; }, {}},
  };
  const auto r = interleaved_medians(runs, out, remote);
  const double fetch = r[0], curl_pipe = r[1], curl_file = r[2], curl_only = r[3];
  std::printf("over HTTPS from 127.0.0.1, median of %d interleaved runs:\n", runs);
  std::printf("  fetch_source_release                 %.3f s\n", fetch);
  std::printf("  curl URL | tar -xzf -                %.3f s   ratio ours/peer %.2f\n", curl_pipe, fetch / curl_pipe);
  std::printf("  curl -o file URL && tar -xzf file    %.3f s   ratio ours/peer %.2f\n", curl_file, fetch / curl_file);
  std::printf("  (curl -o /dev/null alone %.3f s)\n", curl_only);
  server.stop();
  fs::remove_all(work);
  return 0;
}
