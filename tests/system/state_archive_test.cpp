/*
 * Checks the savestate archive in its two forms, a gzip file and a memory buffer, by writing
 * sections, reading them back and feeding in damaged input. Where a test covers both forms it
 * drives them through StateArchive pointers with the same calls. Plugin sections go through
 * fakeFreeze, which takes its answers from the global fake and records there what it was asked, so
 * a test resets fake before the section it judges. Expected file streams are built by hand from
 * kVersionBytes, append and appendI32 and compared with what gunzip returns.
 */
#include "foundation/state_archive.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <zlib.h>

#include <gtest/gtest.h>

#include "gs/gs_link.h"
#include "support/log_capture.h"
#include "support/resource_limits.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

const fs::path kFolder = "archive_test_files";

// Creates the folder on each call, because the archive writer does not: a path in a missing folder
// makes it throw FileNotFound. The file itself is not touched, so one left by an earlier run may
// still be there.
std::string testFile(const char* name)
{
    fs::create_directories(kFolder);
    return (kFolder / name).string();
}

// A missing or unreadable file comes back as an empty vector, not as an error, so a caller
// comparing two reads should first make sure the earlier one was not empty.
Bytes readRaw(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeRaw(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The uncompressed stream of a gzip file, through zlib.
Bytes gunzip(const std::string& path)
{
    gzFile f = gzopen(path.c_str(), "rb");
    // ASSERT_NE cannot be used in a function that returns a value, so a failed open is recorded
    // here and the null handle is skipped by the loop and the close.
    EXPECT_NE(f, nullptr);
    Bytes out;
    uint8_t chunk[4096];
    int n;
    // gzread returns 0 at the end and -1 on an error; both end the loop, and a damaged file then
    // yields just the bytes decoded so far.
    while (f && (n = gzread(f, chunk, sizeof chunk)) > 0)
        out.insert(out.end(), chunk, chunk + n);
    if (f)
        gzclose(f);
    return out;
}

void writeGzip(const std::string& path, const Bytes& bytes)
{
    gzFile f = gzopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // With nothing to write, gzclose still emits a header and trailer, which gives a valid gzip
    // file with an empty stream.
    if (!bytes.empty())
        gzwrite(f, bytes.data(), static_cast<unsigned>(bytes.size()));
    gzclose(f);
}

// Adds the characters alone, with no length and no terminator, which is how a section tag stands
// in the file.
void append(Bytes& out, const std::string& text)
{
    out.insert(out.end(), text.begin(), text.end());
}

// Copies the value in host byte order, as the archive stores raw memory: on a little-endian host
// 0x12345678 becomes 78 56 34 12.
void appendI32(Bytes& out, int32_t value)
{
    uint8_t b[4];
    memcpy(b, &value, 4);
    out.insert(out.end(), b, b + 4);
}

// The version word 0x8B410001 in little-endian order, which opens the stream of a file archive;
// the memory form has no such word.
const Bytes kVersionBytes = {0x01, 0x00, 0x41, 0x8B};

// A plugin whose freeze export the tests steer.
struct FakePlugin {
    Bytes state;
    // Filled by the load call alone, so it stays empty when the archive refuses a section or skips
    // the call.
    Bytes loaded;
    // Indexed directly by the freeze mode, which therefore has to stay within 0 to 2.
    int calls[3] = {};
    int32_t querySize = -1; // reported by the size query when not -1, else state.size()
    int32_t saveSize = -1;  // reported by the save call when not -1, else state.size()
    // The mode whose call returns an error; -1 lets all three succeed.
    int failMode = -1;

    // Replaces the whole object, so counters, loaded bytes, size overrides and failMode go back to
    // their defaults. Set overrides after this call, or they are lost.
    void reset(Bytes s)
    {
        *this = FakePlugin();
        state = std::move(s);
    }
} fake;

int32_t fakeFreeze(int32_t mode, PluginFreezeData* data)
{
    // Counted before the failure check, so a call that is made to fail is counted too.
    ++fake.calls[mode];
    if (mode == fake.failMode)
        return -1;
    if (mode == kFreezeSize) {
        data->size = fake.querySize != -1 ? fake.querySize : static_cast<int32_t>(fake.state.size());
    } else if (mode == kFreezeSave) {
        int32_t n = fake.saveSize != -1 ? fake.saveSize : static_cast<int32_t>(fake.state.size());
        // On entry data->size is the room the caller offers. Copying the smaller of the two keeps
        // an overrun harmless to the buffer: with room for 4 and saveSize 6, four bytes are copied
        // but 6 is reported. saveSize must not exceed state.size(), or the copy could read past
        // the state.
        memcpy(data->data, fake.state.data(), static_cast<size_t>(std::min<int32_t>(n, data->size)));
        data->size = n;
    } else {
        fake.loaded.assign(data->data, data->data + data->size);
    }
    return 0;
}

// Repeatable pseudo-random bytes: the same size and seed give the same result. They hardly
// compress, which the tests on truncation and on the file size limit depend on.
Bytes pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& v : b) {
        x = x * 1103515245u + 12345u;
        // The low bits of this kind of generator repeat after short periods, so the byte is taken
        // from bits 16 to 23.
        v = static_cast<uint8_t>(x >> 16);
    }
    return b;
}

