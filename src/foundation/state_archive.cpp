/*
 * Moves savestate data in either direction through the same calls, so a loader must repeat the
 * saver's sequence exactly; the stream holds no index. The file writer compresses into a temporary
 * file that finish() or the destructor puts in place, while the file reader unpacks everything
 * first and then serves reads from memory. The memory pair works directly on the caller's buffer,
 * with position marking how far it has come. Plugin sections are a size word followed by that many
 * bytes, and in files a name tag precedes them.
 */
#include "foundation/state_archive.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <zlib.h>

#include "foundation/console.h"
#include "foundation/format.h"
#include "foundation/i18n.h"
#include "foundation/paths.h"

namespace {

constexpr const char* kCorrupted = "Savestate data is corrupted or incomplete";
constexpr const char* kWriteFailed = "Error writing the savestate file";
constexpr const char* kReplaceFailed = "Cannot replace the savestate file";
constexpr const char* kSaving = "saving";
constexpr const char* kLoading = "loading";

} // namespace

StateArchive::StateArchive(const char* text, const std::string& name)
    : version(kStateVersion), tagBuffer(128, "Unnamed")
{
    conPrintLine("%s %s", 0, text, name.c_str());
}

int32_t StateArchive::readUpTo(void*, int32_t)
{
    throw Exception::InvalidOperation("This archive cannot be read.");
}

void StateArchive::freezeSection(const char* name)
{
    // The buffer is filled with the expected tag first. A writer leaves it unchanged, so the
    // comparison below passes; a reader overwrites it with the stream's bytes, which must then
    // match. The terminating zero stays out of the stream: a three-letter tag takes three bytes
    // there and four in the buffer.
    const int32_t length = static_cast<int32_t>(strlen(name));
    tagBuffer.makeRoomFor(length + 1);
    memcpy(tagBuffer.block, name, static_cast<size_t>(length) + 1);
    freezeBytes(tagBuffer.block, length);
    if (memcmp(tagBuffer.block, name, static_cast<size_t>(length)) != 0)
        throw Exception::BadSavedState(std::string("Tag: ") + name, kCorrupted);
}

StateArchiveFile::StateArchiveFile(const char* text, const std::string& path)
    : StateArchive(tr(text), path), fileName(path)
{
}

StateArchiveFileWriter::StateArchiveFileWriter(const std::string& path)
    : StateArchiveFile("Saving state to: ", path), tempName(path + ".tmp"),
      uncaughtAtStart(std::uncaught_exceptions())
{
    // Level 1, default strategy: a whole machine is tens of megabytes.
    gz = gzopen(pathToHost(tempName).c_str(), "wb1");
    if (!gz)
        throw Exception::FileNotFound(path, "File not found");
    // The destructor does not run for an object whose constructor throws, so the temporary file
    // has to be removed here.
    try {
        freezeBytes(&version, sizeof version);
    } catch (...) {
        discard();
        throw;
    }
}

StateArchiveFileWriter::~StateArchiveFileWriter()
{
    if (!gz)
        return;
    // The comparison is with the count at construction, so an archive created while another
    // exception was already unwinding is still finished normally.
    if (broken || std::uncaught_exceptions() > uncaughtAtStart) {
        discard();
        return;
    }
    try {
        finish();
    } catch (const Exception::BaseException& e) {
        conPrintErr("%s", 0, e.message.c_str());
    }
}

void StateArchiveFileWriter::discard()
{
    if (gz)
        gzclose(gz);
    // finish() may already have closed the stream and come here only to remove the file, hence the
    // null test above.
    gz = nullptr;
    std::remove(pathToHost(tempName).c_str());
}

void StateArchiveFileWriter::finish()
{
    if (!gz)
        return;
    if (broken) {
        discard();
        throw Exception::BadStream(fileName, kWriteFailed);
    }
    // gzclose writes out the data still held in zlib's buffers, so a full disk may show up only
    // now. The handle is gone even when it fails; clearing gz keeps discard() from closing it
    // twice.
    int closed = gzclose(gz);
    gz = nullptr;
    if (closed != Z_OK) {
        discard();
        throw Exception::BadStream(fileName, kWriteFailed);
    }
    if (!pathReplaceFile(tempName, fileName)) {
        discard();
        throw Exception::BadStream(fileName, kReplaceFailed);
    }
}

void StateArchiveFileWriter::freezeBytes(void* data, int32_t size)
{
    if (size <= 0)
        return;
    if (!gz || gzwrite(gz, data, static_cast<unsigned>(size)) != size) {
        // The flag outlives the exception: even if a caller catches it and carries on, finish()
        // and the destructor will discard the file.
        broken = true;
        throw Exception::BadStream(fileName, kWriteFailed);
    }
}

