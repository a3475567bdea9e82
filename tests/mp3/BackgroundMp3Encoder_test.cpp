/*
 * Checks that an MP3 encoded while a recording is still being fed comes out byte for byte like the
 * conversion of the finished WAV file. A test writes wavFile, hands the same bytes to a
 * BackgroundMp3Encoder through Append and then calls Finish, which either gives mp3File or returns
 * false and leaves the conversion to be run. The fixture BackgroundTest holds the paths and makes
 * the expected bytes with converted(). The last two tests put their own functions in place of the
 * encoder library, and those report back through globals.
 */
#include "mp3/BackgroundMp3Encoder.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ProgramLoader.h"
#include "TempDir.h"
#include "WavBuilder.h"
#include "fakes/FakeSharedLibraryLoader.h"
#include "mp3/cLameEncoder.h"
#include "platform/PosixFile.h"

namespace {

// data() cuts this many bytes off the front, so it fits only files whose header has exactly this
// length. On a shorter file substr throws.
constexpr size_t kHeaderBytes = 46;  // a WAV file as wav::stereo16 and the recorder write it

// Takes the record from a cLameEncoder with the same preset that converted() sets. With another
// preset the two MP3 files could not match.
BE_CONFIG programConfig() {
    cLameEncoder encoder(programLoader());
    encoder.setEncodingPreset(0);
    return encoder.configRecord();
}

// The program's own encoder library.
std::string shim() { return programLoader().programLibrary(cLameEncoder::kLibraryFile); }

// A tone over a ramp, so that neighbouring chunks differ.
std::vector<int16_t> music(size_t frames, uint32_t rate) {
    std::vector<int16_t> values = wav::tone(frames, 440.0, rate);
    // i counts values, not frames, so the ramp starts again every 1000 stereo frames and adds at
    // most 1999 * 3 = 5997. As 1000 does not divide 1152, one chunk and the next begin at
    // different places on the ramp, and a chunk lost or swapped changes the output.
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<int16_t>(values[i] + (i % 2000) * 3);
    return values;
}

// dir is declared first because members are initialised in order and the three paths are made from
// it.
struct BackgroundTest : ::testing::Test {
    TempDir dir;
    std::string wavFile = dir.file("rec.wav");
    std::string partFile = dir.file("temprecord.mp3.part");
    std::string mp3File = dir.file("temprecord.mp3");

    std::string data() const { return wav::read(wavFile).substr(kHeaderBytes); }

    // The WAV file cut to its first bytes of data, as a write that fell short leaves it.
    void keepData(size_t bytes) {
        // The argument is evaluated before wav::write is called, so data() has read the old
        // contents by the time the same file is written again.
        wav::write(wavFile, wav::riff("WAVE", wav::fmt(2, 44100, 16) +
                                                  wav::chunk("data", data().substr(0, bytes))));
    }

    // Feeds the data of the WAV file in blocks of blockBytes, each written whole.
    void feed(BackgroundMp3Encoder& encoder, const std::string& bytes, size_t blockBytes) {
        // The last block is the remainder: 2500 bytes in blocks of 1000 go in as 1000, 1000 and
        // 500. An empty string makes no call at all.
        for (size_t at = 0; at < bytes.size(); at += blockBytes) {
            const auto n = static_cast<int32_t>(std::min(blockBytes, bytes.size() - at));
            // The third argument is what the write to the WAV file returned. Passing n again says
            // that the whole block got there; the mismatch cases pass less, or -1.
            encoder.Append(bytes.data() + at, n, n);
        }
    }

    // What `quillet wav2mp3` makes of the WAV file.
    // The conversion on one thread: a long file on several gives other frames.
    std::string converted() {
        // Reads wavFile as it stands at the call, so the file must already hold what the MP3 is to
        // be compared with.
        cLameEncoder encoder(programLoader());
        encoder.setEncodingPreset(0);
        encoder.setThreads(1);
        encoder.setWavFile(wavFile);
        encoder.setMp3File(dir.file("converted.mp3"));
        encoder.Encode();
        return wav::read(dir.file("converted.mp3"));
    }
};

struct MatchCase {
    const char* name;
    size_t frames;
    uint32_t rate;
    size_t blockBytes;
    bool halfFrameAtTheEnd = false;  // the data ends in the middle of a frame
};

// GoogleTest finds this overload by the argument's type and prints the name when a case fails,
// instead of the bytes of the struct.
void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.name; }

class BackgroundMatchTest : public BackgroundTest,
                            public ::testing::WithParamInterface<MatchCase> {};

