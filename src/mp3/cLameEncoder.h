#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lameencshim/lameencshim.h"
#include "platform/SharedLibrary.h"

class cLameEncoderVersion;
class cMp3Writer;
class WavBlockReader;

// Converts a WAV file into an MP3 file with LAME, reached through
// liblameencshim.so beside the program or in its installed library folder
// (loaded at the first Encode or Version). Requested by default: 44100 Hz, joint stereo, 32 kbit/s,
// MPEG-1, original, no bit reservoir, with an Info frame giving the exact length. 16-bit stereo PCM
// is read as it lies in the file (cWavReader); every other encoding, channel count and WAV
// container libsndfile decodes is read as 16-bit stereo at the file's rate (SndfileWavReader).
//
// Usage: setEncodingPreset(0); setWavFile(in); setMp3File(out); Encode().
// Every failure raises RaisedError (29770 + library code, the reader's 2967x or the
// writer's 2987x, with source "<program>.lameConvert"; "lameInit" for the start).
class cLameEncoder {
  public:
    // samplesDone and totalSamples count 16-bit values of both channels (frames x 2),
    // 64-bit: a WAV file may hold more than 2^31 of them.
    // Setting cancel stops the conversion and deletes the MP3 file.
    using ProgressHandler =
        std::function<void(int64_t samplesDone, int64_t totalSamples, bool& cancel)>;

    // Loads the program's own kLibraryFile through loader, which must outlive the encoder.
    explicit cLameEncoder(SharedLibraryLoader& loader);
    // For tests: another library file.
    cLameEncoder(SharedLibraryLoader& loader, std::string libraryPath);
    virtual ~cLameEncoder();
    cLameEncoder(const cLameEncoder&) = delete;
    cLameEncoder& operator=(const cLameEncoder&) = delete;

    // The library's version record, read on first use (loads the library).
    cLameEncoderVersion& Version();
    const std::string& WavFile() const { return m_wavFile; }
    // Kept only when a file of that name exists; otherwise ignored.
    void setWavFile(const std::string& path);
    const std::string& Mp3File() const { return m_mp3File; }
    // Kept only when no file of that name exists, so an existing file is never overwritten.
    void setMp3File(const std::string& path);
    // Where and why the last Encode failed with 29676 (no audio to read) or 29872
    // (the MP3 cannot be created or moved into place): "path: cause", the cause
    // the system's text of its error where it gave one. Empty for other errors.
    const std::string& FailureDetail() const { return m_failureDetail; }
    // LQP_* preset of the configuration record (4, LQP_R3MIX, at construction).
    int32_t EncodingPreset() const { return m_tConfig.nPreset; }
    void setEncodingPreset(int32_t value) { m_tConfig.nPreset = value; }
    // kbit/s.
    int32_t BitRate() const { return static_cast<int32_t>(m_tConfig.dwBitrate); }
    void setBitRate(int32_t value) { m_tConfig.dwBitrate = static_cast<uint32_t>(value); }
    // Hz of the MP3.
    int32_t SampleRate() const { return static_cast<int32_t>(m_tConfig.dwSampleRate); }
    void setSampleRate(int32_t value) { m_tConfig.dwSampleRate = static_cast<uint32_t>(value); }
    // BE_MP3_MODE_*.
    int32_t OutputMode() const { return m_tConfig.nMode; }
    void setOutputMode(int32_t value) { m_tConfig.nMode = value; }

    // Converts WavFile() into Mp3File(); returns when done or cancelled. The MP3 is
    // written to Mp3File() + ".part" (a leftover of that name is removed first) and
    // renamed to Mp3File() once complete; on failure or cancel it is removed. A long
    // input at a constant bitrate without a bit reservoir is encoded in segments on
    // Threads() threads (SegmentedMp3Encoder); with one thread the conversion runs
    // on the calling thread alone.
    void Encode();
    // Converts a take kept in several WAV files (one past the largest WAV, in
    // order, each of the first one's rate) into Mp3File() on the calling
    // thread, as one recording: the MP3 is what Encode on one thread gives for
    // their audio joined. Written and moved into place as Encode does.
    void EncodeFiles(const std::vector<std::string>& wavFiles);
    // 0 (at construction): SegmentedMp3Encoder::defaultThreads(), which honours QUILLET_THREADS.
    int Threads() const { return m_threads; }
    void setThreads(int value) { m_threads = value; }
    // Raised after every chunk and once at completion, on the calling thread.
    ProgressHandler Progress;

