# Finds every dependency and gives it one target name our components link against:
#   larkmoor::sdl3 larkmoor::imgui larkmoor::nanosvg larkmoor::stb larkmoor::xxhash
#   larkmoor::vulkan_headers larkmoor::glslang larkmoor::spirv_tools
#   tomlplusplus::tomlplusplus spdlog::spdlog fmt::fmt nlohmann_json::nlohmann_json
#   CURL::libcurl OpenSSL::Crypto GTest::gtest GTest::gmock benchmark::benchmark
# SDL3, ImGui, nanosvg and the fonts come from the dependency prefix that scripts/setup.sh
# prepares; LARKMOOR_DEPS_FILE names the file it writes there. The Windows lane finds the rest
# in its own prefix too (LarkmoorDependenciesWindows.cmake); it has no CURL or OpenSSL target.

if(LARKMOOR_DEPS_FILE)
  if(NOT EXISTS "${LARKMOOR_DEPS_FILE}")
    message(FATAL_ERROR "LARKMOOR_DEPS_FILE does not exist: ${LARKMOOR_DEPS_FILE} (run scripts/setup.sh)")
  endif()
  include("${LARKMOOR_DEPS_FILE}")
endif()

find_package(Threads REQUIRED)

if(WIN32)
  # The Windows lane: everything from its own prefix, nothing from the build machine's /usr.
  include(LarkmoorDependenciesWindows)
else()
  find_package(PkgConfig REQUIRED)

  find_package(fmt REQUIRED)
  find_package(spdlog REQUIRED)
  find_package(tomlplusplus REQUIRED)
  find_package(nlohmann_json REQUIRED)
  find_package(CURL REQUIRED)
  find_package(OpenSSL REQUIRED)
  find_package(GTest REQUIRED)
  find_package(benchmark REQUIRED)
  find_package(glslang REQUIRED)
  find_package(SPIRV-Tools REQUIRED)
  find_package(VulkanHeaders QUIET)

  # xxHash ships only a pkg-config file.
  pkg_check_modules(LARKMOOR_XXHASH REQUIRED IMPORTED_TARGET libxxhash)
  add_library(larkmoor::xxhash ALIAS PkgConfig::LARKMOOR_XXHASH)

  # Vulkan is loaded at run time (libvulkan.so.1 / vulkan-1.dll); code needs only the headers.
  if(TARGET Vulkan::Headers)
    add_library(larkmoor::vulkan_headers ALIAS Vulkan::Headers)
  else()
    find_path(LARKMOOR_VULKAN_INCLUDE_DIR vulkan/vulkan.h REQUIRED)
    add_library(larkmoor_vulkan_headers INTERFACE)
    target_include_directories(larkmoor_vulkan_headers SYSTEM INTERFACE ${LARKMOOR_VULKAN_INCLUDE_DIR})
    add_library(larkmoor::vulkan_headers ALIAS larkmoor_vulkan_headers)
  endif()

  find_path(LARKMOOR_STB_INCLUDE_DIR stb_image.h PATH_SUFFIXES stb REQUIRED)
  add_library(larkmoor_stb INTERFACE)
  target_include_directories(larkmoor_stb SYSTEM INTERFACE ${LARKMOOR_STB_INCLUDE_DIR})
  add_library(larkmoor::stb ALIAS larkmoor_stb)
endif()

add_library(larkmoor_glslang INTERFACE)
target_link_libraries(larkmoor_glslang INTERFACE glslang::glslang glslang::SPIRV
                                                 glslang::glslang-default-resource-limits)
add_library(larkmoor::glslang ALIAS larkmoor_glslang)
add_library(larkmoor::spirv_tools ALIAS SPIRV-Tools-static)

# SDL3 (built by setup.sh into the prefix).
if(LARKMOOR_SDL3_PREFIX)
  list(PREPEND CMAKE_PREFIX_PATH "${LARKMOOR_SDL3_PREFIX}")
endif()
find_package(SDL3 3.2 REQUIRED CONFIG COMPONENTS SDL3-shared)
add_library(larkmoor::sdl3 ALIAS SDL3::SDL3-shared)
if(WIN32)
  larkmoor_windows_runtime_dlls(SDL3::SDL3-shared)
endif()

