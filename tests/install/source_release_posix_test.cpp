/*
 * Drives fetch_source_release against a local HTTPS server and checks both what it unpacks and how
 * it fails. A fixture starts the server and makes an empty target folder; the test then registers
 * a reply for the archive path, runs the download and compares the returned root or the error
 * text. Afterwards the fixture checks that the temporary folder holds nothing but the target.
 * Later tests produce the body from a callback, which lets them cut, slow or stall the transfer.
 * Tests that unpack more than once recreate the target in between.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "install/source_release.h"
#include "support/git_archive.h"
#include "support/https_server.h"
#include "support/tar_writer.h"
#include "support/temp_dir.h"

namespace elvo {
namespace {

namespace fs = std::filesystem;
using test::Reply;
using test::TarWriter;

// The tag is part of the path, so a request for another tag finds no reply here and gets a 404.
const std::string ARCHIVE_PATH = "/brannholt/elvo-decomp/tar.gz/refs/tags/v0.1.0";

// Shared setting for the tests: a running server, a temporary folder and an empty target inside
// it. Replies are registered by each test while the server is already running.
class FetchSourceRelease : public ::testing::Test {
 protected:
  void SetUp() override {
    server.start();
    fs::create_directory(target);
  }

  // Nothing beside the target folder in the temporary folder.
  void TearDown() override {
    // Runs after failing downloads too, so a scratch file left beside the target fails the very
    // test that caused it.
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.insert(e.path().filename().string());
    EXPECT_EQ(names, std::set<std::string>{"target"});
  }

  void serve(std::string compressed) { server.on_get(ARCHIVE_PATH, Reply{200, {}, std::move(compressed), {}, {}}); }

  // Success is turned into text as well, so a download that should have failed shows where it
  // unpacked in the failed comparison.
  std::string fetch_error(std::string_view tag = "v0.1.0") {
    auto root = fetch_source_release(tag, target, server.endpoints());
    return root ? "(unpacked to " + root->string() + ")" : error_text(root.error());
  }

  test::HttpsServer server;
  test::TempDir dir;
  // Built from `dir`, which must therefore stay declared above it: members are initialised in
  // declaration order.
  fs::path target = dir / "target";
};

TEST_F(FetchSourceRelease, DownloadsAndUnpacksTheTagsArchive) {
  const fs::path fixture = fs::path(ELVO_FIXTURES_DIR) / "elvo-game";
  // The archive is prepared in a temporary folder of its own, because anything extra in `dir`
  // would fail the check in TearDown.
  test::TempDir scratch;
  serve(test::git_archive_tar_gz(fixture, scratch.path(), "elvo-decomp-0.1.0"));
  auto root = fetch_source_release("v0.1.0", target, server.endpoints());
  ASSERT_TRUE(root) << error_text(root.error());
  EXPECT_EQ(*root, target / "elvo-decomp-0.1.0");
  EXPECT_EQ(test::read_file(*root / "Cargo.toml"), test::read_file(fixture / "Cargo.toml"));
  EXPECT_EQ(server.request_count(ARCHIVE_PATH), 1);
  // The count above covers the archive path alone. The total shows that no other path was asked
  // for either.
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
}

TEST_F(FetchSourceRelease, ATagOffTheRuleIsRefusedBeforeAnyRequest) {
  // Some of these would change the request itself if they were put into the path: the dots climb
  // out of it and the question mark begins a query.
  for (const char* tag : {"0.1.0", "V0.1.0", "v0.1", "v0.1.0/../../x", "v0.1.0 ", "", "v0.1.0?x=1"}) {
    EXPECT_EQ(fetch_error(tag), std::string("Downloading release source: Invalid release tag: ") + tag);
  }
  // Shown as the build log shows a command line: no raw control characters, nothing endless.
  EXPECT_EQ(fetch_error(std::string("v0.1.0\n\0", 8)), "Downloading release source: Invalid release tag: v0.1.0\\n\\0");
  // The shown tag is cut at 200 characters: the v and 199 of the 300 digits, followed by the
  // ellipsis.
  EXPECT_EQ(fetch_error("v" + std::string(300, '1')),
            "Downloading release source: Invalid release tag: v" + std::string(199, '1') + "…");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(FetchSourceRelease, AnUnknownTagFailsWithTheHttpStatus) {
  EXPECT_EQ(fetch_error("v9.9.9"), "Downloading release source: http status: 404");
  // The tag is well formed, so it passes the rule and does reach the server, unlike the refused
  // ones above.
  EXPECT_EQ(server.request_count("/brannholt/elvo-decomp/tar.gz/refs/tags/v9.9.9"), 1);
}

TEST_F(FetchSourceRelease, EveryFailureIsUnderTheOneOuterMessage) {
  // Type '2' is a symbolic link. It points at a file inside the same folder and is refused all the
  // same, so its kind decides and not its destination.
  TarWriter link;
  link.folder("top/")
      .file("top/Cargo.toml", "x")
      .entry({.name = "top/l", .typeflag = '2', .linkname = "Cargo.toml"})
      .end();
  serve(test::gzip(link.bytes()));
  EXPECT_EQ(fetch_error(), "Downloading release source: Unexpected link or special file in source release");

  // Entries ahead of the refused one may already be on disk, and the next archive must start from
  // an empty folder.
  fs::remove_all(target);
  fs::create_directory(target);
  TarWriter two;
  // Two top folders, each with a Cargo.toml, so there is no single release root to return.
  two.file("a/Cargo.toml", "x").file("b/Cargo.toml", "y").end();
  serve(test::gzip(two.bytes()));
  EXPECT_EQ(fetch_error(), "Downloading release source: Not an Elvo source release");

  fs::remove_all(target);
  fs::create_directory(target);
  TarWriter good;
  good.file("top/Cargo.toml", std::string(50000, 'c')).end();
  std::string corrupted = test::gzip(good.bytes());
  // A gzip stream ends in eight bytes, a four-byte checksum and a four-byte length. Seven from the
  // end is the second checksum byte, so the data still inflates in full and just the final check
  // fails.
  corrupted[corrupted.size() - 7] ^= 0x01;
  serve(corrupted);
  EXPECT_EQ(fetch_error(), "Downloading release source: Invalid gzip data: incorrect data check");
}

TEST_F(FetchSourceRelease, ADownloadCutShortFails) {
  TarWriter tar;
  tar.file("top/Cargo.toml", "x").file("top/data", std::string(400000, 'd')).end();
  const std::string compressed = test::gzip(tar.bytes());
  const std::string half = compressed.substr(0, compressed.size() / 2);
  // Announces the full compressed length but delivers half. The callback hands over one piece and
  // then ends the body with an empty optional.
  Reply cut{200,
            {},
            {},
            [sent = false, half]() mutable -> std::optional<std::string> {
              if (sent) return std::nullopt;
              sent = true;
              return half;
            },
            compressed.size()};
  server.on_get(ARCHIVE_PATH, cut);
  const std::string error = fetch_error();
  EXPECT_EQ(error.rfind("Downloading release source: ", 0), 0u) << error;
  // The transport's own error: the body ended before its announced length.
  EXPECT_NE(error.find("transfer closed"), std::string::npos) << error;
}

TEST_F(FetchSourceRelease, TheDownloadRunsUnderItsOwnTimeLimit) {
  // The archive arrives over at least 1.5 s, so a one-second limit ends it and a long one lets it finish.
  TarWriter tar;
  tar.file("top/Cargo.toml", "x").file("top/data", std::string(60000, 'd')).end();
  const std::string compressed = test::gzip(tar.bytes());
  struct Case {
    long download_s;
    long release_s;
    std::string outcome;
  };
  // The same slow body under swapped limits. With one second for the download it is stopped; with
  // one second for the release check it completes, which shows that the other limit does not
  // govern the archive.
  const Case cases[] = {
      {1, 600, "Downloading release source: timeout: global"},
      {600, 1, "(unpacked to " + (target / "top").string() + ")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("download limit " + std::to_string(c.download_s));
    fs::remove_all(target);
    fs::create_directory(target);
    // Gives at most fifteen pieces: 300 bytes make pieces of 21, fourteen full ones and a last one
    // of 6. The added one keeps the piece above zero, without which the callback would hand out
    // empty strings and make no progress.
    const std::size_t piece = compressed.size() / 15 + 1;
    Reply slow{200,
               {},
               {},
               [compressed, piece, at = std::size_t{0}]() mutable -> std::optional<std::string> {
                 if (at >= compressed.size()) return std::nullopt;
                 std::this_thread::sleep_for(std::chrono::milliseconds(100));
                 std::string next = compressed.substr(at, piece);
                 // Advances by what was really taken, since substr shortens the last piece.
                 at += next.size();
                 return next;
               },
               compressed.size()};
    server.on_get(ARCHIVE_PATH, slow);
    Endpoints endpoints = server.endpoints();
    endpoints.download_time_limit_s = c.download_s;
    endpoints.release_time_limit_s = c.release_s;
    auto root = fetch_source_release("v0.1.0", target, endpoints);
    EXPECT_EQ(root ? "(unpacked to " + root->string() + ")" : error_text(root.error()), c.outcome);
  }
}

// The body is read on a thread of its own: a refused entry still ends the download at once, while the
// server holds the rest back, and the download's own time limit is not what ends it.
TEST_F(FetchSourceRelease, ARefusedEntryEndsTheDownloadWhileTheServerStalls) {
  TarWriter tar;
  // The archive is left without its end, right after the link, but compressed as a complete gzip
  // stream. All that is needed to refuse the entry is thus in the first piece.
  tar.folder("top/").file("top/Cargo.toml", "x").entry({.name = "top/l", .typeflag = '2', .linkname = "Cargo.toml"});
  const std::string head = test::gzip(tar.bytes());
  // The callback runs on another thread than the test, so the flag is atomic, and shared ownership
  // keeps it alive for as long as either side holds it.
  auto released = std::make_shared<std::atomic<bool>>(false);
  Reply stalled{200,
                {},
                {},
                [sent = false, head, released]() mutable -> std::optional<std::string> {
                  if (!sent) {
                    sent = true;
                    return head;
                  }
                  while (!released->load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                  // Reached once the test lets go. Until then the client is still owed the million
                  // bytes announced beyond `head`.
                  return std::nullopt;
                },
                head.size() + 1000000};
  server.on_get(ARCHIVE_PATH, stalled);
  Endpoints endpoints = server.endpoints();
  // Twice the 15 seconds allowed below, so a download ended by this limit cannot pass for a prompt
  // refusal.
  endpoints.download_time_limit_s = 30;
  const auto start = std::chrono::steady_clock::now();
  auto root = fetch_source_release("v0.1.0", target, endpoints);
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Set before the assertions: a failed ASSERT_FALSE leaves the test at once, and the callback
  // would then poll for ever.
  released->store(true);
  ASSERT_FALSE(root);
  EXPECT_EQ(error_text(root.error()),
            "Downloading release source: Unexpected link or special file in source release");
  EXPECT_LT(seconds, 15.0) << "the stalled read held the download until its time limit";
}

}  // namespace
}  // namespace elvo

// threaded-test: the tsan stage builds and runs this file.
