#pragma once

#include <string>
#include <vector>

#include "platform/FileDialog.h"

// Answers with `answer` (empty: cancelled) and records the filters it was shown.
class FakeFileDialog : public FileDialog {
public:
    std::string getOpenFileName(QWidget*, const std::string& filter) override {
        filters.push_back(filter);
        return answer;
    }

    std::string answer;
    std::vector<std::string> filters;
};
