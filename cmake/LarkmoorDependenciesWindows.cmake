# The Windows lane's dependencies (included by LarkmoorDependencies.cmake when cross-building).
# scripts/setup.sh cross-built SDL3, glslang, SPIRV-Tools, SPIRV-Cross, GoogleTest and Google
# Benchmark into prefixes of their own and copied the header-only libraries into one include
# folder; deps-windows.cmake names them. Only those prefixes and the mingw sysroot are
# searched, so no header or library of the build machine ends up in a Windows program.
# There is no CURL::libcurl or OpenSSL::Crypto here: WinHTTP and BCrypt stand in for them.

foreach(_var LARKMOOR_WINDOWS_INCLUDE_DIR LARKMOOR_SDL3_PREFIX LARKMOOR_GLSLANG_PREFIX
             LARKMOOR_SPIRV_TOOLS_PREFIX LARKMOOR_SPIRV_CROSS_PREFIX LARKMOOR_GTEST_PREFIX
             LARKMOOR_BENCHMARK_PREFIX)
  if(NOT ${_var} OR NOT EXISTS "${${_var}}")
    message(FATAL_ERROR "${_var} is not set or missing ('${${_var}}'): configure the Windows lane "
                        "with -DLARKMOOR_DEPS_FILE=<cache>/deps-windows.cmake (scripts/setup.sh)")
  endif()
endforeach()
if(NOT LARKMOOR_WINE_RUN)
  set(LARKMOOR_WINE_RUN "${CMAKE_SOURCE_DIR}/scripts/wine-run.sh")
endif()
get_filename_component(_larkmoor_headers_root "${LARKMOOR_WINDOWS_INCLUDE_DIR}" DIRECTORY)
list(APPEND CMAKE_FIND_ROOT_PATH "${LARKMOOR_SDL3_PREFIX}" "${LARKMOOR_GLSLANG_PREFIX}"
     "${LARKMOOR_SPIRV_TOOLS_PREFIX}" "${LARKMOOR_SPIRV_CROSS_PREFIX}" "${LARKMOOR_GTEST_PREFIX}"
     "${LARKMOOR_BENCHMARK_PREFIX}" "${_larkmoor_headers_root}")

find_package(GTest CONFIG REQUIRED)
find_package(benchmark CONFIG REQUIRED)
find_package(glslang CONFIG REQUIRED)
find_package(SPIRV-Tools CONFIG REQUIRED)

# Header-only libraries, one interface target each under the name the Linux lane's packages give.
function(_larkmoor_windows_header_target target alias)
  add_library(${target} INTERFACE)
  target_include_directories(${target} SYSTEM INTERFACE "${LARKMOOR_WINDOWS_INCLUDE_DIR}" ${ARGN})
  add_library(${alias} ALIAS ${target})
endfunction()

_larkmoor_windows_header_target(larkmoor_win_fmt fmt::fmt)
target_compile_definitions(larkmoor_win_fmt INTERFACE FMT_HEADER_ONLY=1)
_larkmoor_windows_header_target(larkmoor_win_spdlog spdlog::spdlog)
target_compile_definitions(larkmoor_win_spdlog INTERFACE SPDLOG_HEADER_ONLY SPDLOG_FMT_EXTERNAL)
target_link_libraries(larkmoor_win_spdlog INTERFACE fmt::fmt)
_larkmoor_windows_header_target(larkmoor_win_tomlplusplus tomlplusplus::tomlplusplus)
target_compile_definitions(larkmoor_win_tomlplusplus INTERFACE TOML_HEADER_ONLY=1)
_larkmoor_windows_header_target(larkmoor_win_nlohmann_json nlohmann_json::nlohmann_json)
_larkmoor_windows_header_target(larkmoor_vulkan_headers larkmoor::vulkan_headers)
_larkmoor_windows_header_target(larkmoor_stb larkmoor::stb "${LARKMOOR_WINDOWS_INCLUDE_DIR}/stb")

# xxHash: its one implementation unit, compiled here (the Linux lane links libxxhash).
set(_xxhash_c "${CMAKE_BINARY_DIR}/larkmoor_xxhash.c")
file(CONFIGURE OUTPUT "${_xxhash_c}" CONTENT
     "#define XXH_STATIC_LINKING_ONLY\n#define XXH_IMPLEMENTATION\n#include <xxhash.h>\n")
add_library(larkmoor_xxhash STATIC "${_xxhash_c}")
target_include_directories(larkmoor_xxhash SYSTEM PUBLIC "${LARKMOOR_WINDOWS_INCLUDE_DIR}")
add_library(larkmoor::xxhash ALIAS larkmoor_xxhash)

# larkmoor_windows_runtime_dlls(<imported targets...>)
# Wine must find the dependencies' DLLs: their folders go on WINEPATH for every program run
# through the emulator (tests, gtest discovery), and the DLLs are copied into the top of the
# build folder, where the programs land, so they start there as they would on Windows.
function(larkmoor_windows_runtime_dlls)
  foreach(_target ${ARGN})
    get_target_property(_dll ${_target} IMPORTED_LOCATION_RELEASE)
    if(NOT _dll)
      get_target_property(_dll ${_target} IMPORTED_LOCATION)
    endif()
    if(NOT _dll OR NOT EXISTS "${_dll}")
      message(FATAL_ERROR "no DLL found for ${_target}")
    endif()
    get_filename_component(_dir "${_dll}" DIRECTORY)
    set_property(GLOBAL APPEND PROPERTY LARKMOOR_WINDOWS_DLL_DIRS "${_dir}")
    file(COPY "${_dll}" DESTINATION "${CMAKE_BINARY_DIR}")
  endforeach()
  get_property(_dirs GLOBAL PROPERTY LARKMOOR_WINDOWS_DLL_DIRS)
  list(REMOVE_DUPLICATES _dirs)
  list(JOIN _dirs ":" _path)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${LARKMOOR_WINE_RUN};${CMAKE_BINARY_DIR}/wine-prefix;${_path}"
      PARENT_SCOPE)
endfunction()
