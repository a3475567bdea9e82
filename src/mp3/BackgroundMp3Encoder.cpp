/*
 * Turns blocks of PCM into an MP3 file on a second thread. Append queues bytes in m_pending under
 * m_mutex; the thread in run takes them in pieces, cuts them into the encoder's chunks and fills
 * the part file, which Finish renames into place or deletes. m_inputEnded, m_abandoned and
 * m_failed are set under that same mutex and followed by a notify, so a thread about to sleep
 * cannot miss them. A failure on either thread stays in m_failed and reaches the caller as false
 * from Finish.
 */
#include "mp3/BackgroundMp3Encoder.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>

#include "mp3/cLameEncoder.h"
#include "mp3/cWavReader.h"
#include "platform/BackgroundThread.h"
#include "platform/PosixFile.h"
#include "platform/RaisedError.h"

namespace {

// Nice steps below the feeding thread: the window and the capture go first.
constexpr int kPrioritySteps = 10;

}  // namespace

BackgroundMp3Encoder::BackgroundMp3Encoder(const BE_CONFIG& config, int32_t sampleRate,
                                           std::string wavFile, std::string partFile,
                                           SharedLibraryLoader& loader, std::string libraryPath)
    : BackgroundMp3Encoder(config, sampleRate, 2, true, std::move(wavFile), std::move(partFile),
                           loader, std::move(libraryPath)) {}

BackgroundMp3Encoder::BackgroundMp3Encoder(const BE_CONFIG& config, int32_t sampleRate,
                                           CapturedPcm input, std::string wavFile,
                                           std::string partFile, SharedLibraryLoader& loader,
                                           std::string libraryPath)
    : BackgroundMp3Encoder(config, sampleRate, input.channels, false, std::move(wavFile),
                           std::move(partFile), loader, std::move(libraryPath)) {}

// m_pieceBytes is half a second of input: 44100 Hz stereo gives 44100 * 2 * 2 * 5 / 10 = 88200
// bytes. Raising a rate below 1 to 1 keeps it above zero for one or two channels; at zero the wait
// in encodeAll would pass on an empty queue and the thread would spin.
BackgroundMp3Encoder::BackgroundMp3Encoder(const BE_CONFIG& config, int32_t sampleRate,
                                           int16_t channels, bool wavData, std::string wavFile,
                                           std::string partFile, SharedLibraryLoader& loader,
                                           std::string libraryPath)
    : m_config(config),
      m_sampleRate(sampleRate),
      m_channels(channels),
      m_wavData(wavData),
      m_wavFile(std::move(wavFile)),
      m_partFile(std::move(partFile)),
      m_loader(loader),
      m_libraryPath(std::move(libraryPath)),
      m_pieceBytes(static_cast<size_t>(std::max(sampleRate, 1)) * static_cast<size_t>(channels) *
                   2 * kPieceTenths / 10) {
    // Started in the body, once the members that run uses are initialised.
    m_thread = std::thread([this] { run(); });
}

BackgroundMp3Encoder::~BackgroundMp3Encoder() {
    // Finish leaves the thread joined, so only an unfinished encoding is abandoned here.
    // Destroying a thread that is still joinable would terminate the process.
    if (m_thread.joinable()) abandon();
}

void BackgroundMp3Encoder::Append(const void* data, int32_t requested, int32_t written) {
    if (m_failed) return;
    if (written != requested) {
        fail();
        return;
    }
    if (written <= 0) return;
    bool wake = true;
    {
        std::lock_guard lock(m_mutex);
        // The limit is tested before the copy, so the queue never grows past kMaxBacklog. fail()
        // cannot be called here, since it locks m_mutex again. Swapping with an empty vector
        // releases the memory, which clear() would keep.
        if (m_pending.size() + static_cast<size_t>(written) > kMaxBacklog) {
            m_failed = true;
            std::vector<uint8_t>().swap(m_pending);
        } else {
            const auto* bytes = static_cast<const uint8_t*>(data);
            m_pending.insert(m_pending.end(), bytes, bytes + written);
            wake = m_pending.size() >= m_pieceBytes;
        }
    }
    m_bytesFed += written;
    if (wake) m_wake.notify_one();
}

bool BackgroundMp3Encoder::Finish(const std::string& mp3Path,
                                  const std::vector<std::string>& continuationFiles) {
    {
        std::lock_guard lock(m_mutex);
        m_inputEnded = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable()) m_thread.join();
    // The order matters: the rename comes last, so nothing appears at mp3Path unless the encoding
    // succeeded and, for WAV data, the files agree. A rename that fails also makes the result
    // false and the part file is removed.
    const bool valid = m_encoded && !m_failed &&
                       (!m_wavData || matchesWavFiles(continuationFiles)) &&
                       PosixFile::renameNoReplace(m_partFile, mp3Path);
    if (!valid) PosixFile::remove(m_partFile);
    return valid;
}

void BackgroundMp3Encoder::abandon() {
    {
        std::lock_guard lock(m_mutex);
        m_abandoned = true;
    }
    m_wake.notify_one();
    // The file is removed only after the join, when the encoder that writes it has been destroyed
    // with run's stack.
    m_thread.join();
    PosixFile::remove(m_partFile);
}

