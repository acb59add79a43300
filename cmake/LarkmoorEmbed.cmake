# larkmoor_embed(<target> <symbol> <file>)
# Links the bytes of <file> into <target> through the assembler's .incbin, so large assets
# cost nothing at configure time. Declare them in C++ with
#   extern "C" const unsigned char <symbol>[]; extern "C" const unsigned char <symbol>_end[];
function(larkmoor_embed target symbol file)
  get_filename_component(_abs "${file}" ABSOLUTE)
  if(WIN32)
    set(_section ".section .rdata,\"dr\"")
  else()
    set(_section ".section .note.GNU-stack,\"\",@progbits\n.section .rodata")
  endif()
  set(_asm "${CMAKE_CURRENT_BINARY_DIR}/embed_${symbol}.S")
  file(CONFIGURE OUTPUT "${_asm}" CONTENT
"${_section}
  .global ${symbol}
  .global ${symbol}_end
  .balign 16
${symbol}:
  .incbin \"${_abs}\"
${symbol}_end:
  .byte 0
" @ONLY)
  set_source_files_properties("${_asm}" PROPERTIES OBJECT_DEPENDS "${_abs}")
  target_sources(${target} PRIVATE "${_asm}")
endfunction()
