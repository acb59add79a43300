# The built launcher's end-to-end test, once the program's target is known (it is added after
# every launcher subsystem).
# It runs alone: a window of a test running beside it could take the keyboard focus from the
# launcher, and the keys it is sent would go there.
if(TARGET larkmoor_launcher)
  set(_update_tests "${CMAKE_SOURCE_DIR}/tests/launcher_update")
  set(_update_server "${CMAKE_BINARY_DIR}/tests/launcher_update")
  add_executable(launcher_program_e2e_test
                 "${CMAKE_CURRENT_LIST_DIR}/program/launcher_run_e2e_test.cpp"
                 "${CMAKE_CURRENT_LIST_DIR}/program/launcher_first_start_e2e_test.cpp"
                 "${CMAKE_CURRENT_LIST_DIR}/program/launcher_update_restart_e2e_test.cpp"
                 "${CMAKE_CURRENT_LIST_DIR}/program/launcher_lost_display_e2e_test.cpp"
                 "${CMAKE_CURRENT_LIST_DIR}/program/launcher_closing_e2e_test.cpp"
                 "${_update_tests}/support/update_test_support.cpp"
                 "${_update_tests}/support/silent_server.cpp"
                 "${CMAKE_SOURCE_DIR}/tests/launcher_install/xdvdfs_writer.cpp")
  target_include_directories(launcher_program_e2e_test PRIVATE "${_update_tests}"
                             "${CMAKE_SOURCE_DIR}")
  target_link_libraries(launcher_program_e2e_test PRIVATE larkmoor_os larkmoor_profile_store
                        larkmoor_launcher_update larkmoor::stb GTest::gmock GTest::gtest_main
                        Threads::Threads)
  if(WIN32)
    target_link_libraries(launcher_program_e2e_test PRIVATE ws2_32)  # the silent server
  endif()
  target_compile_definitions(launcher_program_e2e_test PRIVATE
    LARKMOOR_LAUNCHER_PATH="${LARKMOOR_TEST_DRIVE}$<TARGET_FILE:larkmoor_launcher>"
    LARKMOOR_FAKE_GAME_PATH="${LARKMOOR_TEST_DRIVE}$<TARGET_FILE:launcher_fake_game>"
    LARKMOOR_UPDATE_SERVER_STATE="${LARKMOOR_TEST_DRIVE}${_update_server}/server-state"
    LARKMOOR_UPDATE_SERVER_ROOT="${LARKMOOR_TEST_DRIVE}${_update_server}/server-root")
  # Keys the synthetic input has no call for, and the pressing of a box's button, come from
  # xdotool: a program of the build machine, in both lanes (Wine starts Linux programs too).
  find_program(LARKMOOR_XDOTOOL xdotool)
  if(LARKMOOR_XDOTOOL)
    target_compile_definitions(launcher_program_e2e_test PRIVATE
      LARKMOOR_XDOTOOL_PATH="${LARKMOOR_TEST_DRIVE}${LARKMOOR_XDOTOOL}")
  endif()
  # Another X client that destroys the launcher's window (Linux).
  if(TARGET larkmoor_x_window_destroyer)
    target_compile_definitions(launcher_program_e2e_test PRIVATE
      LARKMOOR_X_WINDOW_DESTROYER_PATH="$<TARGET_FILE:larkmoor_x_window_destroyer>")
    add_dependencies(launcher_program_e2e_test larkmoor_x_window_destroyer)
  endif()
  # The sample title, put on a disc image that the launcher's first run extracts.
  if(DEFINED LARKMOOR_SAMPLE_ASSETS_DIR)
    target_compile_definitions(launcher_program_e2e_test PRIVATE
      LARKMOOR_SAMPLE_ASSETS_DIR="${LARKMOOR_TEST_DRIVE}${LARKMOOR_SAMPLE_ASSETS_DIR}")
    if(TARGET larkmoor_sample_assets)
      add_dependencies(launcher_program_e2e_test larkmoor_sample_assets)
    endif()
  endif()
  # A display server of the test's own, for the launcher's start on a late display and for the
  # end of the display under a running worker (Linux).
  find_program(LARKMOOR_XVFB Xvfb)
  if(LARKMOOR_XVFB AND NOT WIN32)
    target_compile_definitions(launcher_program_e2e_test PRIVATE
      LARKMOOR_XVFB_PATH="${LARKMOOR_XVFB}")
  endif()
  add_dependencies(launcher_program_e2e_test larkmoor_launcher launcher_fake_game
                   launcher_update_server_program)
  set(_workdir "${CMAKE_CURRENT_BINARY_DIR}/launcher_program_e2e_test.work")
  file(MAKE_DIRECTORY "${_workdir}")
  gtest_discover_tests(launcher_program_e2e_test WORKING_DIRECTORY "${_workdir}"
    DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS e2e TIMEOUT 300 RUN_SERIAL TRUE FIXTURES_REQUIRED launcher_update_server)
  # Twenty plays of the stand-in game beside busy threads, a key sent for each: a crash as a
  # play starts that showed only now and then. Its own program, of one to two minutes, labelled
  # slow too; it runs alone with the other program tests.
  add_executable(launcher_play_loop_e2e_test
                 "${CMAKE_CURRENT_LIST_DIR}/program/launcher_play_loop_e2e_test.cpp")
  target_link_libraries(launcher_play_loop_e2e_test PRIVATE larkmoor_os larkmoor_profile_store
                        GTest::gmock GTest::gtest_main Threads::Threads)
  larkmoor_sanitizer_defaults(launcher_play_loop_e2e_test)
  target_compile_definitions(launcher_play_loop_e2e_test PRIVATE
    LARKMOOR_LAUNCHER_PATH="${LARKMOOR_TEST_DRIVE}$<TARGET_FILE:larkmoor_launcher>"
    LARKMOOR_FAKE_GAME_PATH="${LARKMOOR_TEST_DRIVE}$<TARGET_FILE:launcher_fake_game>")
  add_dependencies(launcher_play_loop_e2e_test larkmoor_launcher launcher_fake_game)
  set(_workdir "${CMAKE_CURRENT_BINARY_DIR}/launcher_play_loop_e2e_test.work")
  file(MAKE_DIRECTORY "${_workdir}")
  gtest_discover_tests(launcher_play_loop_e2e_test WORKING_DIRECTORY "${_workdir}"
    DISCOVERY_TIMEOUT 120 PROPERTIES LABELS "e2e;slow" TIMEOUT 600 RUN_SERIAL TRUE)
  # The launcher on the two-monitor screen scripts/test.sh starts (under Wine the wrapper runs
  # the test there, in a prefix of its own).
  larkmoor_add_test(NAME launcher_two_monitors_e2e_test LABELS e2e
                    SOURCES "${CMAKE_CURRENT_LIST_DIR}/program/launcher_two_monitors_e2e_test.cpp"
                    LIBS larkmoor_os larkmoor_profile_store
                    ENVIRONMENT "LARKMOOR_SCREEN=two-monitors")
  target_compile_definitions(launcher_two_monitors_e2e_test PRIVATE
    LARKMOOR_LAUNCHER_PATH="${LARKMOOR_TEST_DRIVE}$<TARGET_FILE:larkmoor_launcher>"
    LARKMOOR_FAKE_GAME_PATH="${LARKMOOR_TEST_DRIVE}$<TARGET_FILE:launcher_fake_game>")
  add_dependencies(launcher_two_monitors_e2e_test larkmoor_launcher launcher_fake_game)
endif()
# The App in-process, over the program's library.
if(TARGET larkmoor_launcher_shell)
  larkmoor_add_test(NAME launcher_app_object_test LABELS unit
                    SOURCES "${CMAKE_CURRENT_LIST_DIR}/object/app_object_test.cpp"
                    LIBS larkmoor_launcher_shell)
endif()
# The App with a profile store in the test's own folders.
if(TARGET larkmoor_launcher_shell)
  larkmoor_add_test(NAME launcher_app_profiles_test LABELS unit
                    SOURCES "${CMAKE_CURRENT_LIST_DIR}/object/app_profiles_test.cpp"
                            "${CMAKE_SOURCE_DIR}/tests/launcher_profiles/profiles_fixture.cpp"
                    LIBS larkmoor_launcher_shell larkmoor::stb)
endif()
