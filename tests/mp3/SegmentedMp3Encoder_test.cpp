/*
 * Tests the encoder that cuts a long input into segments, encodes them on several threads and
 * joins the frames into one MP3. The main test converts the same audio in segments and on one
 * thread, decodes both with ffmpeg and mpg123, and compares lengths, errors against the source and
 * the seams. Others replace library functions to provoke an error or to see where each stream
 * starts, or drive the conversion through cLameEncoder. convertInSegments shows the order of
 * calls: Encode, close the writer, then WriteInfoTag.
 */
#include "mp3/SegmentedMp3Encoder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Decoders.h"
#include "ProgramLoader.h"
#include "TempDir.h"
#include "WavBuilder.h"
#include "mp3/cLameEncoder.h"
#include "mp3/cMp3Writer.h"
#include "mp3/cWavReader.h"
#include "platform/PosixFile.h"
#include "platform/RaisedError.h"
#include "platform/UsableCpus.h"

namespace {

// A chord over quiet noise, with a few attacks: the encoder switches block types on them.
std::vector<int16_t> music(size_t frames, uint32_t rate) {
    // The seed is fixed, so each call with the same arguments gives the same samples. Tests rely
    // on this when they build a signal twice.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> noise(-600.0, 600.0);
    std::vector<int16_t> values;
    values.reserve(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        // A burst of 20 ms every 0.7 s. The left channel stays within 10000 + 6000 + 600 = 16600,
        // so the cast to 16 bits does not overflow.
        const double attack =
            std::fmod(t, 0.7) < 0.02 ? 6000.0 * std::sin(2 * M_PI * 3100.0 * t) : 0.0;
        const double chord =
            4000.0 * (std::sin(2 * M_PI * 220.0 * t) + std::sin(2 * M_PI * 331.3 * t) +
                      0.5 * std::sin(2 * M_PI * 1244.7 * t));
        values.push_back(static_cast<int16_t>(chord + attack + noise(random)));
        // The attack is inverted and the chord quieter here, so the two channels differ.
        values.push_back(static_cast<int16_t>(0.8 * chord - attack + noise(random)));
    }
    return values;
}

// ffmpeg's decoding, resampled back to rate so that it lines up with the source.
decoders::Decoded ffmpegAt(const std::string& mp3, uint32_t rate) {
    // The rate is part of the names, which keeps this output apart from that of decoders::ffmpeg
    // for the same MP3.
    const std::string raw = mp3 + "." + std::to_string(rate) + ".raw", messages = raw + ".txt";
    const int status = decoders::run("ffmpeg -nostdin -hide_banner -v warning -y -i '" + mp3 +
                                     "' -f s16le -acodec pcm_s16le -ac 2 -ar " +
                                     std::to_string(rate) + " '" + raw + "' 2>'" + messages + "'");
    return decoders::collect(status, raw, messages);
}

// from and to count values, not frames. The sum ends with the shorter of the two, so a missing
// tail adds no error; lengths have to be checked separately.
double squaredError(const std::vector<int16_t>& a, const std::vector<int16_t>& b, size_t from,
                    size_t to) {
    double sum = 0;
    for (size_t i = from; i < to && i < a.size() && i < b.size(); ++i)
        sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    return sum;
}

// The worst error of any stretch of 1152 frames, the first and last left out.
double worstStretch(const std::vector<int16_t>& source, const std::vector<int16_t>& decoded) {
    const size_t stretch = 2 * 1152, end = std::min(source.size(), decoded.size());
    double worst = 0;
    // Moves on by half a stretch, so a click on the border of one stretch lies inside the next.
    // Inputs under three stretches, 6912 values, give 0.
    for (size_t at = stretch; at + 2 * stretch <= end; at += stretch / 2)
        worst = std::max(worst, squaredError(source, decoded, at, at + stretch));
    return worst;
}

// The program's record for a stream at inputRate: 44100 Hz MP3, resampled by LAME.
BE_CONFIG programConfig(uint32_t inputRate) {
    cLameEncoder encoder(programLoader());
    encoder.setEncodingPreset(LQP_NORMAL_QUALITY);
    BE_CONFIG config = encoder.configRecord();
    if (inputRate != config.dwSampleRate) {
        // The output rate must be saved before the next line replaces it: input at 48000 Hz ends
        // up as dwSampleRate 48000 and dwReSampleRate 44100.
        config.dwReSampleRate = config.dwSampleRate;
        config.dwSampleRate = inputRate;
    }
    return config;
}

// Turns a result code of the library into the exception the tests look for, with the code added to
// 29770.
void check(uint32_t result) {
    if (result != BE_ERR_SUCCESS)
        throw RaisedError(static_cast<int32_t>(29770 + result), "test", "");
}

// The function pointers lead into the loaded library, so they are good only while this object
// lives. The loader is declared before the library and so is destroyed after it.
struct Shim {
    DlLibraryLoader loader;
    std::unique_ptr<SharedLibrary> library;
    SegmentedMp3Encoder::Library functions;

