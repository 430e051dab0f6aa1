// An IOP with its memories allocated as at start-up, rebuilt and reset before each test,
// with the interpreter as the active back end and every trace source off.
#pragma once

#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "ee/memory.h"
#include "iop/cpu_provider.h"
#include "iop/events.h"
#include "iop/memory.h"
#include "iop/registers.h"
#include "settings/settings.h"
#include "system/memory_setup.h"

// Gives each IOP test a machine in a known state and puts back the settings it changes. SetUp
// saves the log flags and the console setting, clears the hardware page and the ROMs, rebuilds the
// IOP memory, and then selects and resets the processor. The static helpers copy words straight to
// and from the host arrays, so seeding or checking a value goes round the bus with its decoding,
// traces and invalidations.
class IopMachine : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A function-local static runs its initialiser once per process, so later tests reuse the
        // same memory and clear it below.
        static const bool allocated = sysAllocMemory();
        ASSERT_TRUE(allocated);
        savedFlags_ = DevLogFlags;
        savedConsole_ = emuSettings.ConsoleWindow;
        DevLogFlags = 0;
        std::memset(memHw, 0, kMemHwSize);
        std::memset(memRom, 0, kMemRomSize);
        std::memset(memRom1, 0, kMemRom1Size);
        psxMemRebuild();
        iopActiveCpu = &iopInterpProvider;
        iopCpuReset();
    }
    void TearDown() override
    {
        DevLogFlags = savedFlags_;
        emuSettings.ConsoleWindow = savedConsole_;
        iopActiveCpu = &iopInterpProvider;
    }

    static uint32_t ramWord(uint32_t offset)
    {
        uint32_t v;
        std::memcpy(&v, iopRam + offset, 4);
        return v;
    }
    static void setRamWord(uint32_t offset, uint32_t v) { std::memcpy(iopRam + offset, &v, 4); }
    static void loadWords(uint32_t offset, std::initializer_list<uint32_t> words)
    {
        for (uint32_t w : words) {
            setRamWord(offset, w);
            offset += 4;
        }
    }
    // The extra byte is the terminator.
    static void loadText(uint32_t offset, const char* text) { std::memcpy(iopRam + offset, text, std::strlen(text) + 1); }
    static uint32_t hwWord(uint32_t offset)
    {
        uint32_t v;
        std::memcpy(&v, iopHwRegs + offset, 4);
        return v;
    }
    static void setHwWord(uint32_t offset, uint32_t v) { std::memcpy(iopHwRegs + offset, &v, 4); }
    // reg is the low part of the register's address: 0x40 picks the word at 0xf240 in memHw.
    static uint32_t eeSifWord(uint32_t reg)
    {
        uint32_t v;
        std::memcpy(&v, memHw + 0xf200 + reg, 4);
        return v;
    }
    static void setEeSifWord(uint32_t reg, uint32_t v) { std::memcpy(memHw + 0xf200 + reg, &v, 4); }

private:
    uint32_t savedFlags_ = 0;
    uint8_t savedConsole_ = 0;
};
