// The EE trace disassembler: the instruction being executed, each register operand shown
// with its current value and its name.
#pragma once

#include <cstdint>
#include <string>

// Register names of the value form ("r0", "at", ...); also the block dump's column heads.
extern const char* const eeValDisasmGprNames[32];

// Replaces out with the line of the word in cpuRegs.code and returns its text.
const char* eeDisassembleCurrent(std::string& out);
std::string& eeDisassembleCurrentString(std::string& out);

// The routine of every table slot that holds no instruction.
void eeValDisasmUnknown(std::string& out, uint32_t code);
