// LAME behind the BladeEnc-style stream functions of lameencshim.h.

#include "lameencshim/lameencshim.h"

#include <lame.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "lameencshim/InfoFrame.h"

namespace {

constexpr uint8_t kShimMajorVersion = 1;
constexpr uint8_t kShimMinorVersion = 32;

// One encoder and what must be remembered between calls. The counters grow with each successful
// output, because the tag is completed long after the bytes have gone to the caller. bytesOut
// includes the Info frame, musicCrc leaves it out. Destroying the stream closes LAME, so an early
// return from beInitStream releases the encoder too.
struct Stream {
    lame_global_flags* lame = nullptr;
    int channels = 2;
    uint32_t bufferSize = 0;
    bool writeTag = false;
    std::optional<InfoFrame> info;  // our own tag frame, constant bitrate only
    bool infoPending = false;       // the placeholder has not gone out yet
    uint64_t bytesOut = 0;
    uint16_t musicCrc = 0;

    ~Stream() {
        if (lame) lame_close(lame);
    }
};

std::mutex g_mutex;
std::map<HBE_STREAM, std::unique_ptr<Stream>> g_streams;
HBE_STREAM g_lastHandle = 0;

// The lock covers only the lookup. The pointer survives additions and removals of other handles,
// since the table holds each stream through a unique_ptr, but it ends with beCloseStream on the
// same handle, so that call must not overlap another one using it.
Stream* findStream(HBE_STREAM handle) {
    std::lock_guard lock(g_mutex);
    const auto it = g_streams.find(handle);
    return it == g_streams.end() ? nullptr : it->second.get();
}

bool isRateOfVersion(uint32_t rate, uint32_t mpegVersion) {
    if (mpegVersion == MPEG1) return rate == 32000 || rate == 44100 || rate == 48000;
    if (mpegVersion == MPEG2) return rate == 16000 || rate == 22050 || rate == 24000;
    return false;
}

// The first four set only LAME's quality level, where 0 is the best and slowest and 9 the fastest.
// The others apply a whole LAME preset, which may also change the bitrate or make it variable. An
// unlisted value changes nothing.
void applyPreset(lame_global_flags* lame, int32_t preset) {
    switch (preset) {
        case LQP_NORMAL_QUALITY:
            lame_set_quality(lame, 5);
            break;
        case LQP_LOW_QUALITY:
            lame_set_quality(lame, 9);
            break;
        case LQP_HIGH_QUALITY:
            lame_set_quality(lame, 2);
            break;
        case LQP_VERYHIGH_QUALITY:
            lame_set_quality(lame, 0);
            break;
        case LQP_R3MIX:
            lame_set_preset(lame, R3MIX);
            break;
        case LQP_STANDARD:
            lame_set_preset(lame, STANDARD);
            break;
        case LQP_FAST_STANDARD:
            lame_set_preset(lame, STANDARD_FAST);
            break;
        case LQP_EXTREME:
            lame_set_preset(lame, EXTREME);
            break;
        case LQP_FAST_EXTREME:
            lame_set_preset(lame, EXTREME_FAST);
            break;
        case LQP_INSANE:
            lame_set_preset(lame, INSANE);
            break;
        case LQP_MEDIUM:
            lame_set_preset(lame, MEDIUM);
            break;
        case LQP_FAST_MEDIUM:
            lame_set_preset(lame, MEDIUM_FAST);
            break;
        default:
            break;
    }
}

// An average bitrate takes precedence over the quality-driven methods. It arrives in bits per
// second while LAME wants kbit/s, so 128000 becomes 128. dwBitrate acts as the lower limit here,
// and a maximum of 0 leaves LAME's own limit in place.
void applyVbr(lame_global_flags* lame, const BE_CONFIG& config) {
    if (config.dwVbrAbr_bps > 0) {
        lame_set_VBR(lame, vbr_abr);
        lame_set_VBR_mean_bitrate_kbps(lame, static_cast<int>(config.dwVbrAbr_bps / 1000));
    } else {
        lame_set_VBR(lame, config.nVbrMethod == 1 ? vbr_rh : vbr_mtrh);
        lame_set_VBR_q(lame, config.nVBRQuality);
    }
    lame_set_VBR_min_bitrate_kbps(lame, static_cast<int>(config.dwBitrate));
    if (config.dwMaxBitrate > 0)
        lame_set_VBR_max_bitrate_kbps(lame, static_cast<int>(config.dwMaxBitrate));
}

// Sets up LAME from the record; false when LAME refuses the parameters.
bool configure(lame_global_flags* lame, const BE_CONFIG& config, int channels, bool lameTag) {
    lame_set_num_channels(lame, channels);
    lame_set_in_samplerate(lame, static_cast<int>(config.dwSampleRate));
    // No resampling asked means none: left to itself LAME would drop a low bitrate
    // to a lower rate and another MPEG version.
    if (config.dwReSampleRate != 0)
        lame_set_out_samplerate(lame, static_cast<int>(config.dwReSampleRate));
    else if (isRateOfVersion(config.dwSampleRate, config.dwMpegVersion))
        lame_set_out_samplerate(lame, static_cast<int>(config.dwSampleRate));
    lame_set_mode(lame, static_cast<MPEG_mode>(config.nMode));
    lame_set_brate(lame, static_cast<int>(config.dwBitrate));
    // The order decides which setting wins: the preset may replace the bitrate set above, and the
    // explicit variable-bitrate and quality settings that follow replace the preset's.
    applyPreset(lame, config.nPreset);
    if (config.bEnableVBR) applyVbr(lame, config);
    // The quality counts only when the high byte is the complement of the low one. 0xFD02 selects
    // quality 2, since the complement of 0x02 is 0xFD. A zeroed field fails the test and is not
    // mistaken for quality 0, which is written 0xFF00.
    const int quality = config.nQuality & 0xFF;
    if ((config.nQuality >> 8) == (~quality & 0xFF)) lame_set_quality(lame, quality);
    lame_set_emphasis(lame, static_cast<int>(config.dwEmphasis));
    lame_set_extension(lame, config.bPrivate != 0);
    lame_set_error_protection(lame, config.bCRC != 0);
    lame_set_copyright(lame, config.bCopyright != 0);
    lame_set_original(lame, config.bOriginal != 0);
    lame_set_disable_reservoir(lame, config.bNoRes != 0);
    lame_set_strict_ISO(lame, config.bStrictIso != 0);
    lame_set_findReplayGain(lame, 0);
    lame_set_bWriteVbrTag(lame, lameTag);
    return lame_init_params(lame) >= 0;
}

// Describes the frame from what LAME settled on after configure, not from the caller's record,
// since its header has to agree with the audio frames that follow. When the format has no valid
// header, the stream goes on without an Info frame.
void startInfoFrame(Stream& stream) {
    const InfoFrame::Format format{
        lame_get_version(stream.lame),       lame_get_out_samplerate(stream.lame),
        lame_get_mode(stream.lame),          lame_get_copyright(stream.lame) != 0,
        lame_get_original(stream.lame) != 0, lame_get_emphasis(stream.lame)};
    if (!InfoFrame::fits(format)) return;
    stream.info.emplace(format);
    stream.infoPending = true;
}

// Puts the placeholder Info frame in front of the first bytes of the stream.
size_t emitPlaceholder(Stream& stream, uint8_t* output) {
    if (!stream.infoPending) return 0;
    // Both beEncodeChunk and beDeinitStream come through here, so a stream that never received
    // samples still begins with the frame. Clearing the flag keeps it from going out twice.
    stream.infoPending = false;
    const auto& bytes = stream.info->bytes();
    std::memcpy(output, bytes.data(), bytes.size());
    return bytes.size();
}

BE_ERR finishOutput(Stream& stream, uint8_t* output, size_t prefix, int encoded,
                    uint32_t* pdwOutput) {
    // LAME returns a byte count or a negative code. Zero is a normal result, as LAME holds samples
    // back until it can complete frames.
    if (encoded < 0)
        return encoded == -1 ? BE_ERR_BUFFER_TOO_SMALL : BE_ERR_INVALID_FORMAT_PARAMETERS;
    const auto audio = static_cast<size_t>(encoded);
    if (stream.info) stream.musicCrc = InfoFrame::crc16(stream.musicCrc, output + prefix, audio);
    stream.bytesOut += prefix + audio;
    *pdwOutput = static_cast<uint32_t>(prefix + audio);
    return BE_ERR_SUCCESS;
}

// Meaningful only after beDeinitStream has flushed the encoder, since the frame count and padding
// are not final before. LAME's frame count leaves out the Info frame, which is added outside it,
// while bytesOut includes it, as Totals expects.
InfoFrame::Totals infoTotals(const Stream& stream) {
    lame_global_flags* lame = stream.lame;
    const int quality = 100 - 10 * lame_get_VBR_q(lame) - lame_get_quality(lame);
    return {static_cast<uint32_t>(lame_get_frameNum(lame)),
            static_cast<uint32_t>(stream.bytesOut),
            lame_get_encoder_delay(lame),
            lame_get_encoder_padding(lame),
            stream.musicCrc,
            static_cast<uint8_t>(quality < 0     ? 0
                                 : quality > 100 ? 100
                                                 : quality),
            lame_get_lowpassfreq(lame),
            lame_get_brate(lame),
            lame_get_ATHtype(lame),
            lame_get_in_samplerate(lame),
            std::string("LAME") + get_lame_short_version()};
}

// Overwrites the start of the file with frame, which must replace a frame of the
// same version, layer, bitrate, rate and channel mode (so of the same size).
bool rewriteFirstFrame(const char* fileName, const uint8_t* frame, size_t size) {
    FILE* file = std::fopen(fileName, "r+b");
    if (!file) return false;
    uint8_t header[4] = {};
    bool ok = std::fread(header, 1, 4, file) == 4 && std::memcmp(header, frame, 3) == 0 &&
              (header[3] & 0xC0) == (frame[3] & 0xC0);
    // Besides going back to the start, the seek is required by C between reading and writing on
    // one update stream.
    ok = ok && std::fseek(file, 0, SEEK_SET) == 0 && std::fwrite(frame, 1, size, file) == size;
    // fclose stands first so that the file is closed even after a failure; its result counts
    // because buffered bytes may reach the file only then.
    return std::fclose(file) == 0 && ok;
}

// Size of the file and CRC-16 of its bytes after the first skip.
bool measureFile(const char* fileName, size_t skip, uint32_t& size, uint16_t& crc) {
    FILE* file = std::fopen(fileName, "rb");
    if (!file) return false;
    uint8_t block[65536];
    uint64_t total = 0;
    crc = 0;
    size_t got = 0;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0) {
        // With skip 208 and a first block of 65536 bytes the CRC starts at offset 208, and later
        // blocks count from 0. A skip longer than a block uses up whole blocks first.
        const size_t from = total >= skip ? 0 : std::min<size_t>(got, skip - total);
        crc = InfoFrame::crc16(crc, block + from, got - from);
        total += got;
    }
    const bool ok = !std::ferror(file);
    std::fclose(file);
    size = static_cast<uint32_t>(total);
    return ok && total >= skip;
}

}  // namespace

