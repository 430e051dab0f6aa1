// The console multiplier's mantissa, called from generated code: 13 radix-4 Booth digits of
// the multiplier, the partial products summed in 64 bits with the low 12 bits dropped after
// each addition and before a negated digit's +1 comes in.
// In: ECX multiplicand bits, EDX multiplier bits. Out: EAX, the 23-bit mantissa.
// ECX and EDX are changed; EBX, ESI, EDI, EBP, the flags' users and every MMX and XMM
// register are left alone.
#if defined(_WIN32)
#define SYMBOL(name) _##name
#else
#define SYMBOL(name) name
#endif

    .text
    .globl SYMBOL(fpuMulMantissa)
    .p2align 4
SYMBOL(fpuMulMantissa):
    pushl %ebx
    pushl %esi
    pushl %edi
    pushl %ebp
    subl $4, %esp               // (%esp): the digit's negate flag
    andl $0x7fffff, %ecx
    orl $0x800000, %ecx
    movl %ecx, %ebx             // a
    andl $0x7fffff, %edx
    orl $0x800000, %edx
    leal (%edx,%edx), %ebp      // m, with a zero below its lowest bit
    xorl %esi, %esi             // sum, low word
    xorl %edi, %edi             // sum, high word
    xorl %ecx, %ecx             // 2i
1:
    movl %ebp, %eax
    andl $7, %eax
    shrl $2, %ebp
    movl $0, (%esp)
    cmpl $0, %eax
    je 5f
    cmpl $7, %eax
    je 5f
    cmpl $3, %eax
    je 3f
    cmpl $4, %eax
    je 4f
    cmpl $2, %eax
    jbe 2f
    // 5, 6: NOT a, negated
    movl %ebx, %eax
    notl %eax
    movl $1, (%esp)
    jmp 6f
2:  // 1, 2: a
    movl %ebx, %eax
    jmp 6f
3:  // 3: 2a
    leal (%ebx,%ebx), %eax
    jmp 6f
4:  // 4: NOT 2a, negated
    leal (%ebx,%ebx), %eax
    notl %eax
    movl $1, (%esp)
    jmp 6f
5:  // 0, 7: nothing
    xorl %eax, %eax
6:
    cltd                        // EDX:EAX = the partial product, sign-extended
    shldl %cl, %eax, %edx
    shll %cl, %eax
    addl %eax, %esi
    adcl %edx, %edi
    andl $0xfffff000, %esi
    movl (%esp), %eax
    shll %cl, %eax
    addl %eax, %esi
    adcl $0, %edi
    addl $2, %ecx
    cmpl $26, %ecx
    jb 1b
    // q = bits 23-54 of the sum; one place less when bit 24 of q is set.
    shrdl $23, %edi, %esi
    movl %esi, %eax
    testl $0x1000000, %eax
    jz 7f
    shrl $1, %eax
7:
    andl $0x7fffff, %eax
    addl $4, %esp
    popl %ebp
    popl %edi
    popl %esi
    popl %ebx
    ret

#if !defined(_WIN32)
    .section .note.GNU-stack,"",@progbits
#endif
