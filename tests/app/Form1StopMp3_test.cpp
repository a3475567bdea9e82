// The MP3 at the stop: encoded while recording, it must be byte for byte what
// `quillet wav2mp3` makes of the same rec.wav; where that cannot be told, the
// stop converts rec.wav as before.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "EncodedWav.h"
#include "Form1Harness.h"
#include "TempDir.h"
#include "WavBuilder.h"
#include "app/BatchConversion.h"
#include "app/Form1.h"
#include "capture/WaveInRecorder.h"
#include "mp3/Decoders.h"
#include "platform/PosixFile.h"
#include "platform/posix/DlLibraryLoader.h"

namespace {

constexpr int kBufferBytes = 10240;

// What a run of the program left: its exit through the error report (0: none),
// the report's text, and the MP3 file.
struct Outcome {
    int terminated = 0;
    std::string report;
    std::string mp3;
};

struct Program : Form1Harness {
    Outcome outcome(const std::string& mp3Name) const {
        Outcome result{terminated, "", wav::read(dir.file(mp3Name))};
        for (const auto& box : messageBox.shown)
            if (box.icon == MessageBox::Icon::Critical) result.report = box.text;
        return result;
    }
};

// `quillet wav2mp3` on a copy of wavFile.
Outcome batchConversion(const std::string& wavFile) {
    TempDir folder;
    FakeMessageBox boxes;
    wav::write(folder.file("tempr.wav"), wav::read(wavFile));
    DlLibraryLoader libraryLoader;
    Outcome result;
    result.terminated = BatchConversion(
                            boxes, libraryLoader, folder.path(), [] { return false; }, nullptr)
                            .run();
    result.mp3 = wav::read(folder.file("tempr.mp3"));
    for (const auto& box : boxes.shown)
        if (box.icon == MessageBox::Icon::Critical) result.report = box.text;
    return result;
}

WAVEFORMATEX pcm(uint32_t rate, uint16_t channels) {
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = channels;
    format.nSamplesPerSec = rate;
    format.wBitsPerSample = 16;
    format.nBlockAlign = static_cast<uint16_t>(channels * 2);
    format.nAvgBytesPerSec = rate * format.nBlockAlign;
    return format;
}

// Opens the MP3 file being encoded while recording once it appears; -1 when it
// does not within five seconds.
int holdPartFile(const std::string& path) {
    for (int i = 0; i < 500; ++i) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) return fd;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

struct RecordingCase {
    const char* name;
    const char* rate;  // typed into the rate box
    bool stereo;
    uint32_t fileRate;  // PCM format chosen for the file; 0: the dialog is cancelled (44100 Hz
                        // stereo stays)
    uint16_t fileChannels;
    int32_t effects;    // bits of the effect switches turned on
    int buffers;        // full buffers captured
    int32_t lastBytes;  // then a buffer holding only this many bytes (0: none)
    bool writeError;    // the file takes its header and one and a half buffers
    bool encodedWhileRecording;
};

void PrintTo(const RecordingCase& c, std::ostream* os) { *os << c.name; }

class Form1StopMp3Test : public ::testing::TestWithParam<RecordingCase> {};

TEST_P(Form1StopMp3Test, TemprecordMp3IsWhatWav2mp3MakesOfRecWav) {
    const RecordingCase& c = GetParam();
    Program program;
    Form1& form = program.form;
    program.formatChooser.result = 1;
    form.Form_Load({});
    form.countdownTimer()->stop();
    form.sampleRateBox()->setEditText(c.rate);
    form.stereoBox()->setChecked(c.stereo);
    if (c.fileRate != 0) {
        const WAVEFORMATEX format = pcm(c.fileRate, c.fileChannels);
        program.formatChooser.result = 0;
        program.formatChooser.record.assign(
            reinterpret_cast<const uint8_t*>(&format),
            reinterpret_cast<const uint8_t*>(&format) + sizeof format);
        form.cmdSelFmt_Click();
    }
    for (int bit = 0; bit < 4; ++bit) form.effectBox(bit)->setChecked((c.effects >> bit) & 1);
    form.recordButton()->click();
    ASSERT_TRUE(form.recorder().IsRecording());

    const std::string partFile = program.dir.file("temprecord.mp3.part");
    const int part = c.encodedWhileRecording || c.writeError ? holdPartFile(partFile) : -1;
    if (c.encodedWhileRecording || c.writeError) {
        ASSERT_GE(part, 0) << "nothing is encoded while recording";
    }

    const double rate = std::atof(c.rate);
    size_t sample = 0;
    const auto nextBuffer = [&] {
        std::vector<int16_t> values(kBufferBytes / 2);
        for (auto& value : values) {
            const double t = double(sample++ / (c.stereo ? 2 : 1)) / rate;
            value = static_cast<int16_t>(std::lround(9000 * std::sin(2 * M_PI * 440 * t) +
                                                     3000 * std::sin(2 * M_PI * 97 * t)));
        }
        return values;
    };
    rlimit old{};
    if (c.writeError) {
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit limited = old;
        limited.rlim_cur = 46 + kBufferBytes + kBufferBytes / 2;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    }
    for (int i = 0; i < c.buffers && form.recorder().IsRecording(); ++i)
        ASSERT_TRUE(program.waveInput.deliverBuffer(nextBuffer()));
    if (c.writeError) setrlimit(RLIMIT_FSIZE, &old);
    if (c.lastBytes > 0) {
        std::vector<int16_t> last = nextBuffer();
        int32_t length = c.lastBytes;
        form.clsRecorder_GotData(last, length);
    }
    if (form.recorder().IsRecording()) form.recordButton()->click();
    ASSERT_FALSE(form.recorder().IsRecording());

    const Outcome recorded = program.outcome("temprecord.mp3");
    const Outcome converted = batchConversion(program.dir.file("rec.wav"));
    EXPECT_EQ(recorded.terminated, converted.terminated);
    // The batch mode's report adds the file and the cause after the same words.
    EXPECT_EQ(recorded.report, converted.report.substr(0, converted.report.find(": /")));
    EXPECT_TRUE(recorded.mp3 == converted.mp3)
        << recorded.mp3.size() << " bytes against " << converted.mp3.size() << " from wav2mp3";
    if (converted.terminated == 0) {
        EXPECT_GT(converted.mp3.size(), 100u);
    }

    EXPECT_FALSE(PosixFile::exists(partFile));
    if (part >= 0) {
        struct stat held {
        }, placed{};
        ASSERT_EQ(fstat(part, &held), 0);
        const bool moved = stat(program.dir.file("temprecord.mp3").c_str(), &placed) == 0 &&
                           placed.st_ino == held.st_ino && held.st_nlink == 1;
        EXPECT_EQ(moved, c.encodedWhileRecording)
            << "the file encoded while recording became temprecord.mp3";
        ::close(part);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, Form1StopMp3Test,
    ::testing::Values(
        RecordingCase{"Stereo44100", "44100", true, 0, 0, 0, 30, 0, false, true},
        RecordingCase{"StoppedMidBuffer", "44100", true, 0, 0, 0, 7, 6000, false, true},
        // No audio at all: nothing to convert, as wav2mp3 refuses it too.
        RecordingCase{"StoppedAtOnce", "44100", true, 0, 0, 0, 0, 0, false, false},
        RecordingCase{"WithEffects", "44100", true, 0, 0, 15, 20, 0, false, true},
        RecordingCase{"File22050", "22050", true, 22050, 2, 0, 20, 4000, false, true},
        RecordingCase{"File22050WithEffects", "22050", true, 22050, 2, 15, 20, 0, false, true},
        RecordingCase{"Mono22050IntoTheStereo44100File", "22050", false, 0, 0, 1, 12, 0, false,
                      true},
        RecordingCase{"MonoFile", "44100", false, 44100, 1, 0, 10, 0, false, true},
        RecordingCase{"WriteError", "44100", true, 0, 0, 0, 2, 0, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct CodecCase {
    const char* name;
    const char* tag;  // the codec table's format
    uint32_t rate;
    uint16_t channels;
    int buffers;
    bool writeError;  // the file takes 40000 bytes, far more than the MP3 of what they hold
};

void PrintTo(const CodecCase& c, std::ostream* os) { *os << c.name; }

class Form1StopCodecTest : public ::testing::TestWithParam<CodecCase> {};

// A recording in a compressed format is encoded into the MP3 from the audio
// before the codec; when that fails (here a write error), the stop converts
// the WAV file the codec wrote. Either way temprecord.mp3 plays for as long
// as rec.wav, at the recorded pitch, in both channels.
TEST_P(Form1StopCodecTest, TemprecordMp3HoldsTheRecordingOfTheWavsLength) {
    const CodecCase& c = GetParam();
    Program program;
    Form1& form = program.form;
    program.formatChooser.result = 1;
    form.Form_Load({});
    form.countdownTimer()->stop();
    form.sampleRateBox()->setEditText(QString::number(c.rate));
    form.stereoBox()->setChecked(c.channels == 2);
    const CodecFormat format = encodedwav::format(c.tag, c.rate, c.channels);
    program.formatChooser.result = 0;
    program.formatChooser.record = format.record.bytes();
    form.cmdSelFmt_Click();
    ASSERT_EQ(form.wavEncoder().DestinationFormat().wFormatTag, format.record.wfx.wFormatTag);
    form.recordButton()->click();
    ASSERT_TRUE(form.recorder().IsRecording());
    const int part = holdPartFile(program.dir.file("temprecord.mp3.part"));
    ASSERT_GE(part, 0) << "nothing is encoded while recording";

    rlimit old{};
    if (c.writeError) {
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit limited = old;
        limited.rlim_cur = 40000;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    }
    size_t frame = 0;
    for (int i = 0; i < c.buffers && form.recorder().IsRecording(); ++i) {
        std::vector<int16_t> values(kBufferBytes / 2);
        for (size_t v = 0; v < values.size(); v += c.channels, ++frame)
            for (size_t k = 0; k < c.channels; ++k)
                values[v + k] = static_cast<int16_t>(
                    std::lround(12000 * std::sin(2 * M_PI * 440 * double(frame) / c.rate)));
        ASSERT_TRUE(program.waveInput.deliverBuffer(values));
    }
    if (c.writeError) setrlimit(RLIMIT_FSIZE, &old);
    if (form.recorder().IsRecording()) form.recordButton()->click();
    ASSERT_FALSE(form.recorder().IsRecording());
    EXPECT_EQ(program.outcome("temprecord.mp3").terminated, 0)
        << program.outcome("temprecord.mp3").report;

    struct stat held {
    }, placed{};
    ASSERT_EQ(fstat(part, &held), 0);
    ASSERT_EQ(stat(program.dir.file("temprecord.mp3").c_str(), &placed), 0);
    EXPECT_EQ(placed.st_ino == held.st_ino, !c.writeError)
        << "the file encoded while recording became temprecord.mp3";
    ::close(part);

    const std::string wavFile = program.dir.file("rec.wav");
    const size_t wavFrames = encodedwav::decode("ffmpeg", wavFile).size() / c.channels;
    const decoders::Decoded mp3 = decoders::ffmpeg(program.dir.file("temprecord.mp3"));
    EXPECT_EQ(mp3.messages, "");
    const double blockFrames =
        format.record.wfx.wFormatTag == WAVE_FORMAT_ALAW ? 1 : 2048;  // what ffmpeg may add
    const double wavLength = double(wavFrames) * 44100 / c.rate;
    EXPECT_NEAR(double(mp3.frames()), wavLength, 1152 + blockFrames * 44100 / c.rate);
    if (!c.writeError) {
        EXPECT_NEAR(double(mp3.frames()), double(frame) * 44100 / c.rate, 1152);
    }
    ASSERT_GT(mp3.frames(), 4410u);
    for (size_t channel = 0; channel < 2; ++channel) {
        size_t crossings = 0;
        for (size_t i = 2 + channel; i < 2 * 4410; i += 2)
            crossings += mp3.samples[i - 2] < -2000 && mp3.samples[i] >= -2000;
        EXPECT_NEAR(double(crossings), 44.0, 2.0)
            << "440 Hz over a tenth of a second in channel " << channel;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, Form1StopCodecTest,
    ::testing::Values(CodecCase{"GsmMono8000", "GSM 6.10", 8000, 1, 12, false},
                      CodecCase{"ImaAdpcmStereo44100", "IMA ADPCM", 44100, 2, 40, false},
                      CodecCase{"ALawMono22050", "CCITT A-Law", 22050, 1, 20, false},
                      CodecCase{"ImaAdpcmWriteError", "IMA ADPCM", 44100, 2, 40, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
