#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vis/clsFourier.h"

class DrawSurface;

// The live views of the main window, drawn from the sample block (16-bit
// samples, interleaved left, right in stereo). Each view draws on the surface
// of its picture's drawing area; the surface's size is the scale width and
// height the drawing works with.
class clsDraw {
  public:
    static constexpr int32_t BandCount = 22;

    // Fills left..right-1, top..bottom-1 with one colour value.
    static void DrawRect(DrawSurface& hdc, int32_t lngLeft, int32_t lngTop, int32_t lngRight,
                         int32_t lngBottom, int32_t lngColor);

    // Waveform: the area turns black (the surface's fill colour should be
    // black) and a white trace shows the mean of each pixel column's samples,
    // positive values below the middle row, back to the middle at the right.
    static void DrawAmplitudes(std::span<const int16_t> data, DrawSurface& picVis);

    // Spectrum: 22 bars from a 1024-point transform of the block's first 1024
    // values, with peak hold and a fall of 0.07 per call. Fewer than 1024
    // samples: nothing happens at all.
    void DrawFrequencies(std::span<const int16_t> intSamples, DrawSurface& picbox);
    // True when DrawFrequencies with intSamples would leave the bars, and the
    // picture it drew last, as they are: it was last called with the same first
    // 1024 values and they changed no bar (or there are fewer than 1024).
    bool FrequenciesUnchanged(std::span<const int16_t> intSamples) const;

    // One step of the bars from 513 magnitudes (bins 0..512, each 0..1): every
    // bar falls, then rises to its new weighted level if that is higher.
    void addSpectrum(std::span<const float, 513> magnitudes);
    // Current bar levels, 0..1.
    const std::array<double, BandCount>& bands() const { return m_dblBands; }
    // Clears to the background and paints the bars at their current levels.
    void paintBands(DrawSurface& picbox) const;

  private:
    std::optional<clsFourier> m_cFourier;
    std::array<double, BandCount> m_dblBands{};
    // The values of the last DrawFrequencies, and whether it changed no bar.
    std::vector<int16_t> m_lastSamples;
    bool m_settled = false;
};
