#include "install/stored_files.h"

#include "install/environment.h"
#include "install/file_ops.h"
#include "install/os_error_text.h"
#include "install/temp_entry.h"
#include "install/text.h"
#include "install/wide_text.h"

namespace elvo {
namespace fs = std::filesystem;

Result<std::optional<std::string>> read_optional_text(const fs::path& file) {
  auto content = read_whole_file(file);
  if (!content) {
    if (is_not_found_code(content.error().os_code)) return std::nullopt;
    return fail(wrap("Cannot read " + path_to_utf8(file), std::move(content.error())));
  }
  if (!is_valid_utf8(*content)) {
    return fail(wrap("Cannot read " + path_to_utf8(file), make_error("stream did not contain valid UTF-8")));
  }
  return std::move(*content);
}

Result<void> write_file_atomically(const fs::path& folder, std::string_view name, std::string_view content) {
  if (auto made = create_folders(folder); !made) return made;

  auto temp = create_temp_file(folder);
  if (!temp) return fail(std::move(temp.error()));
  const fs::path temp_path = std::move(temp->path);
  const auto give_up = [&](Error error) {
    remove_file_quietly(temp_path);
    return fail(std::move(error));
  };
  const auto at_temp_path = [&](Error error) { return with_suffix(std::move(error), " at path " + quoted_path(temp_path)); };

  // The data must be on the device before the rename: otherwise a power cut can leave the
  // new name pointing at an empty file, and an empty "installed" blocks every later build.
  if (auto written = write_all(*temp->file, content); !written) return give_up(at_temp_path(written.error()));
  if (auto synced = sync_file_data(*temp->file); !synced) return give_up(at_temp_path(synced.error()));
  if (auto closed = close_file(std::move(temp->file)); !closed) return give_up(at_temp_path(closed.error()));

  if (auto replaced = replace_file(temp_path, folder / name); !replaced) {
    return give_up(wrap("failed to persist temporary file", std::move(replaced.error())));
  }
  sync_folder(folder);
  return {};
}

Result<fs::path> disc_image_path(const fs::path& data_dir) {
  auto stored = read_optional_text(data_dir / "disc-path");
  if (!stored) return fail(std::move(stored.error()));
  if (*stored) return path_from_utf8(**stored);
  // Set but empty still counts: the user asked for "no disc image" explicitly.
  if (auto from_env = environment_variable("ELVO_ISO")) return path_from_utf8(*from_env);
  return data_dir / "Elvo (USA).iso";
}

}  // namespace elvo
