/*
 * Names the game executable for Linux and this build's architecture.
 */
#include "install/installation.h"

namespace elvo {

std::string game_executable_name() { return game_executable_name_for("linux", build_architecture(), ""); }

}  // namespace elvo
