// Savestate archives: one stream interface that either writes or reads, over a gzip file or
// over a block of memory. Every unit's savestate routine is written once against it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/safearray.h"
#include "plugin_host/ps2e.h"

struct gzFile_s;

// A plugin's freeze export: mode kFreezeLoad, kFreezeSave or kFreezeSize; -1 on failure.
using PluginFreezeFn = int32_t(PS2E_CALL*)(int32_t mode, PluginFreezeData* data);

// High half: the mark of our savestates; low half: the revision (0 has the shorter SIO record).
inline constexpr uint32_t kStateVersion = 0x8B410001;
inline constexpr uint32_t kStateVersionMark = 0x8B410000;

// A plugin section read back larger than this is damage, not state.
inline constexpr int32_t kPluginSectionMax = 0x4000000;

// The memory writer's first reservation: room for a whole machine state.
inline constexpr int32_t kMemArchiveReserve = 0x2A00000;

class StateArchive {
public:
    // Prints text, a blank and name as a console line.
    StateArchive(const char* text, const std::string& name);
    virtual ~StateArchive() = default;

    StateArchive(const StateArchive&) = delete;
    StateArchive& operator=(const StateArchive&) = delete;

    virtual void freezePluginSection(const char* name, PluginFreezeFn freeze) = 0;
    virtual void freezeBytes(void* data, int32_t size) = 0;
    virtual bool isWriting() const = 0;
    // The GS register state and the GS thread's section.
    virtual void freezeGsState();
    // Readers: up to size bytes, fewer only at the end of the stream; the count read.
    virtual int32_t readUpTo(void* data, int32_t size);
    // The name errors about this stream carry.
    virtual std::string streamName() const { return "memory"; }

    // Writes the tag, or reads it and throws BadSavedState when it differs.
    void freezeSection(const char* name);

    // The whole-machine walk.
    void freezeMachine();

    uint32_t version;

protected:
    SafeArray<char> tagBuffer;
};

class StateArchiveFile : public StateArchive {
public:
    StateArchiveFile(const char* text, const std::string& path);
    std::string streamName() const override { return fileName; }

    std::string fileName;

protected:
    gzFile_s* gz = nullptr;
};

// Writes to a temporary file beside the target and puts it in the target's place only when
// every write and the close succeeded, so that a failed save keeps the previous file.
class StateArchiveFileWriter : public StateArchiveFile {
public:
    explicit StateArchiveFileWriter(const std::string& path);
    // Without finish(): a save abandoned by an exception is discarded, any other is finished
    // here and a failure reported on the console.
    ~StateArchiveFileWriter() override;

    void freezePluginSection(const char* name, PluginFreezeFn freeze) override;
    void freezeBytes(void* data, int32_t size) override;
    bool isWriting() const override { return true; }

    // Closes the stream and replaces the target; throws a stream exception on failure.
    void finish();

    std::string tempName;

private:
    void discard();

    int uncaughtAtStart;
    bool broken = false; // a write or a plugin failed: the file is incomplete
};

class StateArchiveFileReader : public StateArchiveFile {
public:
    // Opens the file and checks the version before anything else is read, then reads the
    // whole stream into memory; a stream cut short or failing its check is BadSavedState.
    explicit StateArchiveFileReader(const std::string& path);
    ~StateArchiveFileReader() override;

    void freezePluginSection(const char* name, PluginFreezeFn freeze) override;
    void freezeBytes(void* data, int32_t size) override;
    int32_t readUpTo(void* data, int32_t size) override;
    bool isWriting() const override { return false; }

    // The stream after the version word, and the read position in it.
    std::vector<uint8_t> stream;
    size_t position = 0;

private:
    void readWholeStream();
};

// Over a caller-owned buffer. A caller copying the machine waits for the GS thread first.
class StateArchiveMem : public StateArchive {
public:
    StateArchiveMem(const char* text, SafeArray<uint8_t>& memory);

    SafeArray<uint8_t>& buffer;
    int32_t position = 0;
};

class StateArchiveMemWriter : public StateArchiveMem {
public:
    explicit StateArchiveMemWriter(SafeArray<uint8_t>& memory);

    void freezePluginSection(const char* name, PluginFreezeFn freeze) override;
    void freezeBytes(void* data, int32_t size) override;
    bool isWriting() const override { return true; }

private:
    // Grows the buffer to hold end bytes.
    void reserveTo(int64_t end);
};

class StateArchiveMemReader : public StateArchiveMem {
public:
    explicit StateArchiveMemReader(SafeArray<uint8_t>& memory);

    void freezePluginSection(const char* name, PluginFreezeFn freeze) override;
    void freezeBytes(void* data, int32_t size) override;
    int32_t readUpTo(void* data, int32_t size) override;
    bool isWriting() const override { return false; }
};

// A unit that keeps less state than its section holds: its record travels at the start of a
// zeroed block of the section's size, so that the stream keeps the section's layout.
inline void freezePaddedRecord(StateArchive& archive, void* record, size_t recordSize, int32_t blockSize)
{
    SafeArray<uint8_t> block(blockSize, "Unnamed");
    std::memset(block.block, 0, static_cast<size_t>(blockSize));
    const size_t kept = recordSize < size_t(blockSize) ? recordSize : size_t(blockSize);
    if (archive.isWriting())
        std::memcpy(block.block, record, kept);
    archive.freezeBytes(block.block, blockSize);
    if (!archive.isWriting())
        std::memcpy(record, block.block, kept);
}
