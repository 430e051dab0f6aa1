/*
 * Keeps machine state in memory while plugins are closed or settings change, and puts it back. A
 * successful full capture replaces a GS-only one, and a GS capture first clears both, so at most
 * one is left. stateRecoveryResume reopens the plugins, loads the kept state and then drops it.
 * While a GS state exists, the RecoveryWriterOf writers take the GS parts from it instead of the
 * closed plugin; RecoveryConvertWriter turns a full state into a file.
 */
#include "system/recovery.h"

#include <cstring>
#include <memory>

#include "foundation/console.h"
#include "foundation/exceptions.h"
#include "foundation/i18n.h"
#include "gs/gs_link.h"
#include "gs/gs_thread.h"
#include "plugin_host/plugins.h"
#include "system/lifecycle.h"
#include "system/patch.h"
#include "system/plugin_lifecycle.h"
#include "system/savestate.h"

SafeArray<uint8_t>* recoveryFullState = nullptr;
SafeArray<uint8_t>* recoveryGsState = nullptr;

namespace {

constexpr const char* kCorrupted = "Savestate data is corrupted or incomplete";

// Takes the pointer by reference so that the global itself becomes null, which is how the rest of
// the code sees that no state exists.
void dropState(SafeArray<uint8_t>*& state)
{
    delete state;
    state = nullptr;
}

// A memory state holds what its writer wrote, not the writer's whole reservation.
void trimToUsed(SafeArray<uint8_t>& state, int32_t used)
{
    state.resize(used);
}

} // namespace

bool stateRecoveryExists()
{
    return recoveryFullState != nullptr || recoveryGsState != nullptr;
}

void stateRecoveryClear()
{
    dropState(recoveryFullState);
    dropState(recoveryGsState);
}

// Needs a non-null recoveryGsState. The parts point into that buffer and end with it. With n = 100
// and m = 50 the plugin data starts at 4, m lies at 104, the block starts at 108, and the buffer
// must hold at least 158 bytes.
RecoveryGsParts recoveryGsParts()
{
    const SafeArray<uint8_t>& s = *recoveryGsState;
    RecoveryGsParts parts = {};
    int32_t n = 0, m = 0;
    if (s.size < 4)
        throw Exception::BadSavedState("memory", kCorrupted);
    std::memcpy(&n, s.block, 4);
    // The 8 covers both length fields, so m can be read once this passes. For a buffer of 4 to 7
    // bytes the limit is negative and every n fails.
    if (n < 0 || n > s.size - 8)
        throw Exception::BadSavedState("memory", kCorrupted);
    std::memcpy(&m, s.block + 4 + n, 4);
    if (m < 0 || m > s.size - 8 - n)
        throw Exception::BadSavedState("memory", kCorrupted);
    parts.plugin = s.block + 4;
    parts.pluginSize = n;
    parts.block = s.block + 8 + n;
    parts.blockSize = m;
    return parts;
}

template <typename Base>
void RecoveryWriterOf<Base>::freezePluginSection(const char* name, PluginFreezeFn freeze)
{
    // The GS section is recognised by its freeze function, not by its name.
    if (freeze != gsFreezeRouter || recoveryGsState == nullptr) {
        Base::freezePluginSection(name, freeze);
        return;
    }
    // The GS plugin is closed: its data is the one kept when it closed.
    conPrintLine("\tSaving %s", 0, name);
    RecoveryGsParts parts = recoveryGsParts();
    // Section tags belong to the file form; the memory form holds just the size and the data.
    if constexpr (std::is_base_of_v<StateArchiveFile, Base>)
        this->freezeSection(name);
    this->freezeBytes(&parts.pluginSize, sizeof parts.pluginSize);
    // freezeBytes takes a non-const pointer because readers fill through it; a writer just reads
    // the bytes.
    this->freezeBytes(const_cast<uint8_t*>(parts.plugin), parts.pluginSize);
}

template <typename Base>
void RecoveryWriterOf<Base>::freezeGsState()
{
    if (recoveryGsState == nullptr) {
        Base::freezeGsState();
        return;
    }
    // The length m is left out: that prefix belongs to the GS-only layout, and the GS block of a
    // whole-machine walk has none.
    RecoveryGsParts parts = recoveryGsParts();
    this->freezeBytes(const_cast<uint8_t*>(parts.block), parts.blockSize);
}

// The member bodies are in this source file, so another Base needs its own line here to link.
template class RecoveryWriterOf<StateArchiveFileWriter>;
template class RecoveryWriterOf<StateArchiveMemWriter>;

void GsOnlyMemWriter::freezeGsState()
{
    // The length is known only after the block is written, so a zero holds its place and is
    // overwritten. With lengthAt = 104 and a block of 50 bytes, position ends at 158, and 158 -
    // 104 - 4 gives 50. An offset is kept rather than a pointer because the buffer may move as it
    // grows.
    const int32_t lengthAt = position;
    uint32_t length = 0;
    freezeBytes(&length, sizeof length);
    StateArchiveMemWriter::freezeGsState();
    length = static_cast<uint32_t>(position - lengthAt - 4);
    std::memcpy(buffer.block + lengthAt, &length, sizeof length);
}

