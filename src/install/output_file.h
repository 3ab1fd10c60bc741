// Writing one unpacked regular file, by the platform's means.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "install/error.h"

namespace elvo {

struct OutputFile;
struct OutputFileDeleter {
  void operator()(OutputFile*) const;
};
using OutputFileHandle = std::unique_ptr<OutputFile, OutputFileDeleter>;

// Removes a file already at `path` (not a folder), then creates a new one with `mode` (POSIX bits).
// Never follows a link at `path`. The error is the system's.
Result<OutputFileHandle> create_output_file(const std::filesystem::path& path, std::uint32_t mode);

// Writes all of `data`; the system error on failure.
Result<void> write_output(OutputFile& file, std::span<const char> data);

// Sets the modification time (seconds since 1970) and closes the file; the system error on failure.
Result<void> finish_output(OutputFile& file, std::int64_t mtime);

}  // namespace elvo
