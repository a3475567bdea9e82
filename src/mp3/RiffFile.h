#pragma once

#include <cstdint>
#include <string>

// Reads RIFF files chunk by chunk, read only and unbuffered: every read goes to
// the file. Chunk searches work as the multimedia file I/O of the original
// platform: a search starts at the current position, skips whole chunks (sizes
// padded to even) and stops at the end of the parent chunk or of the file.
class RiffFile {
  public:
    struct Chunk {
        uint32_t id = 0;
        uint32_t size = 0;      // size field of the chunk header: bytes of contents
        uint32_t formType = 0;  // "RIFF" and "LIST" chunks only
        int64_t dataOffset =
            0;  // file offset of the contents (of the form type, for RIFF and LIST)
    };
    enum class Find {
        Riff,   // the next "RIFF" chunk whose form type is chunk.formType
        Chunk,  // the next chunk whose id is chunk.id
    };
    enum class SeekFrom { Begin, Current, End };

    RiffFile() = default;
    ~RiffFile();
    RiffFile(const RiffFile&) = delete;
    RiffFile& operator=(const RiffFile&) = delete;

    // False when the file cannot be opened for reading.
    bool open(const std::string& path);
    void close();
    bool isOpen() const { return m_fd >= 0; }

    // Searches from the current position for the chunk that find and chunk name,
    // inside parent when given. On success chunk is filled in and the position is
    // the first byte of its contents (after the form type for "RIFF" and "LIST").
    bool descend(Chunk& chunk, const Chunk* parent, Find find);
    // End of the chunk's contents. A size of 0 or 0xFFFFFFFF, or one that runs
    // past the end of the file, as streaming writers and interrupted ones
    // leave it, reaches to the end of the file instead.
    int64_t contentEnd(const Chunk& chunk) const;
    // Moves to the first byte after the chunk, its pad byte included.
    bool ascend(const Chunk& chunk);
    // Bytes read (short at the end of the file), -1 on an error.
    int64_t read(void* data, int64_t count);
    // New position, -1 on an error.
    int64_t seek(int64_t offset, SeekFrom from);
    int64_t position() const { return m_position; }
    // Bytes in the file now; -1 on an error.
    int64_t size() const;

    // Four characters as a chunk id; shorter text is padded with blanks ("fmt" -> "fmt ").
    static uint32_t fourcc(const std::string& text);

  private:
    bool readHeader(Chunk& chunk);

    int m_fd = -1;
    int64_t m_position = 0;
};
