// The build's own thread: runs the pipeline and reports through a progress channel.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "install/build.h"
#include "install/error.h"
#include "main/progress_channel.h"

namespace elvo {

// The pipeline the worker runs (update_and_build in production).
using BuildFunction = std::function<Result<void>(const std::filesystem::path& data_dir,
                                                 const std::filesystem::path& disc_path, const std::string& tag,
                                                 const ProgressSink& sink)>;

// Starts a detached thread running `build` with owned copies; BuildOutput per chunk, BuildFinished last.
// Returns at once with the receiving end. A thread that cannot be created is fatal.
std::shared_ptr<ProgressReceiver> start_build_worker(std::filesystem::path data_dir,
                                                     std::filesystem::path disc_path, std::string tag,
                                                     BuildFunction build);

}  // namespace elvo
