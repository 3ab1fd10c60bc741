// What pulling a body through http_get costs next to a plain blocking libcurl transfer of the same body.
#include <benchmark/benchmark.h>

#include <curl/curl.h>

#include <vector>

#include "install/http.h"
#include "ratio_reporter.h"
#include "support/https_server.h"
#include "support/no_proxy_env.h"

namespace {

// Two benchmarks fetch the same 64 MiB body from one shared HTTPS server, one with a blocking
// libcurl transfer and one by pulling it through http_get. Both compare the bytes received with
// BODY_SIZE, so a short transfer is reported as an error and not taken for a fast one. At the end
// the reporter prints the http_get time divided by the libcurl time.
constexpr std::size_t BODY_SIZE = 64 * 1024 * 1024;

// Built and started on the first call, which both benchmarks make before their timed loop, and
// never deleted.
elvo::test::HttpsServer& server() {
  static elvo::test::HttpsServer* instance = [] {
    auto* s = new elvo::test::HttpsServer();
    const auto piece = std::make_shared<std::string>(1024 * 1024, 'e');
    elvo::test::Reply reply;
    reply.length = BODY_SIZE;
    reply.stream = [piece, sent = std::size_t{0}]() mutable -> std::optional<std::string> {
      // 64 pieces of 1 MiB add up to BODY_SIZE exactly; a size that is no multiple of the piece
      // would overshoot the declared length.
      if (sent >= BODY_SIZE) return std::nullopt;
      sent += piece->size();
      return *piece;
    };
    s->on_get("/body", reply);
    s->start();
    return s;
  }();
  return *instance;
}

// libcurl aborts the transfer if the callback returns another count than it was given, so dropped
// bytes are reported as handled.
std::size_t discard(char*, std::size_t size, std::size_t count, void* total) {
  *static_cast<std::size_t*>(total) += size * count;
  return size * count;
}

// The peer: one easy handle, blocking perform, the same TLS and protocol settings, body thrown away.
void curl_easy_perform_body(benchmark::State& state) {
  elvo::test::NoProxyEnv no_proxy;
  std::string url = server().base_url() + "/body";
  const std::string& ca = server().ca_pem();
  for (auto _ : state) {
    std::size_t total = 0;
    // A new handle in each iteration means each one pays for its own connection and TLS handshake.
    CURL* easy = curl_easy_init();
    curl_blob blob{const_cast<char*>(ca.data()), ca.size(), CURL_BLOB_COPY};
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &total);
    if (curl_easy_perform(easy) != CURLE_OK || total != BODY_SIZE) state.SkipWithError("transfer failed");
    curl_easy_cleanup(easy);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * BODY_SIZE));
}
BENCHMARK(curl_easy_perform_body)->Unit(benchmark::kMillisecond)->UseRealTime();

void http_get_read_body(benchmark::State& state) {
  elvo::test::NoProxyEnv no_proxy;
  std::string url = server().base_url() + "/body";
  std::vector<char> buffer(64 * 1024);
  for (auto _ : state) {
    auto answer = elvo::http_get(url, 300, server().ca_pem());
    if (!answer) {
      state.SkipWithError("http_get failed");
      break;
    }
    std::size_t total = 0;
    for (;;) {
      auto n = answer->read(buffer);
      // An error and the end both leave the loop; the size check below catches a body cut short.
      if (!n || *n == 0) break;
      total += *n;
    }
    if (total != BODY_SIZE) state.SkipWithError("short body");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * BODY_SIZE));
}
BENCHMARK(http_get_read_body)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // UseRealTime adds the /real_time suffix. The reporter skips a pair whose names match no result,
  // without a message.
  elvo::bench::RatioReporter reporter({std::pair<std::string, std::string>{"http_get_read_body/real_time", "curl_easy_perform_body/real_time"}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