    Shim() {
        std::string failure;
        library = loader.load(programLoader().programLibrary(cLameEncoder::kLibraryFile), failure);
        if (!library) throw std::runtime_error(failure);
        functions.init = reinterpret_cast<BEINITSTREAM>(library->symbol("beInitStream"));
        functions.encode = reinterpret_cast<BEENCODECHUNK>(library->symbol("beEncodeChunk"));
        functions.deinit = reinterpret_cast<BEDEINITSTREAM>(library->symbol("beDeinitStream"));
        functions.close = reinterpret_cast<BECLOSESTREAM>(library->symbol("beCloseStream"));
        functions.writeInfoTag =
            reinterpret_cast<BEWRITEJOINEDINFOTAG>(library->symbol("beWriteJoinedInfoTag"));
    }
};

struct Conversion {
    int64_t segments = 0;
    std::vector<int64_t> progress;  // frames done at each event
};

// Converts wavPath in segments of segmentFrames MP3 frames on two threads, as the
// program's conversion drives it.
Conversion convertInSegments(const Shim& shim, const std::string& wavPath,
                             const std::string& mp3Path, int64_t segmentFrames,
                             int cancelAtEvent = 0) {
    // Opened only to learn the rate and the length, which the encoder needs before it can plan the
    // segments.
    cWavReader probe;
    probe.OpenFile(wavPath);
    SegmentedMp3Encoder encoder(shim.functions,
                                programConfig(static_cast<uint32_t>(probe.SampleRate())),
                                probe.AudioLength(), 2, check, segmentFrames);
    Conversion result;
    result.segments = encoder.Segments();
    cMp3Writer writer;
    writer.setBufferSize(1000);  // smaller than what comes at once, so it is written in pieces
    writer.setFilename(mp3Path);
    // The encoder is given a way to make readers rather than one reader, as segments are read at
    // different places at the same time.
    const bool whole = encoder.Encode(
        [&] {
            auto reader = std::make_unique<cWavReader>();
            reader->setReadBufferSize(1152);
            reader->setFilename(wavPath);
            return reader;
        },
        writer,
        [&](int64_t done, int64_t, bool& cancel) {
            result.progress.push_back(done);
            // Cancels at exactly the event with that number; 0 lets the conversion run to its end.
            cancel = cancelAtEvent > 0 && static_cast<int>(result.progress.size()) == cancelAtEvent;
        });
    // Closed first, since WriteInfoTag goes to the file by its path and must find all the frames
    // there. After a cancel the tag is left out.
    writer.CloseFile();
    if (whole) encoder.WriteInfoTag(mp3Path);
    return result;
}

// Gives the reference. It uses the preset of programConfig, so the segments are the only
// difference between the two files.
void convertOnOneThread(const std::string& wavPath, const std::string& mp3Path) {
    cLameEncoder encoder(programLoader());
    encoder.setEncodingPreset(LQP_NORMAL_QUALITY);
    encoder.setThreads(1);
    encoder.setWavFile(wavPath);
    encoder.setMp3File(mp3Path);
    encoder.Encode();
}

struct SegmentCase {
    const char* name;
    uint32_t rate;
    int64_t segments;
    int64_t segmentFrames;
};

void PrintTo(const SegmentCase& c, std::ostream* os) { *os << c.name; }

class SegmentedAgainstOneThread : public ::testing::TestWithParam<SegmentCase> {
  protected:
    TempDir dir;
    Shim shim;

