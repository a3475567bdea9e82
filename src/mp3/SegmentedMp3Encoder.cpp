#include "mp3/SegmentedMp3Encoder.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <thread>

#include "mp3/Mp3FrameHeader.h"
#include "mp3/cMp3Writer.h"
#include "mp3/cWavReader.h"
#include "platform/UsableCpus.h"

namespace {

// Bytes of the layer III frame whose header starts at p; 0 when it is none.
size_t frameLength(const uint8_t* p) {
    Mp3FrameHeader header;
    return Mp3FrameHeader::read(p, header) ? header.length() : 0;
}

bool plainConstantBitrate(const BE_CONFIG& config) {
    switch (config.nPreset) {
        case LQP_NOPRESET:
        case LQP_NORMAL_QUALITY:
        case LQP_LOW_QUALITY:
        case LQP_HIGH_QUALITY:
        case LQP_VERYHIGH_QUALITY:
            return config.bEnableVBR == 0;
        default:
            return false;  // the other presets choose a variable bitrate
    }
}

int64_t outputRate(const BE_CONFIG& config) {
    return config.dwReSampleRate != 0 ? config.dwReSampleRate : config.dwSampleRate;
}

}  // namespace

// Cuts the library's output into whole frames; a frame may span two calls.
class SegmentedMp3Encoder::FrameCutter {
  public:
    void add(const uint8_t* bytes, size_t size) {
        m_bytes.insert(m_bytes.end(), bytes, bytes + size);
    }
    // The next whole frame, or {nullptr, 0}; the library's output starts on a frame.
    std::pair<const uint8_t*, size_t> next(const Checker& check) {
        if (m_bytes.size() - m_at < 4) return {nullptr, 0};
        const size_t length = frameLength(m_bytes.data() + m_at);
        if (length == 0) check(BE_ERR_INVALID_FORMAT);
        if (m_bytes.size() - m_at < length) return {nullptr, 0};
        const uint8_t* frame = m_bytes.data() + m_at;
        m_at += length;
        return {frame, length};
    }
    // Drops the frames handed out; call before the next add.
    void compact() {
        m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(m_at));
        m_at = 0;
    }
    std::vector<uint8_t> rest() const {
        return {m_bytes.begin() + static_cast<std::ptrdiff_t>(m_at), m_bytes.end()};
    }

  private:
    std::vector<uint8_t> m_bytes;
    size_t m_at = 0;
};

int SegmentedMp3Encoder::defaultThreads() {
    if (const char* asked = std::getenv("QUILLET_THREADS")) {
        char* end = nullptr;
        const long value = std::strtol(asked, &end, 10);
        if (end != asked && *end == '\0' && value > 0)
            return static_cast<int>(std::min(value, 64L));
    }
    return UsableCpus::count();
}

bool SegmentedMp3Encoder::suits(const BE_CONFIG& config, int64_t inputFrames, int threads,
                                const Library& library) {
    if (threads < 2 || config.bNoRes == 0 || !plainConstantBitrate(config)) return false;
    if (config.nMode == BE_MP3_MODE_MONO || config.dwSampleRate == 0) return false;
    // Without a resampling rate LAME may pick the MP3's rate itself.
    if (!Mp3FrameHeader::isMp3Rate(outputRate(config)) ||
        (config.dwReSampleRate == 0 && config.dwMpegVersion == MPEG1 && outputRate(config) < 32000))
        return false;
    if (config.bWriteVBRHeader && !library.writeInfoTag) return false;
    return inputFrames >= 2 * kDefaultSegmentSeconds * static_cast<int64_t>(config.dwSampleRate);
}

SegmentedMp3Encoder::SegmentedMp3Encoder(const Library& library, const BE_CONFIG& config,
                                         int64_t inputFrames, int threads, Checker check,
                                         int64_t segmentFrames)
    : m_library(library),
      m_config(config),
      m_check(std::move(check)),
      m_threads(std::max(1, threads)),
      m_inputFrames(inputFrames) {
    plan(inputFrames, segmentFrames);
}

SegmentedMp3Encoder::~SegmentedMp3Encoder() {
    for (auto& segment : m_segments) {
        if (segment.stream != 0) m_library.close(segment.stream);
    }
}

