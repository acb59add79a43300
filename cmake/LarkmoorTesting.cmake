# larkmoor_add_test(NAME <name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>]
#                   [TIMEOUT <seconds>] [RESOURCE_LOCK <lock>] [ENVIRONMENT <name=value>])
# One GoogleTest executable; its tests are discovered into CTest with the given labels
# (unit, gpu, ui, e2e, slow). Each test runs in its own working folder under the build tree.
# Tests that share a RESOURCE_LOCK never run at the same time (tests that each hold a large
# share of the machine's memory).
include(GoogleTest)
enable_testing()

# In a sanitizer build, gives `target` the sanitizers' default options: the suppression files
# of tests/sanitizers, which name only the system's libraries. The test programs and the built
# main program (which the end-to-end tests run) both take them.
function(larkmoor_sanitizer_defaults target)
  if((LARKMOOR_ASAN OR LARKMOOR_TSAN) AND NOT WIN32)
    target_sources(${target} PRIVATE "${CMAKE_SOURCE_DIR}/tests/sanitizers/sanitizer_defaults.cpp")
    set_source_files_properties("${CMAKE_SOURCE_DIR}/tests/sanitizers/sanitizer_defaults.cpp"
      TARGET_DIRECTORY ${target}
      PROPERTIES COMPILE_DEFINITIONS "LARKMOOR_SANITIZER_DIR=\"${CMAKE_SOURCE_DIR}/tests/sanitizers\"")
    target_link_libraries(${target} PRIVATE ${CMAKE_DL_LIBS})
  endif()
endfunction()

function(larkmoor_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT;RESOURCE_LOCK;ENVIRONMENT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  larkmoor_sanitizer_defaults(${T_NAME})
  set(_workdir "${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}.work")
  file(MAKE_DIRECTORY "${_workdir}")
  set(_lock)
  if(T_RESOURCE_LOCK)
    set(_lock RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
  # One more variable for every test of the program, as a modification: the discovered tests'
  # properties go through a script that would split a list.
  set(_environment)
  if(T_ENVIRONMENT)
    string(REGEX REPLACE "^([^=]*)=" "\\1=set:" _set "${T_ENVIRONMENT}")
    set(_environment ENVIRONMENT_MODIFICATION "${_set}")
  endif()
  # The built programs the tests run check every pipeline's SPIR-V, as the tests' own devices do.
  gtest_discover_tests(${T_NAME}
    WORKING_DIRECTORY "${_workdir}"
    PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT} ${_lock}
      ENVIRONMENT "REX_DUDOVU_Z_OROVORAD_VALIDATE_SPIRV=true" ${_environment}
    DISCOVERY_TIMEOUT 120)
endfunction()

# larkmoor_add_bench(NAME <name> SOURCES <files...> [LIBS <targets...>])
# Benchmarks are built with the tree and run by hand; they are not CTest tests.
function(larkmoor_add_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark_main Threads::Threads)
endfunction()

# larkmoor_add_component_tests(<component> [LIBS <targets...>] [EMBED <symbol> <file> ...]
#                              [RESOURCE_LOCK <lock>])
# Builds the test executables of one component from the *_test.cpp files in the current
# folder, one executable per label:
#   *_test.cpp -> <component>_test (unit)      *_gpu_test.cpp -> <component>_gpu_test (gpu)
#   *_ui_test.cpp -> <component>_ui_test (ui)  *_e2e_test.cpp -> <component>_e2e_test (e2e)
#   *_slow_test.cpp -> <component>_slow_test (slow)
# Other .cpp files in the folder (fixtures, helpers) are compiled into every executable.
# RESOURCE_LOCK is given to every test of the component.
function(larkmoor_add_component_tests component)
  cmake_parse_arguments(C "" "RESOURCE_LOCK" "LIBS" ${ARGN})
  file(GLOB _all CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  set(_helpers)
  foreach(_kind gpu ui e2e slow)
    set(_files_${_kind})
  endforeach()
  set(_files_unit)
  foreach(_f ${_all})
    get_filename_component(_n "${_f}" NAME)
    if(_n MATCHES "_(gpu|ui|e2e|slow)_test\\.cpp$")
      list(APPEND _files_${CMAKE_MATCH_1} "${_f}")
    elseif(_n MATCHES "_test\\.cpp$")
      list(APPEND _files_unit "${_f}")
    else()
      list(APPEND _helpers "${_f}")
    endif()
  endforeach()
  foreach(_kind unit gpu ui e2e slow)
    if(_files_${_kind})
      if(_kind STREQUAL "unit")
        set(_name ${component}_test)
      else()
        set(_name ${component}_${_kind}_test)
      endif()
      larkmoor_add_test(NAME ${_name} LABELS ${_kind} SOURCES ${_files_${_kind}} ${_helpers}
                        LIBS ${C_LIBS} RESOURCE_LOCK "${C_RESOURCE_LOCK}")
    endif()
  endforeach()
endfunction()
