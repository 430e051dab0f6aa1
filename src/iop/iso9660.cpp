/*
 * Finds files on an ISO 9660 or Joliet disc by path and reads them through a small table of
 * descriptors. Opening runs the whole lookup: the volume descriptor is read again, its root record
 * gives the first directory, and the path's directories are walked down until the file's record
 * yields a start sector and a size. Seeking and reading then work from those stored values,
 * turning a byte position into sectors. The volume descriptor is shared state, because it also
 * decides how names in directory records are decoded.
 */
#include "iop/iso9660.h"

#include <cstring>
#include <strings.h>
#include <string>

#include "foundation/console.h"
#include "foundation/trace.h"
#include "iop/disc.h"
#include "iop/iso_image.h"

namespace {

struct IsoFsOpenFile {
    int32_t fileSize;
    int32_t fileLBA;
    int32_t filePos;
};

constexpr int32_t kSector = 2048;
// Path limits: the whole path, its directory part and its file name.
constexpr size_t kMaxPath = 1023;
constexpr size_t kMaxDir = 255;
// With its terminator, a name of this length exactly fills IsoFsEntry::filename, so the two must
// change together.
constexpr size_t kMaxName = 128;

IsoFsOpenFile isoFsOpenFiles[kIsoFsMaxFiles];
// Nonzero marks a slot in use; the matching isoFsOpenFiles entry means something only while this
// is set.
uint8_t isoFsOpenFlags[kIsoFsMaxFiles];
int32_t isoFsOpenCount;
uint8_t isoFsVolumeDescriptor[kSector];
// Holds sectors of which a read needs only a part; whole sectors go straight to the caller's
// buffer.
uint8_t isoFsSectorBuffer[kSector];
bool isoFsInited;

bool rpcTrace()
{
    return (DevLogFlags & traceMask(kTraceRpc)) != 0;
}

#define ISOFS_TRACE(...)            \
    do {                            \
        if (rpcTrace())             \
            traceRpc(__VA_ARGS__);  \
    } while (0)

bool readSector(uint8_t* buffer, uint32_t lsn)
{
    return discReadSector(buffer, lsn, 3) == 0;
}

// The last primary or supplementary descriptor before the set ends wins. A disc without one
// leaves it zero (root directory at block 0), not the one of the disc before.
void isoFsReadVolumeDescriptor()
{
    uint8_t sector[kSector];
    std::memset(isoFsVolumeDescriptor, 0, kSector);
    for (uint32_t lsn = 16; lsn < 20; ++lsn) {
        if (!readSector(sector, lsn) || std::memcmp(sector + 1, "CD001", 5) != 0)
            break;
        // The set terminator has another type, so it is passed over here; the loop ends at a
        // sector that cannot be read or lacks the identifier, or after sector 19.
        if (sector[0] == 1 || sector[0] == 2)
            std::memcpy(isoFsVolumeDescriptor, sector, kSector);
    }
}

// A supplementary descriptor is Joliet by its UCS-2 escape sequence (levels 1-3); the
// enhanced descriptor of ISO 9660:1999 (also type 2) has none and keeps 8-bit names.
bool jolietNames()
{
    const uint8_t* esc = isoFsVolumeDescriptor + 88;
    return isoFsVolumeDescriptor[0] == 2 && esc[0] == '%' && esc[1] == '/'
           && (esc[2] == '@' || esc[2] == 'C' || esc[2] == 'E');
}

// One directory record of a sector at pos, or false at the end of the sector's records:
// a zero length, or a record or identifier that would run past the sector.
bool isoFsEntryFromRecord(const uint8_t* sector, int32_t pos, IsoFsEntry& entry, int32_t& length)
{
    // 34 bytes is the smallest record: 33 fixed bytes and a one-byte identifier. At pos 2016 it
    // would end at 2050, past the sector, so the fixed fields must not be touched.
    if (pos + 34 > kSector)
        return false;
    const uint8_t* record = sector + pos;
    length = record[0];
    const uint32_t idLength = record[32];
    // The zero padding after a sector's last record gives length 0 and fails the first test, which
    // is how the walk notices the end of a sector.
    if (length < 34 || pos + length > kSector || 33 + idLength > uint32_t(length))
        return false;
    entry.fileLBA = isoLoad32(record + 2);
    entry.fileSize = isoLoad32(record + 10);
    entry.fileProperties = record[25];
    std::memcpy(entry.date, record + 18, 7);
    size_t chars = 0;
    if (jolietNames()) {
        // Joliet identifiers are big-endian 16-bit characters, so 16 bytes make 8 characters, and
        // the low bytes sit at 34, 36 and so on.
        chars = idLength / 2 < kMaxName ? idLength / 2 : kMaxName;
        for (size_t k = 0; k < chars; ++k)
            entry.filename[k] = char(record[34 + 2 * k]);
    } else {
        chars = idLength < kMaxName ? idLength : kMaxName;
        std::memcpy(entry.filename, record + 33, chars);
    }
    entry.filename[chars] = 0;
    return true;
}

// A directory being walked: the sector in the buffer and the records left in it.
struct DirWalk {
    uint8_t sector[kSector];
    uint32_t current;
    // Counts the buffered sector as well: a one-sector directory starts at 1 and is finished when
    // dirNext lowers it to 0.
    int32_t sectorsLeft;
    int32_t pos;
};

// Reads a directory's first sector, takes its extent and size from its "." record and
// stands after its "." and ".." records.
bool dirOpen(DirWalk& walk, uint32_t lsn)
{
    if (!readSector(walk.sector, lsn))
        return false;
    IsoFsEntry dot;
    int32_t length = 0;
    walk.current = lsn;
    walk.sectorsLeft = 0;
    walk.pos = 0;
    if (isoFsEntryFromRecord(walk.sector, 0, dot, length)) {
        walk.current = dot.fileLBA;
        // Rounds up, so 2048 bytes are 1 sector and 2049 are 2; the 64-bit sum cannot wrap for
        // sizes near 4 GB.
        walk.sectorsLeft = int32_t((uint64_t(dot.fileSize) + kSector - 1) / kSector);
        walk.pos = length;
        int32_t dotdot = 0;
        // If the second record does not decode, pos moves past the sector, which makes dirNext go
        // on to the next sector or end.
        walk.pos += isoFsEntryFromRecord(walk.sector, walk.pos, dot, dotdot) ? dotdot : kSector;
    } else {
        walk.pos = kSector;
    }
    return true;
}

enum class Step { Record, End, Failed };

// The next record of the directory, reading its next sector when one ends.
Step dirNext(DirWalk& walk, IsoFsEntry& entry)
{
    for (;;) {
        int32_t length = 0;
        if (walk.pos < kSector && isoFsEntryFromRecord(walk.sector, walk.pos, entry, length)) {
            walk.pos += length;
            return Step::Record;
        }
        // Records do not cross sectors, so an undecodable record means the rest of this sector is
        // skipped. Calling again after End yields End again.
        if (--walk.sectorsLeft <= 0)
            return Step::End;
        ++walk.current;
        if (!readSector(walk.sector, walk.current)) {
            conPutErr("Couldn't Read from CD !");
            return Step::Failed;
        }
        walk.pos = 0;
    }
}

// Names agree without case over the request's length and the record's name ends there or
// goes on with its version; or both carry a one-digit version that may differ; or the
// request carries a version and the record (a Joliet name) none.
bool fileNameMatches(const char* want, const char* name)
{
    const size_t n = std::strlen(want);
    const size_t have = std::strlen(name);
    // "SYSTEM.CNF" matches "system.cnf;1" because the name goes on with ';' at index 10, but not
    // "SYSTEM.CNFX". A request ending in ';' accepts whatever version follows.
    if (have >= n && strncasecmp(want, name, n) == 0
        && (name[n] == 0 || name[n] == ';' || (n > 0 && want[n - 1] == ';')))
        return true;
    if (n >= 2 && have == n && want[n - 2] == ';' && name[n - 2] == ';' && strncasecmp(want, name, n - 2) == 0)
        return true;
    const char* version = std::strchr(want, ';');
    // For "FOO;1" against "foo" the version starts at index 3, which equals the record's length,
    // so only those 3 characters are compared.
    return version && !std::strchr(name, ';') && size_t(version - want) == have && strncasecmp(want, name, have) == 0;
}

bool isoFsSplitPath(const char* path, std::string& dir, std::string& file)
{
    const std::string text(path);
    if (text.size() > kMaxPath)
        return false;
    size_t cut = text.rfind('/');
    // A backslash separates the file name only when the path has no slash: "A/B\C" splits into "A"
    // and "B\C".
    if (cut == std::string::npos)
        cut = text.rfind('\\');
    if (cut == std::string::npos) {
        dir.clear();
        file = text;
    } else {
        dir = text.substr(0, cut);
        file = text.substr(cut + 1);
    }
    return dir.size() <= kMaxDir && file.size() <= kMaxName;
}

IsoFsOpenFile* openFile(int32_t fd)
{
    // The range test comes first, so a bad descriptor never indexes the flags.
    return fd >= 0 && fd < kIsoFsMaxFiles && isoFsOpenFlags[fd] ? &isoFsOpenFiles[fd] : nullptr;
}

} // namespace

