# The App and the program "Larkmoor Launcher" over every launcher subsystem; included at the end
# of the top folder's configuration, once all components are known, and only where all of them
# are built.
set(_program_dir "${CMAKE_CURRENT_LIST_DIR}")
foreach(_target larkmoor_launcher_app larkmoor_launcher_options larkmoor_launcher_settings
                larkmoor_launcher_install_ui
                larkmoor_launcher_controls
                larkmoor_launcher_install larkmoor_launcher_profiles larkmoor_launcher_update)
  if(NOT TARGET ${_target})
    return()  # include() returns to the caller
  endif()
endforeach()
add_library(larkmoor_launcher_shell STATIC "${_program_dir}/app.cpp"
  "${_program_dir}/app_install.cpp" "${_program_dir}/app_profiles.cpp"
  "${_program_dir}/app_shell.cpp")
target_link_libraries(larkmoor_launcher_shell PUBLIC larkmoor_launcher_app
  larkmoor_launcher_options larkmoor_launcher_settings larkmoor_launcher_controls larkmoor_launcher_install_ui
  larkmoor_launcher_profiles larkmoor_launcher_update)
add_executable(larkmoor_launcher "${_program_dir}/main.cpp")
target_link_libraries(larkmoor_launcher PRIVATE larkmoor_launcher_shell)
set_target_properties(larkmoor_launcher PROPERTIES OUTPUT_NAME "Larkmoor Launcher")
if(WIN32)
  set_target_properties(larkmoor_launcher PROPERTIES WIN32_EXECUTABLE ON)
endif()
# The App's own test in a real window, once the App exists.
if(LARKMOOR_BUILD_TESTS AND EXISTS "${CMAKE_SOURCE_DIR}/tests/launcher/app/app_shell/app_shell_ui_test.cpp")
  larkmoor_add_test(NAME launcher_app_shell_ui_test LABELS ui
    SOURCES "${CMAKE_SOURCE_DIR}/tests/launcher/app/app_shell/app_shell_ui_test.cpp"
    LIBS larkmoor_launcher_shell)
endif()
# A first run end to end: the wizard installs the sample from a dropped image, and the built
# LarkmoorRecomp then runs it.
if(LARKMOOR_BUILD_TESTS AND TARGET LarkmoorRecomp AND TARGET rexgpu-xenos AND
   EXISTS "${CMAKE_SOURCE_DIR}/tests/launcher/app/app_shell/first_run_e2e_test.cpp")
  larkmoor_add_test(NAME launcher_first_run_e2e_test LABELS e2e
    SOURCES "${CMAKE_SOURCE_DIR}/tests/launcher/app/app_shell/first_run_e2e_test.cpp"
            "${CMAKE_SOURCE_DIR}/tests/launcher_install/xdvdfs_writer.cpp"
    LIBS larkmoor_launcher_shell)
  set(_drive "")
  if(WIN32 AND CMAKE_CROSSCOMPILING)
    set(_drive "Z:")  # Under Wine the build's folders are seen through drive Z:
  endif()
  target_compile_definitions(launcher_first_run_e2e_test PRIVATE
    LARKMOOR_SAMPLE_ASSETS_DIR="${_drive}${LARKMOOR_SAMPLE_ASSETS_DIR}"
    LARKMOOR_PROGRAM_PATH="${_drive}$<TARGET_FILE:LarkmoorRecomp>"
    LARKMOOR_PROGRAM_LIBRARY_DIR="${_drive}${CMAKE_BINARY_DIR}"
    LARKMOOR_GPU_PLUGIN_PATH="${_drive}$<TARGET_FILE:rexgpu-xenos>")
  add_dependencies(launcher_first_run_e2e_test LarkmoorRecomp rexgpu-xenos)
endif()
