// An IOP with memory cards in a temporary folder: each test gets a fresh folder, slot 1's
// card "Mcd001.ps2" enabled (slot 2 off unless a test switches it on) and an IOP reset,
// which opens the cards. Transfers go through the SIO2 registers and IOP DMA 11 and 12 as
// the IOP's pad and card drivers drive them. A pad double answers behind the PAD export
// table unless a test loads the project's plugin.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/console.h"
#include "foundation/state_archive.h"
#include "iop/hw.h"
#include "iop/iop_machine.h"
#include "iop/memcard.h"
#include "iop/memory.h"
#include "iop/sio.h"
#include "iop/sio2.h"
#include "plugin_host/plugins.h"
#include "settings/settings.h"
#include "support/log_capture.h"

using Bytes = std::vector<uint8_t>;

inline size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Saves the live record with one damage done to it, restores it, and expects the load to
// be refused with the live record kept.
template <typename Record>
void expectDamageRefused(Record& live, void (*freeze)(StateArchive&), void (*damage)(Record&))
{
    const Record kept = live;
    damage(live);
    SafeArray<uint8_t> buffer("damaged");
    {
        StateArchiveMemWriter out(buffer);
        freeze(out);
    }
    live = kept;
    StateArchiveMemReader in(buffer);
    EXPECT_THROW(freeze(in), Exception::BadSavedState);
    EXPECT_EQ(std::memcmp(&live, &kept, sizeof live), 0);
}

// The pad double: a pad in a mode chosen by the test, a multitap when asked for, and the
// slots PADsetSlot was asked for.
struct PadDouble {
    static inline uint8_t mode = 0x73;
    static inline bool multitap = false;
    static inline int padsInSlots = 1; // slots 1 .. padsInSlots hold a pad
    static inline int pollPos = 0;
    static inline std::vector<int> slotsAsked;

    static uint8_t PS2E_CALL startPoll(int32_t)
    {
        pollPos = 0;
        return 0xff;
    }
    static uint8_t PS2E_CALL poll(uint8_t)
    {
        return pollPos++ == 0 ? mode : uint8_t(0x40 + pollPos);
    }
    static int32_t PS2E_CALL setSlot(uint8_t, uint8_t slot)
    {
        slotsAsked.push_back(slot);
        return slot >= 1 && slot <= padsInSlots ? 1 : 0;
    }
    static int32_t PS2E_CALL queryMtap(uint8_t) { return multitap ? 1 : 0; }

    static void install()
    {
        mode = 0x73;
        multitap = false;
        padsInSlots = 1;
        slotsAsked.clear();
        PAD1startPoll = PAD2startPoll = startPoll;
        PAD1poll = PAD2poll = poll;
        PAD1setSlot = PAD2setSlot = setSlot;
        PAD1queryMtap = PAD2queryMtap = queryMtap;
    }
};

inline std::vector<std::string>& sioBoxes()
{
    static std::vector<std::string> boxes;
    return boxes;
}

