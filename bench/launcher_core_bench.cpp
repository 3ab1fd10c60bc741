// What the window core adds to a flood of build output: the channel, update per chunk, view per batch.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <thread>

#include "main/build_worker.h"
#include "main/progress_channel.h"
#include "main/services.h"
#include "main/update.h"
#include "main/view.h"
#include "ratio_reporter.h"

namespace {

constexpr std::size_t FLOOD_BYTES = 100u * 1000 * 1000;

std::string sample_chunk() {
  const std::string line = "   Compiling elvo-game v0.1.0 (/tmp/src) \xE2\x9C\x93 caf\xC3\xA9\r\n";
  std::string chunk;
  while (chunk.size() < elvo::OUTPUT_CHUNK_SIZE) chunk += line;
  chunk.resize(elvo::OUTPUT_CHUNK_SIZE);
  return chunk;
}

// A stand-in pipeline that hands FLOOD_BYTES of `chunk` to its sink and succeeds.
elvo::BuildFunction flooding_build(const std::string& chunk) {
  return [&chunk](const std::filesystem::path&, const std::filesystem::path&, const std::string&,
                  const elvo::ProgressSink& sink) -> elvo::Result<void> {
    for (std::size_t sent = 0; sent < FLOOD_BYTES; sent += chunk.size()) sink(chunk);
    return {};
  };
}

// The peer: the engine handing every chunk to a sink that copies it, as the worker's sink must.
void flood_into_copying_sink(benchmark::State& state) {
  const std::string chunk = sample_chunk();
  std::size_t kept = 0;
  const elvo::ProgressSink sink = [&kept](std::span<const char> bytes) {
    std::string copy(bytes.data(), bytes.size());
    benchmark::DoNotOptimize(copy);
    kept += copy.size();
  };
  for (auto _ : state) {
    for (std::size_t sent = 0; sent < FLOOD_BYTES; sent += chunk.size()) sink(chunk);
  }
  benchmark::DoNotOptimize(kept);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FLOOD_BYTES));
}
BENCHMARK(flood_into_copying_sink)->Unit(benchmark::kMillisecond)->UseRealTime();

// The flood through a real worker thread and the channel, taken and dropped: the channel's own cost.
void flood_through_channel_only(benchmark::State& state) {
  const std::string chunk = sample_chunk();
  for (auto _ : state) {
    auto receiver = elvo::start_build_worker("/data", "/disc.iso", "v0.1.0", flooding_build(chunk));
    for (;;) {
      elvo::Drained drained = receiver->try_take_all();
      benchmark::DoNotOptimize(drained.messages);
      if (drained.closed) break;
      if (drained.messages.empty()) std::this_thread::yield();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FLOOD_BYTES));
}
BENCHMARK(flood_through_channel_only)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same flood through a real worker thread and the channel into update, with view after each batch
// (the window applies a screen at most once per frame, so this is more views than it ever computes).
void flood_through_channel_update_and_view(benchmark::State& state) {
  const std::string chunk = sample_chunk();
  elvo::Services services;
  services.is_regular_file = [](const std::filesystem::path&) { return false; };
  services.read_installation = [](const std::filesystem::path&) {
    return elvo::Result<std::optional<elvo::Installation>>(std::nullopt);
  };
  std::size_t views = 0;
  for (auto _ : state) {
    elvo::LauncherState launcher;
    launcher.busy = elvo::Activity::Building;
    launcher.log.emplace();
    auto receiver = elvo::start_build_worker("/data", "/disc.iso", "v0.1.0", flooding_build(chunk));
    for (;;) {
      elvo::Drained drained = receiver->try_take_all();
      for (auto& message : drained.messages) elvo::update(launcher, std::move(message), services);
      if (!drained.messages.empty()) {
        benchmark::DoNotOptimize(elvo::view(launcher, services.is_regular_file));
        ++views;
      }
      if (drained.closed) break;
      if (drained.messages.empty()) std::this_thread::yield();
    }
    if (launcher.log->size() != elvo::LOG_LIMIT) state.SkipWithError("log not at its limit");
  }
  state.counters["views"] = benchmark::Counter(static_cast<double>(views), benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FLOOD_BYTES));
}
BENCHMARK(flood_through_channel_update_and_view)->Unit(benchmark::kMillisecond)->UseRealTime();

// One view of a full log next to the plain copy of the same 32 KiB.
void copy_full_log(benchmark::State& state) {
  std::string log;
  while (log.size() < elvo::LOG_LIMIT) log += sample_chunk();
  log.resize(elvo::LOG_LIMIT);
  for (auto _ : state) {
    std::string copy(log.size(), '\0');
    std::memcpy(copy.data(), log.data(), log.size());
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(copy_full_log);

void view_of_full_log(benchmark::State& state) {
  elvo::LauncherState launcher;
  launcher.log.emplace();
  while (launcher.log->size() < elvo::LOG_LIMIT) elvo::append_log(*launcher.log, sample_chunk());
  const elvo::FileTest no_disc = [](const std::filesystem::path&) { return false; };
  for (auto _ : state) benchmark::DoNotOptimize(elvo::view(launcher, no_disc));
}
BENCHMARK(view_of_full_log);

void append_chunk_to_full_log(benchmark::State& state) {
  const std::string chunk = sample_chunk();
  std::string log(elvo::LOG_LIMIT, 'x');
  for (auto _ : state) {
    elvo::append_log(log, chunk);
    benchmark::DoNotOptimize(log);
  }
}
BENCHMARK(append_chunk_to_full_log);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  elvo::bench::RatioReporter reporter({
      {"flood_through_channel_only/real_time", "flood_into_copying_sink/real_time"},
      {"flood_through_channel_update_and_view/real_time", "flood_through_channel_only/real_time"},
      {"view_of_full_log", "copy_full_log"},
      {"append_chunk_to_full_log", "copy_full_log"},
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
