# The main program LarkmoorRecomp: its start-up library and the executable.
#
# larkmoor_startup: the title's application class (larkmoor_app) and start-up (startup: data
# roots, launcher options, derived video settings, renderer profile) on the SDK's frame.
add_library(larkmoor_startup STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/larkmoor_app.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/startup.cpp)
target_link_libraries(larkmoor_startup PUBLIC
  larkmoor_rex_app larkmoor_title larkmoor_renderer larkmoor_pipelines larkmoor_profile_store larkmoor_generated
  zuvuzaduzu larkmoor::sdl3)
if(DEFINED LARKMOOR_SAMPLE_ASSETS_DIR)
  # The build's sample assets: the game data folder when none lies beside the program.
  target_compile_definitions(larkmoor_startup PRIVATE
    LARKMOOR_BUILD_ASSETS_DIR="${LARKMOOR_SAMPLE_ASSETS_DIR}")
endif()

# Over the sample guest program the title's functions behind the host wrappers do not exist.
get_filename_component(_larkmoor_generated_dir "${LARKMOOR_GENERATED_DIR}" REALPATH)
get_filename_component(_larkmoor_sample_dir "${CMAKE_SOURCE_DIR}/generated/default" REALPATH)
if(_larkmoor_generated_dir STREQUAL _larkmoor_sample_dir)
  add_library(larkmoor_sample_title_bodies STATIC
    ${CMAKE_CURRENT_SOURCE_DIR}/sample_title_bodies.cpp)
  target_link_libraries(larkmoor_sample_title_bodies PUBLIC zuvuzaduzu larkmoor_renderer)
  target_link_libraries(larkmoor_startup PUBLIC larkmoor_sample_title_bodies)
endif()

if(WIN32)
  add_executable(LarkmoorRecomp WIN32 ${CMAKE_CURRENT_SOURCE_DIR}/main_win32.cpp)
  target_link_options(LarkmoorRecomp PRIVATE $<$<CXX_COMPILER_ID:GNU,Clang>:-municode>)
  target_link_libraries(LarkmoorRecomp PRIVATE ole32 shell32)
else()
  add_executable(LarkmoorRecomp ${CMAKE_CURRENT_SOURCE_DIR}/main_posix.cpp)
endif()
# Every option registration of the runtime and the title hooks lives in a static initialiser:
# their objects go in whole, so each option exists even where no code refers to its file.
target_sources(LarkmoorRecomp PRIVATE $<TARGET_OBJECTS:larkmoor_title> $<TARGET_OBJECTS:zuvuzaduzu>)
target_link_libraries(LarkmoorRecomp PRIVATE larkmoor_startup)
larkmoor_sanitizer_defaults(LarkmoorRecomp)
# The file is LarkmoorRecomp on Linux and LarkmoorRecomp.exe on Windows (the platform's suffix).
# It lands at the top of the build, beside the launcher, the sample's assets and (in the Windows
# lane) SDL3.dll, so the build folder is a program folder the launcher can start the game from.
set_target_properties(LarkmoorRecomp PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
if(TARGET larkmoor_sample_assets)
  add_dependencies(LarkmoorRecomp larkmoor_sample_assets)
endif()
