#include "mp3/cLameEncoder.h"

#include <cerrno>
#include <cstring>

#include "mp3/SegmentedMp3Encoder.h"
#include "mp3/SndfileWavReader.h"
#include "mp3/cLameEncoderVersion.h"
#include "mp3/cMp3Writer.h"
#include "mp3/cWavReader.h"
#include "platform/PosixFile.h"
#include "platform/RaisedError.h"

namespace {

BE_CONFIG defaultConfig() {
    BE_CONFIG config{};
    config.dwConfig = BE_CONFIG_LAME;
    config.dwStructVersion = 1;
    config.dwStructSize = sizeof(BE_CONFIG);
    config.dwSampleRate = 44100;
    config.dwReSampleRate = 0;
    config.nMode = BE_MP3_MODE_JSTEREO;
    config.dwBitrate = 32;
    config.nPreset = LQP_R3MIX;
    config.dwMpegVersion = MPEG1;
    config.bOriginal = 1;
    config.bWriteVBRHeader = 1;
    config.bNoRes = 1;
    return config;
}

template <typename Function>
Function resolve(const SharedLibrary& library, const char* name, const std::string& path) {
    auto* address = library.symbol(name);
    if (!address) {
        throw RaisedError(453, RaisedError::source("lameInit"),
                          std::string("Can't find DLL entry point ") + name + " in " + path);
    }
    return reinterpret_cast<Function>(address);
}

}  // namespace

cLameEncoder::cLameEncoder(SharedLibraryLoader& loader)
    : cLameEncoder(loader, loader.programLibrary(kLibraryFile)) {}

cLameEncoder::cLameEncoder(SharedLibraryLoader& loader, std::string libraryPath)
    : m_tConfig(defaultConfig()), m_loader(loader), m_libraryPath(std::move(libraryPath)) {}

cLameEncoder::~cLameEncoder() {
    try {
        CloseStream();
    } catch (const RaisedError&) {
    }
}

cLameEncoderVersion& cLameEncoder::Version() {
    if (!m_cVersion) {
        loadLibrary();
        m_cVersion = std::make_unique<cLameEncoderVersion>(m_beVersion);
    }
    return *m_cVersion;
}

void cLameEncoder::setWavFile(const std::string& path) {
    if (PathExists(path)) {
        m_wavFile = path;
        m_wavRefused.clear();
    } else {
        m_wavRefused = path + ": " + whyNotAFile(path);
    }
}

void cLameEncoder::setMp3File(const std::string& path) {
    if (!PathExists(path)) {
        m_mp3File = path;
        m_mp3Refused.clear();
    } else {
        m_mp3Refused = path + ": " + std::strerror(EEXIST);
    }
}

std::string cLameEncoder::whyNotAFile(const std::string& path) {
    if (path.empty()) return std::strerror(ENOENT);
    errno = 0;
    if (!PosixFile::exists(path) && errno != 0) return std::strerror(errno);
    return "not a regular file";
}

// The input's or the output's path with the cause of error number, as
// FailureDetail gives it.
std::string cLameEncoder::failureDetail(int32_t number, const std::string& partFile) const {
    if (number == 29676) return m_wavFile.empty() ? m_wavRefused : m_wavFile + ": no audio";
    if (number != 29872) return {};
    if (m_mp3File.empty()) return m_mp3Refused;
    if (m_moveError != 0) return m_mp3File + ": " + std::strerror(m_moveError);
    if (m_writerOpenError != 0) return partFile + ": " + std::strerror(m_writerOpenError);
    return {};
}

bool cLameEncoder::PathExists(const std::string& path) {
    return !path.empty() && PosixFile::isFile(path);
}

void cLameEncoder::DeletePath(const std::string& path) { PosixFile::remove(path); }

// Raises 53 (no such file), 48 (not loadable) or 453 (a function missing), each
// naming the library file.
void cLameEncoder::loadLibrary() {
    if (m_library) return;
    std::string failure;
    auto library = m_loader.load(m_libraryPath, failure);
    if (!library) {
        if (!PosixFile::exists(m_libraryPath))
            throw RaisedError(53, RaisedError::source("lameInit"),
                              "File not found: " + m_libraryPath);
        throw RaisedError(48, RaisedError::source("lameInit"),
                          "Error in loading DLL " + m_libraryPath + ": " + failure);
    }
    m_beInitStream = resolve<BEINITSTREAM>(*library, "beInitStream", m_libraryPath);
    m_beEncodeChunk = resolve<BEENCODECHUNK>(*library, "beEncodeChunk", m_libraryPath);
    m_beDeinitStream = resolve<BEDEINITSTREAM>(*library, "beDeinitStream", m_libraryPath);
    m_beCloseStream = resolve<BECLOSESTREAM>(*library, "beCloseStream", m_libraryPath);
    m_beVersion = resolve<BEVERSION>(*library, "beVersion", m_libraryPath);
    m_beWriteInfoTag = reinterpret_cast<BEWRITEINFOTAG>(library->symbol("beWriteInfoTag"));
    m_beWriteJoinedInfoTag =
        reinterpret_cast<BEWRITEJOINEDINFOTAG>(library->symbol("beWriteJoinedInfoTag"));
    m_library = std::move(library);
}

