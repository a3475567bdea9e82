/*
 * Checks PCM conversion through a stream that is opened, sized, given a prepared header and then
 * fed one or more times. OpenStream carries out those steps in the order the stream needs and
 * keeps the buffers the header points to, so that the tests can compare plain byte vectors.
 * Covered are whole-frame consumption, channel and width changes, resampling with state kept
 * between calls, and the error codes for wrong formats or wrong call order.
 */
#include "codecs/CodecStream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

FormatRecord pcm(uint32_t rate, uint16_t channels, uint16_t bits) {
    FormatRecord r;
    // Bytes per frame: 2 channels of 16 bits give 4, and at 44100 Hz that makes 176400 bytes per
    // second.
    const auto align = static_cast<uint16_t>(channels * bits / 8);
    r.wfx = {WAVE_FORMAT_PCM, channels, rate, rate * align, align, bits, 0};
    return r;
}

// Opens, sizes and prepares a stream over buffers for `sourceBytes`.
struct OpenStream {
    OpenStream(const FormatRecord& from, const FormatRecord& to, uint32_t sourceBytes) {
        EXPECT_EQ(stream.open(from, to, 0), MMSYSERR_NOERROR);
        uint32_t destBytes = 0;
        EXPECT_EQ(stream.size(sourceBytes, destBytes, ACM_STREAMSIZEF_SOURCE), MMSYSERR_NOERROR);
        source.resize(sourceBytes);
        dest.resize(destBytes);
        // The header keeps raw pointers into both vectors, so neither may be resized after this,
        // and a copied OpenStream would still point into the original's buffers.
        header.pbSrc = source.data();
        header.cbSrcLength = sourceBytes;
        header.pbDst = dest.data();
        header.cbDstLength = destBytes;
        EXPECT_EQ(stream.prepareHeader(header, 0), MMSYSERR_NOERROR);
    }
    // Converts `bytes` of `input` and returns what came out.
    std::vector<uint8_t> convert(const void* input, uint32_t bytes, uint32_t flags) {
        // The input must not exceed the size given to the constructor, as source is not enlarged
        // here. A flush passes a null input with 0 bytes, which must not reach memcpy.
        if (bytes > 0) std::memcpy(source.data(), input, bytes);
        header.cbSrcLength = bytes;
        EXPECT_EQ(stream.convert(header, flags), MMSYSERR_NOERROR);
        return {dest.begin(), dest.begin() + header.cbDstLengthUsed};
    }
    CodecStream stream;
    StreamHeader header;
    std::vector<uint8_t> source, dest;
};

std::vector<int16_t> asSamples(const std::vector<uint8_t>& bytes) {
    std::vector<int16_t> s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

}  // namespace

TEST(CodecStream, EqualFormatsPassThroughWholeFramesOnly) {
    OpenStream s(pcm(44100, 2, 16), pcm(44100, 2, 16), 1000);
    std::vector<uint8_t> in(1000);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 7);
    const auto out = s.convert(in.data(), 999, ACM_STREAMCONVERTF_BLOCKALIGN);
    // A frame is 4 bytes, so 999 bytes hold 249 whole frames, or 996 bytes; the last 3 stay
    // unused.
    EXPECT_EQ(s.header.cbSrcLengthUsed, 996u);
    EXPECT_EQ(out, std::vector<uint8_t>(in.begin(), in.begin() + 996));
}