// Called from both threads. Later Append calls return at once, and an encoding thread that is
// waiting wakes and leaves encodeAll.
void BackgroundMp3Encoder::fail() {
    {
        std::lock_guard lock(m_mutex);
        m_failed = true;
        std::vector<uint8_t>().swap(m_pending);
    }
    m_wake.notify_one();
}

void BackgroundMp3Encoder::run() {
    BackgroundThread::enter("quillet-mp3", kPrioritySteps);
    // An exception that left the thread function would terminate the process, so these become a
    // failed encoding instead.
    try {
        auto encoder = std::make_unique<cLameEncoder>(m_loader, m_libraryPath);
        encoder->setConfigRecord(m_config);
        encodeAll(*encoder);
    } catch (const RaisedError&) {
        fail();
    } catch (const std::exception&) {
        fail();
    }
}

// The chunks the conversion reads from the finished file: every whole chunk,
// then the whole frames left over as its last block.
void BackgroundMp3Encoder::encodeAll(cLameEncoder& encoder) {
    const int32_t chunkFrames = encoder.StreamBegin(m_sampleRate, m_partFile);
    if (chunkFrames <= 0) {
        fail();
        return;
    }
    const size_t frameBytes = static_cast<size_t>(m_channels) * 2;
    const size_t chunkBytes = static_cast<size_t>(chunkFrames) * frameBytes;
    // Two samples per frame even for mono input, because toStereo fills both channels.
    std::vector<int16_t> chunk(static_cast<size_t>(chunkFrames) * 2);
    std::vector<uint8_t> input;  // taken from the queue, less than a chunk between rounds
    std::vector<uint8_t> taken;
    bool ended = false;
    while (!ended) {
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] {
                return m_pending.size() >= m_pieceBytes || m_inputEnded || m_abandoned || m_failed;
            });
            if (m_abandoned || m_failed) return;
            // The swap hands over the whole queue and leaves an empty vector behind, so the lock
            // is held only briefly and Append does not wait for the encoder. m_inputEnded is read
            // under the same lock: when it is true, the bytes just taken are the last.
            taken.swap(m_pending);
            ended = m_inputEnded;
        }
        input.insert(input.end(), taken.begin(), taken.end());
        taken.clear();
        size_t done = 0;
        // With 1152-frame stereo chunks of 4608 bytes, a piece of 88200 bytes gives 19 chunks
        // (87552 bytes) and leaves 648 for the next round. done is an offset, so the input is
        // shifted once per round and not once per chunk.
        for (; input.size() - done >= chunkBytes; done += chunkBytes) {
            // Checked per chunk so that the destructor need not wait for a long backlog to be
            // encoded.
            if (m_abandoned) return;
            toStereo(input.data() + done, chunkFrames, chunk.data());
            encoder.StreamEncode(chunk.data(), chunkFrames);
        }
        input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(done));
    }
    // Fewer frames than a chunk remain, so they fit the buffer. The division drops the bytes of an
    // incomplete frame: 650 stereo bytes give 162 frames.
    const auto lastFrames = static_cast<int32_t>(input.size() / frameBytes);
    if (lastFrames > 0) {
        toStereo(input.data(), lastFrames, chunk.data());
        encoder.StreamEncode(chunk.data(), lastFrames);
    }
    encoder.StreamEnd();
    // Set only after StreamEnd returned without raising; Finish reads it after the join, which
    // makes the plain bool visible there.
    m_encoded = true;
}

// frames of input at bytes as interleaved stereo samples; a mono sample goes
// to both channels.
void BackgroundMp3Encoder::toStereo(const uint8_t* bytes, int32_t frames, int16_t* stereo) const {
    if (m_channels == 2) {
        std::memcpy(stereo, bytes, static_cast<size_t>(frames) * 4);
        return;
    }
    for (int32_t i = 0; i < frames; ++i) {
        std::memcpy(&stereo[2 * i], bytes + 2 * i, 2);
        stereo[2 * i + 1] = stereo[2 * i];
    }
}

// The conversion reads the data chunk that the file's header describes, at the
// rate its format states, and only from a 16-bit stereo file: the encoding
// stands in for it when that is exactly what was fed.
bool BackgroundMp3Encoder::matchesWavFiles(
    const std::vector<std::string>& continuationFiles) const {
    std::vector<std::string> files = {m_wavFile};
    files.insert(files.end(), continuationFiles.begin(), continuationFiles.end());
    int64_t frames = 0;
    try {
        for (const std::string& file : files) {
            cWavReader reader;
            reader.setReadBufferSize(0);
            reader.OpenFile(file);
            if (reader.SampleRate() != m_sampleRate) return false;
            frames += reader.AudioLength();
        }
    } catch (const RaisedError&) {
        return false;
    }
    // A frame of 16-bit stereo is 4 bytes, and only WAV data, fixed at two channels, gets here.
    // The lengths of all files are summed first because m_bytesFed runs on across continuation
    // files.
    return frames == m_bytesFed / 4;
}