void isoFsDrvInit()
{
    if (isoFsInited)
        return;
    isoFsInited = true;
    ISOFS_TRACE("[IsoFSdrv:init] Initializing '%s' file driver.", "IsoFS");
    std::memset(isoFsOpenFlags, 0, sizeof isoFsOpenFlags);
    std::memset(isoFsOpenFiles, 0, sizeof isoFsOpenFiles);
}

int32_t isoFsFindFile(const char* path, IsoFsEntry* entry)
{
    std::string dir, file;
    if (!isoFsSplitPath(path, dir, file))
        return -1;
    // Read again for each lookup, so a changed disc is noticed; it must come before dirOpen, whose
    // name decoding depends on it.
    isoFsReadVolumeDescriptor();

    DirWalk walk;
    // The root directory's record starts at byte 156 of the descriptor and its extent at byte 2 of
    // the record, hence 158.
    if (!dirOpen(walk, isoLoad32(isoFsVolumeDescriptor + 158))) {
        ISOFS_TRACE("Couldn't Read from CD !");
        return -1;
    }
    IsoFsEntry record;
    size_t at = 0;
    while (at < dir.size()) {
        const size_t end = dir.find_first_of("\\/", at);
        const std::string component = dir.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? dir.size() : end + 1;
        // Leading or doubled separators give empty components: "/A//B" visits just A and B.
        if (component.empty())
            continue;
        for (;;) {
            const Step step = dirNext(walk, record);
            if (step != Step::Record)
                return -1;
            if ((record.fileProperties & 0x02) && component == record.filename)
                break;
        }
        if (!dirOpen(walk, record.fileLBA)) {
            conPutErr("Couldn't Read from CD !");
            return -1;
        }
    }

    ISOFS_TRACE("[IsoFStools] findfile: found dir, now looking for file");
    // Zero means the directory's first record did not decode or declared no data, which counts as
    // an empty directory and not as a read failure.
    if (walk.sectorsLeft == 0)
        return 0;
    for (;;) {
        const Step step = dirNext(walk, record);
        if (step == Step::End)
            return 0;
        if (step == Step::Failed)
            return -1;
        if (fileNameMatches(file.c_str(), record.filename))
            break;
    }
    *entry = record;
    return 1;
}

