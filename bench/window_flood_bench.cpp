// A build that floods 100 MB of output through the real window, against the engine streaming alone.
// Prints total times and their ratio, the longest stall of the UI thread (a 5 ms timer probe), how many
// screens were drawn, the memory along the way, and checks that the window kept the last 32768 bytes.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

#include "install/build.h"
#include "install/release.h"
#include "main/build_worker.h"
#include "main/window/app_entry.h"
#include "main/window/runtime.h"
#include "support/build_harness.h"

namespace {

constexpr std::size_t FLOOD_BYTES = 100u * 1000 * 1000;

double resident_mib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Cargo-like lines, cut into engine-sized chunks with no regard for line ends.
std::string flood_piece() {
  std::string piece;
  for (int i = 0; piece.size() < elvo::OUTPUT_CHUNK_SIZE; ++i) {
    piece += "   Compiling elvo-part-" + std::to_string(i) + " v0.1.0 (/src/elvo/part)\r\n";
  }
  piece.resize(elvo::OUTPUT_CHUNK_SIZE);
  return piece;
}

[[nodiscard]] elvo::Result<void> produce(const elvo::ProgressSink& sink) {
  static const std::string piece = flood_piece();
  for (std::size_t sent = 0; sent < FLOOD_BYTES; sent += piece.size()) sink(piece);
  return {};
}

struct WindowRun {
  double seconds = 0;
  double longest_stall_ms = 0;
  int renders = 0;
  double mib_early = 0, mib_end = 0, mib_peak = 0;
  std::string kept;
};

// Starts the launcher window over `data_folder`, waits for its checks, presses Update and build and
// measures until the build has finished.
WindowRun run_in_window(const std::filesystem::path& app_data_folder, elvo::RuntimeEngine engine,
                        std::size_t expected_bytes) {
  elvo::Runtime runtime(app_data_folder, false, std::move(engine));
  runtime.set_exit_action([] {});
  runtime.start();
  while (runtime.state().busy != elvo::Activity::Idle) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  QElapsedTimer clock;
  WindowRun run;
  QElapsedTimer since_tick;
  QTimer probe;
  probe.setTimerType(Qt::PreciseTimer);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const double gap = since_tick.nsecsElapsed() / 1e6;
    if (gap > 20 && std::getenv("FLOOD_DEBUG")) std::fprintf(stderr, "stall %.1f ms at %.1f ms, renders %d\n", gap, clock.nsecsElapsed() / 1e6, runtime.renders());
    run.longest_stall_ms = std::max(run.longest_stall_ms, gap);
    since_tick.restart();
    const double mib = resident_mib();
    run.mib_peak = std::max(run.mib_peak, mib);
    if (run.mib_early == 0 && runtime.state().log && runtime.state().log->size() >= elvo::LOG_LIMIT) run.mib_early = mib;
  });
  const int renders_before = runtime.renders();
  clock.start();
  since_tick.start();
  probe.start(5);
  runtime.post(elvo::UpdateAndBuild{});
  if (runtime.state().busy != elvo::Activity::Building) {
    std::fprintf(stderr, "the build did not start: %s\n", runtime.state().status.c_str());
    return run;
  }
  while (runtime.state().busy == elvo::Activity::Building) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  run.seconds = clock.nsecsElapsed() / 1e9;
  probe.stop();
  run.renders = runtime.renders() - renders_before;
  run.mib_end = resident_mib();
  run.kept = runtime.state().log.value_or("");
  if (runtime.state().status.starts_with("Build failed")) std::fprintf(stderr, "%s\n", runtime.state().status.c_str());
  (void)expected_bytes;
  return run;
}

