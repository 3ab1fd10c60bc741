// Services for the window core's tests: the real engine on real folders, with the two desktop parts
// (file dialog, browser) and the build pipeline answered by the test.
#pragma once

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "install/installation.h"
#include "install/stored_files.h"
#include "main/build_worker.h"
#include "main/services.h"
#include "main/window/production_engine.h"

namespace elvo::test {

// What the user and the desktop answer, and what was asked of them.
struct Desktop {
  IsoChoice dialog_answer = IsoCancelled{};
  std::vector<std::tuple<std::string, std::string, std::string>> dialogs;  // title, filter name, pattern
  Result<void> browser_answer = {};
  std::vector<std::string> opened;
  BuildFunction build = [](const std::filesystem::path&, const std::filesystem::path&, const std::string&,
                           const ProgressSink&) -> Result<void> { return {}; };
  std::vector<std::tuple<std::filesystem::path, std::filesystem::path, std::string>> builds;  // inputs
  int installation_reads = 0;
  int disc_path_reads = 0;
};

// The production wiring, with the desktop and the build answered by `desktop` and the reads counted.
inline Services engine_services(Desktop& desktop) {
  Services services = production_engine().services;
  services.choose_iso_file = [&desktop](std::string_view title, std::string_view filter, std::string_view pattern) {
    desktop.dialogs.emplace_back(title, filter, pattern);
    return desktop.dialog_answer;
  };
  services.open_browser = [&desktop](std::string_view url) {
    desktop.opened.emplace_back(url);
    return desktop.browser_answer;
  };
  services.read_installation = [&desktop, real = services.read_installation](const std::filesystem::path& data_dir) {
    ++desktop.installation_reads;
    return real(data_dir);
  };
  services.disc_image_path = [&desktop, real = services.disc_image_path](const std::filesystem::path& data_dir) {
    ++desktop.disc_path_reads;
    return real(data_dir);
  };
  services.start_build_worker = [&desktop](const std::filesystem::path& data_dir,
                                           const std::filesystem::path& disc_path, const std::string& tag) {
    desktop.builds.emplace_back(data_dir, disc_path, tag);
    return start_build_worker(data_dir, disc_path, tag, desktop.build);
  };
  return services;
}

}  // namespace elvo::test