// The size word follows the plugin's save call, so that it always counts the bytes stored.
void StateArchiveFileWriter::freezePluginSection(const char* name, PluginFreezeFn freeze)
{
    conPrintLine("\tSaving %s", 0, name);
    freezeSection(name);
    PluginFreezeData data = {0, nullptr};
    if (freeze(kFreezeSize, &data) == -1 || data.size < 0 || data.size > kPluginSectionMax) {
        broken = true;
        throw Exception::FreezePluginFailure(name, kSaving);
    }
    const int32_t queried = data.size;
    // An empty section still gets its size word, because the reader expects one after the tag.
    if (queried == 0) {
        freezeBytes(&data.size, sizeof data.size);
        return;
    }
    SafeArray<uint8_t> block(queried, "Unnamed");
    data.data = block.block;
    // The plugin may store less than it announced, but not more than the block holds. With 1000
    // bytes announced and 800 stored, the size word says 800 and 800 bytes follow.
    if (freeze(kFreezeSave, &data) == -1 || data.size < 0 || data.size > queried) {
        broken = true;
        throw Exception::FreezePluginFailure(name, kSaving);
    }
    freezeBytes(&data.size, sizeof data.size);
    freezeBytes(block.block, data.size);
}

StateArchiveFileReader::StateArchiveFileReader(const std::string& path)
    : StateArchiveFile("Loading state from: ", path)
{
    gz = gzopen(pathToHost(path).c_str(), "rb");
    if (!gz)
        throw Exception::FileNotFound(path, "File not found");
    // A short read leaves the constructor's version in place; the first data read then fails.
    gzread(gz, &version, sizeof version);
    const char* refusal = nullptr;
    // The high half identifies the format, the low half the revision: 0x8B410000 passes,
    // 0x8B410002 is refused as newer, and 0x12340001 as unknown.
    if ((version >> 16) != (kStateVersionMark >> 16))
        refusal = "Savestate load aborted:\n\tUnknown or invalid savestate identifier, either from a (very!) old "
                  "version of\n\tKovra, or the file is corrupted";
    else if (version > kStateVersion)
        refusal = "Savestate load aborted:\n\tThe savestate was created with a newer version of Kovra.  I don't "
                  "know how to load it!";
    if (refusal) {
        gzclose(gz);
        gz = nullptr;
        conPutErr(refusal);
        throw Exception::UnsupportedStateVersion(version);
    }
    readWholeStream();
}

// The whole rest of the stream is decompressed before any of it is used, so that a file
// cut short or failing its gzip check is refused before a loader has touched the machine.
void StateArchiveFileReader::readWholeStream()
{
    constexpr size_t kChunk = 1 << 20;
    constexpr size_t kStreamMax = 0x7fffffff;
    bool failed = false;
    for (;;) {
        // Tested before growing, so the stream can't exceed kStreamMax. After 2047 full chunks the
        // size is 0x7FF00000, above the limit of 0x7FEFFFFF, and the load fails.
        if (stream.size() > kStreamMax - kChunk) {
            failed = true;
            break;
        }
        const size_t at = stream.size();
        stream.resize(at + kChunk);
        const int got = gzread(gz, stream.data() + at, unsigned(kChunk));
        // Trims the chunk to what arrived: 300 bytes read leave at + 300, while end of stream (0)
        // or an error (-1) leaves the old size.
        stream.resize(at + size_t(got > 0 ? got : 0));
        if (got <= 0) {
            failed = got < 0;
            break;
        }
    }
    // A file cut short can end with an ordinary-looking read result and report the damage only
    // through gzerror, which must be asked before gzclose frees the handle.
    int error = Z_OK;
    gzerror(gz, &error);
    gzclose(gz);
    gz = nullptr;
    if (failed || (error != Z_OK && error != Z_STREAM_END)) {
        stream.clear();
        throw Exception::BadSavedState(fileName, kCorrupted);
    }
}

StateArchiveFileReader::~StateArchiveFileReader()
{
    if (gz)
        gzclose(gz);
}

void StateArchiveFileReader::freezeBytes(void* data, int32_t size)
{
    if (size <= 0)
        return;
    // position never passes the stream's size, so the subtraction can't wrap. With 100 bytes and
    // position 90, a request for 20 throws before copying anything or moving position.
    if (size_t(size) > stream.size() - position)
        throw Exception::BadSavedState(fileName, kCorrupted);
    memcpy(data, stream.data() + position, size_t(size));
    position += size_t(size);
}

int32_t StateArchiveFileReader::readUpTo(void* data, int32_t size)
{
    if (size <= 0)
        return 0;
    const size_t got = std::min(size_t(size), stream.size() - position);
    memcpy(data, stream.data() + position, got);
    position += got;
    return int32_t(got);
}