// The rate the WAV file states, 0 when it cannot be read (Encode reports that
// later, where the reader opens it).
int32_t cLameEncoder::inputSampleRate() const {
    if (m_wavFile.empty()) return 0;
    try {
        return openInput(m_wavFile, 0)->SampleRate();
    } catch (const RaisedError&) {
        return 0;
    }
}

// The record handed to the library: the configuration, with the input's own rate
// so that a file at another rate keeps its speed (LAME resamples it to the
// configured rate).
BE_CONFIG cLameEncoder::streamConfig(int32_t inputRate) const {
    BE_CONFIG config = m_tConfig;
    if (inputRate > 0 && static_cast<uint32_t>(inputRate) != config.dwSampleRate) {
        if (config.dwReSampleRate == 0) config.dwReSampleRate = config.dwSampleRate;
        config.dwSampleRate = static_cast<uint32_t>(inputRate);
    }
    return config;
}

void cLameEncoder::InitStream() { InitStreamAt(inputSampleRate()); }

void cLameEncoder::InitStreamAt(int32_t inputRate) {
    CloseStream();
    loadLibrary();
    BE_CONFIG config = streamConfig(inputRate);
    uint32_t samples = 0;
    uint32_t bufferSize = 0;
    HBE_STREAM stream = 0;
    const BE_ERR result = m_beInitStream(&config, &samples, &bufferSize, &stream);
    if (result == BE_ERR_SUCCESS) {
        m_lngSamples = static_cast<int32_t>(samples);
        m_lngBufferSize = static_cast<int32_t>(bufferSize);
        m_hbeStream = stream;
    } else {
        m_lngSamples = 0;
        m_lngBufferSize = 0;
        m_hbeStream = 0;
    }
    CheckResult("lameInit", result, true);
}

void cLameEncoder::CloseStream() {
    if (m_hbeStream == 0) return;
    const BE_ERR result = m_beCloseStream(m_hbeStream);
    m_hbeStream = 0;
    m_lngSamples = 0;
    m_lngBufferSize = 0;
    CheckResult("lameClose", result, true);
}

// The reader for path with blocks of frames: cWavReader, unless it refuses the
// file as not 16-bit stereo or not RIFF/WAVE; then libsndfile's decoding. A file
// that neither reads keeps cWavReader's error. libsndfile's decoding is refused
// as cWavReader refuses: a rate that does not convert (29675), no audio (29676).
std::unique_ptr<WavBlockReader> cLameEncoder::openInput(const std::string& path, int32_t frames) {
    auto reader = std::make_unique<cWavReader>();
    reader->setReadBufferSize(frames);
    try {
        reader->setFilename(path);
        return reader;
    } catch (const RaisedError& error) {
        if (error.number() != 29671 && error.number() != 29673) throw;
        auto decoder = std::make_unique<SndfileWavReader>();
        decoder->setReadBufferSize(frames);
        if (!decoder->OpenFile(path)) throw;
        if (!cWavReader::rateConverts(static_cast<uint32_t>(decoder->SampleRate())))
            cWavReader::RaiseReaderError(5);
        if (decoder->AudioLength() <= 0) cWavReader::RaiseReaderError(6);
        return decoder;
    }
}

std::unique_ptr<WavBlockReader> cLameEncoder::CreateReader() const {
    return openInput(m_wavFile, m_lngSamples / 2);
}

std::unique_ptr<cMp3Writer> cLameEncoder::CreateWriter(const std::string& path) {
    auto writer = std::make_unique<cMp3Writer>();
    writer->setBufferSize(m_lngBufferSize);
    try {
        writer->setFilename(path);
    } catch (const RaisedError&) {
        m_writerOpenError = writer->OpenError();
        throw;
    }
    return writer;
}

// Encodes values 16-bit samples straight into the writer's buffer and appends
// what the library gave.
void cLameEncoder::encodeChunk(const int16_t* samples, int32_t values, cMp3Writer& writer) const {
    uint32_t bytes = 0;
    const BE_ERR result = m_beEncodeChunk(m_hbeStream, static_cast<uint32_t>(values), samples,
                                          writer.BufferPointer(), &bytes);
    CheckResult("lameConvert", result, true);
    writer.WriteBufferToFile(static_cast<int32_t>(bytes));
}

