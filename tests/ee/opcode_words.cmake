cmake_minimum_required(VERSION 3.25)
# Writes an assembler source with one R5900 instruction word for every reachable,
# non-selector slot of the instruction tables, in table order. Operand fields hold distinct
# non-zero registers so that the disassembler prints the instruction's own name rather than
# an alias; the overrides below clear fields that an encoding requires to be zero.
# Run as: cmake -DOUT=file.s -P opcode_words.cmake
set(text "\t.set noreorder\n\t.text\n")

# emit_table(NAME COUNT BASE INDEX_SHIFT SKIP...): word = BASE | (index << INDEX_SHIFT) | operands,
# operands from NAME_<index> when set, else NAME_default.
function(emit_table name count base shift)
  set(skip ${ARGN})
  math(EXPR last "${count} - 1")
  foreach(i RANGE 0 ${last})
    if(i IN_LIST skip)
      continue()
    endif()
    if(DEFINED ${name}_${i})
      set(ops "${${name}_${i}}")
    else()
      set(ops "${${name}_default}")
    endif()
    math(EXPR w "(${base}) | (${i} << ${shift}) | (${ops})" OUTPUT_FORMAT HEXADECIMAL)
    string(APPEND text "\t.word ${w}\t# ${name} ${i}\n")
  endforeach()
  set(text "${text}" PARENT_SCOPE)
endfunction()

set(MAIN_default "(4 << 21) | (5 << 16) | 0x10")
set(SPECIAL_default "(4 << 21) | (5 << 16) | (6 << 11)")
set(REGIMM_default "(4 << 21) | 0x10")
set(MMI_default "(4 << 21) | (5 << 16) | (6 << 11)")
set(MMI0_default "(4 << 21) | (5 << 16) | (6 << 11)")
set(MMI1_default "${MMI0_default}")
set(MMI2_default "${MMI0_default}")
set(MMI3_default "${MMI0_default}")
set(COP0_default "(5 << 16) | (6 << 11)")
set(BC0_default "0x10")
set(C0_default "0")
set(COP1_default "(5 << 16) | (6 << 11)")
set(BC1_default "0x10")
set(S_default "(5 << 16) | (6 << 11) | (7 << 6)")
set(W_default "(6 << 11) | (7 << 6)")

foreach(i 0 2 3 56 58 59 60 62 63)
  set(SPECIAL_${i} "(5 << 16) | (6 << 11) | (3 << 6)")   # shifts by sa take no rs
endforeach()
set(SPECIAL_8 "(4 << 21)")                               # jr rs
set(SPECIAL_9 "(4 << 21) | (31 << 11)")                  # jalr rs
set(SPECIAL_15 "0")                                      # sync
foreach(i 16 18 40)
  set(SPECIAL_${i} "(6 << 11)")                          # mfhi, mflo, mfsa
endforeach()
foreach(i 17 19 41)
  set(SPECIAL_${i} "(4 << 21)")                          # mthi, mtlo, mtsa
endforeach()
foreach(i 16 18)
  set(MMI_${i} "(6 << 11)")                              # mfhi1, mflo1
endforeach()
foreach(i 17 19)
  set(MMI_${i} "(4 << 21)")                              # mthi1, mtlo1
endforeach()
set(MMI_4 "(4 << 21) | (6 << 11)")                       # plzcw rd, rs
set(MMI_48 "(6 << 11)")                                  # pmfhl rd
set(MMI_49 "(4 << 21)")                                  # pmthl rs
foreach(i 52 54 55 60 62 63)
  set(MMI_${i} "(5 << 16) | (6 << 11) | (3 << 6)")       # parallel shifts by sa
endforeach()

foreach(i 6 7 22 23)
  set(MAIN_${i} "(4 << 21) | 0x10")                      # blez, bgtz and likely: rs only
endforeach()
set(MAIN_15 "(5 << 16) | 0x10")                          # lui rt, imm
foreach(i 26 27)
  set(SPECIAL_${i} "(4 << 21) | (5 << 16)")              # div, divu: no rd
  set(MMI_${i} "(4 << 21) | (5 << 16)")                  # div1, divu1
endforeach()
foreach(i 30 31)
  set(MMI0_${i} "(5 << 16) | (6 << 11)")                 # pext5, ppac5 rd, rt
endforeach()
foreach(i 1 5)
  set(MMI1_${i} "(5 << 16) | (6 << 11)")                 # pabsw, pabsh rd, rt
endforeach()
foreach(i 8 9)
  set(MMI2_${i} "(6 << 11)")                             # pmfhi, pmflo rd
  set(MMI3_${i} "(4 << 21)")                             # pmthi, pmtlo rs
endforeach()
foreach(i 13 29)
  set(MMI2_${i} "(4 << 21) | (5 << 16)")                 # pdivw, pdivbw: no rd
endforeach()
set(MMI3_13 "(4 << 21) | (5 << 16)")                     # pdivuw
foreach(i 26 27 30 31)
  set(MMI2_${i} "(5 << 16) | (6 << 11)")                 # pexeh, prevh, pexew, prot3w rd, rt
endforeach()
foreach(i 26 27 30)
  set(MMI3_${i} "(5 << 16) | (6 << 11)")                 # pexch, pcpyh, pexcw rd, rt
endforeach()
set(S_4 "(5 << 16) | (7 << 6)")                          # sqrt.s fd, ft
foreach(i 5 6 7 36)
  set(S_${i} "(6 << 11) | (7 << 6)")                     # abs, mov, neg, cvt.w fd, fs
endforeach()
foreach(i 24 25 26 30 31 48 50 52 54)
  set(S_${i} "(5 << 16) | (6 << 11)")                    # accumulator forms and compares: fs, ft
endforeach()

emit_table(MAIN 64 "0" 26 0 1 16 17 28)
emit_table(SPECIAL 64 "0" 0)
emit_table(REGIMM 32 "1 << 26" 16)
emit_table(MMI 64 "28 << 26" 0 8 9 40 41)
emit_table(MMI0 32 "(28 << 26) | 8" 6)
emit_table(MMI1 32 "(28 << 26) | 40" 6)
emit_table(MMI2 32 "(28 << 26) | 9" 6)
emit_table(MMI3 32 "(28 << 26) | 41" 6)
emit_table(COP0 32 "16 << 26" 21 8 16)
emit_table(BC0 4 "(16 << 26) | (8 << 21)" 16)
emit_table(C0 64 "(16 << 26) | (16 << 21)" 0)
emit_table(COP1 32 "17 << 26" 21 8 16 20)
emit_table(BC1 32 "(17 << 26) | (8 << 21)" 16)
emit_table(S 64 "(17 << 26) | (16 << 21)" 0)
emit_table(W 64 "(17 << 26) | (20 << 21)" 0)

file(WRITE ${OUT} "${text}")
