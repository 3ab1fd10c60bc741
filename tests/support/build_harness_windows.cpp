// The build harness under Wine: the source archive is made with the tar writer (no git there), and
// cargo is the fake cargo.exe the test run puts in CARGO_HOME.
#include "support/build_harness.h"

#include "support/tar_writer.h"

namespace elvo::test {

// A small game source as GitHub packs a tag: a pax global header, then everything under one folder.
std::string harness_source_archive(const std::string& top) {
  TarWriter tar;
  tar.pax({{"comment", "0123456789abcdef0123456789abcdef01234567"}}, 'g')
      .folder(top + "/")
      .file(top + "/Cargo.toml", "[workspace]\nmembers = [\"game\"]\n")
      .folder(top + "/game/")
      .file(top + "/game/Cargo.toml", "[package]\nname = \"elvo\"\nversion = \"0.1.0\"\n")
      .folder(top + "/game/src/")
      .file(top + "/game/src/main.rs", "fn main() {}\n")
      .end();
  return gzip(tar.bytes());
}

}  // namespace elvo::test
