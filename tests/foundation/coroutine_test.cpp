#include "foundation/coroutine.h"

#include <gtest/gtest.h>

#include <vector>

extern "C" void coroutineTestBody(void* arg);
// Records the stack pointer exactly as the coroutine's first instruction sees it.
extern "C" void coroutineTestEntry(void* arg);

#ifdef _WIN32
#define TEST_SYM(name) "_" #name
#else
#define TEST_SYM(name) #name
#endif

asm(".text\n"
    ".globl " TEST_SYM(coroutineTestEntry) "\n"
    TEST_SYM(coroutineTestEntry) ":\n"
    "    mov 4(%esp), %eax\n"
    "    mov %esp, (%eax)\n"
    "    jmp " TEST_SYM(coroutineTestBody) "\n");

namespace {

struct Trace {
    uintptr_t entryEsp = 0; // first: the entry trampoline stores here
    std::vector<int> steps;
    int entries = 0;
    uint32_t sum = 0;
};

} // namespace

// Enters once, then yields three times; locals live across the yields.
extern "C" void coroutineTestBody(void* arg)
{
    Trace* t = static_cast<Trace*>(arg);
    ++t->entries;
    uint32_t a = 3, b = 5, c = 7;
    for (int step = 0;; ++step) {
        t->steps.push_back(step);
        // Trash the callee-saved registers that the caller may have relied on.
        asm volatile("xor %%esi, %%esi\n\txor %%edi, %%edi" : : : "esi", "edi");
        a = a * 31 + b;
        b = b * 17 + c;
        c = c * 13 + a;
        t->sum = a ^ b ^ c;
        coroutineYield();
    }
}

namespace {

constexpr CoroutineEntry countingBody = coroutineTestEntry;

uint32_t expectedSum(int rounds)
{
    uint32_t a = 3, b = 5, c = 7;
    for (int i = 0; i < rounds; ++i) {
        a = a * 31 + b;
        b = b * 17 + c;
        c = c * 13 + a;
    }
    return a ^ b ^ c;
}

// Enters from assembly with known values in the callee-saved registers and reads them back.
void enterWithKnownRegisters(CoroutineContext* ctx, uint32_t out[4])
{
    void (*enter)(CoroutineContext*) = coroutineEnter;
    asm volatile(
        "push %%ebp\n\t"
        "push %%ebx\n\t"
        "push %%esi\n\t"
        "push %%edi\n\t"
        "push %2\n\t"
        "push %1\n\t"
        "mov $0x11111111, %%ebx\n\t"
        "mov $0x22222222, %%esi\n\t"
        "mov $0x33333333, %%edi\n\t"
        "mov $0x44444444, %%ebp\n\t"
        "call *%0\n\t"
        "add $4, %%esp\n\t"
        "pop %%eax\n\t"
        "mov %%ebx, 0(%%eax)\n\t"
        "mov %%esi, 4(%%eax)\n\t"
        "mov %%edi, 8(%%eax)\n\t"
        "mov %%ebp, 12(%%eax)\n\t"
        "pop %%edi\n\t"
        "pop %%esi\n\t"
        "pop %%ebx\n\t"
        "pop %%ebp\n\t"
        : "+a"(enter), "+c"(ctx), "+d"(out)
        :
        : "memory", "cc");
}

} // namespace

TEST(Coroutine, RunsOnceAndContinuesAfterEachYield)
{
    Trace t;
    CoroutineContext* co = coroutineCreate(countingBody, &t, nullptr, 16384);
    ASSERT_NE(co, nullptr);
    for (int round = 1; round <= 4; ++round) {
        coroutineEnter(co);
        EXPECT_EQ(currentCoroutine, co);
        EXPECT_EQ(t.entries, 1);
        ASSERT_EQ(t.steps.size(), static_cast<size_t>(round));
        EXPECT_EQ(t.steps.back(), round - 1);
        EXPECT_EQ(t.sum, expectedSum(round)) << "locals must survive the yields";
    }
    coroutineDelete(co);
}

TEST(Coroutine, FirstEntryHasTheAbiStackAlignment)
{
    Trace t;
    static uint8_t block[8192 + 4];
    // Misaligned block ends must not misalign the entry.
    for (int shift = 0; shift < 4; ++shift) {
        CoroutineContext* co = coroutineCreate(countingBody, &t, block + shift, 8192 - shift);
        ASSERT_NE(co, nullptr);
        t = Trace();
        coroutineEnter(co);
        // The argument above the return address sits on a 16-byte boundary, about 64
        // bytes below the end of the block.
        EXPECT_EQ((t.entryEsp + 4) % 16, 0u) << "shift " << shift;
        const uintptr_t end = reinterpret_cast<uintptr_t>(block + shift) + ((8192 - shift) & ~3);
        EXPECT_LE(t.entryEsp + 64, end);
        EXPECT_GE(t.entryEsp + 80, end);
        coroutineDelete(co);
    }
}

TEST(Coroutine, CallerRegistersSurviveEveryEntry)
{
    Trace t;
    CoroutineContext* co = coroutineCreate(countingBody, &t, nullptr, 8192);
    ASSERT_NE(co, nullptr);
    for (int round = 0; round < 3; ++round) {
        uint32_t regs[4] = {};
        enterWithKnownRegisters(co, regs);
        EXPECT_EQ(regs[0], 0x11111111u);
        EXPECT_EQ(regs[1], 0x22222222u);
        EXPECT_EQ(regs[2], 0x33333333u);
        EXPECT_EQ(regs[3], 0x44444444u);
    }
    EXPECT_EQ(t.steps.size(), 3u);
    coroutineDelete(co);
}

TEST(Coroutine, CreateSizesAndOwnership)
{
    Trace t;
    EXPECT_EQ(coroutineCreate(countingBody, &t, nullptr, 4095), nullptr);
    EXPECT_EQ(coroutineCreate(countingBody, &t, nullptr, 4099 - 4), nullptr);

    CoroutineContext* own = coroutineCreate(countingBody, &t, nullptr, 4096);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->allocatedSize, 4352u);
    EXPECT_EQ(own->resumeAddress, reinterpret_cast<void*>(countingBody));
    EXPECT_EQ(own->registersSaved, 0u);
    void** frame = static_cast<void**>(own->stackPointer);
    EXPECT_EQ(frame[0], nullptr);
    EXPECT_EQ(frame[1], &t);
    coroutineDelete(own);

    // A caller's block is not freed (freeing a static block would crash).
    static uint8_t block[65536];
    CoroutineContext* lent = coroutineCreate(countingBody, &t, block, sizeof block);
    ASSERT_EQ(static_cast<void*>(lent), static_cast<void*>(block));
    EXPECT_EQ(lent->allocatedSize, 0u);
    coroutineDelete(lent);
}
