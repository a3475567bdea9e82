#include "vis/clsDraw.h"

#include <algorithm>
#include <cmath>

#include "vis/DrawSurface.h"
#include "vis/modDraw.h"

namespace {

constexpr int32_t kFftSize = 1024;
constexpr int32_t kBinCount = kFftSize / 2 + 1;
constexpr int32_t kBlack = 0;
constexpr int32_t kWhite = 16777215;
constexpr float kFullBin = 0.2f;
constexpr int32_t kLastShownBin = 5 * (clsDraw::BandCount - 1) + 4;

int32_t roundEven(double value) { return static_cast<int32_t>(std::nearbyint(value)); }

}  // namespace

void clsDraw::DrawRect(DrawSurface& hdc, int32_t lngLeft, int32_t lngTop, int32_t lngRight,
                       int32_t lngBottom, int32_t lngColor) {
    hdc.fillRect(lngLeft, lngTop, lngRight, lngBottom, lngColor);
}

void clsDraw::DrawAmplitudes(std::span<const int16_t> data, DrawSurface& picVis) {
    const float scaleWidth = static_cast<float>(picVis.width());
    const int32_t w = picVis.width();
    const int32_t h = picVis.height();
    const int32_t mid = h / 2;

    picVis.setPenColor(kBlack);
    picVis.rectangle(0, 0, w, h);
    picVis.setPenColor(kWhite);
    picVis.moveTo(0, mid);

    // A column whose samples would run past the block shows the middle line,
    // and a picture wider than the block still reads one sample per column.
    const double lastIndex = static_cast<double>(data.size()) - 1.0;
    const int32_t spp = std::max(1, roundEven(lastIndex / scaleWidth));
    const int32_t lastColumn = roundEven(scaleWidth - 3.0f);
    size_t p = 0;
    for (int32_t x = 1; x <= lastColumn; ++x) {
        double a = 0.0;
        if (p + spp <= data.size()) {
            // Exact in integers, so the same sum as adding in floating point.
            int64_t sum = 0;
            for (int32_t i = 0; i < spp; ++i) {
                sum += data[p + i];
            }
            a = std::clamp(static_cast<double>(sum) / spp / 32767.0, -1.0, 1.0);
        }
        p += spp;
        picVis.lineTo(x, roundEven((mid - 2) * a + mid));
    }
    const int32_t endX = lastColumn < 1 ? 1 : lastColumn + 1;
    picVis.lineTo(endX, mid);
    picVis.lineTo(endX + 1, mid);
}

void clsDraw::DrawFrequencies(std::span<const int16_t> intSamples, DrawSurface& picbox) {
    if (intSamples.size() < static_cast<size_t>(kFftSize)) {
        return;
    }
    if (!m_cFourier) {
        m_cFourier.emplace();
        m_cFourier->setNumberOfSamples(kFftSize);
        m_cFourier->setWithTimeWindow(true);
    }
    // The display draws each buffer again until it holds every bar: the
    // transform still holds the spectrum of the values it was given last.
    if (m_lastSamples.empty() ||
        !std::equal(m_lastSamples.begin(), m_lastSamples.end(), intSamples.begin())) {
        for (int32_t i = 0; i < kFftSize; ++i) {
            m_cFourier->setRealIn(i + 1, intSamples[i]);
        }
    }
    // Only bins 1 to 109 reach a bar; the others are left at 0 unread.
    std::array<float, kBinCount> magnitudes{};
    for (int32_t k = 1; k <= kLastShownBin; ++k) {
        float mag = static_cast<float>(m_cFourier->ComplexOut(k + 1) / (kFftSize / 4) / 32767.0);
        mag = std::min(mag, kFullBin);
        magnitudes[k] = static_cast<float>(mag / 0.2);
    }
    const std::array<double, BandCount> before = m_dblBands;
    addSpectrum(magnitudes);
    paintBands(picbox);
    m_settled = m_dblBands == before;
    m_lastSamples.assign(intSamples.begin(), intSamples.begin() + kFftSize);
}

bool clsDraw::FrequenciesUnchanged(std::span<const int16_t> intSamples) const {
    if (intSamples.size() < static_cast<size_t>(kFftSize)) return true;
    return m_settled && std::equal(m_lastSamples.begin(), m_lastSamples.end(), intSamples.begin());
}

void clsDraw::addSpectrum(std::span<const float, 513> magnitudes) {
    m_settled = false;
    for (double& band : m_dblBands) {
        band = std::max(band - 0.07, 0.0);
    }
    // The running value carries over from band to band, so a loud band also
    // lifts the ones above it; bin 5j + 5 belongs to no band.
    // The weights are the same at every call, and each costs a cosine.
    static const std::array<float, BandCount> weights = [] {
        std::array<float, BandCount> w{};
        for (int32_t j = 0; j < BandCount; ++j)
            w[j] = modDraw::Hann(static_cast<float>(j + 3), 25) + 1.0f;
        return w;
    }();
    double v = 0.0;
    int32_t n = 1;
    for (int32_t j = 0; j < BandCount; ++j) {
        v = v + magnitudes[n] + magnitudes[n + 1] + magnitudes[n + 2] + magnitudes[n + 3];
        n += 5;
        v = weights[j] * v / 3.0;
        if (m_dblBands[j] < v) {
            m_dblBands[j] = v;
        }
        if (m_dblBands[j] > 1.0) {
            m_dblBands[j] = 1.0;
        }
    }
}

void clsDraw::paintBands(DrawSurface& picbox) const {
    picbox.clear();
    const float s = static_cast<float>(picbox.height());
    for (int32_t i = 0; i < BandCount; ++i) {
        const int32_t color = 255 + 256 * roundEven(m_dblBands[i] * 255.0) + 65536 * 50;
        const int32_t top =
            modDraw::MaxL(2, modDraw::MinL(roundEven(s), roundEven(s - s * m_dblBands[i])) - 2);
        DrawRect(picbox, 4 * i + 4, top, 4 * i + 7, roundEven(s - 2.0f), color);
    }
}
