// The only file of the window side that names engine operations; everything else takes them from here.
#include "main/window/production_engine.h"

#include <string_view>

#include "install/build.h"
#include "install/installation.h"
#include "install/release.h"
#include "install/stored_files.h"
#include "install/toolchain.h"
#include "main/browser.h"
#include "main/build_worker.h"
#include "main/window/disc_dialog.h"

namespace elvo {

// Nothing is checked, built or launched here: the function only stores callables, which do their
// work when the runner or update calls them.
RuntimeEngine production_engine(const Endpoints& endpoints) {
  RuntimeEngine engine;
  engine.missing_tools = [] { return missing_tools(); };
  // Captured by value because `endpoints` is a reference that may name the default argument's
  // temporary, gone by the time a pool thread makes this call.
  engine.latest_release = [endpoints] { return latest_release(endpoints); };
  Services& services = engine.services;
  services.read_installation = [](const std::filesystem::path& data_dir) { return read_installation(data_dir); };
  services.disc_image_path = [](const std::filesystem::path& data_dir) { return disc_image_path(data_dir); };
  services.write_file_atomically = [](const std::filesystem::path& folder, std::string_view name,
                                      std::string_view content) {
    return write_file_atomically(folder, name, content);
  };
  services.exists = path_exists;
  services.is_regular_file = is_existing_regular_file;
  services.launch_game = [](const std::filesystem::path& data_dir) { return launch_game(data_dir); };
  services.choose_iso_file = choose_iso_file;
  // A view need not end in a null, so the URL is first copied into a string of its own.
  services.open_browser = [](std::string_view url) { return open_in_browser(std::string(url)); };
  services.start_build_worker = [endpoints](const std::filesystem::path& data_dir,
                                            const std::filesystem::path& disc_path, const std::string& tag) {
    // The worker's callback has four parameters and update_and_build takes five, so this lambda
    // appends the endpoints. It holds its own copy and so stays valid after this service call has
    // returned.
    return start_build_worker(data_dir, disc_path, tag,
                              [endpoints](const std::filesystem::path& dir, const std::filesystem::path& disc,
                                          const std::string& release, const ProgressSink& sink) {
                                return update_and_build(dir, disc, release, sink, endpoints);
                              });
  };
  return engine;
}

}  // namespace elvo
