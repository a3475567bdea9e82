#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/WaveFormat.h"

class QWidget;

// One format the chooser lists: its record and display texts, formatTag naming
// the type ("PCM", "IMA ADPCM"), format its attributes.
struct FormatOffer {
    FormatRecord record;
    std::string formatTag;
    std::string format;
};

// What the format chooser is asked and what it hands back. The caller fills
// owner, title, enumFormat, the offers, `current` and a zero-filled `format`
// buffer; the chooser opens on `current` where it offers that format. On a choice the
// chooser writes the chosen record (WAVEFORMATEX and its extra bytes) to the
// start of `format` and the two display texts, NUL-terminated, into
// formatTag (the type) and formatText (the attributes).
struct FormatChoice {
    QWidget* owner = nullptr;
    std::string title;
    WAVEFORMATEX enumFormat{};        // the capture format, whose rate and channels it opens on
    std::vector<FormatOffer> offers;  // what the stream can make from enumFormat, type by type
    std::vector<uint8_t> current;     // the format in use: WAVEFORMATEX and its extra bytes
    std::vector<uint8_t> format;
    std::array<char, 48> formatTag{};
    std::array<char, 128> formatText{};
};

// A modal chooser of a WAV output format.
class FormatChooser {
  public:
    virtual ~FormatChooser() = default;
    // 0 when the user chose a format; any other value when the user cancelled
    // or nothing could be offered, and then `choice` is left as it was.
    virtual int32_t choose(FormatChoice& choice) = 0;
};
