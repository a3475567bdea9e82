#pragma once

#include <cstdint>

// Result codes shared by the multimedia services (wave input, mixer,
// conversion streams); 0 is success.
constexpr int32_t MMSYSERR_NOERROR = 0;
constexpr int32_t MMSYSERR_ERROR = 1;
constexpr int32_t MMSYSERR_BADDEVICEID = 2;
constexpr int32_t MMSYSERR_ALLOCATED = 4;
constexpr int32_t MMSYSERR_INVALHANDLE = 5;
constexpr int32_t MMSYSERR_NODRIVER = 6;
constexpr int32_t MMSYSERR_NOMEM = 7;
constexpr int32_t MMSYSERR_NOTSUPPORTED = 8;
constexpr int32_t MMSYSERR_INVALFLAG = 10;
constexpr int32_t MMSYSERR_INVALPARAM = 11;
