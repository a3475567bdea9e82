#include "platform/PosixFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Calls writeSome(bytes done so far) until count bytes are in, a write fails
// or the file takes no more: the bytes written, -1 when a write failed before any.
template <typename WriteSome>
int64_t writeAll(size_t count, WriteSome writeSome) {
    size_t done = 0;
    while (done < count) {
        const ssize_t n = writeSome(done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // If 4096 of 8192 bytes are in when the disk fills up, the result is 4096, not -1.
            // Callers must compare it with count to notice a partial write.
            return done > 0 ? static_cast<int64_t>(done) : -1;
        }
        // Without this a call that keeps taking nothing would loop forever.
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

}  // namespace

int PosixFile::open(const std::string& path, Access access, Disposition disposition) {
    int flags = O_CLOEXEC;
    // A file opened for writing is never reached through a symbolic link: a
    // link planted under one of the program's names must not have its target
    // overwritten.
    switch (access) {
        case Access::Read:
            flags |= O_RDONLY;
            break;
        case Access::Write:
            flags |= O_WRONLY | O_NOFOLLOW;
            break;
        case Access::ReadWrite:
            flags |= O_RDWR | O_NOFOLLOW;
            break;
    }
    switch (disposition) {
        case Disposition::CreateAlways:
            flags |= O_CREAT | O_TRUNC;
            break;
        case Disposition::CreateNew:
            flags |= O_CREAT | O_EXCL;
            break;
        case Disposition::OpenExisting:
            break;
        case Disposition::OpenAlways:
            flags |= O_CREAT;
            break;
    }
    int fd;
    do {
        fd = ::open(path.c_str(), flags, 0644);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

void PosixFile::close(int fd) {
    // Accepts the -1 of a failed open. There is no retry on EINTR, since Linux has freed the
    // descriptor by then and its number may already be reused.
    if (fd >= 0) ::close(fd);
}

int64_t PosixFile::write(int fd, const void* data, size_t count) {
    if (fd < 0) return -1;
    const auto* bytes = static_cast<const char*>(data);
    return writeAll(count, [&](size_t done) { return ::write(fd, bytes + done, count - done); });
}

int64_t PosixFile::writeAt(int fd, const void* data, size_t count, int64_t offset) {
    if (fd < 0) return -1;
    const auto* bytes = static_cast<const char*>(data);
    return writeAll(count, [&](size_t done) {
        return ::pwrite(fd, bytes + done, count - done,
                        static_cast<off_t>(offset + static_cast<int64_t>(done)));
    });
}

bool PosixFile::truncate(int fd, int64_t bytes) {
    int rc;
    do {
        rc = ::ftruncate(fd, static_cast<off_t>(bytes));
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

bool PosixFile::lockExclusive(int fd) {
    int rc;
    do {
        // LOCK_NB makes this return false at once when the lock is held through another open of
        // the file. The lock is advisory and ends when the descriptor and its duplicates are
        // closed.
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

int64_t PosixFile::read(int fd, void* data, size_t count) {
    if (fd < 0) return -1;
    auto* bytes = static_cast<char*>(data);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(fd, bytes + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Unlike the write side, an error after some bytes still gives -1. A count below the
            // one asked for therefore means end of file.
            return -1;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

int64_t PosixFile::seek(int fd, int64_t distance, SeekFrom from) {
    const int whence = from == SeekFrom::Begin     ? SEEK_SET
                       : from == SeekFrom::Current ? SEEK_CUR
                                                   : SEEK_END;
    return ::lseek(fd, distance, whence);
}

int64_t PosixFile::position(int fd) { return seek(fd, 0, SeekFrom::Current); }

int64_t PosixFile::size(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return -1;
    return st.st_size;
}

bool PosixFile::isFileAt(int fd, const std::string& path) {
    struct stat open {};
    struct stat named {};
    return ::fstat(fd, &open) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

int64_t PosixFile::modifiedTime(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return -1;
    return st.st_mtime;
}

int64_t PosixFile::length(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return st.st_size;
}

bool PosixFile::exists(const std::string& path) {
    struct stat st {};
    // stat follows links, so a dangling link counts as missing here.
    return ::stat(path.c_str(), &st) == 0;
}

bool PosixFile::hasEntry(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

int PosixFile::openFolder(const std::string& path) {
    return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool PosixFile::isFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool PosixFile::remove(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool PosixFile::renameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the flag: a new link fails on an existing name as well.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}
