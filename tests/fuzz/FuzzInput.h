#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

// Takes values off the front of a fuzzer's input; zeros once it runs out.
class FuzzInput {
  public:
    FuzzInput(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    uint32_t take(uint32_t bytes) {
        uint32_t value = 0;
        for (uint32_t i = 0; i < bytes && m_size > 0; ++i, ++m_data, --m_size)
            value |= uint32_t{*m_data} << (8 * i);
        return value;
    }
    uint32_t below(uint32_t limit) {
        return limit == 0 ? 0 : take(limit > 0xFFFF ? 4 : limit > 0xFF ? 2 : 1) % limit;
    }
    const uint8_t* rest() const { return m_data; }
    size_t restSize() const { return m_size; }
    void skip(size_t bytes) {
        bytes = bytes < m_size ? bytes : m_size;
        m_data += bytes;
        m_size -= bytes;
    }

  private:
    const uint8_t* m_data;
    size_t m_size;
};

// A folder of its own for the run, in memory where the system has /dev/shm.
inline std::string fuzzFolder() {
    static std::string folder = [] {
        std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string pattern = base + "/quillet-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data())) std::abort();
        return pattern;
    }();
    return folder;
}
