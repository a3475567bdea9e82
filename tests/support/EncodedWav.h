#pragma once

// Writes samples into a WAV file of one of the codec table's compressed
// formats through the program's own encoder, in capture-sized blocks.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "WavProbe.h"
#include "codecs/CodecTable.h"
#include "wavout/EncoderWAV.h"

namespace encodedwav {

inline WAVEFORMATEX capture(uint32_t rate, uint16_t channels) {
    const auto align = static_cast<uint16_t>(2 * channels);
    return {WAVE_FORMAT_PCM, channels, rate, rate * align, align, 16, 0};
}

// The table's format named tag for 16-bit input at rate and channels.
inline CodecFormat format(const std::string& tag, uint32_t rate, uint16_t channels) {
    for (const CodecFormat& f : CodecTable::formatsFrom(capture(rate, channels))) {
        if (f.formatTag == tag && f.record.wfx.nSamplesPerSec == rate &&
            f.record.wfx.nChannels == channels)
            return f;
    }
    ADD_FAILURE() << "no " << tag << " in the table";
    return {};
}

// Interleaved samples into path as format tag.
inline void write(const std::string& path, const std::string& tag, uint32_t rate, uint16_t channels,
                  const std::vector<int16_t>& samples) {
    const CodecFormat f = format(tag, rate, channels);
    const auto record = f.record.bytes();
    EncoderWAV wav;
    wav.SetFormat(record.data(), static_cast<int32_t>(record.size()), f.format, f.formatTag);
    ASSERT_EQ(
        wav.Encoder_EncoderInit(static_cast<int32_t>(rate), static_cast<int16_t>(channels), path),
        0);
    const auto* bytes = reinterpret_cast<const uint8_t*>(samples.data());
    for (size_t at = 0; at < samples.size() * 2; at += 10240) {
        int32_t used = 0;
        const auto len = static_cast<int32_t>(std::min<size_t>(10240, samples.size() * 2 - at));
        ASSERT_EQ(wav.Encoder_Encode(bytes + at, len, used), 0);
    }
    ASSERT_EQ(wav.Encoder_EncoderClose(), 0);
}

// Interleaved 16-bit samples that tool ("sox" or "ffmpeg") decodes from path;
// a failure or any message from the decoder fails the test. (ffmpeg is told
// not to guess a speaker layout, which a plain WAV header does not give.)
inline std::vector<int16_t> decode(const std::string& tool, const std::string& path) {
    const std::string raw = path + "." + tool + ".raw";
    const std::string messages = path + "." + tool + ".txt";
    const std::string command =
        tool == "sox" ? "sox '" + path + "' -t raw -e signed-integer -b 16 -L '" + raw + "'"
                      : "ffmpeg -nostdin -hide_banner -v warning -guess_layout_max 0 -y -i '" +
                            path + "' -f s16le -acodec pcm_s16le '" + raw + "'";
    EXPECT_EQ(std::system((command + " 2>'" + messages + "'").c_str()), 0) << command;
    std::string said;
    for (const uint8_t c : wavprobe::readFile(messages)) said += static_cast<char>(c);
    // ffmpeg's WAV reader hands ADPCM blocks smaller than its read size over
    // several to a packet, and its decoder says so even for its own files.
    const std::string several = "] Multiple frames in a packet.\n";
    if (said.ends_with(several) && said.find('\n') == said.size() - 1) said.clear();
    EXPECT_EQ(said, "") << tool << " on " << path;
    return wavprobe::toSamples(wavprobe::readFile(raw));
}

}  // namespace encodedwav
