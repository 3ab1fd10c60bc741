/*
 * Performs HTTPS GET requests with libcurl and lets the caller pull the body piece by piece.
 * http_get sets up an easy and a multi handle and pumps until the final headers are in; a later
 * read pumps only when no body bytes are waiting. Inside pump, curl's callbacks fill the shared
 * State with the status, the headers and body bytes, which go into the reader's buffer or wait in
 * pending. A full pending pauses the transfer until the next pump. One deadline covers the whole
 * answer, including the time between reads.
 */
#include "install/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <mutex>

#include "install/http_error.h"
#include "install/proxy_env.h"

namespace elvo {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* USER_AGENT = "elvo-launcher";
constexpr long MAX_REDIRECTS = 10;
// Body bytes held between the network and the reader; the transfer pauses when this much waits.
constexpr std::size_t BUFFER_CAP = 256 * 1024;

// call_once keeps threads that make their first requests together from initialising libcurl twice.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  // The casts matter: std::tolower is undefined for negative values, which bytes above 127 give
  // where char is signed.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The result still points into the caller's text. A bare "\r\n" comes out empty, which is how
// on_header_line knows the end of a block.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

Error timeout_error() { return make_error("timeout: global"); }

}  // namespace

// curl holds the address of this object and of error_buffer, so it can be neither copied nor
// moved; moving an HttpAnswer moves only the pointer to it.
struct HttpAnswer::State {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  char error_buffer[CURL_ERROR_SIZE] = {};
  Clock::time_point deadline;
  ProxySettings proxy;

  // The header block being received; a redirect's block is replaced by the next one.
  long status = 0;
  bool has_location = false;
  bool headers_final = false;
  std::vector<std::pair<std::string, std::string>> headers;

  std::string pending;  // body bytes not yet read, from pending_pos on
  // Reads advance this instead of erasing, so small reads do not shift the text each time; on_body
  // drops the read part before appending.
  std::size_t pending_pos = 0;
  // While a read waits with nothing pending, the body goes straight into its buffer: one copy less.
  std::span<char> reading;
  std::size_t read_into = 0;
  bool paused = false;
  // The transfer has ended and result is set; pending may still hold unread bytes.
  bool done = false;
  // Atomic so that another thread can cancel while pump runs.
  std::atomic<bool> cancelled{false};
  CURLcode result = CURLE_OK;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    // The easy handle has to leave the multi handle before either is cleaned up. Both are tested
    // because http_get may drop a State with only one created.
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }

  std::size_t available() const { return pending.size() - pending_pos; }
  void on_header_line(std::string_view line);
  [[nodiscard]] Result<void> pump(bool (*ready)(const State&));
  Error failure() const;
};

Error HttpAnswer::State::failure() const {
  char* url = nullptr;
  long os_code = 0;
  curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
  curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_code);
  long tunnel_status = 0;
  curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &tunnel_status);
  std::string_view location;
  // Shows the target when curl stops at a redirect, such as one past MAX_REDIRECTS. With several
  // Location headers the last one is used.
  if (has_location) {
    for (const auto& [name, value] : headers) {
      if (equals_ignoring_case(name, "Location")) location = value;
    }
  }
  return transfer_error(TransferFailure{.code = result,
                                        .detail = error_buffer,
                                        .url = url ? url : "",
                                        .location = location,
                                        .proxy = proxy.proxy,
                                        .no_proxy = proxy.no_proxy,
                                        .os_code = static_cast<int>(os_code),
                                        .tunnel_status = tunnel_status});
}

// A status line starts a block and an empty line ends it. For a 302 with Location followed by a
// 200, the first block stays unfinal, the second status line clears it, and the second empty line
// sets headers_final.
void HttpAnswer::State::on_header_line(std::string_view line) {
  if (headers_final) return;  // trailers of a chunked body leave the answer's headers as they were
  if (line.starts_with("HTTP/")) {
    auto space = line.find(' ');
    // "HTTP/1.1 404 Not Found" gives 404. A line without a space gives 0, which cannot make the
    // headers final.
    status = space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
    has_location = false;
    headers.clear();
    return;
  }
  if (trim(line).empty()) {
    // The end of a block: final unless it is informational or a redirect curl is about to follow.
    bool redirect = status >= 300 && status < 400 && has_location;
    // A 3xx without Location has nothing to follow, so it is final too.
    if (status >= 200 && !redirect) headers_final = true;
    return;
  }
  // Only the first colon splits, so a URL in the value keeps its own.
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return;
  std::string_view name = trim(line.substr(0, colon));
  if (equals_ignoring_case(name, "Location")) has_location = true;
  headers.emplace_back(std::string(name), std::string(trim(line.substr(colon + 1))));
}