// What the library still holds, appended.
void cLameEncoder::flush(cMp3Writer& writer) const {
    uint32_t bytes = 0;
    CheckResult("lameConvert", m_beDeinitStream(m_hbeStream, writer.BufferPointer(), &bytes), true);
    writer.WriteBufferToFile(static_cast<int32_t>(bytes));
}

// Only the exact length depends on the Info frame; the MP3 plays without it.
void cLameEncoder::closeWithInfoFrame(cMp3Writer& writer) const {
    writer.CloseFile();
    if (m_tConfig.bWriteVBRHeader && m_beWriteInfoTag)
        m_beWriteInfoTag(m_hbeStream, writer.Filename().c_str());
}

void cLameEncoder::raiseProgress(int64_t samplesDone, int64_t totalSamples, bool& cancel) {
    if (Progress) Progress(samplesDone, totalSamples, cancel);
}

// The last block, the flush, the closing Progress, and the Info frame of the closed file.
void cLameEncoder::finish(WavBlockReader& reader, cMp3Writer& writer, bool& cancel) {
    if (reader.ReadSize() > 0) encodeChunk(reader.ReadBufferPtr(), reader.ReadSize() * 2, writer);
    flush(writer);
    const int64_t total = reader.AudioLength() * 2;
    raiseProgress(total, total, cancel);
    closeWithInfoFrame(writer);
}

// The segmented conversion where it suits the input, with its own finish;
// false when the input is left to the conversion on this thread. A cancel
// closes the writer and sets cancel.
bool cLameEncoder::encodeInSegments(WavBlockReader& reader, cMp3Writer& writer, bool& cancel) {
    // Segments seek in the file: only the PCM reader can.
    if (!dynamic_cast<cWavReader*>(&reader)) return false;
    const int threads = m_threads > 0 ? m_threads : SegmentedMp3Encoder::defaultThreads();
    const BE_CONFIG config = streamConfig(reader.SampleRate());
    const SegmentedMp3Encoder::Library library{m_beInitStream, m_beEncodeChunk, m_beDeinitStream,
                                               m_beCloseStream, m_beWriteJoinedInfoTag};
    if (!SegmentedMp3Encoder::suits(config, reader.AudioLength(), threads, library)) return false;
    SegmentedMp3Encoder segments(library, config, reader.AudioLength(), threads,
                                 [](uint32_t result) { CheckResult("lameConvert", result, true); });
    const int64_t total = reader.AudioLength() * 2;
    // Each segment opens the file afresh; SegmentedMp3Encoder keeps it to the
    // length read here.
    const auto pcmReader = [this] {
        auto pcm = std::make_unique<cWavReader>();
        pcm->setReadBufferSize(m_lngSamples / 2);
        pcm->setFilename(m_wavFile);
        return pcm;
    };
    const bool whole =
        segments.Encode(pcmReader, writer, [this, total](int64_t done, int64_t, bool& cancelled) {
            raiseProgress(done * 2, total, cancelled);
        });
    if (!whole) {
        writer.CloseFile();
        cancel = true;
        return true;
    }
    raiseProgress(total, total, cancel);
    writer.CloseFile();
    segments.WriteInfoTag(writer.Filename());
    return true;
}

// The MP3 is written beside its target and moved into place only when it is
// complete, so that a failed, cancelled or killed conversion leaves no partial
// MP3 under the target's name; the move never replaces a file of that name.
void cLameEncoder::Encode() {
    InitStream();
    if (m_hbeStream == 0) CheckResult("lameConvert", 1, false);

    const std::string partFile = temporaryPath(m_mp3File);
    m_failureDetail.clear();
    m_writerOpenError = 0;
    m_moveError = 0;
    std::unique_ptr<WavBlockReader> reader;
    std::unique_ptr<cMp3Writer> writer;
    try {
        reader = CreateReader();
        if (!partFile.empty()) DeletePath(partFile);  // left by a run that was killed
        writer = CreateWriter(partFile);
        bool cancel = false;
        const bool segmented = encodeInSegments(*reader, *writer, cancel);
        while (!segmented && reader->Read()) {
            if (cancel) break;
            encodeChunk(reader->ReadBufferPtr(), reader->ReadBufferSize() * 2, *writer);
            // The reader's position counts in 64 bits whatever the length.
            raiseProgress(reader->Position() * 2, reader->AudioLength() * 2, cancel);
        }
        if (cancel) {
            writer->CloseFile();
            DeletePath(partFile);
        } else {
            if (!segmented) finish(*reader, *writer, cancel);
            moveIntoPlace(partFile, m_mp3File);
        }
    } catch (const RaisedError& error) {
        m_failureDetail = failureDetail(error.number(), partFile);
        if (writer) DeletePath(partFile);
        writer.reset();
        reader.reset();
        try {
            CloseStream();
        } catch (const RaisedError&) {
        }
        throw RaisedError(error.number(), RaisedError::source("lameConvert"), error.description());
    }
    writer.reset();
    reader.reset();
    CloseStream();
}

