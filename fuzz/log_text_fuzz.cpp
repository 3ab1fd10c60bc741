// The window's log: any build output becomes valid UTF-8 text without CR or final line feeds, the
// conversion is stable, and the kept log is always the last LOG_LIMIT bytes of what arrived.
#include <cstddef>
#include <cstdint>
#include <string>

#include "install/text.h"
#include "main/state.h"
#include "main/view.h"
#include "sandbox.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace elvo;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const std::string text = log_text(bytes);
  fuzz::check(is_valid_utf8(text), "log text is not UTF-8");
  fuzz::check(text.find('\r') == std::string::npos, "log text holds a CR");
  fuzz::check(text.empty() || text.back() != '\n', "log text ends with a line feed");
  fuzz::check(log_text(text) == text, "log text changes when converted again");

  // The same bytes as chunks (each first byte gives the next chunk's length), some over the limit.
  std::string log;
  std::string all;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = (static_cast<unsigned char>(bytes[at]) * 151u) % (LOG_LIMIT + 700u);
    const std::string_view chunk = bytes.substr(at, length + 1);
    append_log(log, chunk);
    all.append(chunk);
    at += chunk.size();
    const std::size_t kept = std::min(all.size(), LOG_LIMIT);
    fuzz::check(log == std::string_view(all).substr(all.size() - kept), "the log is not the tail of the output");
  }
  return 0;
}
