// A file read as a ByteSource, for the unpack drivers.
#pragma once

#include <cstdio>
#include <memory>

#include "install/byte_source.h"

// Turns a file into a ByteSource that reads on with each call and returns 0 at the end. A failed
// open shows up as an error on reading, not here.
inline elvo::ByteSource file_source(const char* path) {
  std::shared_ptr<std::FILE> file(std::fopen(path, "rb"), [](std::FILE* f) {
    if (f) std::fclose(f);
  });
  return [file](std::span<char> buffer) -> elvo::Result<std::size_t> {
    if (!file) return elvo::fail("cannot open the file");
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), file.get());
    if (n == 0 && std::ferror(file.get())) return elvo::fail("read error");
    return n;
  };
}