extern "C" {

// Sets up an encoder and enters it in the table; the output values are written only on success.
// The handle is then used in this order: beEncodeChunk as often as needed, beDeinitStream for the
// flush, a tag function once the file is written, and beCloseStream.
BE_ERR beInitStream(BE_CONFIG* pbeConfig, uint32_t* dwSamples, uint32_t* dwBufferSize,
                    HBE_STREAM* phbeStream) {
    if (!pbeConfig || !dwSamples || !dwBufferSize || !phbeStream)
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    const BE_CONFIG& config = *pbeConfig;
    if (config.dwConfig != BE_CONFIG_LAME) return BE_ERR_INVALID_FORMAT;

    auto stream = std::make_unique<Stream>();
    stream->channels = config.nMode == BE_MP3_MODE_MONO ? 1 : 2;
    stream->writeTag = config.bWriteVBRHeader != 0;
    // LAME's own tag frame is used for a variable bitrate, where it always fits; a
    // constant bitrate gets our Info frame, since LAME drops its tag from frames
    // too small to hold it. Presets may switch to a variable bitrate, so LAME is
    // asked once before the tag is chosen.
    bool lameTag = false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (stream->lame) lame_close(stream->lame);
        stream->lame = lame_init();
        if (!stream->lame) return BE_ERR_NO_MORE_HANDLES;
        if (!configure(stream->lame, config, stream->channels, lameTag))
            return BE_ERR_INVALID_FORMAT_PARAMETERS;
        const bool wantLameTag = stream->writeTag && lame_get_VBR(stream->lame) != vbr_off;
        if (wantLameTag == lameTag) break;
        lameTag = wantLameTag;
    }
    if (stream->writeTag && !lameTag) startInfoFrame(*stream);

    const int frameSize = lame_get_framesize(stream->lame);
    // LAME's worst case for one call is 1.25 bytes per sample it encodes plus
    // 7200. A call takes frameSize input frames; a low input rate is resampled
    // up, so it encodes that many times out/in. Room for the Info frame in front.
    const int64_t inRate = std::max(1, lame_get_in_samplerate(stream->lame));
    const int64_t outRate = lame_get_out_samplerate(stream->lame);
    // At 44100 Hz in and out, 1152 frames stay 1152, giving 1440 + 7200 = 8640 bytes plus the Info
    // frame. From 22050 to 44100 Hz they become 2304, giving 10080. The division rounds up, and
    // the maximum keeps downsampling from taking the estimate below one frame.
    const int64_t encoded =
        std::max<int64_t>(frameSize, (frameSize * outRate + inRate - 1) / inRate);
    const size_t infoSize = stream->info ? stream->info->bytes().size() : 0;
    stream->bufferSize =
        static_cast<uint32_t>(encoded * 5 / 4 + 7200 + static_cast<int64_t>(infoSize));

    std::lock_guard lock(g_mutex);
    // Handle 0 is not given out, and once the counter wraps, handles still in use are skipped.
    do {
        ++g_lastHandle;
    } while (g_lastHandle == 0 || g_streams.count(g_lastHandle));
    *dwSamples = static_cast<uint32_t>(frameSize * stream->channels);
    *dwBufferSize = stream->bufferSize;
    *phbeStream = g_lastHandle;
    g_streams.emplace(g_lastHandle, std::move(stream));
    return BE_ERR_SUCCESS;
}

