// The real engine over a temporary data folder, with checks and a build that answer when the test says.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "main/build_worker.h"
#include "main/window/production_engine.h"

namespace elvo::test {

// Holds a background step until the test lets it go.
struct Gate {
  std::mutex mutex;
  std::condition_variable opened_cv;
  bool opened = false;

  void open() {
    std::lock_guard lock(mutex);
    opened = true;
    opened_cv.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex);
    opened_cv.wait(lock, [this] { return opened; });
  }
};

// The real engine services; the checks answer what the test says, when it says.
struct PacedEngine {
  std::shared_ptr<Gate> rust_gate = std::make_shared<Gate>();
  std::shared_ptr<Gate> release_gate = std::make_shared<Gate>();
  std::shared_ptr<Gate> build_gate = std::make_shared<Gate>();
  std::vector<std::string> missing;
  std::string tag = "v0.1.0";
  // Read when the build runs, so a test may set it after the window has started.
  std::shared_ptr<std::string> build_output = std::make_shared<std::string>("Compiling elvo v0.1.0\n");

  RuntimeEngine make() {
    RuntimeEngine engine = production_engine();
    engine.missing_tools = [gate = rust_gate, missing = missing] {
      gate->wait();
      return missing;
    };
    engine.latest_release = [gate = release_gate, tag = tag]() -> Result<std::string> {
      gate->wait();
      return tag;
    };
    engine.services.start_build_worker = [gate = build_gate, output = build_output](
                                             const std::filesystem::path& data_dir,
                                             const std::filesystem::path& disc_path, const std::string& release) {
      return start_build_worker(data_dir, disc_path, release,
                                [gate, output](const std::filesystem::path&, const std::filesystem::path&,
                                               const std::string&, const ProgressSink& sink) -> Result<void> {
                                  // In engine-sized chunks, as the pipeline delivers them.
                                  for (std::size_t at = 0; at < output->size(); at += OUTPUT_CHUNK_SIZE) {
                                    const std::size_t n = std::min(OUTPUT_CHUNK_SIZE, output->size() - at);
                                    sink(std::span<const char>(output->data() + at, n));
                                  }
                                  gate->wait();
                                  return {};
                                });
    };
    return engine;
  }

  void open_all() {
    rust_gate->open();
    release_gate->open();
    build_gate->open();
  }
};

}  // namespace elvo::test
