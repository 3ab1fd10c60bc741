// The whole window's content as plain values: what view computes and the window applies.
#pragma once

#include <string>
#include <string_view>

namespace elvo {

inline constexpr std::string_view WINDOW_TITLE_TEXT = "Elvo Launcher";
inline constexpr std::string_view CHOOSE_ISO_LABEL = "Choose ISO…";
inline constexpr std::string_view CHECK_FOR_UPDATES_LABEL = "Check for updates";
inline constexpr std::string_view UPDATE_AND_BUILD_LABEL = "Update and build";
inline constexpr std::string_view PLAY_LABEL = "Play";

// One button: its label, whether it is in the window at all, and whether a click sends its message.
struct ButtonScreen {
  std::string label;
  bool shown = true;
  bool enabled = false;

  bool operator==(const ButtonScreen&) const = default;
};

struct Screen {
  std::string title{WINDOW_TITLE_TEXT};  // the heading inside the window
  std::string rust_status;               // the toolchain line
  ButtonScreen get_rust;                 // "Get Rust (rustup.rs)", shown only while a tool is missing
  std::string disc_line;
  ButtonScreen choose_iso;
  ButtonScreen check_for_updates;
  bool status_shown = false;
  std::string status;  // may hold line feeds
  bool log_shown = false;
  std::string log_text;  // UTF-8, no CR, no final line feeds
  bool update_line_shown = false;
  std::string update_line;  // "{verdict}: {tag}"
  ButtonScreen update_and_build;
  ButtonScreen play;

  bool operator==(const Screen&) const = default;
};

}  // namespace elvo
