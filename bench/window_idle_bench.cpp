// Idle: with nothing running, the launcher window should cost no CPU and never wake up by itself.
// Measured over the same span as a bare Qt window in the same process: CPU time and event-loop wake-ups.
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

#include "main/window/app_entry.h"
#include "main/window/runtime.h"
#include "support/build_harness.h"

namespace {

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Idle {
  double cpu_ms = 0;
  int wakeups = 0;
};

// Lets the event loop run for `seconds` with only our own end timer armed.
Idle measure(int seconds) {
  QEventLoop loop;
  int wakeups = 0;
  auto* dispatcher = QAbstractEventDispatcher::instance();
  const auto counting = QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, [&] { ++wakeups; });
  QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
  const double before = cpu_seconds();
  loop.exec();
  Idle idle{(cpu_seconds() - before) * 1000, wakeups};
  QObject::disconnect(counting);
  return idle;
}

void settle(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  QApplication app(argc, argv);
  const elvo::SystemThemeWatchHandle theme = elvo::set_up_application(app);

  QWidget bare;
  bare.resize(540, 400);
  bare.show();
  settle(500);
  const Idle peer = measure(seconds);
  bare.hide();

  // The launcher after its start-up check has answered (toolchain for real, release from a local server).
  elvo::test::BuildHarness harness;
  harness.server.on_get("/repos/brannholt/elvo-decomp/releases/latest",
                        elvo::test::Reply{200, {}, R"({"tag_name": "v0.1.0"})", {}, {}});
  elvo::Runtime runtime(harness.data_dir.parent_path(), false, elvo::production_engine(harness.server.endpoints()));
  runtime.set_exit_action([] {});
  runtime.start();
  while (runtime.state().busy != elvo::Activity::Idle) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  settle(500);
  const int renders = runtime.renders();
  const Idle launcher = measure(seconds);

  std::printf("idle for %d s\n", seconds);
  std::printf("  bare Qt window     CPU %6.1f ms  event-loop wake-ups %d\n", peer.cpu_ms, peer.wakeups);
  std::printf("  launcher window    CPU %6.1f ms  event-loop wake-ups %d  screens applied %d\n", launcher.cpu_ms,
              launcher.wakeups, runtime.renders() - renders);
  std::printf("  launcher CPU share of the idle span: %.4f %%\n", launcher.cpu_ms / (seconds * 10.0));
  return 0;
}
