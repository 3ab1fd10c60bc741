#include "install/exit_status.h"

namespace elvo {

// A Windows process always ends with an exit code; there are no signals.
std::string signal_name(int) { return {}; }

}  // namespace elvo
