#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/FormatChooser.h"

// Stands in for the dialog: records each request and answers with the scripted
// result. With result 0 it hands back `record` and the two texts.
class FakeFormatChooser : public FormatChooser {
  public:
    int32_t choose(FormatChoice& choice) override {
        requests.push_back({choice.title, choice.enumFormat, choice.offers, choice.owner});
        if (result != 0) return result;
        std::memcpy(choice.format.data(), record.data(),
                    std::min(record.size(), choice.format.size()));
        std::memcpy(choice.formatTag.data(), formatTag.data(),
                    std::min(formatTag.size(), choice.formatTag.size()));
        std::memcpy(choice.formatText.data(), formatText.data(),
                    std::min(formatText.size(), choice.formatText.size()));
        return 0;
    }

    struct Request {
        std::string title;
        WAVEFORMATEX enumFormat;
        std::vector<FormatOffer> offers;
        QWidget* owner;
    };
    std::vector<Request> requests;
    int32_t result = 0;
    std::vector<uint8_t> record;
    std::string formatTag;  // copied as is, NULs included
    std::string formatText;
};