int32_t isoFsDrvOpen(const char* path, int32_t mode)
{
    IsoFsEntry entry;
    if (isoFsFindFile(path, &entry) != 1)
        return -1;
    // Tested after the lookup, so a missing file gives -1 whatever the mode.
    if (mode != 1)
        return -2;
    int32_t fd = 0;
    while (fd < kIsoFsMaxFiles && isoFsOpenFlags[fd])
        ++fd;
    if (fd == kIsoFsMaxFiles)
        return -3;
    isoFsOpenFlags[fd] = 1;
    ++isoFsOpenCount;
    ISOFS_TRACE("[IsoFSdrv:open] internal fd=%d", fd);
    isoFsOpenFiles[fd] = {int32_t(entry.fileSize), int32_t(entry.fileLBA), 0};
    ISOFS_TRACE("[IsoFSdrv:open] tocEntry.fileSize = %d", int32_t(entry.fileSize));
    return fd;
}

int32_t isoFsDrvLseek(int32_t fd, int32_t offset, int32_t whence)
{
    IsoFsOpenFile* f = openFile(fd);
    if (!f) {
        ISOFS_TRACE("[IsoFSdrv:lseek] ERROR: File does not appear to be open!");
        return -1;
    }
    // 64 bits keep the sum from overflowing before it is clamped. In a 5000-byte file, offset -100
    // from the end gives 4900 and offset 10 gives 5000.
    int64_t pos;
    switch (whence) {
    case 0: pos = offset; break;
    case 1: pos = int64_t(f->filePos) + offset; break;
    case 2: pos = int64_t(f->fileSize) + offset; break;
    default: return -1;
    }
    if (pos < 0)
        pos = 0;
    if (pos > f->fileSize)
        pos = f->fileSize;
    f->filePos = int32_t(pos);
    return f->filePos;
}

