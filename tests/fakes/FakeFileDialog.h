#pragma once

#include <string>
#include <vector>

#include "platform/FileDialog.h"

// Answers with `answer` (empty: cancelled) and records the filters, extensions
// and current paths it was given.
class FakeFileDialog : public FileDialog {
  public:
    std::string getSaveFileName(QWidget*, const std::string& filter, const std::string& extension,
                                const std::string& current) override {
        filters.push_back(filter);
        extensions.push_back(extension);
        currents.push_back(current);
        return answer;
    }

    std::string answer;
    std::vector<std::string> filters;
    std::vector<std::string> extensions;
    std::vector<std::string> currents;
};
