// One launcher data directory, disc image and HTTPS server serving the fixture's source, for build runs
// (POSIX only, like the test server).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "install/build.h"
#include "support/https_server.h"
#include "support/temp_dir.h"

namespace elvo::test {

// The archive download path of `tag` on the archive host.
std::string archive_path(const std::string& tag);

// The gzipped source archive served for a tag, everything under `top`; each platform makes it its own way.
std::string harness_source_archive(const std::string& top);

class BuildHarness {
 public:
  // Serves the fixture for v0.1.0 and v0.2.0 (nothing else) and writes a plain disc image.
  BuildHarness();

  // update_and_build with data_dir, disc, `tag`, a sink that keeps every chunk, and the test server.
  [[nodiscard]] Result<void> run(const std::string& tag);

  std::string log() const;                       // build.log, "" when absent
  std::string sink_bytes() const;                // all chunks joined
  std::vector<std::string> temp_entries() const;  // names starting with ".tmp" in data_dir
  std::string record() const;                    // "installed", "<none>" when absent
  // True when a fresh lock on build.lock is granted at once (and is released again).
  bool lock_is_free() const;

  TempDir root;
  std::filesystem::path data_dir = root / "AppData" / "elvo-launcher";
  std::filesystem::path disc = root / "Elvo (USA).iso";
  HttpsServer server;
  std::vector<std::string> chunks;
};

}  // namespace elvo::test