int32_t isoFsDrvRead(int32_t fd, void* buffer, int32_t size)
{
    IsoFsOpenFile* f = openFile(fd);
    if (!f) {
        ISOFS_TRACE("[IsoFSdrv:read] ERROR: File does not appear to be open!");
        return -1;
    }
    if (f->filePos > f->fileSize || size <= 0)
        return 0;
    if (size > f->fileSize - f->filePos)
        size = f->fileSize - f->filePos;
    if (size == 0)
        return 0;

    uint8_t* out = static_cast<uint8_t*>(buffer);
    // Reading 5000 bytes at position 3000 of a long file starts at its sector 1, offset 952, and
    // ends in sector 3: a head of 1096 bytes, one whole sector and a tail of 1856.
    uint32_t sector = uint32_t(f->fileLBA) + uint32_t(f->filePos) / kSector;
    const int32_t offset = f->filePos % kSector;
    const uint32_t last = uint32_t(f->fileLBA) + uint32_t(f->filePos + size - 1) / kSector;
    ISOFS_TRACE("[IsoFSdrv:read] read sectors 0x%08X to 0x%08X", sector, last);

    int32_t head = 0;
    if (offset != 0) {
        // A request that ends inside its first sector is all head, leaving no whole sectors and no
        // tail.
        head = size < kSector - offset ? size : kSector - offset;
        if (!readSector(isoFsSectorBuffer, sector))
            goto failed;
        std::memcpy(out, isoFsSectorBuffer + offset, size_t(head));
        ++sector;
    }
    {
        const int32_t whole = (size - head) / kSector;
        const int32_t tail = (size - head) % kSector;
        uint8_t* at = out + head;
        for (int32_t i = 0; i < whole; ++i, ++sector, at += kSector) {
            if (!readSector(at, sector))
                goto failed;
        }
        // The last part goes through the sector buffer because a full sector would write past the
        // size bytes the caller asked for.
        if (tail) {
            if (!readSector(isoFsSectorBuffer, sector))
                goto failed;
            std::memcpy(at, isoFsSectorBuffer, size_t(tail));
        }
    }
    // Moves only after all sectors were read. A failure returns 0 with the position unchanged,
    // though the buffer may already be partly filled.
    f->filePos += size;
    return size;

failed:
    ISOFS_TRACE("[IsoFSdrv:read] Couldn't Read from file for some reason");
    return 0;
}

int32_t isoFsDrvClose(int32_t fd)
{
    if (!openFile(fd)) {
        ISOFS_TRACE("[IsoFSdrv:close] ERROR: File does not appear to be open!");
        return -1;
    }
    ISOFS_TRACE("[IsoFSdrv:close] internal fd %d", fd);
    --isoFsOpenCount;
    isoFsOpenFlags[fd] = 0;
    return 0;
}
