// Everything boot and update reach outside the state: the engine and the desktop, as plain functions.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "install/error.h"
#include "install/installation.h"

namespace elvo {

class ProgressReceiver;

// The file-open dialog was closed without a choice.
struct IsoCancelled {
  bool operator==(const IsoCancelled&) const = default;
};
// The chosen path has no UTF-8 form (Windows: an unpaired surrogate).
struct IsoNotUtf8 {
  bool operator==(const IsoNotUtf8&) const = default;
};
using IsoChoice = std::variant<IsoCancelled, std::filesystem::path, IsoNotUtf8>;

// True when the path names an existing regular file (links followed); every error counts as false.
using FileTest = std::function<bool(const std::filesystem::path&)>;

// Each member has the contract of the engine or desktop operation of the same name.
struct Services {
  // The installation record; nullopt when there is none.
  std::function<Result<std::optional<Installation>>(const std::filesystem::path& data_dir)> read_installation;
  // The disc image the launcher starts with.
  std::function<Result<std::filesystem::path>(const std::filesystem::path& data_dir)> disc_image_path;
  // Replaces folder/name with content in one step.
  std::function<Result<void>(const std::filesystem::path& folder, std::string_view name, std::string_view content)>
      write_file_atomically;
  // True when something exists at the path (links followed); errors count as false.
  std::function<bool(const std::filesystem::path&)> exists;
  FileTest is_regular_file;
  // Starts the installed game without waiting for it.
  std::function<Result<void>(const std::filesystem::path& data_dir)> launch_game;
  // The native, modal file-open dialog with the given title and one filter ("Disc image", "*.iso").
  std::function<IsoChoice(std::string_view title, std::string_view filter_name, std::string_view pattern)>
      choose_iso_file;
  // Opens the address in the default browser; the system error on failure.
  std::function<Result<void>(std::string_view url)> open_browser;
  // Starts a build on its own thread with owned copies; returns the channel's receiving end.
  std::function<std::shared_ptr<ProgressReceiver>(const std::filesystem::path& data_dir,
                                                  const std::filesystem::path& disc_path, const std::string& tag)>
      start_build_worker;
};

// The real file tests of the running system.
bool path_exists(const std::filesystem::path& path);
bool is_existing_regular_file(const std::filesystem::path& path);

}  // namespace elvo
