// The real engine behind the services; the only file of the window side that names engine operations.
#include <utility>

#include "install/build.h"
#include "install/installation.h"
#include "install/stored_files.h"
#include "main/build_worker.h"
#include "main/services.h"

namespace elvo {

// The two desktop operations come in from the caller, with types taken from the Services members
// they fill, so a changed signature there carries over here. The rest is bound to engine
// functions.
Services production_services(decltype(Services::choose_iso_file) choose_iso_file,
                             decltype(Services::open_browser) open_browser) {
  Services services;
  services.read_installation = [](const std::filesystem::path& data_dir) { return read_installation(data_dir); };
  services.disc_image_path = [](const std::filesystem::path& data_dir) { return disc_image_path(data_dir); };
  services.write_file_atomically = [](const std::filesystem::path& folder, std::string_view name,
                                      std::string_view content) {
    return write_file_atomically(folder, name, content);
  };
  // Both tests answer false for an empty path before they touch the file system.
  services.exists = path_exists;
  services.is_regular_file = is_existing_regular_file;
  services.launch_game = [](const std::filesystem::path& data_dir) { return launch_game(data_dir); };
  services.choose_iso_file = std::move(choose_iso_file);
  services.open_browser = std::move(open_browser);
  services.start_build_worker = [](const std::filesystem::path& data_dir, const std::filesystem::path& disc_path,
                                   const std::string& tag) {
    // The worker is handed the build as a function, which it calls with the folder, disc, release
    // and a sink for progress. The inner lambda captures nothing, so it holds no reference to this
    // call's arguments. production_engine replaces this member with one that also passes its
    // endpoints to update_and_build.
    return start_build_worker(data_dir, disc_path, tag,
                              [](const std::filesystem::path& dir, const std::filesystem::path& disc,
                                 const std::string& release, const ProgressSink& sink) {
                                return update_and_build(dir, disc, release, sink);
                              });
  };
  return services;
}

}  // namespace elvo
