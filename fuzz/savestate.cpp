// StateArchiveMemReader with freezeMachine: the whole-machine savestate load, with its
// sections, the units' records and the plugin records.
//
// Input: the state stream from the "cpuRegs" tag to its end, as a savestate holds it: the
// tag, the EE and IOP register files, COP1, the TLB, the "Cycles" section, every unit's
// record, then the plugin records (GS, SPU2, DEV9, USB, PAD1, PAD2: an s32 size and that
// many bytes each). The reader sees it behind the part every state starts with (the BIOS
// description and the raw EE, IOP and hardware memory images), which comes from a save of
// the cold-reset machine. The plugins accept any record except one whose first byte is
// 0xEE, which they refuse as a plugin would refuse a damaged one.

#include <sanitizer/asan_interface.h>

#include <vector>

#include "foundation/exceptions.h"
#include "foundation/state_archive.h"
#include "fuzz_support.h"
#include "iop/memory.h"
#include "plugin_host/plugins.h"
#include "system/lifecycle.h"

namespace {

constexpr int32_t kMaxTail = 4 << 20;
constexpr int32_t kPrefixSize = 128 + int32_t(kMemRamSize + kMemScratchpadSize + 0x10000 + kIopRamSize + 0x10000 +
                                              kIopSifRegsSize);

SafeArray<uint8_t>* stream;

int32_t PS2E_CALL pluginFreeze(int32_t mode, PluginFreezeData* data)
{
    if (mode == kFreezeSize) {
        data->size = 4;
        return 0;
    }
    if (mode == kFreezeSave) {
        std::memset(data->data, 0x5A, 4);
        data->size = 4;
        return 0;
    }
    return data->size > 0 && data->data[0] == 0xEE ? -1 : 0;
}

void bindPlugins()
{
    GSfreeze = SPU2freeze = DEV9freeze = USBfreeze = PAD1freeze = PAD2freeze = pluginFreeze;
}

// The whole machine into memory; the stream's size. The part in front of the "cpuRegs" tag
// must be the size this target gives it.
int32_t saveMachine(SafeArray<uint8_t>& into)
{
    StateArchiveMemWriter writer(into);
    writer.freezeMachine();
    if (writer.position <= kPrefixSize || std::memcmp(into.block + kPrefixSize, "cpuRegs", 7) != 0)
        std::abort();
    return writer.position;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::quietProcess();
    fuzz::bootMachineOnce();
    fuzz::coldReset();
    bindPlugins();
    // The common start of every state: a save of the machine as it is after the reset.
    SafeArray<uint8_t> saved("saved state");
    const int32_t savedSize = saveMachine(saved);
    if (fuzz::seedFolder()) {
        fuzz::writeSeed("cold_reset.state", saved.block + kPrefixSize, size_t(savedSize - kPrefixSize));
        // The machine once the boot ROM has handed over.
        ExecuteBios();
        SafeArray<uint8_t> booted("booted state");
        const int32_t bootedSize = saveMachine(booted);
        fuzz::writeSeed("booted.state", booted.block + kPrefixSize, size_t(bootedSize - kPrefixSize));
        std::exit(0);
    }
    stream = new SafeArray<uint8_t>(kPrefixSize + kMaxTail, "fuzzed state");
    std::memcpy(stream->block, saved.block, kPrefixSize);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > size_t(kMaxTail))
        return 0;
    uint8_t* tail = stream->block + kPrefixSize;
    // Bytes past the stream's end are poisoned, so that a read beyond it is reported.
    ASAN_UNPOISON_MEMORY_REGION(tail, kMaxTail);
    std::memcpy(tail, data, size);
    ASAN_POISON_MEMORY_REGION(tail + size, kMaxTail - size);
    stream->size = kPrefixSize + int32_t(size);

    fuzz::coldReset();
    bindPlugins();
    try {
        StateArchiveMemReader reader(*stream);
        reader.freezeMachine();
    } catch (const Exception::BaseException&) {
        // A damaged state is reported by the caller, which then resets the machine.
    }
    return 0;
}
