#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The kernel file routines: POSIX file descriptors, -1 when closed or failed.
// Writes and reads loop over partial transfers and EINTR; a short count means
// the kernel refused the rest (disk full, file size limit, end of file).
class PosixFile {
  public:
    enum class Access { Read, Write, ReadWrite };
    enum class Disposition {
        CreateAlways,  // create, or truncate an existing file
        CreateNew,     // create; fail when the file exists
        OpenExisting,  // open; fail when the file does not exist
        OpenAlways,    // open, or create when missing; the contents stay
    };
    enum class SeekFrom { Begin, Current, End };

    // Returns the descriptor, or -1 (errno tells why). Write access refuses a
    // path whose last name is a symbolic link.
    static int open(const std::string& path, Access access, Disposition disposition);
    static void close(int fd);
    // Bytes written (short on a refused write), -1 when nothing could be written
    // because of an error.
    static int64_t write(int fd, const void* data, size_t count);
    // Bytes read (short at the end of the file), -1 on an error.
    static int64_t read(int fd, void* data, size_t count);
    // New position, -1 on an error.
    static int64_t seek(int fd, int64_t distance, SeekFrom from);
    static int64_t position(int fd);
    // Size of the open file, -1 on an error.
    static int64_t size(int fd);
    // The open file fd is the one path names (not a file put in its place).
    static bool isFileAt(int fd, const std::string& path);
    // Last-write time of the open file, seconds since 1970 (UTC); -1 on an error.
    static int64_t modifiedTime(int fd);

    // Writes count bytes at offset without moving the file position; bytes
    // written (short on a refused write), -1 on an error.
    static int64_t writeAt(int fd, const void* data, size_t count, int64_t offset);
    // Cuts or extends the file to bytes; the position does not move.
    static bool truncate(int fd, int64_t bytes);
    // Takes the exclusive advisory lock (flock) without waiting; false when
    // another open file description holds a lock on the file.
    static bool lockExclusive(int fd);

    // By name. length is -1 when the file cannot be examined.
    static int64_t length(const std::string& path);
    // Something of that name exists, readable or not.
    static bool exists(const std::string& path);
    // A directory entry of that name exists, a dangling symbolic link included.
    static bool hasEntry(const std::string& path);
    // Opens a folder to hold its lock (lockExclusive); -1 when it cannot be opened.
    static int openFolder(const std::string& path);
    // A regular file (not a folder) of that name exists.
    static bool isFile(const std::string& path);
    static bool remove(const std::string& path);
    // Moves from to the name to within one file system; fails, changing nothing,
    // when something of that name exists.
    static bool renameNoReplace(const std::string& from, const std::string& to);
};
