// The test servers themselves: files streamed whole, the proxy never leaving 127.0.0.1.
#include "support/https_server.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include "install/http.h"
#include "support/connect_proxy.h"
#include "support/local_socket.h"
#include "support/no_proxy_env.h"
#include "support/temp_dir.h"

namespace elvo {
namespace {

TEST(HttpsServerSupport, ServesAFileWholeWithItsLength) {
  test::NoProxyEnv no_proxy;
  test::TempDir dir;
  std::string bytes;
  // The size is odd, so any even chunk size leaves a short last chunk that must arrive as well.
  for (std::uint64_t i = 0; i < 300'001; ++i) bytes += test::pattern_byte(i);
  test::write_file(dir / "archive.bin", bytes);
  test::HttpsServer server;
  server.serve_file("/archive", dir / "archive.bin");
  server.start();
  auto answer = http_get(server.base_url() + "/archive", 20, server.ca_pem());
  ASSERT_TRUE(answer) << error_text(answer.error());
  std::string length;
  // If the header is missing, `length` stays empty and the next check fails.
  for (const auto& [name, value] : answer->headers())
    if (name == "Content-Length") length = value;
  EXPECT_EQ(length, "300001");
  // A failed read becomes an empty string, so it shows up as a mismatch with `bytes`.
  EXPECT_EQ(answer->read_to_string().value_or(""), bytes);
  EXPECT_EQ(server.request_count("/archive"), 1);
}

TEST(HttpsServerSupport, UnknownPathsAreNotFoundAndCounted) {
  test::NoProxyEnv no_proxy;
  test::HttpsServer server;
  server.start();
  // The 404 reaches the caller as an error rather than as a response to read.
  EXPECT_EQ(error_text(http_get(server.base_url() + "/nothing", 20, server.ca_pem()).error()), "http status: 404");
  EXPECT_EQ(server.request_count("/nothing"), 1);
}

TEST(ConnectProxySupport, RefusesEveryTargetOff127001) {
  test::ConnectProxy proxy;
  int fd = test::connect_local(proxy.port());
  ASSERT_GE(fd, 0);
  std::string request = "CONNECT example.org:443 HTTP/1.1\r\nHost: example.org:443\r\n\r\n";
  // MSG_NOSIGNAL turns a connection the proxy has already closed into a failed assertion instead
  // of a SIGPIPE that kills the test program.
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  std::string reply;
  char buffer[256];
  // Reads until the other side closes, so the proxy has to hang up after refusing or this blocks.
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<std::size_t>(n));
  test::close_socket(fd);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 502")) << reply;
  // A refused target is still listed, exactly once.
  EXPECT_EQ(proxy.connects(), std::vector<std::string>{"example.org:443"});
}

}  // namespace
}  // namespace elvo