// `goal`: the peer is the engine's real streaming (for the in-process producer it is only a memcpy, so
// the ratio says nothing and the throughput is shown instead).
void report(const char* title, double alone_s, const WindowRun& run, bool tail_ok, bool goal) {
  std::printf("%s\n", title);
  std::printf("  engine alone           %7.3f s\n", alone_s);
  if (goal) {
    std::printf("  through the window     %7.3f s   ratio %.2f (goal <= 1.50)\n", run.seconds,
                alone_s > 0 ? run.seconds / alone_s : 0);
  } else {
    std::printf("  through the window     %7.3f s   (%.0f MB/s)\n", run.seconds,
                run.seconds > 0 ? FLOOD_BYTES / 1e6 / run.seconds : 0);
  }
  std::printf("  longest UI stall       %7.1f ms  (goal <= 50)\n", run.longest_stall_ms);
  std::printf("  screens applied        %7d     (%.0f a second)\n", run.renders,
              run.seconds > 0 ? run.renders / run.seconds : 0);
  std::printf("  resident memory        %.1f MiB once the log was full, %.1f MiB at the end, peak %.1f MiB\n",
              run.mib_early, run.mib_end, run.mib_peak);
  std::printf("  window keeps           %zu bytes, the stream's last ones: %s\n", run.kept.size(), tail_ok ? "yes" : "NO");
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const elvo::SystemThemeWatchHandle theme = elvo::set_up_application(app);

  // 1. A producer that streams 100 MB as fast as the sink takes it.
  {
    const auto start = std::chrono::steady_clock::now();
    std::size_t copied = 0;
    // produce() cannot fail; only the sink's side is measured.
    elvo::ignore_failure(produce([&](std::span<const char> chunk) {
      elvo::Message message = elvo::BuildOutput{std::string(chunk.data(), chunk.size())};
      // Keep the copy from being optimised away.
      asm volatile("" : : "g"(&message) : "memory");
      copied += chunk.size();
    }));
    const double alone = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    elvo::test::TempDir home;
    const std::filesystem::path disc = home / "Elvo (USA).iso";
    elvo::test::write_file(disc, "disc");
    elvo::test::write_file(home / "elvo-launcher" / "disc-path", disc.string());
    elvo::RuntimeEngine engine = elvo::production_engine();
    engine.missing_tools = [] { return std::vector<std::string>{}; };
    engine.latest_release = []() -> elvo::Result<std::string> { return std::string("v0.1.0"); };
    engine.services.start_build_worker = [](const std::filesystem::path& data_dir, const std::filesystem::path& disc_path,
                                            const std::string& tag) {
      return elvo::start_build_worker(data_dir, disc_path, tag,
                                      [](const auto&, const auto&, const auto&, const elvo::ProgressSink& sink) {
                                        return produce(sink);
                                      });
    };
    const WindowRun run = run_in_window(home.path(), std::move(engine), FLOOD_BYTES);
    std::string tail;
    // produce() cannot fail; only the sink's side is measured.
    elvo::ignore_failure(produce([&](std::span<const char> chunk) {
      tail.append(chunk.data(), chunk.size());
      if (tail.size() > 2 * elvo::LOG_LIMIT) tail.erase(0, tail.size() - elvo::LOG_LIMIT);
    }));
    if (tail.size() > elvo::LOG_LIMIT) tail.erase(0, tail.size() - elvo::LOG_LIMIT);
    report("100 MB from an in-process producer (copied into each message, as the worker does)", alone, run,
           run.kept == tail, false);
    if (copied < FLOOD_BYTES) std::fprintf(stderr, "short copy\n");
  }

  // 2. The real pipeline: the fixture game's bundle step prints 100 MiB through real cargo.
  if (argc < 2 || std::string_view(argv[1]) != "--producer-only") {
    elvo::test::BuildHarness harness;
    harness.server.on_get("/repos/brannholt/elvo-decomp/releases/latest",
                          elvo::test::Reply{200, {}, R"({"tag_name": "v0.1.0"})", {}, {}});
    elvo::test::write_file(harness.disc, "elvo-fixture\noutput-mb 100\n");
    const auto start = std::chrono::steady_clock::now();
    std::size_t streamed = 0;
    const elvo::Result<void> alone_result = elvo::update_and_build(
        harness.data_dir, harness.disc, "v0.1.0", [&](std::span<const char> chunk) { streamed += chunk.size(); },
        harness.server.endpoints());
    const double alone = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!alone_result) std::fprintf(stderr, "engine alone failed: %s\n", elvo::error_text(alone_result.error()).c_str());

    elvo::test::write_file(harness.data_dir / "disc-path", harness.disc.string());
    const WindowRun run = run_in_window(harness.data_dir.parent_path(), elvo::production_engine(harness.server.endpoints()), streamed);
    const std::string log = harness.log();
    const bool tail_ok = run.kept.size() == elvo::LOG_LIMIT && log.ends_with(run.kept);
    std::printf("(engine alone streamed %.1f MB)\n", static_cast<double>(streamed) / 1e6);
    report("100 MiB through real cargo (the fixture's bundle step), build log on disk", alone, run, tail_ok, true);
  }
  return 0;
}
