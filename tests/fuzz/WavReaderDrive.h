#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "FuzzInput.h"
#include "mp3/RiffFile.h"
#include "mp3/cWavReader.h"
#include "platform/RaisedError.h"

// What the WAV reader fuzzer does with one input, shared with the unit test
// that replays the kept inputs. Input: two bytes choosing the read block
// (frames), then the file itself; the seek targets come from the file's last
// 16 bytes so the seeds stay plain WAV files. Every function returns false
// when a reader broke a promise of its interface.
namespace WavReaderDrive {

// Walks every chunk of every RIFF form and of its LIST chunks.
inline bool walkChunks(const std::string& path) {
    RiffFile file;
    if (!file.open(path)) return true;
    RiffFile::Chunk riff;
    riff.formType = RiffFile::fourcc("WAVE");
    for (int forms = 0; forms < 4 && file.descend(riff, nullptr, RiffFile::Find::Riff); ++forms) {
        for (const char* id : {"fmt", "LIST", "fact", "data"}) {
            file.seek(riff.dataOffset + 4, RiffFile::SeekFrom::Begin);
            RiffFile::Chunk chunk;
            chunk.id = RiffFile::fourcc(id);
            if (!file.descend(chunk, &riff, RiffFile::Find::Chunk)) continue;
            const bool list = chunk.id == RiffFile::fourcc("LIST");
            if (file.position() != chunk.dataOffset + (list ? 4 : 0)) return false;
            uint8_t bytes[64];
            const int64_t got = file.read(bytes, sizeof bytes);
            if (got < -1 || got > static_cast<int64_t>(sizeof bytes)) return false;
            if (list) {
                RiffFile::Chunk inner;
                inner.id = RiffFile::fourcc("INFO");
                file.seek(chunk.dataOffset + 4, RiffFile::SeekFrom::Begin);
                file.descend(inner, &chunk, RiffFile::Find::Chunk);
            }
            file.ascend(chunk);
        }
        if (!file.ascend(riff)) break;
    }
    return true;
}

inline bool readWholeFile(cWavReader& reader) {
    for (int blocks = 0; blocks < 100000; ++blocks) {
        const bool more = reader.Read();
        if (reader.ReadSize() < 0 || reader.ReadSize() > reader.ReadBufferSize()) return false;
        if (!more) break;
    }
    return true;
}

inline bool readWav(const std::string& path, int32_t frames, FuzzInput& seeks, size_t fileBytes) {
    cWavReader reader;
    reader.setReadBufferSize(frames);
    try {
        reader.setFilename(path);
    } catch (const RaisedError& error) {
        return error.number() >= 29671 && error.number() <= 29679;
    }
    if (reader.Filename() != path || reader.AudioLength() < 0) return false;
    // Whatever the header claims, the reader promises only frames that are there.
    if (reader.AudioLength() * 4 > static_cast<int64_t>(fileBytes)) return false;
    if (!readWholeFile(reader)) return false;
    const int64_t length = reader.AudioLength();
    for (int i = 0; i < 4; ++i) {
        try {
            if (i % 2 == 0) {
                reader.SeekAbsolute(static_cast<int32_t>(seeks.take(4) % (length + 2)));
            } else {
                reader.SeekRelative(static_cast<int32_t>(seeks.take(4)));
            }
            // An odd data size leaves up to 3 bytes past the last whole frame.
            if (reader.BufferStartPosition() < 0 || reader.BufferStartPosition() > length * 4 + 3)
                return false;
            reader.Read();
        } catch (const RaisedError& error) {
            if (error.number() != 29678) return false;
        }
    }
    reader.CloseFile();
    return true;
}

// Writes the file part of input to path and drives both readers over it.
inline bool run(const uint8_t* data, size_t size, const std::string& path) {
    FuzzInput input(data, size);
    const auto frames = static_cast<int32_t>(1 + input.take(2) % 8192);
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    std::fwrite(input.rest(), 1, input.restSize(), file);
    std::fclose(file);
    const size_t tail = input.restSize() >= 16 ? 16 : input.restSize();
    FuzzInput seeks(input.rest() + input.restSize() - tail, tail);
    return walkChunks(path) && readWav(path, frames, seeks, input.restSize());
}

}  // namespace WavReaderDrive
