/*
 * Computes the window's texts and button states from the launcher state, changing nothing in it.
 * The one outside input is the disc file test, which the one-argument view() fills with the real
 * file system. Raw log bytes are decoded and their line ends normalised on every call that has a
 * log.
 */
#include "main/view.h"

#include <algorithm>
#include <string>

#include "install/text.h"
#include "main/path_text.h"

namespace elvo {

namespace {

ButtonScreen button(std::string_view label, bool enabled) { return ButtonScreen{std::string(label), true, enabled}; }

std::string_view url_host(std::string_view url) {
  if (auto scheme_end = url.find("://"); scheme_end != std::string_view::npos) url.remove_prefix(scheme_end + 3);
  return url.substr(0, url.find_first_of("/:?#"));
}

}  // namespace

std::string get_rust_label() { return "Get Rust (" + std::string(url_host(RUST_INSTALLER_URL)) + ")"; }

std::string log_text(std::string_view log) {
  std::string text = decode_utf8_lossy(log);
  // Compacted in place: CR LF becomes one LF, and a lone CR (a redrawn progress line) a line of its own.
  std::size_t from = text.find('\r');
  if (from != std::string::npos) {
    std::size_t to = from;
    // For "a\r\nb\rc" the pieces a, b and c move to 0, 2 and 4, each CR writes one LF, and six
    // bytes become "a\nb\nc", five. A text ending in CR leaves through this condition, not the
    // break.
    while (from < text.size()) {
      const std::size_t cr = text.find('\r', from);
      const std::size_t end = cr == std::string::npos ? text.size() : cr;
      // `to` never passes `from`, so a forward copy is safe.
      std::copy(text.begin() + from, text.begin() + end, text.begin() + to);
      to += end - from;
      if (cr == std::string::npos) break;
      text[to++] = '\n';
      from = cr + 1;
      if (from < text.size() && text[from] == '\n') ++from;
    }
    text.resize(to);
  }
  // With nothing but line feeds, or no text, the search gives npos; adding 1 wraps to 0 and
  // everything is erased.
  text.erase(text.find_last_not_of('\n') + 1);
  return text;
}

Screen view(const LauncherState& state, const FileTest& disc_ready) {
  const bool idle = state.busy == Activity::Idle;
  const bool building = state.busy == Activity::Building;
  // Asked afresh each time: the file may have been deleted since it was chosen.
  const bool disc_is_ready = !state.disc_path.empty() && disc_ready(state.disc_path);

  // The title is not set below, so it keeps the default of Screen.
  Screen screen;
  screen.rust_status = state.rust_status;
  screen.get_rust = ButtonScreen{get_rust_label(), state.rust_missing, true};
  screen.disc_line =
      disc_is_ready ? "Disc: " + path_display_text(state.disc_path) : "Choose your Elvo (USA) disc image.";
  screen.choose_iso = button(CHOOSE_ISO_LABEL, !building);
  screen.check_for_updates = button(CHECK_FOR_UPDATES_LABEL, idle);
  screen.status_shown = !state.status.empty();
  screen.status = state.status;
  screen.log_shown = state.log.has_value();
  if (state.log) screen.log_text = log_text(*state.log);
  // The tag outlives the start of a build, so idle is what hides the line meanwhile.
  screen.update_line_shown = idle && state.latest_tag.has_value();
  if (screen.update_line_shown) {
    const bool up_to_date = state.installation && state.installation->revision == *state.latest_tag;
    screen.update_line = std::string(up_to_date ? "Up to date" : "New version available") + ": " + *state.latest_tag;
  }
  // The same conditions as in the UpdateAndBuild handler; if they drift apart, an enabled button
  // could do nothing.
  screen.update_and_build =
      button(UPDATE_AND_BUILD_LABEL, idle && state.rust_ok && state.latest_tag.has_value() && disc_is_ready);
  screen.play = button(PLAY_LABEL, !building && state.installation.has_value());
  return screen;
}

Screen view(const LauncherState& state) { return view(state, is_existing_regular_file); }

}  // namespace elvo
