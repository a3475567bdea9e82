#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "codecs/ConversionStream.h"
#include "platform/FormatChooser.h"
#include "platform/PosixFile.h"
#include "platform/WaveFormat.h"
#include "wavout/TakeFile.h"

// Writes a recording to a WAV file. Every block of 16-bit PCM handed to
// Encoder_Encode passes through a conversion stream into the destination
// format (PCM 44100 Hz 16 bit stereo unless another was set) and is appended
// behind a RIFF/WAVE header that is valid from the moment the file is opened:
// its size fields follow every block written, so a file left by a crash or a
// kill reads to its last block. Only whole frames (whole blocks of a
// compressed format) reach the file. Compressed formats get a "fact" chunk
// with the sample count; PCM files keep the plain 46-byte header. The file
// is a take (TakeFile): locked, marked while open, and an earlier take under
// its name is moved aside rather than written over.
//
// Result codes: 0 success; 2 file not created or locked by another writer
// (EncoderInit) or no file open (EncoderClose); 7 bad rate/channels or no
// stream for the formats; 8 negative block length; 9 conversion failed,
// nothing consumed; 10 the file took fewer bytes than the conversion produced
// (disk full, a file size limit; WriteErrorText says which). Past 4 GiB - 1,
// the most a WAV header can describe, the take goes on in continuation files.
class EncoderWAV {
  public:
    // Without a chooser: SelectFormat offers nothing and returns 11.
    EncoderWAV();
    // Chooses formats with `chooser`, which must outlive the encoder.
    explicit EncoderWAV(FormatChooser& chooser);
    // Finishes an open file as Encoder_EncoderClose does.
    ~EncoderWAV();
    EncoderWAV(const EncoderWAV&) = delete;
    EncoderWAV& operator=(const EncoderWAV&) = delete;

    // Whether files get a RIFF/WAVE header. Setting it while a file is open
    // raises error 90 "Encoder already running!" and keeps the old value.
    bool WriteHeader() const;
    void setWriteHeader(bool blnVal);
    // Display texts of the destination format: type ("PCM") and attributes.
    std::string FormatTag() const;
    std::string FormatID() const;

    // The three format setters change nothing while a file is open: the open
    // file's header and data must keep one format. SetPCMFormat and SetFormat
    // raise error 90 "Encoder already running!", SelectFormat returns 90.

    // A 16-bit PCM destination; empty texts get defaults ("PCM", "44.1 16 Bit stereo").
    void SetPCMFormat(int32_t SampleRate, int16_t Channels, const std::string& FormatID,
                      const std::string& FormatTag);
    // Takes wfx_len bytes at wfx_ptr as the destination record (WAVEFORMATEX
    // and its extra bytes) with the two texts. A null wfx_ptr or negative
    // length changes nothing. Takes effect at the next Encoder_EncoderInit.
    void SetFormat(const void* wfx_ptr, int32_t wfx_len, const std::string& FormatID,
                   const std::string& FormatTag);

    // Shows the format chooser, owned by hwndOwner and captioned Title, offering
    // what 16-bit PCM at SampleRate and Channels can become. 0 when a format
    // was chosen (record and texts replaced); 11 when cancelled or failed
    // (nothing changes).
    int32_t SelectFormat(int32_t SampleRate, int16_t Channels, QWidget* hwndOwner,
                         const std::string& Title);

    std::string Encoder_Description() const;  // "Wave ACM Encoder"
    std::string Encoder_Extension() const;    // "wav"
    // Closes any open file, then opens a stream from 16-bit PCM at SampleRate
    // and Channels into the destination format and creates `output`.
    int32_t Encoder_EncoderInit(int32_t SampleRate, int16_t Channels, const std::string& output);
    // Converts buffer_len bytes and appends the result; a block longer than a
    // second of input (a low rate) goes through the stream a second at a time.
    // A rest too short for the destination's block is kept and goes in front
    // of the next block; buffer_used receives the bytes taken.
    int32_t Encoder_Encode(const void* buffer_ptr, int32_t buffer_len, int32_t& buffer_used);
    // Converts what is kept, flushes the stream, writes the header, closes the file.
    int32_t Encoder_EncoderClose();
    // 0: block align of the input format; 1: its bytes per second; -1 for
    // either while closed; 0 for any other info.
    int32_t Encoder_EncoderMetrics(int32_t info) const;

