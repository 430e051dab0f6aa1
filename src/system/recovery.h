// The memory recovery states: a whole machine kept across a settings change, or only the GS
// parts kept while the GS plugin is closed; and the archives that write from them.
#pragma once

#include <cstdint>
#include <type_traits>

#include "foundation/safearray.h"
#include "foundation/state_archive.h"

// Whole machine in memory form, cut to its used length; null when absent.
extern SafeArray<uint8_t>* recoveryFullState;
// u32 n, n bytes of GS plugin data, u32 m, m bytes of the GS block; null when absent.
extern SafeArray<uint8_t>* recoveryGsState;

bool stateRecoveryExists();
void stateRecoveryClear();
// Brings the plugins back and rebuilds the machine (or the GS) from the kept state.
void stateRecoveryResume();
void recoveryCaptureFull();
void recoveryCaptureGs();

// The GS plugin data and the GS block kept in recoveryGsState; throws BadSavedState when the
// lengths do not fit the buffer.
struct RecoveryGsParts {
    const uint8_t* plugin;
    int32_t pluginSize;
    const uint8_t* block;
    int32_t blockSize;
};
RecoveryGsParts recoveryGsParts();

// A writer whose GS parts come from the GS recovery state while one exists (the plugin is
// closed then); everything else as the base writer.
template <typename Base>
class RecoveryWriterOf : public Base {
public:
    using Base::Base;

    void freezePluginSection(const char* name, PluginFreezeFn freeze) override;
    void freezeGsState() override;
};
using RecoveryFileWriter = RecoveryWriterOf<StateArchiveFileWriter>;
using RecoveryMemWriter = RecoveryWriterOf<StateArchiveMemWriter>;

// The GS plugin section and a length-prefixed GS block, nothing else.
class GsOnlyMemWriter : public StateArchiveMemWriter {
public:
    using StateArchiveMemWriter::StateArchiveMemWriter;
    void freezeGsState() override;
};

// A file writer fed from the full recovery state instead of the machine: the walk runs as a
// save, every block takes the next bytes of the memory-form state, and each plugin section
// gets its tag. The file holds only the walk, so it loads like any other.
class RecoveryConvertWriter : public StateArchiveFileWriter {
public:
    RecoveryConvertWriter(const std::string& path, SafeArray<uint8_t>& source);

    void freezePluginSection(const char* name, PluginFreezeFn freeze) override;
    void freezeBytes(void* data, int32_t size) override;
    // Every byte of the source was written.
    bool consumedAll() const { return sourcePosition == source.size; }

private:
    // The next size bytes of the source; BadSavedState past its end.
    uint8_t* take(int32_t size);

    SafeArray<uint8_t>& source;
    int32_t sourcePosition = 0;
};
