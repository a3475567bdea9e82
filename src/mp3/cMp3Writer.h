#pragma once

#include <cstdint>
#include <memory>
#include <string>

// The output buffer the encoder writes MP3 bytes into, and the file they are
// appended to.
//
// Usage: setBufferSize(the encoder's largest output); setFilename(path) creates or
// truncates the file; after every encoder call WriteBufferToFile(bytes it gave).
//
// Every failure raises RaisedError 29871..29875; the source word names the step.
class cMp3Writer {
  public:
    cMp3Writer() = default;
    ~cMp3Writer();
    cMp3Writer(const cMp3Writer&) = delete;
    cMp3Writer& operator=(const cMp3Writer&) = delete;

    void CloseFile();
    // Closes any open file and keeps sFile (even when the open fails); allocates the
    // buffer first if there is none; creates sFile or truncates it (29872).
    void setFilename(const std::string& sFile);
    const std::string& Filename() const { return m_filename; }
    // The system's error number of the last open that failed (errno); 0 when none.
    int OpenError() const { return m_openError; }
    // Bytes; 8192 until set. Setting reallocates the buffer (29871 on failure).
    int32_t BufferSize() const { return m_bufferSize; }
    void setBufferSize(int32_t lSize);
    // The buffer, BufferSize() bytes; nullptr while none is allocated.
    uint8_t* BufferPointer() const { return m_buffer.get(); }
    // Appends the first lSize bytes of the buffer (0..BufferSize()) to the file and
    // returns how many were written.
    int32_t WriteBufferToFile(int32_t lSize);

  private:
    int OpenOutputFile(const std::string& sFile);
    void AllocateBuffer(int32_t bytes);
    void FreeBuffer();
    [[noreturn]] static void RaiseWriterError(int n);

    std::unique_ptr<uint8_t[]> m_buffer;
    int32_t m_bufferSize = 8192;
    std::string m_filename;
    int m_hFile = -1;
    int m_openError = 0;
};
