// The launcher's window in a state a user meets, for the AppStream screenshot
// (packaging/linux/take-screenshot.sh): a game built from v0.1.0 is installed, Rust is there, the disc
// image is chosen, and the game's newest release, v0.2.0, comes from a stand-in GitHub (the HTTPS test
// server on 127.0.0.1). The real window, runner and engine; it says "ready" when the window shows that
// state, and runs until it is closed.
// Usage: elvo-screenshot-window FOLDER   (made into a user's data folder, disc image and Rust)
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "install/installation.h"
#include "main/window/app_entry.h"
#include "main/window/production_engine.h"
#include "main/window/runtime.h"
#include "support/https_server.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

void write_program(const fs::path& file, const std::string& script) {
  elvo::test::write_file(file, "#!/bin/sh\n" + script);
  fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: elvo-screenshot-window FOLDER\n");
    return 2;
  }
  const fs::path folder = fs::absolute(argv[1]);
  const fs::path data_dir = folder / "data" / "elvo-launcher";
  const fs::path disc = folder / "Games" / "Elvo (USA).iso";
  fs::create_directories(disc.parent_path());
  elvo::test::write_file(disc, "");
  fs::create_directories(data_dir / "0");
  elvo::test::write_file(data_dir / "disc-path", disc.string());
  elvo::test::write_file(data_dir / "installed", "0 v0.1.0\n");
  write_program(data_dir / "0" / elvo::game_executable_name(), "exit 0\n");
  // The Rust check finds cargo and rustc, and only these.
  const fs::path bin = folder / "rust" / "bin";
  fs::create_directories(bin);
  write_program(bin / "cargo", "echo 'cargo 1.75.0'\n");
  write_program(bin / "rustc", "echo 'rustc 1.75.0'\n");
  setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
  setenv("CARGO_HOME", (folder / "rust").c_str(), 1);
  for (const char* proxy : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"})
    unsetenv(proxy);

  elvo::test::HttpsServer github;
  github.on_get("/repos/brannholt/elvo-decomp/releases/latest",
                elvo::test::Reply{200, {{"Content-Type", "application/json"}},
                                  R"({"tag_name": "v0.2.0", "name": "Elvo 0.2.0"})", {}, {}});
  github.start();

  QApplication app(argc, argv);
  const elvo::SystemThemeWatchHandle theme = elvo::set_up_application(app);
  elvo::Runtime runtime(folder / "data", false, elvo::production_engine(github.endpoints()));
  runtime.start();
  // "ready" on standard output once both checks have answered and the window shows it.
  QTimer settled;
  QObject::connect(&settled, &QTimer::timeout, [&] {
    const elvo::LauncherState& state = runtime.state();
    if (state.busy != elvo::Activity::Idle || !state.rust_ok || !state.latest_tag) return;
    settled.stop();
    std::puts("ready");
    std::fflush(stdout);
  });
  settled.start(50);
  return app.exec();
}
