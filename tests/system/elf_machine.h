// ELF loader tests on the whole EE machine: the memories as at start-up, the project's boot
// ROM in a temporary BIOS folder (which also holds the ELF files), a cold reset, and the
// interpreters as back ends.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ee/boot_machine.h"
#include "iop/disc.h"
#include "iop/iso_reader.h"
#include "support/log_capture.h"
#include "system/elf.h"
#include "system/lifecycle.h"

inline std::vector<uint8_t> readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline uint32_t wordAt(const std::vector<uint8_t>& bytes, size_t offset)
{
    uint32_t v;
    std::memcpy(&v, bytes.data() + offset, 4);
    return v;
}

inline void putWord(std::vector<uint8_t>& bytes, size_t offset, uint32_t value)
{
    if (bytes.size() < offset + 4)
        bytes.resize(offset + 4);
    std::memcpy(bytes.data() + offset, &value, 4);
}

inline void putHalf(std::vector<uint8_t>& bytes, size_t offset, uint16_t value)
{
    if (bytes.size() < offset + 2)
        bytes.resize(offset + 2);
    std::memcpy(bytes.data() + offset, &value, 2);
}

// A hand-made ELF: the 52-byte header with e_phoff 52, then the program headers, then
// whatever the test appends.
struct ProgramHeaderSpec {
    uint32_t type, offset, vaddr, filesz, memsz;
};

inline std::vector<uint8_t> handMadeElf(uint32_t entry, const std::vector<ProgramHeaderSpec>& headers)
{
    std::vector<uint8_t> elf(52 + 32 * headers.size(), 0);
    std::memcpy(elf.data(),
        "\x7f"
        "ELF\x01\x01\x01",
        7);
    putHalf(elf, 16, 2);
    putHalf(elf, 18, 8);
    putWord(elf, 20, 1);
    putWord(elf, 24, entry);
    putWord(elf, 28, 52);
    putHalf(elf, 40, 52);
    putHalf(elf, 42, 32);
    putHalf(elf, 44, uint16_t(headers.size()));
    putHalf(elf, 46, 40);
    for (size_t i = 0; i < headers.size(); ++i) {
        const ProgramHeaderSpec& h = headers[i];
        const size_t at = 52 + 32 * i;
        putWord(elf, at, h.type);
        putWord(elf, at + 4, h.offset);
        putWord(elf, at + 8, h.vaddr);
        putWord(elf, at + 12, h.vaddr);
        putWord(elf, at + 16, h.filesz);
        putWord(elf, at + 20, h.memsz);
    }
    return elf;
}

class ElfMachine : public BootMachine {
protected:
    void SetUp() override
    {
        BootMachine::SetUp();
        savedOptions_ = emuSettings.Options;
        emuSettings.Options = 0;
        std::snprintf(elfBootArgString, sizeof elfBootArgString, "%s", "ez.m2v");
        coldReset();
    }
    void TearDown() override
    {
        emuSettings.Options = savedOptions_;
        std::snprintf(elfBootArgString, sizeof elfBootArgString, "%s", "ez.m2v");
    }

    std::string writeElf(const std::string& name, const std::vector<uint8_t>& bytes) const
    {
        bios.write(name, bytes);
        return bios.path(name);
    }

    uint32_t ram32(uint32_t phys) const { return ramWord(phys); }
    std::string ramText(uint32_t phys) const
    {
        return std::string(reinterpret_cast<const char*>(memRam + phys));
    }

private:
    uint32_t savedOptions_ = 0;
};

// The same machine with the image reader as its disc source and no image open.
class ElfDiscMachine : public ElfMachine {
protected:
    void SetUp() override
    {
        ElfMachine::SetUp();
        activeDiscSource = isoDiscSource;
        isoImagePath[0] = 0;
        discForgetType();
    }
    void TearDown() override
    {
        discSourceClose();
        ElfMachine::TearDown();
    }

    void insertImage(const std::string& path)
    {
        discSourceClose();
        discForgetType();
        ASSERT_EQ(discSourceOpen(path.c_str()), 0) << path;
    }
};
