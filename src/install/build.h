// The update-and-build pipeline: lock, log, download, cargo bundle into the other slot, record.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "install/endpoints.h"
#include "install/error.h"
#include "install/process.h"

namespace elvo {

// Takes one output chunk (at most 8192 bytes) and returns when it is queued; may block; never fails.
using ProgressSink = std::function<void(std::span<const char> chunk)>;

// The largest chunk of build output handed to the sink (the size of the one read buffer).
inline constexpr std::size_t OUTPUT_CHUNK_SIZE = 8192;

// Runs one whole build; blocks until it is over. The installed game changes only on success. cargo's
// output is read for `output_grace` after it exits (see OUTPUT_GRACE_AFTER_EXIT).
[[nodiscard]] Result<void> update_and_build(const std::filesystem::path& data_dir, const std::filesystem::path& disc_path,
                              const std::string& tag, const ProgressSink& sink,
                              const Endpoints& endpoints = production_endpoints(),
                              std::chrono::milliseconds output_grace = OUTPUT_GRACE_AFTER_EXIT);

}  // namespace elvo
