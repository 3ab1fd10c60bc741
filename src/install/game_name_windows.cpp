/*
 * Names the game executable for Windows, passing ".exe", and this build's architecture.
 */
#include "install/installation.h"

namespace elvo {

std::string game_executable_name() { return game_executable_name_for("windows", build_architecture(), ".exe"); }

}  // namespace elvo
