// The tar reader and safe unpacking over hostile archives: whatever the bytes, nothing lands outside
// the target folder, nothing but plain files and folders is made, the run ends, and its error texts
// are fit to show.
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
  // Odd piece sizes put block and record seams in every position of the reader's buffers.
  const std::size_t piece = 1 + size % 997;
  const auto unpacked = unpack_tar(memory_source(std::string(reinterpret_cast<const char*>(data), size), piece),
                                   target, UnpackOptions{.writer_threads = 0});
  if (unpacked) {
    if (auto root = find_source_root(target); !root) fuzz::check_error_texts(root.error());
  } else {
    fuzz::check_error_texts(unpacked.error());
  }
  fuzz::check_and_clear(target);
  return 0;
}
