// Downloading a release's source archive and unpacking it safely while it streams.
#pragma once

#include <filesystem>
#include <string_view>

#include "install/endpoints.h"
#include "install/error.h"

namespace elvo {

// Downloads and unpacks the tag's archive into `target` (an existing empty folder); returns the source
// root (the one top-level folder, holding "Cargo.toml"). Every error is under "Downloading release source".
[[nodiscard]] Result<std::filesystem::path> fetch_source_release(std::string_view tag, const std::filesystem::path& target,
                                                   const Endpoints& endpoints = production_endpoints());

}  // namespace elvo
