# The App and the program "Larkmoor Launcher" over every launcher subsystem; included at the end
# of the top folder's configuration, once all components are known, and only where all of them
# are built.
set(_program_dir "${CMAKE_CURRENT_LIST_DIR}")
foreach(_target larkmoor_launcher_app larkmoor_launcher_options larkmoor_launcher_settings
                larkmoor_launcher_controls
                larkmoor_launcher_install larkmoor_launcher_profiles larkmoor_launcher_update)
  if(NOT TARGET ${_target})
    return()  # include() returns to the caller
  endif()
endforeach()
add_library(larkmoor_launcher_shell STATIC "${_program_dir}/app.cpp"
  "${_program_dir}/app_install.cpp" "${_program_dir}/app_shell.cpp")
target_link_libraries(larkmoor_launcher_shell PUBLIC larkmoor_launcher_app
  larkmoor_launcher_options larkmoor_launcher_settings larkmoor_launcher_controls larkmoor_launcher_install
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
