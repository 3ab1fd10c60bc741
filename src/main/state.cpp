#include "main/state.h"

namespace elvo {

void append_log(std::string& log, std::string_view bytes) {
  if (bytes.size() >= LOG_LIMIT) {
    // Only the chunk's own tail survives; skip copying what would be cut at once.
    log.assign(bytes.substr(bytes.size() - LOG_LIMIT));
    return;
  }
  log.append(bytes);
  // A cut at a byte position: the kept tail may start inside a character or a line.
  if (log.size() > LOG_LIMIT) log.erase(0, log.size() - LOG_LIMIT);
}

}  // namespace elvo
