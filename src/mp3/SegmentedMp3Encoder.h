#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lameencshim/lameencshim.h"

class cMp3Writer;
class cWavReader;

// Converts one WAV file on several threads: the audio is cut into segments on MP3
// frame boundaries, each encoded by a stream of its own, and their frames are
// written in order as one stream gives them, behind one Info frame.
//
// Without a bit reservoir every frame's bits stand alone; only the encoder's
// overlap and analysis state ties a frame to the audio before it. So each segment's
// stream starts a few frames early, on the audio before the segment, and those
// frames are dropped. Where LAME resamples, segments start where a frame boundary
// falls on a whole input sample, so every stream keeps the whole's timeline.
//
// A pool of threads takes segments in order; the MP3 frames of the segment being
// written go out as they come, and at most a few segments ahead of it are encoded,
// so memory stays bounded whatever the length.
//
// Usage: suits(); construct; Encode(); once the writer's file is closed,
// WriteInfoTag(path). Errors of the library go through the checker given.
class SegmentedMp3Encoder {
  public:
    struct Library {
        BEINITSTREAM init = nullptr;
        BEENCODECHUNK encode = nullptr;
        BEDEINITSTREAM deinit = nullptr;
        BECLOSESTREAM close = nullptr;
        BEWRITEJOINEDINFOTAG writeInfoTag = nullptr;  // optional
    };
    // Opens the input afresh, with a buffer of one chunk.
    using ReaderFactory = std::function<std::unique_ptr<cWavReader>()>;
    // Raises the error of a library result other than 0.
    using Checker = std::function<void(uint32_t result)>;
    // Input frames (both channels) done and in all.
    using ProgressHandler =
        std::function<void(int64_t framesDone, int64_t totalFrames, bool& cancel)>;

    // The shortest segment chosen by itself, in seconds.
    static constexpr int64_t kDefaultSegmentSeconds = 10;
    // Frames each stream encodes before its segment and drops.
    static constexpr int64_t kPrimingFrames = 8;
    // Frames a thread gathers before it hands them to the writing thread.
    static constexpr int64_t kBatchFrames = 32;

    // Threads for the conversion: QUILLET_THREADS when it holds a number above 0,
    // otherwise one per processor the process may use.
    static int defaultThreads();
    // True when config (the record for the stream, at the input's rate) gives frames
    // that stand alone with a constant bitrate, the library can write the joined
    // Info frame it asks for, and inputFrames fill two segments or more.
    static bool suits(const BE_CONFIG& config, int64_t inputFrames, int threads,
                      const Library& library);

    // segmentFrames: MP3 frames per segment, 0 to choose by the length and the threads.
    SegmentedMp3Encoder(const Library& library, const BE_CONFIG& config, int64_t inputFrames,
                        int threads, Checker check, int64_t segmentFrames = 0);
    ~SegmentedMp3Encoder();
    SegmentedMp3Encoder(const SegmentedMp3Encoder&) = delete;
    SegmentedMp3Encoder& operator=(const SegmentedMp3Encoder&) = delete;

    int64_t Segments() const { return static_cast<int64_t>(m_segments.size()); }
    // Encodes every segment and appends the frames to writer. Progress is raised
    // on the calling thread as frames are written; false when it cancelled (the
    // frames written so far stay, nothing else is flushed).
    bool Encode(const ReaderFactory& readers, cMp3Writer& writer, const ProgressHandler& progress);
    // Completes the Info frame of the closed file; only its exact length depends on it.
    void WriteInfoTag(const std::string& path);

  private:
    struct Segment {
        int64_t firstInput = 0;  // input frame its stream starts at
        int64_t skip = 0;        // audio frames of its stream dropped before the segment
        int64_t keep = -1;       // audio frames it gives; -1 for all (the last one)
        HBE_STREAM stream = 0;
        std::vector<uint8_t> ready;  // frames not yet taken by the writing thread
        int64_t readyFrames = 0;
        bool done = false;
    };
    class FrameCutter;

    void plan(int64_t inputFrames, int64_t segmentFrames);
    void work();
    void encodeSegment(size_t index, cWavReader& reader);
    HBE_STREAM openStream(uint32_t& chunkValues, uint32_t& bufferSize);
    void closeStream(HBE_STREAM& stream);
    void deliver(size_t index, const std::vector<uint8_t>& frames, int64_t count, bool last);
    bool stopping() const;
    void stopWorkers();

    Library m_library;
    BE_CONFIG m_config;
    Checker m_check;
    int m_threads;
    int64_t m_inputFrames;
    int64_t m_frameSize = 1152;  // samples per MP3 frame at the MP3's rate
    int64_t m_outRate = 44100;
    std::vector<Segment> m_segments;
    int64_t m_audioFrames = 0;  // written so far

    const ReaderFactory* m_readers = nullptr;
    std::mutex m_streamMutex;  // stream set-up and close, one at a time
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    size_t m_next = 0;  // the next segment a thread takes
    size_t m_head = 0;  // the segment being written
    bool m_stop = false;
    std::exception_ptr m_error;
};
