// Streaming a build's output through the read loop into build.log and a draining sink, next to
// `cat file | cat > log` (the same pipe, the same file system) and `cat file | dd bs=8192 of=log` (the
// same pipe and the same 8192-byte log writes), measured in one run.
//
// Usage: bench_build_output_bench [MEGABYTES=200] [ROUNDS=5]
// Prints the median times, their ratio, and the peak memory of the streaming side for 50 MB and for the
// full size (each measured in a fresh child process, so it does not count this program's own buffers).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "install/build_output.h"
#include "install/file_ops.h"
#include "install/process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void make_output_file(const fs::path& file, std::size_t bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  std::string block;
  for (int i = 0; block.size() < (1 << 20); ++i) {
    block += "   Compiling elvo-part-" + std::to_string(i) + " v0.1.0 (/tmp/.tmpAbC123/elvo-decomp/crates)\n";
  }
  for (std::size_t written = 0; written < bytes; written += block.size()) {
    out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), bytes - written)));
  }
}

// The read loop as update_and_build runs it: `cat file` on the pipe, the log, a sink that copies each
// chunk (as the window's channel does) and lets it go.
long long stream_through_read_loop(const fs::path& file, const fs::path& log_path) {
  auto log = elvo::open_file(log_path, elvo::OpenMode::Truncate);
  auto pipe = elvo::make_output_pipe();
  if (!log || !pipe) std::exit(2);
  elvo::ProcessCommand command{"cat", {file.string()}, {}, {}, true, false};
  auto child = elvo::start_piped(command, std::move(*pipe));
  if (!child) std::exit(2);
  long long delivered = 0;
  std::string taken;
  const elvo::ProgressSink sink = [&](std::span<const char> chunk) {
    taken.assign(chunk.data(), chunk.size());
    delivered += static_cast<long long>(taken.size());
  };
  auto stream_error = stream_build_output(**child, **log, sink);
  auto status = wait_for_exit(**child);
  if (stream_error || !status || !status->success()) std::exit(3);
  return delivered;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Peak resident memory of a child that streams `file` once, in KiB.
long peak_memory_kib(const char* self, const fs::path& file, const fs::path& log) {
  elvo::ProcessCommand command{self, {"--stream-once", file.string(), log.string()}, {}, {}, true, false};
  auto ran = elvo::run_and_collect(command);
  if (!ran || !ran->status.success()) return -1;
  return std::atol(ran->out.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--stream-once") {
    stream_through_read_loop(argv[2], argv[3]);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%ld\n", usage.ru_maxrss);
    return 0;
  }
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;

  elvo::test::TempDir dir;
  const fs::path big = dir / "output-big";
  const fs::path small = dir / "output-50mb";
  make_output_file(big, megabytes * 1000 * 1000);
  make_output_file(small, 50 * 1000 * 1000);
  const fs::path log = dir / "build.log";

  std::vector<double> ours;
  std::vector<double> peer;
  std::vector<double> peer_8k;
  const std::string shell = "cat '" + big.string() + "' | cat > '" + (dir / "peer.log").string() + "'";
  const std::string shell_8k =
      "cat '" + big.string() + "' | dd bs=8192 status=none of='" + (dir / "peer-8k.log").string() + "'";
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    const long long delivered = stream_through_read_loop(big, log);
    ours.push_back(seconds_since(start));
    if (delivered != static_cast<long long>(fs::file_size(big)) || fs::file_size(log) != fs::file_size(big)) {
      std::fprintf(stderr, "the log or the sink lost bytes\n");
      return 1;
    }
    start = Clock::now();
    if (std::system(shell.c_str()) != 0) return 1;
    peer.push_back(seconds_since(start));
    start = Clock::now();
    if (std::system(shell_8k.c_str()) != 0) return 1;
    peer_8k.push_back(seconds_since(start));
  }
  const double ours_s = median(ours);
  const double peer_s = median(peer);
  const double peer_8k_s = median(peer_8k);
  std::printf("output %zu MB, %d rounds (median)\n", megabytes, rounds);
  std::printf("read loop -> build.log + sink : %.3f s (%.0f MB/s)\n", ours_s, megabytes / ours_s);
  std::printf("cat file | cat > log          : %.3f s (%.0f MB/s)\n", peer_s, megabytes / peer_s);
  std::printf("cat file | dd bs=8192 of=log   : %.3f s (%.0f MB/s)\n", peer_8k_s, megabytes / peer_8k_s);
  std::printf("ratio read loop / cat|cat = %.2f (goal <= 1.20)\n", ours_s / peer_s);
  std::printf("ratio read loop / cat|dd bs=8192 = %.2f\n", ours_s / peer_8k_s);
  std::printf("peak memory streaming 50 MB   : %ld KiB\n", peak_memory_kib(argv[0], small, log));
  std::printf("peak memory streaming %zu MB  : %ld KiB\n", megabytes, peak_memory_kib(argv[0], big, log));
  return 0;
}
