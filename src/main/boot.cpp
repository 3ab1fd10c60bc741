#include "main/boot.h"

#include <utility>

#include "main/update.h"

namespace elvo {

Booted boot(const std::filesystem::path& app_data_dir, bool smoke_test, const Services& services) {
  LauncherState state;
  state.data_dir = app_data_dir / "elvo-launcher";
  state.rust_status = "Checking Rust…";
  state.smoke_test = smoke_test;

  if (smoke_test) {
    // The demonstration state: no file is read and no check runs.
    state.log.emplace();
    append_log(*state.log, DEMO_LOG);
    state.latest_tag = std::string(DEMO_TAG);
    return Booted{std::move(state), Nothing{}};
  }

  if (auto disc = services.disc_image_path(state.data_dir)) {
    state.disc_path = std::move(*disc);
  } else {
    // No check until the user asks, so the error stays readable.
    state.status = error_text(disc.error());
    return Booted{std::move(state), Nothing{}};
  }

  FollowUp follow_up = update(state, CheckForUpdates{}, services);
  return Booted{std::move(state), std::move(follow_up)};
}

}  // namespace elvo
