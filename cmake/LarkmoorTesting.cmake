# larkmoor_add_test(NAME <name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>]
#                   [TIMEOUT <seconds>])
# One GoogleTest executable; its tests are discovered into CTest with the given labels
# (unit, gpu, ui, e2e, slow). Each test runs in its own working folder under the build tree.
include(GoogleTest)
enable_testing()

function(larkmoor_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  set(_workdir "${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}.work")
  file(MAKE_DIRECTORY "${_workdir}")
  gtest_discover_tests(${T_NAME}
    WORKING_DIRECTORY "${_workdir}"
    PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
    DISCOVERY_TIMEOUT 120)
endfunction()

# larkmoor_add_bench(NAME <name> SOURCES <files...> [LIBS <targets...>])
# Benchmarks are built with the tree and run by hand; they are not CTest tests.
function(larkmoor_add_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark_main Threads::Threads)
endfunction()
