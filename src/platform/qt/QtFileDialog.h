/*
 * Asks for a save path with Qt's file dialog; empty when none is chosen.
 */
#pragma once

#include "platform/FileDialog.h"

class QtFileDialog : public FileDialog {
  public:
    std::string getSaveFileName(QWidget* owner, const std::string& filter,
                                const std::string& extension, const std::string& current) override;
};
