/*
 * Averages the latest values held in a ring buffer, where m_lngPos is the next slot to write.
 */
#include "app/clsSmooth.h"

#include <algorithm>

void clsSmooth::SmoothNew(int32_t size) {
    m_lngSize = std::max(size, 1);
    m_sngValues.assign(m_lngSize, 0.0f);
    m_lngPos = 0;
    m_lngCount = 0;
}

void clsSmooth::SmoothAdd(float sample) {
    if (m_lngSize == 0) {
        return;
    }
    m_sngValues[m_lngPos] = sample;
    m_lngPos = m_lngPos + 1;
    // True only in the first round: with size 3, the fourth value goes to slot 0 and the count
    // stays 3.
    if (m_lngPos > m_lngCount) {
        m_lngCount = m_lngCount + 1;
    }
    if (m_lngPos >= m_lngSize) {
        m_lngPos = m_lngPos % m_lngSize;
    }
}

float clsSmooth::SmoothGetMax() const {
    if (m_lngCount == 0) {
        return 0.0f;
    }
    double sum = 0.0;
    for (int32_t i = 0; i < m_lngCount; ++i) {
        sum += m_sngValues[i];
    }
    return static_cast<float>(sum / m_lngCount);
}