// Turns the outcome into a string so that a missing exception shows up as an ordinary mismatch.
// Exceptions not derived from BaseException pass through and fail the test.
template <typename Fn>
std::string messageOf(Fn fn)
{
    try {
        fn();
    } catch (const Exception::BaseException& e) {
        return e.message;
    }
    return "<no exception>";
}

class StateArchiveTest : public LogCaptureTest {};


} // namespace

TEST_F(StateArchiveTest, FileHoldsTheVersionAndBareTagsInOneFastGzipStream)
{
    const std::string path = testFile("layout.p2s");
    // Removes a file left by an earlier run, so what is read below can only come from this writer.
    fs::remove(path);
    uint32_t word = 0x12345678;
    {
        StateArchiveFileWriter writer(path);
        EXPECT_TRUE(writer.isWriting());
        writer.freezeSection("cpuRegs");
        writer.freezeBytes(&word, sizeof word);
        fake.reset({0xA1, 0xB2, 0xC3});
        writer.freezePluginSection("GS", fakeFreeze);
        fake.reset({});
        writer.freezePluginSection("PAD1", fakeFreeze);
        EXPECT_EQ(fake.calls[kFreezeSize], 1);
        EXPECT_EQ(fake.calls[kFreezeSave], 0) << "an empty state is not asked for again";
        writer.finish();
    }
    // The stream is 32 bytes: version 4, tag 7, word 4, then tag 2, size 4 and 3 bytes for GS, and
    // tag 4 and size 4 for PAD1. An empty plugin state still leaves its tag and a zero size.
    Bytes expected = kVersionBytes;
    append(expected, "cpuRegs");
    appendI32(expected, 0x12345678);
    append(expected, "GS");
    appendI32(expected, 3);
    expected.insert(expected.end(), {0xA1, 0xB2, 0xC3});
    append(expected, "PAD1");
    appendI32(expected, 0);
    EXPECT_EQ(gunzip(path), expected);

    // gzread passes a file that is not gzip through unchanged, so the gunzip comparison alone does
    // not prove compression. The magic bytes are checked in the raw file; the length check covers
    // the ten-byte gzip header indexed here.
    Bytes raw = readRaw(path);
    ASSERT_GT(raw.size(), 10u);
    EXPECT_EQ(raw[0], 0x1F);
    EXPECT_EQ(raw[1], 0x8B);
    EXPECT_EQ(raw[8], 4) << "gzip marks the fastest level";
    EXPECT_FALSE(fs::exists(path + ".tmp"));
    EXPECT_NE(onDisk().find("Saving state to:  " + path), std::string::npos);
    EXPECT_NE(onDisk().find("\tSaving GS"), std::string::npos);

#ifndef _WIN32
    // The same bytes through an outside reader.
    const std::string out = testFile("layout.raw");
    // The file goes in through standard input because gzip refuses a named file whose suffix it
    // does not know.
    ASSERT_EQ(system(("gzip -dc < '" + path + "' > '" + out + "'").c_str()), 0);
    EXPECT_EQ(readRaw(out), expected);
#endif
}