// nSamples counts both channels together, so 2304 stereo samples are 1152 frames. pOutput must
// have room for the size beInitStream reported, which is worked out for at most dwSamples per
// call.
BE_ERR beEncodeChunk(HBE_STREAM hbeStream, uint32_t nSamples, const int16_t* pSamples,
                     uint8_t* pOutput, uint32_t* pdwOutput) {
    Stream* stream = findStream(hbeStream);
    if (!stream) return BE_ERR_INVALID_HANDLE;
    if (!pOutput || !pdwOutput || (nSamples > 0 && !pSamples))
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    const size_t prefix = emitPlaceholder(*stream, pOutput);
    const int frames = static_cast<int>(nSamples / static_cast<uint32_t>(stream->channels));
    const int room = static_cast<int>(stream->bufferSize - prefix);
    const int encoded =
        stream->channels == 1
            ? lame_encode_buffer(stream->lame, pSamples, pSamples, frames, pOutput + prefix, room)
            : lame_encode_buffer_interleaved(stream->lame, const_cast<short*>(pSamples), frames,
                                             pOutput + prefix, room);
    return finishOutput(*stream, pOutput, prefix, encoded, pdwOutput);
}

// Writes out what LAME still holds but keeps the stream in the table: the tag functions need its
// counters and padding afterwards, and beCloseStream is what frees it.
BE_ERR beDeinitStream(HBE_STREAM hbeStream, uint8_t* pOutput, uint32_t* pdwOutput) {
    Stream* stream = findStream(hbeStream);
    if (!stream) return BE_ERR_INVALID_HANDLE;
    if (!pOutput || !pdwOutput) return BE_ERR_INVALID_FORMAT_PARAMETERS;
    const size_t prefix = emitPlaceholder(*stream, pOutput);
    const int room = static_cast<int>(stream->bufferSize - prefix);
    const int encoded = lame_encode_flush(stream->lame, pOutput + prefix, room);
    return finishOutput(*stream, pOutput, prefix, encoded, pdwOutput);
}

