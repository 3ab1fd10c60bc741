/*
 * Applies one message at a time to the launcher state and returns the follow-up work it calls for.
 * A check runs through three messages: CheckForUpdates sets busy to Checking, RustChecked leads on
 * to the release check, and UpdateChecked sets busy back to Idle. A build runs from UpdateAndBuild
 * to BuildFinished in the same way, with BuildOutput filling the log in between. Both starting
 * messages are ignored unless busy is Idle, so a chain that never delivers its last message keeps
 * them blocked.
 */
#include "main/update.h"

#include <string>
#include <utility>

#include "main/path_text.h"
#include "main/progress_channel.h"

namespace elvo {

namespace {

std::string join(const std::vector<std::string>& names, std::string_view separator) {
  std::string joined;
  for (const auto& name : names) {
    if (!joined.empty()) joined += separator;
    joined += name;
  }
  return joined;
}

// One branch per message; a message without a branch does not compile.
struct Handler {
  // A reference, so the const call operators can still change the caller's state.
  LauncherState& state;
  const Services& services;

  FollowUp operator()(CheckForUpdates) const {
    if (state.busy != Activity::Idle) return Nothing{};
    auto record = services.read_installation(state.data_dir);
    if (!record) {
      state.status = error_text(record.error());
      return Nothing{};
    }
    // A record whose game has been deleted leaves nothing to play.
    if (*record && !services.exists((*record)->game_executable)) record->reset();
    state.installation = std::move(*record);
    // Set only after the record was read: a failed read leaves busy at Idle, so the user can try
    // again.
    state.busy = Activity::Checking;
    // Dropped before the check, so that a failed one leaves no old tag for UpdateAndBuild to
    // accept.
    state.latest_tag.reset();
    state.status = "Checking for updates…";
    return ToolchainCheck{};
  }

  FollowUp operator()(RustChecked checked) const {
    state.rust_ok = checked.missing.empty();
    state.rust_missing = !checked.missing.empty();
    state.rust_status = checked.missing.empty()
                            ? std::string("Rust ready.")
                            : "Missing or not working: " + join(checked.missing, ", ") +
                                  ". Install stable Rust, then check again.";
    // The release check follows even when tools are missing; busy stays at Checking until its
    // answer arrives.
    return ReleaseCheck{};
  }

  FollowUp operator()(GetRust) const {
    if (auto opened = services.open_browser(RUST_INSTALLER_URL); !opened) {
      state.status = "Open " + std::string(RUST_INSTALLER_URL) + " in your browser: " + error_text(opened.error());
    }
    return Nothing{};
  }

  FollowUp operator()(UpdateChecked checked) const {
    state.busy = Activity::Idle;
    if (auto* latest = std::get_if<LatestTag>(&checked.result)) {
      state.latest_tag = std::move(latest->tag);
      state.status.clear();
    } else {
      state.status = "Update check failed: " + std::get<CheckFailed>(checked.result).error;
    }
    return Nothing{};
  }

  FollowUp operator()(ChooseIso) const {
    IsoChoice choice = services.choose_iso_file(ISO_DIALOG_TITLE, ISO_FILTER_NAME, ISO_FILTER_PATTERN);
    if (std::holds_alternative<IsoCancelled>(choice)) return Nothing{};
    // Null for the remaining alternative, a name without a UTF-8 form, which then shares the error
    // path below.
    const auto* chosen = std::get_if<std::filesystem::path>(&choice);
    std::optional<std::string> bytes = chosen ? path_utf8(*chosen) : std::nullopt;
    Result<void> saved = bytes ? services.write_file_atomically(state.data_dir, "disc-path", *bytes)
                               : Result<void>(fail("ISO path is not UTF-8"));
    if (!saved) {
      state.status = "Cannot save disc path: " + error_text(saved.error());
      return Nothing{};
    }
    // A successful save implies bytes, and bytes imply that chosen is not null. Saving first keeps
    // the old path in the state when the write fails.
    state.disc_path = *chosen;
    return Nothing{};
  }

  FollowUp operator()(UpdateAndBuild) const {
    // Checked again here because the disc file may have vanished since the button was last drawn
    // as enabled.
    if (state.busy != Activity::Idle || !state.rust_ok || !state.latest_tag ||
        !services.is_regular_file(state.disc_path)) {
      return Nothing{};
    }
    std::string tag = *state.latest_tag;
    state.busy = Activity::Building;
    // Starts an empty log in place of an earlier build's; once it has a value, BuildOutput is kept
    // and the view shows the log box.
    state.log.emplace();
    state.status = "Downloading and building " + tag + "…\nLog: " + build_log_text(state.data_dir);
    return BuildProgress{services.start_build_worker(state.data_dir, state.disc_path, tag)};
  }

  FollowUp operator()(BuildOutput output) const {
    // Output of a build this run never started has nowhere to go.
    if (state.log) append_log(*state.log, output.chunk);
    return Nothing{};
  }

  FollowUp operator()(BuildFinished finished) const {
    state.busy = Activity::Idle;
    std::optional<std::string> failure = std::move(finished.error);
    if (!failure) {
      // Success also needs a readable record: a read error here is reported as a failed build.
      auto record = services.read_installation(state.data_dir);
      if (record) {
        state.installation = std::move(*record);
        state.status = "Build complete. Ready to play.";
        return Nothing{};
      }
      failure = error_text(record.error());
    }
    state.status = "Build failed: " + *failure + "\nLog: " + build_log_text(state.data_dir);
    return Nothing{};
  }

  FollowUp operator()(Play) const {
    if (auto launched = services.launch_game(state.data_dir); !launched) {
      state.status = error_text(launched.error());
    }
    return Nothing{};
  }

  FollowUp operator()(CloseRequested) const {
    if (state.busy == Activity::Building) {
      state.status = "Please wait for the build to finish.\nLog: " + build_log_text(state.data_dir);
      return Nothing{};
    }
    return Exit{};
  }
};

}  // namespace

std::string build_log_text(const std::filesystem::path& data_dir) {
  return path_display_text((data_dir / "build.log").make_preferred());
}

FollowUp update(LauncherState& state, Message message, const Services& services) {
  // Moving the message lets the handlers take its strings over without copying them.
  return std::visit(Handler{state, services}, std::move(message));
}

}  // namespace elvo