TEST(CodecStream, ChannelAndWidthConversions) {
    // Mono is the mean of left and right: (1000 + 3000) / 2 = 2000. Two samples of -32768 must not
    // overflow in the sum, and (101 - 100) / 2 drops to 0.
    const std::vector<int16_t> stereo{1000, 3000, -32768, -32768, 32767, 32767, 101, -100};
    OpenStream toMono(pcm(8000, 2, 16), pcm(8000, 1, 16), 16);
    EXPECT_EQ(asSamples(toMono.convert(stereo.data(), 16, 0)),
              (std::vector<int16_t>{2000, -32768, 32767, 0}));

    // Going to 8 bits rounds to the nearest step of 256 around the midpoint 128: 127 stays at 128,
    // 128 rounds up to 129, -129 gives 127. 32767 would round to 256 and is held at 255. Each
    // result appears twice, once per channel.
    const std::vector<int16_t> mono{0, 32767, -32768, 127, 128, -129};
    OpenStream toWide8(pcm(8000, 1, 16), pcm(8000, 2, 8), 12);
    EXPECT_EQ(toWide8.convert(mono.data(), 12, 0),
              (std::vector<uint8_t>{128, 128, 255, 255, 0, 0, 128, 128, 129, 129, 127, 127}));

    const std::vector<uint8_t> eight{0, 128, 255};
    OpenStream from8(pcm(8000, 1, 8), pcm(8000, 1, 16), 3);
    // Each byte becomes (value - 128) * 256, so 255 gives 127 * 256 = 32512 and not 32767.
    EXPECT_EQ(asSamples(from8.convert(eight.data(), 3, 0)),
              (std::vector<int16_t>{-32768, 0, 32512}));
}

TEST(CodecStream, ResamplerKeepsStateAcrossCallsAndTheEndFlushesIt) {
    std::vector<int16_t> in(8000);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>(8000 * std::sin(i * 0.3));
    OpenStream whole(pcm(8000, 1, 16), pcm(44100, 1, 16), 16000);
    const auto once = whole.convert(in.data(), 16000, ACM_STREAMCONVERTF_END);

    OpenStream chunked(pcm(8000, 1, 16), pcm(44100, 1, 16), 16000);
    std::vector<uint8_t> pieces;
    const auto* bytes = reinterpret_cast<const uint8_t*>(in.data());
    // 1235 is odd on purpose, so that pieces end in the middle of a 16-bit sample and 1234 bytes
    // are used. In the first pass at goes from 0 to the largest uint32_t and the loop's += 1235
    // wraps it to 1234, which is well defined for unsigned values.
    for (uint32_t at = 0; at < 16000; at += 1235) {
        const uint32_t n = std::min<uint32_t>(1235, 16000 - at);
        const auto out = chunked.convert(bytes + at, n, ACM_STREAMCONVERTF_BLOCKALIGN);
        EXPECT_EQ(chunked.header.cbSrcLengthUsed, n & ~1u);
        pieces.insert(pieces.end(), out.begin(), out.end());
        if (n & 1) at -= 1;  // resubmit the odd byte with the next piece
    }
    const auto tail = chunked.convert(nullptr, 0, ACM_STREAMCONVERTF_END);
    EXPECT_GT(tail.size(), 0u) << "the flush gives out what the resampler held";
    pieces.insert(pieces.end(), tail.begin(), tail.end());
    // One second of input, 8000 samples, must give exactly 44100 samples of 2 bytes, whether fed
    // whole or in pieces. The lengths are compared, not the sample values.
    EXPECT_EQ(pieces.size(), 44100u * 2);
    EXPECT_EQ(once.size(), 44100u * 2);
}

TEST(CodecStream, RefusalsAndMisuse) {
    CodecStream stream;
    StreamHeader header;
    EXPECT_EQ(stream.convert(header, 0), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(stream.open(pcm(44100, 3, 16), pcm(44100, 2, 16), 0), ACMERR_NOTPOSSIBLE);
    EXPECT_EQ(stream.open(pcm(44100, 2, 24), pcm(44100, 2, 16), 0), ACMERR_NOTPOSSIBLE);
    EXPECT_EQ(stream.open(pcm(44100, 2, 16), pcm(0, 2, 16), 0), ACMERR_NOTPOSSIBLE);
    EXPECT_EQ(stream.open(pcm(44100, 2, 16), pcm(22050, 2, 16), 1), MMSYSERR_INVALFLAG);
    // The same object opens normally after four refused attempts, so a failed open must not leave
    // it unusable.
    ASSERT_EQ(stream.open(pcm(44100, 2, 16), pcm(22050, 2, 16), 0), MMSYSERR_NOERROR);
    EXPECT_EQ(stream.convert(header, 0), ACMERR_UNPREPARED);
    EXPECT_EQ(stream.prepareHeader(header, 0), MMSYSERR_INVALPARAM) << "no buffers";
    EXPECT_EQ(stream.close(), MMSYSERR_NOERROR);
    EXPECT_EQ(stream.close(), MMSYSERR_INVALHANDLE);
}
