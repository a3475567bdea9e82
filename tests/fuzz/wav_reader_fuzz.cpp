// Feeds arbitrary files to the RIFF chunk reader and to cWavReader.
// Input: two bytes choosing the read block (frames), then the file itself.
#include <cstdio>
#include <cstdlib>

#include "FuzzInput.h"
#include "mp3/cWavReader.h"
#include "platform/RaisedError.h"
#include "platform/RiffFile.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

// Walks every chunk of every RIFF form and of its LIST chunks.
void walkChunks(const std::string& path) {
    RiffFile file;
    if (!file.open(path)) return;
    RiffFile::Chunk riff;
    riff.formType = RiffFile::fourcc("WAVE");
    for (int forms = 0; forms < 4 && file.descend(riff, nullptr, RiffFile::Find::Riff); ++forms) {
        for (const char* id : {"fmt", "LIST", "fact", "data"}) {
            file.seek(riff.dataOffset + 4, RiffFile::SeekFrom::Begin);
            RiffFile::Chunk chunk;
            chunk.id = RiffFile::fourcc(id);
            if (!file.descend(chunk, &riff, RiffFile::Find::Chunk)) continue;
            check(file.position() == chunk.dataOffset + (chunk.id == RiffFile::fourcc("LIST") ? 4 : 0));
            uint8_t bytes[64];
            const int64_t got = file.read(bytes, sizeof bytes);
            check(got >= -1 && got <= static_cast<int64_t>(sizeof bytes));
            if (chunk.id == RiffFile::fourcc("LIST")) {
                RiffFile::Chunk inner;
                inner.id = RiffFile::fourcc("INFO");
                file.seek(chunk.dataOffset + 4, RiffFile::SeekFrom::Begin);
                file.descend(inner, &chunk, RiffFile::Find::Chunk);
            }
            file.ascend(chunk);
        }
        if (!file.ascend(riff)) break;
    }
}

void readWholeFile(cWavReader& reader) {
    for (int blocks = 0; blocks < 100000; ++blocks) {
        const bool more = reader.Read();
        check(reader.ReadSize() >= 0 && reader.ReadSize() <= reader.ReadBufferSize());
        if (!more) break;
    }
}

void readWav(const std::string& path, int32_t frames, FuzzInput& seeks) {
    cWavReader reader;
    reader.setReadBufferSize(frames);
    try {
        reader.setFilename(path);
    } catch (const RaisedError& error) {
        check(error.number() >= 29671 && error.number() <= 29679);
        return;
    }
    check(reader.Filename() == path);
    readWholeFile(reader);
    const int32_t length = reader.AudioLength();
    for (int i = 0; i < 4; ++i) {
        try {
            if (i % 2 == 0) {
                reader.SeekAbsolute(static_cast<int32_t>(seeks.take(4)) % (length + 2));
            } else {
                reader.SeekRelative(static_cast<int32_t>(seeks.take(4)));
            }
            check(reader.BufferStartPosition() >= 0);
            check(reader.BufferStartPosition() <= static_cast<int64_t>(length) * 4);
            reader.Read();
        } catch (const RaisedError& error) {
            check(error.number() == 29678);
        }
    }
    reader.CloseFile();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    const auto frames = static_cast<int32_t>(1 + input.take(2) % 8192);
    const std::string path = fuzzFolder() + "/input.wav";
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) std::abort();
    std::fwrite(input.rest(), 1, input.restSize(), file);
    std::fclose(file);
    // The seek targets come from the file's own tail so the seeds stay plain WAVs.
    FuzzInput seeks(input.restSize() >= 16 ? input.rest() + input.restSize() - 16 : input.rest(),
                    input.restSize() >= 16 ? 16 : input.restSize());
    walkChunks(path);
    readWav(path, frames, seeks);
    return 0;
}
