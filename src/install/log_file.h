// The build log: each chunk goes straight to the system in one or more writes, with no buffer of ours.
#pragma once

#include <filesystem>
#include <memory>
#include <span>

#include "install/error.h"

namespace elvo {

// The open build log, closed when the handle goes.
struct LogFile;
struct LogFileDeleter { void operator()(LogFile*) const; };
using LogFileHandle = std::unique_ptr<LogFile, LogFileDeleter>;

// Opens `path` for writing, creating it when missing and truncating it to empty; the system error on failure.
Result<LogFileHandle> create_log_file(const std::filesystem::path& path);

// Writes all of `bytes` (retrying short and interrupted writes); the system error on failure.
Result<void> write_log(LogFile& log, std::span<const char> bytes);

}  // namespace elvo