BE_ERR beCloseStream(HBE_STREAM hbeStream) {
    std::lock_guard lock(g_mutex);
    return g_streams.erase(hbeStream) ? BE_ERR_SUCCESS : BE_ERR_INVALID_HANDLE;
}

void beVersion(BE_VERSION* pbeVersion) {
    if (!pbeVersion) return;
    std::memset(pbeVersion, 0, sizeof *pbeVersion);
    lame_version_t lame{};
    get_lame_version_numerical(&lame);
    pbeVersion->byDLLMajorVersion = kShimMajorVersion;
    pbeVersion->byDLLMinorVersion = kShimMinorVersion;
    pbeVersion->byMajorVersion = static_cast<uint8_t>(lame.major);
    pbeVersion->byMinorVersion = static_cast<uint8_t>(lame.minor);
    // LAME 3.100's release.
    pbeVersion->byDay = 13;
    pbeVersion->byMonth = 10;
    pbeVersion->wYear = 2017;
    std::strncpy(pbeVersion->zHomepage, get_lame_url(), sizeof pbeVersion->zHomepage - 1);
    pbeVersion->byAlphaLevel = static_cast<uint8_t>(lame.alpha);
    pbeVersion->byBetaLevel = static_cast<uint8_t>(lame.beta);
}

// Replaces the placeholder at the start of the finished file. The file is opened here by name, so
// the caller's own writes must have reached it first, and the stream must be flushed but not yet
// closed.
BE_ERR beWriteInfoTag(HBE_STREAM hbeStream, const char* lpszFileName) {
    Stream* stream = findStream(hbeStream);
    if (!stream) return BE_ERR_INVALID_HANDLE;
    if (!lpszFileName || !stream->writeTag) return BE_ERR_INVALID_FORMAT_PARAMETERS;
    if (stream->info) {
        if (stream->infoPending) return BE_ERR_INVALID_FORMAT_PARAMETERS;
        stream->info->complete(infoTotals(*stream));
        const auto& bytes = stream->info->bytes();
        return rewriteFirstFrame(lpszFileName, bytes.data(), bytes.size())
                   ? BE_ERR_SUCCESS
                   : BE_ERR_INVALID_FORMAT_PARAMETERS;
    }
    uint8_t frame[2880];
    // LAME returns the size it needs when the array is too small, and 0 when it has no tag to
    // give; neither leaves a usable frame.
    const size_t size = lame_get_lametag_frame(stream->lame, frame, sizeof frame);
    if (size == 0 || size > sizeof frame) return BE_ERR_INVALID_FORMAT_PARAMETERS;
    return rewriteFirstFrame(lpszFileName, frame, size) ? BE_ERR_SUCCESS
                                                        : BE_ERR_INVALID_FORMAT_PARAMETERS;
}

