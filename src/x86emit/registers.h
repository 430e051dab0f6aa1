// Register objects of the typed emitter interface. An object holds one hardware register
// number (0..7) or -1 for "no register"; its class picks the encoding an instruction
// overload writes (66 for 16-bit forms, the 8-bit opcodes, the MMX or XMM forms). Only the
// low three bits of a number are ever encoded.
#pragma once

#include <cstdint>

struct X86Address;

class X86Register {
public:
    constexpr X86Register() = default;
    constexpr explicit X86Register(int32_t number)
        : id(number)
    {
    }

    constexpr bool equals(const X86Register& other) const { return id == other.id; }
    constexpr bool differs(const X86Register& other) const { return id != other.id; }

    int32_t id = -1;
};

// One register class: the same number, its own type for overloads.
template <class Self>
class X86RegisterKind : public X86Register {
public:
    using X86Register::X86Register;
    static constexpr Self fromNumber(int32_t number) { return Self(number); }
};

// General 32-bit registers; the only class that forms addresses.
class X86Register32 : public X86RegisterKind<X86Register32> {
public:
    using X86RegisterKind::X86RegisterKind;

    // [this + second], factor 1, and [this << shift]: addresses still to be normalised.
    X86Address plusRegister(const X86Register32& second) const;
    X86Address timesScale(int32_t shift) const;
};

class X86Register16 : public X86RegisterKind<X86Register16> {
public:
    using X86RegisterKind::X86RegisterKind;
};

// Numbers 4..7 are AH, CH, DH, BH.
class X86Register8 : public X86RegisterKind<X86Register8> {
public:
    using X86RegisterKind::X86RegisterKind;
};

class X86RegisterMMX : public X86RegisterKind<X86RegisterMMX> {
public:
    using X86RegisterKind::X86RegisterKind;
};

class X86RegisterSSE : public X86RegisterKind<X86RegisterSSE> {
public:
    using X86RegisterKind::X86RegisterKind;
};

// CL as the count of shifts: an 8-bit register that always holds number 1, so that it
// also serves wherever an 8-bit register is taken.
class X86RegisterCL : public X86Register8 {
public:
    constexpr X86RegisterCL()
        : X86Register8(1)
    {
    }
};

namespace x86 {

inline constexpr X86Register32 emptyReg {};

inline constexpr X86Register32 eax { 0 }, ecx { 1 }, edx { 2 }, ebx { 3 }, esp { 4 }, ebp { 5 }, esi { 6 },
    edi { 7 };
inline constexpr X86Register16 ax { 0 }, cx { 1 }, dx { 2 }, bx { 3 }, sp { 4 }, bp { 5 }, si { 6 }, di { 7 };
inline constexpr X86Register8 al { 0 }, dl { 2 }, bl { 3 }, ah { 4 }, ch { 5 }, dh { 6 }, bh { 7 };
inline constexpr X86RegisterCL cl {};
inline constexpr X86RegisterMMX mm0 { 0 }, mm1 { 1 }, mm2 { 2 }, mm3 { 3 }, mm4 { 4 }, mm5 { 5 }, mm6 { 6 },
    mm7 { 7 };
inline constexpr X86RegisterSSE xmm0 { 0 }, xmm1 { 1 }, xmm2 { 2 }, xmm3 { 3 }, xmm4 { 4 }, xmm5 { 5 },
    xmm6 { 6 }, xmm7 { 7 };

} // namespace x86
