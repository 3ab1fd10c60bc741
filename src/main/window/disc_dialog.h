// The native file-open dialog that asks for the disc image.
#pragma once

#include <QString>
#include <string_view>

#include "main/services.h"

namespace elvo {

// Modal, no owner, no starting folder, one file; one filter "{filter_name} ({pattern})".
IsoChoice choose_iso_file(std::string_view title, std::string_view filter_name, std::string_view pattern);

// What the dialog's answer means, as a path with the system's separators: empty is a cancel; a name the
// toolkit could not decode (an unpaired surrogate, or U+FFFD standing for bytes that are not UTF-8) has no
// UTF-8 form.
IsoChoice iso_choice_from(const QString& chosen);

}  // namespace elvo
