#pragma once

#include <cstdint>
#include <vector>

// Ring of the last few values behind a level meter; SmoothGetMax gives their mean.
class clsSmooth {
  public:
    // Capacity of at least 1 (smaller sizes count as 1); forgets all values.
    void SmoothNew(int32_t size);
    // Stores one value, overwriting the oldest once the ring is full. Does
    // nothing before SmoothNew.
    void SmoothAdd(float sample);
    // Mean (not the largest) of the values stored; 0 when there are none.
    float SmoothGetMax() const;

  private:
    std::vector<float> m_sngValues;
    int32_t m_lngSize = 0;
    int32_t m_lngCount = 0;
    int32_t m_lngPos = 0;
};
