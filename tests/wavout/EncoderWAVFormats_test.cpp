/*
 * Writes WAV files through EncoderWAV in several codecs and checks them in two ways: byte by byte
 * in the chunk headers, and by decoding them with sox and ffmpeg. A test sets a format through
 * SetFormat, SetPCMFormat or a scripted chooser, then runs Encoder_EncoderInit, Encoder_Encode and
 * Encoder_EncoderClose in that order. The format can only be changed while no file is open, since
 * the header already declares it. Other tests cover cancelled choices, compressed data left over
 * between blocks, and takes split over several files.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <numbers>
#include <vector>

#include "TempDir.h"
#include "WavProbe.h"
#include "codecs/CodecTable.h"
#include "fakes/FakeFormatChooser.h"
#include "platform/PosixFile.h"
#include "platform/RaisedError.h"
#include "wavout/EncoderWAV.h"

using namespace wavprobe;

namespace {

// Names one row of the codec table by its values. Tests that only look a format up pass 0 as
// minSnrDb, which find() does not read.
struct Case {
    uint32_t rate;
    uint16_t channels;
    const char* tag;
    int bits;         // 0: the format has none
    double minSnrDb;  // the codec's usual error on this signal
};

// Describes 16-bit PCM as the encoder receives it: one frame is 2 bytes per channel, so 44100 Hz
// stereo gives 4 bytes a frame and 176400 bytes a second.
WAVEFORMATEX capture(uint32_t rate, uint16_t channels) {
    const auto align = static_cast<uint16_t>(2 * channels);
    return {WAVE_FORMAT_PCM, channels, rate, rate * align, align, 16, 0};
}

CodecFormat find(const Case& c) {
    for (const auto& f : CodecTable::formatsFrom(capture(c.rate, c.channels))) {
        if (f.formatTag == c.tag && f.record.wfx.nSamplesPerSec == c.rate &&
            f.record.wfx.nChannels == c.channels && f.record.wfx.wBitsPerSample == c.bits) {
            return f;
        }
    }
    // ADD_FAILURE marks the test as failed but does not stop it, so the caller goes on with the
    // empty format returned here.
    ADD_FAILURE() << "no " << c.tag << " in the table";
    return {};
}

// Two tones (a third of full scale together) with a slow swell; channel 1 a
// different pair, so a swapped or dropped channel shows.
std::vector<int16_t> signal(uint32_t rate, uint16_t channels, int frames) {
    std::vector<int16_t> out;
    for (int i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        // The swell runs from 0.2 to 1.0, so the peak is at most 10000 of 32767 and no sample
        // overflows in the cast.
        const double swell = 0.6 + 0.4 * std::sin(2 * std::numbers::pi * 0.7 * t);
        for (int c = 0; c < channels; ++c) {
            const double f1 = c == 0 ? 440 : 330, f2 = c == 0 ? 1250 : 950;
            const double v = swell * (7000 * std::sin(2 * std::numbers::pi * f1 * t) +
                                      3000 * std::sin(2 * std::numbers::pi * f2 * t));
            out.push_back(static_cast<int16_t>(std::lround(v)));
        }
    }
    return out;
}

// Signal-to-noise ratio in dB of `decoded` against the first samples of `reference`.
double snrDb(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded) {
    double signalPower = 0, noisePower = 0;
    // decoded must be at least as long as reference, so callers check its size first; what it has
    // beyond that, the padding of a last block, is not compared.
    for (size_t i = 0; i < reference.size(); ++i) {
        const double e = static_cast<double>(decoded[i]) - reference[i];
        signalPower += static_cast<double>(reference[i]) * reference[i];
        noisePower += e * e;
    }
    // A perfect copy has noise power 0; the floor of 1 keeps the division finite.
    return 10 * std::log10(signalPower / std::max(noisePower, 1.0));
}

class EncoderWAVFormats : public testing::TestWithParam<Case> {};

}  // namespace

// Every codec: written through the encoder in capture-sized blocks, decoded by
// sox and by ffmpeg to the same length, to the signal within the codec's error,
// with no captured sample lost (the last partial block is flushed at close).
TEST_P(EncoderWAVFormats, DecodesWithSoxAndFfmpegToTheSignal) {
    const Case c = GetParam();
    const CodecFormat format = find(c);
    const auto record = format.record.bytes();
    TempDir dir;
    const std::string path = dir.file("out.wav");
    const int frames = static_cast<int>(c.rate) * 3 + 777;  // not a whole number of blocks
    const auto samples = signal(c.rate, c.channels, frames);

    EncoderWAV wav;
    wav.SetFormat(record.data(), static_cast<int32_t>(record.size()), format.format,
                  format.formatTag);
    ASSERT_EQ(wav.Encoder_EncoderInit(static_cast<int32_t>(c.rate),
                                      static_cast<int16_t>(c.channels), path),
              0);
    const auto* bytes = reinterpret_cast<const uint8_t*>(samples.data());
    // at counts bytes, two per sample. 133077 stereo frames at 44100 Hz are 532308 bytes: 51 full
    // blocks of 10240 and a last one of 10068.
    for (size_t at = 0; at < samples.size() * 2; at += 10240) {
        int32_t used = 0;
        const auto len = static_cast<int32_t>(std::min<size_t>(10240, samples.size() * 2 - at));
        ASSERT_EQ(wav.Encoder_Encode(bytes + at, len, used), 0);
        EXPECT_EQ(used, len);
    }
    // What a crash at this moment would leave: the blocks written so far,
    // readable without a warning.
    // Its stated sizes are exact: decoders that stop at the end of the file
    // would not notice sizes a few bytes too large.
    const std::string cutOff = dir.file("cut.wav");
    const auto cutBytes = readFile(path);
    wavprobe::writeFile(cutOff, cutBytes);
    const auto partSox = decodeWithSox(cutOff);
    const auto partFfmpeg = decodeWithFfmpeg(cutOff);
    // Samples still waiting for a full compressed block are not in the file yet, so a small
    // shortfall is allowed here.
    EXPECT_GT(partSox.size(), samples.size() * 9 / 10);
    EXPECT_EQ(partSox.size(), partFfmpeg.size());
    const StatedSizes live = statedSizes(cutBytes);
    // A RIFF size leaves out its own 8 header bytes, and so does the data size, which must reach
    // the end of the file with no pad byte yet.
    EXPECT_EQ(live.riff, cutBytes.size() - 8);
    ASSERT_NE(live.dataChunk, 0u);
    EXPECT_EQ(live.data, cutBytes.size() - live.dataChunk - 8);
    EXPECT_EQ(live.factChunk != 0, format.record.wfx.wFormatTag != WAVE_FORMAT_PCM);
    if (live.factChunk != 0) {
        EXPECT_EQ(live.factCount, partFfmpeg.size() / c.channels) << "samples per channel";
    }
    ASSERT_EQ(wav.Encoder_EncoderClose(), 0);

    const auto file = readFile(path);
    // 28 bytes are the RIFF header (12), the fmt chunk header (8) and the data chunk header (8);
    // the record comes on top.
    ASSERT_GE(file.size(), 28 + record.size());
    EXPECT_EQ(u32At(file, 4), file.size() - 8);
    EXPECT_EQ(u32At(file, 16), record.size());
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 20, file.begin() + 20 + record.size()), record);
    size_t dataChunk = 20 + record.size();
    if (format.record.wfx.wFormatTag != WAVE_FORMAT_PCM) {
        EXPECT_EQ(textAt(file, dataChunk, 4), "fact");
        EXPECT_EQ(u32At(file, dataChunk + 4), 4u);
        // After close the count is what was captured, without the padding that fills the last
        // block. That is how a reader can tell the two apart.
        EXPECT_EQ(u32At(file, dataChunk + 8), static_cast<uint32_t>(frames))
            << "samples per channel";
        dataChunk += 12;
    }
    EXPECT_EQ(textAt(file, dataChunk, 4), "data");
    const uint32_t dataSize = u32At(file, dataChunk + 4);
    EXPECT_EQ(file.size(), dataChunk + 8 + dataSize + (dataSize & 1))
        << "an odd size gets its pad byte";
    EXPECT_EQ(dataSize % format.record.wfx.nBlockAlign, 0u) << "whole blocks only";

    const auto bySox = decodeWithSox(path);
    const auto byFfmpeg = decodeWithFfmpeg(path);
    ASSERT_EQ(bySox.size(), byFfmpeg.size());
    ASSERT_GE(bySox.size(), samples.size()) << "every captured sample is in the file";
    const double soxSnr = snrDb(samples, bySox);
    const double ffmpegSnr = snrDb(samples, byFfmpeg);
    std::printf("[ SNR      ] %-16s %5u Hz %u ch: sox %.1f dB, ffmpeg %.1f dB\n", c.tag, c.rate,
                c.channels, soxSnr, ffmpegSnr);
    EXPECT_GE(soxSnr, c.minSnrDb);
    EXPECT_GE(ffmpegSnr, c.minSnrDb);
}

// The bits value must match the codec's record, 0 for GSM 6.10, or find() fails. The floors for
// ADPCM are lower at 8000 Hz, where the tones change faster from sample to sample.
INSTANTIATE_TEST_SUITE_P(
    Codecs, EncoderWAVFormats,
    testing::Values(Case{44100, 2, "PCM", 8, 30}, Case{44100, 2, "CCITT A-Law", 8, 33},
                    Case{44100, 2, "CCITT u-Law", 8, 33}, Case{44100, 2, "IMA ADPCM", 4, 35},
                    Case{44100, 2, "Microsoft ADPCM", 4, 45}, Case{8000, 1, "CCITT A-Law", 8, 33},
                    Case{8000, 1, "CCITT u-Law", 8, 33}, Case{8000, 1, "IMA ADPCM", 4, 22},
                    Case{8000, 1, "Microsoft ADPCM", 4, 25}, Case{8000, 1, "GSM 6.10", 0, 15},
                    Case{22050, 1, "GSM 6.10", 0, 15}),
    [](const testing::TestParamInfo<Case>& info) {
        // GoogleTest takes only letters, digits and underscores in a name, and names must differ:
        // CCITT A-Law at 8000 Hz mono becomes CCITT_A_Law_8000_1ch.
        std::string name = std::string(info.param.tag) + "_" + std::to_string(info.param.rate) +
                           "_" + std::to_string(info.param.channels) + "ch";
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    });

namespace {

// The "fmt " chunk of a file the encoder writes with its current format.
std::vector<uint8_t> fmtChunkOf(EncoderWAV& wav, int32_t rate, int16_t channels) {
    // Opens and closes a file without samples, so the encoder is free for another format
    // afterwards. A file too short for its stated chunk gives an empty result instead of a read
    // past its end.
    TempDir dir;
    EXPECT_EQ(wav.Encoder_EncoderInit(rate, channels, dir.file("f.wav")), 0);
    wav.Encoder_EncoderClose();
    const auto file = readFile(dir.file("f.wav"));
    if (file.size() < 20) return {};
    const uint32_t len = u32At(file, 16);
    if (file.size() < 20 + len) return {};
    return {file.begin() + 20, file.begin() + 20 + len};
}

}  // namespace

TEST(EncoderWAVSetFormat, SetPCMFormatBuildsTheRecordAndDefaultTexts) {
    struct Row {
        int32_t rate;
        int16_t channels;
        const char* id;
    };
    // Empty texts ask for the defaults. The rate is given in kHz, but not always in full: 44100
    // reads 44.1, while 22050 reads 22 and 11025 reads 11.
    for (const Row& r : {Row{44100, 2, "44.1 16 Bit stereo"}, Row{8000, 1, "8 16 Bit mono"},
                         Row{22050, 1, "22 16 Bit mono"}, Row{11025, 2, "11 16 Bit stereo"}}) {
        EncoderWAV wav;
        wav.SetPCMFormat(r.rate, r.channels, "", "");
        EXPECT_EQ(wav.FormatTag(), "PCM");
        EXPECT_EQ(wav.FormatID(), r.id);
        const auto fmt = fmtChunkOf(wav, r.rate, r.channels);
        // The record is 18 bytes long even for PCM, because the cbSize field is written too and
        // holds 0.
        ASSERT_EQ(fmt.size(), 18u);
        EXPECT_EQ(u16At(fmt, 0), 1);
        EXPECT_EQ(u16At(fmt, 2), r.channels);
        EXPECT_EQ(u32At(fmt, 4), static_cast<uint32_t>(r.rate));
        EXPECT_EQ(u32At(fmt, 8), static_cast<uint32_t>(r.rate * 2 * r.channels));
        EXPECT_EQ(u16At(fmt, 12), 2 * r.channels);
        EXPECT_EQ(u16At(fmt, 14), 16);
        EXPECT_EQ(u16At(fmt, 16), 0);
    }
    EncoderWAV wav;
    wav.SetPCMFormat(44100, 2, "given id", "given tag");
    EXPECT_EQ(wav.FormatID(), "given id");
    EXPECT_EQ(wav.FormatTag(), "given tag");
}

TEST(EncoderWAVSetFormat, RecordsWithExtraBytesAndOversizedRecordsGoIntoTheFmtChunk) {
    const CodecFormat ms = find({44100, 2, "Microsoft ADPCM", 4, 0});
    const auto record = ms.record.bytes();
    ASSERT_EQ(record.size(), 50u);
    EncoderWAV wav;
    wav.SetFormat(record.data(), 50, "", "");
    EXPECT_EQ(wav.FormatID(), "") << "empty texts are taken as they are";
    EXPECT_EQ(fmtChunkOf(wav, 44100, 2), record);

    // The length passed in decides how much is written, not cbSize, which stays 0 here. The marker
    // in the last byte shows that the end arrives as well.
    std::vector<uint8_t> huge(131072 + 100, 0);
    const WAVEFORMATEX head{1, 2, 44100, 176400, 4, 16, 0};
    std::memcpy(huge.data(), &head, sizeof head);
    huge.back() = 0x5A;
    wav.SetFormat(huge.data(), static_cast<int32_t>(huge.size()), "big", "PCM");
    EXPECT_EQ(fmtChunkOf(wav, 44100, 2), huge) << "the record buffer grew to take it all";

    // A null record is ignored as a whole: the texts passed with it are not taken either.
    wav.SetFormat(nullptr, 18, "ignored", "ignored");
    EXPECT_EQ(wav.FormatID(), "big");
}

TEST(EncoderWAVSelectFormat, CancelReturns11AndChangesNothing) {
    // The chooser is created first, so it is destroyed after the encoder that was built on it.
    auto fake = std::make_unique<FakeFormatChooser>();
    auto wav = std::make_unique<EncoderWAV>(*fake);
    fake->result = 1;
    EXPECT_EQ(wav->SelectFormat(22050, 1, nullptr, "Select WAV output format"), 11);
    EXPECT_EQ(wav->FormatTag() + " - " + wav->FormatID(), "PCM - 44.1 kHz 16 Bit Stereo");
    ASSERT_EQ(fake->requests.size(), 1u);
    EXPECT_EQ(fake->requests[0].title, "Select WAV output format");
    // The formats on offer are those that can be made from 16-bit PCM at the rate and channels
    // asked for, here 22050 * 2 = 44100 bytes a second.
    const WAVEFORMATEX expected{1, 1, 22050, 44100, 2, 16, 0};
    EXPECT_EQ(std::memcmp(&fake->requests[0].enumFormat, &expected, 18), 0);
    const std::vector<CodecFormat> table = CodecTable::formatsFrom(expected);
    const std::vector<FormatOffer>& offers = fake->requests[0].offers;
    ASSERT_EQ(offers.size(), table.size()) << "the chooser offers what the table makes";
    for (size_t i = 0; i < offers.size(); ++i) {
        EXPECT_EQ(offers[i].record, table[i].record);
        EXPECT_EQ(offers[i].formatTag + " " + offers[i].format,
                  table[i].formatTag + " " + table[i].format);
    }
    EXPECT_EQ(fmtChunkOf(*wav, 44100, 2).size(), 18u);
}

TEST(EncoderWAVSelectFormat, WithoutAChooserNothingIsOffered) {
    EncoderWAV wav;
    EXPECT_EQ(wav.SelectFormat(22050, 1, nullptr, "Select WAV output format"), 11);
    EXPECT_EQ(wav.FormatTag() + " - " + wav.FormatID(), "PCM - 44.1 kHz 16 Bit Stereo");
}

TEST(EncoderWAVSelectFormat, AChoiceAt22050MonoCannotBeMadeFrom44100Stereo) {
    auto fake = std::make_unique<FakeFormatChooser>();
    auto wav = std::make_unique<EncoderWAV>(*fake);
    const CodecFormat ima = find({22050, 1, "IMA ADPCM", 4, 0});
    fake->record = ima.record.bytes();
    // The explicit length of 15 keeps the NUL and the text after it in the string: 9 + 1 + 5
    // characters.
    fake->formatTag = std::string("IMA ADPCM\0stale", 15);
    fake->formatText = ima.format;
    ASSERT_EQ(wav->SelectFormat(22050, 1, nullptr, "Select WAV output format"), 0);
    EXPECT_EQ(wav->FormatTag(), "IMA ADPCM") << "texts end at their first NUL";
    EXPECT_EQ(wav->FormatID(), ima.format);
    EXPECT_EQ(fmtChunkOf(*wav, 22050, 1), ima.record.bytes()) << "18 + cbSize bytes";

    TempDir dir;
    // The chosen format is for 22050 Hz mono, so opening with another rate and channel count is
    // refused with 7, and the metrics call then returns -1.
    EXPECT_EQ(wav->Encoder_EncoderInit(44100, 2, dir.file("no.wav")), 7);
    EXPECT_EQ(wav->Encoder_EncoderMetrics(0), -1);
}

// A block of 10240 bytes is not a whole number of IMA blocks at 44100 Hz
// stereo (2041 frames each): the rest waits for the next block instead of
// being dropped, and close encodes the last partial block.
TEST(EncoderWAVSelectFormat, NoCapturedSampleIsLostBetweenCompressedBlocks) {
    const CodecFormat ima = find({44100, 2, "IMA ADPCM", 4, 0});
    const auto record = ima.record.bytes();
    TempDir dir;
    EncoderWAV wav;
    wav.SetFormat(record.data(), static_cast<int32_t>(record.size()), ima.format, ima.formatTag);
    ASSERT_EQ(wav.Encoder_EncoderInit(44100, 2, dir.file("ima.wav")), 0);
    const std::vector<uint8_t> block(10240, 0);
    int32_t used = 0;
    // Each call brings 10240 / 4 = 2560 frames, one IMA block of 2041 and 519 left over, which
    // have to wait for the next call.
    for (int i = 0; i < 100; ++i) ASSERT_EQ(wav.Encoder_Encode(block.data(), 10240, used), 0);
    ASSERT_EQ(wav.Encoder_EncoderClose(), 0);
    const uint32_t frames = 100 * 10240 / 4;
    // Rounded up: 256000 frames need 126 blocks, since 125 hold only 255125. The file is then 60 +
    // 126 * 2048 = 258108 bytes.
    const uint32_t blocks = (frames + 2040) / 2041;
    EXPECT_EQ(PosixFile::length(dir.file("ima.wav")),
              28 + 20 + 12 + static_cast<int64_t>(blocks) * 2048);
    EXPECT_EQ(decodeWithSox(dir.file("ima.wav")).size(), static_cast<size_t>(blocks) * 2041 * 2);
}

namespace {

// A chooser whose dialog is still open when a recording starts behind it.
class ChooserThatStartsARecording : public FakeFormatChooser {
  public:
    std::function<void()> whileOpen;
    int32_t choose(FormatChoice& choice) override {
        // The hook runs before the choice is returned, so the file is already open when
        // SelectFormat comes to apply the format.
        if (whileOpen) whileOpen();
        return FakeFormatChooser::choose(choice);
    }
};

void expectRefusal(const std::function<void()>& call) {
    try {
        call();
        ADD_FAILURE() << "no error raised while a file is open";
    } catch (const RaisedError& e) {
        EXPECT_EQ(e.number(), 90);
        EXPECT_EQ(e.description(), "Encoder already running!");
    }
}

}  // namespace

// The open file keeps the format its header declares: every way of changing
// the format is refused until it is closed.
TEST(EncoderWAVSelectFormat, TheFormatOfAnOpenFileNeverChanges) {
    TempDir dir;
    const std::string path = dir.file("rec.wav");
    const CodecFormat ima = find({44100, 2, "IMA ADPCM", 4, 0});
    ChooserThatStartsARecording chooser;
    chooser.record = ima.record.bytes();
    chooser.formatTag = ima.formatTag;
    chooser.formatText = ima.format;
    EncoderWAV wav(chooser);
    chooser.whileOpen = [&] { ASSERT_EQ(wav.Encoder_EncoderInit(44100, 2, path), 0); };
    // The dialog could open because no file was open yet. The state has to be checked again once
    // it returns, and the chosen IMA format is dropped.
    EXPECT_EQ(wav.SelectFormat(44100, 2, nullptr, "Select WAV output format"), 90);
    EXPECT_EQ(wav.FormatTag(), "PCM");

    chooser.whileOpen = nullptr;
    EXPECT_EQ(wav.SelectFormat(44100, 2, nullptr, "Select WAV output format"), 90);
    EXPECT_EQ(chooser.requests.size(), 1u) << "no dialog while a file is open";
    expectRefusal([&] { wav.SetPCMFormat(8000, 1, "", ""); });
    const auto record = ima.record.bytes();
    expectRefusal(
        [&] { wav.SetFormat(record.data(), static_cast<int32_t>(record.size()), "x", "y"); });
    EXPECT_EQ(wav.FormatTag() + " - " + wav.FormatID(), "PCM - 44.1 kHz 16 Bit Stereo");

    const auto samples = signal(44100, 2, 4410);
    int32_t used = 0;
    ASSERT_EQ(wav.Encoder_Encode(samples.data(), static_cast<int32_t>(samples.size() * 2), used),
              0);
    ASSERT_EQ(wav.Encoder_EncoderClose(), 0);
    // 46 bytes are 28 of chunk headers and the 18-byte record; PCM has no fact chunk. Uncompressed
    // 16-bit samples must then decode without a single difference.
    EXPECT_EQ(readFile(path).size(), 46 + samples.size() * 2);
    EXPECT_EQ(decodeWithSox(path), samples);
    EXPECT_EQ(wav.SelectFormat(44100, 2, nullptr, "Select WAV output format"), 0)
        << "closed: allowed again";
    EXPECT_EQ(wav.FormatTag(), "IMA ADPCM");
}

// At the largest file a compressed format ends on a whole block, and an odd
// block size still leaves room for the pad byte; the take goes on in the
// next file, each file read alike by sox and ffmpeg.
TEST(EncoderWAVSelectFormat, TheLimitCutsCompressedDataAtAWholeBlock) {
    for (const Case c : {Case{8000, 1, "GSM 6.10", 0, 0}, Case{8000, 1, "IMA ADPCM", 4, 0}}) {
        const CodecFormat format = find(c);
        const auto record = format.record.bytes();
        // Up to the data: 20 bytes before the record, 12 of fact chunk and 8 of data header. The
        // last 4 of these hold the data size, read below at header - 4.
        const int64_t header = 20 + static_cast<int64_t>(record.size()) + 12 + 8;
        const int64_t block = format.record.wfx.nBlockAlign;
        TempDir dir;
        const std::string path = dir.file("limit.wav");
        EncoderWAV wav;
        wav.SetFormat(record.data(), static_cast<int32_t>(record.size()), format.format,
                      format.formatTag);
        // Room for 7.5 blocks must yield 7, as half a block cannot be decoded; the spare half also
        // holds the pad byte. The limit is set before the file is opened.
        wav.setMaxFileSize(header + 7 * block + block / 2);
        ASSERT_EQ(wav.Encoder_EncoderInit(8000, 1, path), 0);
        const auto samples = signal(8000, 1, 8000);
        int32_t used = 0;
        EXPECT_EQ(
            wav.Encoder_Encode(samples.data(), static_cast<int32_t>(samples.size() * 2), used), 0)
            << c.tag;
        ASSERT_EQ(wav.Encoder_EncoderClose(), 0);
        // One call to Encoder_Encode can run over several files: 8000 samples of GSM 6.10 at 320 a
        // block are 25 blocks, so files of 7, 7, 7 and 4.
        const std::vector<std::string> parts = wav.Take().files();
        ASSERT_GE(parts.size(), 2u) << c.tag;
        size_t decoded = 0;
        for (const std::string& part : parts) {
            const auto file = readFile(part);
            const int64_t data = u32At(file, static_cast<size_t>(header - 4));
            if (part != parts.back()) {
                EXPECT_EQ(data, 7 * block) << c.tag << " " << part;
            }
            EXPECT_EQ(data % block, 0) << c.tag << " " << part;
            EXPECT_EQ(static_cast<int64_t>(file.size()), header + data + (data & 1))
                << c.tag << " " << part;
            EXPECT_EQ(decodeWithFfmpeg(part).size(), decodeWithSox(part).size())
                << c.tag << " " << part;
            decoded += decodeWithSox(part).size();
        }
        // Every block of the second's audio is in a file; the last one's
        // padding is no sample of the take.
        EXPECT_GE(decoded, samples.size()) << c.tag;
        EXPECT_LT(decoded, samples.size() + 1024) << c.tag;
    }
}