    // The configuration record as it stands.
    const BE_CONFIG& configRecord() const { return m_tConfig; }
    static constexpr const char* kLibraryFile = "liblameencshim.so";
    // The loader and the library file the encoder loads: what an encoder doing
    // the same conversion elsewhere (BackgroundMp3Encoder) is given.
    SharedLibraryLoader& LibraryLoader() const { return m_loader; }
    const std::string& LibraryPath() const { return m_libraryPath; }

    // Encoding a recording while it is being written (BackgroundMp3Encoder), on
    // an encoder of its own: chunk by chunk, the stream, flush and Info frame that
    // Encode gives for a finished 16-bit stereo WAV file at inputRate. Errors are
    // raised as Encode raises them.
    void setConfigRecord(const BE_CONFIG& config) { m_tConfig = config; }
    // Opens the stream and creates mp3Path; returns the frames of each chunk that
    // Encode reads from a file.
    int32_t StreamBegin(int32_t inputRate, const std::string& mp3Path);
    // Encodes frames frames (at most one chunk) of interleaved stereo samples.
    void StreamEncode(const int16_t* samples, int32_t frames);
    // Flushes, closes the file, writes its Info frame and closes the stream.
    void StreamEnd();

  protected:
    // The input, open at its first frame; tests may start it further on.
    virtual std::unique_ptr<WavBlockReader> CreateReader() const;

  private:
    static bool PathExists(const std::string& path);
    static std::string whyNotAFile(const std::string& path);
    std::string failureDetail(int32_t number, const std::string& partFile) const;
    static void DeletePath(const std::string& path);
    void loadLibrary();
    int32_t inputSampleRate() const;
    BE_CONFIG streamConfig(int32_t inputRate) const;
    void InitStream();
    void InitStreamAt(int32_t inputRate);
    void CloseStream();
    static std::unique_ptr<WavBlockReader> openInput(const std::string& path, int32_t frames);
    std::unique_ptr<cMp3Writer> CreateWriter(const std::string& path);
    void encodeChunk(const int16_t* samples, int32_t values, cMp3Writer& writer) const;
    void flush(cMp3Writer& writer) const;
    void closeWithInfoFrame(cMp3Writer& writer) const;
    void finish(WavBlockReader& reader, cMp3Writer& writer, bool& cancel);
    bool encodeInSegments(WavBlockReader& reader, cMp3Writer& writer, bool& cancel);
    void encodeInChunks(WavBlockReader& reader, int32_t chunkFrames, std::vector<int16_t>& pending);
    void raiseProgress(int64_t samplesDone, int64_t totalSamples, bool& cancel);
    static std::string temporaryPath(const std::string& mp3Path);
    void moveIntoPlace(const std::string& partFile, const std::string& mp3Path);
    static void CheckResult(const std::string& sourceWord, uint32_t result, bool fromLibrary);

    BE_CONFIG m_tConfig{};
    HBE_STREAM m_hbeStream = 0;
    int32_t m_lngSamples = 0;
    int32_t m_lngBufferSize = 0;
    std::string m_wavFile;
    std::string m_mp3File;
    std::string m_wavRefused;   // "path: cause" of the last WavFile not kept
    std::string m_mp3Refused;   // "path: cause" of the last Mp3File not kept
    int m_writerOpenError = 0;  // errno of the writer's failed open
    int m_moveError = 0;        // errno of the failed move into place
    std::string m_failureDetail;
    std::unique_ptr<cLameEncoderVersion> m_cVersion;
    int m_threads = 0;

    SharedLibraryLoader& m_loader;
    std::string m_libraryPath;
    std::unique_ptr<SharedLibrary> m_library;
    BEINITSTREAM m_beInitStream = nullptr;
    BEENCODECHUNK m_beEncodeChunk = nullptr;
    BEDEINITSTREAM m_beDeinitStream = nullptr;
    BECLOSESTREAM m_beCloseStream = nullptr;
    BEVERSION m_beVersion = nullptr;
    BEWRITEINFOTAG m_beWriteInfoTag = nullptr;              // optional
    BEWRITEJOINEDINFOTAG m_beWriteJoinedInfoTag = nullptr;  // optional
    std::unique_ptr<cMp3Writer> m_streamWriter;             // between StreamBegin and StreamEnd
};
