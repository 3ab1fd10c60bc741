// elvo-launcher: everything lives in elvo_window; this file only hands over the command line.
#include "main/window/app_entry.h"

int main(int argc, char** argv) { return elvo::launcher_main(argc, argv); }
