# The built launcher's end-to-end test, once the program's target is known (it is added after
# every launcher subsystem).
if(TARGET larkmoor_launcher AND TARGET launcher_app_e2e_test)
  target_compile_definitions(launcher_app_e2e_test PRIVATE
    LARKMOOR_LAUNCHER_PATH="${LARKMOOR_TEST_DRIVE}$<TARGET_FILE:larkmoor_launcher>")
  add_dependencies(launcher_app_e2e_test larkmoor_launcher)
endif()
# The App in-process, over the program's library.
if(TARGET larkmoor_launcher_shell)
  larkmoor_add_test(NAME launcher_app_object_test LABELS unit
                    SOURCES "${CMAKE_CURRENT_LIST_DIR}/object/app_object_test.cpp"
                    LIBS larkmoor_launcher_shell)
endif()