// For a file joined from the output of several streams: the first supplies the Info frame, encoder
// delay and settings, the last the padding. Both handles must still be open, and they may be the
// same. The first needs an Info frame of its own, so this serves constant bitrates only.
BE_ERR beWriteJoinedInfoTag(HBE_STREAM hbeFirst, HBE_STREAM hbeLast, uint32_t dwAudioFrames,
                            const char* lpszFileName) {
    Stream* first = findStream(hbeFirst);
    Stream* last = findStream(hbeLast);
    if (!first || !last) return BE_ERR_INVALID_HANDLE;
    if (!lpszFileName || !first->info || first->infoPending)
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    InfoFrame::Totals totals = infoTotals(*first);
    const size_t infoSize = first->info->bytes().size();
    // The first stream's counters cover only its own output, so size and CRC are taken from the
    // file. The Info frame counts in the size but not in the CRC.
    if (!measureFile(lpszFileName, infoSize, totals.fileBytes, totals.musicCrc))
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    totals.audioFrames = dwAudioFrames;
    // The padding is the flushing stream's: it started on a frame boundary of the whole.
    totals.encoderPadding = lame_get_encoder_padding(last->lame);
    first->info->complete(totals);
    const auto& bytes = first->info->bytes();
    return rewriteFirstFrame(lpszFileName, bytes.data(), bytes.size())
               ? BE_ERR_SUCCESS
               : BE_ERR_INVALID_FORMAT_PARAMETERS;
}

}  // extern "C"
