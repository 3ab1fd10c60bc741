// The tar reader alone, without the file system (many more inputs a second than unpacking): entries
// come out with their records applied and sizes that hold, the reader always comes to an end, and its
// error texts are fit to show.
#include <cstddef>
#include <cstdint>
#include <string>

#include "install/byte_source.h"
#include "error_texts.h"
#include "install/tar_reader.h"
#include "sandbox.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace elvo;
  TarReader reader(memory_source(std::string(reinterpret_cast<const char*>(data), size), 1 + size % 509));
  char buffer[700];
  for (int entries = 0;; ++entries) {
    fuzz::check(entries <= static_cast<int>(size / 512), "more entries than header blocks");
    auto entry = reader.next();
    if (!entry) {
      fuzz::check_error_texts(entry.error());
      return 0;
    }
    if (!*entry) {
      if (auto finished = reader.finish(); !finished) fuzz::check_error_texts(finished.error());
      return 0;
    }
    const TarEntry& e = **entry;
    fuzz::check(e.path.find('\0') == std::string::npos && e.link_path.find('\0') == std::string::npos,
                "a NUL inside a name");
    // Only a v7 header, which has no extension records, may carry their typeflags as an entry's.
    fuzz::check(e.v7 || (e.typeflag != 'x' && e.typeflag != 'L' && e.typeflag != 'K'),
                "an extension record as an entry");
    std::uint64_t read = 0;
    while (true) {
      auto n = reader.read(buffer);
      if (!n) {
        fuzz::check_error_texts(n.error());
        return 0;
      }
      if (*n == 0) break;
      read += *n;
    }
    fuzz::check(e.typeflag == 'g' || read == e.size, "the data read differs from the entry's size");
  }
}
