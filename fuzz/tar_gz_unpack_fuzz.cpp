// The gzip layer under the tar reader: broken members, trailers and lengths end with an error whose
// texts are fit to show, and the writer threads never leave a file behind outside the target folder.
#include <cstddef>
#include <cstdint>
#include <string>

#include "install/byte_source.h"
#include "error_texts.h"
#include "install/extract.h"
#include "sandbox.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace elvo;
  const auto target = fuzz::fresh_target();
  // Small pieces and queues so the reader waits on its writers, as a slow disk would make it.
  const UnpackOptions options{.writer_threads = 2, .piece_size = 4096, .queue_bytes = 16384};
  const auto unpacked = unpack_tar_gz(
      memory_source(std::string(reinterpret_cast<const char*>(data), size), 1 + size % 4093), target, options);
  if (!unpacked) fuzz::check_error_texts(unpacked.error());
  fuzz::check_and_clear(target);
  return 0;
}
