/*
 * Owns one output file and the buffer that an encoder fills through BufferPointer();
 * WriteBufferToFile then writes the buffer's first bytes to the file. Failures go through
 * RaiseWriterError, which throws, so the code after a failed check does not run.
 */
#include "mp3/cMp3Writer.h"

#include <cerrno>
#include <new>

#include "platform/PosixFile.h"
#include "platform/RaisedError.h"

cMp3Writer::~cMp3Writer() {
    CloseFile();
    FreeBuffer();
}

void cMp3Writer::CloseFile() {
    if (m_hFile < 0) return;
    PosixFile::close(m_hFile);
    m_hFile = -1;
}

void cMp3Writer::setFilename(const std::string& sFile) {
    CloseFile();
    m_filename = sFile;
    if (!m_buffer) AllocateBuffer(m_bufferSize);
    m_hFile = OpenOutputFile(sFile);
}

void cMp3Writer::setBufferSize(int32_t lSize) {
    FreeBuffer();
    AllocateBuffer(lSize);
    // Set only once the allocation has succeeded; after a failure setFilename allocates the
    // previous size.
    m_bufferSize = lSize;
}

int32_t cMp3Writer::WriteBufferToFile(int32_t lSize) {
    if (lSize > m_bufferSize || lSize < 0) RaiseWriterError(3);
    if (m_hFile < 0 || !m_buffer) RaiseWriterError(4);
    const int64_t written = PosixFile::write(m_hFile, m_buffer.get(), static_cast<size_t>(lSize));
    if (written != lSize) RaiseWriterError(5);
    return static_cast<int32_t>(written);
}

int cMp3Writer::OpenOutputFile(const std::string& sFile) {
    const int fd =
        PosixFile::open(sFile, PosixFile::Access::ReadWrite, PosixFile::Disposition::CreateAlways);
    // Saved before raising, since building the exception may change errno.
    m_openError = fd < 0 ? errno : 0;
    if (fd < 0) RaiseWriterError(2);
    return fd;
}

void cMp3Writer::AllocateBuffer(int32_t bytes) {
    // Callers come here without a buffer, so a negative size leaves it null and raises the same
    // error as a failed allocation.
    if (bytes >= 0) m_buffer.reset(new (std::nothrow) uint8_t[static_cast<size_t>(bytes)]());
    if (!m_buffer) RaiseWriterError(1);
}

void cMp3Writer::FreeBuffer() { m_buffer.reset(); }

void cMp3Writer::RaiseWriterError(int n) {
    struct Entry {
        const char* word;
        const char* description;
    };
    static const Entry entries[] = {
        {"AllocateBuffer", "Unable to allocate output buffer for writing"},
        {"OpenFile", "Unable to open file for writing"},
        {"WriteBufferToFile", "Cannot write more data than is available in the buffer"},
        {"WriteBufferToFile", "File not open for writing"},
        {"WriteBufferToFile", "Failed to write buffer to file"},
    };
    // n runs from 1 to 5: 2 picks the OpenFile entry and raises 29872.
    const Entry& entry = entries[n - 1];
    throw RaisedError(29870 + n, RaisedError::source(entry.word), entry.description);
}
