// The release check and the source download under Wine: libcurl with Schannel against the test
// server (TLS by the native relay, trusted through the CA passed in memory), and hostile archive paths.
#include <gtest/gtest.h>

#include <winsock2.h>

#include "install/release.h"
#include "install/source_release.h"
#include "support/https_server.h"
#include "support/tar_writer.h"
#include "support/temp_dir.h"

namespace elvo {
namespace {
namespace fs = std::filesystem;
using test::Reply;

constexpr const char* LATEST = "/repos/brannholt/elvo-decomp/releases/latest";
constexpr const char* ARCHIVE = "/brannholt/elvo-decomp/tar.gz/refs/tags/v0.1.0";

// Answers 200 with a fixed body. The last two members, a callback producing the body and an
// announced length, stay empty because the whole text is at hand.
Reply json(std::string body) { return Reply{200, {{"Content-Type", "application/json"}}, std::move(body), {}, {}}; }

TEST(ReleaseWindows, LatestReleaseOverSchannelWithRedirectsAndStatuses) {
  test::HttpsServer server;
  server.on_get("/elsewhere", json(R"({"name": "Elvo", "tag_name": "v1.2.3", "draft": false})"));
  server.start();
  server.redirect(LATEST, server.base_url() + "/elsewhere");  // the port is known once started
  auto latest = latest_release(server.endpoints());
  ASSERT_TRUE(latest.has_value()) << error_text(latest.error());
  EXPECT_EQ(*latest, "v1.2.3");
  // The first recorded request is the one to the original path, before the redirect was followed,
  // so the agent header is checked on that request and not on the redirected one.
  EXPECT_EQ(server.requests().front().path, LATEST);
  bool sent_agent = false;
  for (const auto& [name, value] : server.requests().front().headers)
    if (name == "User-Agent" && value == "elvo-launcher") sent_agent = true;
  EXPECT_TRUE(sent_agent);

  // The server keeps running, and a reply registered again for the same path takes the place of
  // the redirect from here on.
  server.on_get(LATEST, Reply{404, {}, "nope", {}, {}});
  auto missing = latest_release(server.endpoints());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(error_text(missing.error()), "http status: 404");

  // Valid JSON with a string tag, so the reader accepts it and the refusal comes from the
  // release-tag rule that latest_release applies afterwards.
  server.on_get(LATEST, json(R"({"tag_name": "v1.2.3-beta"})"));
  auto odd = latest_release(server.endpoints());
  ASSERT_FALSE(odd.has_value());
  EXPECT_EQ(error_text(odd.error()), "Unexpected release tag: v1.2.3-beta");
}

TEST(ReleaseWindows, OnlyTheGivenCaIsTrusted) {
  test::HttpsServer server;
  server.on_get(LATEST, json(R"({"tag_name": "v1.2.3"})"));
  server.start();
  Endpoints endpoints = server.endpoints();
  // The server has a good answer ready and the address is unchanged. Swapping the CA is the one
  // difference from a working setup, so the failure must come from the certificate check.
  endpoints.ca_pem = std::string(builtin_ca_pem());  // the public roots do not know the test CA
  EXPECT_FALSE(latest_release(endpoints).has_value());
}

// A loopback port that was free a moment ago and has no listener now.
int closed_port() {
  // Winsock has to be started before the first socket call in the process, and this helper may run
  // before libcurl has done so.
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  // The port stays zero from the braces above, which asks bind to choose a free one. getsockname
  // then reads back the choice, in network byte order, hence ntohs at the end.
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  // Closed before returning: the socket was bound but did not listen, and a connection to the port
  // is now refused.
  closesocket(probe);
  return ntohs(address.sin_port);
}

TEST(ReleaseWindows, TransportFailuresNameTheHostOnce) {
  const int port = closed_port();
  // A label over 63 bytes is refused before any query leaves the machine.
  const std::string unresolvable = std::string(64, 'n') + ".invalid";
  struct Case {
    std::string api_base;
    std::string text;
  };
  // The refusal's wording comes from the system through os_error, so the expected text is not tied
  // to one phrasing. Comparing the whole text also catches a host named twice.
  const Case cases[] = {
      {"https://127.0.0.1:" + std::to_string(port),
       "cannot connect to 127.0.0.1 port " + std::to_string(port) + ": " + error_text(os_error(WSAECONNREFUSED))},
      {"https://" + unresolvable, "cannot resolve host name " + unresolvable},
  };
  for (const auto& c : cases) {
    // Starts from the default endpoints and replaces just the API address. Neither case gets as
    // far as a certificate, so no test CA is needed.
    Endpoints endpoints;
    endpoints.api_base = c.api_base;
    auto latest = latest_release(endpoints);
    EXPECT_EQ(latest ? "tag " + *latest : error_text(latest.error()), c.text);
  }
}

// A release whose one folder holds Cargo.toml, with `hostile` (path, content) entries after it.
std::string archive_with(const std::vector<std::pair<std::string, std::string>>& hostile) {
  test::TarWriter tar;
  // Type 'g' is a global extended header, which git archive writes ahead of the first entry with
  // the commit id as its comment. The unpacker has to pass over it without taking it for the
  // release folder.
  tar.pax({{"comment", "0123456789abcdef0123456789abcdef01234567"}}, 'g')
      .folder("elvo-decomp-0.1.0/")
      .file("elvo-decomp-0.1.0/Cargo.toml", "[workspace]\n");
  // These follow Cargo.toml, so the release folder is already established when the first of them
  // is read.
  for (const auto& [path, content] : hostile) tar.file(path, content);
  return test::gzip(tar.end().bytes());
}

// Each call has a server of its own, gone on return. That is fine because the result carries just
// a path or an error and the unpacked files lie under `target`.
[[nodiscard]] Result<fs::path> fetch(const std::string& archive, const fs::path& target) {
  test::HttpsServer server;
  server.on_get(ARCHIVE, Reply{200, {{"Content-Type", "application/x-gzip"}}, archive, {}, {}});
  server.start();
  return fetch_source_release("v0.1.0", target, server.endpoints());
}

// Lists folders as well as files, relative to the root and with forward slashes. Sorting is needed
// because directory iteration has no fixed order.
std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    names.push_back(fs::relative(entry.path(), root).generic_string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ReleaseWindows, DownloadsAndUnpacksWithDriveAndSharePrefixesIgnored) {
  test::TempDir dir;
  // Once the drive or share prefix is dropped, the first two entries have no path left and create
  // nothing. The other two keep theirs: C:/elvo-decomp-0.1.0/from-drive.txt lands in the release
  // folder as from-drive.txt.
  auto root = fetch(archive_with({{"C:", "drive only"},
                                  {"\\\\server\\share", "share only"},
                                  {"C:/elvo-decomp-0.1.0/from-drive.txt", "d"},
                                  {"\\\\server\\share\\elvo-decomp-0.1.0\\from-share.txt", "s"}}),
                    dir.path());
  ASSERT_TRUE(root.has_value()) << error_text(root.error());
  EXPECT_EQ(*root, dir / "elvo-decomp-0.1.0");
  EXPECT_EQ(tree(dir.path()), (std::vector<std::string>{"elvo-decomp-0.1.0", "elvo-decomp-0.1.0/Cargo.toml",
                                                        "elvo-decomp-0.1.0/from-drive.txt",
                                                        "elvo-decomp-0.1.0/from-share.txt"}));
}

TEST(ReleaseWindows, NamesWindowsWouldReinterpretRefuseTheDownload) {
  // CON, nul.txt and COM1.rs name devices even with an extension, a colon can open an alternate
  // stream of a file, and a trailing dot or space is silently dropped. In each case Windows would
  // write somewhere other than the archive says.
  for (const char* hostile : {"elvo-decomp-0.1.0/CON", "elvo-decomp-0.1.0/nul.txt", "elvo-decomp-0.1.0/a:b",
                              "a:b", "elvo-decomp-0.1.0/x.", "elvo-decomp-0.1.0/x ", "elvo-decomp-0.1.0/COM1.rs"}) {
    SCOPED_TRACE(hostile);
    test::TempDir dir;
    // The target sits one level below the temporary folder, so that an entry escaping it would
    // show up in the listing of the parent.
    fs::create_directories(dir / "target");
    auto root = fetch(archive_with({{"elvo-decomp-0.1.0/before.txt", "kept"}, {hostile, "evil"}}), dir / "target");
    ASSERT_FALSE(root.has_value());
    EXPECT_EQ(error_text(root.error()), "Downloading release source: Unexpected path outside source directory");
    // What came before stays; nothing else appeared, inside or beside the target.
    EXPECT_EQ(tree(dir.path()), (std::vector<std::string>{"target", "target/elvo-decomp-0.1.0",
                                                           "target/elvo-decomp-0.1.0/Cargo.toml",
                                                           "target/elvo-decomp-0.1.0/before.txt"}));
  }
}

}  // namespace
}  // namespace elvo
