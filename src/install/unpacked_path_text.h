// How error texts show a path that an archive entry named.
#pragma once

#include <filesystem>
#include <string>

namespace elvo {

// `path` in double quotes, escaped as the build log's command line is; the part below `target` came from
// the archive, so it is cut as untrusted_text cuts (a path outside `target` is cut whole).
std::string unpacked_path_text(const std::filesystem::path& target, const std::filesystem::path& path);

}  // namespace elvo