TEST_P(BackgroundMatchTest, GivesTheBytesOfTheConversionOfTheFinishedFile) {
    const MatchCase& c = GetParam();
    std::vector<int16_t> values = music(c.frames, c.rate);
    // One value more makes the count odd: 5000 frames give 10001 values or 20002 bytes, which is
    // no multiple of the 4 bytes in a frame.
    if (c.halfFrameAtTheEnd) values.push_back(1234);
    wav::write(wavFile, wav::stereo16(values, c.rate));
    BackgroundMp3Encoder encoder(programConfig(), static_cast<int32_t>(c.rate), wavFile, partFile,
                                 programLoader(), shim());
    // The bytes are read back from the file, so the encoder is fed exactly what the conversion
    // will read.
    feed(encoder, data(), c.blockBytes);
    ASSERT_TRUE(encoder.Finish(mp3File));
    EXPECT_FALSE(PosixFile::exists(partFile));
    const std::string expected = converted();
    // Two missing or empty files would compare equal, so the expected one must first be shown to
    // hold something.
    ASSERT_GT(expected.size(), 200u);  // an Info frame at least
    // Compared inside EXPECT_TRUE so that a failure prints the two sizes and not the binary
    // contents of both files.
    EXPECT_TRUE(wav::read(mp3File) == expected)
        << wav::read(mp3File).size() << " bytes against " << expected.size();
}

// WholeChunks is 23040 frames or 92160 bytes, nine blocks of 10240 with nothing over, while
// PartOfAChunkLeft ends 273 frames into a chunk of 1152. Blocks of 7001 bytes leave one byte over
// after the whole frames, so the split moves through the frame from block to block. OneBlock is
// far larger than its 400 bytes of data. The 25 seconds of the last case are long enough for a
// conversion on two threads to cut them up, which is why converted() keeps to one.
INSTANTIATE_TEST_SUITE_P(
    Recordings, BackgroundMatchTest,
    ::testing::Values(MatchCase{"WholeChunks", 20 * 1152, 44100, 10240},
                      MatchCase{"PartOfAChunkLeft", 44100 * 2 + 777, 44100, 10240},
                      MatchCase{"BlocksSplittingFrames", 22050 * 3 + 5, 22050, 7001},
                      MatchCase{"HalfAFrameAtTheEnd", 5000, 44100, 10240, true},
                      MatchCase{"OneBlock", 100, 44100, 1 << 20},
                      MatchCase{"LongerThanTwoSegments", 44100 * 25, 44100, 10240}),
    [](const auto& info) { return std::string(info.param.name); });

// feed runs first, then alterFile, then Finish. The file is thus changed after the encoder has had
// all its input, and only Finish can notice the difference.
struct MismatchCase {
    const char* name;
    std::function<void(BackgroundTest&)> alterFile;  // after the data is fed
    std::function<void(BackgroundMp3Encoder&, const std::string& data)> feed;
    bool mp3FileKept = false;  // an MP3 file was there before and stays as it was
};

void PrintTo(const MismatchCase& c, std::ostream* os) { *os << c.name; }

class BackgroundMismatchTest : public BackgroundTest,
                               public ::testing::WithParamInterface<MismatchCase> {};

// Whatever keeps the encoding from being the conversion of the file leaves the
// conversion to be run: false, no MP3, no part file.
TEST_P(BackgroundMismatchTest, FinishRefusesAndDeletesItsFile) {
    wav::write(wavFile, wav::stereo16(music(30000, 44100)));
    // Copied before alterFile touches the file, so each case starts from the same 30000 frames or
    // 120000 bytes.
    const std::string bytes = data();
    {
        // The inner block ends the encoder's life before the files are looked for, so whatever its
        // destructor removes counts as well.
        BackgroundMp3Encoder encoder(programConfig(), 44100, wavFile, partFile, programLoader(),
                                     shim());
        GetParam().feed(encoder, bytes);
        if (GetParam().alterFile) GetParam().alterFile(*this);
        EXPECT_FALSE(encoder.Finish(mp3File));
    }
    EXPECT_FALSE(PosixFile::exists(partFile));
    // Finish must not write over an MP3 file that is already there: the word put into it has to
    // survive the refusal.
    if (GetParam().mp3FileKept) {
        EXPECT_EQ(wav::read(mp3File), "keep");
    } else {
        EXPECT_FALSE(PosixFile::exists(mp3File));
    }
}

