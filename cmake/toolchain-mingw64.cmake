# Cross build for 64-bit Windows with Debian's mingw-w64 (the posix thread model, so std::thread
# and std::mutex work), test programs run under Wine.
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake \
#     -DLARKMOOR_DEPS_FILE=<cache>/deps-windows.cmake
# The C and C++ runtimes (libgcc, libstdc++, winpthread) are linked statically, so a program
# needs no DLL besides the system's and the dependencies' own (SDL3.dll).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(LARKMOOR_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${LARKMOOR_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LARKMOOR_MINGW_TRIPLE}-g++-posix)
set(CMAKE_ASM_COMPILER ${LARKMOOR_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_RC_COMPILER ${LARKMOOR_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${LARKMOOR_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${LARKMOOR_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

# The linked programs keep their symbols but not the compiler's debug sections: with the
# static runtimes each test program would otherwise carry some 400 MB of them, and the lane's
# build folder would need tens of gigabytes.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--strip-debug")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -Wl,--strip-debug")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -Wl,--strip-debug")

# Only the mingw sysroot and the Windows dependency prefixes (appended to CMAKE_FIND_ROOT_PATH
# by the deps file) are searched for headers, libraries and packages; programs (code
# generators, python) still come from the build machine.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${LARKMOOR_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# No .pc file of the build machine may leak a Linux include folder into the cross build.
set(ENV{PKG_CONFIG_LIBDIR} "")
set(ENV{PKG_CONFIG_PATH} "")

# Test programs (and gtest_discover_tests) run through Wine with a private prefix in the build
# folder; the DLL folders of the dependencies are added by LarkmoorDependencies.cmake.
get_filename_component(_larkmoor_toolchain_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(LARKMOOR_WINE_RUN "${_larkmoor_toolchain_root}/scripts/wine-run.sh")
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${LARKMOOR_WINE_RUN};${CMAKE_BINARY_DIR}/wine-prefix;-")
endif()