TEST_F(StateArchiveTest, FileAndMemoryRoundTripPluginSectionsOfSizeZeroAndN)
{
    // An empty state, a single byte, and a length that needs more than sixteen bits of the size
    // field.
    const Bytes states[] = {{}, {0x42}, pattern(70000, 3)};
    for (const Bytes& state : states) {
        SCOPED_TRACE(state.size());
        const std::string path = testFile("plugin.p2s");
        SafeArray<uint8_t> memory("test memory");
        uint32_t before = 0xCAFEF00D, after = 0x0BADBEEF;
        {
            StateArchiveFileWriter file(path);
            StateArchiveMemWriter mem(memory);
            // The casts give both pointers one type, which the braced list needs for its element
            // type.
            for (StateArchive* a : {static_cast<StateArchive*>(&file), static_cast<StateArchive*>(&mem)}) {
                fake.reset(state);
                a->freezeBytes(&before, 4);
                a->freezePluginSection("SPU2", fakeFreeze);
                a->freezeBytes(&after, 4);
            }
            // Four bytes each for before, the stored size and after make 12. In memory a plugin
            // section has a size but no tag; a tag would add four more.
            EXPECT_EQ(mem.position, static_cast<int32_t>(12 + state.size()));
            file.finish();
        }
        {
            StateArchiveFileReader file(path);
            StateArchiveMemReader mem(memory);
            for (StateArchive* a : {static_cast<StateArchive*>(&file), static_cast<StateArchive*>(&mem)}) {
                EXPECT_FALSE(a->isWriting());
                // Clears what the save left behind, so the bytes found in fake.loaded must have
                // come from the archive.
                fake.reset({});
                uint32_t x = 0, y = 0;
                a->freezeBytes(&x, 4);
                a->freezePluginSection("SPU2", fakeFreeze);
                a->freezeBytes(&y, 4);
                EXPECT_EQ(x, before);
                EXPECT_EQ(y, after);
                EXPECT_EQ(fake.loaded, state);
                // For an empty state fake.loaded would be empty either way, so the call count is
                // what shows that the load call was skipped.
                EXPECT_EQ(fake.calls[kFreezeLoad], state.empty() ? 0 : 1);
            }
            EXPECT_EQ(mem.position, static_cast<int32_t>(12 + state.size()));
        }
    }
}

