#pragma once

/*
 * liblameencshim.so: LAME behind the BladeEnc-style stream interface.
 *
 * Usage: beInitStream with a BE_CONFIG of the LAME form gives a stream handle, the
 * number of 16-bit values to pass to each beEncodeChunk (all channels, interleaved)
 * and the most bytes that one beEncodeChunk or beDeinitStream writes. Encode chunk
 * after chunk, flush with beDeinitStream, optionally beWriteInfoTag once the file is
 * written and closed, then beCloseStream.
 *
 * Records are packed and little-endian, laid out byte for byte as LAME's published
 * DLL interface has them. Every function returns a BE_ERR (0 on success) except
 * beVersion.
 */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BE_EXPORT __attribute__((visibility("default")))

typedef uint32_t BE_ERR;
typedef uint32_t HBE_STREAM;

#define BE_ERR_SUCCESS 0u
#define BE_ERR_INVALID_FORMAT 1u
#define BE_ERR_INVALID_FORMAT_PARAMETERS 2u
#define BE_ERR_NO_MORE_HANDLES 3u
#define BE_ERR_INVALID_HANDLE 4u
#define BE_ERR_BUFFER_TOO_SMALL 5u

#define BE_CONFIG_MP3 0u
#define BE_CONFIG_LAME 256u

#define BE_MP3_MODE_STEREO 0
#define BE_MP3_MODE_JSTEREO 1
#define BE_MP3_MODE_DUALCHANNEL 2
#define BE_MP3_MODE_MONO 3

#define MPEG1 1u
#define MPEG2 0u

/* nPreset values (LAME_QUALITY_PRESET). */
#define LQP_NOPRESET (-1)
#define LQP_NORMAL_QUALITY 0
#define LQP_LOW_QUALITY 1
#define LQP_HIGH_QUALITY 2
#define LQP_VOICE_QUALITY 3
#define LQP_R3MIX 4
#define LQP_VERYHIGH_QUALITY 5
#define LQP_STANDARD 6
#define LQP_FAST_STANDARD 7
#define LQP_EXTREME 8
#define LQP_FAST_EXTREME 9
#define LQP_INSANE 10
#define LQP_ABR 11
#define LQP_CBR 12
#define LQP_MEDIUM 13
#define LQP_FAST_MEDIUM 14

#pragma pack(push, 1)

/* The LAME form of the configuration record: 331 bytes. */
typedef struct BE_CONFIG {
    uint32_t dwConfig;        /* BE_CONFIG_LAME */
    uint32_t dwStructVersion; /* 1 */
    uint32_t dwStructSize;    /* 331 */
    uint32_t dwSampleRate;    /* rate of the samples handed to beEncodeChunk, Hz */
    uint32_t dwReSampleRate;  /* rate of the MP3, Hz; 0: the input rate when it is valid for
                                 dwMpegVersion */
    int32_t nMode;            /* BE_MP3_MODE_* */
    uint32_t dwBitrate;       /* CBR bitrate, VBR minimum, kbit/s */
    uint32_t dwMaxBitrate;    /* VBR maximum, kbit/s */
    int32_t nPreset;          /* LQP_* */
    uint32_t dwMpegVersion;   /* MPEG1 or MPEG2 */
    uint32_t dwPsyModel;
    uint32_t dwEmphasis;
    int32_t bPrivate;
    int32_t bCRC;
    int32_t bCopyright;
    int32_t bOriginal;
    int32_t bWriteVBRHeader; /* finish the file with beWriteInfoTag */
    int32_t bEnableVBR;
    int32_t nVBRQuality; /* 0 (best) .. 9 */
    uint32_t dwVbrAbr_bps;
    int32_t nVbrMethod;
    int32_t bNoRes; /* no bit reservoir */
    int32_t bStrictIso;
    uint16_t nQuality; /* low byte the quality 0..9 when the high byte is its complement */
    uint8_t btReserved[237];
} BE_CONFIG;

/* 265 bytes. */
typedef struct BE_VERSION {
    uint8_t byDLLMajorVersion;
    uint8_t byDLLMinorVersion;
    uint8_t byMajorVersion;
    uint8_t byMinorVersion;
    uint8_t byDay;
    uint8_t byMonth;
    uint16_t wYear;
    char zHomepage[129];
    uint8_t byAlphaLevel;
    uint8_t byBetaLevel;
    uint8_t byMMXEnabled;
    uint8_t btReserved[125];
} BE_VERSION;

#pragma pack(pop)

typedef BE_ERR (*BEINITSTREAM)(BE_CONFIG* pbeConfig, uint32_t* dwSamples, uint32_t* dwBufferSize,
                               HBE_STREAM* phbeStream);
typedef BE_ERR (*BEENCODECHUNK)(HBE_STREAM hbeStream, uint32_t nSamples, const int16_t* pSamples,
                                uint8_t* pOutput, uint32_t* pdwOutput);
typedef BE_ERR (*BEDEINITSTREAM)(HBE_STREAM hbeStream, uint8_t* pOutput, uint32_t* pdwOutput);
typedef BE_ERR (*BECLOSESTREAM)(HBE_STREAM hbeStream);
typedef void (*BEVERSION)(BE_VERSION* pbeVersion);
typedef BE_ERR (*BEWRITEINFOTAG)(HBE_STREAM hbeStream, const char* lpszFileName);
typedef BE_ERR (*BEWRITEJOINEDINFOTAG)(HBE_STREAM hbeFirst, HBE_STREAM hbeLast,
                                       uint32_t dwAudioFrames, const char* lpszFileName);

BE_EXPORT BE_ERR beInitStream(BE_CONFIG* pbeConfig, uint32_t* dwSamples, uint32_t* dwBufferSize,
                              HBE_STREAM* phbeStream);
/* nSamples 16-bit values (frames x channels) from pSamples; the MP3 bytes go to pOutput. */
BE_EXPORT BE_ERR beEncodeChunk(HBE_STREAM hbeStream, uint32_t nSamples, const int16_t* pSamples,
                               uint8_t* pOutput, uint32_t* pdwOutput);
BE_EXPORT BE_ERR beDeinitStream(HBE_STREAM hbeStream, uint8_t* pOutput, uint32_t* pdwOutput);
BE_EXPORT BE_ERR beCloseStream(HBE_STREAM hbeStream);
BE_EXPORT void beVersion(BE_VERSION* pbeVersion);
/* Rewrites the first frame of the finished, closed file with the stream's totals:
   frame and byte counts, encoder delay and padding, so decoders know the exact length. */
BE_EXPORT BE_ERR beWriteInfoTag(HBE_STREAM hbeStream, const char* lpszFileName);
/* The same for a constant-bitrate file joined from the frames of several streams of
   one configuration: hbeFirst gave its first frame (the placeholder), hbeLast its
   flush, and dwAudioFrames frames follow the first. Byte count and checksum are taken
   from the file. */
BE_EXPORT BE_ERR beWriteJoinedInfoTag(HBE_STREAM hbeFirst, HBE_STREAM hbeLast,
                                      uint32_t dwAudioFrames, const char* lpszFileName);

#ifdef __cplusplus
}

static_assert(sizeof(BE_CONFIG) == 331);
static_assert(sizeof(BE_VERSION) == 265);
static_assert(offsetof(BE_CONFIG, nQuality) == 92);
static_assert(offsetof(BE_VERSION, byAlphaLevel) == 137);
#endif
