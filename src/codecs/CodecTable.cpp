/*
 * Builds the list of output formats for a capture format and creates the encoder for a chosen
 * compressed one. formatsFrom adds the PCM formats first, then the compressed ones if the source
 * rate is in kCodecRates. makeEncoder builds the same list again and accepts only a destination
 * equal to one of its records. A change to the header fields or extra bytes built here therefore
 * also changes which stored or hand-built records are accepted.
 */
#include "codecs/CodecTable.h"

#include <algorithm>

#include "codecs/G711Encoder.h"
#include "codecs/GsmEncoder.h"
#include "codecs/ImaAdpcmEncoder.h"
#include "codecs/MsAdpcmEncoder.h"

namespace {

constexpr uint32_t kPcmRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
// Rates the compressed coders take; they keep the source's rate and channels.
constexpr uint32_t kCodecRates[] = {8000, 11025, 22050, 44100};

// Zero bits leaves the bit depth out: 8000 Hz mono gives "8000 Hz, Mono", but with 8 bits "8000
// Hz, 8 Bit, Mono".
std::string attributes(uint32_t rate, int bits, uint16_t channels) {
    std::string text = std::to_string(rate) + " Hz, ";
    if (bits > 0) text += std::to_string(bits) + " Bit, ";
    return text + (channels == 2 ? "Stereo" : "Mono");
}

// The average byte rate is frames per second times bytes per block, divided by frames per block,
// rounded down. For 16-bit stereo PCM at 44100 Hz that is 44100 * 4 / 1 = 176400. cbSize starts at
// 0 and grows with putU16.
FormatRecord head(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                  uint16_t blockAlign, uint32_t framesPerBlock) {
    FormatRecord r;
    const auto avg = static_cast<uint32_t>(uint64_t{rate} * blockAlign / framesPerBlock);
    r.wfx = {tag, channels, rate, avg, blockAlign, bits, 0};
    return r;
}

// Appends the low byte first and keeps cbSize equal to the length of extra. Negative values wrap
// to two's complement: -256 becomes 0xFF00, stored as 00 FF.
void putU16(FormatRecord& record, int value) {
    const auto v = static_cast<uint16_t>(value);
    record.extra.push_back(static_cast<uint8_t>(v & 0xFF));
    record.extra.push_back(static_cast<uint8_t>(v >> 8));
    record.wfx.cbSize = static_cast<uint16_t>(record.extra.size());
}

// Blocks of 256 bytes per channel, growing with the rate above 11025 Hz.
uint16_t adpcmBlockAlign(uint32_t rate, uint16_t channels) {
    // The division drops fractions, so 8000 Hz gives 0 and max raises it to 1. 22050 Hz gives 2
    // and 44100 Hz gives 4, so 44100 Hz stereo has blocks of 256 * 2 * 4 = 2048 bytes.
    return static_cast<uint16_t>(256 * channels * std::max<uint32_t>(1, rate / 11025));
}

// Offers every listed rate whatever the source rate is, because PcmConverter can resample: 9
// rates, 2 depths and 2 channel counts make 36 entries.
void addPcm(std::vector<CodecFormat>& out) {
    for (uint32_t rate : kPcmRates) {
        for (uint16_t bits : {8, 16}) {
            for (uint16_t channels : {1, 2}) {
                const auto align = static_cast<uint16_t>(channels * bits / 8);
                out.push_back({head(WAVE_FORMAT_PCM, channels, rate, bits, align, 1), "PCM",
                               attributes(rate, bits, channels)});
            }
        }
    }
}

void addCompressed(std::vector<CodecFormat>& out, uint32_t rate, uint16_t channels) {
    for (const auto& [tag, name] : {std::pair{WAVE_FORMAT_ALAW, "CCITT A-Law"},
                                    std::pair{WAVE_FORMAT_MULAW, "CCITT u-Law"}}) {
        // One byte per sample, so a block is a single frame of as many bytes as there are
        // channels.
        out.push_back(
            {head(tag, channels, rate, 8, channels, 1), name, attributes(rate, 8, channels)});
    }

    const uint16_t align = adpcmBlockAlign(rate, channels);
    const uint32_t imaFrames = ImaAdpcmEncoder::framesPerBlock(channels, align);
    FormatRecord ima = head(WAVE_FORMAT_IMA_ADPCM, channels, rate, 4, align, imaFrames);
    putU16(ima, static_cast<int>(imaFrames));
    out.push_back({ima, "IMA ADPCM", attributes(rate, 4, channels)});

    const uint32_t msFrames = MsAdpcmEncoder::framesPerBlock(channels, align);
    FormatRecord ms = head(WAVE_FORMAT_ADPCM, channels, rate, 4, align, msFrames);
    // The order of the extra fields is part of the format: frames per block, coefficient count,
    // then the coefficient pairs.
    putU16(ms, static_cast<int>(msFrames));
    putU16(ms, MsAdpcmEncoder::kCoefficientCount);
    for (const auto& pair : MsAdpcmEncoder::kCoefficients) {
        putU16(ms, pair[0]);
        putU16(ms, pair[1]);
    }
    out.push_back({ms, "Microsoft ADPCM", attributes(rate, 4, channels)});

    // Offered for mono sources only; the bit depth of 0 also keeps it out of the display text.
    if (channels == 1) {
        FormatRecord gsm = head(WAVE_FORMAT_GSM610, 1, rate, 0, GsmEncoder::kBlockAlign,
                                GsmEncoder::kFramesPerBlock);
        putU16(gsm, GsmEncoder::kFramesPerBlock);
        out.push_back({gsm, "GSM 6.10", attributes(rate, 0, 1)});
    }
}

bool isCaptureFormat(const WAVEFORMATEX& f) {
    return f.wFormatTag == WAVE_FORMAT_PCM && f.wBitsPerSample == 16 &&
           (f.nChannels == 1 || f.nChannels == 2) && f.nBlockAlign == 2 * f.nChannels;
}

}  // namespace

