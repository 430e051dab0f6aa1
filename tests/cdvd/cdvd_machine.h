// An IOP with its memories allocated, reset before each test, a temporary BIOS folder for
// the NVM and MEC files, the image reader as the disc source and nothing open; plus the
// drive's registers through the IOP bus and a clock that runs the drive's events exactly
// when they are due.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ee/boot_machine.h"
#include "ee/memory.h"
#include "foundation/console.h"
#include "iop/cdrom.h"
#include "iop/cdvd.h"
#include "iop/cdvd_timing.h"
#include "iop/cpu_provider.h"
#include "iop/disc.h"
#include "iop/events.h"
#include "iop/hw.h"
#include "iop/iso_reader.h"
#include "iop/memory.h"
#include "iop/registers.h"
#include "iop_disc/disc_images.h"
#include "settings/settings.h"
#include "support/log_capture.h"
#include "system/memory_setup.h"

inline std::vector<std::string>& cdvdBoxes()
{
    static std::vector<std::string> boxes;
    return boxes;
}

inline void cdvdCaptureBox(const char* text, const char*) { cdvdBoxes().push_back(text); }

class CdvdMachine : public ::testing::Test {
protected:
    void SetUp() override
    {
        static const bool allocated = sysAllocMemory();
        ASSERT_TRUE(allocated);
        savedFlags_ = DevLogFlags;
        savedBios_ = biosVersion;
        savedVideo_ = emuSettings.videoModeFlags;
        DevLogFlags = 0;
        emuSettings.Blockdump = 0;
        emuSettings.CdvdVerbose = 0;
        emuSettings.videoModeFlags = 0;
        biosVersion = 0x146;
        std::memset(memHw, 0, kMemHwSize);
        psxMemRebuild();
        iopActiveCpu = &iopInterpProvider;
        iopCpuReset();
        activeDiscSource = isoDiscSource;
        discSourceClose();
        isoImagePath[0] = 0;
        discForgetType();
        cdvdBoxes().clear();
        showMsgBoxHook = cdvdCaptureBox;
        log_.emplace();
    }
    void TearDown() override
    {
        log_.reset();
        showMsgBoxHook = nullptr;
        discSourceClose();
        activeDiscSource = isoDiscSource;
        DevLogFlags = savedFlags_;
        biosVersion = savedBios_;
        emuSettings.videoModeFlags = savedVideo_;
    }

    std::string log() const { return log_->text(); }
    void clearLog() { log_.emplace(); }

    // Small images are read whole first: an image the source holds cannot be read beside it
    // on Win32, where the reader opens it without sharing.
    int32_t openImage(const std::string& name)
    {
        if (std::filesystem::file_size(imagePath(name)) < (16u << 20))
            images_[name] = readBytes(imagePath(name));
        return discSourceOpen(imagePath(name).c_str());
    }

    static uint8_t reg(uint8_t r) { return iopBusRead8(0x1F402000u | r); }
    static void setReg(uint8_t r, uint8_t v) { iopBusWrite8(0x1F402000u | r, v); }

    static void params(std::initializer_list<uint8_t> bytes)
    {
        for (uint8_t b : bytes)
            setReg(0x05, b);
    }
    static void ncmd(uint8_t c, std::initializer_list<uint8_t> bytes = {})
    {
        params(bytes);
        setReg(0x04, c);
    }
    // Runs an S-command and reads its answer through register 0x18.
    static std::vector<uint8_t> scmd(uint8_t c, std::initializer_list<uint8_t> bytes = {})
    {
        for (uint8_t b : bytes)
            setReg(0x17, b);
        setReg(0x16, c);
        std::vector<uint8_t> out;
        for (int i = 0; i < cdvd.ResultC; ++i)
            out.push_back(reg(0x18));
        return out;
    }
    // The 11 parameter bytes of a read: sector, count, retries, spindle, mode.
    static void readParams(uint32_t lsn, uint32_t count, uint8_t retries = 0, uint8_t spindle = 0, uint8_t mode = 0)
    {
        params({uint8_t(lsn), uint8_t(lsn >> 8), uint8_t(lsn >> 16), uint8_t(lsn >> 24), uint8_t(count),
                uint8_t(count >> 8), uint8_t(count >> 16), uint8_t(count >> 24), retries, spindle, mode});
    }
    // DMA 3 as a driver sets it for a read.
    static void setDma3(uint32_t madr, uint32_t words, uint32_t blocks)
    {
        iopHwSetWord(kCdvdDmaMadr, madr);
        iopHwSetWord(kCdvdDmaBcr, blocks << 16 | words);
        iopHwSetWord(kCdvdDmaChcr, 0x41000200);
        iopHwSetWord(0x10F4, 0x00880000);
    }

    // Moves the IOP clock on by cycles, running every drive event at its due cycle.
    static void runIop(uint32_t cycles)
    {
        const uint32_t end = iopCpuState.cycle + cycles;
        for (;;) {
            uint32_t next = end;
            for (int slot : {int(kIopEventCdvdAction), int(kIopEventCdvdRead)}) {
                if ((iopCpuState.pendingEvents & (1u << slot)) == 0)
                    continue;
                const uint32_t due = iopCpuState.eventStart[slot] + uint32_t(iopCpuState.eventDelta[slot]);
                if (int32_t(due - next) < 0)
                    next = due;
            }
            if (int32_t(next - iopCpuState.cycle) > 0)
                iopCpuState.cycle = next;
            iopTestEvents();
            if (next == end)
                return;
        }
    }
    // Runs until the drive is ready again; the cycles it took, or 0 when it never was.
    static uint32_t runUntilReady(uint32_t limit = 40000000)
    {
        const uint32_t start = iopCpuState.cycle;
        while (cdvd.NReady == kCdvdBusy && iopCpuState.cycle - start < limit) {
            uint32_t next = 0xFFFFFFFF;
            for (int slot : {int(kIopEventCdvdAction), int(kIopEventCdvdRead)})
                if (iopCpuState.pendingEvents & (1u << slot))
                    next = std::min(next, iopCpuState.eventStart[slot] + uint32_t(iopCpuState.eventDelta[slot]) -
                                              iopCpuState.cycle);
            if (next == 0xFFFFFFFF)
                return 0;
            runIop(next);
        }
        return cdvd.NReady == kCdvdBusy ? 0 : iopCpuState.cycle - start;
    }

    static uint32_t ireg() { return iopHwWord(kIopIreg); }
    static uint32_t intcStat()
    {
        uint32_t v;
        std::memcpy(&v, memHw + 0xF000, 4);
        return v;
    }

    // The sector lsn of an image file of 2048-byte blocks; a large one is read from the file
    // and so before it is opened.
    std::string imageSector(const std::string& name, uint32_t lsn, uint32_t count = 1) const
    {
        if (auto image = images_.find(name); image != images_.end())
            return image->second.substr(size_t(lsn) * 2048, size_t(count) * 2048);
        std::ifstream in(imagePath(name), std::ios::binary);
        in.seekg(std::streamoff(lsn) * 2048);
        std::string data(size_t(count) * 2048, '\0');
        in.read(data.data(), std::streamsize(data.size()));
        return data;
    }
    static std::string ram(uint32_t offset, uint32_t size)
    {
        return std::string(reinterpret_cast<const char*>(iopRam + offset), size);
    }

    BiosFolder bios;

private:
    std::map<std::string, std::string> images_;
    std::optional<LogCapture> log_;
    uint32_t savedFlags_ = 0;
    int savedBios_ = 0;
    uint32_t savedVideo_ = 0;
};
