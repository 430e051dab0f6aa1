// A whole EE machine for the memory, scheduler, COP0 and boot tests: a temporary BIOS
// folder holding the project's boot ROM, the memories allocated as at start-up, and a cold
// reset through eeCpuReset.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bootrom.h"
#include "ee/events.h"
#include "ee/interpreter.h"
#include "ee/memory.h"
#include "ee/registers.h"
#include "iop/cpu_provider.h"
#include "settings/settings.h"
#include "support/log_capture.h"
#include "system/memory_setup.h"

class BiosFolder {
public:
    BiosFolder()
    {
        static int serial = 0;
        // The process id too: test executables that run at the same time must not share it.
        dir_ = std::filesystem::temp_directory_path() /
               ("kovra_bios_" + std::to_string(KOVRA_TEST_PID) + "_" +
                std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" + std::to_string(++serial));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        savedDir_ = emuSettings.folders.BiosDir;
        savedBios_ = emuSettings.Bios;
        select(dir_.string(), "kovra-boot.bin");
    }
    ~BiosFolder()
    {
        select(savedDir_, savedBios_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    static void select(const std::string& dir, const std::string& bios)
    {
        std::snprintf(emuSettings.folders.BiosDir, sizeof(emuSettings.folders.BiosDir), "%s", dir.c_str());
        std::snprintf(emuSettings.Bios, sizeof(emuSettings.Bios), "%s", bios.c_str());
    }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    std::string dir() const { return dir_.string(); }

    void write(const std::string& name, const void* data, size_t size) const
    {
        std::ofstream out(dir_ / name, std::ios::binary | std::ios::trunc);
        out.write(static_cast<const char*>(data), std::streamsize(size));
    }
    void write(const std::string& name, const std::vector<uint8_t>& bytes) const
    {
        write(name, bytes.data(), bytes.size());
    }
    void writeBootRom() const { write("kovra-boot.bin", guest_bootrom, guest_bootrom_size); }

private:
    std::filesystem::path dir_;
    std::string savedDir_, savedBios_;
};

// Bytes 0, 1, 2 ... (mod 251) so that any offset shows where it was read from.
inline std::vector<uint8_t> patternBytes(size_t size, uint8_t seed)
{
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; ++i)
        v[i] = uint8_t((i + seed) % 251);
    return v;
}

class BootMachine : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sysAllocMemory());
        bios.writeBootRom();
    }

    void coldReset()
    {
        eeActiveCpu = &eeInterpProvider;
        iopActiveCpu = &iopInterpProvider;
        eeInterpCycleAcc = 0;
        eeCpuReset();
        eeInterpProvider.resetState();
    }

    uint32_t ramWord(uint32_t phys) const
    {
        uint32_t v;
        std::memcpy(&v, memRam + phys, 4);
        return v;
    }

    BiosFolder bios;
};
