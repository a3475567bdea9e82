/*
 * Walks the chunks of a RIFF file through one descriptor. m_position mirrors the file offset and
 * is updated by read and seek, so chunk offsets are taken from it without asking the system. A
 * caller descends into the RIFF form, then into chunks within that parent, reads the data and
 * ascends to pass to the next chunk.
 */
#include "mp3/RiffFile.h"

#include "platform/PosixFile.h"

namespace {

uint32_t littleEndian32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Chunks start at even distances: 5 bytes of data at offset 20 end at 26, after one pad byte.
int64_t paddedEnd(const RiffFile::Chunk& chunk) {
    return chunk.dataOffset + chunk.size + (chunk.size & 1);
}

}  // namespace

RiffFile::~RiffFile() { close(); }

bool RiffFile::open(const std::string& path) {
    // Closing first keeps a second open from leaking the earlier descriptor.
    close();
    m_fd = PosixFile::open(path, PosixFile::Access::Read, PosixFile::Disposition::OpenExisting);
    m_position = 0;
    return m_fd >= 0;
}

void RiffFile::close() {
    PosixFile::close(m_fd);
    m_fd = -1;
    m_position = 0;
}

bool RiffFile::readHeader(Chunk& chunk) {
    uint8_t header[8];
    if (read(header, 8) != 8) return false;
    chunk.id = littleEndian32(header);
    chunk.size = littleEndian32(header + 4);
    chunk.dataOffset = m_position;
    chunk.formType = 0;
    return true;
}

// chunk is both query and answer: the caller sets formType for Find::Riff, otherwise id, and a
// match overwrites the record. The search runs forward from the current position, not from the
// start of the parent.
bool RiffFile::descend(Chunk& chunk, const Chunk* parent, Find find) {
    if (!isOpen()) return false;
    static const uint32_t riff = fourcc("RIFF");
    static const uint32_t list = fourcc("LIST");
    const int64_t start = m_position;
    const int64_t end = parent ? contentEnd(*parent) : INT64_MAX;
    while (m_position + 8 <= end) {
        Chunk found;
        if (!readHeader(found)) break;
        if (found.id == riff || found.id == list) {
            uint8_t form[4];
            if (read(form, 4) != 4) break;
            found.formType = littleEndian32(form);
        }
        // After a match the position is at the data, or past the form type for a RIFF or LIST
        // chunk, ready for the next descend.
        const bool match = find == Find::Riff ? found.id == riff && found.formType == chunk.formType
                                              : found.id == chunk.id;
        if (match) {
            chunk = found;
            return true;
        }
        // A container that does not match is skipped whole; its inner chunks are not searched.
        if (seek(paddedEnd(found), SeekFrom::Begin) < 0) break;
    }
    // A failed search returns to where it began and leaves chunk unchanged, so the caller can look
    // for another chunk.
    seek(start, SeekFrom::Begin);
    return false;
}

int64_t RiffFile::contentEnd(const Chunk& chunk) const {
    const int64_t fileEnd = size();
    const int64_t stated = paddedEnd(chunk);
    // A size of 0 or 0xFFFFFFFF, or one reaching past the file, is taken as unknown, and the
    // content then runs to the end of the file.
    if (chunk.size == 0 || chunk.size == 0xFFFFFFFFu || stated > fileEnd) return fileEnd;
    return stated;
}

int64_t RiffFile::size() const { return PosixFile::size(m_fd); }

bool RiffFile::ascend(const Chunk& chunk) { return seek(paddedEnd(chunk), SeekFrom::Begin) >= 0; }

int64_t RiffFile::read(void* data, int64_t count) {
    if (count <= 0) return count == 0 ? 0 : -1;
    const int64_t done = PosixFile::read(m_fd, data, static_cast<size_t>(count));
    // Only bytes really read count, so a short read keeps the position right.
    if (done > 0) m_position += done;
    return done;
}

int64_t RiffFile::seek(int64_t offset, SeekFrom from) {
    const auto whence = from == SeekFrom::Begin     ? PosixFile::SeekFrom::Begin
                        : from == SeekFrom::Current ? PosixFile::SeekFrom::Current
                                                    : PosixFile::SeekFrom::End;
    const int64_t result = PosixFile::seek(m_fd, offset, whence);
    // The returned offset is stored because the argument is relative for Current and End.
    if (result >= 0) m_position = result;
    return result;
}

uint32_t RiffFile::fourcc(const std::string& text) {
    uint32_t id = 0;
    // Going from the last character to the first puts the first in the low byte, as littleEndian32
    // reads it: "RIFF" becomes 0x46464952. Text shorter than four characters is filled with
    // spaces.
    for (int i = 3; i >= 0; --i) {
        const auto c = static_cast<size_t>(i) < text.size()
                           ? static_cast<uint8_t>(text[static_cast<size_t>(i)])
                           : ' ';
        id = id << 8 | c;
    }
    return id;
}
