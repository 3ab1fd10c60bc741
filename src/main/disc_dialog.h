// The native file-open dialog that asks for the disc image.
#pragma once

#include <filesystem>
#include <optional>

namespace elvo {

// Modal, no owner, title "Select your Elvo (USA) disc", filter "Disc image (*.iso)"; nullopt on cancel.
std::optional<std::filesystem::path> choose_disc_image();

}  // namespace elvo
