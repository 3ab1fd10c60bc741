// The two looks of the window; which one is chosen comes from the system's preference.
#pragma once

namespace elvo {

enum class Theme { Light, Dark };

}  // namespace elvo
