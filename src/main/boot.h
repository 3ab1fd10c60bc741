// The launcher's first state and what the runner starts first.
#pragma once

#include <filesystem>

#include "main/follow_up.h"
#include "main/services.h"
#include "main/state.h"

namespace elvo {

// The first state and the first thing for the runner to start.
struct Booted {
  LauncherState state;
  FollowUp follow_up;
};

// The state for `app_data_dir` / "elvo-launcher"; smoke-test mode reads no file and starts no check.
Booted boot(const std::filesystem::path& app_data_dir, bool smoke_test, const Services& services);

}  // namespace elvo
