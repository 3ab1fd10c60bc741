// The build's read loop: every chunk of the child's output into the log and on to the sink.
#pragma once

#include <optional>

#include "install/build.h"
#include "install/error.h"
#include "install/file_ops.h"
#include "install/process.h"

namespace elvo {

// Reads `child`'s output with one zero-filled OUTPUT_CHUNK_SIZE buffer until the pipe ends or a read
// fails. Each chunk is written to `log` until a write fails (then nothing more is written there) and
// always handed to `sink`. Returns the stream error: the read failure, else the log failure, else none.
std::optional<Error> stream_build_output(PipedChild& child, OpenFile& log, const ProgressSink& sink);

}  // namespace elvo