std::vector<CodecFormat> CodecTable::formatsFrom(const WAVEFORMATEX& source) {
    std::vector<CodecFormat> out;
    if (!isCaptureFormat(source)) return out;
    addPcm(out);
    // A source at another rate, such as 48000 Hz, gets the PCM formats only.
    if (std::find(std::begin(kCodecRates), std::end(kCodecRates), source.nSamplesPerSec) !=
        std::end(kCodecRates)) {
        addCompressed(out, source.nSamplesPerSec, source.nChannels);
    }
    return out;
}

std::unique_ptr<BlockEncoder> CodecTable::makeEncoder(const WAVEFORMATEX& source,
                                                      const FormatRecord& destination) {
    if (destination.wfx.wFormatTag == WAVE_FORMAT_PCM) return nullptr;
    const auto formats = formatsFrom(source);
    // Compares with the offers for this very source, so a compressed destination with another rate
    // or channel count is refused before an encoder is built from its fields.
    const bool offered = std::any_of(formats.begin(), formats.end(),
                                     [&](const CodecFormat& f) { return f.record == destination; });
    if (!offered) return nullptr;
    const WAVEFORMATEX& d = destination.wfx;
    switch (d.wFormatTag) {
        case WAVE_FORMAT_ALAW:
            return std::make_unique<G711Encoder>(G711Encoder::Law::A, d.nChannels);
        case WAVE_FORMAT_MULAW:
            return std::make_unique<G711Encoder>(G711Encoder::Law::Mu, d.nChannels);
        case WAVE_FORMAT_IMA_ADPCM:
            return std::make_unique<ImaAdpcmEncoder>(d.nChannels, d.nBlockAlign);
        case WAVE_FORMAT_ADPCM:
            return std::make_unique<MsAdpcmEncoder>(d.nChannels, d.nBlockAlign);
        case WAVE_FORMAT_GSM610:
            return std::make_unique<GsmEncoder>();
        default:
            return nullptr;
    }
}
