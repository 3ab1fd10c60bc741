// The launcher's one state record, its messages and what boot/update hand back to the runner.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "install/installation.h"

namespace elvo {

// What is running: nothing, the toolchain and release checks, or the build worker.
enum class Activity { Idle, Checking, Building };

// Everything the window shows and update decides on; owned by the UI thread, changed only by update.
struct LauncherState {
  std::filesystem::path data_dir;
  std::filesystem::path disc_path;
  std::string rust_status;
  std::string status;
  std::optional<std::string> latest_tag;
  std::optional<std::string> log;  // bytes, at most LOG_LIMIT
  std::optional<Installation> installation;
  bool rust_ok = false;
  bool rust_missing = false;
  bool smoke_test = false;
  Activity busy = Activity::Idle;

  bool operator==(const LauncherState&) const = default;
};

// The most build output the window keeps, in bytes.
inline constexpr std::size_t LOG_LIMIT = 32768;
// The log and tag of the smoke-test start.
inline constexpr std::string_view DEMO_LOG = "Build started\nCompiling\nBundling\nBuild complete";
inline constexpr std::string_view DEMO_TAG = "v0.1.0";
// The Rust toolchain installer site that "Get Rust" opens.
inline constexpr std::string_view RUST_INSTALLER_URL = "https://rustup.rs/";

// The ten messages, in their declared order.
struct CheckForUpdates { bool operator==(const CheckForUpdates&) const = default; };
struct RustChecked { std::vector<std::string> missing; bool operator==(const RustChecked&) const = default; };
struct GetRust { bool operator==(const GetRust&) const = default; };
// The two answers of the release check: the newest release's tag, or why it could not be learnt.
struct LatestTag { std::string tag; bool operator==(const LatestTag&) const = default; };
struct CheckFailed { std::string error; bool operator==(const CheckFailed&) const = default; };
struct UpdateChecked {
  std::variant<LatestTag, CheckFailed> result;
  bool operator==(const UpdateChecked&) const = default;
};
struct ChooseIso { bool operator==(const ChooseIso&) const = default; };
struct UpdateAndBuild { bool operator==(const UpdateAndBuild&) const = default; };
struct BuildOutput { std::string chunk; bool operator==(const BuildOutput&) const = default; };
struct BuildFinished {
  std::optional<std::string> error;  // nullopt: success
  bool operator==(const BuildFinished&) const = default;
};
struct Play { bool operator==(const Play&) const = default; };
struct CloseRequested { bool operator==(const CloseRequested&) const = default; };

using Message = std::variant<CheckForUpdates, RustChecked, GetRust, UpdateChecked, ChooseIso, UpdateAndBuild,
                             BuildOutput, BuildFinished, Play, CloseRequested>;

// Appends `bytes` to `log` and keeps only its last LOG_LIMIT bytes.
void append_log(std::string& log, std::string_view bytes);

}  // namespace elvo