// Segment s > 0 gives the frames from s x length + priming on; its stream starts
// priming frames earlier, at a frame boundary that falls on a whole input sample
// (every unit frames: one at equal rates, 49 from 48000 to 44100 Hz).
void SegmentedMp3Encoder::plan(int64_t inputFrames, int64_t segmentFrames) {
    const int64_t inRate = m_config.dwSampleRate;
    m_outRate = outputRate(m_config);
    m_frameSize = m_outRate >= 32000 ? 1152 : 576;
    const int64_t unit = m_outRate / std::gcd(m_frameSize * inRate, m_outRate);
    const int64_t unitInput = unit * m_frameSize * inRate / m_outRate;
    const bool chosen = segmentFrames <= 0;
    if (chosen) {
        // Four segments a thread balance the load; setting up a stream costs about as
        // much as encoding a tenth of a second, and the segments ahead of the one
        // being written are held, so they stay between ten seconds and two minutes.
        const int64_t seconds =
            std::clamp<int64_t>(inputFrames / std::max<int64_t>(1, inRate) / (4 * m_threads),
                                kDefaultSegmentSeconds, 12 * kDefaultSegmentSeconds);
        segmentFrames = (seconds * m_outRate + m_frameSize - 1) / m_frameSize;
    }
    // Room after each start for the priming and the encoder's look-ahead.
    segmentFrames = std::max(segmentFrames, 2 * kPrimingFrames);
    const int64_t units = (segmentFrames + unit - 1) / unit;
    // The last segment takes what remains. A length asked for is a least; one
    // chosen here is rounded to the nearest count, so that the last segment is not
    // up to twice as long as the others while one thread encodes it alone.
    const int64_t wholeUnits = inputFrames / unitInput;
    const int64_t count =
        std::max<int64_t>(1, chosen ? (wholeUnits + units / 2) / units : wholeUnits / units);
    const int64_t length = units * unit;
    m_segments.resize(static_cast<size_t>(count));
    for (int64_t s = 0; s < count; ++s) {
        Segment& segment = m_segments[static_cast<size_t>(s)];
        segment.firstInput = s * units * unitInput;
        segment.skip = s == 0 ? 0 : kPrimingFrames;
        segment.keep = s == count - 1 ? -1 : s == 0 ? length + kPrimingFrames : length;
    }
}

bool SegmentedMp3Encoder::Encode(const ReaderFactory& readers, cMp3Writer& writer,
                                 const ProgressHandler& progress) {
    m_readers = &readers;
    std::vector<std::thread> pool;
    const auto workers = std::min<size_t>(static_cast<size_t>(m_threads), m_segments.size());
    const auto endPool = [&] {
        stopWorkers();
        for (auto& thread : pool) thread.join();
    };
    bool cancel = false;
    try {
        for (size_t i = 0; i < workers; ++i) pool.emplace_back([this] { work(); });
        std::vector<uint8_t> taken;
        while (!cancel) {
            int64_t frames = 0;
            {
                std::unique_lock lock(m_mutex);
                // A wait with a limit, so that a cancel is seen however slow the encoding.
                m_changed.wait_for(lock, std::chrono::milliseconds(100), [this] {
                    return m_error || m_head >= m_segments.size() ||
                           !m_segments[m_head].ready.empty() || m_segments[m_head].done;
                });
                if (m_error || m_head >= m_segments.size()) break;
                Segment& segment = m_segments[m_head];
                taken.swap(segment.ready);
                segment.ready.clear();
                frames = segment.readyFrames;
                segment.readyFrames = 0;
                if (segment.done) {
                    ++m_head;
                    m_changed.notify_all();
                }
            }
            for (size_t at = 0; at < taken.size();) {
                const size_t piece =
                    std::min(taken.size() - at, static_cast<size_t>(writer.BufferSize()));
                std::memcpy(writer.BufferPointer(), taken.data() + at, piece);
                writer.WriteBufferToFile(static_cast<int32_t>(piece));
                at += piece;
            }
            m_audioFrames += frames;
            const int64_t done = m_audioFrames * m_frameSize * m_config.dwSampleRate / m_outRate;
            progress(std::min(done, m_inputFrames), m_inputFrames, cancel);
        }
    } catch (...) {
        endPool();
        throw;
    }
    endPool();
    if (m_error) std::rethrow_exception(m_error);
    return !cancel;
}

void SegmentedMp3Encoder::WriteInfoTag(const std::string& path) {
    if (!m_config.bWriteVBRHeader || !m_library.writeInfoTag) return;
    m_library.writeInfoTag(m_segments.front().stream, m_segments.back().stream,
                           static_cast<uint32_t>(m_audioFrames), path.c_str());
}

// A thread of the pool: takes the next segment while it is at most a few ahead of
// the one being written.
void SegmentedMp3Encoder::work() {
    const size_t ahead = 2 * static_cast<size_t>(m_threads);
    for (;;) {
        size_t index = 0;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] {
                return m_stop || m_next >= m_segments.size() || m_next < m_head + ahead;
            });
            if (m_stop || m_next >= m_segments.size()) return;
            index = m_next++;
        }
        try {
            const auto reader = (*m_readers)();
            encodeSegment(index, *reader);
        } catch (...) {
            std::lock_guard lock(m_mutex);
            if (!m_error) m_error = std::current_exception();
            m_stop = true;
            m_changed.notify_all();
            return;
        }
    }
}