    // Input frames that give c.segments segments of c.segmentFrames (rounded as the
    // encoder rounds them at 48000 Hz: 49-frame units), plus some.
    size_t inputFrames(const SegmentCase& c) const {
        // 1152 MP3 frames' worth of samples at 44100 Hz is not a whole number at 48000 Hz, but 49
        // such frames are: 49 * 1152 * 48000 / 44100 = 61440. A segment must therefore be a
        // multiple of 49 frames there, and 40 becomes 49.
        const int64_t unitFrames = c.rate == 48000 ? 49 : 1;
        const int64_t length = (c.segmentFrames + unitFrames - 1) / unitFrames * unitFrames;
        // Half a segment more than planned makes the last segment longer without giving another.
        // Two segments of 120 at 44100 Hz come to 300 * 1152 + 333 = 345933 frames.
        return static_cast<size_t>((length * c.segments + length / 2) * 1152 * c.rate / 44100 +
                                   333);
    }
};

TEST_P(SegmentedAgainstOneThread, SameLengthErrorWithinBoundNoClickAtASeam) {
    const SegmentCase& c = GetParam();
    const size_t frames = inputFrames(c);
    // The music has attacks and noise for the encoder to work on, while the steady sine has
    // nothing that could cover up a click.
    const std::vector<std::pair<const char*, std::vector<int16_t>>> signals = {
        {"music", music(frames, c.rate)}, {"sine", wav::tone(frames, 997.0, c.rate, 9000.0)}};
    for (const auto& [signal, source] : signals) {
        SCOPED_TRACE(signal);
        const std::string wavPath = dir.file(std::string(signal) + ".wav");
        const std::string one = dir.file(std::string(signal) + ".one.mp3");
        const std::string segmented = dir.file(std::string(signal) + ".seg.mp3");
        wav::write(wavPath, wav::stereo16(source, c.rate));
        convertOnOneThread(wavPath, one);
        ASSERT_EQ(convertInSegments(shim, wavPath, segmented, c.segmentFrames).segments,
                  c.segments);
        // With nothing to join, the segmented way has no excuse for a single byte of difference.
        if (c.segments == 1) {
            EXPECT_TRUE(wav::read(segmented) == wav::read(one))
                << "one segment gives the one-thread bytes";
        }

        const auto reference = decoders::ffmpeg(one);
        // Only without resampling does the decoded length equal that of the source. At other rates
        // the MP3 is still 44100 Hz, so the one-thread file is the measure.
        if (c.rate == 44100) {
            EXPECT_EQ(reference.frames(), frames);
        }
        for (const auto& decoded : {decoders::ffmpeg(segmented), decoders::mpg123(segmented)}) {
            EXPECT_EQ(decoded.status, 0);
            EXPECT_EQ(decoded.messages, "");
            EXPECT_EQ(decoded.frames(), reference.frames());
        }

        // Brought back to the rate of the source, since the errors are taken value by value.
        const auto oneBack = ffmpegAt(one, c.rate), segmentedBack = ffmpegAt(segmented, c.rate);
        EXPECT_EQ(segmentedBack.messages, "");
        const double oneError = squaredError(source, oneBack.samples, 0, source.size());
        const double segmentedError = squaredError(source, segmentedBack.samples, 0, source.size());
        // MP3 loses something in any case, so the bound is relative: at most 12 % more error than
        // one thread makes of the same input.
        EXPECT_LE(segmentedError, 1.12 * oneError) << segmentedError / oneError;
        // A click at a seam stands out from the worst stretch of the one-thread file.
        const double worst = worstStretch(source, oneBack.samples);
        // The error over the whole file would hide one bad seam among thousands of good frames;
        // the worst single stretch does not.
        EXPECT_LE(worstStretch(source, segmentedBack.samples), 1.5 * worst)
            << worstStretch(source, segmentedBack.samples) / worst;
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, SegmentedAgainstOneThread,
                         ::testing::Values(SegmentCase{"OneSegment", 44100, 1, 400},
                                           SegmentCase{"TwoSegments", 44100, 2, 120},
                                           SegmentCase{"SevenSegments", 44100, 7, 40},
                                           SegmentCase{"SevenAt22050", 22050, 7, 40},
                                           SegmentCase{"SevenAt48000", 48000, 7, 40}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SegmentedMp3Encoder, ProgressRisesToTheWholeAndACancelStopsEveryThread) {
    TempDir dir;
    Shim shim;
    const size_t frames = 44100 * 8;
    wav::write(dir.file("in.wav"), wav::stereo16(music(frames, 44100)));
    const Conversion whole = convertInSegments(shim, dir.file("in.wav"), dir.file("whole.mp3"), 40);
    // 8 s are 352800 frames, a little over 306 MP3 frames, which makes seven segments of 40 with a
    // longer last one. At least one event for each is expected.
    ASSERT_GE(whole.progress.size(), 7u);
    EXPECT_TRUE(std::is_sorted(whole.progress.begin(), whole.progress.end()));
    EXPECT_EQ(whole.progress.back(), static_cast<int64_t>(frames));

    const Conversion cancelled =
        convertInSegments(shim, dir.file("in.wav"), dir.file("cancelled.mp3"), 40, 3);
    // The third event asks for the cancel, and none may follow it. The file stays behind here
    // because the writer belongs to the test.
    EXPECT_EQ(cancelled.progress.size(), 3u);
    EXPECT_LT(PosixFile::length(dir.file("cancelled.mp3")),
              PosixFile::length(dir.file("whole.mp3")) / 2);
}

// A library whose second stream fails while encoding.
std::atomic<int> g_open{0}, g_opened{0};
// Streams are numbered from 1 in the order they open, which lets fakeEncode pick out the second.
// Both counters are atomic since the streams open on more than one thread.
BE_ERR fakeInit(BE_CONFIG*, uint32_t* samples, uint32_t* buffer, HBE_STREAM* stream) {
    *samples = 2304;
    *buffer = 8192;
    *stream = static_cast<HBE_STREAM>(++g_opened);
    ++g_open;
    return BE_ERR_SUCCESS;
}
BE_ERR fakeEncode(HBE_STREAM stream, uint32_t, const int16_t*, uint8_t*, uint32_t* bytes) {
    *bytes = 0;
    // Which segment gets stream 2 depends on the threads, so the error may come up on either of
    // them.
    return stream == 2 ? BE_ERR_BUFFER_TOO_SMALL : BE_ERR_SUCCESS;
}
BE_ERR fakeDeinit(HBE_STREAM, uint8_t*, uint32_t* bytes) {
    *bytes = 0;
    return BE_ERR_SUCCESS;
}
BE_ERR fakeClose(HBE_STREAM) {
    // Takes back what fakeInit added, so g_open is 0 only when every opened stream has been
    // closed.
    --g_open;
    return BE_ERR_SUCCESS;
}

TEST(SegmentedMp3Encoder, AnErrorOnAnyThreadReachesTheCallerAndEveryStreamCloses) {
    TempDir dir;
    wav::write(dir.file("in.wav"), wav::stereo16(wav::ramp(44100 * 6)));
    const SegmentedMp3Encoder::Library library{fakeInit, fakeEncode, fakeDeinit, fakeClose,
                                               nullptr};
    {
        // 6 s are about 229 MP3 frames, hence several segments of 40, and a second stream is sure
        // to be opened.
        SegmentedMp3Encoder encoder(library, programConfig(44100), 44100 * 6, 2, check, 40);
        cMp3Writer writer;
        writer.setFilename(dir.file("out.mp3"));
        try {
            encoder.Encode(
                [&] {
                    auto reader = std::make_unique<cWavReader>();
                    reader->setReadBufferSize(1152);
                    reader->setFilename(dir.file("in.wav"));
                    return reader;
                },
                writer, [](int64_t, int64_t, bool&) {});
            ADD_FAILURE() << "no error raised";
        } catch (const RaisedError& error) {
            // check adds the code to 29770, and BE_ERR_BUFFER_TOO_SMALL is 5. The error came up
            // while encoding on a thread but has to arrive here as the same exception.
            EXPECT_EQ(error.number(), 29775);
        }
    }
    // Looked at only after the encoder is gone, so streams closed by its destructor count too.
    EXPECT_EQ(g_open, 0);
}

// The shim's encoding, watched: each stream's first chunk of input is kept.
std::mutex g_watchMutex;
std::map<HBE_STREAM, int16_t> g_firstSample;  // the first left sample each stream encoded
BEENCODECHUNK g_shimEncode = nullptr;
BE_ERR watchedEncode(HBE_STREAM stream, uint32_t values, const int16_t* samples, uint8_t* output,
                     uint32_t* bytes) {
    {
        std::lock_guard lock(g_watchMutex);
        // emplace does nothing for a stream already in the map, so later chunks do not replace the
        // first sample.
        g_firstSample.emplace(stream, samples[0]);
    }
    // Called after the lock is released, so the streams still encode at the same time.
    return g_shimEncode(stream, values, samples, output, bytes);
}

// Segments that start past 2^31 frames seek there: a sparse file of over
// 12 GiB of silence in three segments, with a mark at the first frame each
// stream reads. Every stream starts on its mark; then the conversion is
// cancelled, without encoding the hours of audio.
TEST(SegmentedMp3Encoder, SegmentsPast2To31FramesStartWhereTheyArePlanned) {
    TempDir dir;
    Shim shim;
    // Comes to 933067 MP3 frames. The third segment starts at 2 * 933067 * 1152 = 2149786368, just
    // past 2^31 = 2147483648, where a 32-bit frame position would overflow.
    const int64_t segmentFrames = (int64_t{1} << 31) / 1152 / 2 + 1000;  // MP3 frames
    const int64_t frames = 3 * segmentFrames * 1152 + 5000;
    const std::string path = dir.file("long.wav");
    std::string head = wav::riff("WAVE", wav::fmt(2, 44100, 16) + wav::chunk("data", "", 0));
    // The data chunk is empty, so its size is the last four bytes of the head. Over 12 GiB do not
    // fit in 32 bits, so the largest value goes in.
    head.replace(head.size() - 4, 4, wav::le32(0xFFFFFFFFu));
    wav::write(path, head);
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    for (int64_t s = 0; s < 3; ++s) {
        // One stereo frame: 1000, 1001 or 1002 on the left tells which segment it opens, and 0 on
        // the right.
        const std::string mark = wav::samples({static_cast<int16_t>(1000 + s), 0});
        const auto at = static_cast<off_t>(head.size() + s * segmentFrames * 1152 * 4);
        ASSERT_EQ(::pwrite(fd, mark.data(), mark.size(), at), 4);
    }
    // Extends the file past the last mark. The bytes that were never written read as zeros, which
    // is silence, and need not take up space on the disk.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(head.size() + frames * 4)), 0);
    ::close(fd);

    g_firstSample.clear();
    // Set before the encoder exists, because watchedEncode calls through it from the encoder's
    // threads.
    g_shimEncode = shim.functions.encode;
    SegmentedMp3Encoder::Library library = shim.functions;
    library.encode = watchedEncode;
    // One thread for each of the three segments. With fewer, the third would start only after
    // hours of audio had been encoded.
    SegmentedMp3Encoder encoder(library, programConfig(44100), frames, 3, check, segmentFrames);
    ASSERT_EQ(encoder.Segments(), 3);
    cMp3Writer writer;
    writer.setFilename(dir.file("out.mp3"));
    // Takes the lock because the other threads may still be adding their first samples while the
    // progress event asks.
    const auto allStarted = [] {
        std::lock_guard lock(g_watchMutex);
        return g_firstSample.size() == 3;
    };
    const bool whole = encoder.Encode(
        [&] {
            auto reader = std::make_unique<cWavReader>();
            reader->setReadBufferSize(1152);
            reader->setFilename(path);
            return reader;
        },
        writer,
        [&](int64_t, int64_t total, bool& cancel) {
            EXPECT_EQ(total, frames);
            cancel = allStarted();
        });
    EXPECT_FALSE(whole);
    std::vector<int16_t> marks;
    for (const auto& [stream, sample] : g_firstSample) marks.push_back(sample);
    // The map is ordered by stream handle, and which segment opens its stream first is up to the
    // threads, so the marks are sorted before comparing.
    std::sort(marks.begin(), marks.end());
    EXPECT_EQ(marks, (std::vector<int16_t>{1000, 1001, 1002}));
}

// A file that grows while it converts (its header unfinished, as a recorder's
// that was killed leaves it) converts to the length it had when the
// conversion began, on one thread and in segments alike. It grows at the
// first progress event, before the last segment opens it: the threads take
// segments at most a few ahead of the one being written.
TEST(SegmentedMp3Encoder, AFileThatGrowsConvertsToItsLengthAtTheStart) {
    TempDir dir;
    const size_t frames = 44100 * 60;
    std::string bytes = wav::stereo16(music(frames, 44100));
    // A size of 0 in the first "data" chunk is what makes the header look unfinished.
    bytes.replace(bytes.find("data") + 4, 4, wav::le32(0));  // the data size
    const std::string more = wav::samples(music(44100 * 30, 44100));
    for (const int threads : {1, 2}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const std::string wavPath = dir.file("growing.wav"),
                          mp3Path = dir.file(std::to_string(threads) + ".mp3");
        // Written anew for each thread count, since the pass before has appended to it.
        wav::write(wavPath, bytes);
        cLameEncoder encoder(programLoader());
        encoder.setEncodingPreset(LQP_NORMAL_QUALITY);
        encoder.setThreads(threads);
        bool grown = false;
        encoder.Progress = [&](int64_t, int64_t total, bool&) {
            // Progress counts the values of both channels, hence twice the frames. The total must
            // stay the same at each event, even after the file has grown.
            EXPECT_EQ(total, static_cast<int64_t>(frames * 2));
            // exchange returns the old value, so the 30 s are appended at the first event only.
            // The temporary stream closes at the end of the statement, so the bytes are in the
            // file before the event returns.
            if (!std::exchange(grown, true))
                std::ofstream(wavPath, std::ios::binary | std::ios::app) << more;
        };
        encoder.setWavFile(wavPath);
        encoder.setMp3File(mp3Path);
        encoder.Encode();
        EXPECT_EQ(decoders::ffmpeg(mp3Path).frames(), frames);
    }
}

// Segments chosen by the encoder are near four a thread, and the last one, which
// takes the rest, is never so long that one thread encodes it alone while the
// others wait: ten minutes on two threads is eight segments of 75 s, not seven
// with a last of 150 s.
TEST(SegmentedMp3Encoder, ChosenSegmentsShareTheInputEvenly) {
    Shim shim;
    struct Case {
        int64_t seconds;
        int threads;
        int64_t segments;
    };
    // Four a thread is not a fixed count. An hour on two threads gives 30 segments of 120 s rather
    // than 8 of 450 s, and 25 s give only 2, as short segments are not worth their start. 600 s on
    // four threads give 16 of 37.5 s.
    for (const Case c : {Case{600, 2, 8}, Case{599, 2, 8}, Case{25, 2, 2}, Case{35, 2, 3},
                         Case{3600, 2, 30}, Case{600, 4, 16}}) {
        SCOPED_TRACE(std::to_string(c.seconds) + " s on " + std::to_string(c.threads) + " threads");
        // No segment length is passed, unlike in the other tests, so the encoder chooses it.
        const SegmentedMp3Encoder encoder(shim.functions, programConfig(44100), 44100 * c.seconds,
                                          c.threads, check);
        EXPECT_EQ(encoder.Segments(), c.segments);
    }
}

TEST(SegmentedMp3Encoder, SuitsOnlyLongInputsOfFramesThatStandAlone) {
    Shim shim;
    const auto& library = shim.functions;
    const int64_t long_ = 44100 * 25;
    EXPECT_TRUE(SegmentedMp3Encoder::suits(programConfig(44100), long_, 2, library));
    EXPECT_FALSE(SegmentedMp3Encoder::suits(programConfig(44100), 44100 * 15, 2, library));
    // On a single thread, cutting the input up would gain nothing.
    EXPECT_FALSE(SegmentedMp3Encoder::suits(programConfig(44100), long_, 1, library));
    BE_CONFIG reservoir = programConfig(44100), variable = programConfig(44100),
              preset = programConfig(44100);
    // Each of the three records differs from the accepted one in a single field. Here the bit
    // reservoir is switched on, which lets a frame keep part of its data in earlier ones, so
    // frames at a seam would no longer stand alone.
    reservoir.bNoRes = 0;
    variable.bEnableVBR = 1;
    preset.nPreset = LQP_R3MIX;
    for (const auto& config : {reservoir, variable, preset})
        EXPECT_FALSE(SegmentedMp3Encoder::suits(config, long_, 2, library));
    SegmentedMp3Encoder::Library noJoinedTag = library;
    // Without this function the Info tag for the joined file cannot be written, so such a library
    // is turned down however long the input is.
    noJoinedTag.writeInfoTag = nullptr;
    EXPECT_FALSE(SegmentedMp3Encoder::suits(programConfig(44100), long_, 2, noJoinedTag));
}

TEST(SegmentedMp3Encoder, ThreadsFromTheEnvironmentOrTheCores) {
    const int cores = UsableCpus::count();
    // Only a positive number is taken. 0, a word and an empty value all fall back to the number of
    // cores, just as a variable that is not set does.
    const std::vector<std::pair<const char*, int>> cases = {
        {"1", 1}, {"3", 3}, {"0", cores}, {"two", cores}, {"", cores}};
    for (const auto& [value, expected] : cases) {
        setenv("QUILLET_THREADS", value, 1);
        EXPECT_EQ(SegmentedMp3Encoder::defaultThreads(), expected) << value;
    }
    // The environment belongs to the whole process, so the value must not stay behind for later
    // tests.
    unsetenv("QUILLET_THREADS");
    EXPECT_EQ(SegmentedMp3Encoder::defaultThreads(), cores);
}

// The program's conversion of a long file, on two threads and on one.
TEST(SegmentedMp3Encoder, TheProgramsConversionOfALongFileGoesInSegments) {
    TempDir dir;
    const size_t frames = 44100 * 25 + 123;
    const auto source = music(frames, 44100);
    wav::write(dir.file("in.wav"), wav::stereo16(source));
    std::vector<std::string> files;
    for (const int threads : {1, 2}) {
        cLameEncoder encoder(programLoader());
        encoder.setEncodingPreset(LQP_NORMAL_QUALITY);
        encoder.setThreads(threads);
        std::vector<int32_t> done;
        encoder.Progress = [&](int32_t samples, int32_t, bool&) { done.push_back(samples); };
        files.push_back(dir.file(std::to_string(threads) + ".mp3"));
        encoder.setWavFile(dir.file("in.wav"));
        encoder.setMp3File(files.back());
        encoder.Encode();
        // The last event has to report the whole input: 1102623 frames are 2205246 values.
        EXPECT_EQ(done.back(), static_cast<int32_t>(frames * 2));
    }
    // Equal bytes would mean that the second run did not go in segments, and the checks below
    // would then prove nothing.
    EXPECT_FALSE(wav::read(files[0]) == wav::read(files[1]));
    const auto one = decoders::ffmpeg(files[0]);
    for (const auto& decoded : {decoders::ffmpeg(files[1]), decoders::mpg123(files[1])}) {
        EXPECT_EQ(decoded.messages, "");
        EXPECT_EQ(decoded.frames(), frames);
    }
    // The same bound as for the short segments, now with the lengths that the program chooses
    // itself.
    EXPECT_LE(squaredError(source, decoders::ffmpeg(files[1]).samples, 0, source.size()),
              1.12 * squaredError(source, one.samples, 0, source.size()));
}

TEST(SegmentedMp3Encoder, TheProgramsConversionCancelledMidWayLeavesNoFile) {
    TempDir dir;
    wav::write(dir.file("in.wav"), wav::stereo16(music(44100 * 25, 44100)));
    cLameEncoder encoder(programLoader());
    encoder.setEncodingPreset(LQP_NORMAL_QUALITY);
    encoder.setThreads(2);
    int events = 0;
    // Asks for the cancel at the second event only. An event after that would raise the count and
    // fail the check below.
    encoder.Progress = [&](int32_t, int32_t, bool& cancel) { cancel = ++events == 2; };
    encoder.setWavFile(dir.file("in.wav"));
    encoder.setMp3File(dir.file("out.mp3"));
    encoder.Encode();
    EXPECT_EQ(events, 2);
    // cLameEncoder owns the output here and has to remove the unfinished file itself.
    EXPECT_FALSE(PosixFile::exists(dir.file("out.mp3")));
}

}  // namespace