// A fresh folder with slot 1's card "Mcd001.ps2" enabled and slot 2 off unless a test
// switches it on; lives around the fixture, so the cards open at the fixture's IOP reset.
class CardFolder {
public:
    CardFolder()
    {
        static int serial = 0;
        folder_ = std::filesystem::temp_directory_path() /
                  ("kovra_sio_" + std::to_string(KOVRA_TEST_PID) + "_" + std::to_string(++serial));
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        saved_ = emuSettings;
        setCard(0, cardPath(0));
        setCard(1, cardPath(1));
        emuSettings.Slot1_Enabled = 1;
        emuSettings.Slot2_Enabled = 0;
        emuSettings.EnableEjection = 1;
        emuSettings.EnableNTFS = 0;
        sioBoxes().clear();
        showMsgBoxHook = [](const char* text, const char*) { sioBoxes().push_back(text); };
        PadDouble::install();
    }
    ~CardFolder()
    {
        sioShutdown();
        showMsgBoxHook = nullptr;
        emuSettings = saved_;
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    CardFolder(const CardFolder&) = delete;
    CardFolder& operator=(const CardFolder&) = delete;

    std::string cardPath(int slot) const { return (folder_ / (slot == 0 ? "Mcd001.ps2" : "Mcd002.ps2")).string(); }

    static void setCard(int slot, const std::string& path)
    {
        char* field = slot == 0 ? emuSettings.Slot1_Path : emuSettings.Slot2_Path;
        std::snprintf(field, sizeof emuSettings.Slot1_Path, "%s", path.c_str());
    }

    static Bytes fileBytes(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static void writeFile(const std::string& path, const Bytes& bytes)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    std::filesystem::path folder_;

private:
    EmuSettings saved_;
};

class SioMachine : public IopMachine {
protected:
    std::string cardPath(int slot) const { return cards_.cardPath(slot); }
    static void setCard(int slot, const std::string& path) { CardFolder::setCard(slot, path); }
    static Bytes fileBytes(const std::string& path) { return CardFolder::fileBytes(path); }
    static void writeFile(const std::string& path, const Bytes& bytes) { CardFolder::writeFile(path, bytes); }

    // Closes the cards and resets the IOP, which opens them again.
    void reopenCards()
    {
        sioShutdown();
        iopCpuReset();
    }

    // One SIO2 transfer as the drivers run it: the control write that empties the FIFO,
    // SEND3 words (a zero word ends the list), the command bytes through DMA 11 and the
    // replies through DMA 12, and the control write that ends it with interrupt 17.
    Bytes transfer(const std::vector<uint32_t>& send3, const Bytes& bytes)
    {
        iopBusWrite32(0x1f808268, 0xbc);
        for (size_t i = 0; i < send3.size() && i < 16; ++i)
            iopBusWrite32(0x1f808200 + 4 * uint32_t(i), send3[i]);
        if (send3.size() < 16)
            iopBusWrite32(0x1f808200 + 4 * uint32_t(send3.size()), 0);
        const uint32_t words = uint32_t(bytes.size() + 3) / 4;
        std::memset(iopRam + kIn, 0, words * 4);
        std::memcpy(iopRam + kIn, bytes.data(), bytes.size());
        startDma(11, kIn, 0x10000 | words, 0x01000201);
        const uint32_t replies = sio2.sendSize;
        std::memset(iopRam + kOut, 0xee, replies + 4);
        startDma(12, kOut, 0x10000 | ((replies + 3) / 4), 0x41000200);
        iopBusWrite32(0x1f808268, 0xbd);
        return Bytes(iopRam + kOut, iopRam + kOut + bytes.size());
    }

    // A command on port 1 of exactly its bytes.
    Bytes command(const Bytes& bytes) { return transfer({uint32_t(bytes.size()) << 8}, bytes); }

    // Channel 11 or 12: enable in PCR2, MADR, BCR, then CHCR with the start bit.
    static void startDma(int channel, uint32_t madr, uint32_t bcr, uint32_t chcr)
    {
        const uint32_t base = 0x1f801500 + 16 * uint32_t(channel - 7);
        iopBusWrite32(0x1f801570, iopBusRead32(0x1f801570) | 8u << (4 * (channel % 7)));
        iopBusWrite32(base, madr);
        iopBusWrite32(base + 4, bcr);
        iopBusWrite32(base + 8, chcr);
    }

    // Card packets of port 1.
    Bytes setPage(uint32_t page)
    {
        const uint8_t b[4] = {uint8_t(page), uint8_t(page >> 8), uint8_t(page >> 16), uint8_t(page >> 24)};
        return command({0x81, 0x21, b[0], b[1], b[2], b[3], uint8_t(b[0] ^ b[1] ^ b[2] ^ b[3]), 0});
    }
    Bytes readCard(uint8_t n)
    {
        Bytes b = {0x81, 0x43, n};
        b.resize(size_t(n) + 6, 0);
        return command(b);
    }
    Bytes writeCard(const Bytes& data, int checkDelta = 0)
    {
        Bytes b = {0x81, 0x42, uint8_t(data.size())};
        uint8_t x = 0;
        for (uint8_t v : data) {
            b.push_back(v);
            x ^= v;
        }
        b.push_back(uint8_t(x + checkDelta));
        b.push_back(0);
        b.push_back(0);
        return command(b);
    }

    static constexpr uint32_t kIn = 0x8000;
    static constexpr uint32_t kOut = 0xc000;

    CardFolder cards_;
    const std::filesystem::path& folder_ = cards_.folder_;
};