void SegmentedMp3Encoder::encodeSegment(size_t index, cWavReader& reader) {
    Segment& segment = m_segments[index];
    const bool last = index + 1 == m_segments.size();
    uint32_t chunkValues = 0, bufferSize = 0;
    HBE_STREAM stream = openStream(chunkValues, bufferSize);
    {
        std::lock_guard lock(m_mutex);
        segment.stream = stream;
    }
    std::vector<uint8_t> output(bufferSize), batch;
    int64_t batchFrames = 0;
    FrameCutter cutter;
    bool infoPending = m_config.bWriteVBRHeader != 0;  // the stream's first frame is the Info frame
    int64_t audio = 0;                                 // audio frames the stream gave
    const auto take = [&](uint32_t bytes) {
        cutter.add(output.data(), bytes);
        for (auto frame = cutter.next(m_check); frame.first; frame = cutter.next(m_check)) {
            if (infoPending) {
                infoPending = false;
                if (index == 0) batch.insert(batch.end(), frame.first, frame.first + frame.second);
                continue;
            }
            if (audio >= segment.skip &&
                (segment.keep < 0 || audio < segment.skip + segment.keep)) {
                batch.insert(batch.end(), frame.first, frame.first + frame.second);
                ++batchFrames;
            }
            ++audio;
        }
        cutter.compact();
        // Handed over in batches: a wake-up of the writing thread per chunk costs more than the
        // copy.
        if (batchFrames >= kBatchFrames) {
            deliver(index, batch, batchFrames, false);
            batch.clear();
            batchFrames = 0;
        }
    };
    const auto enough = [&] { return segment.keep >= 0 && audio >= segment.skip + segment.keep; };

    // Every segment reads within the length planned, however the file grows meanwhile.
    reader.LimitAudioLength(m_inputFrames);
    reader.SeekAbsolute(segment.firstInput);
    for (bool more = true; more && !enough() && !stopping();) {
        more = reader.Read();
        const int32_t frames = more ? reader.ReadBufferSize() : reader.ReadSize();
        if (frames <= 0) continue;
        uint32_t bytes = 0;
        m_check(m_library.encode(stream, static_cast<uint32_t>(frames) * 2, reader.ReadBufferPtr(),
                                 output.data(), &bytes));
        take(bytes);
    }
    if (last && !stopping()) {
        uint32_t bytes = 0;
        m_check(m_library.deinit(stream, output.data(), &bytes));
        take(bytes);
        // Nothing the library gave is lost, whole frame or not.
        const auto rest = cutter.rest();
        batch.insert(batch.end(), rest.begin(), rest.end());
    }
    // The first stream holds the Info frame and the last the padding; both stay open for it.
    if (index != 0 && !last) {
        closeStream(stream);
        std::lock_guard lock(m_mutex);
        segment.stream = 0;
    }
    deliver(index, batch, batchFrames, true);
}

HBE_STREAM SegmentedMp3Encoder::openStream(uint32_t& chunkValues, uint32_t& bufferSize) {
    // LAME fills tables shared by every stream while it sets one up.
    std::lock_guard lock(m_streamMutex);
    BE_CONFIG config = m_config;
    HBE_STREAM stream = 0;
    m_check(m_library.init(&config, &chunkValues, &bufferSize, &stream));
    if (stream == 0) m_check(BE_ERR_INVALID_HANDLE);
    return stream;
}

void SegmentedMp3Encoder::closeStream(HBE_STREAM& stream) {
    std::lock_guard lock(m_streamMutex);
    const BE_ERR result = m_library.close(stream);
    stream = 0;
    m_check(result);
}

void SegmentedMp3Encoder::deliver(size_t index, const std::vector<uint8_t>& frames, int64_t count,
                                  bool last) {
    std::lock_guard lock(m_mutex);
    Segment& segment = m_segments[index];
    segment.ready.insert(segment.ready.end(), frames.begin(), frames.end());
    segment.readyFrames += count;
    if (last) segment.done = true;
    m_changed.notify_all();
}

bool SegmentedMp3Encoder::stopping() const {
    std::lock_guard lock(m_mutex);
    return m_stop;
}

void SegmentedMp3Encoder::stopWorkers() {
    std::lock_guard lock(m_mutex);
    m_stop = true;
    m_changed.notify_all();
}