// Success does not mean that ready holds, since the transfer may have ended first; callers check
// the State afterwards.
Result<void> HttpAnswer::State::pump(bool (*ready)(const State&)) {
  if (paused) {
    // Cleared before the call, because on_body may run inside it and set a new pause that has to
    // survive.
    paused = false;
    curl_easy_pause(easy, CURLPAUSE_CONT);  // may hand over held data at once
  }
  while (!ready(*this) && !done) {
    if (cancelled.load()) return fail("http client: the transfer was cancelled");
    auto now = Clock::now();
    if (now >= deadline) return fail(timeout_error());
    int running = 0;
    CURLMcode code = curl_multi_perform(multi, &running);
    if (code != CURLM_OK) return fail(std::string("http client: ") + curl_multi_strerror(code));
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE) {
        done = true;
        result = message->data.result;
      }
    }
    // Without this second test, bytes that just arrived could sit through a poll.
    if (ready(*this) || done || paused) break;
    // Short waits keep the cancel flag and deadline in view: 5000 ms left polls for at most 200,
    // 50 left for 50. A deadline just passed polls for 1, and the next pass reports the timeout.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::clamp<long long>(left, 1, 200)), nullptr);
  }
  return {};
}

namespace {

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<HttpAnswer::State*>(user)->on_header_line(std::string_view(data, size * count));
  // Any other count would make curl abort the transfer.
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& state = *static_cast<HttpAnswer::State*>(user);
  // Tested before a byte is taken, because curl delivers the whole chunk again after a pause. The
  // cap is a threshold: with 262143 bytes waiting, a chunk of 16384 is still accepted, making
  // 278527.
  if (state.available() >= BUFFER_CAP) {
    state.paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  std::string_view body(data, size * count);
  // Direct copying is allowed only with nothing pending, or bytes would get out of order. With
  // room for 1000, a chunk of 1500 puts 1000 in the reader's buffer and 500 in pending.
  if (state.available() == 0 && state.read_into < state.reading.size()) {
    const std::size_t direct = std::min(body.size(), state.reading.size() - state.read_into);
    std::memcpy(state.reading.data() + state.read_into, body.data(), direct);
    state.read_into += direct;
    body.remove_prefix(direct);
    if (body.empty()) return size * count;
  }
  if (state.pending_pos > 0) {
    state.pending.erase(0, state.pending_pos);
    state.pending_pos = 0;
  }
  state.pending.append(body);
  return size * count;
}

void set_blob(CURL* easy, CURLoption option, std::string_view pem) {
  // CURL_BLOB_COPY makes curl keep its own copy, so the text need not outlive this call.
  curl_blob blob{const_cast<char*>(pem.data()), pem.size(), CURL_BLOB_COPY};
  curl_easy_setopt(easy, option, &blob);
}

void configure(HttpAnswer::State& state, const std::string& url, long time_limit_s, std::string_view ca_pem,
               const ProxySettings& proxy) {
  CURL* easy = state.easy;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, USER_AGENT);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
  // Redirects have their own protocol list; without this one they could leave https.
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, time_limit_s * 1000);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  // curl writes here until the handle is cleaned up, which ~State does before its fields go.
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, state.error_buffer);

  // Only the given roots: no CA file, no CA folder, no system store.
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  // TLS 1.2 at least, whatever the machine's TLS library settings would still allow.
  curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO, nullptr);
  curl_easy_setopt(easy, CURLOPT_PROXY_CAPATH, nullptr);
  if (!ca_pem.empty()) {
    set_blob(easy, CURLOPT_CAINFO_BLOB, ca_pem);
    set_blob(easy, CURLOPT_PROXY_CAINFO_BLOB, ca_pem);
  }

  // Set both always, so curl's own reading of the environment never applies.
  curl_easy_setopt(easy, CURLOPT_PROXY, proxy.proxy.c_str());
  curl_easy_setopt(easy, CURLOPT_NOPROXY, proxy.no_proxy.c_str());
  // Otherwise a proxy's 200 reply to CONNECT would reach on_header and set headers_final before
  // the server has answered.
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &state);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &state);
}

}  // namespace

