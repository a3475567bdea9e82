#pragma once

#include "platform/FileDialog.h"

class QtFileDialog : public FileDialog {
public:
    std::string getOpenFileName(QWidget* owner, const std::string& filter) override;
};