void cLameEncoder::EncodeFiles(const std::vector<std::string>& wavFiles) {
    const std::string partFile = temporaryPath(m_mp3File);
    try {
        if (!partFile.empty()) DeletePath(partFile);  // left by a run that was killed
        int32_t chunkFrames = 0;
        int32_t rate = 0;
        std::vector<int16_t> pending;  // less than a chunk between files
        for (const std::string& path : wavFiles) {
            const std::unique_ptr<WavBlockReader> reader =
                openInput(path, chunkFrames > 0 ? chunkFrames : 4096);
            if (chunkFrames == 0) {
                rate = reader->SampleRate();
                chunkFrames = StreamBegin(rate, partFile);
            }
            if (reader->SampleRate() != rate)
                throw RaisedError(29673, RaisedError::source("lameConvert"),
                                  "Only stereo 16 bit wave files supported.");
            encodeInChunks(*reader, chunkFrames, pending);
        }
        if (!pending.empty())
            StreamEncode(pending.data(), static_cast<int32_t>(pending.size() / 2));
        if (chunkFrames > 0) StreamEnd();
        moveIntoPlace(partFile, m_mp3File);
    } catch (const RaisedError& error) {
        m_streamWriter.reset();
        DeletePath(partFile);
        try {
            CloseStream();
        } catch (const RaisedError&) {
        }
        throw RaisedError(error.number(), RaisedError::source("lameConvert"), error.description());
    }
}

// Every block of reader through the stream in whole chunks; what is left
// over waits in pending for the next file.
void cLameEncoder::encodeInChunks(WavBlockReader& reader, int32_t chunkFrames,
                                  std::vector<int16_t>& pending) {
    const size_t chunkValues = static_cast<size_t>(chunkFrames) * 2;
    bool more = true;
    while (more) {
        more = reader.Read();
        const int16_t* block = reader.ReadBufferPtr();
        pending.insert(pending.end(), block, block + static_cast<size_t>(reader.ReadSize()) * 2);
        size_t done = 0;
        for (; pending.size() - done >= chunkValues; done += chunkValues)
            StreamEncode(pending.data() + done, chunkFrames);
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(done));
    }
}

std::string cLameEncoder::temporaryPath(const std::string& mp3Path) {
    return mp3Path.empty() ? mp3Path : mp3Path + ".part";
}

// A file that took the target's name meanwhile is kept: the output counts as
// one that could not be created.
void cLameEncoder::moveIntoPlace(const std::string& partFile, const std::string& mp3Path) {
    if (PosixFile::renameNoReplace(partFile, mp3Path)) return;
    m_moveError = errno;
    throw RaisedError(29872, RaisedError::source("OpenFile"), "Unable to open file for writing");
}

void cLameEncoder::CheckResult(const std::string& sourceWord, uint32_t result, bool fromLibrary) {
    static const char* const libraryTexts[] = {"Invalid Format", "Invalid Format Parameters",
                                               "Out of LAME handles", "LAME handle is invalid",
                                               "Buffer is too small"};
    if (fromLibrary && result == BE_ERR_SUCCESS) return;
    std::string description;
    if (fromLibrary && result >= 1 && result <= 5) description = libraryTexts[result - 1];
    if (!fromLibrary && result == 1) description = "Lame engine not initialised";
    throw RaisedError(static_cast<int32_t>(29770u + result), RaisedError::source(sourceWord),
                      description);
}

int32_t cLameEncoder::StreamBegin(int32_t inputRate, const std::string& mp3Path) {
    m_streamWriter.reset();
    InitStreamAt(inputRate);
    if (m_hbeStream == 0) CheckResult("lameConvert", 1, false);
    m_streamWriter = CreateWriter(mp3Path);
    return m_lngSamples / 2;
}

void cLameEncoder::StreamEncode(const int16_t* samples, int32_t frames) {
    encodeChunk(samples, frames * 2, *m_streamWriter);
}

// As the end of Encode: the flush, then the Info frame of the closed file.
void cLameEncoder::StreamEnd() {
    flush(*m_streamWriter);
    closeWithInfoFrame(*m_streamWriter);
    m_streamWriter.reset();
    CloseStream();
}
