// Drives EncoderWAV through every format the codec table offers with random
// sources, block sizes and contents, then checks the file it closed.
// Input: source choice, format choice, options, then blocks of
// (two bytes of length, that many bytes of samples).
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "FuzzInput.h"
#include "codecs/CodecTable.h"
#include "fakes/FakeFormatChooser.h"
#include "mp3/RiffFile.h"
#include "wavout/EncoderWAV.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

int64_t sizeOf(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

// A closed file with a header must hold a WAVE form whose "data" chunk of
// whole blocks (and its pad byte) ends the file.
void checkHeader(const std::string& path, uint32_t blockAlign) {
    RiffFile file;
    check(file.open(path));
    RiffFile::Chunk riff;
    riff.formType = RiffFile::fourcc("WAVE");
    check(file.descend(riff, nullptr, RiffFile::Find::Riff));
    check(int64_t{riff.size} + 8 == sizeOf(path));
    RiffFile::Chunk data;
    data.id = RiffFile::fourcc("data");
    check(file.descend(data, &riff, RiffFile::Find::Chunk));
    check(data.dataOffset + data.size + (data.size & 1) == sizeOf(path));
    check(data.size % blockAlign == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int32_t rates[] = {8000, 11025, 22050, 44100, 48000, 96000};
    FuzzInput input(data, size);
    const int32_t rate = rates[input.below(std::size(rates))];
    const auto channels = static_cast<int16_t>(1 + input.below(2));
    WAVEFORMATEX source{WAVE_FORMAT_PCM,
                        static_cast<uint16_t>(channels),
                        static_cast<uint32_t>(rate),
                        static_cast<uint32_t>(rate * channels * 2),
                        static_cast<uint16_t>(channels * 2),
                        16,
                        0};
    const std::vector<CodecFormat> formats = CodecTable::formatsFrom(source);
    check(!formats.empty());
    const CodecFormat& format = formats[input.below(static_cast<uint32_t>(formats.size()))];
    const uint32_t options = input.take(1);

    FakeFormatChooser chooser;
    EncoderWAV encoder(chooser);
    const std::vector<uint8_t> record = format.record.bytes();
    encoder.SetFormat(record.data(), static_cast<int32_t>(record.size()), format.format,
                      format.formatTag);
    encoder.setWriteHeader((options & 1) == 0);
    const bool limited = (options & 2) != 0;
    if (limited) encoder.setMaxFileSize(44 + record.size() + input.take(2));

    const std::string path = fuzzFolder() + "/output.wav";
    if (encoder.Encoder_EncoderInit(rate, channels, path) != 0) return 0;
    const int32_t second = rate * channels * 2;
    while (input.restSize() > 0) {
        const auto wanted = static_cast<int32_t>(input.take(2) % (second + 64));
        // Short inputs are stretched by repeating them, so long blocks stay reachable.
        std::vector<uint8_t> block(static_cast<size_t>(wanted));
        for (size_t i = 0; i < block.size(); ++i) {
            block[i] = input.restSize() > 0 ? input.rest()[i % input.restSize()] : 0;
        }
        input.skip(block.size() / 8 + 1);
        int32_t used = -1;
        const int32_t result = encoder.Encoder_Encode(block.data(), wanted, used);
        check(result == 0 || result == 9 || result == 10);
        check(used >= 0 && used <= wanted);
        if (result == 10) check(limited);
        if (encoder.FileLength() > 0xFFFFFFFFLL) std::abort();
    }
    check(encoder.Encoder_EncoderClose() == 0);
    const std::vector<std::string> files = encoder.Take().files();
    check(!files.empty() && files.front() == path);
    for (const std::string& file : files) {
        if (encoder.WriteHeader())
            checkHeader(file, std::max<uint32_t>(1, format.record.wfx.nBlockAlign));
    }
    // The next input starts afresh instead of moving this take aside.
    for (const std::string& file : files) std::remove(file.c_str());
    return 0;
}