// Keeps a reference to the state, which has to outlive the writer.
RecoveryConvertWriter::RecoveryConvertWriter(const std::string& path, SafeArray<uint8_t>& state)
    : StateArchiveFileWriter(path), source(state)
{
}

uint8_t* RecoveryConvertWriter::take(int32_t size)
{
    // Compared with the bytes left instead of adding to the position, so a huge size cannot
    // overflow the sum.
    if (size < 0 || size > source.size - sourcePosition)
        throw Exception::BadSavedState("memory", kCorrupted);
    uint8_t* at = source.block + sourcePosition;
    sourcePosition += size;
    return at;
}

// Ignores the caller's data and writes the next bytes of the source. The walk must therefore ask
// for the same sizes in the same order as when the state was captured.
void RecoveryConvertWriter::freezeBytes(void*, int32_t size)
{
    StateArchiveFileWriter::freezeBytes(take(size), size);
}

void RecoveryConvertWriter::freezePluginSection(const char* name, PluginFreezeFn)
{
    conPrintLine("\tSaving %s", 0, name);
    // Calls the base directly: this class's own freezeBytes would take the tag's bytes out of the
    // source, which has no tags.
    StateArchiveFileWriter::freezeBytes(const_cast<char*>(name), static_cast<int32_t>(std::strlen(name)));
    int32_t size = 0;
    std::memcpy(&size, take(sizeof size), sizeof size);
    if (size < 0)
        throw Exception::BadSavedState("memory", kCorrupted);
    StateArchiveFileWriter::freezeBytes(&size, sizeof size);
    StateArchiveFileWriter::freezeBytes(take(size), size);
}

void recoveryCaptureFull()
{
    if (recoveryFullState != nullptr)
        return;
    recoveryFullState = new SafeArray<uint8_t>("Memory Savestate Recovery");
    try {
        mtgsWaitIdle(); // the GS state must hold still while it is copied
        RecoveryMemWriter writer(*recoveryFullState);
        writer.freezeMachine();
        trimToUsed(*recoveryFullState, writer.position);
    } catch (const Exception::RuntimeError& ex) {
        showMsgBoxFmt("Kovra gamestate recovery failed. Some options may have been reverted to protect your "
                      "game's state.\nError: %s",
            0, ex.message.c_str());
        dropState(recoveryFullState);
        return;
    }
    // Dropped after the walk, since RecoveryMemWriter takes the GS parts from this state if there
    // is one. After a failure it is still there.
    dropState(recoveryGsState);
    sysStateLive = false;
}

void recoveryCaptureGs()
{
    stateRecoveryClear();
    // Without a live machine there is nothing to keep, and the call just clears the old states.
    if (!sysStateLive)
        return;
    recoveryGsState = new SafeArray<uint8_t>("Unnamed");
    recoveryGsState->chunkSize = 4096;
    try {
        mtgsWaitIdle(); // the GS state must hold still while it is copied
        GsOnlyMemWriter writer(*recoveryGsState);
        // Section first, then the prefixed block: recoveryGsParts and stateRecoveryResume read
        // them in this order.
        writer.freezePluginSection("GS", gsFreezeRouter);
        writer.freezeGsState();
        trimToUsed(*recoveryGsState, writer.position);
    } catch (const Exception::RuntimeError& ex) {
        // A partial GS state would be restored as garbage at the next run.
        conPutErr(ex.message.c_str());
        dropState(recoveryGsState);
    }
}

void stateRecoveryResume()
{
    // If the plugins fail to open, the kept states stay for a later attempt.
    if (pluginsOpen(nullptr) == -1)
        return;
    if (recoveryFullState != nullptr) {
        conPutInfo("Resuming execution from full memory state...");
        mtgsWaitIdle(); // the GS state must hold still while it is copied
        StateArchiveMemReader reader(*recoveryFullState);
        reader.freezeMachine();
    } else if (recoveryGsState != nullptr) {
        conPutInfo("Resuming execution from gsState...");
        mtgsWaitIdle(); // the GS state must hold still while it is copied
        StateArchiveMemReader reader(*recoveryGsState);
        reader.freezePluginSection("GS", gsFreezeRouter);
        uint32_t blockLength = 0;
        // Read to step over the prefix; freezeGsState then reads the block itself and does not use
        // this value.
        reader.freezeBytes(&blockLength, sizeof blockLength);
        reader.freezeGsState();
    }
    stateRecoveryClear();
    // The GS plugin may just have been opened anew, so it is told the game's CRC and options
    // again.
    if (GSsetGameCRC)
        GSsetGameCRC(static_cast<int32_t>(gameElfCrc), static_cast<int32_t>(gsGameOptions));
}