    // The take's files, their locks and what was moved aside for it (TakeFile):
    // its error() says why Encoder_EncoderInit returned 2, its keptUnfinished()
    // where that init moved a take the program was killed or crashed in.
    TakeFile& Take() { return m_take; }
    const TakeFile& Take() const { return m_take; }

    // Why the last Encoder_Encode returned 10: the file whose write fell short
    // and the system's text of the error; empty when none was given.
    std::string WriteErrorText() const;

    // Size of the open take in bytes, its continuation files included; -1
    // when none is open.
    int64_t FileLength() const;
    // Largest file the encoder writes; 4 GiB - 1 unless lowered (tests lower
    // it). A take that reaches it goes on in a continuation file of its own
    // header (TakeFile::partName), the audio cut between whole blocks.
    void setMaxFileSize(int64_t bytes);

    // Sees every block of the data chunk as it goes to the file (not the header):
    // requested bytes at data, of which written were written (-1: the write failed).
    using DataTap = std::function<void(const void* data, int32_t requested, int32_t written)>;
    void setDataTap(DataTap tap) { m_dataTap = std::move(tap); }
    // Sees every block handed to Encoder_Encode, before the conversion: length
    // bytes at data, of which taken went into the file whole (-1: a result other
    // than 0, when the file is not what the blocks would make).
    using InputTap = std::function<void(const void* data, int32_t length, int32_t taken)>;
    void setInputTap(InputTap tap) { m_inputTap = std::move(tap); }
    // The destination format's record as the next file's header states it.
    WAVEFORMATEX DestinationFormat() const;

  private:
    struct FileRecord {
        int Handle = -1;
        std::string Name;
    };

    static WAVEFORMATEX MakePCMFormat(int32_t SampleRate, int16_t Channels, int16_t bits);
    static std::string TrimAtNull(const std::string& text);
    void refuseWhileOpen() const;
    void planFile();
    std::vector<uint8_t> waveHeader(int64_t riffSize) const;
    void WriteWaveHeader();
    void refreshSizes();
    int64_t sampleCount() const;
    int32_t encodeBlock(const void* buffer_ptr, int32_t buffer_len, int32_t& buffer_used);
    int32_t encodePiece(const uint8_t* data, int32_t len, int32_t& used);
    bool appendWholeBlocks(const uint8_t* data, int64_t count);
    int64_t writeBlocks(const uint8_t* data, int64_t count);
    bool startNextPart();
    void padOddData();
    void cutDataAt(int64_t dataBytes);
    void releaseStream();

    FileRecord FileOpen(const std::string& name);
    void FileClose(FileRecord& file);
    int32_t FileWrite(const void* data, int32_t count);
    int64_t FileSeek(int64_t distance, PosixFile::SeekFrom method);
    void setDefaultFormat();
    int64_t FilePosition() const;
    int64_t FileSize() const;

    FormatChooser* m_chooser = nullptr;
    std::vector<uint8_t> m_btFormat;
    int32_t m_lngFormatLen = 0;
    std::string m_strFormatID;
    std::string m_strFormatTag;
    bool m_blnWriteHeader = true;

    WAVEFORMATEX m_wfxSource{};
    std::unique_ptr<ConversionStream> m_hStream;
    StreamHeader m_ashStream;
    std::vector<uint8_t> m_btSource;  // one second of input plus room for a kept rest
    int32_t m_lngSourceSize = 0;      // one second of input
    std::vector<uint8_t> m_btDest;
    int32_t m_lngDestSize = 0;
    int32_t m_lngKept = 0;  // bytes at the start of m_btSource not yet converted
    TakeFile m_take;
    FileRecord m_File;
    int m_lngWriteError = 0;
    int64_t m_lngMaxFileSize = 0xFFFFFFFFLL;

    // The open file's layout and progress.
    int32_t m_lngBlockAlign = 1;  // the destination's frame or block, bytes
    int32_t m_lngSamplesPerBlock = 1;
    uint32_t m_lngDestRate = 0;
    int64_t m_lngFactOffset = 0;     // 0: no fact chunk
    int64_t m_lngDataStart = 0;      // offset of the first audio byte
    int64_t m_lngDataBytes = 0;      // audio bytes in the file
    int64_t m_lngDataLimit = 0;      // most audio bytes the file may hold
    int64_t m_lngFramesIn = 0;       // input frames converted
    int64_t m_lngBytesBefore = 0;    // the take's earlier files, bytes
    int64_t m_lngSamplesBefore = 0;  // and the samples they hold
    DataTap m_dataTap;
    InputTap m_inputTap;
};