TEST_F(StateArchiveTest, VersionIsCheckedBeforeAnyMachineData)
{
    struct Case {
        const char* what;
        Bytes head;
        const char* console; // null: accepted
        uint32_t version;
    };
    // The upper half of the word must match 0x8B41, and the lower half is the revision: 0 and 1
    // are accepted, 2 is newer, and another upper half is foreign whatever its revision.
    const Case cases[] = {
        {"revision 0", {0x00, 0x00, 0x41, 0x8B}, nullptr, 0x8B410000},
        {"revision 1", {0x01, 0x00, 0x41, 0x8B}, nullptr, 0x8B410001},
        {"newer", {0x02, 0x00, 0x41, 0x8B},
         "Savestate load aborted:\n\tThe savestate was created with a newer version of Kovra.  I don't know how to "
         "load it!",
         0x8B410002},
        {"foreign", {0x01, 0x00, 0x42, 0x8B},
         "Savestate load aborted:\n\tUnknown or invalid savestate identifier, either from a (very!) old version "
         "of\n\tKovra, or the file is corrupted",
         0x8B420001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = testFile("version.p2s");
        Bytes stream = c.head;
        append(stream, "cpuRegs");
        appendI32(stream, 0x55AA55AA);
        writeGzip(path, stream);

        uint32_t machine = 0x11111111;
        // The log keeps growing over the cases, so the search starts at its present end; otherwise
        // a message from an earlier case could satisfy the check.
        size_t logBefore = onDisk().size();
        if (!c.console) {
            StateArchiveFileReader reader(path);
            EXPECT_EQ(reader.version, c.version);
            reader.freezeSection("cpuRegs");
            reader.freezeBytes(&machine, 4);
            EXPECT_EQ(machine, 0x55AA55AAu);
            continue;
        }
        try {
            StateArchiveFileReader reader(path);
            reader.freezeBytes(&machine, 4);
            ADD_FAILURE() << "accepted";
        } catch (const Exception::UnsupportedStateVersion& e) {
            EXPECT_EQ(e.stateVersion, c.version);
            char text[64];
            snprintf(text, sizeof text, "Unknown or unsupported savestate version: 0x%x", c.version);
            EXPECT_EQ(e.message, text);
        }
        EXPECT_EQ(machine, 0x11111111u) << "machine untouched";
        EXPECT_NE(onDisk().find(c.console, logBefore), std::string::npos);
    }
}

TEST_F(StateArchiveTest, DamagedStreamsGiveTheirErrors)
{
    const std::string path = testFile("damaged.p2s");
    const std::string corrupted = "Savestate data is corrupted or incomplete\n\tFilename: ";

    // An empty gzip passes the version check and fails at the first read.
    writeGzip(path, {});
    {
        StateArchiveFileReader reader(path);
        EXPECT_EQ(reader.version, kStateVersion);
        EXPECT_EQ(messageOf([&] { reader.freezeSection("cpuRegs"); }), corrupted + path);
    }

    // A wrong tag names the tag.
    Bytes stream = kVersionBytes;
    // As long as the expected tag and different only in its last letter, so the error has to come
    // from comparing the text and not from a short read.
    append(stream, "cpuRegX");
    appendI32(stream, 7);
    writeGzip(path, stream);
    {
        StateArchiveFileReader reader(path);
        uint32_t machine = 1;
        EXPECT_EQ(messageOf([&] {
                      reader.freezeSection("cpuRegs");
                      reader.freezeBytes(&machine, 4);
                  }),
                  corrupted + "Tag: cpuRegs");
        EXPECT_EQ(machine, 1u);
    }

    // Plugin sizes from the file are refused before anything of that size is allocated.
#ifndef _WIN32
    ResourceCap cap(RLIMIT_AS, addressSpaceInUse() + (128u << 20));
#endif
    // INT32_MAX is almost 2 GiB and cannot be allocated within the 128 MiB of headroom left by the
    // cap, so allocating first would not lead to the expected message. The negative sizes would
    // turn huge if converted to an unsigned length.
    for (int32_t size : {-1, INT32_MIN, kPluginSectionMax + 1, INT32_MAX}) {
        SCOPED_TRACE(size);
        Bytes s = kVersionBytes;
        append(s, "GS");
        appendI32(s, size);
        writeGzip(path, s);
        StateArchiveFileReader reader(path);
        fake.reset({});
        EXPECT_EQ(messageOf([&] { reader.freezePluginSection("GS", fakeFreeze); }), corrupted + path);
        EXPECT_EQ(fake.calls[kFreezeLoad], 0);
    }

    // A size within the bound but past the end of the stream.
    Bytes s = kVersionBytes;
    append(s, "GS");
    appendI32(s, 1000);
    // The section promises 1000 bytes and holds 10. The plugin must not be handed a partly filled
    // buffer, hence the zero load count below.
    s.resize(s.size() + 10, 0xEE);
    writeGzip(path, s);
    {
        StateArchiveFileReader reader(path);
        fake.reset({});
        EXPECT_EQ(messageOf([&] { reader.freezePluginSection("GS", fakeFreeze); }), corrupted + path);
        EXPECT_EQ(fake.calls[kFreezeLoad], 0);
    }
}

TEST_F(StateArchiveTest, TruncatedOrCorruptedGzipFailsCleanly)
{
    const std::string good = testFile("whole.p2s");
    const Bytes payload = pattern(200000, 9);
    {
        // Leaving the scope without finish() also completes the save, and readRaw depends on that.
        StateArchiveFileWriter writer(good);
        writer.freezeSection("cpuRegs");
        // freezeBytes takes a mutable pointer because the same call serves readers and writers,
        // hence the cast on constant data.
        writer.freezeBytes(const_cast<uint8_t*>(payload.data()), static_cast<int32_t>(payload.size()));
    }
    const Bytes raw = readRaw(good);
    ASSERT_GT(raw.size(), 1000u);

    struct Case {
        const char* what;
        Bytes bytes;
    };
    Bytes flipped = raw;
    // Starts past the ten-byte gzip header, so the file is still recognised as gzip and the damage
    // lies in the compressed data. The length check above keeps these indexes in range.
    for (size_t i = 12; i < 40; ++i)
        flipped[i] ^= 0x5A;
    const Case cases[] = {
        {"half", Bytes(raw.begin(), raw.begin() + static_cast<long>(raw.size() / 2))},
        {"header only", Bytes(raw.begin(), raw.begin() + 10)},
        {"corrupted", flipped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = testFile("bad.p2s");
        writeRaw(path, c.bytes);
        Bytes target(payload.size(), 0);
        std::string message = messageOf([&] {
            // Built inside the lambda because the damage may already show in the constructor,
            // depending on where the decoder meets it. For the same reason the check below accepts
            // any archive message.
            StateArchiveFileReader reader(path);
            reader.freezeSection("cpuRegs");
            reader.freezeBytes(target.data(), static_cast<int32_t>(target.size()));
        });
        EXPECT_NE(message, "<no exception>");
    }
}

TEST_F(StateArchiveTest, StoredSizeIsTheSizeThePluginSaved)
{
    // The plugin's save call reports fewer bytes than its size query.
    for (bool memoryForm : {false, true}) {
        SCOPED_TRACE(memoryForm ? "memory" : "file");
        const std::string path = testFile("short.p2s");
        SafeArray<uint8_t> memory("test memory");
        uint32_t trailer = 0xFEEDC0DE;
        {
            std::unique_ptr<StateArchive> writer;
            if (memoryForm)
                writer = std::make_unique<StateArchiveMemWriter>(memory);
            else
                writer = std::make_unique<StateArchiveFileWriter>(path);
            fake.reset({1, 2, 3, 4, 5, 6, 7, 8});
            fake.querySize = 8;
            fake.saveSize = 5;
            writer->freezePluginSection("DEV9", fakeFreeze);
            writer->freezeBytes(&trailer, 4);
            if (memoryForm) {
                // Size field 4, the 5 bytes really saved, trailer 4. Storing the queried 8 would
                // give 16.
                EXPECT_EQ(static_cast<StateArchiveMemWriter*>(writer.get())->position, 4 + 5 + 4);
            }
        }
        if (!memoryForm) {
            Bytes expected = kVersionBytes;
            append(expected, "DEV9");
            appendI32(expected, 5);
            expected.insert(expected.end(), {1, 2, 3, 4, 5});
            appendI32(expected, static_cast<int32_t>(trailer));
            EXPECT_EQ(gunzip(path), expected);
        }
        std::unique_ptr<StateArchive> reader;
        if (memoryForm)
            reader = std::make_unique<StateArchiveMemReader>(memory);
        else
            reader = std::make_unique<StateArchiveFileReader>(path);
        fake.reset({});
        uint32_t back = 0;
        reader->freezePluginSection("DEV9", fakeFreeze);
        reader->freezeBytes(&back, 4);
        EXPECT_EQ(fake.loaded, Bytes({1, 2, 3, 4, 5}));
        // The trailer shows that the reader ended exactly behind the section; with a wrong stored
        // size it would pick up other bytes here.
        EXPECT_EQ(back, trailer);
    }
}

TEST_F(StateArchiveTest, PluginFailuresNameThePluginAndTheAction)
{
    struct Case {
        const char* what;
        int failMode;
        // -1 in these columns leaves the fake's real size in force, and in failMode it means no
        // call fails.
        int32_t querySize, saveSize;
    } const saves[] = {
        {"size query fails", kFreezeSize, -1, -1},
        {"save fails", kFreezeSave, -1, -1},
        {"save overruns the query", -1, 4, 6},
        {"negative query", -1, -8, -1},
        {"query beyond the bound", -1, kPluginSectionMax + 1, -1},
    };
    for (const Case& c : saves) {
        for (bool memoryForm : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (memoryForm ? " memory" : " file"));
            SafeArray<uint8_t> memory("test memory");
            const std::string path = testFile("fail.p2s");
            std::unique_ptr<StateArchive> writer;
            if (memoryForm)
                writer = std::make_unique<StateArchiveMemWriter>(memory);
            else
                writer = std::make_unique<StateArchiveFileWriter>(path);
            fake.reset({1, 2, 3, 4, 5, 6});
            fake.failMode = c.failMode;
            fake.querySize = c.querySize;
            fake.saveSize = c.saveSize;
            // A plain try block, since the fields of the exception are checked as well as its
            // type.
            try {
                writer->freezePluginSection("GS", fakeFreeze);
                ADD_FAILURE() << "no exception";
            } catch (const Exception::FreezePluginFailure& e) {
                EXPECT_EQ(e.message, "GS plugin returned an error while saving the state.");
                EXPECT_EQ(e.pluginName, "GS");
                EXPECT_EQ(e.freezeAction, "saving");
            }
        }
    }

    // Loading.
    SafeArray<uint8_t> memory("test memory");
    {
        StateArchiveMemWriter writer(memory);
        fake.reset({9, 9});
        writer.freezePluginSection("USB", fakeFreeze);
    }
    StateArchiveMemReader reader(memory);
    fake.reset({});
    fake.failMode = kFreezeLoad;
    EXPECT_EQ(messageOf([&] { reader.freezePluginSection("USB", fakeFreeze); }),
              "USB plugin returned an error while loading the state.");
}

TEST_F(StateArchiveTest, FailedSaveKeepsThePreviousFile)
{
    const std::string path = testFile("keep.p2s");
    {
        StateArchiveFileWriter writer(path);
        uint32_t word = 1;
        writer.freezeBytes(&word, 4);
    }
    const Bytes previous = readRaw(path);
    ASSERT_FALSE(previous.empty());

    // A plugin failure in the middle of the save, whether or not the caller catches it inside
    // the archive's life.
    try {
        // Here the exception leaves the block, so the writer is destroyed during unwinding. Its
        // destructor must not throw then, and must not put the unfinished file in place.
        StateArchiveFileWriter writer(path);
        fake.reset({1});
        fake.failMode = kFreezeSave;
        writer.freezePluginSection("GS", fakeFreeze);
    } catch (const Exception::FreezePluginFailure&) {
    }
    EXPECT_EQ(readRaw(path), previous);
    {
        // Here the exception is caught while the writer lives on, so its destructor runs as in a
        // normal exit. The writer has to remember the failure, which finish() reports as
        // BadStream.
        StateArchiveFileWriter writer(path);
        fake.reset({1});
        fake.failMode = kFreezeSave;
        EXPECT_THROW(writer.freezePluginSection("GS", fakeFreeze), Exception::FreezePluginFailure);
        EXPECT_THROW(writer.finish(), Exception::BadStream);
    }
    EXPECT_EQ(readRaw(path), previous);
    EXPECT_FALSE(fs::exists(path + ".tmp"));

    // A finished save replaces it.
    {
        StateArchiveFileWriter writer(path);
        uint32_t word = 2;
        writer.freezeBytes(&word, 4);
        writer.finish();
    }
    Bytes expected = kVersionBytes;
    appendI32(expected, 2);
    EXPECT_EQ(gunzip(path), expected);

    // No folder to write into.
    const std::string nowhere = (kFolder / "no_such_folder" / "x.p2s").string();
    // The braces matter: with parentheses the statement would declare a variable named nowhere
    // instead of constructing from the path.
    EXPECT_THROW(StateArchiveFileWriter{nowhere}, Exception::FileNotFound);
    EXPECT_THROW(StateArchiveFileReader{nowhere}, Exception::FileNotFound);
}

#ifndef _WIN32
TEST_F(StateArchiveTest, SaveBeyondTheFileSizeLimitThrowsAndKeepsThePreviousFile)
{
    const std::string path = testFile("limit.p2s");
    {
        StateArchiveFileWriter writer(path);
        writer.freezeSection("old");
    }
    const Bytes previous = readRaw(path);
    const Bytes payload = pattern(1 << 20, 5); // barely compressible

    // Held in an optional so that the limit can be lifted before the checks, while both writers
    // are still destroyed under it.
    std::optional<FileSizeCap> cap;
    cap.emplace(2048); // room for the log, not for the state
    ASSERT_TRUE(cap->applied());
    // The failing write itself throws.
    std::string message = "<not reached>";
    {
        StateArchiveFileWriter writer(path);
        message = messageOf([&] {
            writer.freezeBytes(const_cast<uint8_t*>(payload.data()), static_cast<int32_t>(payload.size()));
        });
    }
    // Small enough to stay in zlib's buffer: the failure comes at the close, which a writer
    // destroyed without finish() reports instead of throwing.
    {
        StateArchiveFileWriter writer(path);
        // These 4096 bytes hardly compress, so they still exceed the 2048-byte limit once they are
        // flushed at the close.
        writer.freezeBytes(const_cast<uint8_t*>(payload.data()), 4096);
    }
    cap.reset();

    EXPECT_EQ(message, "Error writing the savestate file\n\tFilename: " + path);
    EXPECT_NE(onDisk().find("Error writing the savestate file\n\tFilename: " + path), std::string::npos);
    EXPECT_EQ(readRaw(path), previous);
    EXPECT_FALSE(fs::exists(path + ".tmp"));
}
#endif

TEST_F(StateArchiveTest, MemoryWriterReservesOnceAndGrowsByWhatIsMissing)
{
    SafeArray<uint8_t> memory("test memory");
    StateArchiveMemWriter writer(memory);
    EXPECT_EQ(memory.size, kMemArchiveReserve);
    EXPECT_EQ(kMemArchiveReserve, 0x2A00000);
    EXPECT_EQ(writer.position, 0);

    // Stops two bytes short of the reserve, so the next write of eight straddles its end and the
    // buffer has to grow by exactly six.
    Bytes fill(kMemArchiveReserve - 2, 0x11);
    writer.freezeBytes(fill.data(), static_cast<int32_t>(fill.size()));
    EXPECT_EQ(memory.size, kMemArchiveReserve);
    uint64_t eight = 0x0807060504030201ull;
    writer.freezeBytes(&eight, 8);
    EXPECT_EQ(memory.size, kMemArchiveReserve + 6);
    EXPECT_EQ(writer.position, kMemArchiveReserve + 6);
    // The last byte written; on a little-endian host the highest byte of the value, 0x08, comes
    // last in memory.
    EXPECT_EQ(memory.block[kMemArchiveReserve + 5], 0x08);

    fake.reset(Bytes(100, 0x77));
    writer.freezePluginSection("FW", fakeFreeze);
    // Four bytes of size and 100 of state, again without a tag, and without rounding the growth
    // up.
    EXPECT_EQ(memory.size, kMemArchiveReserve + 6 + 4 + 100);

    // A larger buffer keeps its size.
    SafeArray<uint8_t> large(kMemArchiveReserve + 16, "large");
    StateArchiveMemWriter other(large);
    EXPECT_EQ(large.size, kMemArchiveReserve + 16);
    EXPECT_NE(onDisk().find("Saving state to:  Memory"), std::string::npos);
}

TEST_F(StateArchiveTest, MemoryReaderStopsAtTheEndOfItsBuffer)
{
    const std::string corrupted = "Savestate data is corrupted or incomplete\n\tFilename: memory";
    SafeArray<uint8_t> memory(16, "test memory");
    memset(memory.block, 0, 16);
    {
        StateArchiveMemReader reader(memory);
        uint8_t out[17];
        EXPECT_EQ(messageOf([&] { reader.freezeBytes(out, 17); }), corrupted);
        // A refused read must not move the position, otherwise the full 16-byte read that follows
        // would fail as well.
        EXPECT_EQ(reader.position, 0);
        reader.freezeBytes(out, 16);
        EXPECT_EQ(messageOf([&] { reader.freezeBytes(out, 1); }), corrupted);
    }

    // Plugin sizes: negative, beyond the bound, or beyond the buffer (near INT32_MAX, where a
    // sum would wrap).
    for (int32_t size : {-1, INT32_MIN, kPluginSectionMax + 1, INT32_MAX, 13}) {
        // The smallest refused size is 13: with the four-byte size field it needs 17 bytes of the
        // 16. The value 12, tried after the loop, fits exactly.
        SCOPED_TRACE(size);
        memcpy(memory.block, &size, 4);
        StateArchiveMemReader reader(memory);
        fake.reset({});
        EXPECT_EQ(messageOf([&] { reader.freezePluginSection("PAD2", fakeFreeze); }), corrupted);
        EXPECT_EQ(fake.calls[kFreezeLoad], 0);
    }
    int32_t fits = 12;
    memcpy(memory.block, &fits, 4);
    StateArchiveMemReader reader(memory);
    fake.reset({});
    reader.freezePluginSection("PAD2", fakeFreeze);
    EXPECT_EQ(fake.loaded.size(), 12u);
    EXPECT_EQ(reader.position, 16);
}

TEST_F(StateArchiveTest, GsStateIsTheRegisterCopyTheCsrLatchAndTheMtgsSection)
{
    // The product is cut to a byte, so the last entry, 8191 * 7, is stored as 249. A nonzero end
    // shows that the copy was restored to its full length.
    for (uint32_t i = 0; i < kGsRegisterCopySize; ++i)
        gsRegisterCopy[i] = static_cast<uint8_t>(i * 7);
    gsCsrWritten = 0x1B;
    SafeArray<uint8_t> memory("test memory");
    {
        StateArchiveMemWriter writer(memory);
        writer.freezeGsState();
        // The offsets used below follow from this sum: registers from 0, the latch at 8192, the
        // tag at 8196, the section data at 8200, and the end at 8308. Unlike plugin sections, this
        // one has its tag in memory too.
        ASSERT_EQ(writer.position, 8192 + 4 + 4 + 108);
    }
    EXPECT_EQ(kGsRegisterCopySize, 8192u);
    EXPECT_EQ(memcmp(memory.block, gsRegisterCopy, 8192), 0);
    EXPECT_EQ(memcmp(memory.block + 8192, "\x1B\0\0\0", 4), 0);
    EXPECT_EQ(memcmp(memory.block + 8196, "mtgs", 4), 0);
    EXPECT_EQ(Bytes(memory.block + 8200, memory.block + 8308), Bytes(108, 0));

    memset(gsRegisterCopy, 0, kGsRegisterCopySize);
    gsCsrWritten = 0;
    memset(memory.block + 8200, 0xFF, 108); // thread path states are dropped without the thread
    {
        StateArchiveMemReader reader(memory);
        reader.freezeGsState();
        // The 108 bytes are consumed although they are dropped, so that whatever follows the
        // section would still be read from the right place.
        EXPECT_EQ(reader.position, 8308);
    }
    EXPECT_EQ(gsRegisterCopy[kGsRegisterCopySize - 1], static_cast<uint8_t>((kGsRegisterCopySize - 1) * 7));
    EXPECT_EQ(gsCsrWritten, 0x1Bu);

    memory.block[8196] = 'M';
    StateArchiveMemReader reader(memory);
    EXPECT_EQ(messageOf([&] { reader.freezeGsState(); }),
              "Savestate data is corrupted or incomplete\n\tFilename: Tag: mtgs");
    // These are globals that outlive the test, so they are cleared for the tests that run after
    // it.
    memset(gsRegisterCopy, 0, kGsRegisterCopySize);
    gsCsrWritten = 0;
}
