// The process entry on Linux and other POSIX systems: the arguments are UTF-8 already and
// there is no COM to initialise. The Windows entry (wWinMain) is main_win32.cpp; program.cmake
// builds one of the two.
#include "src/larkmoor_app.h"

int main(int argc, char** argv) { return larkmoor::RunProgram(argc, argv); }