HttpAnswer::HttpAnswer(std::unique_ptr<State> state) : state_(std::move(state)) {}
HttpAnswer::HttpAnswer(HttpAnswer&&) noexcept = default;
HttpAnswer& HttpAnswer::operator=(HttpAnswer&&) noexcept = default;
HttpAnswer::~HttpAnswer() = default;

long HttpAnswer::status() const { return state_->status; }

const std::vector<std::pair<std::string, std::string>>& HttpAnswer::headers() const { return state_->headers; }

// Returns 0 only for an empty buffer or at the end of the body. Pending bytes go out before the
// network is asked for more.
Result<std::size_t> HttpAnswer::read(std::span<char> buffer) {
  State& state = *state_;
  if (buffer.empty()) return 0;
  if (state.available() == 0 && !state.done) {
    state.reading = buffer;
    state.read_into = 0;
    // Bytes wait in `pending` only once the buffer is full, so any byte that came is in it.
    auto pumped = state.pump([](const State& s) { return s.read_into > 0; });
    const std::size_t direct = state.read_into;
    // The buffer belongs to the caller and may be gone after this read, so on_body must not keep a
    // view of it.
    state.reading = {};
    state.read_into = 0;
    // Bytes that came are read first; an error met after them is met again by the next read.
    if (direct > 0) return direct;
    if (!pumped) return fail(pumped.error());
  }
  if (state.available() > 0) {
    std::size_t n = std::min(buffer.size(), state.available());
    std::memcpy(buffer.data(), state.pending.data() + state.pending_pos, n);
    state.pending_pos += n;
    return n;
  }
  // Without this test a transfer cut short would look like a complete body.
  if (state.result != CURLE_OK) return fail(state.failure());
  return 0;
}

// The flag is set before the wakeup so that the woken pump sees it. Only pump looks at it, so
// bytes already pending can still be read.
void HttpAnswer::cancel() {
  state_->cancelled.store(true);
  curl_multi_wakeup(state_->multi);  // a poll in progress returns at once
}

Result<std::string> HttpAnswer::read_to_string() {
  std::string body;
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    auto n = read(buffer);
    if (!n) return fail(n.error());
    if (*n == 0) return body;
    // Checked before appending; a body of exactly HTTP_BODY_LIMIT bytes passes.
    if (body.size() + *n > HTTP_BODY_LIMIT) {
      return fail("the response body is larger than request limit: " + std::to_string(HTTP_BODY_LIMIT));
    }
    body.append(buffer.data(), *n);
  }
}

// Returns once the final headers are in, with the body still to be read. Statuses from 400 to 599
// become errors, so a caller never gets their body.
Result<HttpAnswer> http_get(std::string_view url, long time_limit_s, std::string_view ca_pem) {
  // curl takes a timeout of 0 as no limit, so such a value is reported as already run out.
  if (time_limit_s <= 0) return fail(timeout_error());
  global_init();
  auto state = std::make_unique<HttpAnswer::State>();
  state->deadline = Clock::now() + std::chrono::seconds(time_limit_s);
  state->easy = curl_easy_init();
  state->multi = curl_multi_init();
  if (!state->easy || !state->multi) return fail("http client: cannot create a transfer");
  state->proxy = proxy_from_environment();
  configure(*state, std::string(url), time_limit_s, ca_pem, state->proxy);
  if (curl_multi_add_handle(state->multi, state->easy) != CURLM_OK) {
    return fail("http client: cannot start the transfer");
  }
  auto pumped = state->pump([](const HttpAnswer::State& s) { return s.headers_final; });
  if (!pumped) return fail(pumped.error());
  // The transfer ended before ready held; a curl error explains it better than the general
  // message.
  if (!state->headers_final) {
    if (state->result != CURLE_OK) return fail(state->failure());
    return fail("http client: the answer ended before its headers");
  }
  if (state->status >= 400 && state->status <= 599) return fail("http status: " + std::to_string(state->status));
  return HttpAnswer(std::move(state));
}

}  // namespace elvo