void StateArchiveFileReader::freezePluginSection(const char* name, PluginFreezeFn freeze)
{
    conPrintLine("\tLoading %s", 0, name);
    freezeSection(name);
    int32_t size = 0;
    freezeBytes(&size, sizeof size);
    // The size comes from the file: refuse it before allocating anything of that size.
    if (size < 0 || size > kPluginSectionMax)
        throw Exception::BadSavedState(fileName, kCorrupted);
    if (size == 0)
        return;
    // The section is read completely before the plugin is called, so a short stream throws without
    // the plugin having loaded part of it.
    SafeArray<uint8_t> block(size, "Unnamed");
    freezeBytes(block.block, size);
    PluginFreezeData data = {size, block.block};
    if (freeze(kFreezeLoad, &data) == -1)
        throw Exception::FreezePluginFailure(name, kLoading);
}

StateArchiveMem::StateArchiveMem(const char* text, SafeArray<uint8_t>& memory)
    : StateArchive(tr(text), "Memory"), buffer(memory)
{
}

StateArchiveMemWriter::StateArchiveMemWriter(SafeArray<uint8_t>& memory)
    : StateArchiveMem("Saving state to: ", memory)
{
    // The buffer is never trimmed afterwards; the length of the saved state is position, not
    // buffer.size.
    if (buffer.size < kMemArchiveReserve)
        buffer.resize(kMemArchiveReserve);
}

void StateArchiveMemWriter::reserveTo(int64_t end)
{
    // The sum arrives as 64 bits, so a position near INT32_MAX is caught here instead of wrapping
    // negative.
    if (end > INT32_MAX)
        throw Exception::OutOfMemory(strFromFormat("Out-of-memory on block re-allocation. Old size: %d bytes, "
                                                   "New size: %lld bytes",
                                                   buffer.size, static_cast<long long>(end)));
    buffer.makeRoomFor(static_cast<int32_t>(end));
}

void StateArchiveMemWriter::freezeBytes(void* data, int32_t size)
{
    if (size <= 0)
        return;
    reserveTo(int64_t(position) + size);
    memcpy(buffer.block + position, data, static_cast<size_t>(size));
    position += size;
}

void StateArchiveMemWriter::freezePluginSection(const char* name, PluginFreezeFn freeze)
{
    conPrintLine("\tSaving %s", 0, name);
    PluginFreezeData data = {0, nullptr};
    if (freeze(kFreezeSize, &data) == -1 || data.size < 0 || data.size > kPluginSectionMax)
        throw Exception::FreezePluginFailure(name, kSaving);
    const int32_t queried = data.size;
    if (queried == 0) {
        freezeBytes(&data.size, sizeof data.size);
        return;
    }
    // The plugin saves straight into the buffer, so room is reserved before the pointer is taken:
    // growing may move the block. The size word is filled in last, once the stored size is known.
    // With sizeAt 100, 50 bytes announced and 40 stored, data starts at 104 and position ends at
    // 144.
    const int32_t sizeAt = position;
    reserveTo(int64_t(sizeAt) + int64_t(sizeof data.size) + queried);
    data.data = buffer.block + sizeAt + sizeof data.size;
    if (freeze(kFreezeSave, &data) == -1 || data.size < 0 || data.size > queried)
        throw Exception::FreezePluginFailure(name, kSaving);
    memcpy(buffer.block + sizeAt, &data.size, sizeof data.size);
    position = sizeAt + static_cast<int32_t>(sizeof data.size) + data.size;
}

StateArchiveMemReader::StateArchiveMemReader(SafeArray<uint8_t>& memory)
    : StateArchiveMem("Loading state from: ", memory)
{
}

void StateArchiveMemReader::freezeBytes(void* data, int32_t size)
{
    if (size <= 0)
        return;
    if (size > buffer.size - position)
        throw Exception::BadSavedState("memory", kCorrupted);
    memcpy(data, buffer.block + position, static_cast<size_t>(size));
    position += size;
}

int32_t StateArchiveMemReader::readUpTo(void* data, int32_t size)
{
    // Takes the smaller of the request and the remainder; a negative request or an exhausted
    // buffer gives 0.
    const int32_t got = size < buffer.size - position ? size : buffer.size - position;
    if (got <= 0)
        return 0;
    memcpy(data, buffer.block + position, static_cast<size_t>(got));
    position += got;
    return got;
}

void StateArchiveMemReader::freezePluginSection(const char* name, PluginFreezeFn freeze)
{
    conPrintLine("\tLoading %s", 0, name);
    int32_t size = 0;
    freezeBytes(&size, sizeof size);
    // The plugin will read directly from the buffer, bypassing freezeBytes and its bounds check,
    // so the remaining length is checked here.
    if (size < 0 || size > kPluginSectionMax || size > buffer.size - position)
        throw Exception::BadSavedState("memory", kCorrupted);
    if (size == 0)
        return;
    PluginFreezeData data = {size, buffer.block + position};
    if (freeze(kFreezeLoad, &data) == -1)
        throw Exception::FreezePluginFailure(name, kLoading);
    position += size;
}
