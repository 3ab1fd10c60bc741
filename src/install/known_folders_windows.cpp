#include "install/known_folders.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <string_view>

namespace elvo {
namespace {

std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
  PWSTR buffer = nullptr;
  const HRESULT result = SHGetKnownFolderPath(id, 0, nullptr, &buffer);
  std::optional<std::filesystem::path> folder;
  if (SUCCEEDED(result) && buffer != nullptr) folder = std::filesystem::path(std::wstring_view(buffer));
  // The buffer is the caller's to free, also when the call failed.
  CoTaskMemFree(buffer);
  return folder;
}

}  // namespace

std::optional<std::filesystem::path> local_app_data_folder() { return known_folder(FOLDERID_LocalAppData); }

std::optional<std::filesystem::path> profile_folder() { return known_folder(FOLDERID_Profile); }

}  // namespace elvo
