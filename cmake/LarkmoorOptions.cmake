# Warnings and sanitizers for our own code. Third-party code compiled here (ImGui) turns the
# warnings off on its own target.
# Vulkan structures are filled as `VkFoo foo{VK_STRUCTURE_TYPE_FOO}`; the rest are zero on purpose.
add_compile_options(-Wall -Wextra -Wno-missing-field-initializers)

if(LARKMOOR_ASAN AND LARKMOOR_TSAN)
  message(FATAL_ERROR "LARKMOOR_ASAN and LARKMOOR_TSAN cannot be combined")
endif()
if(LARKMOOR_ASAN)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(LARKMOOR_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
# The fuzz tree (tests/fuzz): clang's libFuzzer over code built with coverage, ASan and UBSan.
# UBSan's vptr check stays off: glslang's classes carry no RTTI.
if(LARKMOOR_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "LARKMOOR_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  if(LARKMOOR_ASAN OR LARKMOOR_TSAN)
    message(FATAL_ERROR "LARKMOOR_FUZZ brings its own sanitizers")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=vptr
                      -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# The programs' file names differ by platform; code asks LARKMOOR_EXE_SUFFIX for it.
if(WIN32)
  set(LARKMOOR_EXE_SUFFIX ".exe")
else()
  set(LARKMOOR_EXE_SUFFIX "")
endif()
