#pragma once

#include <cstddef>
#include <cstdint>

// The four-byte header of an MPEG audio layer III frame: what the encoder shim
// writes in front of its Info frame and what the segmented conversion cuts the
// library's output at.
struct Mp3FrameHeader {
    // The header's version bits.
    enum Version { kMpeg25 = 0, kMpeg2 = 2, kMpeg1 = 3 };

    int version = kMpeg1;
    int bitrateIndex = 0;   // 1..14
    int rateIndex = 0;      // 0..2
    bool padding = false;   // one more byte in this frame
    int mode = 0;           // 0 stereo, 1 joint stereo, 2 dual channel, 3 mono
    int modeExtension = 0;  // joint stereo: 2 M/S stereo on, 1 intensity stereo on
    bool copyright = false;
    bool original = false;
    int emphasis = 0;  // 0..3

    // Reads the header at p (four bytes); false, header untouched, when they
    // are not a layer III header with a bitrate and a rate.
    static bool read(const uint8_t* p, Mp3FrameHeader& header);
    // Writes the four bytes, without CRC.
    void write(uint8_t* p) const;

    int bitrateKbps() const { return bitrateKbps(version, bitrateIndex); }
    int sampleRate() const { return sampleRate(version, rateIndex); }
    // Bytes of the whole frame, this header included.
    size_t length() const;

    // kbit/s of a bitrate index; 0 for the free format and the bad index.
    static int bitrateKbps(int version, int index);
    // Hz of a rate index; 0 for the reserved index or version.
    static int sampleRate(int version, int index);
    // The rate index of rate in version; -1 when the version has no such rate.
    static int findRateIndex(int version, int rate);
    // Rate is one that an MP3 of some version has.
    static bool isMp3Rate(int64_t rate);
    // Bytes of a frame of the version at kbps and rate, without padding.
    static size_t length(int version, int kbps, int rate);
};
