// Finding and checking the Rust toolchain (cargo, rustc).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "install/error.h"
#include "install/process.h"

namespace elvo {

// The process for a toolchain program: bare name, PATH widened at its end by the toolchain's program
// folder ($CARGO_HOME/bin, else ~/.cargo/bin), stdin from the null device, no console window.
ProcessCommand tool_command(std::string_view program);

// `program --version`, trimmed; "Cannot run {}" over the start error, or "{}: {stderr} ({exit status})".
// Its output is read for `output_grace` after it exits (see OUTPUT_GRACE_AFTER_EXIT).
[[nodiscard]] Result<std::string> tool_version(std::string_view program,
                                               std::chrono::milliseconds output_grace = OUTPUT_GRACE_AFTER_EXIT);

// The names of "cargo" and "rustc" (in that order) that are missing or not working.
std::vector<std::string> missing_tools();

}  // namespace elvo