void feedWhole(BackgroundMp3Encoder& encoder, const std::string& bytes) {
    encoder.Append(bytes.data(), static_cast<int32_t>(bytes.size()),
                   static_cast<int32_t>(bytes.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BackgroundMismatchTest,
    ::testing::Values(
        MismatchCase{"ShortWrite", [](BackgroundTest& t) { t.keepData(10240 + 5120); },
                     [](BackgroundMp3Encoder& e, const std::string& b) {
                         e.Append(b.data(), 10240, 10240);
                         // The encoder is handed 20480 bytes in all, but keepData leaves 10240 +
                         // 5120 = 15360 in the file, as the short count given here says.
                         e.Append(b.data() + 10240, 10240, 5120);
                     }},
        MismatchCase{"FailedWrite", [](BackgroundTest& t) { t.keepData(10240); },
                     [](BackgroundMp3Encoder& e, const std::string& b) {
                         e.Append(b.data(), 10240, 10240);
                         // A result of -1 stands for a write that failed, so the file keeps only
                         // the first block.
                         e.Append(b.data() + 10240, 10240, -1);
                     }},
        MismatchCase{"FileAtAnotherRate",
                     [](BackgroundTest& t) {
                         // The frame count stays at 30000, so comparing lengths would not show the
                         // difference; the rate has to be compared too.
                         wav::write(t.wavFile, wav::stereo16(music(30000, 48000), 48000));
                     },
                     feedWhole},
        MismatchCase{
            "FileHoldsLess",
            [](BackgroundTest& t) { wav::write(t.wavFile, wav::stereo16(music(29999, 44100))); },
            feedWhole},
        MismatchCase{"FileIsMono",
                     [](BackgroundTest& t) {
                         // 120000 bytes of mono are as many as the 30000 stereo frames that were
                         // fed. The size of the data agrees and only the format tells the files
                         // apart.
                         wav::write(
                             t.wavFile,
                             wav::riff("WAVE", wav::fmt(1, 44100, 16) +
                                                   wav::chunk("data", std::string(120000, 'x'))));
                     },
                     feedWhole},
        MismatchCase{"FileIsGone", [](BackgroundTest& t) { PosixFile::remove(t.wavFile); },
                     feedWhole},
        // Nothing recorded: the conversion refuses a file without audio, so no MP3 stands in for
        // it.
        MismatchCase{"NothingRecorded",
                     [](BackgroundTest& t) { wav::write(t.wavFile, wav::stereo16({})); },
                     [](BackgroundMp3Encoder&, const std::string&) {}},
        MismatchCase{"Mp3FileExists", [](BackgroundTest& t) { wav::write(t.mp3File, "keep"); },
                     feedWhole, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A recording written in another format is encoded from the 16-bit PCM the
// capture gave: the MP3 is what converting a 16-bit PCM WAV file of those
// samples gives, mono in both channels; the file being written is not read.
TEST_F(BackgroundTest, CapturedPcmGivesTheConversionOfAPcmFileOfTheSameAudio) {
    // Both channel counts run in the same folder, so each pass has to clear away its MP3 files
    // before the next one.
    for (const int16_t channels : {1, 2}) {
        SCOPED_TRACE(channels);
        std::vector<int16_t> values = music(22050 * 2 + 333, 22050);
        // Keeps the right channel of each frame, moving it down in place. This works because the
        // value read, at 2 * i + 1, lies beyond every place written so far.
        if (channels == 1)
            for (size_t i = 0; i < values.size() / 2; ++i) values[i] = values[2 * i + 1];
        // Mono drops the unused second half, leaving 44433 values. Stereo keeps its 88866.
        values.resize(values.size() / 2 * channels);
        const std::string captured = wav::samples(values);
        // Text that is no WAV file at all: an encoder that looked into it at Finish could not
        // succeed.
        wav::write(wavFile, "GSM or A-law, whatever the file holds");
        {
            BackgroundMp3Encoder encoder(programConfig(), 22050,
                                         BackgroundMp3Encoder::CapturedPcm{channels}, wavFile,
                                         partFile, programLoader(), shim());
            feed(encoder, captured, 10240);
            ASSERT_TRUE(encoder.Finish(mp3File));
        }
        // Only now, after Finish, does the path get a real PCM file, as the input for converted().
        wav::write(wavFile, wav::riff("WAVE", wav::fmt(static_cast<uint16_t>(channels), 22050, 16) +
                                                  wav::chunk("data", captured)));
        const std::string expected = converted();
        EXPECT_GT(expected.size(), 1000u);
        EXPECT_TRUE(wav::read(mp3File) == expected)
            << wav::read(mp3File).size() << " bytes against " << expected.size();
        // An MP3 file left here would make the next Finish refuse for that reason alone, and would
        // fail the check below that none exists.
        PosixFile::remove(mp3File);
        PosixFile::remove(dir.file("converted.mp3"));

        // A block the file's codec did not take whole: the stop converts the file instead.
        BackgroundMp3Encoder encoder(programConfig(), 22050,
                                     BackgroundMp3Encoder::CapturedPcm{channels}, wavFile, partFile,
                                     programLoader(), shim());
        encoder.Append(captured.data(), 10240, 10240);
        // The first block was taken whole, so it is the -1 of the second that must spoil the
        // encoding, although no WAV file is compared in this mode.
        encoder.Append(captured.data() + 10240, 10240, -1);
        EXPECT_FALSE(encoder.Finish(mp3File));
        EXPECT_FALSE(PosixFile::exists(mp3File));
        EXPECT_FALSE(PosixFile::exists(partFile));
    }
}

TEST_F(BackgroundTest, ItsOwnErrorsLeaveTheConversionToBeRun) {
    wav::write(wavFile, wav::stereo16(music(30000, 44100)));
    // No library is entered in this loader, so loading the path given below has to fail.
    FakeSharedLibraryLoader noLibrary;
    {
        BackgroundMp3Encoder encoder(programConfig(), 44100, wavFile, partFile, noLibrary,
                                     "/opt/missing.so");
        feedWhole(encoder, data());
        EXPECT_FALSE(encoder.Finish(mp3File));
    }
    {
        // The folder "missing" was not created, so the part file cannot be opened. Append must
        // still take the data without raising an error to the one who records.
        BackgroundMp3Encoder encoder(programConfig(), 44100, wavFile, dir.file("missing/part.mp3"),
                                     programLoader(), shim());
        feedWhole(encoder, data());
        EXPECT_FALSE(encoder.Finish(mp3File));
    }
    EXPECT_FALSE(PosixFile::exists(mp3File));
}

TEST_F(BackgroundTest, AnEncodingNotFinishedIsDeleted) {
    wav::write(wavFile, wav::stereo16(music(100000, 44100)));
    {
        BackgroundMp3Encoder encoder(programConfig(), 44100, wavFile, partFile, programLoader(),
                                     shim());
        feedWhole(encoder, data());
        // Waits up to 500 * 10 ms = 5 s for the part file. If it had not been seen to exist, the
        // check after the block would pass even when nothing had ever been created.
        for (int i = 0; i < 500 && !PosixFile::exists(partFile); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(PosixFile::exists(partFile));
    }
    // Finish was not called, so deleting the part file was left to the destructor.
    EXPECT_FALSE(PosixFile::exists(partFile));
    EXPECT_FALSE(PosixFile::exists(mp3File));
}

// A library whose stream set-up waits until the test lets it go, and notes the
// priority of the thread that calls it.
std::atomic<bool> g_release{false};
// -100 lies below the range of nice values, -20 to 19, so the comparison in the test fails if
// slowInit never ran.
std::atomic<int> g_encoderNice{-100};

BE_ERR slowInit(BE_CONFIG*, uint32_t* samples, uint32_t* bufferSize, HBE_STREAM* stream) {
    // On Linux a nice value belongs to a thread, and asking with the thread's id gives that of the
    // caller, here the encoder's thread.
    g_encoderNice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    while (!g_release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    *samples = 2304;
    *bufferSize = 8192;
    *stream = 1;
    return 0;
}
// Reports no output bytes, so the encoder has nothing to write for a chunk.
BE_ERR anyEncode(HBE_STREAM, uint32_t, const int16_t*, uint8_t*, uint32_t* bytes) {
    *bytes = 0;
    return 0;
}
BE_ERR anyDeinit(HBE_STREAM, uint8_t*, uint32_t* bytes) {
    *bytes = 0;
    return 0;
}
BE_ERR anyClose(HBE_STREAM) { return 0; }
void anyVersion(BE_VERSION*) {}

TEST_F(BackgroundTest, RunsBelowTheFeedersPriorityAndGivesUpRatherThanHoardInput) {
    FakeSharedLibraryLoader loader;
    loader.libraries["/opt/slow.so"] = {{"beInitStream", reinterpret_cast<void*>(&slowInit)},
                                        {"beEncodeChunk", reinterpret_cast<void*>(&anyEncode)},
                                        {"beDeinitStream", reinterpret_cast<void*>(&anyDeinit)},
                                        {"beCloseStream", reinterpret_cast<void*>(&anyClose)},
                                        {"beVersion", reinterpret_cast<void*>(&anyVersion)}};
    // Cleared before the encoder is constructed, since its thread may reach slowInit at any time
    // after that.
    g_release = false;
    const std::vector<uint8_t> block(1 << 20, 0);
    // One block more than fits: if kMaxBacklog were 8 MiB, nine blocks of 1 MiB would be fed.
    const size_t blocks = BackgroundMp3Encoder::kMaxBacklog / block.size() + 1;
    // Holds as many bytes as are fed, so the refusal cannot come from a file of another length.
    wav::write(wavFile, wav::stereo16(std::vector<int16_t>(blocks * block.size() / 2, 0)));
    BackgroundMp3Encoder encoder(programConfig(), 44100, wavFile, partFile, loader, "/opt/slow.so");
    for (size_t i = 0; i < blocks; ++i) encoder.Append(block.data(), 1 << 20, 1 << 20);
    // Must come before Finish: slowInit returns only once this is set, and waiting for the thread
    // until then would not end.
    g_release = true;
    EXPECT_FALSE(encoder.Finish(mp3File));
    const int feeder = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    // 19 is the lowest priority there is. A test already running at it leaves no room for the
    // encoder to go below.
    if (feeder < 19) {
        EXPECT_GT(g_encoderNice.load(), feeder);
    }
}

// A library that counts the frames it is given to encode.
std::mutex g_countMutex;
std::condition_variable g_counted;
int64_t g_framesEncoded = 0;

BE_ERR countingInit(BE_CONFIG*, uint32_t* samples, uint32_t* bufferSize, HBE_STREAM* stream) {
    *samples = 2304;
    *bufferSize = 8192;
    *stream = 1;
    return 0;
}
// samples counts the values of both channels, so a full chunk of 2304 adds 1152 frames. The
// waiting test is woken after the lock is released, so it does not run straight into it.
BE_ERR countingEncode(HBE_STREAM, uint32_t samples, const int16_t*, uint8_t*, uint32_t* bytes) {
    {
        std::lock_guard lock(g_countMutex);
        g_framesEncoded += samples / 2;
    }
    g_counted.notify_all();
    *bytes = 0;
    return 0;
}

// The thread is handed the input in pieces while it is fed, not only at the
// stop, and the stop encodes what is left of the last piece.
TEST_F(BackgroundTest, EncodesWhileFedAndTheRestAtTheStop) {
    FakeSharedLibraryLoader loader;
    loader.libraries["/opt/count.so"] = {
        {"beInitStream", reinterpret_cast<void*>(&countingInit)},
        {"beEncodeChunk", reinterpret_cast<void*>(&countingEncode)},
        {"beDeinitStream", reinterpret_cast<void*>(&anyDeinit)},
        {"beCloseStream", reinterpret_cast<void*>(&anyClose)},
        {"beVersion", reinterpret_cast<void*>(&anyVersion)}};
    g_framesEncoded = 0;
    // The length of a piece is given in tenths of a second; multiplying before dividing keeps the
    // result from being rounded early. The 1000 frames added below leave a rest that fills no
    // piece.
    const int64_t piece = 44100 * BackgroundMp3Encoder::kPieceTenths / 10;
    const int64_t frames = 3 * piece + 1000;
    wav::write(wavFile, wav::stereo16(music(static_cast<size_t>(frames), 44100)));
    const std::string bytes = data();
    BackgroundMp3Encoder encoder(programConfig(), 44100, wavFile, partFile, loader,
                                 "/opt/count.so");
    // Two of the three pieces go in first, at 4 bytes a frame, and Finish is not called until the
    // thread has been seen at work.
    feed(encoder, bytes.substr(0, static_cast<size_t>(2 * piece) * 4), 10240);
    {
        std::unique_lock lock(g_countMutex);
        // The predicate is checked before waiting, so a chunk counted before this line is not
        // missed. A single chunk is enough, and the 60 s only bound a failing run.
        EXPECT_TRUE(g_counted.wait_for(lock, std::chrono::seconds(60), [] {
            return g_framesEncoded >= 1152;
        })) << "nothing encoded before the stop";
    }
    feed(encoder, bytes.substr(static_cast<size_t>(2 * piece) * 4), 10240);
    EXPECT_TRUE(encoder.Finish(mp3File));
    std::lock_guard lock(g_countMutex);
    // Exactly all frames: the last chunk must be passed with its true length, not filled up to
    // 1152, and nothing may be encoded twice.
    EXPECT_EQ(g_framesEncoded, frames);
}

}  // namespace
