// Image files on POSIX: open(2) with an exclusive flock, so that a second open of the same
// file fails as it does on Win32 with share mode 0.
#include "foundation/isofile.h"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/file.h>
#include <unistd.h>

#include "foundation/paths.h"

static_assert(sizeof(off_t) == 8, "image positions need 64-bit file offsets");

struct IsoFile {
    int fd;
    // The position the descriptor is at, so that sequential reads skip the seek call.
    int64_t position;
};

IsoFile* isoFileOpen(const char* path, uint32_t flags)
{
    int mode = O_RDONLY;
    if (flags & isoFileFlagWrite)
        mode = O_WRONLY | O_CREAT | ((flags & isoFileFlagReplace) ? O_TRUNC : O_EXCL);
    // Take the lock before truncating, so that replacing a file in use fails without harm.
    const bool truncate = (mode & O_TRUNC) != 0;
    int fd = open(pathToHost(path).c_str(), (mode & ~O_TRUNC) | O_CLOEXEC, 0644);
    if (fd < 0)
        return nullptr;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || (truncate && ftruncate(fd, 0) != 0)) {
        close(fd);
        return nullptr;
    }
    IsoFile* file = new (std::nothrow) IsoFile{fd, 0};
    if (!file)
        close(fd);
    return file;
}

int64_t isoFileTell(IsoFile* file)
{
    return file->position;
}

bool isoFileSeek(IsoFile* file, int64_t position, int whence)
{
    if (whence == 0 && position == file->position)
        return true;
    off_t at = lseek(file->fd, off_t(position), whence == 0 ? SEEK_SET : SEEK_END);
    if (at < 0)
        return false;
    file->position = at;
    return true;
}

namespace {

template <typename Buffer, typename Call>
int32_t moveBytes(IsoFile* file, Buffer buffer, int32_t size, Call call)
{
    int32_t done = 0;
    while (done < size) {
        ssize_t n = call(file->fd, buffer + done, size_t(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += int32_t(n);
    }
    file->position += done;
    return done;
}

} // namespace

int32_t isoFileRead(IsoFile* file, void* buffer, int32_t size)
{
    return moveBytes(file, static_cast<char*>(buffer), size, read);
}

int32_t isoFileWrite(IsoFile* file, const void* data, int32_t size)
{
    return moveBytes(file, static_cast<const char*>(data), size, write);
}

void isoFileClose(IsoFile* file)
{
    if (!file)
        return;
    close(file->fd);
    delete file;
}
