// What boot and update hand back to the runner: the next thing to start.
#pragma once

#include <memory>
#include <variant>

namespace elvo {

class ProgressReceiver;

// Nothing more to do.
struct Nothing {
  bool operator==(const Nothing&) const = default;
};
// Run the toolchain check in the background; it answers with RustChecked.
struct ToolchainCheck {
  bool operator==(const ToolchainCheck&) const = default;
};
// Run the release check in the background; it answers with UpdateChecked.
struct ReleaseCheck {
  bool operator==(const ReleaseCheck&) const = default;
};
// Deliver every message of this channel, in order, until it is closed and empty.
struct BuildProgress {
  std::shared_ptr<ProgressReceiver> receiver;
  // Two follow-ups are equal when they hand over the same channel.
  bool operator==(const BuildProgress& other) const { return receiver == other.receiver; }
};
// End the run loop.
struct Exit {
  bool operator==(const Exit&) const = default;
};

using FollowUp = std::variant<Nothing, ToolchainCheck, ReleaseCheck, BuildProgress, Exit>;

}  // namespace elvo
