// The native file-open dialog that asks for the disc image.
#pragma once

#include <string_view>

#include "main/services.h"

namespace elvo {

// Modal, no owner, no starting folder, one file; one filter "{filter_name} ({pattern})".
IsoChoice choose_iso_file(std::string_view title, std::string_view filter_name, std::string_view pattern);

}  // namespace elvo
