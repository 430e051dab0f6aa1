# Guest programs for the emulated CPUs: R5900 (EE) and R3000 (IOP) assembly with the GNU
# MIPS assembler, C with clang, linked at a fixed address with GNU ld. Each program yields an
# ELF, a raw binary, and a header that embeds the binary for the tests (so that a test run
# under Wine needs no host file paths).
#
# In script mode (cmake -DIN=file -DOUT=header -DSYMBOL=name -P Guest.cmake) it writes the
# embedding header for one file: a byte array SYMBOL with a NUL appended and SYMBOL_size.

if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${IN}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){16})" "\\1\n" bytes "${bytes}")
  file(WRITE "${OUT}.tmp" "// Generated from ${IN}; do not edit.\n#pragma once\n#include <cstddef>\n\n"
       "alignas(16) inline constexpr unsigned char ${SYMBOL}[] = {\n${bytes}0x00};\n"
       "inline constexpr size_t ${SYMBOL}_size = ${size};\n")
  file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${OUT}.tmp")
  return()
endif()

find_program(KOVRA_MIPS_AS mipsel-linux-gnu-as REQUIRED)
find_program(KOVRA_MIPS_LD mipsel-linux-gnu-ld REQUIRED)
find_program(KOVRA_MIPS_OBJCOPY mipsel-linux-gnu-objcopy REQUIRED)
find_program(KOVRA_MIPS_OBJDUMP mipsel-linux-gnu-objdump REQUIRED)
find_program(KOVRA_GUEST_CLANG clang REQUIRED)
set(KOVRA_GUEST_SCRIPT ${CMAKE_CURRENT_LIST_FILE})
set(KOVRA_GUEST_OUTPUT_DIR ${CMAKE_BINARY_DIR}/guest)
# Macros the assembly programs share (.include "name.inc") and the C programs' headers.
set(KOVRA_GUEST_INCLUDE_DIR ${CMAKE_SOURCE_DIR}/tests/guest)
file(GLOB KOVRA_GUEST_INCLUDES CONFIGURE_DEPENDS ${KOVRA_GUEST_INCLUDE_DIR}/*.inc)
file(GLOB KOVRA_GUEST_HEADERS CONFIGURE_DEPENDS ${KOVRA_GUEST_INCLUDE_DIR}/*.h)

# kovra_guest_embed(FILE SYMBOL HEADER): a header embedding FILE as the array SYMBOL.
function(kovra_guest_embed file symbol header)
  add_custom_command(OUTPUT ${header}
    COMMAND ${CMAKE_COMMAND} -DIN=${file} -DOUT=${header} -DSYMBOL=${symbol} -P ${KOVRA_GUEST_SCRIPT}
    DEPENDS ${file} ${KOVRA_GUEST_SCRIPT}
    COMMENT "Embedding ${symbol}" VERBATIM)
endfunction()

# kovra_guest_program(NAME SOURCES src... ADDRESS 0x... CPU ee|iop)
# Builds guest/NAME.elf, guest/NAME.bin and guest/NAME.h (array guest_NAME) under the build
# tree and a target guest_NAME; sets KOVRA_GUEST_<NAME>_ELF, _BIN and _HEADER in the caller.
function(kovra_guest_program name)
  cmake_parse_arguments(G "" "ADDRESS;CPU" "SOURCES" ${ARGN})
  if(NOT G_ADDRESS OR NOT G_SOURCES)
    message(FATAL_ERROR "kovra_guest_program(${name}): SOURCES and ADDRESS are required")
  endif()
  if(G_CPU STREQUAL "iop")
    set(as_flags -march=r3000 -mabi=32)
    set(cc_arch mips1)
  elseif(G_CPU STREQUAL "ee" OR NOT G_CPU)
    # The EABI keeps 64-bit GPRs, so ld/sd and friends assemble as themselves rather than
    # as pairs of word accesses.
    set(as_flags -march=r5900 -mabi=eabi)
    set(cc_arch mips2)
  else()
    message(FATAL_ERROR "kovra_guest_program(${name}): CPU must be ee or iop")
  endif()

  set(dir ${KOVRA_GUEST_OUTPUT_DIR}/${name}.d)
  file(MAKE_DIRECTORY ${dir})
  set(objects)
  foreach(src ${G_SOURCES})
    get_filename_component(base ${src} NAME_WE)
    get_filename_component(ext ${src} LAST_EXT)
    set(obj ${dir}/${base}.o)
    if(ext STREQUAL ".c")
      add_custom_command(OUTPUT ${obj}
        COMMAND ${KOVRA_GUEST_CLANG} --target=mipsel-unknown-none-elf -march=${cc_arch} -mabi=32
                -mno-abicalls -fno-pic -msoft-float -ffreestanding -fno-builtin -O2 -c ${src} -o ${obj}
        DEPENDS ${src} ${KOVRA_GUEST_HEADERS} VERBATIM)
    else()
      add_custom_command(OUTPUT ${obj}
        COMMAND ${KOVRA_MIPS_AS} ${as_flags} -EL -mno-pdr -I ${KOVRA_GUEST_INCLUDE_DIR} -o ${obj} ${src}
        DEPENDS ${src} ${KOVRA_GUEST_INCLUDES} VERBATIM)
    endif()
    list(APPEND objects ${obj})
  endforeach()

  set(elf ${KOVRA_GUEST_OUTPUT_DIR}/${name}.elf)
  set(bin ${KOVRA_GUEST_OUTPUT_DIR}/${name}.bin)
  set(header ${KOVRA_GUEST_OUTPUT_DIR}/${name}.h)
  add_custom_command(OUTPUT ${elf}
    COMMAND ${KOVRA_MIPS_LD} -EL -N --no-warn-rwx-segments -Ttext=${G_ADDRESS} -e ${G_ADDRESS}
            -o ${elf} ${objects}
    DEPENDS ${objects} VERBATIM)
  add_custom_command(OUTPUT ${bin}
    COMMAND ${KOVRA_MIPS_OBJCOPY} -O binary -j .text -j .rodata -j .data -j .sdata ${elf} ${bin}
    DEPENDS ${elf} VERBATIM)
  kovra_guest_embed(${bin} guest_${name} ${header})
  add_custom_target(guest_${name} DEPENDS ${header} ${bin} ${elf})

  set(KOVRA_GUEST_${name}_ELF ${elf} PARENT_SCOPE)
  set(KOVRA_GUEST_${name}_BIN ${bin} PARENT_SCOPE)
  set(KOVRA_GUEST_${name}_HEADER ${header} PARENT_SCOPE)
endfunction()
