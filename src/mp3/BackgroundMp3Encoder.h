#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lameencshim/lameencshim.h"

class SharedLibraryLoader;
class cLameEncoder;

// Encodes a recording into an MP3 file while the WAV file is being written, so
// that the MP3 is ready when the recording stops. Fed a 16-bit stereo PCM file's
// data, the result is byte for byte what cLameEncoder::Encode gives for the
// finished WAV file (same library, configuration record, chunks, flush and Info
// frame); Finish hands it over only when it can tell that this holds. Fed the
// captured 16-bit PCM of a recording written in another format (CapturedPcm),
// it makes the same MP3 of the audio before the WAV codec, mono in both channels.
//
// The encoding runs on a thread of its own, below the priority of the thread
// that feeds it. Append only copies the bytes, and wakes that thread once half a
// second of input has gathered (a thread woken for every capture buffer costs
// more than the encoding of it); it never waits for the encoding. Finish wakes it
// for the rest at once.
//
// Usage (one thread feeds and finishes): construct when the WAV file is opened;
// Append every block of data bytes as it is written; then Finish(mp3Path). The
// destructor abandons an encoding that was not finished and deletes its file.
class BackgroundMp3Encoder {
  public:
    // config: the record of the cLameEncoder whose conversion this stands in for.
    // sampleRate: the WAV file's rate, Hz. wavFile: the file being written (kept for
    // the check at the end). partFile: where the MP3 is written until Finish moves it.
    // loader and libraryPath: that cLameEncoder's (LibraryLoader, LibraryPath);
    // loader must outlive this.
    BackgroundMp3Encoder(const BE_CONFIG& config, int32_t sampleRate, std::string wavFile,
                         std::string partFile, SharedLibraryLoader& loader,
                         std::string libraryPath);
    // Fed the captured 16-bit PCM (channels 1 or 2) that the WAV file's codec
    // takes: Finish keeps the MP3 whenever every block was taken whole and encoded.
    struct CapturedPcm {
        int16_t channels;
    };
    BackgroundMp3Encoder(const BE_CONFIG& config, int32_t sampleRate, CapturedPcm input,
                         std::string wavFile, std::string partFile, SharedLibraryLoader& loader,
                         std::string libraryPath);
    ~BackgroundMp3Encoder();
    BackgroundMp3Encoder(const BackgroundMp3Encoder&) = delete;
    BackgroundMp3Encoder& operator=(const BackgroundMp3Encoder&) = delete;

    const std::string& WavFile() const { return m_wavFile; }

    // One block of the WAV file's data (of the captured PCM), in file order:
    // requested bytes at data were to be written (encoded) and written of them
    // were (negative: a failure). A block not taken whole ends the encoding: the
    // file is not what it was fed.
    void Append(const void* data, int32_t requested, int32_t written);

    // Ends the input, waits for the encoding and finishes the MP3. When it is what
    // converting WavFile() as it now stands would give (captured PCM: when it was
    // encoded whole), moves it to mp3Path (which must not exist) and returns true.
    // Otherwise deletes it and returns false. continuationFiles: the files that
    // go on from WavFile() past the largest WAV, in order; the MP3 holds them all.
    bool Finish(const std::string& mp3Path, const std::vector<std::string>& continuationFiles = {});

    // Input waiting to be encoded beyond which the encoding is given up rather
    // than let memory grow, bytes (about three minutes of 44100 Hz stereo).
    static constexpr size_t kMaxBacklog = 32u << 20;
    // Input the thread is handed at a time, in tenths of a second of audio.
    static constexpr int32_t kPieceTenths = 5;

  private:
    BackgroundMp3Encoder(const BE_CONFIG& config, int32_t sampleRate, int16_t channels,
                         bool wavData, std::string wavFile, std::string partFile,
                         SharedLibraryLoader& loader, std::string libraryPath);
    void run();
    void encodeAll(cLameEncoder& encoder);
    void toStereo(const uint8_t* bytes, int32_t frames, int16_t* stereo) const;
    bool matchesWavFiles(const std::vector<std::string>& continuationFiles) const;
    void fail();
    void abandon();

    const BE_CONFIG m_config;
    const int32_t m_sampleRate;
    const int16_t m_channels;  // of the input; the MP3 is stereo
    const bool m_wavData;      // fed the WAV file's data, so checked against the file
    const std::string m_wavFile;
    const std::string m_partFile;
    SharedLibraryLoader& m_loader;
    const std::string m_libraryPath;
    const size_t m_pieceBytes;  // input that wakes the thread

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<uint8_t> m_pending;  // appended, not yet taken by the thread
    bool m_inputEnded = false;
    std::atomic<bool> m_failed{false};
    std::atomic<bool> m_abandoned{false};
    int64_t m_bytesFed = 0;  // feeding thread only
    bool m_encoded = false;  // the thread finished the file; read after join
    std::thread m_thread;
};
