// Waiting for a file another process writes when it is done.
#pragma once

#include <filesystem>

namespace elvo::test {

// True once `file` exists, looking every 25 ms for up to ten seconds.
bool appears(const std::filesystem::path& file);

}  // namespace elvo::test
