# The built launcher's end-to-end test, once the program's target is known (it is added after
# every launcher subsystem).
# It runs alone: a window of a test running beside it could take the keyboard focus from the
# launcher, and the keys it is sent would go there.
if(TARGET larkmoor_launcher)
  add_executable(launcher_program_e2e_test
                 "${CMAKE_CURRENT_LIST_DIR}/program/launcher_run_e2e_test.cpp")
  target_link_libraries(launcher_program_e2e_test PRIVATE larkmoor_os GTest::gmock
                        GTest::gtest_main Threads::Threads)
  target_compile_definitions(launcher_program_e2e_test PRIVATE
    LARKMOOR_LAUNCHER_PATH="${LARKMOOR_TEST_DRIVE}$<TARGET_FILE:larkmoor_launcher>"
    LARKMOOR_FAKE_GAME_PATH="${LARKMOOR_TEST_DRIVE}$<TARGET_FILE:launcher_fake_game>")
  add_dependencies(launcher_program_e2e_test larkmoor_launcher launcher_fake_game)
  set(_workdir "${CMAKE_CURRENT_BINARY_DIR}/launcher_program_e2e_test.work")
  file(MAKE_DIRECTORY "${_workdir}")
  gtest_discover_tests(launcher_program_e2e_test WORKING_DIRECTORY "${_workdir}"
    PROPERTIES LABELS e2e TIMEOUT 300 RUN_SERIAL TRUE DISCOVERY_TIMEOUT 120)
endif()
# The App in-process, over the program's library.
if(TARGET larkmoor_launcher_shell)
  larkmoor_add_test(NAME launcher_app_object_test LABELS unit
                    SOURCES "${CMAKE_CURRENT_LIST_DIR}/object/app_object_test.cpp"
                    LIBS larkmoor_launcher_shell)
endif()
