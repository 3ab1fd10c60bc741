/*
 * Prepares a full build run against a local server and lets a test inspect what it left behind.
 * The constructor sets up routes, server and disc image; run() hands them to update_and_build and
 * gathers its output in `chunks`. The other methods read back those chunks or the data directory
 * as it stands when they are called.
 */
#include "support/build_harness.h"

#include <gtest/gtest.h>

#include "install/file_ops.h"

namespace elvo::test {
namespace fs = std::filesystem;

std::string archive_path(const std::string& tag) {
  return "/" + std::string(SOURCE_REPOSITORY) + "/tar.gz/refs/tags/" + tag;
}

BuildHarness::BuildHarness() {
  for (const char* tag : {"v0.1.0", "v0.2.0"}) {
    Reply reply;
    // `tag + 1` skips the "v", so v0.1.0 is packed under "elvo-decomp-0.1.0".
    reply.body = harness_source_archive(std::string("elvo-decomp-") + (tag + 1));
    reply.headers = {{"Content-Type", "application/x-gzip"}};
    server.on_get(archive_path(tag), reply);
  }
  server.start();
  write_file(disc, "a disc image\n");
}

Result<void> BuildHarness::run(const std::string& tag) {
  // Chunks are appended and not cleared here, so a second run adds to the first one's output.
  const ProgressSink sink = [this](std::span<const char> chunk) { chunks.emplace_back(chunk.begin(), chunk.end()); };
  return update_and_build(data_dir, disc, tag, sink, server.endpoints());
}

std::string BuildHarness::log() const {
  if (!fs::exists(data_dir / "build.log")) return "";
  return read_file(data_dir / "build.log");
}

std::string BuildHarness::sink_bytes() const {
  std::string joined;
  for (const auto& chunk : chunks) joined += chunk;
  return joined;
}

std::vector<std::string> BuildHarness::temp_entries() const {
  std::vector<std::string> names;
  std::error_code ec;
  // With `ec`, a missing data_dir gives an empty list instead of an exception.
  for (const auto& entry : fs::directory_iterator(data_dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".tmp")) names.push_back(name);
  }
  return names;
}

std::string BuildHarness::record() const {
  if (!fs::exists(data_dir / "installed")) return "<none>";
  return read_file(data_dir / "installed");
}

bool BuildHarness::lock_is_free() const {
  auto lock = open_lock_file(data_dir / "build.lock");
  if (!lock) return false;
  if (try_lock(**lock) != LockOutcome::Locked) return false;
  return unlock(**lock).has_value();
}

}  // namespace elvo::test
