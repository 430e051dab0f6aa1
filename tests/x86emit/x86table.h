// Byte-for-byte checks of the emitter against the GNU assembler.
//
// A table is a file tests/x86emit/table_<family>.cpp holding X86_CASE and X86_RAW lines:
//
//   X86_CASE("lea eax, [ecx+8]", emitWrite8(0x8D); emitSibOperand(eax, ...)),
//       the reference line in GNU as Intel syntax (noprefix; several instructions or
//       directives separated by ";", an empty line for no bytes), then the emitter calls.
//   X86_RAW("mov eax,ecx", "8b c1", emitWrite8(0x8B); emitModRMDirect(0, ecx)),
//       for an encoding the assembler would not pick: objdump's Intel text of the bytes
//       (spaces collapsed, instructions joined by "; "), the bytes the emitter must write,
//       then the emitter calls.
//
// The build (x86ref.cmake) assembles every X86_CASE line with `as --32` and disassembles
// every X86_RAW's bytes with `objdump -D -b binary -m i386 -M intel`, and writes
// x86ref_<family>.h with the array x86Ref_<family>, so both presets compare against the same
// oracle without host tools at run time. A new table needs no build change: add the file,
// include "x86ref_<family>.h", list the cases in one array and end with
// X86_TABLE_TEST(<family>, cases). The macro name and both strings of a case stay on one
// line (keep the array between clang-format off and on), and the strings hold no double
// quote. Cases run in file order and are matched with the references by position.
//
// Each case runs alone with the output position at the start of a 16-byte aligned buffer of
// kX86CaseRoom bytes, and each reference line is assembled from a 16-byte boundary, so
// alignment-dependent output matches; emitGetOutPtr() gives the case's start for relative
// targets (".+n" in the line).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include "x86emit/output.h"

struct X86Case {
    const char* text;
    const char* rawBytes; // null for an assembled case
    void (*emit)();
    int line;
};

struct X86Reference {
    const char* text;
    const char* bytes;
    unsigned size;
    const char* decoded; // objdump's text of a raw case
};

#define X86_CASE(intel, ...)                                                                                 \
    X86Case                                                                                                  \
    {                                                                                                        \
        intel, nullptr, [] { __VA_ARGS__; }, __LINE__                                                        \
    }
#define X86_RAW(decoded, bytes, ...)                                                                         \
    X86Case                                                                                                  \
    {                                                                                                        \
        decoded, bytes, [] { __VA_ARGS__; }, __LINE__                                                        \
    }

inline constexpr size_t kX86CaseRoom = 4096;

inline std::string x86Hex(const uint8_t* bytes, size_t size)
{
    std::ostringstream out;
    out << std::hex;
    for (size_t i = 0; i < size; ++i)
        out << (i ? " " : "") << (bytes[i] < 16 ? "0" : "") << int(bytes[i]);
    return out.str();
}

inline std::string x86CollapseSpaces(const char* text)
{
    std::string out;
    for (const char* p = text; *p; ++p) {
        const bool space = *p == ' ' || *p == '\t';
        if (space && (out.empty() || out.back() == ' '))
            continue;
        out += space ? ' ' : *p;
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

inline void x86CheckCase(const char* file, const X86Case& c, const X86Reference& ref)
{
    SCOPED_TRACE(testing::Message() << file << ":" << c.line << ": " << c.text);
    ASSERT_STREQ(c.text, ref.text) << "table and reference out of step";
    alignas(16) static uint8_t room[kX86CaseRoom];
    std::memset(room, 0xAA, sizeof room);
    uint8_t* const saved = emitGetOutPtr();
    emitSetOutPtr(room);
    try {
        c.emit();
    } catch (...) {
        emitSetOutPtr(saved);
        ADD_FAILURE() << "the case threw";
        return;
    }
    const size_t size = static_cast<size_t>(emitGetOutPtr() - room);
    emitSetOutPtr(saved);
    EXPECT_EQ(x86Hex(room, size), x86Hex(reinterpret_cast<const uint8_t*>(ref.bytes), ref.size));
    if (c.rawBytes) {
        EXPECT_EQ(x86CollapseSpaces(c.text), x86CollapseSpaces(ref.decoded))
            << "objdump decodes the bytes otherwise";
    }
}

template <size_t N, size_t M>
void x86CheckTable(const char* file, const X86Case (&cases)[N], const X86Reference (&refs)[M])
{
    ASSERT_EQ(N, M) << "table and reference out of step";
    for (size_t i = 0; i < N; ++i)
        x86CheckCase(file, cases[i], refs[i]);
}

#define X86_TABLE_TEST(family, cases)                                                                        \
    TEST(X86Table, family)                                                                                   \
    {                                                                                                        \
        x86CheckTable(__FILE__, cases, x86Ref_##family);                                                     \
    }
