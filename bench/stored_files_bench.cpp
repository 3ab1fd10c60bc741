// What the lossy decoding of the log and the synced atomic write cost, next to plain peers.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <string>

#include "install/stored_files.h"
#include "install/text.h"
#include "ratio_reporter.h"
#include "support/temp_dir.h"

namespace {

// 32 KiB of build output as the window's log holds it: mostly ASCII, some UTF-8, a cut character.
std::string sample_log() {
  const std::string line = "   Compiling elvo-game v0.1.0 (/tmp/src) \xE2\x9C\x93 caf\xC3\xA9\n";
  std::string log;
  while (log.size() < 32768) log += line;
  log.resize(32768);
  log[100] = '\xFF';
  return log;
}

void copy_log(benchmark::State& state) {
  const std::string log = sample_log();
  for (auto _ : state) {
    std::string copy(log.size(), '\0');
    std::memcpy(copy.data(), log.data(), log.size());
    benchmark::DoNotOptimize(copy);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * log.size()));
}
BENCHMARK(copy_log);

void decode_log_lossy(benchmark::State& state) {
  const std::string log = sample_log();
  for (auto _ : state) benchmark::DoNotOptimize(elvo::decode_utf8_lossy(log));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * log.size()));
}
BENCHMARK(decode_log_lossy);

// The peer: the same record written to a temporary name and renamed, with no sync.
void write_record_unsynced(benchmark::State& state) {
  elvo::test::TempDir dir;
  for (auto _ : state) {
    {
      std::ofstream out(dir / ".tmpXXXXXX", std::ios::binary | std::ios::trunc);
      out << "1 v0.2.0\n";
    }
    std::filesystem::rename(dir / ".tmpXXXXXX", dir / "installed");
  }
}
BENCHMARK(write_record_unsynced)->Unit(benchmark::kMicrosecond);

void write_record_atomically(benchmark::State& state) {
  elvo::test::TempDir dir;
  for (auto _ : state) {
    if (!elvo::write_file_atomically(dir.path(), "installed", "1 v0.2.0\n")) state.SkipWithError("write failed");
  }
}
BENCHMARK(write_record_atomically)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  elvo::bench::RatioReporter reporter({{"decode_log_lossy", "copy_log"},
                                       {"write_record_atomically", "write_record_unsynced"}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
