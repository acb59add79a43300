# The built launcher's end-to-end test, once the program's target is known (it is added after
# every launcher subsystem).
if(TARGET larkmoor_launcher AND TARGET launcher_app_e2e_test)
  target_compile_definitions(launcher_app_e2e_test PRIVATE
    LARKMOOR_LAUNCHER_PATH="${LARKMOOR_TEST_DRIVE}$<TARGET_FILE:larkmoor_launcher>")
  add_dependencies(launcher_app_e2e_test larkmoor_launcher)
endif()