# nanosvg, header-only.
find_path(LARKMOOR_NANOSVG_INCLUDE nanosvg.h HINTS "${LARKMOOR_NANOSVG_INCLUDE_DIR}"
          PATH_SUFFIXES nanosvg REQUIRED)
add_library(larkmoor_nanosvg INTERFACE)
target_include_directories(larkmoor_nanosvg SYSTEM INTERFACE ${LARKMOOR_NANOSVG_INCLUDE})
add_library(larkmoor::nanosvg ALIAS larkmoor_nanosvg)

# Dear ImGui, compiled here from its sources with the backends we use.
if(NOT LARKMOOR_IMGUI_SOURCE_DIR OR NOT EXISTS "${LARKMOOR_IMGUI_SOURCE_DIR}/imgui.h")
  message(FATAL_ERROR "Dear ImGui sources not found (LARKMOOR_IMGUI_SOURCE_DIR='${LARKMOOR_IMGUI_SOURCE_DIR}'); run scripts/setup.sh")
endif()
file(STRINGS "${LARKMOOR_IMGUI_SOURCE_DIR}/imgui.h" _imgui_version_line REGEX "^#define IMGUI_VERSION ")
if(NOT _imgui_version_line MATCHES "\"1\\.92")
  message(FATAL_ERROR "Dear ImGui 1.92 is required, found: ${_imgui_version_line}")
endif()
set(_imgui ${LARKMOOR_IMGUI_SOURCE_DIR})
add_library(larkmoor_imgui STATIC
  ${_imgui}/imgui.cpp ${_imgui}/imgui_draw.cpp ${_imgui}/imgui_tables.cpp
  ${_imgui}/imgui_widgets.cpp ${_imgui}/imgui_demo.cpp
  ${_imgui}/backends/imgui_impl_sdl3.cpp ${_imgui}/backends/imgui_impl_sdlrenderer3.cpp)
if(WIN32)
  target_sources(larkmoor_imgui PRIVATE ${_imgui}/backends/imgui_impl_dx11.cpp)
  target_link_libraries(larkmoor_imgui PUBLIC d3d11 d3dcompiler dxgi)
endif()
target_include_directories(larkmoor_imgui SYSTEM PUBLIC ${_imgui} ${_imgui}/backends)
target_link_libraries(larkmoor_imgui PUBLIC SDL3::SDL3-shared)
target_compile_options(larkmoor_imgui PRIVATE -w)
add_library(larkmoor::imgui ALIAS larkmoor_imgui)

# Fonts the launcher embeds.
if(NOT LARKMOOR_FONTS_DIR OR NOT EXISTS "${LARKMOOR_FONTS_DIR}/SourceSans3_400Regular.ttf")
  message(FATAL_ERROR "Fonts not found (LARKMOOR_FONTS_DIR='${LARKMOOR_FONTS_DIR}'); run scripts/setup.sh")
endif()

# Published shader sources the renderer's scaling and antialiasing passes compile at start:
# AMD's FSR 1 headers and the SMAA reference shader with its area and search textures, taken
# by scripts/setup.sh out of Debian's source packages. The shader texts are embedded into the
# renderer; the two texture headers are included where the textures are made.
foreach(_shader_file "${LARKMOOR_FSR1_SHADERS_DIR}/ffx_a.h" "${LARKMOOR_FSR1_SHADERS_DIR}/ffx_fsr1.h"
        "${LARKMOOR_SMAA_SHADERS_DIR}/SMAA.hlsl" "${LARKMOOR_SMAA_SHADERS_DIR}/AreaTex.h"
        "${LARKMOOR_SMAA_SHADERS_DIR}/SearchTex.h")
  if(NOT LARKMOOR_FSR1_SHADERS_DIR OR NOT LARKMOOR_SMAA_SHADERS_DIR OR NOT EXISTS "${_shader_file}")
    message(FATAL_ERROR "Published shader source not found: ${_shader_file} "
                        "(LARKMOOR_FSR1_SHADERS_DIR, LARKMOOR_SMAA_SHADERS_DIR); run scripts/setup.sh")
  endif()
endforeach()
add_library(larkmoor_published_shaders INTERFACE)
target_include_directories(larkmoor_published_shaders SYSTEM INTERFACE "${LARKMOOR_SMAA_SHADERS_DIR}")
add_library(larkmoor::published_shaders ALIAS larkmoor_published_shaders)
